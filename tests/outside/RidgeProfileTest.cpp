#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "binary/RidgeExtractor.h"

using namespace tessa::ridge;

// The profile is formed four values at a time; each value must still be the plain sum of
// its samples, one BilinearSample at a time in the order of a, bit for bit. Centres near
// and beyond the border make the samples clamp; tiny images leave one cell.
TEST(RidgeProfile, GivesThePlainSumsBitForBit)
{
    std::mt19937 random(13);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f), angle(0.0f, 6.3f);
    for (const auto& [w, h] : {std::pair{128, 192}, std::pair{2, 2}, std::pair{7, 40}, std::pair{33, 5}}) {
        std::vector<float> image(size_t(w) * h);
        for (float& v : image)
            v = value(random);
        for (int trial = 0; trial < 200; ++trial) {
            const int cx = int(random() % (w + 40)) - 20, cy = int(random() % (h + 40)) - 20;
            const float theta = angle(random);
            const float nx = -std::sin(theta), ny = std::cos(theta), tx = ny, ty = -nx;
            float profile[kProfileLength];
            SampleProfile(image.data(), w, h, cx, cy, nx, ny, tx, ty, profile);
            float expected[kProfileLength];
            for (int k = 0; k < kProfileLength; ++k) {
                const float across = k - kProfileLength / 2 + 0.5f;
                float sum = 0;
                for (int a = -6; a <= 6; a += 2)
                    sum += BilinearSample(image.data(), w, h, cx + across * nx + a * tx, cy + across * ny + a * ty);
                expected[k] = sum;
            }
            ASSERT_EQ(std::memcmp(profile, expected, sizeof profile), 0) << w << "x" << h << " at " << cx << "," << cy;
        }
    }
}
