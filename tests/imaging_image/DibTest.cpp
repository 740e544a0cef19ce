#include "image/Dib.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

BitmapInfoHeader Header(int width, int height, int bits, uint32_t compression = kDibCompressionRgb, uint32_t size = 40)
{
    BitmapInfoHeader h;
    h.biSize = size;
    h.biWidth = width;
    h.biHeight = height;
    h.biBitCount = static_cast<uint16_t>(bits);
    h.biCompression = compression;
    return h;
}

uint32_t Le32(const QByteArray& b, int at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

} // namespace

TEST(PackedDib, SupportedFormsAndTheirSizes)
{
    struct Case {
        BitmapInfoHeader header;
        bool supported;
        int pixelBytes;
        int totalSize;
        int headerSize;
    };
    const Case cases[] = {
        {Header(128, 192, 8), true, 24576, 25640, 1064},
        {Header(4, 2, 16, kDibCompressionBitfields), true, 16, 68, 52},
        {Header(4, 2, 16), true, 16, 56, 40},
        {Header(4, 2, 24), true, 24, 64, 40},
        {Header(3, 2, 32), true, 24, 64, 40},
        {Header(4, 2, 16, kDibCompressionBitfields, 12), false, 16, -1, -1}, // old 12-byte header
        {Header(8, 2, 4), false, 8, -1, -1},
        {Header(4, 2, 24, kDibCompressionBitfields), false, 24, -1, -1},
        {Header(4, 2, 8, 1), false, 8, -1, -1},            // run-length compressed
        {Header(4, -2, 8), false, -1, -1, -1},             // top-down
        {Header(0, 2, 8), false, 0, -1, -1},
        {Header(-4, 2, 8), false, -1, -1, -1},
        {Header(130, 2, 8), false, 260, -1, -1},           // rows not a multiple of 4 bytes
        {Header(65536, 65536, 32), false, -1, -1, -1},     // overflows an int
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.header.biWidth << "x" << c.header.biHeight << "x" << c.header.biBitCount
                                        << " comp " << c.header.biCompression << " size " << c.header.biSize);
        EXPECT_EQ(c.supported, IsSupportedDib(&c.header));
        EXPECT_EQ(c.pixelBytes, DibPixelBytes(&c.header));
        EXPECT_EQ(c.totalSize, DibTotalSize(&c.header));
        EXPECT_EQ(c.headerSize, DibHeaderSize(&c.header));
    }
    EXPECT_FALSE(IsSupportedDib(static_cast<const BitmapInfoHeader*>(nullptr)));
    EXPECT_EQ(-1, DibPixelBytes(nullptr));
}

TEST(PackedDib, BitsFollowTheHeaderAndTable)
{
    std::vector<uint8_t> block(200);
    auto h8 = Header(4, 2, 8);
    auto h16 = Header(4, 2, 16, kDibCompressionBitfields);
    auto h24 = Header(4, 2, 24);
    std::memcpy(block.data(), &h8, sizeof h8);
    const auto* header = reinterpret_cast<const BitmapInfoHeader*>(block.data());
    EXPECT_EQ(block.data() + 1064, DibBits(header));
    EXPECT_EQ(block.data() + 1064 + 3, DibBits(&h8, block.data() + 3));
    EXPECT_EQ(block.data() + 52, DibBits(&h16, block.data()));
    EXPECT_EQ(block.data() + 40, DibBits(&h24, block.data()));
    EXPECT_EQ(nullptr, DibBits(nullptr, block.data()));
}

TEST(PackedDib, AnalysisPalette)
{
    RgbQuad palette[256];
    std::fill(std::begin(palette), std::end(palette), RgbQuad{7, 7, 7, 7});
    InitAnalysisPalette(palette);
    for (int i = 0; i < 256; ++i) {
        RgbQuad expected{}; // black
        if (i == 0)
            expected = {255, 255, 255, 0};
        if (i == 200)
            expected = {0, 0, 255, 0};
        if (i == 201)
            expected = {0, 255, 0, 0};
        if (i == 202)
            expected = {255, 0, 0, 0};
        if (i == 203)
            expected = {224, 224, 255, 0};
        EXPECT_EQ(expected, palette[i]) << i;
    }
}

