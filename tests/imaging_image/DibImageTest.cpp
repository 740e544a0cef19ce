#include "image/DibImage.h"
#include "image/PictureGuard.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestFiles.h"

using tessa::test::ReadBytes;
using tessa::test::WriteBytes;

TEST(DibImage, BottomUpLayoutWithPaddedRows)
{
    CDibImage image;
    ASSERT_TRUE(image.Create(130, 3, 8));
    EXPECT_EQ(132, image.Stride());
    EXPECT_EQ(-132, image.GetPitch());
    EXPECT_EQ(396u, image.PixelBytes());
    EXPECT_EQ(GetImageBits(image) + 2 * 132, image.Row(0)); // top row is stored last
    EXPECT_EQ(GetImageBits(image), image.Row(2));
    EXPECT_EQ(nullptr, image.Row(3));

    struct Case {
        int width, bpp, stride;
    };
    for (const Case& c : {Case{1, 24, 4}, Case{5, 24, 16}, Case{3, 32, 12}, Case{256, 8, 256}}) {
        ASSERT_TRUE(image.Create(c.width, 2, c.bpp));
        EXPECT_EQ(c.stride, image.Stride()) << c.width << "x" << c.bpp;
    }
    EXPECT_FALSE(image.Create(4, 4, 16));
    EXPECT_TRUE(image.IsNull());
    EXPECT_EQ(nullptr, GetImageBits(image));

    // Beyond one block: refused, with no size computed past what 64 bits hold (the
    // sanitizer pass sees an overflow).
    struct Sides {
        int width, height, bpp;
    };
    for (const Sides& c : {Sides{INT_MAX, INT_MAX, 32}, Sides{INT_MAX, INT_MAX, 8}, Sides{INT_MAX, 1, 24},
                           Sides{1, INT_MAX, 32}, Sides{46341, 46341, 8}}) {
        EXPECT_FALSE(image.Create(c.width, c.height, c.bpp)) << c.width << "x" << c.height << " at " << c.bpp;
        EXPECT_TRUE(image.IsNull());
    }
}

TEST(DibImage, ImageBitsOfAnAnalysisSizedImageStartAtTheBottomRow)
{
    CDibImage image;
    ASSERT_NE(nullptr, EnsureImage(image, 256, 288, 8));
    for (int y = 0; y < 288; ++y)
        SetGrayPixel(image, 0, y, static_cast<uint8_t>(y));
    const uint8_t* bits = GetImageBits(image);
    EXPECT_EQ(uint8_t(287), bits[0]); // bottom row first
    EXPECT_EQ(uint8_t(286), bits[256]);
    EXPECT_EQ(0, bits[287 * 256]);    // top row last
}

TEST(DibImage, EnsureImageKeepsAMatchingBitmapAndRecreatesOthers)
{
    CDibImage image;
    uint8_t* bits = EnsureImage(image, 16, 8, 8);
    ASSERT_NE(nullptr, bits);
    const RgbQuad red{0, 0, 255, 0};
    image.SetColorTable(&red, 1, 7);
    bits[3] = 7;
    EXPECT_EQ(bits, EnsureImage(image, 16, 8, 8));
    EXPECT_EQ(red, image.ColorTable()[7]);
    EXPECT_EQ(7, bits[3]);

    ASSERT_NE(nullptr, EnsureImage(image, 16, 9, 8));
    EXPECT_EQ((RgbQuad{7, 7, 7, 0}), image.ColorTable()[7]); // grey ramp again
    EXPECT_EQ(0, GetImageBits(image)[3]);

    EXPECT_EQ(nullptr, EnsureImage(image, 0, 9, 8));
    EXPECT_TRUE(image.IsNull()); // destroyed by the size change, not remade
    EXPECT_EQ(nullptr, EnsureImage(image, 4, 4, 16));
}

TEST(DibImage, CopyImageCopiesPixelsButNotTheColourTable)
{
    CDibImage src;
    ASSERT_TRUE(src.Create(33, 5, 8));
    const RgbQuad green{0, 255, 0, 0};
    src.SetColorTable(&green, 1, 9);
    for (size_t i = 0; i < src.PixelBytes(); ++i)
        GetImageBits(src)[i] = static_cast<uint8_t>(i);
    CDibImage dst;
    uint8_t* bits = CopyImage(src, dst);
    ASSERT_NE(nullptr, bits);
    EXPECT_EQ(33, dst.GetWidth());
    EXPECT_EQ(5, dst.GetHeight());
    EXPECT_EQ(0, std::memcmp(bits, GetImageBits(src), src.PixelBytes()));
    EXPECT_EQ((RgbQuad{9, 9, 9, 0}), dst.ColorTable()[9]);

    CDibImage colour;
    ASSERT_TRUE(colour.Create(7, 3, 24));
    ASSERT_NE(nullptr, CopyImage(colour, dst));
    EXPECT_EQ(24, dst.GetBPP());

    CDibImage empty;
    EXPECT_EQ(nullptr, CopyImage(empty, dst));
    EXPECT_TRUE(dst.IsNull());
    EXPECT_EQ(GetImageBits(src), CopyImage(src, src));
}

TEST(DibImage, GreyPixelsReadTheLargestComponentAndWriteGrey)
{
    CDibImage image;
    ASSERT_TRUE(image.Create(4, 4, 8));
    const RgbQuad odd{10, 200, 30, 0}; // blue 10, green 200, red 30
    image.SetColorTable(&odd, 1, 5);
    image.Row(1)[2] = 5;
    EXPECT_EQ(200, GetGrayPixel(image, 2, 1));
    SetGrayPixel(image, 3, 3, 77);
    EXPECT_EQ(77, image.Row(3)[3]);
    EXPECT_EQ(0, GetGrayPixel(image, 4, 0));
    EXPECT_EQ(0, GetGrayPixel(image, 0, -1));
    SetGrayPixel(image, -1, 0, 1); // outside: nothing

    // Without grey 5 in the table, 5 is written as the nearest entry (grey 4 or 6).
    SetGrayPixel(image, 0, 0, 5);
    EXPECT_EQ(4, image.Row(0)[0]);

    for (int bpp : {24, 32}) {
        ASSERT_TRUE(image.Create(3, 2, bpp));
        uint8_t* p = image.Row(1) + 2 * (bpp / 8);
        p[0] = 9;   // blue
        p[1] = 40;  // green
        p[2] = 250; // red
        EXPECT_EQ(250, GetGrayPixel(image, 2, 1));
        SetGrayPixel(image, 0, 0, 123);
        EXPECT_EQ(123, image.Row(0)[0]);
        EXPECT_EQ(123, image.Row(0)[2]);
    }
}

// The reader must give GetGrayPixel's level for every pixel, inside and around the
// bitmap, of every depth: palette levels, stride and bottom-up rows all in play.
TEST(DibImage, GreyReaderReadsAsGetGrayPixel)
{
    for (int bpp : {8, 24, 32}) {
        CDibImage image;
        ASSERT_TRUE(image.Create(5, 3, bpp));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5 * bpp / 8; ++x)
                image.Row(y)[x] = static_cast<uint8_t>(37 * y + 11 * x + 3);
        if (bpp == 8) {
            const RgbQuad odd[2] = {{10, 200, 30, 0}, {250, 1, 2, 0}};
            image.SetColorTable(odd, 2, 14);  // indices 14 and 15: not grey
        }
        const CGrayReader reader(image);
        for (int y = -1; y <= 3; ++y)
            for (int x = -1; x <= 5; ++x)
                EXPECT_EQ(GetGrayPixel(image, x, y), reader.At(x, y)) << bpp << ": " << x << "," << y;
    }
    const CDibImage none;
    EXPECT_EQ(0, CGrayReader(none).At(0, 0));
}

