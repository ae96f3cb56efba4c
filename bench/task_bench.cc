/*
 * Times velmorin::Task coroutines: a chain awaits one leaf task after another and sums their
 * results, so one run measures 100 create, await and return rounds.
 */
#include <benchmark/benchmark.h>

#include "core/async/task.h"

namespace {

velmorin::Task<int> leaf(int value) { co_return value + 1; }

velmorin::Task<int> chain(int depth) {
  int total = 0;
  for (int i = 0; i < depth; ++i) total += co_await leaf(i);
  co_return total;
}

void BM_TaskChain(benchmark::State& state) {
  for (auto _ : state) {
    auto task = chain(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(task.result());
  }
}
BENCHMARK(BM_TaskChain)->Arg(100);

}  // namespace