TEST(PackedDib, RidgeMapBmpByteForByte)
{
    RgbQuad palette[256];
    InitAnalysisPalette(palette);
    std::vector<uint8_t> map(128 * 192, 255);
    map[0] = 0;           // first stored row = bottom row of the picture
    map[191 * 128 + 127] = 201;
    const std::vector<uint8_t> dib = MakePackedDib8(128, 192, palette, map);
    ASSERT_EQ(25640u, dib.size());

    QTemporaryDir dir;
    const QString path = dir.filePath("1sl.bmp");
    ASSERT_TRUE(SaveBmp(dib, path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(25654, bytes.size());
    EXPECT_EQ('B', bytes[0]);
    EXPECT_EQ('M', bytes[1]);
    EXPECT_EQ(25654u, Le32(bytes, 2));
    EXPECT_EQ(0u, Le32(bytes, 6));
    EXPECT_EQ(1078u, Le32(bytes, 10));
    // Info header: 40, 128, 192, planes 1, 8 bits, uncompressed, every other field 0.
    const uint8_t info[40] = {40, 0, 0, 0, 128, 0, 0, 0, 192, 0, 0, 0, 1, 0, 8, 0};
    EXPECT_EQ(0, std::memcmp(bytes.constData() + 14, info, 40));
    EXPECT_EQ(0, std::memcmp(bytes.constData() + 54, palette, 1024));
    EXPECT_EQ(0, std::memcmp(bytes.constData() + 1078, map.data(), map.size()));

    const QImage read(path);
    ASSERT_EQ(QSize(128, 192), read.size());
    EXPECT_EQ(qRgb(255, 255, 255), read.pixel(0, 191)); // bottom left
    EXPECT_EQ(qRgb(0, 255, 0), read.pixel(127, 0));     // top right
    EXPECT_EQ(qRgb(0, 0, 0), read.pixel(5, 5));
}

TEST(PackedDib, UnsupportedOrShortBlocksWriteNothing)
{
    RgbQuad palette[256]{};
    EXPECT_TRUE(MakePackedDib8(130, 4, palette, std::vector<uint8_t>(520)).empty());
    EXPECT_TRUE(MakePackedDib8(4, 4, palette, std::vector<uint8_t>(15)).empty());
    EXPECT_TRUE(MakePackedDib8(4, 4, nullptr, std::vector<uint8_t>(16)).empty());

    std::vector<uint8_t> dib = MakePackedDib8(4, 4, palette, std::vector<uint8_t>(16, 1));
    ASSERT_EQ(1080u, dib.size());
    QTemporaryDir dir;
    const QString path = dir.filePath("x.bmp");
    EXPECT_FALSE(SaveBmp(std::span<const uint8_t>(dib).first(1079), path)); // one pixel short
    EXPECT_FALSE(SaveBmp(std::span<const uint8_t>(dib).first(20), path));   // not even a header
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(SaveBmp(dib, dir.filePath("missing/x.bmp")));
    EXPECT_TRUE(SaveBmp(dib, path));
    EXPECT_EQ(1094, QFile(path).size());
}

// The bytes a BMP header promises: pixel offset plus stride x |height| for rows, the
// image-size field for a compressed file; anything that is not a BMP is not judged.
TEST(PackedDib, BmpFileIsWholeWhenItHoldsTheDeclaredPixelBytes)
{
    // 54 bytes of headers, 5 x 3 at 24 bits: 16-byte rows, 48 pixel bytes.
    auto head = [](int32_t height, uint32_t compression, uint32_t imageSize, uint32_t offset) {
        std::vector<uint8_t> h(kBmpHeadBytes, 0);
        auto put = [&h](int at, uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                h[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        h[0] = 'B';
        h[1] = 'M';
        put(10, offset, 4);
        put(14, 40, 4);
        put(18, 5, 4);
        put(22, static_cast<uint32_t>(height), 4);
        put(26, 1, 2);
        put(28, 24, 2);
        put(30, compression, 4);
        put(34, imageSize, 4);
        return h;
    };
    // The same header at `bits` with a colour count: the table or bit masks follow the
    // header, and the rows follow them even when the pixel offset points further back.
    auto withBits = [](std::vector<uint8_t> h, uint16_t bits, uint32_t used) {
        h[28] = uint8_t(bits);
        h[29] = uint8_t(bits >> 8);
        for (int i = 0; i < 4; ++i)
            h[46 + i] = uint8_t(used >> (8 * i));
        return h;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> head;
        uint64_t size;
        bool whole;
    } cases[] = {
        {"rows complete", head(3, 0, 0, 54), 54 + 48, true},
        {"a byte short", head(3, 0, 0, 54), 54 + 47, false},
        {"top-down, complete", head(-3, 0, 0, 54), 54 + 48, true},
        {"top-down, a byte short", head(-3, 0, 0, 54), 54 + 47, false},
        {"offset further in", head(3, 0, 0, 100), 100 + 47, false},
        {"offset inside the headers counts from their end", head(3, 0, 0, 2), 54 + 47, false},
        {"size field ignored for rows", head(3, 0, 1, 54), 54 + 48, true},
        {"RLE8 within its size", head(3, 1, 20, 54), 54 + 20, true},
        // The decoder finds where RLE codes end; their size field may overstate them.
        {"RLE8 size field past the end", head(3, 1, 21, 54), 54 + 20, true},
        {"embedded PNG within its size", head(3, 5, 20, 54), 54 + 20, true},
        {"embedded PNG past the end", head(3, 5, 21, 54), 54 + 20, false},
        {"largest height", head(INT32_MIN, 0, 0, 54), UINT32_MAX, false},
        // 8 bits, 8-byte rows: the three entries of the table end at 66.
        {"table of three before the rows", withBits(head(3, 0, 0, 66), 8, 3), 66 + 24, true},
        {"table of three past the offset", withBits(head(3, 0, 0, 62), 8, 3), 62 + 24, false},
        {"table of three past the offset, rows after it", withBits(head(3, 0, 0, 62), 8, 3), 66 + 24, true},
        {"table of 256 by its count 0", withBits(head(3, 0, 0, 54), 8, 0), 54 + 1024 + 24, true},
        {"table of 256 by its count 0, a byte short", withBits(head(3, 0, 0, 54), 8, 0), 54 + 1024 + 23, false},
        // 32 bits, 20-byte rows: the three masks end at 66.
        {"bit masks before the rows", withBits(head(3, 3, 0, 66), 32, 0), 66 + 60, true},
        {"bit masks past the offset", withBits(head(3, 3, 0, 54), 32, 0), 54 + 60, false},
        {"headers cut", head(3, 0, 0, 54), 30, false},
        {"not a bmp", {'P', 'N', 'G'}, 3, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BmpFileIsWhole(c.head, c.size), c.whole) << c.name;

    // A file whose header ends before the bit count, handed over in a block of exactly its
    // own bytes: no field is read past them (the sanitizer pass sees any such read), and it
    // is not whole.
    for (uint32_t infoSize : {13u, 14u, 15u}) {
        for (size_t length : {size_t(14 + infoSize), size_t(28), size_t(29)}) {
            std::vector<uint8_t> header = head(3, 0, 0, 54);
            header[14] = uint8_t(infoSize);
            const std::unique_ptr<uint8_t[]> file(new uint8_t[length]);
            std::memcpy(file.get(), header.data(), length);
            EXPECT_FALSE(BmpFileIsWhole({file.get(), length}, length)) << infoSize << " in " << length << " bytes";
        }
    }
}
