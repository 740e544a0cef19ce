// The dark middle band: where it is looked for, when it counts as dark, and how the rows
// round it are moved together.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "middle_band.h"

namespace lamel::test {
namespace {

constexpr int kW = 128;
constexpr int kH = 192;

// 128 x 192 rows of 200 with the given dark rows; column 0 carries the row number, outside
// the columns the row means cover (19 .. 108), so moved rows can be told apart.
struct BandImage {
    BandImage(std::initializer_list<std::pair<const int, int>> rowValues)
        : BandImage(std::map<int, int>(rowValues))
    {
    }
    explicit BandImage(const std::map<int, int>& rowValues)
        : pixels(kW * kH, 200)
        , rows(kH)
    {
        for (int y = 0; y < kH; ++y) {
            rows[y] = pixels.data() + y * kW;
            const auto it = rowValues.find(y);
            if (it != rowValues.end())
                std::fill(rows[y] + 1, rows[y] + kW, static_cast<uint8_t>(it->second));
            rows[y][0] = static_cast<uint8_t>(y);
        }
        original = pixels;
    }
    bool Remove() { return RemoveMiddleBand(rows.data(), kW, kH); }
    // Whole row y as it was before.
    std::vector<uint8_t> Was(int y) const { return {original.begin() + y * kW, original.begin() + (y + 1) * kW}; }
    std::vector<uint8_t> Is(int y) const { return {rows[y], rows[y] + kW}; }
    std::vector<uint8_t> Mean(int a, int b) const
    {
        std::vector<uint8_t> out(kW);
        for (int x = 0; x < kW; ++x)
            out[x] = static_cast<uint8_t>((original[a * kW + x] + original[b * kW + x]) >> 1);
        return out;
    }

    std::vector<uint8_t> pixels;
    std::vector<uint8_t*> rows;
    std::vector<uint8_t> original;
};

const std::vector<uint8_t> kBlank(kW, 255);

TEST(RemoveMiddleBand, OneDarkRowBecomesTheMeanOfItsNeighbours)
{
    BandImage img({{96, 20}});
    ASSERT_TRUE(img.Remove());
    for (int y = 0; y < kH; ++y)
        EXPECT_EQ(img.Is(y), y == 96 ? img.Mean(95, 97) : img.Was(y)) << y;
}

TEST(RemoveMiddleBand, DarkRowAboveMovesTheUpperPartDownOnce)
{
    BandImage img({{95, 30}, {96, 20}});
    ASSERT_TRUE(img.Remove());
    EXPECT_EQ(img.Is(0), img.Was(0));
    for (int y = 1; y <= 95; ++y)
        EXPECT_EQ(img.Is(y), img.Was(y - 1)) << y;
    EXPECT_EQ(img.Is(96), img.Mean(94, 97));
    for (int y = 97; y < kH; ++y)
        EXPECT_EQ(img.Is(y), img.Was(y)) << y;
}

TEST(RemoveMiddleBand, TwoDarkRowsAboveMoveTheUpperPartDownTwice)
{
    BandImage img({{94, 120}, {95, 120}, {96, 20}});
    ASSERT_TRUE(img.Remove());
    EXPECT_EQ(img.Is(0), kBlank);
    EXPECT_EQ(img.Is(1), kBlank);
    for (int y = 2; y <= 95; ++y)
        EXPECT_EQ(img.Is(y), img.Was(y - 2)) << y;
    EXPECT_EQ(img.Is(96), img.Mean(93, 97));
}

// Rows 95 and 97 are equally dark: the lower index is the band row, and the smoothed search
// keeps it although rows 96 and 97 smooth to the same value. Row 97 below it is dark too,
// so the lower part moves up once (for r[c + 2]) and row 191 empties.
TEST(RemoveMiddleBand, EqualMeansKeepTheFirstRow)
{
    BandImage img({{95, 20}, {97, 20}});
    ASSERT_TRUE(img.Remove());
    for (int y = 0; y <= 94; ++y)
        EXPECT_EQ(img.Is(y), img.Was(y)) << y;
    EXPECT_EQ(img.Is(95), img.Mean(94, 96));
    EXPECT_EQ(img.Is(96), img.Was(96));
    for (int y = 97; y <= 190; ++y)
        EXPECT_EQ(img.Is(y), img.Was(y + 1)) << y;
    EXPECT_EQ(img.Is(191), kBlank);
}

TEST(RemoveMiddleBand, BandMustLieWithinTheMiddleRowsAndBeDarkEnough)
{
    struct Case {
        const char* name;
        std::map<int, int> rows;
        bool accepted;
    };
    const Case cases[] = {
        {"no band at all", {}, false},
        {"dark row 80, just above the allowed rows 81 .. 111", {{80, 0}}, false},
        {"dark row 81", {{81, 0}}, true},
        {"dark row 111", {{111, 0}}, true},
        {"dark row 112", {{112, 0}}, false},
        {"row mean equal to trunc(0.81 x local mean) = 161", {{96, 161}}, true},
        {"row mean 162, above it", {{96, 162}}, false},
    };
    for (const Case& c : cases) {
        BandImage img(c.rows);
        EXPECT_EQ(img.Remove(), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(img.pixels, img.original) << c.name;
        }
    }
}

TEST(RemoveMiddleBand, RefusesImagesTooSmallToSearch)
{
    std::vector<uint8_t> pixels(4 * 4, 0);
    std::vector<uint8_t*> rows{pixels.data(), pixels.data() + 4, pixels.data() + 8, pixels.data() + 12};
    EXPECT_FALSE(RemoveMiddleBand(rows.data(), 4, 4));
    EXPECT_FALSE(RemoveMiddleBand(rows.data(), 0, 4));
    EXPECT_FALSE(RemoveMiddleBand(nullptr, 4, 4));
    EXPECT_EQ(pixels, std::vector<uint8_t>(16, 0));
}

}  // namespace
}  // namespace lamel::test
