/*
 * Tests the grey image widgets, which draw an 8-bit buffer stored bottom row first, with rows
 * padded to four bytes, stretched to the widget size. A stored 255 is drawn as 254. The extended
 * control maps values through a colour table. Each test resizes the widget and grabs what it
 * painted.
 */
#include "widgets/GrayImage.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

QImage Paint(QWidget& widget, int width, int height)
{
    widget.resize(width, height);
    // Converting to RGB32 lets pixel() be compared directly with qRgb values.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(GrayImage, PaintsGreyWithTopValueAsTwoFiftyFourBottomRowFirst)
{
    // 3 x 2 image, rows of 4 bytes, stored bottom row first.
    const uint8_t pixels[8] = {255, 10, 20, 0, /* top row: */ 30, 40, 128, 0};
    CGrayImage view;
    view.SetImageSize(3, 2);
    view.SetPixels(pixels);
    const QImage shown = Paint(view, 3, 2);
    EXPECT_EQ(qRgb(254, 254, 254), shown.pixel(0, 1)); // first stored pixel, bottom left
    EXPECT_EQ(qRgb(20, 20, 20), shown.pixel(2, 1));
    EXPECT_EQ(qRgb(30, 30, 30), shown.pixel(0, 0));
    EXPECT_EQ(qRgb(128, 128, 128), shown.pixel(2, 0));
}

TEST(GrayImage, RidgeMapPaletteForTheExtendedControl)
{
    // In the extended control, 0 is drawn white, 1 black, 201 green and 200 red.
    const uint8_t pixels[4] = {0, 1, 201, 200};
    CGrayImageEx view;
    view.SetImageSize(4, 1);
    view.SetPixels(pixels);
    const QImage shown = Paint(view, 4, 1);
    EXPECT_EQ(qRgb(255, 255, 255), shown.pixel(0, 0));
    EXPECT_EQ(qRgb(0, 0, 0), shown.pixel(1, 0));
    EXPECT_EQ(qRgb(0, 255, 0), shown.pixel(2, 0));
    EXPECT_EQ(qRgb(255, 0, 0), shown.pixel(3, 0));
}

TEST(GrayImage, TwiceTheSizeRepeatsEveryPixel)
{
    std::vector<uint8_t> map(128 * 192);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 128; ++x)
            map[y * 128 + x] = static_cast<uint8_t>((x * 7 + y * 3) % 254);
    CGrayImage view;
    view.SetImageSize(128, 192);
    view.SetPixels(map.data());
    const QImage shown = Paint(view, 256, 384);
    for (int y = 0; y < 384; ++y) {
        for (int x = 0; x < 256; ++x) {
            // Each stored pixel covers a 2 x 2 block. Screen row y reads stored row 191 - y / 2,
            // so screen row 0 shows stored row 191.
            const int v = map[(191 - y / 2) * 128 + x / 2];
            ASSERT_EQ(qRgb(v, v, v), shown.pixel(x, y)) << x << "," << y;
        }
    }
}

TEST(GrayImage, RowsArePaddedToFourBytes)
{
    // A width of 130 gives rows of 132 bytes, the next multiple of four, so index 132 + 129 is the
    // last pixel of stored row 1, the top row.
    std::vector<uint8_t> pixels(132 * 2, 0);
    pixels[132 + 129] = 77; // last pixel of the top row
    CGrayImage view;
    view.SetImageSize(130, 2);
    view.SetPixels(pixels.data());
    const QImage shown = Paint(view, 130, 2);
    EXPECT_EQ(qRgb(77, 77, 77), shown.pixel(129, 0));
    EXPECT_EQ(qRgb(0, 0, 0), shown.pixel(0, 1));
}

TEST(GrayImage, BackgroundWithoutSizeOrPixels)
{
    const uint8_t pixels[4] = {200, 200, 200, 200};
    CGrayImage view(QColor(10, 20, 30));
    view.SetPixels(pixels);
    // A zero width and, later, null pixels both make the widget draw only its background colour.
    view.SetImageSize(0, 1);
    EXPECT_EQ(qRgb(10, 20, 30), Paint(view, 8, 8).pixel(4, 4));
    view.SetImageSize(4, 1);
    EXPECT_EQ(qRgb(200, 200, 200), Paint(view, 8, 8).pixel(4, 4));
    view.SetPixels(nullptr);
    EXPECT_EQ(qRgb(10, 20, 30), Paint(view, 8, 8).pixel(4, 4));
    CGrayImageEx ex; // black by default
    EXPECT_EQ(qRgb(0, 0, 0), Paint(ex, 4, 4).pixel(1, 1));
}

TEST(GrayImage, SettersAndRepaintFromAnotherThread)
{
    std::vector<uint8_t> pixels(16, 90);
    CGrayImage view;
    view.resize(4, 4);
    std::thread frames([&] {
        view.SetImageSize(4, 4);
        view.SetPixels(pixels.data());
        view.RequestRepaint(); // queued to the GUI thread
    });
    frames.join();
    // Processing events here lets the repaint queued from the worker thread run before the grab.
    QCoreApplication::processEvents();
    EXPECT_EQ(qRgb(90, 90, 90), view.grab().toImage().pixel(2, 2));
}
