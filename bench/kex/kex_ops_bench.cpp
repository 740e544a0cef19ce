// The exports whole, beside their aims: kex_enroll under 10 ms a frame;
// kex_verify; kex_search in TYPE 2 mode at 1,000 comparisons a second and more
// on one core (5,000 the stretch); kex_search in TYPE 3 mode, templates a
// second for N from 1,000 to 100,000.
#include "kex_bench_support.h"
#include "kex_dll.h"
#include "kex_engine.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

constexpr double kEnrollAimMs = 10.0;
constexpr double kComparisonAim = 1000.0;
constexpr double kComparisonStretch = 5000.0;

void start_engine(int type, int fast)
{
    kex_reset_state();
    kex_init();
    kex_setcomp(type);
    kex_setthresh(fast);
}

// kex_enroll templates of every print of a sensor in one TYPE (cached).
const std::vector<std::vector<std::uint8_t>>& enrolled(int sensor, int type)
{
    static std::map<std::pair<int, int>, std::vector<std::vector<std::uint8_t>>> cache;
    auto& list = cache[{sensor, type}];
    if (list.empty()) {
        start_engine(type, 0);
        for (const auto& p : bench_prints(sensor)) {
            std::vector<std::uint8_t> t(static_cast<std::size_t>(template_size(sensor, type)));
            float q, st;
            kex_enroll(p.raw.data(), t.data(), &q, &st, sensor);
            list.push_back(std::move(t));
        }
        kex_reset_state();
    }
    return list;
}

// A probe: print 0 of sensor 3 moved, the finger of template 0.
const kex_test::SensorPrint& probe()
{
    static const kex_test::SensorPrint p = [] {
        tessa::printgen::PrintSpec spec;
        spec.cls = tessa::printgen::PrintClass::LeftLoop;
        spec.seed = 100;
        return kex_test::render_sensor_print(3, spec, 6, -4);
    }();
    return p;
}

// Arguments: sensor, TYPE.
void BM_Enroll(benchmark::State& st)
{
    const int sensor = static_cast<int>(st.range(0)), type = static_cast<int>(st.range(1));
    const auto& prints = bench_prints(sensor);
    start_engine(type, 0);
    std::vector<std::uint8_t> t(static_cast<std::size_t>(template_size(sensor, type)));
    float q, s;
    kex_enroll(prints[0].raw.data(), t.data(), &q, &s, sensor);  // transform plans made before timing
    int i = 0;
    for (auto _ : st)
        benchmark::DoNotOptimize(kex_enroll(prints[i++ % kBenchPrints].raw.data(), t.data(), &q, &s, sensor));
    st.counters["aim_ms"] = kEnrollAimMs;
    kex_reset_state();
}
BENCHMARK(BM_Enroll)->ArgNames({"sensor", "type"})->ArgsProduct({{3, 4, 0}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

// kex_verify whole: extraction of the frame and the comparison. Arguments:
// TYPE, fast setting, genuine (the probe's own finger, else the others in turn).
void BM_Verify(benchmark::State& st)
{
    const int type = static_cast<int>(st.range(0)), fast = static_cast<int>(st.range(1));
    const bool genuine = st.range(2) != 0;
    const auto& list = enrolled(3, type);
    start_engine(type, fast);
    float q, s, score = 0.0f, total = 0.0f;
    long n = 0;
    for (auto _ : st) {
        kex_verify(probe().raw.data(), list[genuine ? 0 : 1 + n % (kBenchPrints - 1)].data(), &q, &s, &score, 3);
        total += score;
        ++n;
    }
    st.counters["mean_score"] = n > 0 ? total / static_cast<float>(n) : 0.0f;
    kex_reset_state();
}
BENCHMARK(BM_Verify)
    ->ArgNames({"type", "fast", "genuine"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// kex_search in TYPE 2 mode over 100 marked templates (one of them the
// probe's finger): comparisons a second, the frame's extraction included.
void BM_SearchType2(benchmark::State& st)
{
    const int fast = static_cast<int>(st.range(0));
    constexpr int kCount = 100;
    const auto& list = enrolled(3, 2);
    std::vector<const unsigned char*> templates(kCount);
    for (int i = 0; i < kCount; ++i)
        templates[i] = list[i % kBenchPrints].data();
    std::vector<float> scores(kCount);
    start_engine(2, fast);
    float q, s;
    for (auto _ : st) {
        std::fill(scores.begin(), scores.end(), -1.0f);
        benchmark::DoNotOptimize(kex_search(probe().raw.data(), templates.data(), kCount, &q, &s, scores.data(), 3));
    }
    st.counters["comparisons/s"] = benchmark::Counter(kCount, benchmark::Counter::kIsIterationInvariantRate);
    st.counters["aim/s"] = kComparisonAim;
    st.counters["stretch/s"] = kComparisonStretch;
    kex_reset_state();
}
BENCHMARK(BM_SearchType2)->ArgName("fast")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// kex_search in TYPE 3 mode over N marked templates: a pool of 4,096 made from
// the enrolled ones with their global features moved.
void BM_SearchType3(benchmark::State& st)
{
    const int n = static_cast<int>(st.range(0));
    constexpr int kPool = 4096;
    static const std::vector<std::vector<std::uint8_t>> pool = jittered_templates(enrolled(3, 3), kPool, 29);
    std::vector<const unsigned char*> templates(n);
    std::mt19937 pick(31);
    for (int i = 0; i < n; ++i)
        templates[i] = pool[pick() % kPool].data();
    std::vector<float> scores(n);
    start_engine(3, 0);
    float q, s;
    for (auto _ : st) {
        std::fill(scores.begin(), scores.end(), -1.0f);
        benchmark::DoNotOptimize(kex_search(probe().raw.data(), templates.data(), n, &q, &s, scores.data(), 3));
    }
    st.counters["templates/s"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
    kex_reset_state();
}
BENCHMARK(BM_SearchType3)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

}  // namespace
