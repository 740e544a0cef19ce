// The measurement over a fake dialog and a fake scanner control: the start, the frame
// counts that end it, the restore of the scanner's settings and "Health.txt".
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "core/AppFlags.h"
#include "core/AtomicFile.h"
#include "core/MessageBox.h"
#include "FakeUsbControl.h"
#include "FileSizeLimit.h"
#include "health/HealthFile.h"
#include "health/HealthMeasurement.h"

using namespace tessa;
using tessa::test::FakeUsbControl;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The scan dialog as the measurement sees it. RunProgress plays the modal loop: it
// runs the test's script, in which frames arrive and timer 5 fires.
struct FakeHost : IHealthHost {
    FakeUsbControl* control = nullptr;
    LmImageCallback callback = nullptr;
    void* user = nullptr;
    std::vector<int> timer5;  // every start of timer 5
    bool timerArmed = false;
    bool buttonChecked = false;
    bool buttonEnabled = true;
    bool checkedDuringRun = false;
    int progressRuns = 0;
    bool progressWith3D = false;
    std::atomic<bool> stop{true};  // left over from an earlier showing
    std::atomic<int> reliefFrames{0};
    QString path;
    int viewUpdates = 0;
    std::function<void()> script;

    CLmUsbCtrl* UsbControl() override { return control; }
    bool SetFrameCallback(LmImageCallback fn, void* u) override
    {
        callback = fn;
        user = u;
        return true;
    }
    void StartTimer5(int ms) override
    {
        timer5.push_back(ms);
        timerArmed = true;
    }
    void SetWaitCursor(bool) override {}
    void SetHealthButton(bool checked, bool enabled) override
    {
        buttonChecked = checked;
        buttonEnabled = enabled;
    }
    void RunProgress(bool with3D) override
    {
        ++progressRuns;
        progressWith3D = with3D;
        checkedDuringRun = buttonChecked && !buttonEnabled;
        if (script)
            script();
    }
    bool IsStopRequested() override { return stop; }
    void ResetStop() override { stop = false; }
    void AddReliefFrame(const uint8_t*, int, int) override { ++reliefFrames; }
    QString HealthPath() override { return path; }
    void UpdateAllViews() override { ++viewUpdates; }
};

// Short waits and ticks the test drives, for the test's lifetime.
struct TestTimings {
    HealthTimings saved = GetHealthTimings();
    std::atomic<uint32_t> now{50000};
    TestTimings()
    {
        GetHealthTimings().collectMs = 20000;  // only recorded: the fake fires timer 5
        GetHealthTimings().settleMs = 0;
        GetHealthTimings().tick = [this] { return now.load(); };
    }
    ~TestTimings() { GetHealthTimings() = saved; }
};

// A finger whose brightness and contrast swing at 72 beats a minute: a ridge texture
// scaled about mid-grey, as the scanner shows it.
std::vector<uint8_t> PulsingFrame(int width, int height, double seconds)
{
    const double wave = std::sin(2 * kPi * 1.2 * seconds);
    uint8_t level[256];
    for (int v = 0; v < 256; ++v)
        level[v] = static_cast<uint8_t>(std::lround(128 + (v - 128) * (1 + 0.03 * wave) + 4 * wave));
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame[static_cast<size_t>(y) * width + x] = level[(68 + 10 * ((x + 2 * y) % 13)) & 0xFF];
    return frame;
}

// A measurement over the fake dialog and control, with a record folder of its own.
struct Rig {
    Rig()
    {
        host.control = &control;
        host.path = dir.filePath(QStringLiteral("Health.txt"));
    }

    // Frames as the acquisition thread delivers them, msPerFrame apart.
    void Feed(int count, int width = 64, int height = 32, int msPerFrame = 20)
    {
        for (int i = 0; i < count; ++i, ++fed) {
            const auto frame = PulsingFrame(width, height, fed * 0.02);
            timings.now += msPerFrame;
            ASSERT_NE(host.callback, nullptr);
            host.callback(host.user, frame.data(), width, height, 0, 1);
        }
    }
    // Timer 5 fires (the dialog kills it first).
    void FireTimer5()
    {
        ASSERT_TRUE(host.timerArmed);
        host.timerArmed = false;
        measurement.EvaluateHealth();
    }
    QByteArray HealthFile() const
    {
        QFile file(host.path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // What the control was told after the measurement's settings.
    QStringList CallsAfterStart() const { return control.calls.mid(kStartCalls.size()); }

    static inline const QStringList kStartCalls{
        "GetBr", "GetExp", "GetPwrOnSensor", "GetFormat",
        "SetBr(100)", "SetExp(40)", "SetPwrOnSensor(0)", "SetPower(1)", "SetFormat(2)"};

    TestTimings timings;
    QTemporaryDir dir;
    FakeUsbControl control;
    FakeHost host;
    CHealthMeasurement measurement{host};
    MessageBoxRecorder boxes;
    int fed = 0;
};

}  // namespace

TEST(HealthFile, BytesOfTheFile)
{
    HealthEstimates estimates{};
    for (int i = 0; i < kHealthEstimateCount; ++i)
        estimates[i] = 72.0f;
    estimates[3] = 60.25f;  // S1: more than 5 % off
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Health.txt"));
    ASSERT_TRUE(WriteFileWhole(path, QByteArray("an older, longer measurement that is replaced whole\r\n")));
    ASSERT_EQ(WriteHealthFile(path, HealthText(estimates)), HealthFileResult::Written);

    QByteArray expected;
    for (int i = 0; i < 10; ++i) {
        expected += "Pulse A" + QByteArray::number(i) + "=72.00\r\n";
        expected += "Pulse S" + QByteArray::number(i) + (i == 1 ? "=60.25\r\n" : "=72.00\r\n");
    }
    expected += "Total:\r\nPulse=72.00\r\nHealth=95.0%";  // no line end after the last line
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected);

