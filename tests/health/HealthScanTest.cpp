// The measurement as the operator runs it: the scan dialog on the USB kind with the
// simulated scanner (a finger whose brightness and contrast pulse at 72 beats a
// minute), "Health" and "Health3D", the progress window and "Health.txt" in the
// record's folder. The scanner's clock and the measurement's waits run faster than
// wall time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

#include "core/MessageBox.h"
#include "core/RegString.h"
#include "core/TessaDoc.h"
#include "image/FingerImages.h"
#include "lmusb/lm_usb_device.h"
#include "lmusb/lmusb_control.h"
#include "lmusb/sim_bus.h"
#include "progress/ProgressDlg.h"
#include "scan/FingerScanDlg.h"
#include "scan/ScanHealth.h"
#include "scanners/LMMultiScan.h"
#include "scanners/LmUsbLoader.h"
#include "ScanTestSupport.h"

using namespace tessa;

namespace {

class HealthScan : public ::testing::Test {
protected:
    // The scanner's clock and the measurement's waits against wall time.
    virtual double Speed() const { return 5.0; }

    void SetUp() override
    {
        const double speed = Speed();
        lmusb::SimBus& bus = lmusb::SimBus::Instance();
        bus.Reset();
        clock = std::make_shared<lmusb::ScaledClock>(speed);
        lmusb::SetSimulationClock(clock);
        scanner = bus.Present().at(0);
        SetLmUsbLoaderForTesting([] { return lmusb::ControlFactory(); });
        savedScannerTimings = CLMMultiScan::GetTimings();
        CLMMultiScan::GetTimings() = {0, 0, 5};
        savedHealthTimings = GetHealthTimings();
        HealthTimings& t = GetHealthTimings();
        t.collectMs = static_cast<int>(20000 / speed);
        t.waitMs = static_cast<int>(2000 / speed);
        t.settleMs = static_cast<int>(1000 / speed);
        t.tick = [c = clock] { return c->Now(); };

        archive = std::make_unique<test::TempArchive>();
        ProgramSettings().setValue(QStringLiteral("Scanner"), QStringLiteral("3"));
        QObject::connect(archive->doc.get(), &CTessaDoc::Updated,
                         [this](QObject*, int hint) { viewUpdates << hint; });

        dialog = std::make_unique<CFingerScanDlg>();
        dialog->SetFingerImages(&images);
        dialog->show();
        ASSERT_TRUE(test::WaitFor([&] { return dialog->ScannerControl().GetUsbControl() != nullptr; }, 10000));
    }
    void TearDown() override
    {
        dialog.reset();
        archive.reset();
        GetHealthTimings() = savedHealthTimings;
        CLMMultiScan::GetTimings() = savedScannerTimings;
        SetLmUsbLoaderForTesting({});
        lmusb::SimBus::Instance().Reset();
    }

    CScanHealth& Health() { return *CScanHealth::Of(*dialog); }
    int Frames() { return Health().Measurement().Frames().Count(); }

    // Clicks a button whose handler runs the modal progress window; `during` runs every
    // 5 ms inside that loop until it returns true. A guard ends a hung run.
    void ClickAndWatch(QPushButton* button, std::function<bool()> during = {})
    {
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (during && during())
                during = {};
        });
        watch.start(5);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the measurement did not end";
            Health().Measurement().State() = CHealthFrames::kDone;
        });
        guard.start(60000);
        button->click();
        EXPECT_TRUE(guard.isActive());
    }

    QString HealthPath() const { return archive->doc->GetHealthPath(); }

    // Values of this request's control transfers, in order.
    std::vector<int> Sent(uint8_t request) const
    {
        std::vector<int> values;
        for (const lmusb::SimTransfer& t : lmusb::SimBus::Instance().Log())
            if (t.kind == lmusb::SimTransfer::Control && t.Request() == request)
                values.push_back(t.Value());
        return values;
    }

    static void Grab(QWidget& widget, const char* name)
    {
        const QString grabs = qEnvironmentVariable("TESSA_GRAB_DIR");
        if (!grabs.isEmpty())
            widget.grab().save(QDir(grabs).filePath(QString::fromLatin1(name)));
    }

    std::shared_ptr<lmusb::ScaledClock> clock;
    uint64_t scanner = 0;
    CLMMultiScan::Timings savedScannerTimings;
    HealthTimings savedHealthTimings;
    std::unique_ptr<test::TempArchive> archive;
    CPlainFingerImages images;
    std::unique_ptr<CFingerScanDlg> dialog;
    QList<int> viewUpdates;
    MessageBoxRecorder boxes;
};

// The pulse comes out right only from evenly spaced frames: a reader that falls behind
// the scanner (a busy machine, a sanitizer build) loses whole frames. A slower clock
// leaves it room.
class HealthScanPulse : public HealthScan {
protected:
    double Speed() const override { return 2.0; }
};

}  // namespace

