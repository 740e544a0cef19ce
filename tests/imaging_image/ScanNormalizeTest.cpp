/*
 * Checks NormalizeScanWindow and ResamplePrint through pixel values alone. CoordinateImage fills a
 * grey image so that each pixel holds its own column or row number modulo 256. After a call, each
 * output pixel therefore names the source coordinate it was taken from, which shows both the
 * window origin and the scale. Every sensor kind must give a 192 x 288 image cut from a centred
 * window, and ResamplePrint must fill the fixed analysis buffer bottom row first.
 */
#include "image/ScanNormalize.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

enum class Axis { X, Y };

// An 8-bit grey image whose every pixel tells its own column (or row), modulo 256.
CDibImage CoordinateImage(int width, int height, Axis axis, int bpp = 8)
{
    CDibImage image;
    // EXPECT rather than ASSERT is needed here because gtest's fatal assertions only work in
    // functions returning void, and this one returns the image.
    EXPECT_TRUE(image.Create(width, height, bpp));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetGrayPixel(image, x, y, static_cast<uint8_t>((axis == Axis::X ? x : y) % 256));
    return image;
}

} // namespace

TEST(NormalizeScanWindow, CutsTheCentredWindowOfEachSensorKind)
{
    struct Case {
        const char* kind;
        int width, height;           // source
        int window, windowH, ox, oy; // worked out by hand from the sensor fields
    };
    // Offsets are half the margin, truncated. For COR, (192 − 121) / 2 = 35.5 gives 35 and (288 −
    // 224) / 2 = 32. For ZK, (240 − 147) / 2 = 46.5 gives 46.
    const Case cases[] = {
        {"COR", 192, 288, 121, 224, 35, 32}, // 192 x 9.2 / 14.6 = 120.99, 288 x 14 / 18 = 224
        {"cor", 256, 360, 256, 360, 0, 0},   // not "COR": the whole image
        {"FID", 300, 360, 184, 280, 58, 40},
        {"ZK", 240, 320, 147, 249, 46, 35},  // 147.2 and 248.9
        {"LMUSB", 512, 288, 512, 288, 0, 0},
        {"", 100, 100, 100, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        for (Axis axis : {Axis::X, Axis::Y}) {
            const CDibImage src = CoordinateImage(c.width, c.height, axis);
            CDibImage dst;
            NormalizeScanWindow(src, dst, c.kind);
            ASSERT_EQ(192, dst.GetWidth());
            ASSERT_EQ(288, dst.GetHeight());
            ASSERT_EQ(8, dst.GetBPP());
            for (int y = 0; y < 288; ++y) {
                for (int x = 0; x < 192; ++x) {
                    // Sampling takes the nearest lower source pixel by integer division. For COR
                    // at x = 191, 35 + 191 × 121 / 192 = 35 + 120 = 155.
                    const int expected = axis == Axis::X ? (c.ox + x * c.window / 192) % 256
                                                         : (c.oy + y * c.windowH / 288) % 256;
                    ASSERT_EQ(expected, GetGrayPixel(dst, x, y)) << x << "," << y;
                }
            }
        }
    }
}

TEST(NormalizeScanWindow, AFullWindowOfTheRightSizeIsCopiedExactly)
{
    CDibImage src;
    ASSERT_TRUE(src.Create(192, 288, 24));
    for (size_t i = 0; i < src.PixelBytes(); ++i)
        GetImageBits(src)[i] = static_cast<uint8_t>(i * 7);
    CDibImage dst;
    NormalizeScanWindow(src, dst, "LMUSB");
    ASSERT_EQ(24, dst.GetBPP());
    ASSERT_EQ(src.PixelBytes(), dst.PixelBytes());
    EXPECT_EQ(0, std::memcmp(GetImageBits(src), GetImageBits(dst), src.PixelBytes()));

    // A colour source of another size becomes 8-bit grey (largest component).
    CDibImage colour;
    ASSERT_TRUE(colour.Create(192, 288, 24));
    colour.Row(0)[2] = 99; // red of the top left pixel
    // For COR the 192 x 288 source gives a 121 x 224 window, as in the first case. This call
    // therefore resamples, and the 24-bit source must come back as 8-bit.
    NormalizeScanWindow(colour, dst, "COR");
    EXPECT_EQ(8, dst.GetBPP());
}

TEST(NormalizeScanWindow, WithoutASourceBitmapTheResultIsEmptyAndThePrintBlack)
{
    CDibImage src, dst;
    ASSERT_TRUE(dst.Create(192, 288, 8));
    NormalizeScanWindow(src, dst, "LMUSB");
    EXPECT_TRUE(dst.IsNull());
    // The buffer is filled with 1 so that the comparison below proves the failed call wrote zeros
    // over it.
    std::vector<uint8_t> print(kAnalysisPrintBytes, 1);
    EXPECT_FALSE(ResamplePrint(dst, std::span<uint8_t, kAnalysisPrintBytes>(print.data(), kAnalysisPrintBytes)));
    EXPECT_EQ(std::vector<uint8_t>(kAnalysisPrintBytes, 0), print);
}

TEST(NormalizeScanWindow, SourceAndDestinationMayBeOneImage)
{
    CDibImage image = CoordinateImage(256, 360, Axis::X);
    NormalizeScanWindow(image, image, "COR"); // 161 x 280 window at (47, 40)
    ASSERT_EQ(192, image.GetWidth());
    // The window is 161 = 256 × 9.2 / 14.6 rounded, at 47 = (256 − 161) / 2 truncated. The height
    // is 360 × 14 / 18 = 280, at (360 − 280) / 2 = 40.
    EXPECT_EQ(47, GetGrayPixel(image, 0, 0));
    // 191 × 161 / 192 = 160.16 truncates to 160, so the bottom right pixel must read 207 from the
    // original pixels.
    EXPECT_EQ(47 + 191 * 161 / 192, GetGrayPixel(image, 191, 287));
}

TEST(ResamplePrint, BottomRowFirstAndLeftToRight)
{
    struct Case {
        int width, height;
        std::vector<std::pair<int, int>> columns; // output column -> source column
        std::vector<std::pair<int, int>> rows;    // output row -> source row (top-down)
    };
    // The output is 256 columns by 288 rows, indexed row × 256 + column, and row 0 takes the
    // source's bottom row. For 512 x 576 the halving picks source column 1 for column 0 and rows
    // 574, 572 and so on from the bottom.
    const Case cases[] = {
        {256, 288, {{0, 0}, {1, 1}, {255, 255}}, {{0, 287}, {1, 286}, {287, 0}}},
        // 192 wide: column 0 computes to -0.25 and truncates to 0.
        {192, 288, {{0, 0}, {1, 0}, {2, 1}, {255, 191}}, {{0, 287}, {287, 0}}},
        {512, 576, {{0, 1}, {255, 511}}, {{0, 574}, {1, 572}, {287, 0}}},
    };
    std::array<uint8_t, kAnalysisPrintBytes> print{};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        ASSERT_TRUE(ResamplePrint(CoordinateImage(c.width, c.height, Axis::X), print));
        for (auto [out, in] : c.columns)
            for (int r : {0, 100, 287})
                EXPECT_EQ(in % 256, print[r * 256 + out]) << "column " << out;
        ASSERT_TRUE(ResamplePrint(CoordinateImage(c.width, c.height, Axis::Y), print));
        for (auto [out, in] : c.rows)
            for (int col : {0, 128, 255})
                EXPECT_EQ(in % 256, print[out * 256 + col]) << "row " << out;
    }
}