TEST(DibImage, EightBitBmpRoundTripKeepsIndicesPaletteAndOrientation)
{
    CDibImage image;
    ASSERT_TRUE(image.Create(10, 6, 8));
    RgbQuad palette[256];
    InitAnalysisPalette(palette);
    image.SetColorTable(palette, 256);
    image.Row(0)[0] = 201; // top left green
    image.Row(5)[9] = 200; // bottom right red

    QTemporaryDir dir;
    const QString path = dir.filePath("1l.bmp");
    ASSERT_TRUE(image.Save(path));
    EXPECT_EQ(14 + 40 + 1024 + 12 * 6, QFile(path).size());

    const QImage viewed(path);
    EXPECT_EQ(qRgb(0, 255, 0), viewed.pixel(0, 0));
    EXPECT_EQ(qRgb(255, 0, 0), viewed.pixel(9, 5));
    EXPECT_EQ(qRgb(255, 255, 255), viewed.pixel(4, 4));

    CDibImage loaded;
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_EQ(8, loaded.GetBPP());
    EXPECT_EQ(10, loaded.GetWidth());
    EXPECT_EQ(201, loaded.Row(0)[0]);
    EXPECT_EQ(200, loaded.Row(5)[9]);
    EXPECT_EQ(0, std::memcmp(loaded.ColorTable(), palette, sizeof palette));
    EXPECT_EQ(255, GetGrayPixel(loaded, 0, 0)); // the largest component of green
}

TEST(DibImage, LoadsColourAndGreyPngsAndSavesThirtyTwoBitPng)
{
    QTemporaryDir dir;
    QImage colour(5, 4, QImage::Format_RGB32);
    colour.fill(qRgb(10, 20, 30));
    colour.setPixel(4, 0, qRgb(200, 100, 50));
    const QString colourPath = dir.filePath("c.png");
    ASSERT_TRUE(colour.save(colourPath));
    CDibImage image;
    ASSERT_TRUE(image.Load(colourPath));
    EXPECT_EQ(24, image.GetBPP());
    EXPECT_EQ(200, GetGrayPixel(image, 4, 0));
    EXPECT_EQ(30, GetGrayPixel(image, 0, 3));

    QImage grey(3, 2, QImage::Format_Grayscale8);
    grey.fill(0);
    grey.setPixel(2, 1, qRgb(90, 90, 90));
    const QString greyPath = dir.filePath("g.png");
    ASSERT_TRUE(grey.save(greyPath));
    ASSERT_TRUE(image.Load(greyPath));
    EXPECT_EQ(8, image.GetBPP());
    EXPECT_EQ(90, image.Row(1)[2]);
    EXPECT_EQ((RgbQuad{90, 90, 90, 0}), image.ColorTable()[90]);

    CDibImage picture;
    ASSERT_TRUE(picture.Create(6, 3, 32));
    SetGrayPixel(picture, 5, 0, 180);
    const QString out = dir.filePath("face.png");
    ASSERT_TRUE(picture.Save(out));
    const QImage saved(out);
    EXPECT_TRUE(saved.hasAlphaChannel());
    EXPECT_EQ(6, saved.width());
    EXPECT_EQ(qRgba(180, 180, 180, 255), saved.pixel(5, 0)); // drawn bitmaps are opaque

    EXPECT_FALSE(image.Load(dir.filePath("none.png")));
    EXPECT_TRUE(image.IsNull());
    EXPECT_FALSE(CDibImage().Save(dir.filePath("empty.bmp")));
}

TEST(DibImage, QImageViewIsTopDown)
{
    CDibImage image;
    ASSERT_TRUE(image.Create(3, 2, 8));
    image.Row(0)[1] = 250;
    const QImage view = image.ToQImage();
    ASSERT_EQ(QImage::Format_Indexed8, view.format());
    EXPECT_EQ(250, view.pixelIndex(1, 0));
    EXPECT_EQ(qRgb(250, 250, 250), view.pixel(1, 0));
    EXPECT_EQ(256, view.colorCount());

    ASSERT_TRUE(image.Create(2, 2, 32));
    EXPECT_EQ(QImage::Format_RGB32, image.ToQImage().format());
    EXPECT_EQ(qRgb(0, 0, 0), image.ToQImage().pixel(0, 0));
}

namespace {

// Leaves freed heap blocks of about `bytes` filled with `value`, where a following
// allocation of that size is likely to land.
void FillFreedHeap(size_t bytes, uint8_t value)
{
    std::vector<void*> blocks;
    for (size_t size : {bytes, bytes + 1024, bytes * 2})
        if (void* p = std::malloc(size)) {
            std::memset(p, value, size);
            blocks.push_back(p);
        }
    for (void* p : blocks)
        std::free(p);
}

void PutLe32(QByteArray& bytes, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(v >> (8 * i));
}

} // namespace

// A file that ends before the pixel bytes its header declares is not an image: it is
// refused like an unreadable file, whatever the heap held before (the reader would
// leave the missing rows as they were in memory).
TEST(DibImage, RefusesAnImageCutShort)
{
    QTemporaryDir dir;
    CDibImage image;
    ASSERT_TRUE(image.Create(192, 288, 8));
    for (int y = 0; y < 288; ++y)
        std::memset(image.Row(y), y % 251, 192);
    const QString bmpPath = dir.filePath("3l.bmp");
    ASSERT_TRUE(image.Save(bmpPath));
    ASSERT_TRUE(CDibImage().Load(bmpPath));
    const QByteArray bmp = ReadBytes(bmpPath);
    QByteArray topDown = bmp;
    PutLe32(topDown, 22, static_cast<uint32_t>(-288));
    ASSERT_TRUE(image.Create(100, 7, 24));
    ASSERT_TRUE(image.Save(dir.filePath("colour.bmp")));
    const QByteArray colour = ReadBytes(dir.filePath("colour.bmp"));
    QImage picture(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) & 255));
    ASSERT_TRUE(picture.save(dir.filePath("whole.png")));
    const QByteArray png = ReadBytes(dir.filePath("whole.png"));

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"bmp cut in half", bmp.left(bmp.size() / 2)},
        {"bmp one byte short", bmp.chopped(1)},
        {"top-down bmp one byte short", topDown.chopped(1)},
        {"24-bit bmp one byte short", colour.chopped(1)},
        {"bmp headers only", bmp.left(54)},
        {"bmp file header only", bmp.left(14)},
        {"png cut in half", png.left(png.size() / 2)},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath("cut");
        WriteBytes(path, c.bytes);
        for (uint8_t fill : {uint8_t(0), uint8_t(0xC5)}) {
            FillFreedHeap(192 * 288, fill);
            CDibImage loaded;
            EXPECT_FALSE(loaded.Load(path)) << c.name << ", heap " << int(fill);
            EXPECT_TRUE(loaded.IsNull()) << c.name;
        }
    }
    WriteBytes(dir.filePath("top-down.bmp"), topDown);
    EXPECT_TRUE(CDibImage().Load(dir.filePath("top-down.bmp")));
}

namespace {

// The palette indices of an 8-bit image, top row first.
std::vector<uint8_t> Indices(const CDibImage& image)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < image.GetHeight(); ++y)
        out.insert(out.end(), image.Row(y), image.Row(y) + image.GetWidth());
    return out;
}

