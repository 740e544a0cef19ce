// One frame of the health measurement through the pulse analyser: ten regions, twenty
// 512-point spectra.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "pulse/PulseAnalyzer.h"

static void BM_PulseAddFrame512x144(benchmark::State& state)
{
    std::vector<uint8_t> frame(512 * 144);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>((i * 37) % 251);
    tessa::CPulseAnalyzer analyzer;
    for (auto _ : state) {
        analyzer.AddFrame(frame.data(), 512, 144, false, true, 50.0f);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PulseAddFrame512x144)->Unit(benchmark::kMillisecond);
