// Seeded maps of sizes across the whole accepted range through the complete clean-up:
// under the sanitizers this shows no access outside the map and no endless walk.
#include <gtest/gtest.h>

#include <random>

#include "clean_map.h"
#include "map_text.h"
#include "print_check.h"
#include "synthetic_maps.h"

namespace lamel::test {
namespace {

void ExpectCleanFrame(TextMap& t)
{
    const int w = t.Width();
    const int h = t.Height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (y < 3 || y >= h - 3 || x < 3 || x >= w - 3) {
                ASSERT_EQ(t(x, y), kEmpty) << x << ", " << y << " of " << w << " x " << h;
            }
}

void CleanAndCheck(const std::vector<uint8_t>& pixels, int w, int h)
{
    TextMap t(w, h);
    // Relies on pixels holding w * h bytes in row order, because TextMap keeps its rows back to
    // back and &t(0, 0) is the start of that buffer.
    std::copy(pixels.begin(), pixels.end(), &t(0, 0));
    // The last argument is 128 / w: 1.0 at width 128, 0.5 at width 256 and about 0.31 at width
    // 410.
    CleanMap(t.Rows(), w, h, 128.0f / static_cast<float>(w));
    ExpectCleanFrame(t);
}

struct Size {
    int w;
    int h;
};

// The fixed sizes take the corners of the accepted range plus odd sizes. Eight more come from an
// mt19937 with a fixed seed, so every run tests the same sizes. The random heights stop at 400,
// not at kMaxHeight.
std::vector<Size> FuzzSizes()
{
    std::vector<Size> sizes = {{kMinWidth, kMinHeight}, {kMaxWidth, kMinHeight}, {kMinWidth, kMaxHeight}, {128, 192},
        {129, 191}, {17, 23}, {kMaxWidth, 64}, {256, 288}, {40, 300}};
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> w(kMinWidth, kMaxWidth);
    std::uniform_int_distribution<int> h(kMinHeight, 400);
    for (int i = 0; i < 8; ++i)
        sizes.push_back({w(rng), h(rng)});
    return sizes;
}

TEST(CleanMapFuzz, NoiseMapsOfEveryAcceptedSize)
{
    // The seed grows with each map, so no two maps repeat across sizes and shares, and a failing
    // seed can be rerun alone.
    uint32_t seed = 1;
    for (const Size& s : FuzzSizes())
        for (double share : {0.05, 0.3, 0.5, 0.7, 0.95})
            CleanAndCheck(NoiseMap(s.w, s.h, seed++, share), s.w, s.h);
}

TEST(CleanMapFuzz, BlobMapsOfEveryAcceptedSize)
{
    uint32_t seed = 100;
    for (const Size& s : FuzzSizes())
        for (int i = 0; i < 4; ++i)
            CleanAndCheck(BlobMap(s.w, s.h, seed++), s.w, s.h);
}

TEST(CleanMapFuzz, RidgePatternMapsOfEveryAcceptedSize)
{
    uint32_t seed = 500;
    for (const Size& s : FuzzSizes())
        for (double period : {4.0, 6.0, 9.0})
            CleanAndCheck(RidgePatternMap(s.w, s.h, seed++, period), s.w, s.h);
}

TEST(CleanMapFuzz, ManyPrintSizedRidgeMaps)
{
    // Runs 150 seeds with a period cycling by seed % 5: seed 1000 gets 5.0 and seed 1004 gets 9.0.
    for (uint32_t seed = 1000; seed < 1150; ++seed)
        CleanAndCheck(RidgePatternMap(128, 192, seed, 5.0 + (seed % 5)), 128, 192);
}

// What the clean-up promises on a print-like map: one-pixel lines without 2 x 2 blocks.
TEST(CleanMapResult, RidgePatternsComeOutWithoutBlocks)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const auto pixels = RidgePatternMap(128, 192, seed);
        TextMap t(128, 192);
        std::copy(pixels.begin(), pixels.end(), &t(0, 0));
        CleanMap(t.Rows(), 128, 192, 1.0f);
        // Checks every 2 x 2 window by its top-left pixel, x from 0 to 126 and y from 0 to 190.
        // Any non-empty value counts as set.
        for (int y = 0; y + 1 < 192; ++y)
            for (int x = 0; x + 1 < 128; ++x)
                ASSERT_FALSE(
                    t(x, y) != kEmpty && t(x + 1, y) != kEmpty && t(x, y + 1) != kEmpty && t(x + 1, y + 1) != kEmpty)
                    << "seed " << seed << " at " << x << ", " << y;
    }
}

}  // namespace
}  // namespace lamel::test