    HealthEstimates split{};
    for (int i = 0; i < kHealthEstimateCount; ++i)
        split[i] = i % 2 ? 90.0f : 60.0f;
    EXPECT_TRUE(HealthText(split).endsWith(QStringLiteral("Total:\nPulse=75.00\nHealth=0.0%")));
}

TEST(HealthFile, FailuresAreToldAndTheOldFileStays)
{
    QTemporaryDir dir;
    MessageBoxRecorder boxes;
    // No folder to make it in, and a folder in the file's place.
    const QString missing = dir.filePath(QStringLiteral("gone/Health.txt"));
    EXPECT_FALSE(SaveHealthFile(missing, QStringLiteral("x")));
    const QString blocked = dir.filePath(QStringLiteral("Health.txt"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Health.txt")));
    EXPECT_FALSE(SaveHealthFile(blocked, QStringLiteral("x")));

    // A write that fails half way (a file size limit stands in for a full disk): the
    // old file stays as it was.
    QTemporaryDir record;
    const QString path = record.filePath(QStringLiteral("Health.txt"));
    const QByteArray oldBytes("Total:\r\nPulse=70.00\r\nHealth=90.0%");
    ASSERT_TRUE(WriteFileWhole(path, oldBytes));
    bool written = true;
    {
        test::FileSizeLimit full(64);
        ASSERT_TRUE(full.IsSet());
        written = SaveHealthFile(path, HealthText(HealthEstimates{}));
    }
    EXPECT_FALSE(written);

    ASSERT_EQ(boxes.texts.size(), 3);
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Can't create file:\n") + missing);
    EXPECT_EQ(boxes.captions[0], QStringLiteral("Error"));
    EXPECT_EQ(boxes.texts[1], QStringLiteral("Can't create file:\n") + blocked);
    EXPECT_TRUE(boxes.texts[2].startsWith(FileErrorText(path, true))) << boxes.texts[2].toStdString();
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), oldBytes);
    EXPECT_EQ(QDir(record.path()).entryList(QDir::Files), QStringList{"Health.txt"});  // no temporary file left
}

TEST(HealthMeasurement, WithoutAUsbControlNothingStarts)
{
    Rig rig;
    rig.host.control = nullptr;
    rig.measurement.StartHealth(true);
    EXPECT_EQ(rig.host.progressRuns, 0);
    EXPECT_TRUE(rig.host.timer5.empty());
    EXPECT_EQ(rig.host.callback, nullptr);
    EXPECT_FALSE(rig.measurement.Worker().IsStarted());
}

TEST(HealthMeasurement, StartSwitchesToTheFastStreamAndRestoresAfterwards)
{
    Rig rig;
    rig.host.script = [&] {
        EXPECT_EQ(rig.control.calls, Rig::kStartCalls);
        EXPECT_NE(rig.host.callback, nullptr);
        EXPECT_EQ(rig.host.timer5, std::vector<int>{20000});
        EXPECT_FALSE(rig.host.stop);  // a stale stop flag is gone before the window shows
        EXPECT_EQ(rig.measurement.State().load(), CHealthFrames::kCollecting);
        EXPECT_TRUE(rig.measurement.SettingsSaved());
        rig.Feed(300);
        rig.FireTimer5();
    };
    rig.measurement.StartHealth(false);
    EXPECT_EQ(rig.host.progressRuns, 1);
    EXPECT_FALSE(rig.host.progressWith3D);
    EXPECT_TRUE(rig.host.checkedDuringRun);  // 1204 checked and disabled while it runs
    EXPECT_FALSE(rig.host.buttonChecked);
    EXPECT_TRUE(rig.host.buttonEnabled);
    EXPECT_EQ(rig.host.callback, nullptr);
    EXPECT_EQ(rig.measurement.State().load(), CHealthFrames::kDone);
    EXPECT_EQ(rig.CallsAfterStart(), QStringList({"SetBr(60)", "SetExp(25)", "SetPwrOnSensor(1)", "SetFormat(0)"}));
    // Exit has nothing left to restore.
    rig.measurement.OnExit();
    EXPECT_EQ(rig.CallsAfterStart().size(), 4);
}

