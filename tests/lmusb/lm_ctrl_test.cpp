// The exported control: its window, timers and painting over the simulated scanner,
// and libLM_usb.so loaded by name.
#include "lmusb/LmUsbCtrl.h"
#include "lmusb/lm_usb_device.h"
#include "lmusb/lmusb_control.h"
#include "lmusb/sim_bus.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QWidget>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace lmusb;

namespace {

// Polls pred and handles pending Qt events between tries, so the control's queued work and timers
// can run on this thread while the test waits. The 2 ms sleep keeps the loop from spinning. It
// gives up with false once more than ms milliseconds of real time have passed; the simulated clock
// plays no part in this limit.
bool WaitFor(const std::function<bool()>& pred, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents();
        QThread::msleep(2);
    }
    return true;
}

void SaveGrab(const QImage& image, const char* name)
{
    // Grabs are written only when TESSA_GRAB_DIR is set and not empty, as files called name in
    // that directory. Otherwise nothing is saved, and the result of save is ignored.
    const QByteArray dir = qgetenv("TESSA_GRAB_DIR");
    if (!dir.isEmpty())
        image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name)));
}

bool AllBlue(const QImage& image)
{
    // Every pixel must equal qRgb(0, 0, 255) exactly. An image with no pixels counts as all blue.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(0, 0, 255))
                return false;
    return true;
}

// Row 0 white, the rest black: shows where the frame's first row is drawn.
void WhiteFirstRow(int64_t, int height, uint8_t* p)
{
    // Black first, then the first 512 bytes (row 0 of a 512-wide frame) white. The first argument
    // is ignored, so every frame is the same.
    std::fill(p, p + 512 * height, 0);
    std::fill(p, p + 512, 255);
}

class CtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts with a reset bus and a fresh ScaledClock, so no state carries over from
        // the test before.
        bus.Reset();
        SetSimulationClock(std::make_shared<ScaledClock>(20.0));
    }
    void TearDown() override
    {
        // The control goes first, so it is gone before the simulated scanners are reset.
        control.reset();
        bus.Reset();
    }
    void Make(int width = 256, int height = 288)
    {
        // ControlFactory returns null for a wrong interface version, which the assert catches. A
        // window created without a parent must stay hidden.
        control.reset(ControlFactory()(LMUSB_INTERFACE_VERSION));
        ASSERT_TRUE(control);
        ASSERT_TRUE(control->CreateWindow(nullptr, 0, 0, width, height));
        EXPECT_FALSE(control->GetWindow()->isVisible());
    }
    bool Streams()
    {
        // GetImage succeeds only after a frame has arrived, so success into this 64x64 target
        // marks a running stream.
        std::vector<uint8_t> dst(512 * 576);
        return WaitFor([&] { return control->GetImage(dst.data(), 64, 64); });
    }
    // Waits until the frame shown is past the first of the stream (whose last rows are
    // not yet the frame's): three reads done since the last stream start.
    bool PastTheFirstFrame()
    {
        return WaitFor([&] {
            // Recounts the whole log on each poll. A frame start request sets the count back to
            // zero, and only bulk reads that returned data count. For example, the log start,
            // bulk, bulk, start, bulk gives 1, so a restarted stream must deliver its three reads
            // again.
            int reads = 0;
            for (const SimTransfer& t : bus.Log()) {
                if (t.kind == SimTransfer::Control && t.Request() == kReqFrameStart)
                    reads = 0;
                else if (t.kind == SimTransfer::Bulk && t.result > 0)
                    ++reads;
            }
            return reads >= 3;
        });
    }
    QImage Grab()
    {
        // Handles pending events first, so a repaint from the latest frame lands before the grab.
        // The conversion to RGB32 lets pixel() be compared with qRgb values.
        QApplication::processEvents();
        return control->GetWindow()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    SimBus& bus = SimBus::Instance();
    std::unique_ptr<CLmUsbCtrl> control;
};

