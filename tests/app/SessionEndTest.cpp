// The end of the desktop session (SIGTERM, SIGHUP) while windows are open, in this
// process: the signal is raised here, the main loop runs here, and the program's end is
// the main loop returning. What is dirty is written; nobody is asked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

#include "LinkedUsbScanner.h"
#include "LoopbackServer.h"
#include "RemoteFixture.h"
#include "ScanTestSupport.h"
#include "analysisui/AnalyseDlg.h"
#include "core/AppFlags.h"
#include "core/MessageBox.h"
#include "core/TessaDoc.h"
#include "image/FingerImages.h"
#include "lmusb/lm_usb_device.h"
#include "lmusb/sim_bus.h"
#include "progress/ProgressDlg.h"
#include "scan/FingerScanDlg.h"
#include "scan/ScanHealth.h"
#include "ui/SessionEnd.h"

using namespace tessa;
using namespace tessa::test;

namespace {

constexpr int kGuardMs = 120000;

// Runs the main loop as the program does, with `start` run in it first and `during`
// every 5 ms until it returns true; the main loop's result, or -1 when the guard had to
// end a program that did not end.
int RunMainLoop(const std::function<void()>& start, std::function<bool()> during = {})
{
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (during && during())
            during = {};
    });
    watch.start(5);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(kGuardMs);
    QTimer::singleShot(0, start);
    return QApplication::exec();
}

// Leaves the process's signal handling and the session-end state as they were.
class SessionEndTest : public ::testing::Test {
protected:
    void TearDown() override { SetSessionEnding(false); }
};

// An owner's step that ends only when the progress window's stop flag is set, then writes
// its file (the dirty data) and lets the window close: the remote analysis waiting on a
// silent server does the same.
TEST_F(SessionEndTest, SignalsDuringAStepEndTheProgramOnceTheStepHasStopped)
{
    CSessionEnd end;
    ASSERT_TRUE(end.Listen());
    QTemporaryDir dir;
    const QString written = dir.filePath(QStringLiteral("written.txt"));
    MessageBoxRecorder boxes;

    QWidget mainWindow;  // stands for the main window
    mainWindow.show();
    std::atomic<int> state{0};
    CProgressDlg progress(&mainWindow, &state, true);
    QTimer owner;
    QObject::connect(&owner, &QTimer::timeout, [&] {
        if (progress.IsStopRequested() && state == 0) {
            WriteBytes(written, "stopped\r\n");
            state = 2;
        }
    });
    bool stepReturned = false;
    int raised = 0;
    const int result = RunMainLoop(
        [&] {
            owner.start(5);
            progress.exec();
            stepReturned = true;
        },
        [&] {
            if (!progress.isVisible())
                return false;
            // Two signals: the window refuses the first close while its step runs.
            std::raise(raised++ == 0 ? SIGTERM : SIGHUP);
            return raised == 2;
        });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(stepReturned);
    EXPECT_EQ(FileBytes(written), "stopped\r\n");
    EXPECT_FALSE(mainWindow.isVisible());
    EXPECT_EQ(end.Signals(), 2);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();

    // The program keeps listening: a later signal with nothing running ends it again.
    mainWindow.show();
    EXPECT_EQ(RunMainLoop([] { std::raise(SIGTERM); }), 0);
    EXPECT_FALSE(mainWindow.isVisible());
    EXPECT_EQ(end.Signals(), 3);
}

// A message box open when the session ends is closed with the answer that changes
// nothing, and every later one goes to stderr.
TEST_F(SessionEndTest, AnOpenQuestionIsClosedWithoutItsYes)
{
    CSessionEnd end;
    ASSERT_TRUE(end.Listen());
    QMessageBox question(QMessageBox::Question, QStringLiteral("Delete"), QStringLiteral("Delete current record?"),
                         QMessageBox::Yes | QMessageBox::No);
    int answer = 0;
    EXPECT_EQ(RunMainLoop([&] { answer = question.exec(); },
                          [&] {
                              if (!question.isVisible())
                                  return false;
                              std::raise(SIGTERM);
                              return true;
                          }),
              0);
    EXPECT_EQ(answer, QMessageBox::No);
}

// A menu runs its own event loop without being a modal window (the card's finger-type
// menu): it is closed, and the program ends.
TEST_F(SessionEndTest, AMenuRunningItsOwnLoopIsClosedAndTheProgramEnds)
{
    CSessionEnd end;
    ASSERT_TRUE(end.Listen());
    QWidget mainWindow;
    mainWindow.show();
    QMenu menu(&mainWindow);
    menu.addAction(QStringLiteral("Whorl"));
    menu.addAction(QStringLiteral("Loop"));
    bool menuReturned = false;
    QAction* chosen = nullptr;
    const int result = RunMainLoop(
        [&] {
            chosen = menu.exec(mainWindow.mapToGlobal(QPoint(10, 10)));
            menuReturned = true;
        },
        [&] {
            if (!menu.isVisible())
                return false;
            std::raise(SIGTERM);
            return true;
        });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(menuReturned);
    EXPECT_EQ(chosen, nullptr);
    EXPECT_FALSE(menu.isVisible());
    EXPECT_FALSE(mainWindow.isVisible());
}

