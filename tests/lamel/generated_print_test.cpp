// Generated prints along the analysis road (analysis print with its marker row, the turn,
// Binary's scaling) through the real libLamel.so and libBinary.so of the output folder:
// the cleaned maps are thin and free of short spurs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clean_map.h"
#include "library_loader.h"
#include "printgen/AnalysisPath.h"
#include "printgen/PrintGenerator.h"
#include "recognition_abi.h"
#include "ridge_map.h"

namespace lamel::test {
namespace {

namespace pg = tessa::printgen;

// Size of the map Lamel works on, and of the buffer Bin_Scal fills.
constexpr int kW = pg::kMapWidth;
constexpr int kH = pg::kMapHeight;

// Its address lets ModuleFolderOf find the folder of the module holding this test, so the two
// libraries are loaded from beside it.
void Anchor()
{
}

// Loads Binary and Lamel from the test's folder and binds four entry points. Ready is false if any
// binding failed, and each test asserts it before calling through the pointers.
class Libraries {
public:
    Libraries()
    {
        const std::string folder = tessa::ModuleFolderOf(reinterpret_cast<const void*>(&Anchor));
        binary_ = tessa::OpenLibrary(folder, "Binary");
        lamel_ = tessa::OpenLibrary(folder, "Lamel");
        scale = tessa::BindSymbol<TBinScalFn>(binary_, "Bin_Scal");
        check = tessa::BindSymbol<TFingerPrintCheckFn>(lamel_, "FingerPrintCheck");
        getMap = tessa::BindSymbol<TLamelGetMapFn>(lamel_, "GetMap");
        freeMap = tessa::BindSymbol<TFreeMapFn>(lamel_, "FreeMap");
    }
    ~Libraries()
    {
        // FreeMap is called before Lamel is closed, because the pointer leads into Lamel. It runs
        // on destruction even when the test already called it.
        if (freeMap)
            freeMap();
        if (lamel_)
            dlclose(lamel_);
        if (binary_)
            dlclose(binary_);
    }
    bool Ready() const { return scale && check && getMap && freeMap; }