// What the platform's reader makes of a file, in this layout.
CDibImage ReadByToolkit(const QString& path)
{
    CDibImage image;
    EXPECT_TRUE(image.FromQImage(QImage(path))) << path.toStdString();
    return image;
}

void ExpectSamePicture(const CDibImage& expected, const CDibImage& actual, const std::string& name)
{
    ASSERT_FALSE(actual.IsNull()) << name;
    ASSERT_EQ(expected.GetWidth(), actual.GetWidth()) << name;
    ASSERT_EQ(expected.GetHeight(), actual.GetHeight()) << name;
    ASSERT_EQ(expected.GetBPP(), actual.GetBPP()) << name;
    for (int y = 0; y < expected.GetHeight(); ++y) {
        ASSERT_EQ(0, std::memcmp(expected.Row(y), actual.Row(y), size_t(expected.GetWidth()) * expected.GetBPP() / 8))
            << name << ", row " << y;
    }
    if (expected.GetBPP() == 8) {
        EXPECT_EQ(0, std::memcmp(expected.ColorTable(), actual.ColorTable(), 256 * sizeof(RgbQuad))) << name;
    }
}

QImage ColourPicture(int w, int h)
{
    QImage picture(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture.setPixel(x, y, qRgb(x * 9 & 255, y * 13 & 255, (x * y) & 255));
    return picture;
}

} // namespace

// Files that loaded before keep loading with the pixels the reader gives them.
TEST(DibImage, LoadsBitmapsPngAndJpeg)
{
    QTemporaryDir dir;
    CDibImage eight;
    ASSERT_TRUE(eight.Create(13, 5, 8));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            eight.Row(y)[x] = uint8_t(x * 19 + y);
    ASSERT_TRUE(eight.Save(dir.filePath("8.bmp")));
    CDibImage colour;
    ASSERT_TRUE(colour.FromQImage(ColourPicture(7, 6)));
    ASSERT_TRUE(colour.Save(dir.filePath("24.bmp")));
    CDibImage wide;
    ASSERT_TRUE(wide.Create(7, 6, 32));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x)
            SetGrayPixel(wide, x, y, uint8_t(30 * x + y));
    ASSERT_TRUE(wide.Save(dir.filePath("32.bmp")));
    QByteArray topDown = ReadBytes(dir.filePath("8.bmp"));
    PutLe32(topDown, 22, static_cast<uint32_t>(-5));
    WriteBytes(dir.filePath("top-down.bmp"), topDown);
    ASSERT_TRUE(ColourPicture(9, 4).save(dir.filePath("c.png")));
    ASSERT_TRUE(ColourPicture(16, 16).save(dir.filePath("c.jpg"), "JPEG"));

    for (const char* name : {"8.bmp", "24.bmp", "32.bmp", "top-down.bmp", "c.png", "c.jpg"}) {
        CDibImage loaded;
        ASSERT_TRUE(loaded.Load(dir.filePath(name))) << name;
        ExpectSamePicture(ReadByToolkit(dir.filePath(name)), loaded, name);
    }
    // The top-down bitmap is the same picture as the bottom-up one.
    CDibImage flipped;
    ASSERT_TRUE(flipped.Load(dir.filePath("top-down.bmp")));
    for (int y = 0; y < 5; ++y)
        EXPECT_EQ(0, std::memcmp(flipped.Row(y), eight.Row(4 - y), 13)) << y;
}

// A picture saved under another format's suffix loads as what it is.
TEST(DibImage, LoadsAPictureByItsContentWhateverItsSuffix)
{
    QTemporaryDir dir;
    const QImage picture = ColourPicture(12, 10);
    ASSERT_TRUE(picture.save(dir.filePath("right.png"), "PNG"));
    ASSERT_TRUE(picture.save(dir.filePath("right.jpg"), "JPEG"));
    CDibImage bitmap;
    ASSERT_TRUE(bitmap.Create(12, 10, 8));
    SetGrayPixel(bitmap, 3, 4, 200);
    ASSERT_TRUE(bitmap.Save(dir.filePath("right.bmp")));

    const struct {
        const char* from;
        const char* as;
    } cases[] = {
        {"right.png", "png-named.bmp"}, {"right.png", "png-named.jpg"}, {"right.jpg", "jpeg-named.png"},
        {"right.bmp", "bmp-named.png"}, {"right.bmp", "bmp-named.jpg"}, {"right.png", "png-no-suffix"},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.as);
        WriteBytes(path, ReadBytes(dir.filePath(c.from)));
        CDibImage loaded;
        ASSERT_TRUE(loaded.Load(path)) << c.as;
        ExpectSamePicture(ReadByToolkit(dir.filePath(c.from)), loaded, c.as);
    }
    // Cut short, a mislabelled bitmap is still refused.
    const QByteArray cut = ReadBytes(dir.filePath("right.bmp")).chopped(1);
    for (const char* name : {"cut.png", "cut.jpg", "cut.bmp"}) {
        WriteBytes(dir.filePath(name), cut);
        EXPECT_FALSE(CDibImage().Load(dir.filePath(name))) << name;
    }
}

namespace {

// Run-length codes of an RLE8 or RLE4 bitmap.
struct RleCodes {
    int bits = 8;
    QByteArray bytes;

    RleCodes& Run(int count, int index) // RLE4: count pixels alternating index's two nibbles
    {
        bytes.append(char(count)).append(char(index));
        return *this;
    }
    RleCodes& Literal(const std::vector<int>& indices)
    {
        bytes.append(char(0)).append(char(indices.size()));
        QByteArray data;
        for (size_t i = 0; i < indices.size(); ++i) {
            if (bits == 8)
                data.append(char(indices[i]));
            else if (i % 2 == 0)
                data.append(char(indices[i] << 4));
            else
                data.back() = char(data.back() | indices[i]);
        }
        if (data.size() % 2)
            data.append(char(0));
        bytes.append(data);
        return *this;
    }
    RleCodes& LineEnd() { return Escape(0); }
    RleCodes& BitmapEnd() { return Escape(1); }
    RleCodes& Jump(int dx, int dy)
    {
        Escape(2);
        bytes.append(char(dx)).append(char(dy));
        return *this;
    }
    RleCodes& Escape(int code)
    {
        bytes.append(char(0)).append(char(code));
        return *this;
    }
};

// An RLE bitmap file with a palette of `colours` entries (i, 255 - i, 7 i).
QByteArray RleBmp(const RleCodes& codes, int width, int height, int colours = 0)
{
    const int entries = colours ? colours : 1 << codes.bits;
    QByteArray file(14 + 40 + 4 * entries, '\0');
    const int offset = int(file.size());
    file.append(codes.bytes);
    file[0] = 'B';
    file[1] = 'M';
    PutLe32(file, 2, uint32_t(file.size()));
    PutLe32(file, 10, uint32_t(offset));
    PutLe32(file, 14, 40);
    PutLe32(file, 18, uint32_t(width));
    PutLe32(file, 22, uint32_t(height));
    file[26] = 1;
    file[28] = char(codes.bits);
    PutLe32(file, 30, codes.bits == 8 ? 1 : 2);
    PutLe32(file, 34, uint32_t(codes.bytes.size()));
    PutLe32(file, 46, uint32_t(colours));
    for (int i = 0; i < entries; ++i) {
        file[54 + 4 * i] = char(i * 7);
        file[55 + 4 * i] = char(255 - i);
        file[56 + 4 * i] = char(i);
    }
    return file;
}

// Loads `path` after the heap's fresh blocks have been filled with a byte made of `perturb`
// (glibc's MALLOC_PERTURB_), so that a pixel left unset shows.
bool LoadWithHeap(CDibImage& image, const QString& path, int perturb, size_t bytes)
{
#ifdef M_PERTURB
    mallopt(M_PERTURB, perturb);
#endif
    FillFreedHeap(bytes, uint8_t(perturb));
    const bool loaded = image.Load(path);
#ifdef M_PERTURB
    mallopt(M_PERTURB, 0);
#endif
    return loaded;
}

} // namespace