TEST_F(CtrlTest, FactoryChecksTheInterfaceVersion)
{
    // After Reset the bus holds one scanner, and Plug adds a second.
    EXPECT_EQ(ControlFactory()(LMUSB_INTERFACE_VERSION + 1), nullptr);
    EXPECT_EQ(DeviceCountFunction()(), 1);
    bus.Plug();
    EXPECT_EQ(DeviceCountFunction()(), 2);
}

TEST_F(CtrlTest, BlueWithoutAFrame)
{
    Make();
    const QImage grab = Grab();
    SaveGrab(grab, "lmusb-no-frame.png");
    EXPECT_TRUE(AllBlue(grab));
    EXPECT_FALSE(control->IsOpen());  // not started
}

TEST_F(CtrlTest, FirstRowAtTheBottomTurnedForVersionTwo)
{
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        // Clear empties the bus, so the control finds only this scanner, set to format 1 with its
        // white first row.
        bus.Clear();
        SimScannerState s = SimBus::DefaultScanner(version);
        s.content = SimContent::Custom;
        s.customFrame = WhiteFirstRow;
        s.status[kStFormat] = 1;
        bus.Plug(s);
        Make(128, 576);  // taller than the frame: every row shows
        ASSERT_TRUE(control->Start(-1));
        ASSERT_TRUE(Streams());
        ASSERT_TRUE(PastTheFirstFrame());
        const QImage grab = Grab();
        SaveGrab(grab, version == 1 ? "lmusb-white-row-v1.png" : "lmusb-white-row-v2.png");
        // Version 1 draws the frame's first row at the bottom. Version 2 is turned, so that row is
        // at the top.
        const int white = version == 1 ? grab.height() - 1 : 0;
        const int black = version == 1 ? 0 : grab.height() - 1;
        EXPECT_EQ(grab.pixel(64, white), qRgb(255, 255, 255));
        EXPECT_EQ(grab.pixel(64, black), qRgb(0, 0, 0));
        EXPECT_EQ(grab.pixel(64, grab.height() / 2), qRgb(0, 0, 0));
        control.reset();
    }
}

TEST_F(CtrlTest, ShowsTheSimulatedPrint)
{
    Make(263, 400);
    ASSERT_TRUE(control->Start(-1));
    control->SetFormat(0);
    control->SetPower(true);
    ASSERT_TRUE(Streams());
    EXPECT_EQ(control->GetDeviceName(), QStringLiteral("LMSC0020"));
    EXPECT_EQ(control->GetVer(false), 2);
    int w = 0, h = 0;
    ASSERT_TRUE(control->GetImageSize(&w, &h));
    // Format 0 is the 576-row format.
    EXPECT_EQ(h, 576);
    ASSERT_TRUE(PastTheFirstFrame());
    const QImage grab = Grab();
    SaveGrab(grab, "lmusb-print.png");
    EXPECT_FALSE(AllBlue(grab));
    // Ridges: many grey levels across the middle row.
    int changes = 0;
    // Grey values fall into bands of 64. Neighbours at 60 and 70 count as a change (bands 0 and
    // 1), but 70 and 120 do not.
    for (int x = 1; x < grab.width(); ++x)
        changes += qGray(grab.pixel(x, 100)) / 64 != qGray(grab.pixel(x - 1, 100)) / 64;
    EXPECT_GT(changes, 10);
}

TEST_F(CtrlTest, UnplugPaintsBlueAndAnArrivalOpensAgain)
{
    Make();
    ASSERT_TRUE(control->Start(-1));
    ASSERT_TRUE(Streams());
    bus.Unplug(bus.Present()[0]);
    std::vector<uint8_t> dst(512 * 576);
    // Waits until the control has closed and GetImage fails, and only then expects a blue window.
    ASSERT_TRUE(WaitFor([&] { return !control->IsOpen() && !control->GetImage(dst.data(), 64, 64); }));
    EXPECT_TRUE(AllBlue(Grab()));
    // Timer 2 opens the scanner 3 s (of the clock) after it came back.
    bus.ClearLog();
    bus.Plug();
    // No call reopens the scanner here; the control does it by itself after the scanner is plugged
    // in again.
    ASSERT_TRUE(WaitFor([&] { return control->IsOpen(); }));
    ASSERT_TRUE(Streams());
    EXPECT_GE(bus.CountRequests(kReqFrameStart), 1);
}

