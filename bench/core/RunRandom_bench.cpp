// What a draw from the run's generator costs: through Random(n) (a thread-local look-up per draw)
// against a reference to the generator taken once before the loop.
#include "core/U_RunRandom.h"
#include <benchmark/benchmark.h>

namespace {

constexpr int kDraws = 1 << 20;

void BM_RandomPerDraw(benchmark::State& state) {
    TRandom gen(1);
    TRunRandomScope scope(gen);
    for (auto _ : state) {
        int sum = 0;
        for (int i = 0; i < kDraws; ++i) sum += Random(256);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_RandomPerDraw);

void BM_RandomHeldReference(benchmark::State& state) {
    TRandom gen(1);
    TRunRandomScope scope(gen);
    for (auto _ : state) {
        TRandom& rng = RunRandom();
        int sum = 0;
        for (int i = 0; i < kDraws; ++i) sum += rng.Int(256);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_RandomHeldReference);

}  // namespace
