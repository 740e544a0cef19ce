/*
 * Tests EncodePrint, which turns a 256×288 grayscale print into a code and a 128×192 binary map
 * through recognition libraries loaded by CRecognitionLibraries. The libraries here are fake
 * shared objects under FAKE_ROOT, one folder per scenario. Each fake exports FakeStatsOf, which
 * returns counters the tests read to see which entry points ran. The tests also write to it to
 * steer the fakes' results. The fixture loads the "good" set before each test and releases it
 * afterwards.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "core/MessageBox.h"
#include "encode/EncodePrint.h"
#include "encode/RecognitionLibraries.h"

using namespace tessa;

namespace {

// The first six fields count calls per entry point. The tests set the last four to change what the
// fakes return.
struct FakeStats {
    int binScal, fingerPrintCheck, getMap, freeMap, getCode, freeCode;
    int checkResult, codeLength, codeError, nullMap;
};

FakeStats* StatsOf(const char* scenario, const char* file)
{
    const std::string path = std::string(FAKE_ROOT) + "/" + scenario + "/" + file;
    // RTLD_NOLOAD only finds a library already loaded and never loads a second copy, so the
    // counters are the ones the code under test updates.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto fn = reinterpret_cast<FakeStats* (*)()>(dlsym(handle, "FakeStatsOf"));
    dlclose(handle);  // drops only the reference taken here
    // The returned pointer stays usable while libs keeps the library loaded.
    return fn ? fn() : nullptr;
}

class EncodeWithFakes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is set before libs is constructed, because loading happens in the
        // constructor.
        CRecognitionLibraries::SetLibraryFolder(std::string(FAKE_ROOT) + "/good");
        libs = std::make_unique<CRecognitionLibraries>();
        lamel = StatsOf("good", "libLamel.so");
        code = StatsOf("good", "libCode.so");
        binary = StatsOf("good", "libBinary.so");
        ASSERT_TRUE(lamel && code && binary);
    }
    void TearDown() override
    {
        // The libraries are released before the folder is reset. The stats pointers are not used
        // after this.
        libs.reset();
        CRecognitionLibraries::SetLibraryFolder({});
    }
    // 256×288 bytes of uniform mid-gray, the print size the encoder accepts.
    std::vector<uint8_t> Print() const { return std::vector<uint8_t>(256 * 288, 128); }

    std::unique_ptr<CRecognitionLibraries> libs;
    FakeStats* lamel = nullptr;
    FakeStats* code = nullptr;
    FakeStats* binary = nullptr;
};

}  // namespace

TEST_F(EncodeWithFakes, AcceptedPrintGivesFlippedBinaryMapAndCode)
{
    std::vector<uint8_t> map;
    const auto bytes = EncodePrint(Print(), 256, 288, map, 128, 192);
    ASSERT_EQ(map.size(), 128u * 192u);
    for (int y = 0; y < 192; ++y) {
        // The map comes out flipped vertically, so map row 0 is library row 191, whose marker sits
        // at x = 91.
        const int libraryRow = 191 - y;
        for (int x = 0; x < 128; ++x) {
            // 254 and the marker both become 0; only 255 stays.
            const uint8_t expected = x >= 100 && x != libraryRow % 100 ? 255 : 0;
            ASSERT_EQ(map[y * 128 + x], expected) << x << "," << y;
        }
    }
    // The code is 40 bytes long, and its first byte is 40.
    EXPECT_EQ(bytes.size(), 40u);
    EXPECT_EQ(bytes[0], 40);
    // The binarising call, the map free and the code free each ran exactly once.
    EXPECT_EQ(binary->binScal, 1);
    EXPECT_EQ(lamel->freeMap, 1);
    EXPECT_EQ(code->freeCode, 1);
}

TEST_F(EncodeWithFakes, RejectedOrEmptyPrintLeavesMapEmpty)
{
    std::vector<uint8_t> map(10, 7);
    // An empty print is refused before any library call, and the map is cleared rather than
    // keeping its old bytes.
    EXPECT_TRUE(EncodePrint({}, 256, 288, map, 128, 192).empty());
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(binary->binScal + lamel->fingerPrintCheck, 0);

    lamel->checkResult = 0x102;  // only the low byte counts: 2 rejects
    map.assign(10, 7);
    EXPECT_TRUE(EncodePrint(Print(), 256, 288, map, 128, 192).empty());
    EXPECT_TRUE(map.empty());
    // After a rejection neither a map nor a code is fetched, so nothing is freed.
    EXPECT_EQ(lamel->getMap + lamel->freeMap + code->getCode + code->freeCode, 0);

    lamel->checkResult = 0x100;  // low byte 0: accepted
    EncodePrint(Print(), 256, 288, map, 128, 192);
    EXPECT_EQ(map.size(), 128u * 192u);
}

TEST_F(EncodeWithFakes, SizesTheLibrariesCannotTakeAreRefusedBeforeAnyCall)
{
    const struct {
        size_t printBytes;
        int mapWidth, mapHeight;
    } cases[] = {
        {256 * 288, 64, 96},       // the code maker would read 192 rows of 128
        {256 * 288, 128, 191},
        {256 * 288 - 1, 128, 192},  // short print
        {256 * 288 + 256, 128, 192},  // longer print: turned whole, it would be shifted
    };
    // Each size is refused with the map cleared, and the final sum shows that no library was
    // called.
    for (const auto& c : cases) {
        std::vector<uint8_t> map(10, 7);
        EXPECT_TRUE(EncodePrint(std::vector<uint8_t>(c.printBytes, 128), 256, 288, map, c.mapWidth,
                                c.mapHeight)
                        .empty());
        EXPECT_TRUE(map.empty());
    }
    EXPECT_EQ(binary->binScal + lamel->fingerPrintCheck + code->getCode, 0);
}

TEST_F(EncodeWithFakes, BadCodeOrMissingMap)
{
    std::vector<uint8_t> map;
    // Code lengths 1, 0 and -5 are all refused while the map is still returned.
    for (int length : {1, 0, -5}) {
        code->codeLength = length;
        EXPECT_TRUE(EncodePrint(Print(), 256, 288, map, 128, 192).empty()) << length;
        EXPECT_EQ(map.size(), 128u * 192u);
    }
    code->codeLength = 40;
    code->codeError = 1;
    EXPECT_TRUE(EncodePrint(Print(), 256, 288, map, 128, 192).empty());
    EXPECT_EQ(map.size(), 128u * 192u);
    // freeCode reaches 4: once for each of the three bad lengths and once for the error case.
    // Every fetched code is freed even when it is refused.
    EXPECT_EQ(code->freeCode, 4);

    // When the map library returns no map, the result is empty and the map is cleared, yet freeMap
    // still runs once more.
    lamel->nullMap = 1;
    const int freesBefore = lamel->freeMap;
    EXPECT_TRUE(EncodePrint(Print(), 256, 288, map, 128, 192).empty());
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(lamel->freeMap, freesBefore + 1);
}

TEST(RecognitionLibraries, MissingLibrariesAreEachReported)
{
    // Each library that fails to load gets its own box, a missing entry point gives a single
    // "Invalid libraries" box, and a folder without the libraries gives four boxes. The
    // constructor throws LibraryLoadError each time, and binScal stays null after the first
    // failure.
    MessageBoxRecorder boxes;
    CRecognitionLibraries::SetLibraryFolder(std::string(FAKE_ROOT) + "/partial");
    EXPECT_THROW(CRecognitionLibraries(), LibraryLoadError);
    EXPECT_EQ(boxes.texts, QStringList({"Can't load Code.dll", "Can't load Counter.dll"}));
    EXPECT_EQ(CRecognitionLibraries::EntryPoints().binScal, nullptr);

    boxes.texts.clear();
    CRecognitionLibraries::SetLibraryFolder(std::string(FAKE_ROOT) + "/noentry");
    EXPECT_THROW(CRecognitionLibraries(), LibraryLoadError);
    EXPECT_EQ(boxes.texts, QStringList({"Invalid libraries"}));

    boxes.texts.clear();
    CRecognitionLibraries::SetLibraryFolder("/nonexistent");
    EXPECT_THROW(CRecognitionLibraries(), LibraryLoadError);
    EXPECT_EQ(boxes.texts.size(), 4);
    CRecognitionLibraries::SetLibraryFolder({});

    // Without a loaded set an encoding pass refuses quietly.
    std::vector<uint8_t> map;
    EXPECT_TRUE(EncodePrint(std::vector<uint8_t>(256 * 288, 1), 256, 288, map, 128, 192).empty());
    EXPECT_TRUE(map.empty());
}
