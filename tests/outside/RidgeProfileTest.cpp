#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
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

// The run of normalised greys goes two at a time; each must be NormalisedGrey's value to
// the bit: flat windows (spread below the floor), greys far out (clamped both ways), odd
// lengths, and a NaN passed through as the one-pixel form passes it.
TEST(NormaliseRun, GivesTheOnePixelValuesBitForBit)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<double> mean(0.0, 255.0), spread(0.0, 60.0);
    std::uniform_real_distribution<float> offset(-250.0f, 250.0f);
    for (int n : {0, 1, 2, 7, 114}) {
        for (int count : {225, 64, 1}) {
            std::vector<double> sums(n), squares(n);
            std::vector<float> grey(n), out(n, -9.0f);
            for (int k = 0; k < n; ++k) {
                const double m = mean(random), s = k % 3 == 0 ? spread(random) * 0.05 : spread(random);
                sums[k] = m * count;
                squares[k] = (s * s + m * m) * count;
                grey[k] = static_cast<float>(m) + offset(random) * (k % 4 == 0 ? 0.01f : 1.0f);
            }
            if (n > 1)
                grey[1] = std::numeric_limits<float>::quiet_NaN();
            NormaliseRun(sums.data(), squares.data(), grey.data(), n, count, out.data());
            for (int k = 0; k < n; ++k) {
                const float expected = NormalisedGrey(sums[k], squares[k], grey[k], count);
                EXPECT_EQ(std::memcmp(&out[k], &expected, sizeof expected), 0) << n << " " << count << " at " << k;
            }
        }
    }
}
