// Whether a ".bmp" file holds the bytes its header promises. Shared by the program's
// image loader and the scanner stand-in that serves image files, so that a bitmap cut
// short is refused alike by both. Plain C++ with no library behind it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace bmp_check {

constexpr std::size_t kBmpHeadBytes = 54;  // file header and the info header's fields read

inline uint32_t ReadLe(const uint8_t* p, std::size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[at + static_cast<std::size_t>(i)];
    return v;
}

// The bytes a ".bmp" file's header promises: its pixel offset (at least past the
// headers) plus the pixel bytes (stride x |height| uncompressed, the image-size field
// when compressed, except RLE8 and RLE4, which their decoder judges). `start` holds the
// file's first `startSize` bytes (kBmpHeadBytes are enough), `fileSize` its length.
// False for a file that starts with "BM" and ends before that, headers included; true
// for every other file, which this does not judge.
inline bool BmpFileIsWhole(const uint8_t* start, std::size_t startSize, uint64_t fileSize)
{
    constexpr std::size_t kInfoAt = 14;          // after the file header
    constexpr uint32_t kCoreHeaderSize = 12;     // the oldest header: 16-bit sizes, no compression
    constexpr uint32_t kInfoHeaderSize = 40;
    if (startSize < 2 || start[0] != 'B' || start[1] != 'M')
        return true;
    if (startSize < kInfoAt + 4 || fileSize < kInfoAt + 4)
        return false;
    const uint32_t infoSize = ReadLe(start, kInfoAt, 4);
    if (infoSize < kCoreHeaderSize)
        return false;
    const bool core = infoSize == kCoreHeaderSize;
    // The fields read below, the bit count always among them; a file or header that
    // ends before them is not whole either.
    constexpr std::size_t kBitCountEnd = 16;
    const std::size_t fieldsEnd =
        kInfoAt + (core ? kCoreHeaderSize : std::clamp<std::size_t>(infoSize, kBitCountEnd, kInfoHeaderSize));
    if (startSize < fieldsEnd || fileSize < std::max<uint64_t>(fieldsEnd, kInfoAt + uint64_t(infoSize)))
        return false;
    int64_t width, height;
    uint32_t bits, compression = 0, imageSize = 0;
    if (core) {
        width = static_cast<int16_t>(ReadLe(start, kInfoAt + 4, 2));
        height = static_cast<int16_t>(ReadLe(start, kInfoAt + 6, 2));
        bits = ReadLe(start, kInfoAt + 10, 2);
    } else {
        width = static_cast<int32_t>(ReadLe(start, kInfoAt + 4, 4));
        height = static_cast<int32_t>(ReadLe(start, kInfoAt + 8, 4));
        bits = ReadLe(start, kInfoAt + 14, 2);
        if (infoSize >= 20)
            compression = ReadLe(start, kInfoAt + 16, 4);
        if (infoSize >= 24)
            imageSize = ReadLe(start, kInfoAt + 20, 4);
    }
    const uint64_t offset = std::max<uint64_t>(ReadLe(start, 10, 4), kInfoAt + uint64_t(infoSize));
    if (fileSize < offset)
        return false;
    const uint64_t available = fileSize - offset;
    // RLE8 and RLE4 with the full info header are judged by their decoder (ReadRleLayout
    // and DecodeRle take exactly those), which finds where the codes end: an image-size
    // field may overstate them. Embedded JPEG or PNG declare their length; the others
    // are rows.
    if ((compression == 1 || compression == 2) && infoSize >= kInfoHeaderSize)
        return true;
    if (compression == 1 || compression == 2 || compression == 4 || compression == 5)
        return imageSize <= available;
    const uint64_t stride = (uint64_t(std::max<int64_t>(width, 0)) * bits + 31) / 32 * 4;
    const uint64_t rows = uint64_t(height < 0 ? -height : height);
    return stride == 0 || rows <= available / stride;
}

} // namespace bmp_check
