// The exported entry points of the Binary library. One set of module state (the last
// MakeMap's result); callers serialise every call.
#include "recognition_abi.h"

#include "binary/AreaScale.h"
#include "binary/RidgeExtractor.h"

namespace {

tessa::ridge::RidgeResult g_last;

void FillRecord(TInpOutRec* record, const tessa::ridge::RidgeResult& r)
{
    record->word4 = r.meanPeriod10;
    record->word5 = r.foreground;
    record->coreX = r.coreX;
    record->coreY = r.coreY;
    record->delta1X = r.delta1X;
    record->delta1Y = r.delta1Y;
    record->delta2X = r.delta2X;
    record->delta2Y = r.delta2Y;
    record->patternClass = r.patternClass;
}

}  // namespace

extern "C" {

// Scales *src (sw x sh) into *dst (dw x dh); 0 on success, 1 when refused.
TESSA_EXPORT int32_t Bin_Scal(uint8_t** src, uint8_t** dst, int32_t sw, int32_t sh, int32_t dw, int32_t dh) noexcept
{
    try {
        if (!src || !dst)
            return 1;
        return tessa::ridge::AreaScale(*src, sw, sh, *dst, dw, dh) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

// Builds the ridge map of record->rows and fills words 4 to 12; 0 when the image was
// taken, 1 when it was refused (then class 0, no deltas, core at 0, 0).
TESSA_EXPORT int32_t MakeMap(TInpOutRec* record) noexcept
{
    g_last = {};
    if (!record)
        return 1;
    try {
        g_last = tessa::ridge::ExtractRidges(record->rows, record->width, record->height);
    } catch (...) {
        g_last = {};
    }
    FillRecord(record, g_last);
    return g_last.valid ? 0 : 1;
}

// Writes the last map into mapRows (0 ridge, 255 empty); leaves them untouched when the
// last MakeMap refused its image or none ran.
TESSA_EXPORT int32_t GetMap(uint8_t** mapRows) noexcept
{
    if (!mapRows || !g_last.valid)
        return 1;
    for (int y = 0; y < g_last.height; ++y) {
        if (!mapRows[y])
            continue;
        const uint8_t* src = g_last.map.data() + static_cast<size_t>(y) * g_last.width;
        for (int x = 0; x < g_last.width; ++x)
            mapRows[y][x] = src[x];
    }
    return 0;
}

}  // extern "C"
