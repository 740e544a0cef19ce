// The evaluation at the end of a health measurement: 1024 collected frames of
// 512 x 144 through the pulse analyser (20 spectra each), then the rule and the text
// of "Health.txt". It runs on the GUI thread while the progress window waits.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "health/HealthFile.h"
#include "health/HealthMeasurement.h"

static void BM_HealthEvaluation1024(benchmark::State& state)
{
    constexpr int kWidth = 512, kHeight = 144, kFrames = 1024;
    std::vector<tessa::HealthFrame> frames(kFrames);
    for (int n = 0; n < kFrames; ++n) {
        // A ridge texture whose brightness and contrast swing at 72 beats a minute, 50
        // frames a second.
        const double wave = std::sin(2 * 3.14159265358979 * 1.2 * n / 50.0);
        const double gain = 1.0 + 0.03 * wave;
        tessa::HealthFrame& frame = frames[static_cast<size_t>(n)];
        frame.tick = static_cast<uint32_t>(n * 20);
        frame.rotateX = frame.rotateY = 1;
        frame.pixels.Create(kWidth, kHeight);
        for (int i = 0; i < kWidth * kHeight; ++i)
            frame.pixels.pixels.data[i] = static_cast<uint8_t>(std::lround(128 + 4 * wave + gain * (36 * ((i % 7) - 3))));
    }
    tessa::CPulseAnalyzer analyzer;
    float pulse = 0.0f;
    for (auto _ : state) {
        const tessa::HealthEstimates estimates = tessa::AnalyseHealthFrames(analyzer, frames, 50.0f);
        const QString text = tessa::HealthText(estimates);
        pulse = tessa::EvaluateEstimates(estimates).pulse;
        benchmark::DoNotOptimize(text);
    }
    state.counters["pulse"] = pulse;
}
BENCHMARK(BM_HealthEvaluation1024)->Unit(benchmark::kMillisecond);
