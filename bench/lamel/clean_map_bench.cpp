// The whole clean-up of one 128 x 192 print-like ridge map.
#include <benchmark/benchmark.h>

#include <vector>

#include "clean_map.h"
#include "synthetic_maps.h"

namespace {

// Each iteration cleans one of 16 seeded maps. CleanMap works on the rows in place, so a fresh
// copy is loaded with the timing paused.
void BM_CleanMap128x192(benchmark::State& state)
{
    constexpr int kW = 128;
    constexpr int kH = 192;
    std::vector<std::vector<uint8_t>> maps;
    for (uint32_t seed = 1; seed <= 16; ++seed)
        maps.push_back(lamel::test::RidgePatternMap(kW, kH, seed));
    std::vector<uint8_t> work(kW * kH);
    std::vector<uint8_t*> rows(kH);
    for (int y = 0; y < kH; ++y)
        rows[y] = work.data() + y * kW;
    size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        work = maps[i++ % maps.size()];
        // The rows are pointed again after the copy in case the assignment moved the buffer.
        for (int y = 0; y < kH; ++y)
            rows[y] = work.data() + y * kW;
        state.ResumeTiming();
        // The scale argument is 128 / kW, here 1.0.
        lamel::CleanMap(rows.data(), kW, kH, 128.0f / kW);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_CleanMap128x192)->Unit(benchmark::kMillisecond);

}  // namespace
