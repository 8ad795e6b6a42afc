#pragma once
// The one place an effect run's seed is decided, and the process-wide seed word runs start from:
// seed := seed * 134775813 + 1 (mod 2^32), one atomic word shared by all threads. Effects draw from
// their run's own generator (core/U_RunRandom.h), never from this word.
#include <cstdint>

// Fixed seed chosen by the user or a script; both values change together.
void SetFixedSeed(bool active, int seed);
bool FixedSeedActive();
int FixedSeed();
// The seed of the last run.
int CurrentSeed();

// FixedSeed when active, else Seed; the answer is stored as CurrentSeed.
int EffectSeed(int Seed);
// The old-painting engine's way to the fixed seed.
int OPRandomSeed(int Seed);

uint32_t SharedRandomSeed();
void SetSharedRandomSeed(uint32_t seed);
// Advances the word by one step of the recurrence and answers the new value.
uint32_t NextSharedRandom();

// A run's start: answers the word and moves it to a mark of that value, so a run that starts
// before this one gives the word back takes another start.
uint32_t TakeSharedRandomSeed();
// The mark TakeSharedRandomSeed leaves behind for a start.
uint32_t TakenSharedRandomMark(uint32_t start);
// At a run's end: the word goes on from the run's last state when it still holds the run's mark
// (no other run started meanwhile); otherwise it stays.
void ReturnSharedRandomSeed(uint32_t mark, uint32_t last);

// Draws from the calling thread's run generator (RunRandom): an integer in 0..n-1, a number in [0, 1).
int SharedRandomInt(int n);
double SharedRandomFloat();
