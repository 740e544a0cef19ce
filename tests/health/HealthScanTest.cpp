// The measurement as the operator runs it: the scan dialog on the USB kind with the
// simulated scanner (a finger whose brightness and contrast pulse at 72 beats a
// minute), "Health" and "Health3D", the progress window and "Health.txt" in the
// record's folder, and "Scan" before and after. The measurement's waits run faster
// than wall time; the scanner's clock moves only as its waits are made, so a reader
// that a busy machine slows down loses no frame and each frame's tick is the time it
// was due: the same frames and the same frame rate on any machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTimer>

#include <cmath>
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
#include "LinkedUsbScanner.h"
#include "ScanTestSupport.h"

using namespace tessa;

namespace {

// Standard deviation of the grey levels of an image file; -1 when it cannot be read.
double GreySpread(const QString& path)
{
    const QImage image = QImage(path).convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull())
        return -1;
    double sum = 0, squares = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            sum += row[x];
            squares += double(row[x]) * row[x];
        }
    }
    const double n = double(image.width()) * image.height();
    return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

class HealthScan : public ::testing::Test {
protected:
    // The scanner's clock and the measurement's settling waits against wall time.
    static constexpr double kSpeed = 20.0;
    // Timer 5 of the measurement, on the scanner's clock (ClickAndWatch fires it).
    static constexpr uint32_t kCollectMs = 20000;
    static constexpr uint32_t kWaitMs = 2000;
    // Real time that only ends a run that hangs: a busy machine may take minutes.
    static constexpr int kPatienceMs = 600000;

    void SetUp() override
    {
        const double speed = kSpeed;
        lmusb::SimBus& bus = lmusb::SimBus::Instance();
        bus.Reset();
        clock = std::make_shared<lmusb::SteppedClock>(speed);
        lmusb::SetSimulationClock(clock);
        scanner = bus.Present().at(0);
        SetLmUsbLoaderForTesting([] { return lmusb::ControlFactory(); });
        savedScannerTimings = CLMMultiScan::GetTimings();
        CLMMultiScan::GetTimings() = {0, 0, 5};
        savedHealthTimings = GetHealthTimings();
        HealthTimings& t = GetHealthTimings();
        // Never by itself within a test: the scanner's clock decides.
        t.collectMs = t.waitMs = 3600000;
        t.settleMs = static_cast<int>(1000 / speed);
        t.tick = [c = clock] { return c->Now(); };

        archive = std::make_unique<test::TempArchive>();
        ProgramSettings().setValue(QStringLiteral("Scanner"), QStringLiteral("3"));
        QObject::connect(archive->doc.get(), &CTessaDoc::Updated,
                         [this](QObject*, int hint) { viewUpdates << hint; });

        dialog = std::make_unique<CFingerScanDlg>();
        dialog->SetFingerImages(&images);
        dialog->show();
        ASSERT_TRUE(test::WaitFor([&] { return dialog->ScannerControl().GetUsbControl() != nullptr; }, kPatienceMs));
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
    // 5 ms inside that loop until it returns true. Timer 5 fires 20 s of the scanner's
    // clock after the first frame, then every 2 s while the measurement collects: as
    // many frames on any machine. A guard ends a hung run.
    void ClickAndWatch(QPushButton* button, std::function<bool()> during = {})
    {
        QTimer watch;
        bool counting = false;
        uint32_t due = 0;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!counting && Frames() > 0) {
                counting = true;
                due = clock->Now() + kCollectMs;
            } else if (counting && static_cast<int32_t>(clock->Now() - due) >= 0 &&
                       Health().Measurement().State().load() == CHealthFrames::kCollecting) {
                dialog->StartTimer(5, 0);
                due = clock->Now() + kWaitMs;
            }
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
        guard.start(kPatienceMs);
        button->click();
        EXPECT_TRUE(guard.isActive());
    }

    QString HealthPath() const { return archive->doc->GetHealthPath(); }

    static void Grab(QWidget& widget, const char* name)
    {
        const QString grabs = qEnvironmentVariable("TESSA_GRAB_DIR");
        if (!grabs.isEmpty())
            widget.grab().save(QDir(grabs).filePath(QString::fromLatin1(name)));
    }

