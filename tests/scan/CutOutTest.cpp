// The cut-out's geometry and resampling as pure functions, and dragging.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <cmath>

#include "scan/CutOut.h"

using namespace tessa;

namespace {

QString SavePicture(const QTemporaryDir& dir, const QImage& image, const char* name = "picture.png")
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    EXPECT_TRUE(image.save(path));
    return path;
}

QImage GreyPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.scanLine(y)[x] = static_cast<uchar>((x + 2 * y) & 255);
    return image;
}

}  // namespace

TEST(CutOutRects, SixHundredDpiFramesNinePointTwoByFourteenMillimetresCentred)
{
    const CutOutRects r = ComputeCutOutRects(600, 600, 1000, 1200, 600, 0.5, 0.5);
    EXPECT_EQ(r.source.Width(), 217);
    EXPECT_EQ(r.source.Height(), 331);
    EXPECT_EQ(r.source, (EdgeRect{392, 435, 609, 766}));
    // Each output pixel stands for about 1.13 x 1.15 picture pixels.
    EXPECT_NEAR(r.source.Width() / 192.0, 1.13, 0.005);
    EXPECT_NEAR(r.source.Height() / 288.0, 1.15, 0.005);
    // The picture is drawn so that the frame covers the same part of it.
    EXPECT_NEAR(double(r.frame.Width()) * 1000 / r.picture.Width(), 217.3, 1.5);
    EXPECT_NEAR(r.scale, 1000.0 / r.picture.Width(), 1e-12);
}

TEST(CutOutRects, FrameIsAThirdOfTheLimitingSideWithTwoToThreeShape)
{
    struct Case {
        int cw, ch;
        EdgeRect frame;
    } cases[] = {
        {600, 600, {233, 200, 366, 400}},  // a square client: the height limits
        {300, 900, {100, 375, 200, 525}},  // narrow: a third of the width
        {900, 300, {417, 100, 483, 200}},  // wide: a third of the height
        {513, 452, {206, 151, 306, 301}},
        {2, 2, {1, 1, 1, 1}},              // too small for a frame
    };
    for (const Case& c : cases) {
        const CutOutRects r = ComputeCutOutRects(c.cw, c.ch, 800, 800, 500, 0.5, 0.5);
        EXPECT_EQ(r.frame, c.frame) << c.cw << "x" << c.ch;
        if (int64_t(c.cw) * 288 < int64_t(c.ch) * 192) {
            EXPECT_EQ(r.frame.Width(), c.cw / 3);
            EXPECT_EQ(r.frame.Height(), r.frame.Width() * 288 / 192);
        } else {
            EXPECT_EQ(r.frame.Height(), c.ch / 3);
            EXPECT_EQ(r.frame.Width(), r.frame.Height() * 192 / 288);
        }
        // The source rectangle does not depend on the client.
        EXPECT_EQ(r.source.Width(), std::lround(9.2 * 500 / 25.4));
    }
}

TEST(CutOut, DraggingMovesTheContentByTheScale)
{
    QTemporaryDir dir;
    CCutOut cut;
    ASSERT_TRUE(cut.Load(SavePicture(dir, GreyPicture(900, 1100)), 500));
    const CutOutRects before = cut.Update(600, 600);
    ASSERT_GT(cut.Scale(), 0.0);
    cut.Drag(10, 0);
    EXPECT_DOUBLE_EQ(cut.CentreX(), 0.5 - 10 * before.scale / 900);
    EXPECT_DOUBLE_EQ(cut.CentreY(), 0.5);
    const CutOutRects after = cut.Update(600, 600);
    // The frame's content moved 10 x scale picture pixels to the left.
    EXPECT_NEAR(before.source.left - after.source.left, 10 * before.scale, 1.0);
    EXPECT_EQ(after.source.top, before.source.top);
    cut.Drag(0, -6);
    EXPECT_DOUBLE_EQ(cut.CentreY(), 0.5 + 6 * after.scale / 1100);
}

// A picture drawn less than a pixel wide has no scale: dragging keeps the centre.
TEST(CutOut, TinyClientKeepsTheCentreFinite)
{
    QTemporaryDir dir;
    CCutOut cut;
    ASSERT_TRUE(cut.Load(SavePicture(dir, GreyPicture(300, 400)), 600));
    for (auto [cw, ch] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 500}}) {
        const CutOutRects r = cut.Update(cw, ch);
        EXPECT_EQ(r.picture.Width(), 0);
        EXPECT_EQ(cut.Scale(), 0.0);
        cut.Drag(25, -40);
        EXPECT_TRUE(std::isfinite(cut.CentreX()) && std::isfinite(cut.CentreY()));
        EXPECT_EQ(cut.CentreX(), 0.5);
        EXPECT_EQ(cut.CentreY(), 0.5);
        // The cut-out is still made.
        EXPECT_EQ(cut.Result().GetWidth(), 192);
    }
}