// A signal ignored before the program listens (nohup, a script's background job) stays
// ignored; the others still end the session.
TEST_F(SessionEndTest, ASignalIgnoredAtTheStartStaysIgnored)
{
    for (const int ignored : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(ignored));
        struct sigaction before {};
        ASSERT_EQ(sigaction(ignored, nullptr, &before), 0);
        std::signal(ignored, SIG_IGN);
        {
            CSessionEnd end;
            ASSERT_TRUE(end.Listen());
            std::raise(ignored);
            struct sigaction now {};
            ASSERT_EQ(sigaction(ignored, nullptr, &now), 0);
            EXPECT_EQ(now.sa_handler, SIG_IGN);
            // A signal still listened to, after it: once the end is asked for, every byte
            // the handler wrote has been read.
            const int listened = ignored == SIGTERM ? SIGHUP : SIGTERM;
            std::raise(listened);
            EXPECT_TRUE(WaitFor([&] { return end.IsRequested(); }, kGuardMs));
            EXPECT_EQ(end.Signals(), 1);
        }
        // The session end gave back what it took, and left the ignored one alone.
        struct sigaction after {};
        ASSERT_EQ(sigaction(ignored, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, SIG_IGN);
        sigaction(ignored, &before, nullptr);
        SetSessionEnding(false);
    }
}

// The scan dialog with the simulated USB scanner and a record whose data changed.
// Calls `hidden` whenever the widget is hidden.
class HideWatch : public QObject {
public:
    HideWatch(QWidget& widget, std::function<void()> hidden) : m_hidden(std::move(hidden))
    {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            m_hidden();
        return false;
    }

private:
    std::function<void()> m_hidden;
};

// The scanner's clock moves only by the simulator's waits, each lasting its length over
// kSpeed in real time: a busy machine slows it down, never the measurement's steps
// against it.
class SessionEndScan : public SessionEndTest {
protected:
    static constexpr double kSpeed = 5.0;

    void SetUp() override
    {
        clock = std::make_shared<lmusb::SteppedClock>(kSpeed);
        lmusb::SetSimulationClock(clock);
        savedHealthTimings = GetHealthTimings();
        HealthTimings& t = GetHealthTimings();
        // Timer 5 never by itself: a test fires it on the scanner's clock.
        t.collectMs = t.waitMs = 3600000;
        t.settleMs = static_cast<int>(1000 / kSpeed);
        t.tick = [c = clock] { return c->Now(); };
        archive = std::make_unique<TempArchive>(Values({{"NAME", "Anna"}}));
        ProgramSettings().setValue(QStringLiteral("Scanner"), QStringLiteral("3"));
        dialog = std::make_unique<CFingerScanDlg>();
        dialog->SetFingerImages(&images);
        ASSERT_TRUE(end.Listen());
    }
    void TearDown() override
    {
        dialog.reset();
        archive.reset();
        GetHealthTimings() = savedHealthTimings;
        SessionEndTest::TearDown();
    }

    // The dialog run modally as the main window runs it; once the scanner is open the
    // name is changed (the record is dirty) and `ready` runs.
    int RunDialog(const std::function<void()>& ready, std::function<bool()> during = {})
    {
        bool started = false;
        return RunMainLoop([&] { dialog->exec(); },
                           [&] {
                               if (!started) {
                                   if (!dialog->isVisible() || !dialog->ScannerControl().GetUsbControl())
                                       return false;
                                   started = true;
                                   dialog->Session().SetName(QStringLiteral("Berta"));
                                   ready();
                                   return !during;
                               }
                               return during();
                           });
    }

    ShortScanTimings scanTimings;
    LinkedUsbScanner usb;
    std::shared_ptr<lmusb::SteppedClock> clock;
    HealthTimings savedHealthTimings;
    std::unique_ptr<TempArchive> archive;
    CPlainFingerImages images;
    std::unique_ptr<CFingerScanDlg> dialog;
    CSessionEnd end;
    MessageBoxRecorder boxes;
};

