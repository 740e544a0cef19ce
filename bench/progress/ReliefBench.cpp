// One frame of the health measurement's relief: half frame, running mean, surface and
// a software render at the view's size (339 x 364).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "progress/Relief.h"

namespace {

void ReliefFrame(benchmark::State& state, int width, int height)
{
    // A still finger whose brightness swings by a few percent with the pulse, with
    // sensor noise: what the scanner streams during the measurement.
    std::vector<std::vector<uint8_t>> frames(8, std::vector<uint8_t>(static_cast<size_t>(width) * height));
    unsigned noise = 12345;
    for (size_t f = 0; f < frames.size(); ++f) {
        const double gain = 1.0 + 0.03 * std::sin(2 * 3.14159265 * static_cast<double>(f) / frames.size());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                noise = noise * 1103515245u + 12345u;
                const double ridge = 128 + 50 * std::sin((x + 2 * y) * 0.6);
                frames[f][static_cast<size_t>(y) * width + x] =
                    static_cast<uint8_t>(std::lround(gain * ridge) + static_cast<int>((noise >> 16) % 5) - 2);
            }
    }
    tessa::CReliefHistory history;
    tessa::CSurfaceRenderer renderer;
    tessa::C3DCamera camera;
    renderer.CreateDevice(339, 364);
    camera.SetDevice(renderer.GetDevice());
    size_t n = 0;
    for (auto _ : state) {
        history.AddFrame(frames[n++ % frames.size()].data(), width, height);
        const auto& relief = history.Relief();
        renderer.SetSurface(relief.pixels.data, relief.width, relief.height);
        camera.Orbit(0.04f, true);
        camera.UpdateBasis();
        renderer.Render();
    }
}

}  // namespace

static void BM_Relief512x144(benchmark::State& state) { ReliefFrame(state, 512, 144); }
static void BM_Relief256x360(benchmark::State& state) { ReliefFrame(state, 256, 360); }
BENCHMARK(BM_Relief512x144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relief256x360)->Unit(benchmark::kMillisecond);
