// A stand-in for Binary whose words and map the entry tests script, built in variants
// that lack one entry point each.
#include <cstring>
#include <vector>

#include "recognition_abi.h"

namespace {

// Script holds what the tests want the fake to return. MakeMap copies the words into the caller's
// record, and GetMap copies out the map of width x height bytes, stored row after row.
struct Script {
    TInpOutRec words{};
    std::vector<uint8_t> map;
    int width = 0;
    int height = 0;
};

// Seen records what the code under test passed in and how often each entry was called.
// FakeBinaryReset clears it between tests, while the script is kept.
struct Seen {
    int makeMapCalls = 0;
    int getMapCalls = 0;
    TInpOutRec record{};
    std::vector<uint8_t> rows;  // the image rows MakeMap was given, row after row
};

// In the default script delta1X and delta2X are -1 and every other word is zero, so a test that
// never calls FakeBinaryScript still gets -1 in those two words from MakeMap.
Script g_script = [] {
    Script s;
    s.words.delta1X = -1;
    s.words.delta2X = -1;
    return s;
}();
Seen g_seen;

}  // namespace

extern "C" {

// map must hold width * height bytes row after row, since that many are copied. A zero width or
// height leaves an empty map.
TESSA_EXPORT void FakeBinaryScript(const TInpOutRec* words, const uint8_t* map, int32_t width, int32_t height)
{
    g_script.words = *words;
    g_script.width = width;
    g_script.height = height;
    g_script.map.assign(map, map + static_cast<size_t>(width) * height);
}

// Returns the MakeMap count and hands back the GetMap count through the out pointer.
TESSA_EXPORT int32_t FakeBinaryCalls(int32_t* getMapCalls)
{
    *getMapCalls = g_seen.getMapCalls;
    return g_seen.makeMapCalls;
}

// The rows pointer points into g_seen.rows, so it stays valid only until the next MakeMap or
// FakeBinaryReset, which clear or replace that vector.
TESSA_EXPORT const TInpOutRec* FakeBinarySeenRecord(const uint8_t** rows)
{
    *rows = g_seen.rows.data();
    return &g_seen.record;
}

TESSA_EXPORT void FakeBinaryReset(void)
{
    // Zeroes both counters and the recorded input, but leaves the script as it was.
    g_seen = Seen{};
}

#ifndef FAKE_WITHOUT_BIN_SCAL
// Leaves the destination untouched and reports 0.
TESSA_EXPORT int32_t Bin_Scal(uint8_t**, uint8_t**, int32_t, int32_t, int32_t, int32_t)
{
    return 0;
}
#endif

#ifndef FAKE_WITHOUT_MAKE_MAP
// Records the whole incoming record and width bytes from each of its height rows. Then it
// overwrites only the nine output words from the script, so width, height and rows stay as the
// caller gave them.
TESSA_EXPORT int32_t MakeMap(TInpOutRec* record)
{
    ++g_seen.makeMapCalls;
    g_seen.record = *record;
    g_seen.rows.clear();
    for (int y = 0; y < record->height; ++y)
        g_seen.rows.insert(g_seen.rows.end(), record->rows[y], record->rows[y] + record->width);
    const TInpOutRec& w = g_script.words;
    record->word4 = w.word4;
    record->word5 = w.word5;
    record->coreX = w.coreX;
    record->coreY = w.coreY;
    record->delta1X = w.delta1X;
    record->delta1Y = w.delta1Y;
    record->delta2X = w.delta2X;
    record->delta2Y = w.delta2Y;
    record->patternClass = w.patternClass;
    return 0;
}
#endif

#ifndef FAKE_WITHOUT_GET_MAP
TESSA_EXPORT int32_t GetMap(uint8_t** mapRows)
{
    ++g_seen.getMapCalls;
    // The scripted map is copied only when its size matches the record MakeMap last saw. For
    // example, a 128 x 192 script after a 64 x 64 MakeMap copies nothing, and the call still
    // returns 0.
    if (g_script.width == g_seen.record.width && g_script.height == g_seen.record.height)
        for (int y = 0; y < g_script.height; ++y)
            std::memcpy(mapRows[y], g_script.map.data() + static_cast<size_t>(y) * g_script.width,
                static_cast<size_t>(g_script.width));
    return 0;
}
#endif

}  // extern "C"
