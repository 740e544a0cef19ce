#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bmp_file_check.h"

class QString;

// Device-independent bitmap structures as they lie in memory and in ".bmp" files
// (little-endian, no padding).
struct BitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0; // positive: the first stored row is the bottom row
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct RgbQuad {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    friend bool operator==(const RgbQuad&, const RgbQuad&) = default;
};
static_assert(sizeof(RgbQuad) == 4);

constexpr uint32_t kDibCompressionRgb = 0;       // uncompressed
constexpr uint32_t kDibCompressionBitfields = 3; // 16-bit pixels with three masks
constexpr int kBmpFileHeaderSize = 14;

// Packed DIB: a BitmapInfoHeader immediately followed by the colour table (8 bits:
// 256 entries, 1024 bytes) or the three masks (16-bit bitfields) and then the pixel
// rows, bottom row first, without fill bytes between rows.

// True when the header exists, biSize >= 40, biBitCount is 8, 16, 24 or 32 and
// biCompression is uncompressed (or bitfields with 16 bits); besides, width and
// height are positive, each row is a whole multiple of 4 bytes (so that the rows
// are those of a ".bmp" file) and the total size fits in an int.
bool IsSupportedDib(const BitmapInfoHeader* header);
// The same for a block, which must also hold the whole packed DIB.
bool IsSupportedDib(std::span<const uint8_t> block);

// biWidth * biHeight * biBitCount / 8; -1 for a null header or a size that is
// negative or does not fit in an int.
int DibPixelBytes(const BitmapInfoHeader* header);
// Pixel bytes + 1064 (8 bits), + 52 (16-bit bitfields), + 40 (otherwise); -1 when
// the header is not supported.
int DibTotalSize(const BitmapInfoHeader* header);
// DibTotalSize - DibPixelBytes (header plus colour table or masks); -1 when unsupported.
int DibHeaderSize(const BitmapInfoHeader* header);
// Pixel start of a packed DIB: (start, or the header itself when start is null)
// + 1064 / 52 / 40 as above; null when header is null.
uint8_t* DibBits(const BitmapInfoHeader* header, void* start = nullptr);

// Builds an 8-bit packed DIB (biSize 40, positive height, one plane, uncompressed,
// every other field 0) with the 256-entry palette and width * height pixel bytes,
// bottom row first. Empty when the size is not supported (see IsSupportedDib) or
// pixels holds fewer than width * height bytes.
std::vector<uint8_t> MakePackedDib8(int width, int height, const RgbQuad* palette256,
                                    std::span<const uint8_t> pixels);

// Writes a packed DIB as a ".bmp" file: the 14-byte file header ("BM", file size =
// DibTotalSize + 14, two reserved 0, pixel offset = DibHeaderSize + 14) followed by
// the DIB's DibTotalSize bytes. The file is replaced only when written whole.
// Returns false, writing nothing, when the block is not a supported packed DIB or
// the file cannot be written; `reason`, when given, then receives the system's reason.
bool SaveBmp(std::span<const uint8_t> dib, const QString& path, QString* reason = nullptr);

// Writes a ".bmp" file made of the file header, headerAndTable (info header with
// its colour table or masks) and bits; the file is replaced only when written whole.
bool WriteBmpFile(const QString& path, std::span<const uint8_t> headerAndTable,
                  std::span<const uint8_t> bits, QString* reason = nullptr);

// The bytes a ".bmp" file's header promises: its pixel offset (at least past the
// headers) plus the pixel bytes (stride x |height| uncompressed, the image-size field
// when compressed). `start` holds the file's first bytes (54 are enough), `fileSize`
// its length. False for a file that starts with "BM" and ends before that, headers
// included; true for every other file, which this does not judge.
constexpr std::size_t kBmpHeadBytes = bmp_check::kBmpHeadBytes;
bool BmpFileIsWhole(std::span<const uint8_t> start, uint64_t fileSize);

// The ridge-map palette: every entry black except 0 white, 200 red, 201 green,
// 202 blue and 203 light pink (255, 224, 224); reserved bytes 0.
void InitAnalysisPalette(RgbQuad palette[256]);

// The grey ramp: entry i = (i, i, i).
void InitGreyPalette(RgbQuad palette[256]);
