// The cut-out dialog offscreen: what it paints, dragging with the mouse, resizing, OK.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTemporaryDir>

#include "scan/DlgImgScan.h"
#include "ScanTestSupport.h"

using namespace tessa;
using namespace tessa::test;

namespace {

// sendEvent delivers the event synchronously, so the dialog has handled it by the time the call
// returns.
void Mouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(at), widget.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

class CutOutDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        printgen::PrintSpec spec;
        spec.cls = printgen::PrintClass::LeftLoop;
        // 354 px / 500 dpi x 25.4 ≈ 18 mm and 512 px ≈ 26 mm.
        spec.frame = {354, 512, 18.0, 26.0};  // 500 dpi
        path = dir.filePath(QStringLiteral("print.png"));
        ASSERT_TRUE(PrintImage(spec).Save(path));
    }
    QTemporaryDir dir;
    QString path;
};

}  // namespace

TEST_F(CutOutDialog, PaintsThePictureBehindTheFrameAndDragsIt)
{
    CDlgImgScan dialog(nullptr, path, 500);
    ASSERT_TRUE(dialog.HasSource());
    dialog.SetTitle(QStringLiteral("Left hand Thumb"));
    dialog.resize(600, 600);
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Left hand Thumb"));

    QImage shown = dialog.grab().toImage();
    // When the variable is set, the grabbed picture is saved there for inspection.
    const QString grabs = qEnvironmentVariable("TESSA_GRAB_DIR");
    if (!grabs.isEmpty())
        shown.save(QDir(grabs).filePath(QStringLiteral("cut-out.png")));
    // The expected pixel positions are taken from the same geometry function, for this 600 x 600
    // client and a centred picture.
    const CutOutRects r = ComputeCutOutRects(600, 600, 354, 512, 500, 0.5, 0.5);
    // White around the picture, the frame's dash-dot outline in red.
    EXPECT_EQ(shown.pixel(590, 300), qRgb(255, 255, 255));
    EXPECT_GT(r.picture.left, 5);
    int red = 0;
    for (int x = r.frame.left; x < r.frame.right; ++x) {
        const QRgb p = shown.pixel(x, r.frame.top);
        red += qRed(p) == 255 && qGreen(p) == 64 && qBlue(p) == 64;
    }
    // A dash-dot outline colours more than a third of the top edge red but never all of it.
    EXPECT_GT(red, r.frame.Width() / 3);
    EXPECT_LT(red, r.frame.Width());

    // Dragging 10 pixels to the right moves the content 10 x scale pixels to the left.
    const double scale = dialog.CutOut().Scale();
    Mouse(dialog, QEvent::MouseButtonPress, {300, 300}, Qt::LeftButton, Qt::LeftButton);
    Mouse(dialog, QEvent::MouseMove, {310, 300}, Qt::NoButton, Qt::LeftButton);
    // The centre is a fraction of the picture's 354 pixel width: 10 screen pixels times the scale
    // in picture pixels, divided by 354.
    EXPECT_DOUBLE_EQ(dialog.CutOut().CentreX(), 0.5 - 10 * scale / 354);
    // Without the button held the move is no drag.
    Mouse(dialog, QEvent::MouseMove, {330, 320}, Qt::NoButton, Qt::NoButton);
    // Still no change: the move without the button ended the drag, and no new press started
    // another.
    Mouse(dialog, QEvent::MouseMove, {340, 340}, Qt::NoButton, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(dialog.CutOut().CentreX(), 0.5 - 10 * scale / 354);
    EXPECT_DOUBLE_EQ(dialog.CutOut().CentreY(), 0.5);

    // A resize keeps the frame at a third of the limiting side.
    dialog.resize(900, 450);
    QApplication::processEvents();
    shown = dialog.grab().toImage();
    const CutOutRects wide = ComputeCutOutRects(900, 450, 354, 512, 500, dialog.CutOut().CentreX(), 0.5);
    // 450 is the limiting side: 450 / 3 = 150 high, and 150 x 192 / 288 = 100 wide.
    EXPECT_EQ(wide.frame.Height(), 150);
    EXPECT_EQ(wide.frame.Width(), 100);

    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Result().GetWidth(), 192);
    EXPECT_EQ(dialog.Result().GetHeight(), 288);
}

TEST_F(CutOutDialog, NoSourceWithoutAResolutionOrAPicture)
{
    // A resolution of 0 or a file that does not exist both leave the dialog without a source.
    EXPECT_FALSE(CDlgImgScan(nullptr, path, 0).HasSource());
    EXPECT_FALSE(CDlgImgScan(nullptr, dir.filePath(QStringLiteral("none.png")), 500).HasSource());
}
