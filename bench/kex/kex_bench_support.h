// What the template engine's benchmarks share: generated prints per sensor and
// the extraction step of an export on a working image.
#ifndef KEX_BENCH_SUPPORT_H
#define KEX_BENCH_SUPPORT_H

#include "kex_engine.h"
#include "kex_test_support.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

constexpr int kBenchPrints = 8;  // rotated through, so no one frame stays in the caches

// Generated prints of four classes on a sensor, made once per sensor.
inline const std::vector<kex_test::SensorPrint>& bench_prints(int sensor)
{
    static std::map<int, std::vector<kex_test::SensorPrint>> cache;
    auto& list = cache[sensor];
    if (list.empty()) {
        const tessa::printgen::PrintClass classes[] = {tessa::printgen::PrintClass::LeftLoop,
                                                       tessa::printgen::PrintClass::RightLoop,
                                                       tessa::printgen::PrintClass::Whorl,
                                                       tessa::printgen::PrintClass::Arch};
        for (int i = 0; i < kBenchPrints; ++i) {
            tessa::printgen::PrintSpec spec;
            spec.cls = classes[i % 4];
            spec.seed = 100 + i;
            list.push_back(kex_test::render_sensor_print(sensor, spec));
        }
    }
    return list;
}

// `count` TYPE 3 templates made from `list` with their two global scalars
// moved by up to 0.2 each, so that the prescreen has something to rank.
inline std::vector<std::vector<std::uint8_t>> jittered_templates(const std::vector<std::vector<std::uint8_t>>& list,
                                                                 int count, unsigned seed)
{
    std::vector<std::vector<std::uint8_t>> pool;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> t = list[i % list.size()];
        std::uint8_t* block = t.data() + KEX_HEADER_BYTES + KEX_PATCH_BODY_BYTES;
        for (int k = 0; k < 2; ++k) {
            float v;
            std::memcpy(&v, block + KEX_SEARCH_SCALARS + 4 * k, 4);
            v += jitter(rng);
            std::memcpy(block + KEX_SEARCH_SCALARS + 4 * k, &v, 4);
        }
        pool.push_back(std::move(t));
    }
    return pool;
}

// Configures the probe side for `sensor` and extracts a working image, with a
// build of `type` when asked; extract_features' result.
inline int extract(int sensor, const std::vector<std::uint8_t>& working, int build, int type)
{
    KexEngineState& s = kex_state();
    configure_sensor(sensor, KEX_SIDE_PROBE);
    int cx = -1, cy = -1, spare = 0;
    float foreground, quality;
    return extract_features(working.data(), s.work_width, s.work_height, &cx, &cy, &spare, &foreground, &quality, 1,
                            build, type);
}

#endif
