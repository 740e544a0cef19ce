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

// The fields of an info header of `infoSize` bytes laid out with 16-bit sides (the
// oldest header: no compression) or with 32-bit ones, whose later fields are read only
// where the header holds them. `start` holds at least the fields read.
struct InfoFields {
    int64_t width = 0;
    int64_t height = 0;
    uint32_t bits = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    uint32_t used = 0;
};

inline InfoFields ReadInfoFields(const uint8_t* start, uint32_t infoSize, bool sixteenBitSides)
{
    constexpr std::size_t kInfoAt = 14;
    InfoFields f;
    if (sixteenBitSides) {
        f.width = static_cast<int16_t>(ReadLe(start, kInfoAt + 4, 2));
        f.height = static_cast<int16_t>(ReadLe(start, kInfoAt + 6, 2));
        f.bits = ReadLe(start, kInfoAt + 10, 2);
        return f;
    }
    f.width = static_cast<int32_t>(ReadLe(start, kInfoAt + 4, 4));
    f.height = static_cast<int32_t>(ReadLe(start, kInfoAt + 8, 4));
    f.bits = ReadLe(start, kInfoAt + 14, 2);
    if (infoSize >= 20)
        f.compression = ReadLe(start, kInfoAt + 16, 4);
    if (infoSize >= 24)
        f.imageSize = ReadLe(start, kInfoAt + 20, 4);
    if (infoSize >= 36)
        f.used = ReadLe(start, kInfoAt + 32, 4);
    return f;
}

// Whether `available` bytes hold |height| rows of `width` pixels at `bits`, each row
// padded to 4 bytes. Compared by division: the product can pass 64 bits.
inline bool RowsFit(int64_t width, int64_t height, uint32_t bits, uint64_t available)
{
    const uint64_t stride = (uint64_t(std::max<int64_t>(width, 0)) * bits + 31) / 32 * 4;
    const uint64_t rows = uint64_t(height < 0 ? -height : height);
    return stride == 0 || rows <= available / stride;
}

// Whether the toolkit's image reader, reading a ".bmp" with the header `start` holds,
// finds all its rows in a file of `fileSize` bytes. The reader takes the full field
// layout only from the header sizes it knows (40, 64, 108 and 124 bytes) and the oldest
// one (16-bit sides, no compression) from any other size. It reads right after the
// header the BI_BITFIELDS masks (a header shorter than 108 bytes holds none) and the
// colour table (its entry count, 3 bytes an entry after the 12-byte header, 4 bytes
// otherwise), and only then goes on to the pixel offset if that lies further: a file
// whose table or masks run past the offset has its rows start later than the offset
// says. Rows only: run-length codes (read by our own decoder) and embedded pictures (the
// reader refuses them) are not judged here.
inline bool ReaderFindsAllRows(const uint8_t* start, std::size_t startSize, uint64_t fileSize)
{
    constexpr std::size_t kInfoAt = 14;
    const uint32_t infoSize = ReadLe(start, kInfoAt, 4);
    const bool full = infoSize == 40 || infoSize == 64 || infoSize == 108 || infoSize == 124;
    if (startSize < kInfoAt + (full ? 40 : 12))
        return false;
    const auto [width, height, bits, compression, imageSize, used] = ReadInfoFields(start, infoSize, !full);
    if (compression != 0 && compression != 3)
        return true;
    uint64_t rowsAt = kInfoAt + uint64_t(infoSize);
    if (compression == 3 && (bits == 16 || bits == 32) && infoSize < 108)
        rowsAt += 12;
    if (bits <= 8) {
        const uint64_t entries = used ? used : uint64_t(1) << bits;
        if (entries <= 256) // more: the reader refuses the file
            rowsAt += entries * (infoSize == 12 ? 3 : 4);
    }
    rowsAt = std::max<uint64_t>(rowsAt, ReadLe(start, 10, 4));
    if (fileSize < rowsAt)
        return false;
    return RowsFit(width, height, bits, fileSize - rowsAt);
}

// The bytes a ".bmp" file's header promises: its pixel offset (at least past the
// headers) plus the pixel bytes (stride x |height| uncompressed, the image-size field
// when compressed, except RLE8 and RLE4, which their decoder judges), and the rows where
// the toolkit's reader finds them (ReaderFindsAllRows). `start` holds the file's first
// `startSize` bytes (kBmpHeadBytes are enough), `fileSize` its length. False for a file
// that starts with "BM" and ends before that, headers included; true for every other
// file, which this does not judge.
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
    const auto [width, height, bits, compression, imageSize, used] = ReadInfoFields(start, infoSize, core);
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
    const bool declared = compression == 1 || compression == 2 || compression == 4 || compression == 5;
    if (declared ? imageSize > available : !RowsFit(width, height, bits, available))
        return false;
    return ReaderFindsAllRows(start, startSize, fileSize);
}

} // namespace bmp_check