TEST(CutOut, RefusesNoPictureAndNoResolution)
{
    QTemporaryDir dir;
    const QString path = SavePicture(dir, GreyPicture(50, 50));
    CCutOut cut;
    EXPECT_FALSE(cut.Load(path, 0));
    EXPECT_FALSE(cut.HasSource());
    EXPECT_FALSE(cut.Load(path, -300));
    EXPECT_FALSE(cut.Load(dir.filePath(QStringLiteral("missing.bmp")), 500));
    ASSERT_TRUE(QFile(dir.filePath(QStringLiteral("broken.png"))).open(QIODevice::WriteOnly));
    EXPECT_FALSE(cut.Load(dir.filePath(QStringLiteral("broken.png")), 500));
    EXPECT_TRUE(cut.Load(path, 500));
}

// The pictures the cut-out exists for: a grey A4 page scanned at 600 dpi loads at the
// program's start settings, and the frame takes 9.2 x 14 mm of it.
TEST(CutOut, LoadsAGreyPageScannedAtSixHundredDpi)
{
    const int before = QImageReader::allocationLimit();
    SetImageReaderLimit();
    QTemporaryDir dir;
    QString path;
    {
        QImage page(4960, 7016, QImage::Format_Grayscale8);
        page.fill(200);
        page.scanLine(3508)[2480] = 17; // the centre
        path = SavePicture(dir, page, "page.png");
    }
    CCutOut cut;
    EXPECT_TRUE(cut.Load(path, 600));
    ASSERT_TRUE(cut.HasSource());
    const CutOutRects r = cut.Update(600, 600);
    EXPECT_EQ(r.source.Width(), 217);
    EXPECT_EQ(r.source.Height(), 331);
    EXPECT_EQ(GetGrayPixel(cut.Result(), 96, 144), 17);
    EXPECT_EQ(GetGrayPixel(cut.Result(), 0, 0), 200);
    QImageReader::setAllocationLimit(before);
}

TEST(ResampleWindow, ColourGivesTheLargestComponentTopRowLast)
{
    CDibImage source;
    ASSERT_TRUE(source.FromQImage([] {
        QImage image(192, 288, QImage::Format_RGB32);
        for (int y = 0; y < 288; ++y)
            for (int x = 0; x < 192; ++x)
                image.setPixel(x, y, qRgb(x, 255 - x, y % 200));
        return image;
    }()));
    CDibImage result;
    ResampleWindow(source, {0, 0, 192, 288}, result);
    ASSERT_EQ(result.GetWidth(), 192);
    ASSERT_EQ(result.GetBPP(), 8);
    for (int y = 0; y < 288; y += 37)
        for (int x = 0; x < 192; x += 13)
            ASSERT_EQ(result.Row(y)[x], std::max({x, 255 - x, y % 200})) << x << "," << y;
    // Output row 0 (the top) is stored at byte 287 x 192 of the pixel memory.
    EXPECT_EQ(result.PixelMemory() + 287 * 192, result.Row(0));
    EXPECT_EQ(result.PixelMemory()[287 * 192 + 5], std::max(5, 250));
}

TEST(ResampleWindow, OutsideThePictureIsWhiteAndEmptyWindowsDoNothing)
{
    CDibImage source;
    source.Create(100, 100, 8);  // all black
    CDibImage result;
    ResampleWindow(source, {200, -400, 417, -69}, result);
    ASSERT_EQ(result.GetWidth(), 192);
    for (size_t i = 0; i < result.PixelBytes(); ++i)
        ASSERT_EQ(result.PixelMemory()[i], 255);
    // Half in: the left half black, the right half white.
    ResampleWindow(source, {50, 0, 150, 100}, result);
    EXPECT_EQ(result.Row(10)[0], 0);
    EXPECT_EQ(result.Row(10)[95], 0);
    EXPECT_EQ(result.Row(10)[96], 255);

    CDibImage untouched;
    ResampleWindow(source, {10, 10, 10, 50}, untouched);
    ResampleWindow(source, {10, 50, 20, 40}, untouched);
    EXPECT_TRUE(untouched.IsNull());
}
