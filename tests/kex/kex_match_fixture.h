// Fixture of the comparison tests: generated prints rendered once per test
// program, and the steps an export takes to compare a probe with a template.
#ifndef KEX_MATCH_FIXTURE_H
#define KEX_MATCH_FIXTURE_H

#include "kex_template_fixture.h"

#include <map>
#include <tuple>

class KexMatch : public KexEngine {
protected:
    using PrintClass = tessa::printgen::PrintClass;

    // The print of (class, seed) on a sensor, moved by (dx, dy) working pixels;
    // rendered on first use (the generator is slow under the sanitizers).
    static const kex_test::SensorPrint& print(int sensor, PrintClass cls, unsigned seed, int dx = 0, int dy = 0)
    {
        static std::map<std::tuple<int, int, unsigned, int, int>, kex_test::SensorPrint> cache;
        const auto key = std::make_tuple(sensor, static_cast<int>(cls), seed, dx, dy);
        auto it = cache.find(key);
        if (it == cache.end())
            it = cache.emplace(key, kex_test::render_sensor_print(sensor, spec(cls, seed), dx, dy)).first;
        return it->second;
    }

    // The usual pair: a finger, the same finger moved, another finger.
    static const kex_test::SensorPrint& finger_a() { return print(3, PrintClass::LeftLoop, 11); }
    static const kex_test::SensorPrint& finger_a_moved() { return print(3, PrintClass::LeftLoop, 11, 6, -4); }
    static const kex_test::SensorPrint& finger_b() { return print(3, PrintClass::Whorl, 12); }

    // Loads a template and compares it with the probe extracted last
    // (adapting the probe's grid when it differs); -1 when a step refuses.
    int compare(const std::vector<std::uint8_t>& tmpl, float* score)
    {
        if (load_template(tmpl.data()) != 0)
            return -1;
        if ((state().grid_width != state().ref_grid_width || state().grid_height != state().ref_grid_height) &&
            adapt_geometry() != 0)
            return -1;
        return match_template(score);
    }

    // Score of a template against the probe of a working image (sensor 3).
    float score_of(const std::vector<std::uint8_t>& tmpl, const std::vector<std::uint8_t>& probe, int sensor = 3)
    {
        int type = tmpl[kex_header::TYPE];
        if (extract(sensor, probe, 0, type) != 1)
            return -1.0f;
        float score = -1.0f;
        return compare(tmpl, &score) == 0 ? score : -1.0f;
    }
};

#endif
