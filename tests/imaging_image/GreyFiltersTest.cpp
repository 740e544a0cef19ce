#include "image/GreyFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using Bytes = std::vector<uint8_t>;

TEST(NormalizeContrast, MapsMeanAndDeviation)
{
    struct Case {
        Bytes in;
        Bytes out;
    };
    const Case cases[] = {
        {Bytes(12, 100), Bytes(12, 127)}, // no deviation: everything at the mean
        {Bytes(12, 0), Bytes(12, 0)},     // rounded mean 0: unchanged
        {{50, 150, 50, 150}, {0, 255, 0, 255}},
        {{1, 2, 4}, {0, 93, 255}}, // 2 equals the rounded mean: it goes below 127
        {{0, 0, 1}, {0, 0, 1}},    // mean 0.33 rounds to 0
    };
    for (const Case& c : cases) {
        Bytes pixels = c.in;
        NormalizeContrast(pixels, {int(pixels.size()), 1});
        EXPECT_EQ(c.out, pixels);
    }
}

TEST(GreyFilters, InvalidSizesOrShortBuffersChangeNothing)
{
    const Bytes original = {10, 20, 30, 40, 50, 60};
    for (ImageSize size : {ImageSize{0, 6}, ImageSize{6, 0}, ImageSize{-1, -6}, ImageSize{7, 1}, ImageSize{3, 3}}) {
        Bytes pixels = original;
        NormalizeContrast(pixels, size);
        FlattenBackground(pixels, size);
        InvertImage(pixels, size);
        EXPECT_EQ(-1, DetectCreaseRow(pixels, size.width, size.height, 0.05));
        EXPECT_EQ(original, pixels) << size.width << "x" << size.height;
    }
    Bytes empty;
    NormalizeContrast(empty, {0, 0});
    EXPECT_EQ(-1, DetectCreaseRow(empty, 256, 288, 0.05));
}

TEST(InvertImage, TwiceRestores)
{
    Bytes pixels(256);
    for (int i = 0; i < 256; ++i)
        pixels[i] = static_cast<uint8_t>(i);
    const Bytes original = pixels;
    InvertImage(pixels, {16, 16});
    EXPECT_EQ(255, pixels[0]);
    EXPECT_EQ(55, pixels[200]);
    InvertImage(pixels, {16, 16});
    EXPECT_EQ(original, pixels);
}

TEST(FlattenBackground, UniformImageBecomesMidGrey)
{
    Bytes pixels(192 * 288, 90);
    FlattenBackground(pixels, {192, 288});
    EXPECT_EQ(Bytes(192 * 288, 128), pixels);
}

