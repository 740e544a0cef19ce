// MakeMap/GetMap on any input: no fault, a clean 0/255 map, every field filled, no state
// carried from one call to the next; dark bands and dark margins never become ridges.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "OutsideLibraries.h"
#include "printgen/PrintGenerator.h"

namespace tessa::test {
namespace {

using Image = std::vector<uint8_t>;

// Generates a synthetic print of the given class and seed, then turns it into map rows with the
// library's own scaler. The tests use the result as a 128 x 192 image.
Image PrintRows(const OutsideLibraries& libs, printgen::PrintClass cls, uint32_t seed)
{
    printgen::PrintSpec spec;
    spec.cls = cls;
    spec.seed = seed;
    const printgen::GeneratedPrint p = printgen::GeneratePrint(spec);
    return printgen::PictureToMapRows(p.pixels, p.width, p.height, libs.Scaler());
}

void ExpectSaneRecord(const TInpOutRec& r, int w, int h)
{
    // Pattern classes 2 to 5 are the ones accepted for a completed run. The core must lie inside
    // the image.
    EXPECT_GE(r.patternClass, 2);
    EXPECT_LE(r.patternClass, 5);
    EXPECT_GE(r.coreX, 0);
    EXPECT_LT(r.coreX, w);
    EXPECT_GE(r.coreY, 0);
    EXPECT_LT(r.coreY, h);
    // A delta x of -1 means no delta, and its coordinates are then left unchecked.
    for (auto [dx, dy] : {std::pair{r.delta1X, r.delta1Y}, std::pair{r.delta2X, r.delta2Y}})
        if (dx != -1) {
            EXPECT_GE(dx, 0);
            EXPECT_LT(dx, w);
            EXPECT_GE(dy, 0);
            EXPECT_LT(dy, h);
        }
}

TEST(MakeMap, AnyImageOfASupportedSizeGivesACleanMap)
{
    OutsideLibraries libs;
    ASSERT_TRUE(libs.Ready());
    // The fixed seed makes the noise case the same on every run.
    std::mt19937 rng(5);
    struct Case {
        const char* name;
        int w, h;
        std::function<uint8_t(int, int)> pixel;
        bool blank;  // no texture: nothing may be drawn
    };
    const Case cases[] = {
        {"black", 128, 192, [](int, int) { return 0; }, true},
        {"white", 128, 192, [](int, int) { return 255; }, true},
        {"grey ramp", 128, 192, [](int, int y) { return static_cast<uint8_t>(y); }, true},
        {"noise", 128, 192, [&](int, int) { return static_cast<uint8_t>(rng() & 0xFF); }, false},
        {"one-pixel checkerboard", 128, 192, [](int x, int y) { return ((x + y) & 1) ? 255 : 0; }, false},
        {"stripes of 2", 128, 192, [](int x, int) { return (x / 2) & 1 ? 220 : 30; }, false},
        {"smallest", 32, 32, [](int x, int y) { return static_cast<uint8_t>(128 + 100 * std::sin((x + y) * 0.9)); }, false},
        {"wide", 640, 48, [](int x, int) { return static_cast<uint8_t>(128 + 100 * std::sin(x * 1.1)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img(static_cast<size_t>(c.w) * c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                img[static_cast<size_t>(y) * c.w + x] = c.pixel(x, y);
        const MapRun run = RunMakeMap(libs, img, c.w, c.h);
        EXPECT_TRUE(std::all_of(run.map.begin(), run.map.end(), [](uint8_t v) { return v == 0 || v == 255; }));
        ExpectSaneRecord(run.record, c.w, c.h);
        // Blank inputs must give no ridge pixel at all, class 2 and no first delta.
        if (c.blank) {
            EXPECT_EQ(std::count(run.map.begin(), run.map.end(), 0), 0);
            EXPECT_EQ(run.record.patternClass, 2);
            EXPECT_EQ(run.record.delta1X, -1);
        }
    }
}

TEST(MakeMap, RefusedInputLeavesTheMapUntouchedAndSaysSo)
{
    OutsideLibraries libs;
    ASSERT_TRUE(libs.Ready());
    Image img(128 * 192, 100);
    std::vector<uint8_t*> rows = RowsOf(img, 128, 192);
    std::vector<uint8_t*> holed = rows;
    holed[100] = nullptr;
    struct Case {
        const char* name;
        uint8_t** rows;
        int w, h;
    };
    // The cases cover null rows, one null row, zero width, negative height, a width of 31, and a
    // width of 100000 with null rows.
    const Case cases[] = {
        {"null rows", nullptr, 128, 192}, {"null row", holed.data(), 128, 192}, {"zero width", rows.data(), 0, 192},
        {"negative height", rows.data(), 128, -192}, {"too small", rows.data(), 31, 192},
        {"too large", nullptr, 100000, 192},
    };
    // A real map first, so that a refusal must also drop it.
    RunMakeMap(libs, PrintRows(libs, printgen::PrintClass::Whorl, 3), 128, 192);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TInpOutRec rec{};
        rec.rows = c.rows;
        rec.width = c.w;
        rec.height = c.h;
        // patternClass starts at 77, so a refusal is seen resetting it to 0.
        rec.patternClass = 77;
        EXPECT_NE(libs.makeMap(&rec), 0);
        EXPECT_EQ(rec.patternClass, 0);
        EXPECT_EQ(rec.delta1X, -1);
        EXPECT_EQ(rec.delta2X, -1);
        EXPECT_EQ(rec.coreX, 0);
        EXPECT_EQ(rec.coreY, 0);
        // After a refusal, getMap must write nothing: the destination keeps its fill value of 77.
        Image map(128 * 192, 77);
        std::vector<uint8_t*> mapRows = RowsOf(map, 128, 192);
        libs.getMap(mapRows.data());
        EXPECT_EQ(std::count(map.begin(), map.end(), 77), static_cast<long>(map.size()));
    }
    // A null record and a null row array are both refused.
    EXPECT_NE(libs.makeMap(nullptr), 0);
    EXPECT_NE(libs.getMap(nullptr), 0);
}

TEST(MakeMap, EveryCallStartsAfresh)
{
    OutsideLibraries libs;
    ASSERT_TRUE(libs.Ready());
    const Image print = PrintRows(libs, printgen::PrintClass::LeftLoop, 11);
    const MapRun first = RunMakeMap(libs, print, 128, 192);
    // A real print must give more than a fifth of the 128 × 192 pixels as ridge, that is more than
    // 4915.
    EXPECT_GT(std::count(first.map.begin(), first.map.end(), 0), 128 * 192 / 5);
    // A blank map between two runs of the same print must not change the second run's result.
    const MapRun blank = RunMakeMap(libs, Image(128 * 192, 255), 128, 192);
    EXPECT_EQ(std::count(blank.map.begin(), blank.map.end(), 0), 0);
    EXPECT_EQ(blank.record.patternClass, 2);
    const MapRun again = RunMakeMap(libs, print, 128, 192);
    EXPECT_EQ(again.map, first.map);
    EXPECT_EQ(again.record.coreX, first.record.coreX);
    EXPECT_EQ(again.record.patternClass, first.record.patternClass);
}

// Share of ridge pixels in rows y0..y1 (inclusive).
double RidgeShare(const Image& map, int y0, int y1)
{
    long ridge = 0;
    // Only columns 16 to 111 (96 of them) are counted, which keeps the margins out. Rows 100 to
    // 101, for example, give 192 pixels.
    for (int y = y0; y <= y1; ++y)
        for (int x = 16; x < 112; ++x)
            ridge += map[static_cast<size_t>(y) * 128 + x] == 0;
    return static_cast<double>(ridge) / ((y1 - y0 + 1) * 96);
}

double Agreement(const Image& a, const Image& b, int y0, int y1)
{
    // The share of pixels, across the full 128 columns of rows y0 to y1, where the two maps agree.
    long same = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < 128; ++x)
            same += a[static_cast<size_t>(y) * 128 + x] == b[static_cast<size_t>(y) * 128 + x];
    return static_cast<double>(same) / ((y1 - y0 + 1) * 128);
}

TEST(MakeMap, DarkBandsAreNotRidges)
{
    OutsideLibraries libs;
    ASSERT_TRUE(libs.Ready());
    for (uint32_t seed : {21u, 22u, 23u}) {
        SCOPED_TRACE(seed);
        const Image print = PrintRows(libs, printgen::PrintClass::RightLoop, seed);
        const MapRun clean = RunMakeMap(libs, print, 128, 192);

        // Two black rows (a crease the program blackened): bridged, the map barely changes.
        Image thin = print;
        // Rows 100 and 101 are made black. The map must not read them as solid ridge, and rows 90
        // to 111 must stay more than 80% the same as the clean map.
        std::fill_n(thin.begin() + 100 * 128, 2 * 128, 0);
        const MapRun thinRun = RunMakeMap(libs, thin, 128, 192);
        EXPECT_LT(RidgeShare(thinRun.map, 100, 101), 0.8);
        EXPECT_GT(Agreement(thinRun.map, clean.map, 90, 111), 0.8);

        // A thick black band: masked, empty in the map.
        Image thick = print;
        // Twelve rows, 60 to 71, are made black. Not one of their counted pixels may be ridge.
        std::fill_n(thick.begin() + 60 * 128, 12 * 128, 0);
        const MapRun thickRun = RunMakeMap(libs, thick, 128, 192);
        EXPECT_EQ(RidgeShare(thickRun.map, 60, 71), 0.0);
    }
}

TEST(MakeMap, DarkMarginsAreNotRidges)
{
    OutsideLibraries libs;
    ASSERT_TRUE(libs.Ready());
    Image print = PrintRows(libs, printgen::PrintClass::Arch, 31);
    // Columns 0 to 23 of every row are made black. The check below covers columns 0 to 15.
    for (int y = 0; y < 192; ++y)
        std::fill_n(print.begin() + y * 128, 24, 0);
    const MapRun run = RunMakeMap(libs, print, 128, 192);
    long inMargin = 0;
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 16; ++x)
            inMargin += run.map[static_cast<size_t>(y) * 128 + x] == 0;
    EXPECT_EQ(inMargin, 0);
    // Rows 40 to 150 still show ridges on more than a quarter of the counted pixels, so the margin
    // did not blank the print.
    EXPECT_GT(RidgeShare(run.map, 40, 150), 0.25);
}

}  // namespace
}  // namespace tessa::test
