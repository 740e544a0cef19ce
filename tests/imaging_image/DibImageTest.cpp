#include "image/DibImage.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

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

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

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
    const QByteArray bmp = ReadAll(bmpPath);
    QByteArray topDown = bmp;
    PutLe32(topDown, 22, static_cast<uint32_t>(-288));
    ASSERT_TRUE(image.Create(100, 7, 24));
    ASSERT_TRUE(image.Save(dir.filePath("colour.bmp")));
    const QByteArray colour = ReadAll(dir.filePath("colour.bmp"));
    QImage picture(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) & 255));
    ASSERT_TRUE(picture.save(dir.filePath("whole.png")));
    const QByteArray png = ReadAll(dir.filePath("whole.png"));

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
        WriteAll(path, c.bytes);
        for (uint8_t fill : {uint8_t(0), uint8_t(0xC5)}) {
            FillFreedHeap(192 * 288, fill);
            CDibImage loaded;
            EXPECT_FALSE(loaded.Load(path)) << c.name << ", heap " << int(fill);
            EXPECT_TRUE(loaded.IsNull()) << c.name;
        }
    }
    WriteAll(dir.filePath("top-down.bmp"), topDown);
    EXPECT_TRUE(CDibImage().Load(dir.filePath("top-down.bmp")));
}
