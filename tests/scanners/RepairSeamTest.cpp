// The seam repair of a USB capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "printgen/PrintGenerator.h"
#include "scanners/CaptureFrames.h"

namespace tessa::test {
namespace {

using printgen::PrintClass;

// Short names for the capture size, 512 x 288 as the USB tests check.
constexpr int kW = kUsbCaptureWidth;
constexpr int kH = kUsbCaptureHeight;

// A generated print at the capture's size, stored bottom row first as a capture is.
std::vector<uint8_t> GeneratedCapture(PrintClass cls, uint32_t seed)
{
    printgen::PrintSpec spec;
    spec.cls = cls;
    spec.seed = seed;
    spec.frame = {kW, kH, 9.2, 14.0};
    const printgen::GeneratedPrint print = printgen::GeneratePrint(spec);
    std::vector<uint8_t> capture(kW * kH);
    // Print row y goes to memory row kH - 1 - y, so the picture's top row comes last in memory, as
    // in a capture.
    for (int y = 0; y < kH; ++y)
        std::memcpy(capture.data() + (kH - 1 - y) * kW, print.pixels.data() + y * kW, kW);
    return capture;
}

// Memory row r, where row 0 is the picture's bottom.
uint8_t* Row(std::vector<uint8_t>& frame, int r) { return frame.data() + r * kW; }

// Rows first.. keep `percent` of their level (the scanner's seam keeps 30).
void Darken(std::vector<uint8_t>& frame, int first, int count, int from = 0, int to = kW, int percent = 20)
{
    // Integer scaling: at 20 percent, both 200 and 201 become 40.
    for (int r = first; r < first + count; ++r)
        for (int x = from; x < to; ++x)
            Row(frame, r)[x] = static_cast<uint8_t>(Row(frame, r)[x] * percent / 100);
}

TEST(RepairSeam, DarkRowOfAPrintIsReplacedByItsNeighbours)
{
    std::vector<uint8_t> frame = GeneratedCapture(PrintClass::LeftLoop, 3);
    const std::vector<uint8_t> original = frame;
    Darken(frame, 150, 1);
    // RepairSeam returns the first row it replaced.
    EXPECT_EQ(RepairSeam(frame.data()), 150);
    // Each pixel becomes the rounded mean of the rows above and below; for example, 100 and 103
    // give 102.
    for (int x = 0; x < kW; ++x)
        ASSERT_EQ(Row(frame, 150)[x], (Row(frame, 149)[x] + Row(frame, 151)[x] + 1) / 2) << x;
    // Nothing else changes.
    frame[150 * kW] = original[150 * kW];
    // Copying row 150 back from the original and then comparing the whole frame proves that no
    // other row was touched.
    std::copy_n(original.begin() + 150 * kW, kW, frame.begin() + 150 * kW);
    EXPECT_EQ(frame, original);
}

TEST(RepairSeam, RunsOfOneToThreeRowsInTheSearchedRowsOnly)
{
    // Runs of up to three rows are repaired when they lie wholly within memory rows 50 to 237. A
    // run of four, row 49, row 238, rows 236 to 238, and rows near either end are all left as they
    // are.
    const struct {
        int first, count;
        int repaired;  // first row replaced, -1 none
    } cases[] = {
        {150, 2, 150}, {100, 3, 100}, {150, 4, -1}, {50, 1, 50}, {237, 1, 237}, {236, 3, -1}, {49, 1, -1},
        {238, 1, -1},  {10, 1, -1},   {270, 2, -1},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> frame = GeneratedCapture(PrintClass::Whorl, 5);
        Darken(frame, c.first, c.count);
        const std::vector<uint8_t> darkened = frame;
        EXPECT_EQ(RepairSeam(frame.data()), c.repaired) << c.first << "+" << c.count;
        if (c.repaired < 0) {
            // When nothing is repaired, the frame must be byte for byte the darkened one.
            EXPECT_EQ(frame, darkened);
        } else {
            // The rows of the run now lie between their neighbours.
            for (int r = c.first; r < c.first + c.count; ++r) {
                // At column 200, every repaired row lies between the untouched rows just outside
                // the run.
                const uint8_t lo = std::min(Row(frame, c.first - 1)[200], Row(frame, c.first + c.count)[200]);
                const uint8_t hi = std::max(Row(frame, c.first - 1)[200], Row(frame, c.first + c.count)[200]);
                EXPECT_GE(Row(frame, r)[200], lo);
                EXPECT_LE(Row(frame, r)[200], hi);
            }
        }
    }
}

TEST(RepairSeam, SeamOverADarkPrintIsFoundAndAMildShadowIsNot)
{
    std::vector<uint8_t> frame = GeneratedCapture(PrintClass::RightLoop, 4);
    // Scaling by 2/5 turns 125 into 50, which darkens the whole print.
    for (uint8_t& p : frame)  // a dark print: band means of about 50
        p = static_cast<uint8_t>(p * 2 / 5);
    std::vector<uint8_t> seam = frame;
    // Even over the dark print, a row kept at 30 percent is found. On the normal print below, a
    // row kept at 80 percent is not found and stays unchanged.
    Darken(seam, 160, 1, 0, kW, 30);
    EXPECT_EQ(RepairSeam(seam.data()), 160);

    std::vector<uint8_t> shadow = GeneratedCapture(PrintClass::RightLoop, 4);
    Darken(shadow, 160, 1, 0, kW, 80);
    const std::vector<uint8_t> before = shadow;
    EXPECT_EQ(RepairSeam(shadow.data()), -1);
    EXPECT_EQ(shadow, before);
}

TEST(RepairSeam, RowDarkOverPartOfTheWidthIsNoSeam)
{
    std::vector<uint8_t> frame = GeneratedCapture(PrintClass::Arch, 2);
    // Only columns 0 to 399 of 512 are darkened, and a row dark over only part of the width is not
    // taken for a seam.
    Darken(frame, 120, 1, 0, 400);
    const std::vector<uint8_t> darkened = frame;
    EXPECT_EQ(RepairSeam(frame.data()), -1);
    EXPECT_EQ(frame, darkened);

    std::vector<uint8_t> flat(kW * kH, 128);  // uniform and black frames
    EXPECT_EQ(RepairSeam(flat.data()), -1);
    std::fill(flat.begin(), flat.end(), 0);
    EXPECT_EQ(RepairSeam(flat.data()), -1);
    // A uniform grey frame, an all-black frame and a null frame all return -1.
    EXPECT_EQ(RepairSeam(nullptr), -1);
}

TEST(RepairSeam, GeneratedPrintsOfEveryClassStayByteIdentical)
{
    // Five classes with twelve seeds each give 60 seamless prints; none may be reported or
    // changed.
    for (PrintClass cls : {PrintClass::Arch, PrintClass::LeftLoop, PrintClass::RightLoop, PrintClass::Whorl,
                           PrintClass::DoubleLoop}) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            std::vector<uint8_t> frame = GeneratedCapture(cls, seed);
            const std::vector<uint8_t> original = frame;
            EXPECT_EQ(RepairSeam(frame.data()), -1) << printgen::PrintClassName(cls) << " " << seed;
            EXPECT_EQ(frame, original);
        }
    }
}

}  // namespace
}  // namespace tessa::test