TEST(FlattenBackground, BlockImageFlattensAtBlockCentresAndInterpolatesBetween)
{
    // 150 x 200: blocks of exactly 10 x 10, centres at (10 bx + 5, 10 by + 5).
    const int w = 150, h = 200;
    auto blockValue = [](int bx, int by) { return 60 + 3 * bx + 2 * by; };
    Bytes pixels(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[y * w + x] = static_cast<uint8_t>(blockValue(x / 10, y / 10));
    FlattenBackground(pixels, {w, h});
    for (int by = 0; by < 20; ++by)
        for (int bx = 0; bx < 15; ++bx)
            ASSERT_EQ(128, pixels[(10 * by + 5) * w + 10 * bx + 5]) << bx << "," << by;

    // Columns that step by 4 per block: worked out by hand from the interpolation.
    Bytes ramp(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ramp[y * w + x] = static_cast<uint8_t>(100 + 4 * (x / 10));
    FlattenBackground(ramp, {w, h});
    EXPECT_EQ(126, ramp[5 * w + 19]); // right of centre 15: 104 + 4 * 4 * 15 / 150 = 105
    EXPECT_EQ(132, ramp[5 * w + 10]); // left of centre 15: 104 - 2
    EXPECT_EQ(132, ramp[5 * w + 0]);  // towards the border cell 2 * 100 - 104 = 96
}

TEST(FlattenBackground, ImagesSmallerThanTheBlockGridAreHandled)
{
    Bytes pixels(5 * 7, 90);
    FlattenBackground(pixels, {5, 7}); // most blocks hold no pixel (mean 0)
    EXPECT_EQ(35u, pixels.size());
}

namespace {

constexpr int kW = 256, kH = 288;

// A bright, ridged print (stored bottom row first) with the given stored rows darkened.
Bytes Print(std::vector<std::pair<int, uint8_t>> darkRows = {})
{
    Bytes p(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            p[y * kW + x] = static_cast<uint8_t>(170 + 60 * std::sin(x * 0.9 + y * 0.35));
    for (auto [row, value] : darkRows)
        std::fill_n(p.begin() + row * kW, kW, value);
    return p;
}

bool RowIsBlack(const Bytes& p, int row)
{
    return std::all_of(p.begin() + row * kW, p.begin() + (row + 1) * kW, [](uint8_t v) { return v == 0; });
}

} // namespace

TEST(DetectCreaseRow, FindsAndBlacksOutTheDarkestRowPair)
{
    struct Case {
        std::vector<std::pair<int, uint8_t>> dark;
        int expected;
    };
    const Case cases[] = {
        {{{150, 10}, {151, 10}}, 150},
        {{{120, 5}, {121, 5}}, 120},
        {{{175, 20}, {176, 20}}, 175},
        {{{108, 5}, {109, 5}}, 108},
        // One dark row: the band takes the darker of its neighbours.
        {{{140, 0}, {139, 60}, {141, 90}}, 139},
        {{{140, 0}, {139, 90}, {141, 60}}, 140},
    };
    for (const Case& c : cases) {
        Bytes p = Print(c.dark);
        ASSERT_EQ(c.expected, DetectCreaseRow(p, kW, kH, 0.05));
        EXPECT_TRUE(RowIsBlack(p, c.expected));
        EXPECT_TRUE(RowIsBlack(p, c.expected + 1));
        for (int row : {c.expected - 1, c.expected + 2}) {
            const bool darkened = std::any_of(c.dark.begin(), c.dark.end(), [&](auto d) { return d.first == row; });
            if (!darkened) { // a ridged row keeps bright pixels
                EXPECT_FALSE(RowIsBlack(p, row)) << row;
            }
        }
        // The enhancement stretches the rest over the whole range.
        Bytes rest(p.begin(), p.begin() + c.expected * kW);
        rest.insert(rest.end(), p.begin() + (c.expected + 2) * kW, p.end());
        EXPECT_EQ(0, *std::min_element(rest.begin(), rest.end()));
        EXPECT_EQ(255, *std::max_element(rest.begin(), rest.end()));
    }
}

TEST(DetectCreaseRow, AFlatPrintBecomesUniformApartFromTheBand)
{
    Bytes p(kW * kH, 200);
    std::fill_n(p.begin() + 160 * kW, 2 * kW, 50);
    EXPECT_EQ(160, DetectCreaseRow(p, kW, kH, 0.05));
    // Inside the borders every value is 0 after the mean removal; hi collapses to 0,
    // so everything stays 0 and the band is black too.
    EXPECT_EQ(Bytes(kW * kH, 0), p);
}

TEST(PrintBorders, SearchFromEachEdgeWithRunningCounts)
{
    constexpr int rows = 286, cols = 512;
    auto image = [](int darkTop, int darkBottom, int darkLeft, int darkRight) {
        std::vector<int> work(rows * cols, 200);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                if (r < darkTop || r >= rows - darkBottom || c < darkLeft || c >= cols - darkRight)
                    work[r * cols + c] = 100; // not brighter than 100
        return work;
    };
    struct Case {
        std::vector<int> work;
        PrintBorders expected;
    };
    std::vector<Case> cases = {
        {image(0, 0, 0, 0), {0, 285, 0, 511}},
        {image(10, 5, 20, 12), {9, 281, 19, 500}},
        {image(rows, 0, 0, 0), {0, 285, 0, 511}}, // nothing bright: the edges
        {image(50, 50, 50, 50), {0, 285, 0, 511}}, // deeper than 40: not found
    };
    // 200 bright pixels in row 0 and 100 in row 1: the running count passes 256 in row 1.
    std::vector<int> partial(rows * cols, 0);
    std::fill_n(partial.begin(), 200, 255);
    std::fill_n(partial.begin() + cols, 100, 255);
    cases.push_back({partial, {0, 285, 0, 511}});
    for (const Case& c : cases) {
        const PrintBorders b = FindPrintBorders(c.work);
        EXPECT_EQ(c.expected.top, b.top);
        EXPECT_EQ(c.expected.bottom, b.bottom);
        EXPECT_EQ(c.expected.left, b.left);
        EXPECT_EQ(c.expected.right, b.right);
    }
}
