#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "binary/OrientedFilter.h"
#include "binary/Rounding.h"

using namespace tessa::ridge;

namespace {

// One pixel at a time, the plain way: lane-wise partial sums over the kernel rows, then
// the lanes in order. The filter must give these sums bit for bit.
std::vector<float> Reference(const GaborBank& bank, const std::vector<float>& in, int w, int h,
                             const std::vector<uint16_t>& angle, const std::vector<uint16_t>& period,
                             const std::vector<uint8_t>& active)
{
    const int r = bank.Radius(), size = bank.Size(), stride = bank.Stride();
    std::vector<float> out(in.size(), 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            if (!active[i])
                continue;
            const float* k = bank.Kernel(angle[i], period[i]);
            float part[GaborBank::kLane] = {};
            for (int v = 0; v < size; ++v)
                for (int c = 0; c < stride; c += GaborBank::kLane)
                    for (int u = 0; u < GaborBank::kLane; ++u) {
                        const int sx = x - r + c + u, sy = y - r + v;
                        const float s = sx >= 0 && sy >= 0 && sx < w && sy < h && c + u < size ? in[size_t(sy) * w + sx] : 0.0f;
                        part[u] += k[size_t(v) * stride + c + u] * s;
                    }
            float sum = 0.0f;
            for (float p : part)
                sum += p;
            out[i] = sum;
        }
    return out;
}

}  // namespace

TEST(OrientedFilter, GivesThePlainSumsBitForBit)
{
    GaborBankParams params;
    params.maxRadius = 7;
    const GaborBank bank(params);
    std::mt19937 random(7);
    for (const auto& [w, h] : {std::pair{37, 23}, std::pair{5, 3}, std::pair{64, 48}}) {
        const size_t n = size_t(w) * h;
        std::vector<float> in(n);
        std::vector<uint16_t> angle(n), period(n);
        std::vector<uint8_t> active(n);
        std::uniform_real_distribution<float> grey(-128.0f, 128.0f);
        for (size_t i = 0; i < n; ++i) {
            in[i] = grey(random);
            angle[i] = uint16_t(random() % bank.AngleBins());
            period[i] = uint16_t(random() % bank.PeriodBins());
            active[i] = random() % 5 != 0;
        }
        std::vector<float> out(n, 1.0f);
        ApplyOrientedFilter(bank, in.data(), w, h, angle.data(), period.data(), active.data(), out.data());
        const std::vector<float> expected = Reference(bank, in, w, h, angle, period, active);
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), n * sizeof(float)), 0) << w << "x" << h;
    }
}

// The blur must give, bit for bit, what one pixel at a time gives: 0 plus the taps in
// order with clamped reads, across then down. Narrow images are mostly border.
TEST(GaussianBlur, GivesThePlainSumsBitForBit)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    for (const auto& [w, h, sigma] : {std::tuple{32, 48, 1.5f}, std::tuple{16, 24, 1.0f}, std::tuple{3, 17, 2.0f},
                                      std::tuple{1, 1, 0.7f}, std::tuple{29, 2, 2.6f}}) {
        std::vector<float> image(size_t(w) * h);
        for (float& v : image)
            v = value(random);
        const std::vector<float> k = GaussianTaps(sigma);
        const int r = static_cast<int>(k.size() / 2);
        std::vector<float> across(image.size()), expected(image.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float s = 0;
                for (int i = -r; i <= r; ++i)
                    s += k[i + r] * image[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
                across[size_t(y) * w + x] = s;
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float s = 0;
                for (int i = -r; i <= r; ++i)
                    s += k[i + r] * across[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
                expected[size_t(y) * w + x] = s;
            }
        GaussianBlur(image, w, h, sigma);
        EXPECT_EQ(std::memcmp(image.data(), expected.data(), image.size() * sizeof(float)), 0) << w << "x" << h;
    }
}

// The inline rounding must be lround to the bit: halves both ways, the doubles beside
// them, whole and huge values, and a spread of ordinary ones.
TEST(RoundHalfAway, IsLround)
{
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 254.5, 255.49999999999997,
                                  std::nextafter(0.5, 0.0), std::nextafter(-0.5, 0.0), 4503599627370495.5,
                                  4503599627370496.0, -4503599627370497.0, 1e18, -1e18};
    std::mt19937 random(5);
    std::uniform_real_distribution<double> spread(-1000.0, 1000.0);
    for (int i = 0; i < 2000; ++i)
        values.push_back(spread(random));
    for (int half = -300; half <= 300; ++half)
        for (double v : {half + 0.5, std::nextafter(half + 0.5, -1e9), std::nextafter(half + 0.5, 1e9)})
            values.push_back(v);
    for (double v : values)
        EXPECT_EQ(std::lround(v), RoundHalfAway(v)) << v;
}

// Directions are taken modulo pi and rounded to the nearest of the bins, the last bin
// wrapping to 0; whatever is not a number falls in bin 0.
TEST(GaborBank, AngleBinsWrapModuloPi)
{
    const GaborBank bank(GaborBankParams{});  // 32 bins
    const float pi = 3.14159265f;
    const struct {
        float theta;
        int bin;
    } cases[] = {
        {0.0f, 0},           {-0.0f, 0},          {pi / 32, 1},        {pi / 2, 16},
        {pi * 31 / 32, 31},  {pi * 63 / 64, 0},   {pi, 0},             {-pi / 4, 24},
        {pi * 5 / 4, 8},     {-pi * 9 / 4, 24},   {100.0f, 27},        {-100.0f, 5},
        {std::numeric_limits<float>::infinity(), 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bank.AngleBin(c.theta), c.bin) << c.theta;
}
