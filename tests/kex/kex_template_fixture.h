// Fixture of the extraction and template tests: an initialised engine and
// the steps an export takes to extract a working image.
#ifndef KEX_TEMPLATE_FIXTURE_H
#define KEX_TEMPLATE_FIXTURE_H

#include "kex_fixture.h"
#include "kex_test_support.h"

#include <cmath>
#include <cstring>

class KexEngine : public KexTest {
protected:
    void SetUp() override
    {
        KexTest::SetUp();
        ASSERT_EQ(kex_init(), 0);
    }

    // Configures the probe side for `sensor` and extracts a working image;
    // type -1 stands for comp_type. Returns extract_features' result.
    int extract(int sensor, const std::vector<std::uint8_t>& working, int build = 0, int type = -1)
    {
        if (configure_sensor(sensor, KEX_SIDE_PROBE) != 0)
            return -1;
        cx = cy = -1;
        int spare = 0;
        return extract_features(working.data(), state().work_width, state().work_height, &cx, &cy, &spare,
                                &foreground, &quality, 1, build, type < 0 ? state().comp_type : type);
    }

    // Builds a template of `type` from a working image; empty on failure.
    std::vector<std::uint8_t> build(int sensor, int type, const std::vector<std::uint8_t>& working)
    {
        kex_setcomp(type);
        if (extract(sensor, working, 1) != 1)
            return {};
        const std::uint8_t* t = state().template_buffer;
        return std::vector<std::uint8_t>(t, t + state().template_bytes);
    }

    static tessa::printgen::PrintSpec spec(tessa::printgen::PrintClass cls, unsigned seed)
    {
        tessa::printgen::PrintSpec s;
        s.cls = cls;
        s.seed = seed;
        return s;
    }

    // Normalised correlation of two grids of w x h cells.
    static double correlation(const float* a, const float* b, int w, int h)
    {
        double ab = 0, aa = 0, bb = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double u = a[y * (w + 2) + x], v = b[y * (w + 2) + x];
                ab += u * v;
                aa += u * u;
                bb += v * v;
            }
        return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
    }

    int cx = -1, cy = -1;
    float foreground = 0, quality = 0;
};

#endif