    TBinScalFn scale = nullptr;
    TFingerPrintCheckFn check = nullptr;
    TLamelGetMapFn getMap = nullptr;
    TFreeMapFn freeMap = nullptr;

private:
    void* binary_ = nullptr;
    void* lamel_ = nullptr;
};

// The 128 x 192 print Lamel is given for a generated picture.
std::vector<uint8_t> ScaledPrint(Libraries& libs, const pg::GeneratedPrint& print)
{
    // The steps run in this order: analysis print, marker row, half turn, then Bin_Scal from the
    // analysis size down to kW x kH. The rejection test below drops only the marker row.
    std::vector<uint8_t> analysis = pg::ToAnalysisPrint(print.pixels, print.width, print.height);
    pg::AddMarkerRow(analysis);
    std::vector<uint8_t> turned = pg::TurnHalf(analysis);
    std::vector<uint8_t> scaled(kW * kH, 0);
    uint8_t* src = turned.data();
    uint8_t* dst = scaled.data();
    // Passes the address of one row pointer for each side, so each buffer is handed over as a
    // single contiguous block. The return value is not checked.
    libs.scale(&src, &dst, pg::kAnalysisWidth, pg::kAnalysisHeight, kW, kH);
    return scaled;
}

// Spurs left: line ends whose line reaches a fork within fewer than `limit` pixels.
int ShortSpurs(const RidgeMap& map, int limit)
{
    int spurs = 0;
    // Counts from each pixel with crossing number 1. The walk follows the line while pixels have
    // crossing number 2, and counts the end if it stops at a pixel with 3 or more before reaching
    // limit. With limit 8, a 7-pixel spur (end included) reaches the fork at length 7 and counts;
    // an 8-pixel spur stops at length 8 and does not. A free segment ends at another end and never
    // counts.
    ForEachRidgePixel(map, 0, 0, map.Width() - 1, map.Height() - 1, [&](Pixel e) {
        if (CrossingNumber(map, e) != 1)
            return;
        Pixel prev = e;
        Pixel cur{-1, -1};
        // Takes the first ridge neighbour in row order of the 3 x 3 square. An end has exactly one
        // run of neighbours, which is where the walk starts.
        for (int y = e.y - 1; y <= e.y + 1 && cur.x < 0; ++y)
            for (int x = e.x - 1; x <= e.x + 1 && cur.x < 0; ++x)
                if (Pixel{x, y} != e && map.IsRidge(x, y))
                    cur = {x, y};
        int length = 1;
        while (length < limit && CrossingNumber(map, cur) == 2) {
            const Pixel next = NextRidgePixel(map, prev, cur);
            prev = cur;
            cur = next;
            ++length;
        }
        if (length < limit && CrossingNumber(map, cur) >= 3)
            ++spurs;
    });
    return spurs;
}

// Counts 2 x 2 windows with all four pixels non-empty. A map of one-pixel lines gives 0.
int FullBlocks(uint8_t** rows)
{
    int blocks = 0;
    for (int y = 0; y + 1 < kH; ++y)
        for (int x = 0; x + 1 < kW; ++x)
            blocks += rows[y][x] != kEmpty && rows[y][x + 1] != kEmpty && rows[y + 1][x] != kEmpty &&
                rows[y + 1][x + 1] != kEmpty;
    return blocks;
}

TEST(GeneratedPrints, CleanMapsAreThinWithoutShortSpurs)
{
    Libraries libs;
    ASSERT_TRUE(libs.Ready());
    // Five classes with three seeds each make 15 prints.
    const pg::PrintClass classes[] = {pg::PrintClass::Arch, pg::PrintClass::LeftLoop, pg::PrintClass::RightLoop,
        pg::PrintClass::Whorl, pg::PrintClass::DoubleLoop};
    for (pg::PrintClass cls : classes)
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            pg::PrintSpec spec;
            spec.cls = cls;
            spec.seed = seed;
            const pg::GeneratedPrint print = pg::GeneratePrint(spec);
            const std::vector<uint8_t> scaled = ScaledPrint(libs, print);
            // Only width and height are set going in; every other field starts at zero.
            TInpOutRec record{};
            record.width = kW;
            record.height = kH;
            tSFocus focus{};
            int32_t code = 0;
            const std::string what = std::string(pg::PrintClassName(cls)) + " seed " + std::to_string(seed);
            // An accepted print must give 0. The rejection test below expects 2.
            ASSERT_EQ(libs.check(&record, &focus, scaled.data(), &code), 0) << what;
            // The row pointers belong to Lamel and are released by freeMap at the end of each
            // pass, before the next check.
            uint8_t** rows = libs.getMap();
            ASSERT_NE(rows, nullptr) << what;
            RidgeMap map(rows, kW, kH);
            int ridge = 0;
            ForEachRidgePixel(map, 0, 0, kW - 1, kH - 1, [&](Pixel) { ++ridge; });
            // An empty map would pass the block and spur checks trivially, so at least 1001 ridge
            // pixels are required.
            EXPECT_GT(ridge, 1000) << what;
            EXPECT_EQ(FullBlocks(rows), 0) << what;
            // The limit comes from SpurLimit at 1.0f. Any end that reaches a fork in fewer pixels
            // than that fails the test.
            EXPECT_EQ(ShortSpurs(map, SpurLimit(1.0f)), 0) << what;
            libs.freeMap();
        }
}

// The same road as ScaledPrint without AddMarkerRow, so the check has to refuse the print with 2.
TEST(GeneratedPrints, PrintWithoutItsMarkerRowHasNoBandAndIsRejected)
{
    Libraries libs;
    ASSERT_TRUE(libs.Ready());
    pg::PrintSpec spec;
    spec.finger = false;  // ridges fill the frame: no pale gap that could pass for a band
    const pg::GeneratedPrint print = pg::GeneratePrint(spec);
    std::vector<uint8_t> analysis = pg::ToAnalysisPrint(print.pixels, print.width, print.height);
    std::vector<uint8_t> turned = pg::TurnHalf(analysis);
    std::vector<uint8_t> scaled(kW * kH, 0);
    uint8_t* src = turned.data();
    uint8_t* dst = scaled.data();
    libs.scale(&src, &dst, pg::kAnalysisWidth, pg::kAnalysisHeight, kW, kH);
    TInpOutRec record{};
    record.width = kW;
    record.height = kH;
    tSFocus focus{};
    int32_t code = 0;
    EXPECT_EQ(libs.check(&record, &focus, scaled.data(), &code), 2);
}

}  // namespace
}  // namespace lamel::test
