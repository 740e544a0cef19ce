// The outside libraries load by name, export only their own names and honour the
// records and calls the program and the print check rely on.
#include <gtest/gtest.h>

#include <cstring>

#include "OutsideLibraries.h"

namespace tessa::test {
namespace {

// Sizes and offsets must match what the libraries read: width sits right after one pointer-sized
// member, and word13 lies twelve int32_t fields later, so no padding comes between them.
TEST(OutsideContract, RecordLayouts)
{
    EXPECT_EQ(sizeof(tSFocusEntry), 10u);
    EXPECT_EQ(sizeof(tSFocus), 60u);
    EXPECT_EQ(offsetof(TInpOutRec, width), sizeof(void*));
    EXPECT_EQ(offsetof(TInpOutRec, word13), sizeof(void*) + 12 * sizeof(int32_t));
}

TEST(OutsideContract, EachLibraryExportsOnlyItsOwnNames)
{
    // Ready is false when a library fails to load. dlerror then reports the loader's last error.
    OutsideLibraries libs;
    ASSERT_TRUE(libs.Ready()) << dlerror();
    struct Case {
        void* handle;
        const char* name;
        bool exported;
    };
    const Case cases[] = {
        {libs.binary, "Bin_Scal", true},   {libs.binary, "MakeMap", true},  {libs.binary, "GetMap", true},
        {libs.binary, "GetCode", false},   {libs.binary, "Compare", false}, {libs.binary, "FreeMap", false},
        {libs.binary, "_ZN5tessa5ridge9AreaScaleEPKhiiPhii", false},
        {libs.code, "GetCode", true},      {libs.code, "FreeCode", true},   {libs.code, "GetMap", false},
        {libs.code, "MakeMap", false},     {libs.counter, "Compare", true}, {libs.counter, "GetCode", false},
    };
    // dlsym finds a name only if the library exports it, so each pair checks both what must be
    // exported and what must not leak.
    for (const Case& c : cases)
        EXPECT_EQ(dlsym(c.handle, c.name) != nullptr, c.exported) << c.name;
}

TEST(OutsideContract, CompareExistsAndComparesNothing)
{
    OutsideLibraries libs;
    ASSERT_TRUE(libs.Ready());
    // Called with two null arguments, compare returns 0.
    EXPECT_EQ(libs.compare(nullptr, nullptr), 0);
}

// --- Bin_Scal -------------------------------------------------------------------------

int ScaleWith(const OutsideLibraries& libs, std::vector<uint8_t>& src, int sw, int sh, std::vector<uint8_t>& dst,
              int dw, int dh)
{
    uint8_t* s = src.data();
    uint8_t* d = dst.data();
    uint8_t* const before = d;
    // binScal takes the addresses of both buffer pointers. The check that follows needs d to be
    // unchanged when the call returns.
    const int result = libs.binScal(&s, &d, sw, sh, dw, dh);
    EXPECT_EQ(d, before) << "the destination pointer must never be reassigned";
    return result;
}

TEST(BinScal, AveragesOverTheExactFootprint)
{
    OutsideLibraries libs;
    ASSERT_TRUE(libs.Ready());
    // 4 x 3 to 2 x 2: each destination pixel covers 2 x 1.5 source pixels.
    std::vector<uint8_t> src = {0, 0, 100, 100, 60, 60, 60, 60, 30, 30, 0, 0};
    std::vector<uint8_t> dst(4, 0);
    ASSERT_EQ(ScaleWith(libs, src, 4, 3, dst, 2, 2), 0);
    // Area averages rounded to nearest. Top left: (0+0 + 0.5×(60+60)) / 3 = 20. Top right:
    // (100+100 + 0.5×120) / 3 = 86.7, which rounds to 87. Bottom left: (0.5×120 + 30+30) / 3 = 40.
    // Bottom right: 60 / 3 = 20.
    EXPECT_EQ(dst, (std::vector<uint8_t>{20, 87, 40, 20}));
}

TEST(BinScal, KeepsTheMarkerRowOfTheTurnedPrint)
{
    OutsideLibraries libs;
    ASSERT_TRUE(libs.Ready());
    std::vector<uint8_t> print(256 * 288, 200);
    printgen::AddMarkerRow(print);
    std::vector<uint8_t> turned = printgen::TurnHalf(print);
    std::vector<uint8_t> dst(128 * 192, 0);
    // 288 source rows to 192 map rows gives 1.5 source rows per map row. Map rows 94 and 96 cover
    // only rows with value 200.
    ASSERT_EQ(ScaleWith(libs, turned, 256, 288, dst, 128, 192), 0);
    // Turned row 143 lies under map row 95 (source rows 142.5 to 144) with two thirds.
    for (int x = 0; x < 128; ++x) {
        EXPECT_EQ(dst[94 * 128 + x], 200);
        // 67 is what a marker of 0 gives: (0.5×200 + 1.0×0) / 1.5 = 66.7, which rounds to 67.
        EXPECT_EQ(dst[95 * 128 + x], 67);
        EXPECT_EQ(dst[96 * 128 + x], 200);
    }
}

TEST(BinScal, RefusesBadArgumentsWithoutWriting)
{
    OutsideLibraries libs;
    ASSERT_TRUE(libs.Ready());
    std::vector<uint8_t> src(256 * 288, 10), dst(128 * 192, 7);
    uint8_t* s = src.data();
    uint8_t* d = dst.data();
    uint8_t* none = nullptr;
    struct Case {
        uint8_t** src;
        uint8_t** dst;
        int sw, sh, dw, dh;
    };
    // The cases are: a null address for source or destination, a null source or destination
    // pointer, zero source width, negative source height, zero destination width, and a
    // destination height of 1<<20.
    const Case cases[] = {
        {nullptr, &d, 256, 288, 128, 192}, {&s, nullptr, 256, 288, 128, 192}, {&none, &d, 256, 288, 128, 192},
        {&s, &none, 256, 288, 128, 192},   {&s, &d, 0, 288, 128, 192},        {&s, &d, 256, -1, 128, 192},
        {&s, &d, 256, 288, 0, 192},        {&s, &d, 256, 288, 128, 1 << 20},
    };
    for (const Case& c : cases) {
        EXPECT_NE(libs.binScal(c.src, c.dst, c.sw, c.sh, c.dw, c.dh), 0);
        // No refusal may reassign the caller's destination pointer.
        EXPECT_EQ(d, dst.data());
    }
    // Every refused call left the whole destination at its fill value of 7.
    EXPECT_EQ(std::count(dst.begin(), dst.end(), 7), static_cast<long>(dst.size()));
}

// --- Code -----------------------------------------------------------------------------

int Word(const uint8_t* block, int index)
{
    // Reads word index as a little-endian signed 16-bit value, so 0xFFFF reads as -1.
    return static_cast<int16_t>(block[2 * index] | (block[2 * index + 1] << 8));
}

// Block layout as checked here: the byte length, the value 1, width, height, the focus count n, n
// triples, then the minutia count and its triples. With n = 6, m = 5 + 18 = 23. Two minutiae end
// at word 29, so the length is 2 × (23 + 7) = 60 bytes.
TEST(Code, BlockCarriesLengthFocusAndMinutiae)
{
    OutsideLibraries libs;
    ASSERT_TRUE(libs.Ready());
    std::vector<uint8_t> map(128 * 192, 255);
    // Row 100, columns 30 to 59, is made black. The expected endings lie at x = 30 and x = 59.
    for (int x = 30; x < 60; ++x)
        map[100 * 128 + x] = 0;  // one line: two endings
    std::vector<uint8_t*> rows = RowsOf(map, 128, 192);
    tSFocus focus{};
    focus.entry[0] = {64, 90, 2, {}};
    focus.entry[1] = {500, 10, 8, {}};  // outside the map: written as empty
    // err starts at 9, so the assertion below shows that getCode wrote 0.
    uint8_t err = 9;
    uint8_t* block = nullptr;
    ASSERT_EQ(libs.getCode(rows.data(), &focus, 6, &err, 1.0f, 128, 192, &block), 0);
    ASSERT_EQ(err, 0);
    ASSERT_NE(block, nullptr);
    const int n = Word(block, 4);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(Word(block, 1), 1);
    EXPECT_EQ(Word(block, 2), 128);
    EXPECT_EQ(Word(block, 3), 192);
    EXPECT_EQ((std::vector<int>{Word(block, 5), Word(block, 6), Word(block, 7)}), (std::vector<int>{64, 90, 2}));
    EXPECT_EQ((std::vector<int>{Word(block, 8), Word(block, 9), Word(block, 10)}), (std::vector<int>{0, 0, 0}));
    const int m = 5 + 3 * n;
    ASSERT_EQ(Word(block, m), 2);
    EXPECT_EQ((std::vector<int>{Word(block, m + 1), Word(block, m + 2), Word(block, m + 3)}),
              (std::vector<int>{30, 100, 1}));
    EXPECT_EQ((std::vector<int>{Word(block, m + 4), Word(block, m + 5), Word(block, m + 6)}),
              (std::vector<int>{59, 100, 1}));
    EXPECT_EQ(Word(block, 0), 2 * (m + 7));
    // Releases the block that getCode returned.
    libs.freeCode();
    libs.freeCode();  // a second release finds nothing
}

TEST(Code, RefusesBadInputWithErrorOne)
{
    OutsideLibraries libs;
    ASSERT_TRUE(libs.Ready());
    std::vector<uint8_t> map(128 * 192, 255);
    std::vector<uint8_t*> rows = RowsOf(map, 128, 192);
    std::vector<uint8_t*> holed = rows;
    // A single null row in the row array must be refused like a null array.
    holed[50] = nullptr;
    tSFocus focus{};
    struct Case {
        uint8_t** rows;
        tSFocus* focus;
        int count, width, height;
    };
    const Case cases[] = {
        {nullptr, &focus, 6, 128, 192},       {rows.data(), &focus, 6, 0, 192}, {rows.data(), &focus, 6, 128, -3},
        {rows.data(), &focus, 6, 5000, 192},  {holed.data(), &focus, 6, 128, 192},
        {rows.data(), nullptr, 6, 128, 192},  {rows.data(), &focus, -1, 128, 192},
    };
    for (const Case& c : cases) {
        uint8_t err = 0;
        // block starts non-null, so the check below shows that every refusal writes nullptr into
        // it.
        uint8_t* block = reinterpret_cast<uint8_t*>(&err);
        EXPECT_NE(libs.getCode(c.rows, c.focus, c.count, &err, 1.0f, c.width, c.height, &block), 0);
        EXPECT_EQ(err, 1);
        EXPECT_EQ(block, nullptr);
    }
    // With null addresses for err and block, getCode must still refuse without writing through
    // them.
    EXPECT_NE(libs.getCode(rows.data(), &focus, 6, nullptr, 1.0f, 128, 192, nullptr), 0);
    libs.freeCode();
}

}  // namespace
}  // namespace tessa::test
