// The scan dialog over the card of a record whose folder was deleted from outside
// while the record was shown, with the simulated USB scanner: a scan that cannot be
// written, a health measurement, its progress window and the dialog closed. Once a
// reload has found the folder gone, the card reloads the record at every update of
// the views and frees its finger images, whose pixel memory the dialog's preview
// shows; the preview must never be left painting freed memory.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "AppTestSupport.h"
#include "health/HealthFrames.h"
#include "health/HealthMeasurement.h"
#include "image/DibImage.h"
#include "lmusb/lm_clock.h"
#include "lmusb/lmusb_control.h"
#include "lmusb/sim_bus.h"
#include "progress/ProgressDlg.h"
#include "scan/FingerScanDlg.h"
#include "scan/ScanHealth.h"
#include "scan/ScanTimings.h"
#include "scanners/LMMultiScan.h"
#include "scanners/LmUsbLoader.h"
#include "shell/MenuTable.h"
#include "shell/Waits.h"
#include "widgets/GrayImage.h"
#include "ui/MainFrame.h"
#include "ui/TessaApp.h"
#include "ui/TessaView.h"

using namespace tessa;
using namespace tessa::test;

namespace {

constexpr const char* kId = "20240101000001";
constexpr double kSpeed = 5.0;  // the scanner's clock and the measurement's waits

bool WaitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Runs fn on the first modal window of class T as soon as it shows.
template <typename T>
void WhenShown(std::function<void(T&)> fn)
{
    QTimer::singleShot(0, [fn] {
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        fn(*window);
    });
}

class ScanTeardown : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetShellWaits({0, 0, 0});
        Settings().setValue("DBPath", folders.archive.path());
        ASSERT_TRUE(QFile::copy(QStringLiteral(TESSA_LANG_DIR "/English.lng"), folders.ProgramFile("English.lng")));
        ProgramSettings().setValue(QStringLiteral("Scanner"), QStringLiteral("3"));

        lmusb::SimBus::Instance().Reset();
        clock = std::make_shared<lmusb::ScaledClock>(kSpeed);
        lmusb::SetSimulationClock(clock);
        SetLmUsbLoaderForTesting([] { return lmusb::ControlFactory(); });
        savedScanner = CLMMultiScan::GetTimings();
        CLMMultiScan::GetTimings() = {0, 0, 5};
        savedHealth = GetHealthTimings();
        HealthTimings& h = GetHealthTimings();
        h.collectMs = static_cast<int>(20000 / kSpeed);
        h.waitMs = static_cast<int>(2000 / kSpeed);
        h.settleMs = static_cast<int>(1000 / kSpeed);
        h.tick = [c = clock] { return c->Now(); };
        savedDialog = ScanDialogTimings();
        ScanTimings& d = ScanDialogTimings();
        d.previewRedraw = d.listChange = d.nextFingerSelect = d.focusScan = d.nextFinger = d.sensorPoll = 5;

        ASSERT_TRUE(app.IsReady());
        ASSERT_TRUE(app.InitInstance({}));
        frame = app.GetMainFrame();
        ASSERT_NE(frame, nullptr);
        doc = frame->GetDocument();
        card = frame->GetCardView();
    }
    void TearDown() override
    {
        app.ExitInstance();
        ScanDialogTimings() = savedDialog;
        GetHealthTimings() = savedHealth;
        CLMMultiScan::GetTimings() = savedScanner;
        SetLmUsbLoaderForTesting({});
        lmusb::SimBus::Instance().Reset();
        SetShellWaits({});
    }

    // The record shown with ten prints on the card, then its folder deleted from
    // outside and the analysis opened and left: the card reloads and finds it gone.
    void ShowRecordThenLoseItsFolder()
    {
        const QString folder = JoinPath(folders.archive.path(), QString::fromLatin1(kId));
        ASSERT_TRUE(WriteRecord(folders.archive.path(), kId, QByteArray("ID\t") + kId + "\r\n"));
        doc->currentFolder = folder;
        card->LoadRecord(folder);
        doc->UpdateAllViews(nullptr, 0);
        QApplication::processEvents();  // the commands follow the document
        for (int finger = 0; finger < 10; ++finger)
            ASSERT_TRUE(card->GetFingerImage(finger)->Create(8, 8, 8));
        ASSERT_TRUE(QDir(folder).removeRecursively());
        WhenShown<QDialog>([](QDialog& analysis) { analysis.close(); });
        frame->GetAction(kCmdAnalyse)->trigger();
        ASSERT_TRUE(card->GetRecordFolder().isEmpty());
    }

    // What the preview paints is what the card holds for the current finger: nothing
    // (black) or a picture. Freed memory would fault here, or paint something else.
    void ExpectPreviewShowsTheCard(CFingerScanDlg& dialog)
    {
        const int finger = dialog.Session().currentFinger;
        const QImage shot = dialog.Preview().grab().toImage().convertToFormat(QImage::Format_RGB32);
        int lit = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                lit += qGray(shot.pixel(x, y)) != 0;
        if (card->GetFingerImage(finger)->IsNull())
            EXPECT_EQ(lit, 0) << "the preview paints a finger image the card no longer holds";
        else
            EXPECT_GT(lit, 0);
    }

    AppFolders folders;
    CTessaApp app;
    CMainFrame* frame = nullptr;
    CTessaDoc* doc = nullptr;
    CTessaView* card = nullptr;
    std::shared_ptr<lmusb::ScaledClock> clock;
    CLMMultiScan::Timings savedScanner;
    HealthTimings savedHealth;
    ScanTimings savedDialog;
};

enum class Ending { None, ToItsEnd, ProgressClosed };

struct Sequence {
    const char* name;
    int scansPerFinger;
    Ending health;
};

}  // namespace

TEST_F(ScanTeardown, ThePreviewLetsGoOfFingerImagesTheCardFrees)
{
    const Sequence sequences[] = {
        // The scan's write fails; the views' update reloads the card.
        {"scan", 1, Ending::None},
        // A first of two scans stays on the card; the measurement's update reloads it.
        {"first scan, Health3D to its end", 2, Ending::ToItsEnd},
        {"first scan, Health3D, progress window closed", 2, Ending::ProgressClosed},
    };
    ShowRecordThenLoseItsFolder();
    ASSERT_FALSE(HasFatalFailure());
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        WriteScanCountSetting(s.scansPerFinger);
        ScriptedBoxes boxes;
        bool ran = false;
        WhenShown<CFingerScanDlg>([&](CFingerScanDlg& dialog) {
            CDibImage frameNow;
            ASSERT_TRUE(WaitFor([&] { return dialog.ScannerControl().Capture(frameNow); }));
            static_cast<QPushButton*>(dialog.Control(1002))->click();
            ASSERT_EQ(boxes.shown.isEmpty(), s.scansPerFinger != 1) << boxes.Texts().join('|').toStdString();
            ExpectPreviewShowsTheCard(dialog);

            if (s.health != Ending::None) {
                CScanHealth& health = *CScanHealth::Of(dialog);
                QTimer watch;
                QObject::connect(&watch, &QTimer::timeout, [&] {
                    if (s.health == Ending::ProgressClosed && health.Measurement().Frames().Count() >= 100) {
                        health.Progress().close();
                        watch.stop();
                    }
                });
                watch.start(5);
                dialog.Health3DButton()->click();
                EXPECT_EQ(health.Measurement().State().load(), CHealthFrames::kDone);
                ExpectPreviewShowsTheCard(dialog);
            }
            dialog.close();
            ran = true;
        });
        frame->GetAction(kCmdPersonalInfo)->trigger();
        EXPECT_TRUE(ran);
    }
}
