// The USB kind over the simulated scanner: the control library linked into the test
// and handed to the loader hook, so the test drives the same simulated bus.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "ScannerTestSupport.h"
#include "image/DibImage.h"
#include "lmusb/lmusb_control.h"
#include "lmusb/sim_bus.h"
#include "scanners/CaptureFrames.h"
#include "scanners/LmUsbLoader.h"

namespace tessa::test {
namespace {

using lmusb::SimBus;
using lmusb::SimScannerState;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(20);

// Waits (events processed) until done() holds; false when it never does.
template <typename Fn>
bool WaitUntil(Fn done)
{
    const auto deadline = Clock::now() + kPatience;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Mean of a capture row (memory order) over the columns the seam repair looks at.
int RowMean(const uint8_t* frame, int row)
{
    int sum = 0;
    for (int x = 10; x < 502; ++x)
        sum += frame[row * kUsbCaptureWidth + x];
    return sum / 492;
}

class SimulatedScannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimBus::Instance().Reset();
        lmusb::SetSimulationClock(std::make_shared<lmusb::ScaledClock>(10));
        SetLmUsbLoaderForTesting([] { return lmusb::ControlFactory(); });
        SetScannerValue(QStringLiteral("6"));
        scanner.resize(384, 216);
    }
    void TearDown() override
    {
        scanner.Stop();
        SetLmUsbLoaderForTesting({});
        SimBus::Instance().Reset();
    }

    // The bus holds only a scanner of that version, changed by edit.
    static uint64_t PlugScanner(int version, std::function<void(SimScannerState&)> edit = {})
    {
        SimBus& bus = SimBus::Instance();
        bus.Clear();
        SimScannerState state = SimBus::DefaultScanner(version);
        if (edit)
            edit(state);
        return bus.Plug(state);
    }

    // Waits for n frames of that height (any height for 0) after the call: the first
    // frame of a stream, after an open or a power change, is misaligned.
    bool WaitForFrames(int n, int height = 0)
    {
        struct Counter {
            std::atomic<int> frames{0};
            int height = 0;
        } counter;
        counter.height = height;
        const LmImageCallback count = [](void* user, const uint8_t*, int, int h, int, int) -> unsigned char {
            auto* c = static_cast<Counter*>(user);
            if (c->height == 0 || c->height == h)
                ++c->frames;
            return 0;
        };
        if (!scanner.SetFrameCallback(count, &counter))
            return false;
        const bool arrived = WaitUntil([&] { return counter.frames >= n; });
        scanner.SetFrameCallback(nullptr, nullptr);  // returns when no call is in flight
        return arrived;
    }

    bool CaptureWhenReady(CDibImage& target) { return WaitForFrames(3) && scanner.Capture(target); }