    // Whether whole frames of 576 rows are read again after the last format request,
    // within three seconds of the scanner's clock.
    bool StreamsAfterTheLastFormatChange()
    {
        const uint32_t start = clock->Now();
        bool streams = false;
        test::WaitFor([&] {
            const std::vector<lmusb::SimTransfer> log = lmusb::SimBus::Instance().Log();
            bool changed = false;
            for (const lmusb::SimTransfer& t : log) {
                if (t.kind == lmusb::SimTransfer::Control && t.Request() == lmusb::kReqFormat)
                    changed = true, streams = false;
                else if (changed && t.kind == lmusb::SimTransfer::Bulk && t.result >= 512 * 576 - 2048)
                    streams = true;
            }
            return streams || clock->Now() - start > 3000;
        }, kPatienceMs);
        return streams;
    }

    // "Scan" on the left thumb: the bitmap is written at once (one scan per finger).
    void ScanThumb()
    {
        dialog->SetCurrentFinger(0);
        ASSERT_TRUE(test::WaitFor([&] { return dialog->ScannerControl().GetUsbControl()->GetImage(probe, 8, 8); },
                                  kPatienceMs));
        qobject_cast<QPushButton*>(dialog->Control(1002))->click();
        ASSERT_TRUE(QFile::exists(archive->FingerPath(0)));
    }

    std::shared_ptr<lmusb::SteppedClock> clock;
    uint8_t probe[64] = {};
    uint64_t scanner = 0;
    CLMMultiScan::Timings savedScannerTimings;
    HealthTimings savedHealthTimings;
    std::unique_ptr<test::TempArchive> archive;
    CPlainFingerImages images;
    std::unique_ptr<CFingerScanDlg> dialog;
    QList<int> viewUpdates;
    MessageBoxRecorder boxes;
};

}  // namespace

TEST_F(HealthScan, Health3DMeasuresThePulseOfTheSimulatedFinger)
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
    for (int i = 0; i < 20; ++i) {
        const QByteArray value = lines[i].mid(lines[i].indexOf('=') + 1).trimmed();
        EXPECT_NEAR(value.toDouble(), 71.0, 1.5) << lines[i].toStdString();
    }
    EXPECT_EQ(lines[22], "Health=100.0%");
    // Back to the preview's settings: format 0 again after the measurement's format 2.
    EXPECT_EQ(test::SentValues(lmusb::kReqFormat).back(), 0);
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
    EXPECT_TRUE(test::SentThenRestored(lmusb::kReqBrightness, 100, brightness));
    EXPECT_TRUE(test::SentThenRestored(lmusb::kReqExposure, 40, exposure));
    EXPECT_TRUE(test::SentThenRestored(lmusb::kReqFormat, 2, 0));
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

// After a measurement the scanner streams again in the preview's format, and the next
// "Scan" stores a print over the finger's earlier one.
TEST_F(HealthScan, ScanAfterAMeasurementStoresAPrint)
{
    test::ShortScanTimings scanTimings;
    for (QPushButton* measure : {dialog->Health3DButton(), dialog->HealthButton()}) {
        SCOPED_TRACE(measure == dialog->HealthButton() ? "Health" : "Health3D");
        ScanThumb();
        const QByteArray before = test::FileBytes(archive->FingerPath(0));
        EXPECT_GT(GreySpread(archive->FingerPath(0)), 10.0);
        // The next finger is chosen after the scan.
        ASSERT_TRUE(test::WaitFor([&] { return dialog->Session().currentFinger == 1; }, kPatienceMs));

        ClickAndWatch(measure);
        ASSERT_TRUE(QFile::exists(HealthPath())) << boxes.texts.join('|').toStdString();
        ASSERT_EQ(test::SentValues(lmusb::kReqFormat).back(), 0);
        EXPECT_TRUE(StreamsAfterTheLastFormatChange());

        ScanThumb();
        const QByteArray after = test::FileBytes(archive->FingerPath(0));
        EXPECT_TRUE(after != before) << "the earlier print stayed";
        EXPECT_GT(GreySpread(archive->FingerPath(0)), 10.0);
        ASSERT_TRUE(test::WaitFor([&] { return dialog->Session().currentFinger == 1; }, kPatienceMs));
        QFile::remove(HealthPath());
    }
}
