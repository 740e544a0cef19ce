// FingerPrintCheck, GetMap and FreeMap as the program reaches them: libLamel.so opened
// from a folder beside a scripted Binary (or a broken one, or none).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print_check.h"
#include "recognition_abi.h"

namespace {

// Collects each text the library passes to the host hook, in order. SetUp clears it before each
// test, and some tests also clear it per case.
std::vector<std::string> g_messages;

}  // namespace

// The host program's message hook, found by the library at run time.
extern "C" __attribute__((visibility("default"))) void TessaHostMessage(const char* text)
{
    // Copies the text into a std::string, so the caller's buffer need not outlive the call.
    g_messages.emplace_back(text);
}

namespace lamel::test {
namespace {

// The default print and map size: 128 wide, 192 high.
constexpr int kW = 128;
constexpr int kH = 192;

// Each variant is a folder under the build-time directory LAMEL_FAKEBIN_DIR. The trailing slash
// lets a file name be appended directly.
std::string Folder(const char* variant)
{
    return std::string(LAMEL_FAKEBIN_DIR) + "/" + variant + "/";
}

// libLamel.so of one folder, with its three exports.
class Lamel {
public:
    explicit Lamel(const char* variant)
    {
        // RTLD_NOW resolves all symbols at load, so a missing dependency shows up here rather than
        // at a later call.
        handle_ = dlopen((Folder(variant) + "libLamel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
        check = reinterpret_cast<TFingerPrintCheckFn>(dlsym(handle_, "FingerPrintCheck"));
        getMap = reinterpret_cast<TLamelGetMapFn>(dlsym(handle_, "GetMap"));
        freeMap = reinterpret_cast<TFreeMapFn>(dlsym(handle_, "FreeMap"));
    }
    // FreeMap is called before dlclose, while the library's code and its map are still loaded.
    ~Lamel()
    {
        if (freeMap)
            freeMap();
        if (handle_)
            dlclose(handle_);
    }
    TFingerPrintCheckFn check = nullptr;
    TLamelGetMapFn getMap = nullptr;
    TFreeMapFn freeMap = nullptr;

private:
    void* handle_ = nullptr;
};

// The test's own hold on the scripted Binary, as the program holds its own load.
class FakeBinary {
public:
    // Opens libBinary.so from the same folder path that libLamel.so uses. A second dlopen of an
    // already loaded object returns the same instance, so the script and counters set here are the
    // ones Lamel's calls reach. Resetting at construction clears what earlier tests left behind.
    explicit FakeBinary(const char* variant = "good")
    {
        handle_ = dlopen((Folder(variant) + "libBinary.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
        script_ = reinterpret_cast<decltype(script_)>(dlsym(handle_, "FakeBinaryScript"));
        calls_ = reinterpret_cast<decltype(calls_)>(dlsym(handle_, "FakeBinaryCalls"));
        seen_ = reinterpret_cast<decltype(seen_)>(dlsym(handle_, "FakeBinarySeenRecord"));
        reinterpret_cast<void (*)()>(dlsym(handle_, "FakeBinaryReset"))();
    }
    ~FakeBinary() { dlclose(handle_); }

    // Sets the record and map that the scripted Binary hands back, sized w x h.
    void Script(const TInpOutRec& words, const std::vector<uint8_t>& map, int w = kW, int h = kH)
    {
        script_(&words, map.data(), w, h);
    }
    // calls_ returns one count and writes the other through its pointer. MakeMapCalls keeps the
    // returned count.
    int MakeMapCalls() const
    {
        int getMap = 0;
        return calls_(&getMap);
    }
    // Keeps the count written through the pointer.
    int GetMapCalls() const
    {
        int getMap = 0;
        calls_(&getMap);
        return getMap;
    }
    // Returns the last record Binary received and sets rows to the image rows it saw.
    const TInpOutRec& SeenRecord(const uint8_t** rows) const { return *seen_(rows); }

private:
    void* handle_ = nullptr;
    void (*script_)(const TInpOutRec*, const uint8_t*, int32_t, int32_t) = nullptr;
    int32_t (*calls_)(int32_t*) = nullptr;
    const TInpOutRec* (*seen_)(const uint8_t**) = nullptr;
};

// A print of 200 with a dark row 96 (the band) and a marker column 0 holding the row number.
std::vector<uint8_t> PrintWithBand(bool band = true)
{
    // Every pixel starts at 200, and row 96 is set to 0 across its width. Column 0 is then
    // overwritten with y, so the band row's first pixel is 96 and a value later rebuilt from the
    // neighbouring rows can be read from column 0.
    std::vector<uint8_t> image(kW * kH, 200);
    for (int y = 0; y < kH; ++y) {
        if (band && y == 96)
            std::fill(image.begin() + y * kW, image.begin() + (y + 1) * kW, 0);
        image[y * kW] = static_cast<uint8_t>(y);
    }
    return image;
}

// A thick bar for Binary to hand back: the clean-up thins it.
std::vector<uint8_t> ThickBarMap()
{
    // 255 is empty and 0 is ridge. The bar covers rows 50..53 and x 20..99: 4 pixels thick, 80
    // long.
    std::vector<uint8_t> map(kW * kH, 255);
    for (int y = 50; y < 54; ++y)
        for (int x = 20; x < 100; ++x)
            map[y * kW + x] = 0;
    return map;
}

// Builds Binary's answer. Both delta x values default to -1, which the tests treat as no delta:
// the matching focus entry stays zero.
TInpOutRec Words(int patternClass, int coreX = 10, int coreY = 20, int d1x = -1, int d1y = 0, int d2x = -1, int d2y = 0)
{
    TInpOutRec w{};
    w.coreX = coreX;
    w.coreY = coreY;
    w.delta1X = d1x;
    w.delta1Y = d1y;
    w.delta2X = d2x;
    w.delta2Y = d2y;
    w.patternClass = patternClass;
    return w;
}

// word13 is set to a non-zero value, so the test can see Binary receive 0 in its place.
TInpOutRec Request(int w = kW, int h = kH)
{
    TInpOutRec r{};
    r.width = w;
    r.height = h;
    r.word13 = 12345;
    return r;
}

// Counts the pixels of row y that are not empty (255).
int Ridges(uint8_t** rows, int y)
{
    int n = 0;
    for (int x = 0; x < kW; ++x)
        n += rows[y][x] != 255;
    return n;
}

class LamelEntry : public ::testing::Test {
protected:
    void SetUp() override { g_messages.clear(); }
};

TEST_F(LamelEntry, AcceptedPrintGivesACleanMapAndTheSingularPoints)
{
    FakeBinary binary;
    // Class 3, core at (10, 20), first delta absent (x = -1), second delta at (30, 40).
    binary.Script(Words(3, 10, 20, -1, 7, 30, 40), ThickBarMap());
    Lamel lamel("good");
    TInpOutRec record = Request();
    tSFocus focus{};
    int32_t code = -7;
    const auto image = PrintWithBand();
    ASSERT_EQ(lamel.check(&record, &focus, image.data(), &code), 0);

    // Class 3 gives pattern code 4 and core kind 2. The second delta lands in entry 2 with kind 8.
    EXPECT_EQ(code, 4);
    EXPECT_EQ(focus.entry[0].x, 10);
    EXPECT_EQ(focus.entry[0].y, 20);
    EXPECT_EQ(focus.entry[0].kind, 2);
    EXPECT_EQ(focus.entry[1].x, 0);  // no first delta: left as the caller zeroed it
    EXPECT_EQ(focus.entry[1].kind, 0);
    EXPECT_EQ(focus.entry[2].x, 30);
    EXPECT_EQ(focus.entry[2].y, 40);
    EXPECT_EQ(focus.entry[2].kind, 8);
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(focus.entry[i].kind, 0);
    EXPECT_TRUE(g_messages.empty());

    // Binary saw the band removed, the empty value and a fixed word 13.
    const uint8_t* rows = nullptr;
    const TInpOutRec& seen = binary.SeenRecord(&rows);
    EXPECT_EQ(seen.width, kW);
    EXPECT_EQ(seen.height, kH);
    EXPECT_EQ(seen.emptyValue, 255);
    EXPECT_EQ(seen.word13, 0);
    EXPECT_EQ(rows[96 * kW + 50], 200);
    // Column 0 of the band row is rebuilt from rows 95 and 97: (95 + 97) / 2 = 96, while x = 50
    // gets (200 + 200) / 2 = 200.
    EXPECT_EQ(rows[96 * kW], (95 + 97) / 2);
    // The caller's record ends up pointing at the same rows Binary was given.
    EXPECT_EQ(record.rows, seen.rows);

    // The map came back thinned to one line.
    uint8_t** map = lamel.getMap();
    ASSERT_NE(map, nullptr);
    int lines = 0;
    // Of rows 48..55, exactly one has more than 40 ridge pixels: the 4-thick bar was thinned to a
    // single line.
    for (int y = 48; y < 56; ++y)
        lines += Ridges(map, y) > 40;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(binary.MakeMapCalls(), 1);
    EXPECT_EQ(binary.GetMapCalls(), 1);
}

TEST_F(LamelEntry, PatternClassGivesCoreKindAndPatternCode)
{
    struct Case {
        int patternClass;
        int kind;
        int code;
    };
    // Each case maps a class to a core kind and a pattern code: 2 -> 4, 1; 3 -> 2, 4; 4 -> 2, 2; 5
    // -> 1, 8. Classes 7 and 0 give kind 0 and code 255.
    const Case cases[] = {{2, 4, 1}, {3, 2, 4}, {4, 2, 2}, {5, 1, 8}, {7, 0, 255}, {0, 0, 255}};
    FakeBinary binary;
    Lamel lamel("good");
    const auto image = PrintWithBand();
    for (const Case& c : cases) {
        // The core x 0x12345 checks truncation to 0x2345. The first delta is (5, 6), and the
        // second keeps its -1 default.
        binary.Script(Words(c.patternClass, 0x12345, -2, 5, 6), ThickBarMap());
        TInpOutRec record = Request();
        tSFocus focus{};
        int32_t code = -7;
        ASSERT_EQ(lamel.check(&record, &focus, image.data(), &code), 0);
        EXPECT_EQ(focus.entry[0].kind, c.kind) << c.patternClass;
        EXPECT_EQ(code, c.code) << c.patternClass;
        EXPECT_EQ(focus.entry[0].x, 0x2345) << "the low 16 bits";
        EXPECT_EQ(focus.entry[0].y, -2);
        EXPECT_EQ(focus.entry[1].x, 5);
        EXPECT_EQ(focus.entry[1].y, 6);
        EXPECT_EQ(focus.entry[1].kind, 8);
        EXPECT_EQ(focus.entry[2].kind, 0);
    }
}

TEST_F(LamelEntry, PrintWithoutBandIsRejectedAfterBinaryRan)
{
    FakeBinary binary;
    const auto thick = ThickBarMap();
    binary.Script(Words(3), thick);
    Lamel lamel("good");
    TInpOutRec record = Request();
    tSFocus focus{};
    int32_t code = -7;
    const auto image = PrintWithBand(false);
    // Without the band the result is 2, yet MakeMap and GetMap each still ran once. The code and
    // focus stay as the caller set them.
    EXPECT_EQ(lamel.check(&record, &focus, image.data(), &code), 2);
    EXPECT_EQ(binary.MakeMapCalls(), 1);
    EXPECT_EQ(binary.GetMapCalls(), 1);
    EXPECT_EQ(code, -7);
    EXPECT_EQ(focus.entry[0].kind, 0);
    EXPECT_TRUE(g_messages.empty());
    // The map stays as Binary drew it, not cleaned.
    uint8_t** map = lamel.getMap();
    ASSERT_NE(map, nullptr);
    // Every row equals the scripted map byte for byte, so no clean-up ran.
    for (int y = 0; y < kH; ++y)
        ASSERT_EQ(std::vector<uint8_t>(map[y], map[y] + kW),
            std::vector<uint8_t>(thick.begin() + y * kW, thick.begin() + (y + 1) * kW));
}

TEST_F(LamelEntry, MissingBinaryOrEntryIsReportedAndRefused)
{
    struct Case {
        const char* variant;
        const char* message;
    };
    // Missing library, and libraries lacking one export each, paired with the single message
    // reported for each.
    const Case cases[] = {
        {"missing", "LoadLibrary-Error"},
        {"no_bin_scal", "GetProcAddress 'Bin_Scal' -Error"},
        {"no_make_map", "GetProcAddress 'MakeMap' -Error"},
        {"no_get_map", "GetProcAddress 'GetMap' -Error"},
    };
    const auto image = PrintWithBand();
    for (const Case& c : cases) {
        g_messages.clear();
        Lamel lamel(c.variant);
        TInpOutRec record = Request();
        tSFocus focus{};
        int32_t code = -7;
        const int result = lamel.check(&record, &focus, image.data(), &code);
        // Each failure result differs from both success (0) and the no-band result (2).
        EXPECT_NE(result, 0) << c.variant;
        EXPECT_NE(result, 2) << c.variant;
        EXPECT_EQ(g_messages, std::vector<std::string>{c.message}) << c.variant;
        EXPECT_EQ(lamel.getMap(), nullptr) << c.variant;
        EXPECT_EQ(code, -7);
        // Lamel let go of its load of Binary: nothing else holds it here.
        const std::string binary = Folder(c.variant) + "libBinary.so";
        // RTLD_NOLOAD returns null when the object is not loaded. No FakeBinary exists in this
        // test, so a non-null handle would mean Lamel still holds Binary.
        void* still = dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << c.variant;
        if (still)
            dlclose(still);
    }
}

TEST_F(LamelEntry, BinaryIsReleasedBeforeEveryReturn)
{
    // Only Lamel loads Binary here, so both the accepted and the rejected path must leave it
    // unloaded.
    Lamel lamel("good");
    const std::string binary = Folder("good") + "libBinary.so";
    for (bool band : {true, false}) {
        TInpOutRec record = Request();
        tSFocus focus{};
        int32_t code = 0;
        const auto image = PrintWithBand(band);
        EXPECT_EQ(lamel.check(&record, &focus, image.data(), &code), band ? 0 : 2);
        void* still = dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr) << band;
        if (still)
            dlclose(still);
    }
}

TEST_F(LamelEntry, SizesItCannotProcessAreRefusedWithoutCallingBinary)
{
    FakeBinary binary;
    Lamel lamel("good");
    const std::vector<uint8_t> image(kMaxWidth * 8 + 64, 0);
    struct Case {
        int w;
        int h;
    };
    // Zero, negative, a height of 4, 15 in either dimension, one past either maximum, and a 2^30 x
    // 2^30 size whose pixel count overflows 32 bits: each is refused.
    const Case cases[] = {{0, 192}, {-128, 192}, {128, 0}, {128, 4}, {15, 192}, {128, 15}, {kMaxWidth + 1, 192},
        {128, kMaxHeight + 1}, {1 << 30, 1 << 30}};
    for (const Case& c : cases) {
        TInpOutRec record = Request(c.w, c.h);
        tSFocus focus{};
        int32_t code = -7;
        EXPECT_EQ(lamel.check(&record, &focus, image.data(), &code), kResultRefused) << c.w << " x " << c.h;
        EXPECT_EQ(lamel.getMap(), nullptr);
    }
    TInpOutRec record = Request();
    tSFocus focus{};
    int32_t code = 0;
    // Each null argument alone is refused.
    EXPECT_EQ(lamel.check(nullptr, &focus, image.data(), &code), kResultRefused);
    EXPECT_EQ(lamel.check(&record, nullptr, image.data(), &code), kResultRefused);
    EXPECT_EQ(lamel.check(&record, &focus, nullptr, &code), kResultRefused);
    EXPECT_EQ(lamel.check(&record, &focus, image.data(), nullptr), kResultRefused);
    // None of the refused calls reached Binary's MakeMap or reported a message.
    EXPECT_EQ(binary.MakeMapCalls(), 0);
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(LamelEntry, EachCallReplacesTheLastAndFreeMapReleasesOnce)
{
    FakeBinary binary;
    binary.Script(Words(2), ThickBarMap());
    Lamel lamel("good");
    const auto image = PrintWithBand();
    TInpOutRec record = Request();
    tSFocus focus{};
    int32_t code = 0;
    ASSERT_EQ(lamel.check(&record, &focus, image.data(), &code), 0);
    ASSERT_NE(lamel.getMap(), nullptr);
    // A refused call leaves no map of the earlier one behind.
    TInpOutRec bad = Request(3, 3);
    EXPECT_EQ(lamel.check(&bad, &focus, image.data(), &code), kResultRefused);
    EXPECT_EQ(lamel.getMap(), nullptr);
    ASSERT_EQ(lamel.check(&record, &focus, image.data(), &code), 0);
    lamel.freeMap();
    EXPECT_EQ(lamel.getMap(), nullptr);
    // A second FreeMap is harmless and leaves no map.
    lamel.freeMap();
    EXPECT_EQ(lamel.getMap(), nullptr);
    // FreeMap after a load failure releases that call's rows.
    Lamel missing("missing");
    EXPECT_NE(missing.check(&record, &focus, image.data(), &code), 0);
    // After a load failure, FreeMap releases that call's rows. Calling it twice must also be
    // harmless.
    missing.freeMap();
    missing.freeMap();
}

TEST_F(LamelEntry, SeededMapsOfManySizesPassThroughTheWholeCheck)
{
    FakeBinary binary;
    Lamel lamel("good");
    uint32_t state = 12345;
    auto next = [&] {
        // Linear congruential step. Shifting right by 8 drops the low bits, whose cycles are short
        // in this kind of generator.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int round = 0; round < 24; ++round) {
        // Width is drawn from the whole allowed range. Height is kMinHeight plus 0..399.
        const int w = kMinWidth + static_cast<int>(next() % (kMaxWidth - kMinWidth + 1));
        const int h = kMinHeight + static_cast<int>(next() % 400);
        std::vector<uint8_t> map(static_cast<size_t>(w) * h);
        for (auto& v : map)
            v = (next() % 3 == 0) ? 0 : 255;
        std::vector<uint8_t> image(map.size(), 180);
        // A dark row at h / 2 gives each print the band that acceptance needs.
        const int band = h / 2;
        std::fill(
            image.begin() + static_cast<ptrdiff_t>(band) * w, image.begin() + static_cast<ptrdiff_t>(band + 1) * w, 0);
        binary.Script(Words(static_cast<int>(next() % 8)), map, w, h);
        TInpOutRec record = Request(w, h);
        tSFocus focus{};
        int32_t code = 0;
        EXPECT_EQ(lamel.check(&record, &focus, image.data(), &code), 0) << w << " x " << h;
        uint8_t** rows = lamel.getMap();
        ASSERT_NE(rows, nullptr);
        // The cleaned map's top row holds no ridge for any size, as the frame is cleared.
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(rows[0][x], 255);
    }
}

}  // namespace
}  // namespace lamel::test
