// Comparisons and the search prescreen on generated prints, beside their
// aims: at least 1,000 comparisons a second on one core (default setting,
// TYPE 2 and 3; 5,000 the stretch) and 1,000,000 prescreened templates a
// second. A comparison is one template (loaded in the loop) against probe
// features extracted once before timing.
#include "kex_bench_support.h"
#include "kex_dll.h"
#include "kex_engine.h"
#include "kex_test_support.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>

namespace {

constexpr double kComparisonAim = 1000.0;  // a second, one core
constexpr double kPrescreenAim = 1000000.0;
constexpr int kSensor = 3;
constexpr int kFingers = 5;  // finger 0 is the probe's; 1..4 are impostors

using tessa::printgen::PrintClass;

tessa::printgen::PrintSpec finger_spec(int finger)
{
    const PrintClass classes[] = {PrintClass::LeftLoop, PrintClass::Whorl, PrintClass::RightLoop, PrintClass::Arch,
                                  PrintClass::LeftLoop};
    tessa::printgen::PrintSpec spec;
    spec.cls = classes[finger % kFingers];
    spec.seed = 300 + finger;
    return spec;
}

// Working images made once: the fingers, and finger 0 moved (the probe).
const std::vector<std::uint8_t>& finger_image(int finger)
{
    static std::map<int, std::vector<std::uint8_t>> cache;
    auto& image = cache[finger];
    if (image.empty())
        image = finger < 0 ? kex_test::render_sensor_print(kSensor, finger_spec(0), 6, -4).working
                           : kex_test::render_sensor_print(kSensor, finger_spec(finger)).working;
    return image;
}

// Templates of every finger in one TYPE (cached per TYPE; built on a fresh
// engine, which the caller then starts again).
const std::vector<std::vector<std::uint8_t>>& templates(int type)
{
    static std::map<int, std::vector<std::vector<std::uint8_t>>> cache;
    auto& list = cache[type];
    if (list.empty()) {
        kex_reset_state();
        kex_init();
        kex_setcomp(type);
        for (int f = 0; f < kFingers; ++f) {
            extract(kSensor, finger_image(f), 1, type);
            const KexEngineState& s = kex_state();
            list.emplace_back(s.template_buffer, s.template_buffer + s.template_bytes);
        }
    }
    return list;
}

// A fresh engine with the probe (finger 0 moved) extracted for `type`.
void start_probe(int type, int fast)
{
    templates(type);
    kex_reset_state();
    kex_init();
    kex_setcomp(type);
    kex_setthresh(fast);
    extract(kSensor, finger_image(-1), 0, type);
}

// Load and match_template. Arguments: TYPE, fast setting, genuine (1: the
// probe's own finger; 0: the four others in turn).
void BM_LoadAndMatch(benchmark::State& st)
{
    const int type = static_cast<int>(st.range(0)), fast = static_cast<int>(st.range(1));
    const bool genuine = st.range(2) != 0;
    const auto& list = templates(type);
    start_probe(type, fast);
    float score = 0.0f, total = 0.0f;
    long n = 0;
    for (auto _ : st) {
        const auto& t = list[genuine ? 0 : 1 + n % (kFingers - 1)];
        load_template(t.data());
        match_template(&score);
        total += score;
        ++n;
    }
    st.counters["comparisons/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    st.counters["mean_score"] = n > 0 ? total / static_cast<float>(n) : 0.0f;
    st.counters["aim/s"] = kComparisonAim;
    kex_reset_state();
}
BENCHMARK(BM_LoadAndMatch)
    ->ArgNames({"type", "fast", "genuine"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// The pieces of one genuine comparison (TYPE 2, candidate 1): the coarse
// alignment, the fine alignment after it.
void BM_CoarseAlign(benchmark::State& st)
{
    start_probe(2, 0);
    load_template(templates(2)[0].data());
    set_block_grid();
    CoarseAlignment c;
    for (auto _ : st) {
        coarse_align(1, &c);
        benchmark::DoNotOptimize(c.strength);
    }
    kex_reset_state();
}
BENCHMARK(BM_CoarseAlign)->Unit(benchmark::kMicrosecond);

void BM_FineMatch(benchmark::State& st)
{
    start_probe(2, 0);
    load_template(templates(2)[0].data());
    set_block_grid();
    float score = 0.0f;
    match_template(&score);  // ring values of this template
    CoarseAlignment c;
    coarse_align(1, &c);
    for (auto _ : st) {
        float best = 0.0f;
        fine_match(1, &c, &score, &best);
        benchmark::DoNotOptimize(best);
    }
    kex_reset_state();
}
BENCHMARK(BM_FineMatch)->Unit(benchmark::kMicrosecond);

// The correlation of the prescreen on a loaded TYPE 3 template. kept 1: the
// same template again and again, so the probe window's transform is kept;
// kept 0: genuine and impostor in turn, whose expected places differ, so the
// window is transformed anew each time (as in a search, mostly).
void BM_CorrelationPrescore(benchmark::State& st)
{
    const bool kept = st.range(0) != 0;
    const auto& list = templates(3);
    start_probe(3, 0);
    long n = 0;
    for (auto _ : st) {
        load_template(list[kept ? 0 : n % 2].data());
        benchmark::DoNotOptimize(correlation_prescore());
        ++n;
    }
    st.counters["templates/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    kex_reset_state();
}
BENCHMARK(BM_CorrelationPrescore)->ArgName("kept")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The distance stage of a TYPE 3 search: N templates (a pointer list over a
// pool of 4096 made from the generated ones with moved search features),
// their distances straight from the bytes streamed into the selection of the
// 33 nearest.
void BM_PrescreenDistances(benchmark::State& st)
{
    const int n = static_cast<int>(st.range(0));
    constexpr int kPool = 4096;
    const auto& list = templates(3);
    start_probe(3, 0);
    static const std::vector<std::vector<std::uint8_t>> pool = jittered_templates(list, kPool, 17);
    std::vector<const std::uint8_t*> pointers(n);
    std::mt19937 rng(23);
    for (int i = 0; i < n; ++i)
        pointers[i] = pool[rng() % kPool].data();
    int kept[KEX_PRESCREEN_KEEP];
    for (auto _ : st) {
        NearestSelection nearest;
        for (int i = 0; i < n; ++i) {
            float d;
            if (template_prescreen_distance(pointers[i], &d) == 0)
                nearest.offer(i, d);
        }
        benchmark::DoNotOptimize(nearest.take_sorted(kept));
    }
    st.counters["templates/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
    st.counters["aim/s"] = kPrescreenAim;
    kex_reset_state();
}
BENCHMARK(BM_PrescreenDistances)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace
