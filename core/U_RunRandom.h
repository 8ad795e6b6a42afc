#pragma once
// Random numbers of one effect run. Every run owns its generator, so overlapping runs (a stale
// preview, a full run, a frame render) never draw from one sequence and a fixed seed repeats a run
// whatever else is running. The recurrence is seed := seed * 134775813 + 1 (mod 2^32); Int(n) is
// (seed * n) shr 32 of the advanced seed, Float() is seed * 2^-32.
//
// Who seeds what:
// - The runner installs a fresh generator (TRunRandomScope) on the thread that calls the routine,
//   and BeginEffectRun seeds it with SeedRunRandom(): the fixed seed when one is active, else the
//   process-wide seed word. When the run ends the word goes on from the run's last state, so a run
//   on its own draws exactly what it would draw from one process-wide generator; a run that starts
//   while another is still running takes a different start.
// - The threads of a parallel loop do not share the run's generator. Work split over bands, rows
//   or tiles takes sub-generators with Split(n) on the run's thread before the loop, one per band
//   in band order (band i gets the i-th one whichever thread runs it), so the result does not depend
//   on the worker count or on timing. Nothing draws from RunRandom() inside the loop.
// - Galleries and frame renders make a TRandom of their own and never touch a run's generator.
// - A thread without a run (the user-interface thread outside the runner's steps) has one of its own.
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
        return IntOf(Next(), n);
    }
    // What Int(n) answers for the draw that advanced the generator to seed (n > 0), for loops that
    // step seeds themselves.
    static int IntOf(uint32_t seed, int n) { return int((uint64_t(seed) * uint64_t(uint32_t(n))) >> 32); }
    // A number in [0, 1).
    double Float() { return FloatOf(Next()); }
    // What Float() answers for the draw that advanced the generator to seed.
    static double FloatOf(uint32_t seed) { return double(seed) * (1.0 / 4294967296.0); }
    // n draws as one step s -> A s + C, found in log n steps: n steps of s -> a s + c compose to one.
    struct TJump {
        uint32_t A = 1, C = 0;
        constexpr uint32_t operator()(uint32_t s) const { return A * s + C; }
    };
    static constexpr TJump Jump(uint64_t n) {
        uint32_t a = 134775813u, c = 1u;
        TJump j;
        for (; n; n >>= 1) {
            if (n & 1) {
                j.A *= a;
                j.C = j.C * a + c;
            }
            c = c * a + c;
            a *= a;
        }
        return j;
    }
    // The state after n more draws.
    void Skip(uint64_t n) { seed_ = Jump(n)(seed_); }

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

// Installs gen as the calling thread's run generator until the scope ends. When the run was
// seeded from the process-wide word (SeedRunRandom), the end of the scope hands the word on.
class TRunRandomScope {
public:
    explicit TRunRandomScope(TRandom& gen);
    ~TRunRandomScope();
    TRunRandomScope(const TRunRandomScope&) = delete;
    TRunRandomScope& operator=(const TRunRandomScope&) = delete;

private:
    friend void SeedRunRandom();
    TRandom* gen_;
    TRandom* prev_;
    TRunRandomScope* prevScope_;
    bool tookWord_ = false;
    uint32_t mark_ = 0;
};

// Seeds the calling thread's run generator for a new run: EffectSeed of the process-wide seed
// word (so the fixed seed when one is active).
void SeedRunRandom();

// Shorthands for the run's generator, as the effect routines write them.
inline int Random(int n) { return RunRandom().Int(n); }
inline double RandomFloat() { return RunRandom().Float(); }
