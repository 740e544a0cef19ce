// Our own reading of run-length coded ".bmp" files (RLE8 and RLE4). The platform's
// reader leaves every pixel that the codes skip (end of line, delta) or never reach
// (an early end of bitmap, a stream cut short) as the memory happened to be; here
// such a pixel is palette entry 0 and a stream cut short is refused. Shared by the
// program's image loader and the scanner stand-in that serves image files, so that
// both read these files alike. Plain C++ with no library behind it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bmp_file_check.h"

namespace bmp_check {

// Where an RLE bitmap's parts lie in its file.
struct RleLayout {
    int width = 0;
    int height = 0;            // rows, positive
    bool topDown = false;      // the codes start with the top row (else the bottom row)
    int bits = 0;              // 8 (RLE8) or 4 (RLE4); each pixel is read as one palette index
    std::size_t paletteAt = 0; // the colour table: 4 bytes an entry, blue, green, red, reserved
    int paletteCount = 0;      // 1 to 256
    std::size_t codesAt = 0;
};

enum class RleKind {
    NotRle, // not a ".bmp" with RLE8 or RLE4 pixels: not judged here
    Rle,    // layout filled
    Broken, // says RLE but its headers do not make sense or do not fit the file
};

// Reads the headers. `start` holds the file's first `startSize` bytes (kBmpHeadBytes
// are enough), `fileSize` is its length. The colour table follows the info header;
// the codes start at the file header's pixel offset, or after the colour table when
// that offset points into the headers.
inline RleKind ReadRleLayout(const uint8_t* start, std::size_t startSize, uint64_t fileSize, RleLayout& layout)
{
    constexpr std::size_t kInfoAt = 14;
    constexpr uint32_t kInfoHeaderSize = 40;
    if (startSize < kInfoAt + kInfoHeaderSize || start[0] != 'B' || start[1] != 'M')
        return RleKind::NotRle;
    const uint32_t infoSize = ReadLe(start, kInfoAt, 4);
    if (infoSize < kInfoHeaderSize)
        return RleKind::NotRle; // the oldest header has no compression field
    const uint32_t compression = ReadLe(start, kInfoAt + 16, 4);
    if (compression != 1 && compression != 2)
        return RleKind::NotRle;
    const int32_t width = static_cast<int32_t>(ReadLe(start, kInfoAt + 4, 4));
    const int32_t height = static_cast<int32_t>(ReadLe(start, kInfoAt + 8, 4));
    const uint32_t bits = ReadLe(start, kInfoAt + 14, 2);
    const uint32_t used = ReadLe(start, kInfoAt + 32, 4);
    if (bits != (compression == 1 ? 8u : 4u) || width <= 0 || height == 0 || height == INT32_MIN || used > 256)
        return RleKind::Broken;
    layout.width = width;
    layout.height = height < 0 ? -height : height;
    layout.topDown = height < 0;
    layout.bits = static_cast<int>(bits);
    layout.paletteCount = used ? static_cast<int>(used) : 1 << bits;
    layout.paletteAt = kInfoAt + infoSize;
    const uint64_t paletteEnd = uint64_t(layout.paletteAt) + 4u * uint64_t(layout.paletteCount);
    const uint64_t codesAt = std::max<uint64_t>(ReadLe(start, 10, 4), paletteEnd);
    if (codesAt > fileSize)
        return RleKind::Broken;
    layout.codesAt = static_cast<std::size_t>(codesAt);
    return RleKind::Rle;
}

// The colour table's first entry within the whole file (`size` bytes); null when the
// table does not fit in it.
inline const uint8_t* RlePalette(const uint8_t* file, std::size_t size, const RleLayout& layout)
{
    const uint64_t end = uint64_t(layout.paletteAt) + 4u * uint64_t(layout.paletteCount);
    return end <= size ? file + layout.paletteAt : nullptr;
}

// Decodes the codes of `file` (the whole file, `size` bytes) into one palette index a
// pixel: code row r (0 = the first row the codes give) is the `layout.width` bytes at
// firstRow + r * rowStep. Every pixel the codes do not set is 0; pixels that runs or
// jumps put beyond the right edge or the last row are dropped. The codes end with the
// end-of-bitmap code, when a line end or jump leaves the last row, or when the data ends
// after the last pixel (nothing after it could change a pixel). False when the data
// ends before that (a file cut short).
inline bool DecodeRle(const uint8_t* file, std::size_t size, const RleLayout& layout, uint8_t* firstRow,
                      std::ptrdiff_t rowStep)
{
    const int w = layout.width, h = layout.height;
    for (int r = 0; r < h; ++r)
        std::memset(firstRow + r * rowStep, 0, static_cast<std::size_t>(w));
    if (layout.codesAt > size)
        return false;
    const uint8_t* p = file + layout.codesAt;
    const uint8_t* const end = file + size;
    int x = 0, y = 0; // x stays at most w: every column past the edge is alike
    uint8_t* row = firstRow;
    const auto put = [&](uint8_t index) {
        if (x < w)
            row[x++] = index;
    };
    const auto pastLastPixel = [&] { return y == h - 1 && x >= w; };
    const auto nibble = [](const uint8_t* bytes, int i) -> uint8_t {
        return i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 0x0f;
    };
    while (true) {
        if (end - p < 2)
            return pastLastPixel();
        const int count = p[0];
        const uint8_t code = p[1];
        p += 2;
        if (count > 0) { // a run of one index (RLE8) or of two alternating ones (RLE4)
            for (int i = 0; i < count; ++i)
                put(layout.bits == 8 ? code : nibble(&code, i % 2));
            continue;
        }
        switch (code) {
        case 0: // end of line
            x = 0;
            if (++y >= h)
                return true;
            row = firstRow + y * rowStep;
            break;
        case 1: // end of bitmap
            return true;
        case 2: // jump right and on
            if (end - p < 2)
                return pastLastPixel();
            x = std::min(x + p[0], w);
            y += p[1];
            p += 2;
            if (y >= h)
                return true;
            row = firstRow + y * rowStep;
            break;
        default: { // `code` indices as they are, padded to a whole 16-bit word
            const std::ptrdiff_t bytes = layout.bits == 8 ? code : (code + 1) / 2;
            if (end - p < bytes)
                return pastLastPixel();
            for (int i = 0; i < code; ++i)
                put(layout.bits == 8 ? p[i] : nibble(p, i));
            p += std::min<std::ptrdiff_t>(bytes + bytes % 2, end - p);
            break;
        }
        }
    }
}

} // namespace bmp_check