// The session ends one second (of the scanner's clock) into Health3D: nobody waits for
// the result, so the measurement is abandoned at once, and the record is still written.
TEST_F(SessionEndScan, DuringHealth3DTheMeasurementIsAbandonedAtOnce)
{
    CScanHealth& health = *CScanHealth::Of(*dialog);
    int brightness = -1, exposure = -1;
    uint32_t firstFrame = 0, signalled = 0, closed = 0;
    bool timer5 = false;
    // The moment the window goes, before the code that ran it goes on.
    HideWatch hidden(health.Progress(), [&] {
        if (signalled && !closed)
            closed = clock->Now();
    });
    ::testing::internal::CaptureStderr();
    const int result = RunDialog(
        [&] {
            brightness = dialog->ScannerControl().GetUsbControl()->GetBr();
            exposure = dialog->ScannerControl().GetUsbControl()->GetExp();
            QTimer::singleShot(0, dialog->Health3DButton(), &QPushButton::click);
        },
        [&] {
            const uint32_t now = clock->Now();
            if (!firstFrame) {
                if (health.Measurement().Frames().Count() > 0)
                    firstFrame = now;
                return false;
            }
            if (!signalled) {
                if (now - firstFrame < 1000 || !health.Progress().isVisible())
                    return false;
                signalled = now;
                std::raise(SIGTERM);
                return false;
            }
            if (!health.Progress().isVisible())
                return true;
            // Not abandoned: the collection ends at timer 5, 20 s after the first frame.
            if (!timer5 && now - firstFrame >= 20000) {
                timer5 = true;
                dialog->StartTimer(5, 0);
            }
            return false;
        });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    ASSERT_NE(signalled, 0u);
    ASSERT_NE(closed, 0u);
    EXPECT_LE(closed - signalled, 2000u) << "the progress window stayed that long";
    EXPECT_FALSE(timer5);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(archive->Stored()[QStringLiteral("NAME")], "Berta");
    EXPECT_FALSE(QFile::exists(archive->doc->GetHealthPath()));
    EXPECT_EQ(said.find("Capture error!"), std::string::npos) << said;
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    // The measurement's settings, then the kept ones again.
    EXPECT_TRUE(SentThenRestored(lmusb::kReqBrightness, 100, brightness));
    EXPECT_TRUE(SentThenRestored(lmusb::kReqExposure, 40, exposure));
    EXPECT_TRUE(SentThenRestored(lmusb::kReqFormat, 2, 0));
}

TEST_F(SessionEndScan, WithTheRecordFolderGoneNothingWaitsForAClick)
{
    ::testing::internal::CaptureStderr();
    const int result = RunDialog([&] {
        // The record's folder goes with the archive around it: the record cannot be written.
        ASSERT_TRUE(QDir(archive->doc->archiveRoot).removeRecursively());
        std::raise(SIGTERM);
    });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    EXPECT_NE(said.find("could not be written"), std::string::npos) << said;
}

// The remote analysis waiting on a server that takes the upload and never answers.
TEST_F(SessionEndTest, DuringARemoteAnalysisTheWaitStopsAndTheProgramEnds)
{
    CSessionEnd end;
    ASSERT_TRUE(end.Listen());
    LoopbackServer server([](const Request&, int) { return Answer::Of(Answer::Mode::Hang); });
    RemoteRecordFixture record;
    SetDefaultArchiveRoot(record.dir.path());
    auto doc = std::make_unique<CTessaDoc>();
    doc->archiveRoot = record.root;
    doc->currentFolder = record.folder;
    SetRemoteAnalysis(true);
    ProgramSettings().setValue(QString::fromLatin1(kProfileGroup) + QStringLiteral("/AnalysisServer"),
                               QString::fromStdString(server.HostPort()));
    const RemoteTimings saved = RemoteAnalysisTimings();
    RemoteAnalysisTimings() = RemoteRecordFixture::FastTimings();
    // Only the stop ends this wait.
    RemoteAnalysisTimings().uploadStallMs = kGuardMs;
    RemoteAnalysisTimings().connectMs = kGuardMs;
    MessageBoxRecorder boxes;
    {
        CAnalyseDlg dialog;
        dialog.show();
        bool returned = false;
        const int result = RunMainLoop(
            [&] {
                dialog.OnStart();
                returned = true;
            },
            [&] {
                if (!dialog.Progress()->isVisible() || server.RequestCount() < 1)
                    return false;
                std::raise(SIGTERM);
                return true;
            });
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(returned);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
        EXPECT_EQ(record.Read(QStringLiteral("Analyse.txt")), "Old report\r\n");
    }
    RemoteAnalysisTimings() = saved;
    SetRemoteAnalysis(false);
    ProgramSettings().remove(QString::fromLatin1(kProfileGroup) + QStringLiteral("/AnalysisServer"));
    doc.reset();
    SetDefaultArchiveRoot(QString());
}

}  // namespace