    ShortWaits waits;
    CLMMultiScan scanner;
};

TEST_F(SimulatedScannerTest, CaptureKeepsTheDevicesFirstRowAtTheBottomAndVersionTwoTurnsIt)
{
    for (int version : {1, 2}) {
        PlugScanner(version, [](SimScannerState& s) {
            s.content = lmusb::SimContent::Custom;
            s.customFrame = [](int64_t, int height, uint8_t* pixels) {
                for (int r = 0; r < height; ++r)
                    std::memset(pixels + r * 512, r < 4 ? 255 : 90, 512);
            };
        });
        scanner.SetKind(3);
        CDibImage target;
        ASSERT_TRUE(CaptureWhenReady(target)) << version;
        EXPECT_EQ(target.GetWidth(), 512);
        EXPECT_EQ(target.GetHeight(), 288);
        const int whiteRow = version == 1 ? 287 : 0;  // picture rows, 0 at the top
        EXPECT_EQ(target.Row(whiteRow)[200], 255) << version;
        EXPECT_EQ(target.Row(287 - whiteRow)[200], 90) << version;
        EXPECT_EQ(target.Row(144)[200], 90) << version;
        scanner.Stop();
    }
}

TEST_F(SimulatedScannerTest, CapturesAre512x288InFormatsZeroAndTwoWithTheSeamGone)
{
    scanner.SetKind(3);
    CLmUsbCtrl* usb = scanner.GetUsbControl();
    ASSERT_NE(usb, nullptr);
    for (int format : {0, 2}) {
        usb->SetFormat(format);
        ASSERT_TRUE(WaitForFrames(3, format == 0 ? 576 : 144)) << format;

        // The scanner's own frame shows the seam (at row 150 in format 0) ...
        std::vector<uint8_t> raw(512 * 288);
        ASSERT_TRUE(usb->GetImage(raw.data(), 512, 288));
        const int seam = RepairSeam(raw.data());
        EXPECT_GE(seam, 50) << format;
        if (format == 0) {
            EXPECT_EQ(seam, 150);
        }
        // ... a capture does not.
        CDibImage target;
        ASSERT_TRUE(scanner.Capture(target));
        EXPECT_EQ(target.GetWidth(), 512);
        EXPECT_EQ(target.GetHeight(), 288);
        EXPECT_EQ(target.GetBPP(), 8);
        if (const QByteArray dir = qgetenv("TESSA_GRAB_DIR"); !dir.isEmpty())
            target.ToQImage().save(QString::fromLocal8Bit(dir) + QStringLiteral("/usb-sim-capture-%1.png").arg(format));
        std::vector<uint8_t> capture(GetImageBits(target), GetImageBits(target) + 512 * 288);
        if (seam >= 50) {
            EXPECT_GT(RowMean(capture.data(), seam), RowMean(capture.data(), seam - 3) / 2) << format;
        }
        EXPECT_EQ(RepairSeam(capture.data()), -1) << format;
    }
}

TEST_F(SimulatedScannerTest, NoCaptureAndABlackPreviewBeforeTheFirstFrame)
{
    const uint64_t id = PlugScanner(2, [](SimScannerState& s) { s.faults.holdReads = true; });
    scanner.SetKind(3);
    ASSERT_NE(scanner.GetUsbControl(), nullptr);
    CDibImage target;
    target.Create(8, 8, 8);
    EXPECT_FALSE(scanner.Capture(target));
    EXPECT_TRUE(target.IsNull());
    EXPECT_TRUE(IsUniform(GrabWidget(scanner, QStringLiteral("usb-sim-noframe")), Qt::black));
    // A held read ends when the scanner goes; the control then closes as usual.
    SimBus::Instance().Unplug(id);
    scanner.Stop();
    EXPECT_EQ(scanner.GetUsbControl(), nullptr);
}

TEST_F(SimulatedScannerTest, SensorSwitchOffSendsPowerOnFingerOffAndPowerOn)
{
    scanner.SetKind(3);
    ASSERT_TRUE(WaitUntil([&] { return scanner.GetUsbControl()->IsOpen(); }));
    SimBus::Instance().ClearLog();
    scanner.SetSensorSwitch(false);
    std::vector<std::pair<int, int>> requests;
    for (const lmusb::SimTransfer& t : SimBus::Instance().Log())
        if (t.kind == lmusb::SimTransfer::Control && (t.Request() == 0xD7 || t.Request() == 0xD0))
            requests.emplace_back(t.Request(), t.Value());
    EXPECT_EQ(requests, (std::vector<std::pair<int, int>>{{0xD7, 0}, {0xD0, 1}}));
    EXPECT_FALSE(scanner.GetSensorActive());
}

TEST_F(SimulatedScannerTest, EverySwitchToTheUsbKindMakesANewControlAndNoCallbackFollowsASwitch)
{
    static std::atomic<int> calls{0};
    calls = 0;
    const LmImageCallback count = [](void*, const uint8_t*, int, int, int, int) -> unsigned char {
        ++calls;
        return 0;
    };
    scanner.SetKind(3);
    ASSERT_TRUE(scanner.SetFrameCallback(count, nullptr));
    ASSERT_TRUE(WaitUntil([] { return calls > 2; }));
    const int starts = SimBus::Instance().CountRequests(0xB6);

    scanner.SetKind(4);
    EXPECT_EQ(scanner.GetUsbControl(), nullptr);
    const int afterSwitch = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // frames would come every 2 ms
    EXPECT_EQ(calls, afterSwitch);

    scanner.SetKind(3);
    ASSERT_NE(scanner.GetUsbControl(), nullptr);
    std::vector<uint8_t> frame(512 * 288);
    ASSERT_TRUE(WaitUntil([&] { return scanner.GetUsbControl()->GetImage(frame.data(), 512, 288); }));
    EXPECT_GT(SimBus::Instance().CountRequests(0xB6), starts);  // a new stream
    EXPECT_EQ(calls, afterSwitch);

    scanner.Stop();
    scanner.Stop();  // harmless
    EXPECT_EQ(scanner.GetUsbControl(), nullptr);
}

TEST_F(SimulatedScannerTest, PreviewShowsTheLivePrint)
{
    scanner.SetKind(3);
    CDibImage target;
    ASSERT_TRUE(CaptureWhenReady(target));
    const QImage grab = GrabWidget(scanner, QStringLiteral("usb-sim-live"));
    EXPECT_FALSE(IsUniform(grab, QColor(0, 0, 255)));
    EXPECT_FALSE(IsUniform(grab, Qt::black));
    // The print lies in the middle: ridges there, not one flat grey.
    int lo = 255, hi = 0;
    for (int x = 150; x < 230; ++x) {
        lo = std::min(lo, qGray(grab.pixel(x, 108)));
        hi = std::max(hi, qGray(grab.pixel(x, 108)));
    }
    EXPECT_GT(hi - lo, 60);
}

}  // namespace
}  // namespace tessa::test