// Pixels that the codes of an RLE bitmap skip or never reach are palette entry 0,
// whatever the memory held; the rest are what the codes say.
TEST(DibImage, RleBitmapsLeaveNoPixelUnset)
{
    struct Case {
        const char* name;
        int width, height;
        RleCodes codes;
        std::vector<std::pair<int, int>> set; // (offset from the top left, index) in the top-down picture
    };
    // Whole picture rows (top row 0) of one index.
    const auto rows = [](int width, std::vector<std::pair<int, int>> rowAndIndex) {
        std::vector<std::pair<int, int>> set;
        for (auto [row, index] : rowAndIndex)
            for (int x = 0; x < width; ++x)
                set.push_back({row * width + x, index});
        return set;
    };
    std::vector<Case> cases;
    // 256 x 256, two rows of codes and the end of the bitmap.
    cases.push_back({"rle8 two rows then end", 256, 256,
                     RleCodes{8, {}}.Run(255, 9).Run(1, 9).LineEnd().Run(200, 4).Run(56, 4).LineEnd().BitmapEnd(),
                     rows(256, {{255, 9}, {254, 4}})});
    {
        Case c{"rle8 short lines", 40, 3,
               RleCodes{8, {}}.Run(5, 7).LineEnd().Literal({1, 2, 3}).LineEnd().Run(40, 5).BitmapEnd(), rows(40, {{0, 5}})};
        c.set.insert(c.set.end(), {{80, 7}, {81, 7}, {82, 7}, {83, 7}, {84, 7}, {40, 1}, {41, 2}, {42, 3}});
        cases.push_back(c);
    }
    {
        Case c{"rle8 jump", 30, 20, RleCodes{8, {}}.Run(2, 3).Jump(10, 5).Run(3, 8).Jump(0, 13).Literal({6, 6, 6})
                                      .BitmapEnd(), {}};
        c.set = {{19 * 30 + 0, 3}, {19 * 30 + 1, 3}, {14 * 30 + 12, 8}, {14 * 30 + 13, 8}, {14 * 30 + 14, 8},
                 {1 * 30 + 15, 6}, {1 * 30 + 16, 6}, {1 * 30 + 17, 6}};
        cases.push_back(c);
    }
    {
        Case c{"rle4 jump and short lines", 21, 4, RleCodes{4, {}}.Run(5, 0x3a).LineEnd().Jump(4, 1)
                                                     .Literal({1, 2, 3}).BitmapEnd(), {}};
        c.set = {{63, 3}, {64, 10}, {65, 3}, {66, 10}, {67, 3}, {21 + 4, 1}, {21 + 5, 2}, {21 + 6, 3}};
        cases.push_back(c);
    }
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString path = dir.filePath("rle.bmp");
        WriteBytes(path, RleBmp(c.codes, c.width, c.height));
        std::vector<uint8_t> expected(size_t(c.width) * c.height, 0);
        for (auto [at, index] : c.set)
            expected[size_t(at)] = uint8_t(index);
        for (int perturb : {0, 1, 77, 200}) {
            CDibImage loaded;
            ASSERT_TRUE(LoadWithHeap(loaded, path, perturb, size_t(c.width) * c.height)) << c.name;
            ASSERT_EQ(8, loaded.GetBPP());
            EXPECT_EQ(expected, Indices(loaded)) << c.name << ", heap " << perturb;
            EXPECT_EQ((RgbQuad{7, 254, 1, 0}), loaded.ColorTable()[1]) << c.name;
        }
    }
}

// RLE codes that end before the end of the bitmap: the file was cut short.
TEST(DibImage, RefusesAnRleBitmapCutShort)
{
    const RleCodes whole8 = RleCodes{8, {}}.Run(16, 2).LineEnd().Literal({1, 2, 3, 4, 5}).Jump(3, 1).Run(4, 9)
                                .LineEnd().BitmapEnd();
    const RleCodes whole4 = RleCodes{4, {}}.Run(16, 0x21).LineEnd().Literal({1, 2, 3, 4, 5}).LineEnd().BitmapEnd();
    QTemporaryDir dir;
    const QString path = dir.filePath("rle.bmp");
    for (const RleCodes& whole : {whole8, whole4}) {
        WriteBytes(path, RleBmp(whole, 16, 8));
        EXPECT_TRUE(CDibImage().Load(path)) << whole.bits;
        // Every cut: inside a run, a literal, a jump, an escape, and the whole end code.
        for (qsizetype keep = 0; keep < whole.bytes.size(); ++keep) {
            RleCodes cut{whole.bits, whole.bytes.left(keep)};
            WriteBytes(path, RleBmp(cut, 16, 8));
            for (int perturb : {0, 77}) {
                CDibImage loaded;
                EXPECT_FALSE(LoadWithHeap(loaded, path, perturb, 16 * 8)) << whole.bits << " cut to " << keep;
                EXPECT_TRUE(loaded.IsNull());
            }
        }
    }
    // 256 x 256 whose codes fill two rows and stop.
    WriteBytes(path, RleBmp(RleCodes{8, {}}.Run(255, 9).Run(1, 9).LineEnd().Run(255, 4).Run(1, 4).LineEnd(), 256, 256));
    EXPECT_FALSE(CDibImage().Load(path));
}

