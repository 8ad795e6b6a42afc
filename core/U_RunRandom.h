#pragma once
// Random numbers of one effect run. Every run owns its generator, so overlapping runs (a stale
// preview, a full run, a frame render) never draw from one sequence and a fixed seed repeats a run
// whatever else is running. The recurrence is seed := seed * 134775813 + 1 (mod 2^32); Int(n) is
// (seed * n) shr 32 of the advanced seed, Float() is seed * 2^-32.
//
// The runner installs a generator on the thread that calls the routine and seeds it (BeginEffectRun).
// The threads of a parallel loop do not share it: work split over bands or rows takes
// sub-generators from Split() before the loop, in a fixed order, so the result does not depend on
// which thread ran which band. Galleries and frame renders make a TRandom of their own.
#include <cstddef>
#include <cstdint>
#include <vector>

class TRandom {
public:
    TRandom() = default;
    explicit TRandom(uint32_t seed) : seed_(seed) {}

    uint32_t Seed() const { return seed_; }
    void SetSeed(uint32_t seed) { seed_ = seed; }

    // Advances the generator and answers the new seed.
    uint32_t Next() {
        seed_ = seed_ * 134775813u + 1u;
        return seed_;
    }
    // An integer in 0..n-1; 0 for n <= 0.
    int Int(int n) {
        if (n <= 0) return 0;
        return int((uint64_t(Next()) * uint64_t(uint32_t(n))) >> 32);
    }
    // A number in [0, 1).
    double Float() { return double(Next()) * (1.0 / 4294967296.0); }

    // n generators seeded by the next n draws of this one, in order.
    std::vector<TRandom> Split(int n) {
        std::vector<TRandom> out;
        out.reserve(n > 0 ? size_t(n) : 0);
        for (int i = 0; i < n; ++i) out.emplace_back(Next());
        return out;
    }

private:
    uint32_t seed_ = 0;
};

// The generator of the run on the calling thread; a thread without a run has one of its own.
TRandom& RunRandom();

// Installs gen as the calling thread's run generator until the scope ends.
class TRunRandomScope {
public:
    explicit TRunRandomScope(TRandom& gen);
    ~TRunRandomScope();
    TRunRandomScope(const TRunRandomScope&) = delete;
    TRunRandomScope& operator=(const TRunRandomScope&) = delete;

private:
    TRandom* prev_;
};

// Shorthands for the run's generator, as the effect routines write them.
inline int Random(int n) { return RunRandom().Int(n); }
inline double RandomFloat() { return RunRandom().Float(); }
