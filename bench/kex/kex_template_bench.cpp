// Feature extraction per sensor and template building per TYPE, on generated
// prints, beside the enrolment aim: a whole kex_enroll under 10 ms a frame.
#include "kex_bench_support.h"
#include "kex_dll.h"
#include "kex_engine.h"
#include "kex_test_support.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

namespace {

constexpr double kEnrollAimMs = 10.0;
// Working images of the generated prints of a sensor.
const std::vector<std::vector<std::uint8_t>>& frames(int sensor)
{
    static std::map<int, std::vector<std::vector<std::uint8_t>>> cache;
    auto& list = cache[sensor];
    if (list.empty())
        for (const auto& p : bench_prints(sensor))
            list.push_back(p.working);
    return list;
}

void start_engine(int type)
{
    kex_reset_state();
    kex_init();
    kex_setcomp(type);
}

// Extraction as kex_verify runs it (TYPE 0: no search features).
void BM_ExtractFeatures(benchmark::State& st)
{
    const int sensor = static_cast<int>(st.range(0));
    const auto& list = frames(sensor);
    start_engine(0);
    extract(sensor, list[0], 0, 0);  // transform plans made before timing
    int i = 0;
    for (auto _ : st)
        benchmark::DoNotOptimize(extract(sensor, list[i++ % kBenchPrints], 0, 0));
    st.counters["enroll_aim_ms"] = kEnrollAimMs;
    kex_reset_state();
}
BENCHMARK(BM_ExtractFeatures)->Arg(3)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond);

// Extraction with the build of a template: what kex_enroll does beyond
// copying. Arguments: sensor, TYPE.
void BM_ExtractAndBuild(benchmark::State& st)
{
    const int sensor = static_cast<int>(st.range(0)), type = static_cast<int>(st.range(1));
    const auto& list = frames(sensor);
    start_engine(type);
    extract(sensor, list[0], 1, type);
    int i = 0;
    for (auto _ : st)
        benchmark::DoNotOptimize(extract(sensor, list[i++ % kBenchPrints], 1, type));
    st.counters["enroll_aim_ms"] = kEnrollAimMs;
    kex_reset_state();
}
BENCHMARK(BM_ExtractAndBuild)
    ->ArgsProduct({{3, 4, 0}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

// The template's own part of a build, on features extracted before timing:
// pack_template (TYPE 3: the search block with its body, then the packing).
void BM_PackTemplate(benchmark::State& st)
{
    const int type = static_cast<int>(st.range(0)), sensor = 3;
    const auto& list = frames(sensor);
    start_engine(type);
    KexEngineState& s = kex_state();
    std::vector<std::vector<float>> maps;
    for (int k = 0; k < kBenchPrints; ++k) {
        extract(sensor, list[k], 1, type);
        maps.emplace_back(s.tmpl.ref_map, s.tmpl.ref_map + s.ref_cells);
    }
    int i = 0;
    for (auto _ : st) {
        // TYPE 3 replaces ref_map by its decoded body: start from the extracted one.
        const auto& m = maps[i++ % kBenchPrints];
        std::memcpy(s.tmpl.ref_map, m.data(), m.size() * sizeof(float));
        if (type == KEX_TYPE_PATCHES_SEARCH)
            benchmark::DoNotOptimize(build_search_block(1));
        benchmark::DoNotOptimize(pack_template(type));
    }
    st.counters["enroll_aim_ms"] = kEnrollAimMs;
    kex_reset_state();
}
BENCHMARK(BM_PackTemplate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
