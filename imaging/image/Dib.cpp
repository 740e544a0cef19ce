/*
 * Validates and sizes packed 8-, 16-, 24- and 32-bit DIBs from their info header, builds 8-bit
 * packed DIBs, and writes DIBs as ".bmp" files through a whole-file writer. The size helpers go
 * through IsSupportedDib, so each returns -1 for any header it rejects. SaveBmp first checks the
 * block, then splits it into header-with-table and pixels for WriteBmpFile, which prepends the
 * 14-byte file header. The two palette fillers give fixed colour tables.
 */
#include "image/Dib.h"

#include "core/AtomicFile.h"

#include <QString>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

// Headers are copied to and from bytes with memcpy, which matches the stored little-endian layout
// only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "DIB structures are stored as in memory");

namespace {

constexpr int kInfoHeaderSize = 40;
constexpr int kPaletteBytes = 256 * 4;
constexpr int kMaskBytes = 12;

bool IsBitfields16(const BitmapInfoHeader* h)
{
    return h->biBitCount == 16 && h->biCompression == kDibCompressionBitfields;
}

int HeaderAndTableSize(const BitmapInfoHeader* h)
{
    // 8-bit pictures carry 256 four-byte table entries (1064 bytes with the header), 16-bit
    // bitfields carry three 4-byte masks (52); other depths have the 40-byte header alone.
    if (h->biBitCount == 8)
        return kInfoHeaderSize + kPaletteBytes;
    if (IsBitfields16(h))
        return kInfoHeaderSize + kMaskBytes;
    return kInfoHeaderSize;
}

bool ReadHeader(std::span<const uint8_t> block, BitmapInfoHeader& header)
{
    if (block.size() < sizeof(BitmapInfoHeader))
        return false;
    // Copied rather than cast, so the block needs no particular alignment.
    std::memcpy(&header, block.data(), sizeof header);
    return true;
}

void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

int DibPixelBytes(const BitmapInfoHeader* header)
{
    if (!header)
        return -1;
    // Example: 100 x 50 at 24 bits gives 100 * 50 * 24 / 8 = 15000; the 64-bit product keeps large
    // sides from overflowing before the range check.
    const int64_t bytes = int64_t(header->biWidth) * header->biHeight * header->biBitCount / 8;
    return bytes < 0 || bytes > INT_MAX ? -1 : static_cast<int>(bytes);
}

bool IsSupportedDib(const BitmapInfoHeader* header)
{
    if (!header || header->biSize < 40)
        return false;
    const uint16_t bits = header->biBitCount;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    if (header->biCompression != kDibCompressionRgb && !IsBitfields16(header))
        return false;
    if (header->biWidth <= 0 || header->biHeight <= 0)
        return false;
    // Packed rows carry no fill bytes, so each must already be a multiple of 4: ten pixels at 24
    // bits make 30 bytes and are refused.
    if ((int64_t(header->biWidth) * bits / 8) % 4 != 0)
        return false;
    const int pixels = DibPixelBytes(header);
    // Leaves room for the header, table and 14-byte file header, so the later sums stay within
    // int.
    return pixels >= 0 && pixels <= INT_MAX - HeaderAndTableSize(header) - kBmpFileHeaderSize;
}

bool IsSupportedDib(std::span<const uint8_t> block)
{
    BitmapInfoHeader header;
    return ReadHeader(block, header) && IsSupportedDib(&header)
           && static_cast<size_t>(DibTotalSize(&header)) <= block.size();
}

int DibTotalSize(const BitmapInfoHeader* header)
{
    if (!IsSupportedDib(header))
        return -1;
    return DibPixelBytes(header) + HeaderAndTableSize(header);
}

int DibHeaderSize(const BitmapInfoHeader* header)
{
    return IsSupportedDib(header) ? HeaderAndTableSize(header) : -1;
}

uint8_t* DibBits(const BitmapInfoHeader* header, void* start)
{
    if (!header)
        return nullptr;
    // Without a start, the header itself is taken as the start of the packed block.
    auto* base = start ? static_cast<uint8_t*>(start)
                       : reinterpret_cast<uint8_t*>(const_cast<BitmapInfoHeader*>(header));
    return base + HeaderAndTableSize(header);
}

std::vector<uint8_t> MakePackedDib8(int width, int height, const RgbQuad* palette256,
                                    std::span<const uint8_t> pixels)
{
    BitmapInfoHeader header;
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = 8;
    // The remaining header fields keep their defaults: biSize 40, one plane, uncompressed.
    if (!palette256 || !IsSupportedDib(&header))
        return {};
    const size_t pixelBytes = static_cast<size_t>(DibPixelBytes(&header));
    if (pixels.size() < pixelBytes)
        return {};
    std::vector<uint8_t> dib(static_cast<size_t>(DibTotalSize(&header)));
    std::memcpy(dib.data(), &header, sizeof header);
    std::memcpy(dib.data() + kInfoHeaderSize, palette256, kPaletteBytes);
    std::memcpy(dib.data() + kInfoHeaderSize + kPaletteBytes, pixels.data(), pixelBytes);
    return dib;
}

bool WriteBmpFile(const QString& path, std::span<const uint8_t> headerAndTable,
                  std::span<const uint8_t> bits, QString* reason)
{
    // Summed in 64 bits; a file beyond the 32-bit size field returns false without setting reason.
    const uint64_t total = kBmpFileHeaderSize + uint64_t(headerAndTable.size()) + bits.size();
    if (total > UINT32_MAX)
        return false;
    uint8_t fileHeader[kBmpFileHeaderSize] = {'B', 'M'};
    PutLe32(fileHeader + 2, static_cast<uint32_t>(total));
    PutLe16(fileHeader + 6, 0);
    PutLe16(fileHeader + 8, 0);
    // Pixel offset example: an 8-bit DIB gives 14 + 1064 = 1078.
    PutLe32(fileHeader + 10, static_cast<uint32_t>(kBmpFileHeaderSize + headerAndTable.size()));

    return tessa::WriteFileWhole(path, [&](QIODevice& file) {
        auto put = [&file](const uint8_t* p, size_t n) {
            // Each piece must be written in full; a short write fails the whole file.
            return file.write(reinterpret_cast<const char*>(p), static_cast<qint64>(n)) == static_cast<qint64>(n);
        };
        return put(fileHeader, sizeof fileHeader) && put(headerAndTable.data(), headerAndTable.size())
               && put(bits.data(), bits.size());
    }, reason);
}

bool SaveBmp(std::span<const uint8_t> dib, const QString& path, QString* reason)
{
    if (!IsSupportedDib(dib)) {
        if (reason)
            *reason = QStringLiteral("Not a supported bitmap.");
        return false;
    }
    BitmapInfoHeader header;
    // Cannot fail here, since IsSupportedDib(dib) has already read this header.
    ReadHeader(dib, header);
    const auto headerSize = static_cast<size_t>(DibHeaderSize(&header));
    const auto totalSize = static_cast<size_t>(DibTotalSize(&header));
    // Any bytes past DibTotalSize in dib are not written.
    return WriteBmpFile(path, dib.first(headerSize), dib.subspan(headerSize, totalSize - headerSize), reason);
}

bool BmpFileIsWhole(std::span<const uint8_t> start, uint64_t fileSize)
{
    return bmp_check::BmpFileIsWhole(start.data(), start.size(), fileSize);
}

void InitAnalysisPalette(RgbQuad palette[256])
{
    for (int i = 0; i < 256; ++i)
        palette[i] = RgbQuad{};
    // Fields run blue, green, red, so {0, 0, 255} is red.
    palette[0] = RgbQuad{255, 255, 255, 0};
    palette[200] = RgbQuad{0, 0, 255, 0};     // red
    palette[201] = RgbQuad{0, 255, 0, 0};     // green
    palette[202] = RgbQuad{255, 0, 0, 0};     // blue
    palette[203] = RgbQuad{224, 224, 255, 0}; // light pink (255, 224, 224)
}

void InitGreyPalette(RgbQuad palette[256])
{
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        // Entries take the form {v, v, v, 0}, with the reserved byte always 0.
        palette[i] = RgbQuad{v, v, v, 0};
    }
}
