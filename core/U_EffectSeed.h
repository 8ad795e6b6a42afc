#pragma once
// The one place an effect run's seed is decided, and the process-wide generator effects draw from:
// seed := seed * 134775813 + 1 (mod 2^32), one atomic word shared by all threads.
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
// Advances the shared generator and answers the new seed.
uint32_t NextSharedRandom();
// An integer in 0..n-1: (seed * n) shr 32 of the advanced seed.
int SharedRandomInt(int n);
// A number in [0, 1): seed * 2^-32 of the advanced seed.
double SharedRandomFloat();