// Codes that stop after the last pixel leave nothing unset: the file is whole, with or
// without its final line end or end code, whatever its image-size field states. Codes
// that stop before it are a file cut short.
TEST(DibImage, RleCodesThatSetTheLastPixelAreWhole)
{
    const auto overstated = [](QByteArray file) {
        PutLe32(file, 34, uint32_t(file.size()) + 100);
        return file;
    };
    const struct {
        const char* name;
        QByteArray file;
        std::vector<int> rows; // top row first, when it loads
    } cases[] = {
        {"rle8 ends at its last pixel", RleBmp(RleCodes{8, {}}.Run(4, 0).LineEnd().Run(4, 1), 4, 2), {1, 1, 1, 1, 0, 0, 0, 0}},
        {"rle8 last row a literal", RleBmp(RleCodes{8, {}}.Run(4, 2).LineEnd().Literal({3, 4, 5, 6}), 4, 2),
         {3, 4, 5, 6, 2, 2, 2, 2}},
        {"rle4 ends at its last pixel", RleBmp(RleCodes{4, {}}.Run(4, 0x12).LineEnd().Run(4, 0x34), 4, 2),
         {3, 4, 3, 4, 1, 2, 1, 2}},
        {"top-down ends at its last pixel", RleBmp(RleCodes{8, {}}.Run(4, 0).LineEnd().Run(4, 1), 4, -2),
         {0, 0, 0, 0, 1, 1, 1, 1}},
        {"size field overstated", overstated(RleBmp(RleCodes{8, {}}.Run(4, 7).LineEnd().Run(4, 8).BitmapEnd(), 4, 2)),
         {8, 8, 8, 8, 7, 7, 7, 7}},
        {"size field overstated, ends at its last pixel",
         overstated(RleBmp(RleCodes{8, {}}.Run(4, 7).LineEnd().Run(4, 8), 4, 2)), {8, 8, 8, 8, 7, 7, 7, 7}},
        {"stops a pixel short", RleBmp(RleCodes{8, {}}.Run(4, 0).LineEnd().Run(3, 1), 4, 2), {}},
        {"stops at the end of the first row", RleBmp(RleCodes{8, {}}.Run(4, 0), 4, 2), {}},
        {"stops after a line end into the last row", RleBmp(RleCodes{8, {}}.Run(4, 0).LineEnd(), 4, 2), {}},
        {"size field overstated, stops a pixel short",
         overstated(RleBmp(RleCodes{8, {}}.Run(4, 0).LineEnd().Run(3, 1), 4, 2)), {}},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("rle.bmp");
    for (const auto& c : cases) {
        WriteBytes(path, c.file);
        for (int perturb : {0, 77}) {
            CDibImage loaded;
            const bool whole = !c.rows.empty();
            ASSERT_EQ(LoadWithHeap(loaded, path, perturb, 8), whole) << c.name;
            if (whole)
                EXPECT_EQ(Indices(loaded), std::vector<uint8_t>(c.rows.begin(), c.rows.end())) << c.name;
            else
                EXPECT_TRUE(loaded.IsNull()) << c.name;
        }
    }
}

// Whole RLE files, every pixel set, load with the pixels and colours the reader gives them.
TEST(DibImage, WholeRleBitmapsLoadAsTheReaderReadsThem)
{
    QTemporaryDir dir;
    for (int bits : {8, 4}) {
        for (bool topDown : {false, true}) {
            for (int colours : {0, 16}) {
                const int width = 37, height = 11;
                RleCodes codes{bits, {}};
                for (int y = 0; y < height; ++y) {
                    int x = 0;
                    for (int part = 0; x < width; ++part) {
                        const int n = std::min(width - x, 3 + (part * 5 + y) % 9);
                        if (part % 2 == 0 || n < 3) {
                            const int v = (y * 17 + part * 3) % (colours ? colours : 1 << bits);
                            codes.Run(n, bits == 8 ? v : (v & 15) << 4 | ((v * 3 + 1) & 15));
                        } else {
                            std::vector<int> literal;
                            for (int i = 0; i < n; ++i)
                                literal.push_back((x + i + y) % 16);
                            codes.Literal(literal);
                        }
                        x += n;
                    }
                    codes.LineEnd();
                }
                codes.BitmapEnd();
                const std::string name = "rle" + std::to_string(bits) + (topDown ? " top-down" : "")
                                       + (colours ? " 16 colours" : "");
                const QString path = dir.filePath("whole.bmp");
                WriteBytes(path, RleBmp(codes, width, topDown ? -height : height, colours));
                CDibImage loaded;
                ASSERT_TRUE(loaded.Load(path)) << name;
                ExpectSamePicture(ReadByToolkit(path), loaded, name);
            }
        }
    }
}

// The reader's own limit would refuse such a picture; the program lets it load up to its own.
TEST(DibImage, LoadsAGreyPictureOfFiveThousandBySevenThousand)
{
    const int before = QImageReader::allocationLimit();
    SetImageReaderLimit();
    QTemporaryDir dir;
    {
        QImage page(5000, 7000, QImage::Format_Grayscale8);
        page.fill(230);
        page.scanLine(0)[0] = 1;
        page.scanLine(6999)[4999] = 2;
        ASSERT_TRUE(page.save(dir.filePath("page.png")));
    }
    CDibImage image;
    EXPECT_TRUE(image.Load(dir.filePath("page.png")));
    EXPECT_EQ(5000, image.GetWidth());
    EXPECT_EQ(7000, image.GetHeight());
    EXPECT_EQ(8, image.GetBPP());
    if (!image.IsNull()) {
        EXPECT_EQ(1, image.Row(0)[0]);
        EXPECT_EQ(2, image.Row(6999)[4999]);
        EXPECT_EQ(230, image.Row(3500)[2500]);
    }
    QImageReader::setAllocationLimit(before);
}

namespace {

void PutLe16(QByteArray& bytes, int at, uint32_t v)
{
    bytes[at] = char(v);
    bytes[at + 1] = char(v >> 8);
}

// A ".bmp" laid out field by field: the info header (the 12-byte one with 16-bit sides),
// `maskBytes` bytes of bit masks, `entries` colour-table entries (3 bytes each after the
// 12-byte header), then the rows at `offset` (0: right after the table). Row byte i is
// (7 i + 3) mod 251.
struct BmpLayout {
    uint32_t infoSize = 40;
    int width = 6;
    int height = 300;
    int bits = 8;
    uint32_t compression = 0;
    uint32_t used = 0;
    int maskBytes = 0;
    int entries = 0;
    int offset = 0;

    int Stride() const { return (width * bits + 31) / 32 * 4; }
    QByteArray File() const
    {
        QByteArray info(int(infoSize), '\0');
        PutLe32(info, 0, infoSize);
        if (infoSize == 12) {
            PutLe16(info, 4, uint32_t(width));
            PutLe16(info, 6, uint32_t(height));
            PutLe16(info, 8, 1);
            PutLe16(info, 10, uint32_t(bits));
        } else {
            PutLe32(info, 4, uint32_t(width));
            PutLe32(info, 8, uint32_t(height));
            PutLe16(info, 12, 1);
            PutLe16(info, 14, uint32_t(bits));
            PutLe32(info, 16, compression);
            PutLe32(info, 32, used);
            if (infoSize >= 108 && compression == 3) { // masks inside the header
                PutLe32(info, 40, 0xff0000);
                PutLe32(info, 44, 0xff00);
                PutLe32(info, 48, 0xff);
            }
        }
        QByteArray masks;
        for (uint32_t mask : {bits == 16 ? 0xf800u : 0xff0000u, bits == 16 ? 0x07e0u : 0xff00u, bits == 16 ? 0x1fu : 0xffu})
            for (int i = 0; i < 4; ++i)
                masks.append(char(mask >> (8 * i)));
        QByteArray table;
        for (int i = 0; i < entries; ++i) {
            table.append(char(i * 3)).append(char(255 - i)).append(char(i * 5));
            if (infoSize != 12)
                table.append('\0');
        }
        QByteArray file = QByteArray("BM") + QByteArray(12, '\0') + info + masks.left(maskBytes) + table;
        const int rowsAt = offset ? offset : int(file.size());
        file = file.leftJustified(rowsAt, '\x55');
        for (int i = 0; i < Stride() * std::abs(height); ++i)
            file.append(char((7 * i + 3) % 251));
        PutLe32(file, 2, uint32_t(file.size()));
        PutLe32(file, 10, uint32_t(rowsAt));
        return file;
    }
};

} // namespace

// A bitmap whose colour table or bit masks need more room than its pixel offset leaves
// has its rows read from later in the file than the offset says: they are refused when
// the file holds them only from the offset, and load as before when the table or masks
// fit.
TEST(DibImage, RowsAreReadWhereTheTableAndMasksEnd)
{
    const struct {
        const char* name;
        BmpLayout layout;
        bool loads;
    } cases[] = {
        {"8-bit, count 3, two entries", {.used = 3, .entries = 2}, false},
        {"8-bit, count 3, three entries", {.used = 3, .entries = 3}, true},
        {"8-bit, count 3, offset past the table", {.used = 3, .entries = 3, .offset = 100}, true},
        {"8-bit, count 0, four entries", {.entries = 4}, false},
        {"8-bit, count 0, 256 entries", {.entries = 256}, true},
        {"12-byte header, four 3-byte entries", {.infoSize = 12, .entries = 4}, false},
        {"12-byte header, 256 3-byte entries", {.infoSize = 12, .entries = 256}, true},
        {"64-byte header, no table", {.infoSize = 64}, false},
        {"64-byte header, 256 entries", {.infoSize = 64, .entries = 256}, true},
        {"108-byte header, count 200, four entries", {.infoSize = 108, .used = 200, .entries = 4}, false},
        {"124-byte header, count 200, four entries", {.infoSize = 124, .used = 200, .entries = 4}, false},
        {"124-byte header, count 200, 200 entries", {.infoSize = 124, .used = 200, .entries = 200}, true},
        {"4-bit, four of 16 entries", {.width = 7, .bits = 4, .entries = 4}, false},
        {"4-bit, 16 entries", {.width = 7, .bits = 4, .entries = 16}, true},
        {"16-bit bit fields, no masks", {.bits = 16, .compression = 3}, false},
        {"16-bit bit fields, masks", {.bits = 16, .compression = 3, .maskBytes = 12}, true},
        {"32-bit bit fields, two masks", {.bits = 32, .compression = 3, .maskBytes = 8}, false},
        {"32-bit bit fields, masks", {.bits = 32, .compression = 3, .maskBytes = 12}, true},
        {"64-byte header, 16-bit bit fields, no masks", {.infoSize = 64, .bits = 16, .compression = 3}, false},
        {"108-byte header, 32-bit bit fields in the header", {.infoSize = 108, .bits = 32, .compression = 3}, true},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("layout.bmp");
    for (const auto& c : cases) {
        const QByteArray file = c.layout.File();
        WriteBytes(path, file);
        EXPECT_EQ(BmpFileIsWhole({reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size())},
                                 uint64_t(file.size())),
                  c.loads)
            << c.name;
        CDibImage first, second;
        const bool loaded = LoadWithHeap(first, path, 0, size_t(file.size()));
        EXPECT_EQ(loaded, c.loads) << c.name;
        if (!loaded || !c.loads)
            continue;
        ASSERT_TRUE(LoadWithHeap(second, path, 77, size_t(file.size()))) << c.name;
        ExpectSamePicture(first, second, c.name);
        if (c.layout.bits == 8) { // the bottom row is stored first
            std::vector<uint8_t> expected;
            for (int y = c.layout.height - 1; y >= 0; --y)
                for (int x = 0; x < c.layout.width; ++x)
                    expected.push_back(uint8_t((7 * (y * c.layout.Stride() + x) + 3) % 251));
            EXPECT_EQ(expected, Indices(first)) << c.name;
        }
    }
}

namespace {

// A GIF of `screenWidth` x `screenHeight` whose first frame lies at (left, top), with
// `extensions` (raw blocks) before it. Indices are coded with 2-bit codes, a clear code
// after every second one, so that the code width never grows.
struct GifLayout {
    int screenWidth = 8, screenHeight = 6;
    int globalEntries = 0; // 0: none
    int background = 0;
    QByteArray extensions = {};
    int left = 0, top = 0, width = 8, height = 6;
    int localEntries = 0; // 0: none

    static int SizeBits(int entries) { return entries <= 2 ? 0 : entries <= 4 ? 1 : entries <= 8 ? 2 : 3; }
    static QByteArray Table(int entries, int shade)
    {
        QByteArray table;
        for (int i = 0; i < entries; ++i)
            table.append(char(shade + 40 * i)).append(char(shade + 40 * i + 1)).append(char(shade + 40 * i + 2));
        return table;
    }
    QByteArray File() const
    {
        QByteArray file("GIF89a");
        PutLe16(file.append(QByteArray(4, '\0')), 6, uint32_t(screenWidth));
        PutLe16(file, 8, uint32_t(screenHeight));
        file.append(char(globalEntries ? 0x80 | SizeBits(globalEntries) : 0)).append(char(background)).append('\0');
        if (globalEntries)
            file.append(Table(globalEntries, 100));
        file.append(extensions);
        QByteArray descriptor(10, '\0');
        descriptor[0] = ',';
        PutLe16(descriptor, 1, uint32_t(left));
        PutLe16(descriptor, 3, uint32_t(top));
        PutLe16(descriptor, 5, uint32_t(width));
        PutLe16(descriptor, 7, uint32_t(height));
        descriptor[9] = char(localEntries ? 0x80 | SizeBits(localEntries) : 0);
        file.append(descriptor);
        if (localEntries)
            file.append(Table(localEntries, 10));
        std::vector<int> codes{4};
        for (int i = 0; i < width * height; ++i) {
            codes.push_back(i % 2);
            if (i % 2)
                codes.push_back(4);
        }
        codes.push_back(5);
        QByteArray data;
        uint32_t accumulator = 0;
        int bits = 0;
        for (int code : codes) {
            accumulator |= uint32_t(code) << bits;
            for (bits += 3; bits >= 8; bits -= 8, accumulator >>= 8)
                data.append(char(accumulator));
        }
        if (bits)
            data.append(char(accumulator));
        file.append(char(2));
        for (qsizetype at = 0; at < data.size(); at += 255)
            file.append(char(std::min<qsizetype>(255, data.size() - at))).append(data.mid(at, 255));
        return file.append('\0').append(';');
    }
};

QByteArray GraphicControl(bool transparent, int index)
{
    return QByteArray("!\xf9\x04", 3).append(char(transparent ? 1 : 0)).append(2, '\0').append(char(index)).append('\0');
}

// An icon (type 1) or cursor (type 2) file whose one entry, of `width` x `height` at
// `bits`, is `picture`.
QByteArray IconFile(int width, int height, int bits, const QByteArray& picture, int type = 1)
{
    QByteArray file(6 + 16, '\0');
    PutLe16(file, 2, uint32_t(type));
    PutLe16(file, 4, 1);
    file[6] = char(width);
    file[7] = char(height);
    PutLe16(file, 10, 1);
    PutLe16(file, 12, uint32_t(bits));
    PutLe32(file, 14, uint32_t(picture.size()));
    PutLe32(file, 18, uint32_t(file.size()));
    return file + picture;
}

// The icon with its entry claiming every byte from its picture's offset to the file's end.
QByteArray ClaimingToTheEnd(QByteArray icon)
{
    PutLe32(icon, 14, 0xffffffffu);
    return icon;
}

// An icon file with one `bits`-bit bitmap picture of 8 x 8 whose header states `colours`.
QByteArray Icon(int bits, uint32_t colours)
{
    const int entries = bits <= 8 ? 1 << bits : 0;
    const int stride = (8 * bits + 31) / 32 * 4;
    QByteArray picture(40, '\0');
    PutLe32(picture, 0, 40);
    PutLe32(picture, 4, 8);
    PutLe32(picture, 8, 16); // the picture and its mask
    PutLe16(picture, 12, 1);
    PutLe16(picture, 14, uint32_t(bits));
    PutLe32(picture, 32, colours);
    for (int i = 0; i < 4 * entries + stride * 8; ++i)
        picture.append(char(i * 13 + 5));
    picture.append(QByteArray(4 * 8, '\0')); // mask: all shown
    return IconFile(8, 8, bits, picture);
}

uint32_t Crc32(const QByteArray& bytes)
{
    uint32_t crc = 0xffffffffu;
    for (char ch : bytes) {
        crc ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    }
    return ~crc;
}

QByteArray PngChunk(const char* type, const QByteArray& data)
{
    QByteArray chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(char(data.size() >> shift));
    const QByteArray body = QByteArray(type) + data;
    const uint32_t crc = Crc32(body);
    chunk.append(body);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(char(crc >> shift));
    return chunk;
}

// A 16-bit RGB PNG of 5 x 3 whose pixel (x, y) is (40 x, 20 y, 200 - 30 x) on 8 bits,
// each sample stored as that value times 257; `transparentChunks` "tRNS" chunks name the
// colour of pixel (1, 1). `before` (whole chunks) comes right after the header chunk.
QByteArray Png16(int transparentChunks, bool interlaced, const QByteArray& before = {})
{
    const int width = 5, height = 3;
    QByteArray header;
    for (int v : {0, 0, 0, width, 0, 0, 0, height})
        header.append(char(v));
    header.append(char(16)).append(char(2)).append('\0').append('\0').append(char(interlaced ? 1 : 0));
    const auto sample = [](QByteArray& out, int v) { out.append(char(v)).append(char(v)); };
    QByteArray raw;
    const auto row = [&](int y, int fromX, int stepX) {
        raw.append('\0');
        for (int x = fromX; x < width; x += stepX) {
            sample(raw, 40 * x);
            sample(raw, 20 * y);
            sample(raw, 200 - 30 * x);
        }
    };
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            row(y, 0, 1);
    } else { // the seven passes of an image this small: (0,0) (4,0) - (0,4) (2,0) - (0,2) (1,0) (0,1)
        const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : passes) {
            if (p[0] >= width)
                continue;
            for (int y = p[1]; y < height; y += p[3])
                row(y, p[0], p[2]);
        }
    }
    QByteArray file("\x89PNG\r\n\x1a\n");
    file += PngChunk("IHDR", header) + before;
    QByteArray colour;
    for (int v : {40, 20, 170})
        sample(colour, v);
    for (int i = 0; i < transparentChunks; ++i)
        file += PngChunk("tRNS", colour);
    return file + PngChunk("IDAT", qCompress(raw).mid(4)) + PngChunk("IEND", {});
}

