/*
 * Tests the progress dialog with a fake clock put in through a static hook, and with its timer
 * driven by hand through OnTimer instead of real time. The dialog watches an atomic state word
 * owned by the caller. The tests expect it to close and accept only when that word reaches 2, and
 * never to close on its own without a word. The bar wraps on a fixed period. The large form draws
 * the relief of the frames it is given, and the compact form is the bar alone. Screen grabs are
 * saved only when TESSA_GRAB_DIR names a folder.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QProgressBar>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <vector>

#include "progress/ProgressDlg.h"

using namespace tessa;

namespace {

// The installed function reads now through the captured this on each call, so a test moves time by
// assigning to now. The destructor puts an empty function back so no later dialog calls into a
// destroyed clock.
struct FakeClock {
    FakeClock()
    {
        CProgressDlg::SetClock([this] { return now; });
    }
    ~FakeClock() { CProgressDlg::SetClock({}); }
    int64_t now = 1000;
};

void SaveGrab(QWidget& widget, const char* name)
{
    // An empty or unset variable saves nothing, so ordinary runs write no files.
    const QByteArray dir = qgetenv("TESSA_GRAB_DIR");
    if (!dir.isEmpty())
        widget.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name)));
}

// Builds a w x h grey frame: a sine ripple along x + 2y, shifted by phase, damped by a bump
// centred in the frame, so values stay within 128 ± 100. At the centre the damping is exp(0) = 1,
// giving the full ripple. Each new phase moves the ridges.
std::vector<uint8_t> Ridges(int w, int h, int phase)
{
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>(128 + 100 * std::sin((x + 2 * y + phase) * 0.35) * std::exp(-((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2)) / (0.1 * w * h)));
    return frame;
}

}  // namespace

TEST(ProgressDlg, ClosesOnlyThroughTheStateWord)
{
    FakeClock clock;
    std::atomic<int> state{0};
    CProgressDlg dialog(nullptr, &state, true);
    dialog.show();
    dialog.OnTimer(1);
    EXPECT_TRUE(dialog.isVisible());

    // Esc, Enter and the close box only set the stop flag.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &esc);
    EXPECT_TRUE(dialog.IsStopRequested());
    // Clearing the flag first proves that close() sets it again instead of hiding the dialog.
    dialog.ResetStop();
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.IsStopRequested());

    // The bar runs 22 s and starts over.
    clock.now += 23000;
    dialog.OnTimer(1);
    // 23 000 ms past the start is one pass of the 22 000 ms maximum plus 1000, so the bar shows
    // 1000.
    EXPECT_EQ(dialog.ProgressBar()->value(), 1000);
    EXPECT_EQ(dialog.ProgressBar()->maximum(), 22000);
    SaveGrab(dialog, "progress-small.png");

    // Only the value 2 makes the next tick hide the dialog and accept it.
    state = 2;
    dialog.OnTimer(1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(ProgressDlg, WithoutAStateWordItNeverClosesItself)
{
    FakeClock clock;
    CProgressDlg dialog(nullptr, nullptr, true);
    dialog.show();
    for (int i = 0; i < 5; ++i)
        dialog.OnTimer(1);
    EXPECT_TRUE(dialog.isVisible());
    dialog.hide();
}

TEST(ProgressDlg, ModalLoopEndsAtTheFirstTickWhenTheOwnerIsDone)
{
    std::atomic<int> state{2};
    CProgressDlg dialog(nullptr, &state, true);
    // If exec never returns on its own, this timer rejects the dialog after 5 s, so the test fails
    // instead of hanging.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dialog, [&] { dialog.done(QDialog::Rejected); });
    guard.start(5000);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

TEST(ProgressDlg, LargeFormDrawsTheReliefOfTheFrames)
{
    FakeClock clock;
    std::atomic<int> state{0};
    CProgressDlg dialog(nullptr, &state, false);
    dialog.show();
    dialog.OnTimer(2);  // the device on the view
    for (int n = 0; n < 25; ++n) {
        const auto frame = Ridges(256, 360, n);
        // Each of the 25 frames shifts the ripple by one phase step, so the frames differ and the
        // relief is not flat.
        ASSERT_TRUE(dialog.AddFrame(frame.data(), 256, 360));
    }
    QApplication::processEvents();
    const QImage grab = dialog.grab().toImage();
    SaveGrab(dialog, "progress-large.png");
    // Somewhere in the view the relief shows other colours than the cleared face.
    const QColor face = dialog.palette().button().color();
    int coloured = 0;
    for (int y = 40; y < 360; y += 4)
        for (int x = 20; x < 340; x += 4)
            coloured += QColor(grab.pixel(x, y)) != face;
    EXPECT_GT(coloured, 100);
    // A null frame is refused.
    EXPECT_FALSE(dialog.AddFrame(nullptr, 256, 360));
    // Ticking with state 2 closes the dialog before it is destroyed.
    state = 2;
    dialog.OnTimer(1);
}

TEST(ProgressDlg, CompactFormIsTheBarAlone)
{
    FakeClock clock;
    std::atomic<int> state{0};
    CProgressDlg dialog(nullptr, &state, false);
    dialog.Set3DView(false);
    dialog.show();
    // With the view turned off before show, the dialog shrinks to 70 pixels, with the bar 14 high
    // and a 10-pixel margin on each side.
    EXPECT_EQ(dialog.height(), 70);
    EXPECT_FALSE(dialog.View()->isVisible());
    EXPECT_EQ(dialog.ProgressBar()->geometry(), QRect(10, 10, dialog.width() - 20, 14));
    SaveGrab(dialog, "progress-compact.png");
    state = 2;
    dialog.OnTimer(1);
}
