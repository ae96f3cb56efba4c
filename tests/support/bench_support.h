// What the view benchmarks share: their clocks and the body sizes they run.
#pragma once

#include <benchmark/benchmark.h>
#include <glib.h>
#include <time.h>

namespace velmorin::testing {

inline gint64 now() { return g_get_monotonic_time(); }

// This thread's processor time: on a loaded machine a turn's wall time also counts the time
// other processes had the processor.
inline gint64 cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<gint64>(t.tv_sec) * G_USEC_PER_SEC + t.tv_nsec / 1000;
}

// Bodies of 32 KiB, 256 KiB, 1 MiB and 5 MiB, each shown twice, in milliseconds.
inline void fourBodySizes(benchmark::internal::Benchmark* b) {
  b->Arg(32 << 10)->Arg(256 << 10)->Arg(1 << 20)->Arg(5 << 20)->Iterations(2)->Unit(benchmark::kMillisecond);
}

}  // namespace velmorin::testing
