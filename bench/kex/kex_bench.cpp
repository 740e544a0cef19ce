// Engine start-up, the 2-D transforms at every planned size and the frame
// preparation of the largest sensor frame.
#include "kex_dll.h"
#include "kex_engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// State is reset before and after, so each timed init starts clean and no engine state leaks into
// the next benchmark.
void BM_InitFinish(benchmark::State& st)
{
    kex_reset_state();
    for (auto _ : st) {
        benchmark::DoNotOptimize(kex_init());
        kex_finish();
    }
    kex_reset_state();
}
BENCHMARK(BM_InitFinish)->Unit(benchmark::kMicrosecond);

// Sizes: columns x rows (the two prepared plans and the three grids).
void BM_Fft2dForwardBackward(benchmark::State& st)
{
    const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
    // Each row has w + 2 floats, room for w/2 + 1 complex values in place; 32 columns need 34
    // floats a row.
    float* g = engine_alloc_floats(static_cast<std::size_t>(w + 2) * h);
    for (int i = 0; i < (w + 2) * h; ++i)
        g[i] = std::sin(0.37f * i);
    // One untimed forward-and-back pair lets the plans be made outside the timed loop.
    fft2d_real(g, w, h, 1, 0);  // plans made before timing
    fft2d_real(g, w, h, -1, 1);
    for (auto _ : st) {
        fft2d_real(g, w, h, 1, 0);
        fft2d_real(g, w, h, -1, 1);
        benchmark::ClobberMemory();
    }
    engine_free(g);
}
BENCHMARK(BM_Fft2dForwardBackward)
    ->Args({32, 64})
    ->Args({32, 32})
    ->Args({64, 128})
    ->Args({96, 96})
    ->Args({96, 128})
    ->Unit(benchmark::kMicrosecond);

// Builds concentric rings around the frame centre, fading with distance: 128 +
// 100·cos(0.6r)·exp(-r/200). At the centre, r = 0 gives 228.
std::vector<std::uint8_t> textured_frame(int sensor)
{
    const SensorGeometry* g = sensor_geometry(sensor);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(g->raw_width) * g->raw_height);
    for (int y = 0; y < g->raw_height; ++y)
        for (int x = 0; x < g->raw_width; ++x) {
            const float r = std::hypot(x - 0.5f * g->raw_width, y - 0.5f * g->raw_height);
            raw[static_cast<std::size_t>(y) * g->raw_width + x] =
                static_cast<std::uint8_t>(128 + 100 * std::cos(0.6f * r) * std::exp(-r / 200));
        }
    return raw;
}

// Re-layout, centre and resampling onto the grid: the preparation every
// extraction starts with. Sensor 7 has the largest frame (512 x 512), sensor
// 0 the costliest centre search.
void BM_FramePreparation(benchmark::State& st)
{
    const int sensor = static_cast<int>(st.range(0));
    // The engine is started and configured for the sensor before timing, and kex_state then
    // supplies the working, window and grid sizes.
    kex_reset_state();
    kex_init();
    configure_sensor(sensor, KEX_SIDE_PROBE);
    KexEngineState& s = kex_state();
    const std::vector<std::uint8_t> raw = textured_frame(sensor);
    std::vector<std::uint8_t> work(raw.size());
    float* grid = engine_alloc_floats(KEX_MAX_GRID_CELLS);
    for (auto _ : st) {
        // relayout_frame works on the buffer in place, so each iteration restores the raw frame
        // first.
        work = raw;
        relayout_frame(work.data());
        // The centre starts at -1, -1 and is filled in by find_centre; the same pointers then go
        // to the resampling.
        int cx = -1, cy = -1;
        find_centre(work.data(), s.work_width, s.work_height, &cx, &cy);
        resample_window_to_grid(work.data(), grid, s.window_width, s.window_height, &cx, &cy);
        bandpass_filter(grid, s.grid_width, s.grid_height);
        benchmark::ClobberMemory();
    }
    engine_free(grid);
    kex_reset_state();
}
// The arguments are sensors 7, 0 and 4, which include the largest frame and the costliest centre
// search.
BENCHMARK(BM_FramePreparation)->Arg(7)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_RawToImage(benchmark::State& st)
{
    // Resets around the loop so that the conversion sees no engine state left by the earlier
    // benchmarks and leaves none behind.
    kex_reset_state();
    const std::vector<std::uint8_t> raw = textured_frame(7);
    std::vector<std::uint8_t> out(384 * 480);
    int w, h;
    float wm, hm;
    for (auto _ : st)
        benchmark::DoNotOptimize(kex_raw_to_image(raw.data(), out.data(), &w, &h, &wm, &hm, 7, 1, 0));
    kex_reset_state();
}
BENCHMARK(BM_RawToImage)->Unit(benchmark::kMillisecond);

}  // namespace
