// Time to trace, count and vote one cleaned 128 x 192 ridge map.
#include <benchmark/benchmark.h>

#include "SketchMaps.h"
#include "trace/FingerTrace.h"

namespace {

using tessa::sketch::Pattern;

// A print-like map: nested ridges `period` pixels apart, broken every 120 pixels.
void BM_TraceFingerMap(benchmark::State& state)
{
    const auto pattern = static_cast<Pattern>(state.range(0));
    const double period = static_cast<double>(state.range(1)) / 10.0;
    const tessa::sketch::Sketch sketch = tessa::sketch::PrintLikeSkeleton(pattern, period, 120);
    const std::vector<uint8_t> map = sketch.Map();
    int lines = 0;
    for (auto _ : state) {
        const tessa::FingerTrace trace = tessa::TraceFingerMap(map, sketch.width, sketch.height);
        lines = trace.tracedLines;
        benchmark::DoNotOptimize(trace.votes);
    }
    state.counters["traced"] = lines;
}

}  // namespace

BENCHMARK(BM_TraceFingerMap)
    ->ArgNames({"pattern", "period_x10"})
    ->Args({static_cast<int>(Pattern::Loop), 60})
    ->Args({static_cast<int>(Pattern::Whorl), 60})
    ->Args({static_cast<int>(Pattern::Arch), 60})
    ->Args({static_cast<int>(Pattern::Loop), 45})
    ->Args({static_cast<int>(Pattern::Whorl), 45})
    ->Unit(benchmark::kMillisecond);
