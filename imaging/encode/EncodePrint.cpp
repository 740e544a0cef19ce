#include "encode/EncodePrint.h"

#include <cstring>

#include "encode/RecognitionLibraries.h"

namespace tessa {
namespace {

void CallBinScal(const RecognitionEntryPoints& e, std::vector<uint8_t>& source, std::vector<uint8_t>& scaled,
                 int pw, int ph, int mw, int mh)
{
    std::lock_guard<std::recursive_mutex> guard(RecognitionLock());
    uint8_t* src = source.data();
    uint8_t* dst = scaled.data();
    e.binScal(&src, &dst, pw, ph, mw, mh);
}

int32_t CallFingerPrintCheck(const RecognitionEntryPoints& e, TInpOutRec* record, tSFocus* focus,
                             const uint8_t* image, int32_t* patternCode)
{
    try {
        return e.fingerPrintCheck(record, focus, image, patternCode);
    } catch (...) {
        return 1;
    }
}

uint8_t** CallGetMap(const RecognitionEntryPoints& e) { return e.getMap(); }

void CallGetCode(const RecognitionEntryPoints& e, uint8_t** rows, tSFocus* focus, uint8_t* err, uint8_t** block)
{
    e.getCode(rows, focus, 6, err, 1.0f, kEncodedMapWidth, kEncodedMapHeight, block);
}

void CallFreeMap(const RecognitionEntryPoints& e) { e.freeMap(); }
void CallFreeCode(const RecognitionEntryPoints& e) { e.freeCode(); }

bool RowsPresent(uint8_t** rows, int count)
{
    if (!rows)
        return false;
    for (int y = 0; y < count; ++y) {
        if (!rows[y])
            return false;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> EncodePrint(const std::vector<uint8_t>& print, int pw, int ph, std::vector<uint8_t>& map,
                                 int mw, int mh)
{
    std::lock_guard<std::recursive_mutex> guard(RecognitionLock());
    std::vector<uint8_t> code;
    map.clear();
    if (print.empty())
        return code;
    const RecognitionEntryPoints e = CRecognitionLibraries::EntryPoints();
    // The code maker is always told 128 x 192 (its call fixes it), so a map of another
    // size would be read past its rows; a print of another length would be turned and
    // scaled shifted. Both are refused before any library sees them.
    if (!e.binScal || !e.fingerPrintCheck || pw <= 0 || ph <= 0 || mw != kEncodedMapWidth ||
        mh != kEncodedMapHeight || print.size() != static_cast<size_t>(pw) * static_cast<size_t>(ph))
        return code;

    std::vector<uint8_t> turned(print.rbegin(), print.rend());
    std::vector<uint8_t> scaled(static_cast<size_t>(mw) * static_cast<size_t>(mh), 0);
    CallBinScal(e, turned, scaled, pw, ph, mw, mh);

    tSFocus focus;
    std::memset(&focus, 0, sizeof focus);
    TInpOutRec record;
    std::memset(&record, 0, sizeof record);
    record.width = mw;
    record.height = mh;
    int32_t patternCode = 0;
    if ((CallFingerPrintCheck(e, &record, &focus, scaled.data(), &patternCode) & 0xFF) != 0)
        return code;

    uint8_t** rows = CallGetMap(e);
    if (!RowsPresent(rows, mh)) {
        // A library that reports success without a map has rejected the print.
        CallFreeMap(e);
        return code;
    }
    uint8_t err = 1;
    uint8_t* block = nullptr;
    CallGetCode(e, rows, &focus, &err, &block);

    try {
        map.resize(static_cast<size_t>(mw) * static_cast<size_t>(mh));
        for (int y = 0; y < mh; ++y) {
            const uint8_t* row = rows[mh - 1 - y];
            uint8_t* out = map.data() + static_cast<size_t>(y) * static_cast<size_t>(mw);
            for (int x = 0; x < mw; ++x)
                out[x] = row[x] == 255 ? 255 : 0;
        }
        if (err == 0 && block) {
            int16_t length;
            std::memcpy(&length, block, sizeof length);
            // A length below its own word cannot be a block: no code.
            if (length >= 2)
                code.assign(block, block + length);
        }
    } catch (...) {
        CallFreeMap(e);
        CallFreeCode(e);
        throw;
    }
    CallFreeMap(e);
    CallFreeCode(e);
    return code;
}

}  // namespace tessa