TEST(HealthMeasurement, AFormatThatCouldNotBeReadIsNotSentBack)
{
    Rig rig;
    rig.control.format = -1;
    rig.host.script = [&] {
        rig.Feed(10);
        rig.FireTimer5();
    };
    rig.measurement.StartHealth(false);
    EXPECT_EQ(rig.CallsAfterStart(), QStringList({"SetBr(60)", "SetExp(25)", "SetPwrOnSensor(1)"}));
}

TEST(HealthMeasurement, FrameCountsDecideWhenAndWhetherItIsEvaluated)
{
    const struct {
        const char* name;
        int first;              // frames before the first timer 5
        std::vector<int> more;  // frames before each later timer 5
        bool stop;              // the operator asked to stop before the first timer 5
        int msPerFrame;
        bool evaluated;
        std::vector<int> timers;
    } cases[] = {
        {"250: too few", 250, {}, false, 20, false, {20000}},
        {"300: evaluated at once", 300, {}, false, 20, true, {20000}},
        {"301: waits until 1024", 301, {400, 323}, false, 20, true, {20000, 2000, 2000}},
        {"frames stop at 500", 500, {80, 0}, false, 20, false, {20000, 2000, 2000}},
        {"the operator stops at 500", 500, {}, true, 20, false, {20000}},
        {"no time passed", 1024, {}, false, 0, false, {20000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.host.script = [&] {
            rig.Feed(c.first, 64, 32, c.msPerFrame);
            rig.host.stop = c.stop;
            rig.FireTimer5();
            for (int frames : c.more) {
                rig.Feed(frames, 64, 32, c.msPerFrame);
                rig.FireTimer5();
            }
            EXPECT_FALSE(rig.host.timerArmed);
        };
        rig.measurement.StartHealth(false);
        EXPECT_EQ(rig.host.timer5, c.timers);
        EXPECT_EQ(rig.measurement.State().load(), CHealthFrames::kDone);
        EXPECT_EQ(rig.host.callback, nullptr);
        EXPECT_FALSE(rig.host.buttonChecked);
        EXPECT_TRUE(rig.host.buttonEnabled);
        EXPECT_EQ(rig.CallsAfterStart().size(), 4);  // the settings went back
        EXPECT_EQ(QFile::exists(rig.host.path), c.evaluated);
        EXPECT_EQ(rig.host.viewUpdates, c.evaluated ? 1 : 0);
        if (c.evaluated) {
            EXPECT_TRUE(rig.boxes.texts.isEmpty());
        } else {
            EXPECT_EQ(rig.boxes.texts, QStringList{"Capture error!"});
            EXPECT_EQ(rig.boxes.captions, QStringList{"Error"});
        }
    }
}

TEST(HealthMeasurement, APulsingFingerGivesItsPulseInEveryRegion)
{
    // 1024 frames of 512 x 144, 20 ms apart, brightness and contrast swinging at
    // 72 beats a minute: the 3-bin peak of the 512-point spectra lies near 71.
    Rig rig;
    rig.host.script = [&] {
        rig.Feed(1024, 512, 144, 20);
        rig.FireTimer5();
    };
    rig.measurement.StartHealth(false);
    const QList<QByteArray> lines = rig.HealthFile().split('\n');
    ASSERT_EQ(lines.size(), 23);
    for (int i = 0; i < 20; ++i) {
        const QByteArray line = lines[i].trimmed();
        const QByteArray name = (i % 2 ? "Pulse S" : "Pulse A") + QByteArray::number(i / 2) + "=";
        ASSERT_TRUE(line.startsWith(name)) << line.toStdString();
        EXPECT_NEAR(line.mid(name.size()).toDouble(), 71.0, 0.5) << line.toStdString();
    }
    EXPECT_EQ(lines[20], "Total:\r");
    EXPECT_NEAR(lines[21].mid(6).trimmed().toDouble(), 71.0, 0.5);
    EXPECT_EQ(lines[22], "Health=100.0%");
    EXPECT_EQ(rig.host.viewUpdates, 1);
}

TEST(HealthMeasurement, AFileThatCannotBeMadeIsToldAndTheMeasurementStillEnds)
{
    Rig rig;
    rig.host.path = rig.dir.filePath(QStringLiteral("gone/Health.txt"));
    rig.host.script = [&] {
        rig.Feed(300);
        rig.FireTimer5();
    };
    rig.measurement.StartHealth(false);
    EXPECT_EQ(rig.boxes.texts, QStringList{QStringLiteral("Can't create file:\n") + rig.host.path});
    EXPECT_EQ(rig.host.viewUpdates, 1);
    EXPECT_EQ(rig.measurement.State().load(), CHealthFrames::kDone);
    EXPECT_EQ(rig.CallsAfterStart().size(), 4);
}

TEST(HealthMeasurement, Health3DFeedsTheReliefFromItsWorkerAndHealthStartsNone)
{
    for (const bool with3D : {true, false}) {
        SCOPED_TRACE(with3D ? "Health3D" : "Health");
        Rig rig;
        rig.host.script = [&] {
            EXPECT_EQ(rig.measurement.Worker().IsStarted(), with3D);
            // Frames from the acquisition thread while the worker runs.
            std::thread acquisition([&] {
                for (int i = 0; i < 300; ++i) {
                    rig.Feed(1);
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            });
            acquisition.join();
            EXPECT_TRUE(rig.measurement.Frames().IsLatestReady() || rig.host.reliefFrames > 0);
            // The worker takes the latest frame whenever it gets its turn, however busy
            // the machine is.
            for (int ms = 0; with3D && rig.host.reliefFrames == 0 && ms < 20000; ++ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            rig.FireTimer5();
        };
        rig.measurement.StartHealth(with3D);
        EXPECT_EQ(rig.host.progressWith3D, with3D);
        EXPECT_FALSE(rig.measurement.Worker().IsStarted());  // joined before the end
        if (with3D) {
            EXPECT_GT(rig.host.reliefFrames.load(), 0);
            EXPECT_EQ(rig.host.reliefFrames.load(), rig.measurement.Worker().FramesHanded());
        } else {
            EXPECT_EQ(rig.host.reliefFrames.load(), 0);
        }
        EXPECT_TRUE(QFile::exists(rig.host.path));
    }
}

TEST(HealthMeasurement, AWindowClosedWithoutTheEvaluationStillEndsIt)
{
    Rig rig;
    rig.host.script = [&] { rig.Feed(20); };
    rig.measurement.StartHealth(true);
    EXPECT_EQ(rig.measurement.State().load(), CHealthFrames::kDone);
    EXPECT_EQ(rig.host.callback, nullptr);
    EXPECT_EQ(rig.CallsAfterStart().size(), 4);
    EXPECT_FALSE(QFile::exists(rig.host.path));
    // A timer 5 still pending does nothing.
    rig.measurement.EvaluateHealth();
    EXPECT_TRUE(rig.boxes.texts.isEmpty());
}

// The progress window's stop while frames are collected: at the session end the
// measurement is abandoned at once; the operator's stop keeps the collection to timer 5.
TEST(HealthMeasurement, AStopAtTheSessionEndAbandonsTheCollectionAtOnce)
{
    for (const bool ending : {true, false}) {
        SCOPED_TRACE(ending ? "session end" : "operator");
        Rig rig;
        bool doneAtOnce = false;
        bool callbackAtOnce = true;
        int callsAtOnce = -1;
        rig.host.script = [&] {
            rig.Feed(400);
            rig.host.stop = true;
            SetSessionEnding(ending);
            rig.measurement.OnStopRequested();
            SetSessionEnding(false);
            doneAtOnce = rig.measurement.State().load() == CHealthFrames::kDone;
            callbackAtOnce = rig.host.callback != nullptr;
            // The settings go back after the window: the scanner's waits do not hold it.
            callsAtOnce = rig.CallsAfterStart().size();
            EXPECT_EQ(rig.measurement.Worker().IsStarted(), !ending);
            // Timer 5 still fires after the abandoned collection; the operator's stop
            // ends the collection there.
            rig.FireTimer5();
        };
        rig.measurement.StartHealth(true);
        EXPECT_EQ(doneAtOnce, ending);
        EXPECT_EQ(callbackAtOnce, !ending);
        EXPECT_EQ(callsAtOnce, 0);
        EXPECT_EQ(rig.measurement.State().load(), CHealthFrames::kDone);
        EXPECT_EQ(rig.host.callback, nullptr);
        EXPECT_FALSE(rig.host.buttonChecked);
        EXPECT_TRUE(rig.host.buttonEnabled);
        EXPECT_EQ(rig.CallsAfterStart(), QStringList({"SetBr(60)", "SetExp(25)", "SetPwrOnSensor(1)", "SetFormat(0)"}));
        EXPECT_FALSE(QFile::exists(rig.host.path));
        EXPECT_EQ(rig.host.viewUpdates, 0);
        EXPECT_EQ(rig.boxes.texts, ending ? QStringList() : QStringList{"Capture error!"});
    }
}