// The same picture as Png16 as an 8-bit RGB PNG.
QByteArray Png8()
{
    QImage image(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, qRgb(40 * x, 20 * y, 200 - 30 * x));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// What the load probe prints for `path` (see LoadProbe.cpp), run in a process of its own
// with `environment` set over this one's and, when `limitMb` is given, that address-space
// limit; how it ended when it did not end normally.
std::string LoadInChild(const QString& path, const std::vector<std::string>& environment, int limitMb = 0)
{
    std::vector<std::string> args{TESSA_LOAD_PROBE, path.toStdString()};
    if (limitMb)
        args.push_back(std::to_string(limitMb));
    std::vector<std::string> env = environment;
    const auto overridden = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(environment.begin(), environment.end(), [&](const std::string& e) { return e.starts_with(name); });
    };
    for (char** e = environ; *e; ++e)
        if (!overridden(*e))
            env.push_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    for (auto& e : env)
        envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            printed.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    close(out[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return "not started";
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0)
        return "exited with " + std::to_string(WEXITSTATUS(status));
    return printed;
}

// The environment of a child whose allocator has no thread cache and fills every block
// it hands out with a byte made of `fill`, so that a pixel left unset shows.
std::vector<std::string> HeapFill(int fill)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=" + std::to_string(fill),
            "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":malloc_fill_byte=" + std::to_string(fill ^ 0xff)
                + ":max_malloc_fill_size=16777216"};
}

} // namespace