TEST_F(HealthScanPulse, Health3DMeasuresThePulseOfTheSimulatedFinger)
{
    QPushButton* health = dialog->HealthButton();
    QPushButton* health3D = dialog->Health3DButton();
    ASSERT_TRUE(health->isEnabled() && health3D->isEnabled());
    bool grabbed = false;
    bool checkedWhileRunning = false;
    ClickAndWatch(health3D, [&] {
        checkedWhileRunning = health->isChecked() && !health->isEnabled();
        if (Frames() < 600)
            return false;
        // The relief of the newest frames, turning.
        Grab(Health().Progress(), "health-progress-3d.png");
        grabbed = Health().Progress().isVisible();
        return true;
    });
    EXPECT_TRUE(grabbed);
    EXPECT_TRUE(checkedWhileRunning);
    EXPECT_FALSE(Health().Progress().isVisible());
    EXPECT_FALSE(health->isChecked());
    EXPECT_TRUE(health->isEnabled());
    EXPECT_GT(Health().Measurement().Worker().FramesHanded(), 0);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    EXPECT_EQ(viewUpdates, QList<int>{0});

    const QList<QByteArray> lines = test::FileBytes(HealthPath()).split('\n');
    ASSERT_EQ(lines.size(), 23) << test::FileBytes(HealthPath()).toStdString();
    // Frames the scanner skipped because the reader was late make the sampling uneven.
    const int64_t skipped = lmusb::SimBus::Instance().Snapshot(scanner).skippedFrames;
    for (int i = 0; i < 20; ++i) {
        const QByteArray value = lines[i].mid(lines[i].indexOf('=') + 1).trimmed();
        EXPECT_NEAR(value.toDouble(), 71.0, 1.5) << lines[i].toStdString() << ", frames skipped: " << skipped;
    }
    EXPECT_EQ(lines[22], "Health=100.0%");
    // Back to the preview's settings: format 0 again after the measurement's format 2.
    EXPECT_EQ(Sent(lmusb::kReqFormat).back(), 0);
}

TEST_F(HealthScan, TooFewFramesAreACaptureErrorAndTheSettingsGoBack)
{
    CLmUsbCtrl* control = dialog->ScannerControl().GetUsbControl();
    const int brightness = control->GetBr();
    const int exposure = control->GetExp();
    QPushButton* health = dialog->HealthButton();
    bool noWorker = true;
    ClickAndWatch(health, [&] {
        noWorker = noWorker && !Health().Measurement().Worker().IsStarted();
        if (Frames() < 250)
            return false;
        Grab(Health().Progress(), "health-progress-bar.png");  // the bar alone
        // Timer 5 now, with about 250 frames; reads time out from here on, so that a
        // slow machine does not collect 50 more meanwhile.
        lmusb::SimBus::Instance().Edit(scanner, [](lmusb::SimScannerState& s) { s.faults.bulkTimeouts = -1; });
        dialog->StartTimer(5, 0);
        return true;
    });
    EXPECT_TRUE(noWorker);  // "Health" has no relief to feed
    EXPECT_EQ(boxes.texts, QStringList{"Capture error!"});
    EXPECT_EQ(boxes.captions, QStringList{"Error"});
    EXPECT_FALSE(QFile::exists(HealthPath()));
    EXPECT_FALSE(health->isChecked());
    EXPECT_TRUE(health->isEnabled());
    EXPECT_TRUE(viewUpdates.isEmpty());
    // The measurement's settings, then the kept ones in the transfer log.
    const std::vector<int> br = Sent(lmusb::kReqBrightness);
    const std::vector<int> exp = Sent(lmusb::kReqExposure);
    const std::vector<int> format = Sent(lmusb::kReqFormat);
    ASSERT_GE(br.size(), 2u);
    EXPECT_EQ(br[br.size() - 2], 100);
    EXPECT_EQ(br.back(), brightness);
    ASSERT_GE(exp.size(), 2u);
    EXPECT_EQ(exp[exp.size() - 2], 40);
    EXPECT_EQ(exp.back(), exposure);
    ASSERT_GE(format.size(), 2u);
    EXPECT_EQ(format[format.size() - 2], 2);
    EXPECT_EQ(format.back(), 0);
}

TEST_F(HealthScan, FramesThatStopAfterFiveHundredStillEndIt)
{
    ClickAndWatch(dialog->Health3DButton(), [&] {
        if (Frames() < 500)
            return false;
        lmusb::SimBus::Instance().Unplug(scanner);
        return true;
    });
    EXPECT_EQ(boxes.texts, QStringList{"Capture error!"});
    EXPECT_FALSE(QFile::exists(HealthPath()));
    EXPECT_EQ(Health().Measurement().State().load(), CHealthFrames::kDone);
    EXPECT_TRUE(dialog->HealthButton()->isEnabled());
}