TEST_F(CtrlTest, SettingsCommitThroughTimerThree)
{
    Make();
    ASSERT_TRUE(control->Start(-1));
    bus.ClearLog();
    EXPECT_TRUE(control->SetExp(7));
    EXPECT_TRUE(control->SetBr(9));
    // Setters do not commit at once. Two setters give exactly one commit, which arrives later.
    EXPECT_EQ(bus.CountRequests(kReqCommit), 0);
    ASSERT_TRUE(WaitFor([&] { return bus.CountRequests(kReqCommit) == 1; }));
    EXPECT_EQ(control->GetExp(), 7);
}

TEST_F(CtrlTest, DestroyingTheWindowStopsTheControl)
{
    Make();
    ASSERT_TRUE(control->Start(-1));
    ASSERT_TRUE(Streams());
    bus.ClearLog();
    control->DestroyWindow();
    EXPECT_FALSE(control->HasWindow());
    EXPECT_FALSE(control->IsOpen());
    const auto log = bus.Log();
    ASSERT_FALSE(log.empty());
    // Stopping ends with power set to 0.
    EXPECT_EQ(log.back().Request(), kReqPower);
    EXPECT_EQ(log.back().Value(), 0);
    // A parent that deletes the window does the same.
    control.reset();
    auto parent = std::make_unique<QWidget>();
    control.reset(ControlFactory()(LMUSB_INTERFACE_VERSION));
    // The window has a parent. Deleting the parent destroys the window, and the control must
    // notice this and stop, just as with DestroyWindow.
    ASSERT_TRUE(control->CreateWindow(parent.get(), 0, 0, 64, 64));
    ASSERT_TRUE(control->Start(-1));
    parent.reset();
    EXPECT_FALSE(control->HasWindow());
    EXPECT_FALSE(control->IsOpen());
}

// Unplug, Stop and delete at once while frames stream.
TEST_F(CtrlTest, UnplugStopAndDeleteAtOnce)
{
    // Each round uses a fresh bus and clock. The test passes when all five rounds finish without a
    // crash or a hang; processEvents lets events still queued for the deleted control run.
    for (int i = 0; i < 5; ++i) {
        bus.Reset();
        SetSimulationClock(std::make_shared<ScaledClock>(20.0));
        Make();
        ASSERT_TRUE(control->Start(-1));
        ASSERT_TRUE(Streams());
        bus.Unplug(bus.Present()[0]);
        control->Stop();
        control.reset();
        QApplication::processEvents();
    }
}

// The library loaded by name, as the program loads it: its own simulated scanner streams.
TEST(LmUsbLibrary, LoadedByNameStreams)
{
    // RTLD_NOW resolves every symbol at load time. RTLD_LOCAL keeps the library's symbols to
    // itself, so the count of 1 comes from the library's own simulated bus and not from this
    // test's.
    void* lib = dlopen(LMUSB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto make = reinterpret_cast<LmUsbCreateControlFn>(dlsym(lib, LMUSB_CREATE_CONTROL_SYMBOL));
    auto count = reinterpret_cast<LmUsbGetDeviceCountFn>(dlsym(lib, LMUSB_DEVICE_COUNT_SYMBOL));
    ASSERT_TRUE(make && count);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(make(LMUSB_INTERFACE_VERSION + 1), nullptr);
    std::unique_ptr<CLmUsbCtrl> control(make(LMUSB_INTERFACE_VERSION));
    ASSERT_TRUE(control);
    ASSERT_TRUE(control->CreateWindow(nullptr, 0, 0, 64, 64));
    ASSERT_TRUE(control->Start(-1));
    control->SetFormat(2);
    std::vector<uint8_t> dst(512 * 144);
    EXPECT_TRUE(WaitFor([&] { return control->GetImage(dst.data(), 512, 144); }));
    control->Stop();
    // The library is never unloaded, so the control's code stays mapped after its destruction.
    control.reset();  // the library stays loaded, as in the program
}

}  // namespace