// Pictures the toolkit reads, whose reader would leave part of them as the memory held:
// refused, or (a 16-bit RGB PNG with a transparent colour, alone or in an icon) loaded
// with the file's own colours. The rest load as before, the same whatever the memory
// held: each is loaded in two processes whose heaps fill what they hand out with
// different bytes.
TEST(DibImage, ToolkitReadPicturesHoldOnlyTheirFilesBytes)
{
    const QByteArray looping = QByteArray("!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    const struct {
        const char* name;
        QByteArray file;
        bool loads;
        bool ownColours = false; // the colours of Png16 on 24 bits
        QByteArray sameAs = {};  // loads as this file does
    } cases[] = {
        {"gif: own table, part covered, background", GifLayout{.globalEntries = 4, .background = 1, .left = 2, .top = 1,
                                                               .width = 4, .height = 3, .localEntries = 4}.File(), false},
        {"gif: own table, part covered, transparent index",
         GifLayout{.extensions = GraphicControl(true, 2), .left = 2, .top = 1, .width = 4, .height = 3, .localEntries = 4}
             .File(),
         false},
        {"gif: the same after a looping block",
         GifLayout{.extensions = looping + GraphicControl(true, 3), .left = 1, .width = 7, .localEntries = 4}.File(),
         false},
        {"gif: own table, part covered, transparent index past it",
         GifLayout{.extensions = GraphicControl(true, 4), .left = 2, .top = 1, .width = 4, .height = 3, .localEntries = 4}
             .File(),
         true},
        {"gif: own table, part covered, no fill colour",
         GifLayout{.left = 2, .top = 1, .width = 4, .height = 3, .localEntries = 4}.File(), true},
        {"gif: own table, whole screen covered",
         GifLayout{.globalEntries = 4, .background = 1, .localEntries = 4}.File(), true},
        {"gif: global table, part covered",
         GifLayout{.globalEntries = 4, .background = 1, .left = 2, .top = 1, .width = 4, .height = 3}.File(), true},
        {"icon: 4-bit, count 2^31", Icon(4, 0x80000000u), false},
        {"icon: 4-bit, count 2^32 - 1", Icon(4, 0xffffffffu), false},
        {"icon: 4-bit, count 0", Icon(4, 0), true},
        {"icon: 8-bit, count 2^31", Icon(8, 0x80000000u), true},
        {"icon: 1-bit, count 0", Icon(1, 0), true},
        {"png: 16-bit RGB", Png16(0, false), true, true},
        {"png: 16-bit RGB, transparent colour", Png16(1, false), true, true},
        {"png: 16-bit RGB, transparent colour, interlaced", Png16(1, true), true, true},
        {"png: 16-bit RGB, three transparent colour chunks", Png16(3, false), true, true},
        {"icon: 16-bit RGB png", IconFile(5, 3, 32, Png16(0, false)), true, true, Png16(0, false)},
        {"icon: 16-bit RGB png, transparent colour", IconFile(5, 3, 32, Png16(1, false)), true, true},
        {"icon: 16-bit RGB png, transparent colour, interlaced", IconFile(5, 3, 32, Png16(1, true)), true, true},
        {"cursor: 16-bit RGB png, transparent colour", IconFile(5, 3, 32, Png16(1, false), 2), true, true},
        {"icon: 8-bit RGB png", IconFile(5, 3, 32, Png8()), true, false, Png8()},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("picture");
    const QString alonePath = dir.filePath("alone");
    for (const auto& c : cases) {
        WriteBytes(path, c.file);
        const std::string first = LoadInChild(path, HeapFill(0x11));
        EXPECT_EQ(first.starts_with("loaded"), c.loads) << c.name << ": " << first;
        if (!c.loads)
            continue;
        EXPECT_EQ(first, LoadInChild(path, HeapFill(0x77))) << c.name;
        CDibImage loaded;
        ASSERT_TRUE(loaded.Load(path)) << c.name;
        if (!c.sameAs.isEmpty()) {
            WriteBytes(alonePath, c.sameAs);
            ExpectSamePicture(ReadByToolkit(alonePath), loaded, c.name);
        }
        if (!c.ownColours)
            continue;
        EXPECT_EQ(24, loaded.GetBPP()) << c.name;
        if (loaded.GetBPP() != 24 || loaded.GetWidth() != 5 || loaded.GetHeight() != 3)
            continue;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(0, std::memcmp(loaded.Row(y) + 3 * x,
                                         std::array<uint8_t, 3>{uint8_t(200 - 30 * x), uint8_t(20 * y),
                                                                uint8_t(40 * x)}.data(), 3))
                    << c.name << " at " << x << "," << y;
    }
    // The background of a frame that leaves part of the screen uncovered, from the global table.
    WriteBytes(path, GifLayout{.globalEntries = 4, .background = 1, .left = 2, .top = 1, .width = 4, .height = 3}.File());
    CDibImage gif;
    ASSERT_TRUE(gif.Load(path));
    EXPECT_EQ((std::array<uint8_t, 3>{142, 141, 140}), (std::array<uint8_t, 3>{gif.Row(0)[0], gif.Row(0)[1], gif.Row(0)[2]}));
}

namespace {

// Bytes in memory, read unbuffered, counting what is asked of them: reads and seeks.
class CountingDevice : public QBuffer {
public:
    explicit CountingDevice(const QByteArray& bytes)
    {
        setData(bytes);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool seek(qint64 pos) override
    {
        ++seeks;
        return QBuffer::seek(pos);
    }
    int reads = 0;
    int seeks = 0;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        ++reads;
        return QBuffer::readData(data, maxSize);
    }
};

} // namespace

// Millions of tiny blocks before the picture are walked front to back in a few large
// reads, not a seek and a read each, and judged as a file of few blocks is.
TEST(DibImage, PictureChecksReadAFileOfManyTinyBlocksInFewLargeReads)
{
    using picture_guard::Verdict;
    constexpr int kMb = 1 << 20;
    const QByteArray comment = QByteArray("!\xfe", 2) + QByteArray("\x01" "c", 2).repeated(2 * kMb) + QByteArray(1, '\0');
    const QByteArray chunks = PngChunk("tEXt", {}).repeated(4 * kMb / 12);
    const QByteArray bare = Png16(0, false, chunks);
    const struct {
        const char* name;
        QByteArray file;
        Verdict verdict;
        QByteArray held = {};
    } cases[] = {
        {"gif: a comment of one-byte blocks, then a frame filled from its unread table",
         GifLayout{.extensions = comment + GraphicControl(true, 2), .left = 2, .top = 1, .width = 4, .height = 3,
                   .localEntries = 4}.File(),
         Verdict::Refuse},
        {"gif: the same, the frame covering the screen",
         GifLayout{.extensions = comment + GraphicControl(true, 2), .localEntries = 4}.File(), Verdict::ReadFile},
        {"png: empty chunks before the image data", bare, Verdict::ReadFile},
        {"png: empty chunks, then a transparent colour", Png16(1, false, chunks), Verdict::ReadHeld, bare},
        {"icon: that png", IconFile(5, 3, 32, Png16(1, false, chunks)), Verdict::ReadHeld, bare},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("picture");
    for (const auto& c : cases) {
        CountingDevice device(c.file);
        QByteArray held;
        EXPECT_EQ(c.verdict, picture_guard::Judge(device, c.file.left(64), held)) << c.name;
        EXPECT_TRUE(held == c.held) << c.name << ": " << held.size() << " bytes held";
        // Pieces grow to a megabyte: a few reads for the first, then one a megabyte; a
        // second pass reads what is held.
        const int passes = c.held.isEmpty() ? 1 : 2;
        EXPECT_LE(device.reads, passes * (12 + c.file.size() / kMb)) << c.name;
        EXPECT_LE(device.seeks, 6) << c.name;
        WriteBytes(path, c.file);
        CDibImage image;
        EXPECT_EQ(c.verdict != Verdict::Refuse, image.Load(path)) << c.name;
    }
}

// A file far larger than its picture (a small picture, then zeros that the file system
// does not store) loads that picture or is refused, and the process goes on: loaded in a
// process whose address space is smaller than the file, so that nothing holds it whole.
TEST(DibImage, LargeFilesLoadTheirPictureOrAreRefusedWithoutBeingHeldWhole)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
    constexpr qint64 kGb = qint64(1) << 30;
    constexpr int kLimitMb = 2560;
    const QByteArray rle = RleBmp(RleCodes{8, {}}.Run(3, 9).LineEnd().Run(2, 4).BitmapEnd(), 4, 2);
    const struct {
        const char* name;
        QByteArray picture;
        qint64 size;
        bool loads; // else refused
        int limitMb = kLimitMb;
    } cases[] = {
        {"gif, 3 GB", GifLayout{.globalEntries = 4}.File(), 3 * kGb, true},
        {"rle8 bitmap, 40 GB", rle, 40 * kGb, false},
        {"rle8 bitmap, 3 GB", rle, 3 * kGb, false},
        {"icon, 3 GB", Icon(8, 0), 3 * kGb, true},
        {"icon of a 16-bit RGB png, 3 GB", IconFile(5, 3, 32, Png16(0, false)), 3 * kGb, true},
        {"cursor of a 16-bit RGB png with a transparent colour, 3 GB", IconFile(5, 3, 32, Png16(1, false), 2),
         3 * kGb, true},
        {"16-bit RGB png, 3 GB", Png16(0, false), 3 * kGb, true},
        {"16-bit RGB png with a transparent colour, 3 GB", Png16(1, false), 3 * kGb, false},
        // Held once, at its size: a second copy, or an array grown to the next power of
        // two, would not fit.
        {"icon of a 16-bit RGB png with a transparent colour, claiming every byte to the end, 1.2 GB, 1.8 GB of memory",
         ClaimingToTheEnd(IconFile(5, 3, 32, Png16(1, false))), 12 * kGb / 10, true, 1800},
        {"16-bit RGB png with a transparent colour, 1.2 GB, 1.8 GB of memory", Png16(1, false), 12 * kGb / 10, true, 1800},
        // Small enough to be held, but not in the memory there is: the loader runs out.
        {"rle8 bitmap, 1.9 GB, 1 GB of memory", rle, 19 * kGb / 10, false, 1024},
        {"16-bit RGB png with a transparent colour, 1.9 GB, 1 GB of memory", Png16(1, false), 19 * kGb / 10, false, 1024},
    };
    QTemporaryDir dir;
    const QString small = dir.filePath("small"), large = dir.filePath("large");
    for (const auto& c : cases) {
        WriteBytes(small, c.picture);
        const std::string alone = LoadInChild(small, {});
        ASSERT_TRUE(alone.starts_with("loaded")) << c.name << ": " << alone;
        WriteBytes(large, c.picture);
        ASSERT_TRUE(QFile::resize(large, c.size)) << c.name;
        EXPECT_EQ(c.loads ? alone : "refused\n", LoadInChild(large, {}, c.limitMb)) << c.name;
    }
}
