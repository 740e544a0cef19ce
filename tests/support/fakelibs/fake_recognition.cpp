// Small stand-ins of the recognition libraries whose behaviour a test controls, so the
// program's side of the contract can be checked call by call.
#include <cstdlib>
#include <cstring>

#include "recognition_abi.h"

extern "C" {

// Counts and switches shared by the fake libraries of one folder (each library has its own copy).
struct FakeStats {
    int binScal, fingerPrintCheck, getMap, freeMap, getCode, freeCode;
    int checkResult;   // what FingerPrintCheck returns
    int codeLength;    // first word of the code block
    int codeError;     // error byte of GetCode
    int nullMap;       // GetMap returns null
};

TESSA_EXPORT FakeStats g_fake = {0, 0, 0, 0, 0, 0, 0, 40, 0, 0};
TESSA_EXPORT FakeStats* FakeStatsOf() { return &g_fake; }

#if defined(FAKE_BINARY) && !defined(FAKE_NO_BINSCAL)
TESSA_EXPORT int32_t Bin_Scal(uint8_t** src, uint8_t** dst, int32_t sw, int32_t sh, int32_t dw, int32_t dh)
{
    ++g_fake.binScal;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            (*dst)[y * dw + x] = (*src)[(y * sh / dh) * sw + x * sw / dw];
    return 0;
}
#endif
#ifdef FAKE_BINARY
TESSA_EXPORT int32_t MakeMap(TInpOutRec*) { return 0; }
TESSA_EXPORT int32_t GetMap(uint8_t**) { return 0; }
#endif

#ifdef FAKE_LAMEL
static uint8_t* s_rows[192];
static uint8_t s_map[192][128];

TESSA_EXPORT int32_t FingerPrintCheck(TInpOutRec* record, tSFocus*, const uint8_t*, int32_t* code)
{
    ++g_fake.fingerPrintCheck;
    *code = 1;
    if (record->width != 128 || record->height != 192)
        return 3;
    return g_fake.checkResult;
}

// Row y: 254 everywhere except 255 in columns >= 100, and a marker 0 at column y % 100.
TESSA_EXPORT uint8_t** GetMap()
{
    ++g_fake.getMap;
    if (g_fake.nullMap)
        return nullptr;
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 128; ++x)
            s_map[y][x] = x >= 100 ? 255 : 254;
        s_map[y][y % 100] = 0;
        s_rows[y] = s_map[y];
    }
    return s_rows;
}

TESSA_EXPORT void FreeMap() { ++g_fake.freeMap; }
#endif

#ifdef FAKE_CODE
static uint8_t s_block[256];
TESSA_EXPORT int32_t GetCode(uint8_t**, tSFocus*, int32_t, uint8_t* err, float, int32_t, int32_t, uint8_t** out)
{
    ++g_fake.getCode;
    std::memset(s_block, 0xAB, sizeof s_block);
    const int16_t length = static_cast<int16_t>(g_fake.codeLength);
    std::memcpy(s_block, &length, sizeof length);
    *err = static_cast<uint8_t>(g_fake.codeError);
    *out = s_block;
    return 0;
}
TESSA_EXPORT void FreeCode() { ++g_fake.freeCode; }
#endif

#ifdef FAKE_COUNTER
TESSA_EXPORT int32_t Compare(const uint8_t*, const uint8_t*) { return 0; }
#endif

}  // extern "C"
