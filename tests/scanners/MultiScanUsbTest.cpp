// The USB kind over a fake control in place of libLM_usb.so.
#include <gtest/gtest.h>

#include "FakeLmUsbCtrl.h"
#include "ScannerTestSupport.h"
#include "image/DibImage.h"
#include "scanners/CaptureFrames.h"
#include "scanners/LmUsbLoader.h"
#include "scanners/ScannerKinds.h"

namespace tessa::test {
namespace {

// Each test starts from a reset fake world and replaces the library loader with a hook, so no real
// library is loaded; the hook counts its calls in probes and returns either the fake factory or
// null, depending on missing.
class UsbKindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetWorld();
        SetScannerValue(QStringLiteral("6"));
        // The loader calls this hook only when it probes. A second SetKind(3) after a result does
        // not call it again, which the missing-library test checks with probes == 1.
        SetLmUsbLoaderForTesting([this] {
            ++probes;
            return missing ? nullptr : &CreateFakeControl;
        });
        // This size reaches the control as CreateWindow(0,0,256,144) when the USB kind opens.
        scanner.resize(256, 144);
    }
    // An empty hook restores the real loader in its unprobed state, so later tests start clean.
    void TearDown() override { SetLmUsbLoaderForTesting({}); }

    // The cast holds because the hook's factory makes fake controls; the result is null while no
    // control exists.
    FakeLmUsbCtrl* Control() { return static_cast<FakeLmUsbCtrl*>(scanner.GetUsbControl()); }

    // A 512 x 576 frame: row r has the value r / 4 + 40, the first eight rows white.
    static void SetFrame()
    {
        FakeUsbWorld& w = World();
        w.frameWidth = 512;
        w.frameHeight = 576;
        w.frame.assign(512 * 576, 0);
        // A capture's memory row i comes from device row 2i, as the tests below check at rows 0,
        // 150 and 287. So the white device rows 0 to 7 become memory rows 0 to 3, and device row
        // 574 gives 40 + 574 / 4 = 183.
        for (int r = 0; r < 576; ++r)
            std::fill_n(w.frame.begin() + r * 512, 512, static_cast<uint8_t>(r < 8 ? 255 : 40 + r / 4));
    }

    ShortWaits waits;
    // Number of times the loader has called the hook.
    int probes = 0;
    // When true, the hook reports no library by returning null.
    bool missing = false;
    CLMMultiScan scanner;
};

TEST_F(UsbKindTest, MissingLibraryLeavesTheKindSilentlyInactive)
{
    missing = true;
    scanner.SetKind(3);
    EXPECT_EQ(scanner.GetUsbControl(), nullptr);
    // Probe result 0 means the library was looked for and not found; the real-loader tests show -1
    // before any probe and 1 after a load.
    EXPECT_EQ(GetLmUsbProbe(), 0);
    EXPECT_FALSE(scanner.GetSensorActive());
    EXPECT_FALSE(scanner.SetFrameCallback([](void*, const uint8_t*, int, int, int, int) -> unsigned char { return 0; },
                                          nullptr));
    CDibImage target;
    target.Create(16, 16, 8);
    // A failed capture also releases the target, so an old 16 x 16 image never stands in for a
    // scan.
    EXPECT_FALSE(scanner.Capture(target));
    EXPECT_TRUE(target.IsNull());
    // With no control, the widget paints exactly like a plain widget of the same size.
    EXPECT_EQ(GrabWidget(scanner, QStringLiteral("usb-missing")), EmptyGrab(scanner));
    scanner.SetKind(3);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(World().created, 0);
}

TEST_F(UsbKindTest, OpenStartsAHiddenControlAndCloseStopsWaitsAndDeletesIt)
{
    scanner.SetKind(3);
    ASSERT_NE(Control(), nullptr);
    EXPECT_EQ(GetLmUsbProbe(), 1);
    // Opening makes a window of the widget's size and hides it at once, then sends Start(-1),
    // format 0 and power on, in that order.
    EXPECT_EQ(World().log, QStringList({"CreateWindow(0,0,256,144)", "HideWindow", "Start(-1)", "SetFormat(0)",
                                        "SetPower(1)"}));
    ASSERT_TRUE(Control()->HasWindow());
    EXPECT_EQ(Control()->GetWindow()->parentWidget(), &scanner);
    EXPECT_FALSE(Control()->GetWindow()->isVisibleTo(&scanner));

    World().log.clear();
    scanner.Stop();
    // Closing stops the device before its window is hidden and destroyed and the control is
    // deleted.
    EXPECT_EQ(World().log, QStringList({"Stop", "HideWindow", "DestroyWindow", "delete"}));
    EXPECT_EQ(World().alive, 0);
    World().log.clear();
    scanner.Stop();  // nothing left to close
    EXPECT_TRUE(World().log.isEmpty());
}

TEST_F(UsbKindTest, ClosedDeviceIsNotStoppedAgain)
{
    // When the fake reports the device closed, closing skips Stop but still tears down the window
    // and the control.
    World().open = false;
    scanner.SetKind(3);
    World().log.clear();
    scanner.Stop();
    EXPECT_EQ(World().log, QStringList({"HideWindow", "DestroyWindow", "delete"}));
}

TEST_F(UsbKindTest, FailureInTheStartSequenceIsSwallowedAndTheControlClosedNormally)
{
    // The fake throws in SetFormat, so the log ends there and SetPower(1) is never sent; the
    // control is still kept, and Stop still deletes it.
    World().throwIn = QStringLiteral("SetFormat");
    scanner.SetKind(3);
    ASSERT_NE(Control(), nullptr);
    EXPECT_EQ(World().log.last(), QStringLiteral("SetFormat(0)"));
    scanner.Stop();
    EXPECT_EQ(World().alive, 0);
}

TEST_F(UsbKindTest, LibraryOfAnotherInterfaceVersionMakesNoControl)
{
    // A loaded library whose factory returns null for every argument still counts as probe 1, but
    // it yields no control.
    SetLmUsbLoaderForTesting([] { return +[](int) -> CLmUsbCtrl* { return nullptr; }; });
    scanner.SetKind(3);
    EXPECT_EQ(scanner.GetUsbControl(), nullptr);
    EXPECT_EQ(GetLmUsbProbe(), 1);
}

TEST_F(UsbKindTest, CaptureIs512x288WithTheDevicesFirstRowAtTheBottom)
{
    scanner.SetKind(3);
    CDibImage target;
    // The target starts at 10 x 10 and 24 bits; a capture must replace both size and depth with
    // 512 x 288 at 8 bits.
    target.Create(10, 10, 24);
    // No frame yet: no capture, not a black one.
    EXPECT_FALSE(scanner.Capture(target));
    EXPECT_TRUE(target.IsNull());

    SetFrame();
    ASSERT_TRUE(scanner.Capture(target));
    EXPECT_EQ(target.GetWidth(), kUsbCaptureWidth);
    EXPECT_EQ(target.GetHeight(), kUsbCaptureHeight);
    EXPECT_EQ(target.GetBPP(), 8);
    // Capture rows are stored bottom-up: memory row 0 holds white device row 0 and is picture row
    // 287, and picture row 0 holds device row 574, level 183.
    EXPECT_EQ(GetImageBits(target)[0], 255);         // device row 0 at the pixel start
    EXPECT_EQ(target.Row(287)[100], 255);            // = the picture's bottom row
    EXPECT_EQ(target.Row(0)[100], 40 + 574 / 4);     // device row 574 at the top

    // Closed device: nothing, and the old image is released.
    World().open = false;
    // Even with a frame in the fake, a closed device fails the capture and drops the earlier 512 x
    // 288 image.
    EXPECT_FALSE(scanner.Capture(target));
    EXPECT_TRUE(target.IsNull());
}

TEST_F(UsbKindTest, CaptureRepairsTheSeam)
{
    SetFrame();
    for (int r = 300; r < 302; ++r)  // rows 150 of the capture
        std::fill_n(World().frame.begin() + r * 512, 512, uint8_t(5));
    scanner.SetKind(3);
    CDibImage target;
    ASSERT_TRUE(scanner.Capture(target));
    const uint8_t* row150 = GetImageBits(target) + 150 * 512;
    // The repaired row is the rounded mean (a + b + 1) / 2 of its neighbours. Here capture rows
    // 149 and 151 come from device rows 298 and 302, levels 114 and 115, which give 115.
    EXPECT_EQ(row150[0], (GetImageBits(target)[149 * 512] + GetImageBits(target)[151 * 512] + 1) / 2);
}

TEST_F(UsbKindTest, OtherKindsCaptureNothingAndReleaseTheTarget)
{
    SetFrame();
    // None of these kinds captures, even with a frame ready in the fake, and each one releases the
    // target.
    for (int kind : {0, 1, 2, 6}) {
        scanner.SetKind(kind);
        CDibImage target;
        target.Create(4, 4, 8);
        EXPECT_FALSE(scanner.Capture(target)) << kind;
        EXPECT_TRUE(target.IsNull()) << kind;
    }
}

TEST_F(UsbKindTest, SensorSwitchAndActivity)
{
    EXPECT_FALSE(scanner.GetSensorActive());
    scanner.SetSensorSwitch(true);  // no device: nothing
    EXPECT_TRUE(World().log.isEmpty());

    scanner.SetKind(3);
    EXPECT_TRUE(scanner.HasSensorSwitch());
    EXPECT_TRUE(scanner.GetSensorActive());
    World().log.clear();
    scanner.SetSensorSwitch(false);
    // Turning the switch off sends SetPwrOnSensor(0) and then SetPower(1); turning it on sends
    // only SetPwrOnSensor(1).
    EXPECT_EQ(World().log, QStringList({"SetPwrOnSensor(0)", "SetPower(1)"}));
    EXPECT_FALSE(scanner.GetSensorActive());
    World().log.clear();
    scanner.SetSensorSwitch(true);
    EXPECT_EQ(World().log, QStringList({"SetPwrOnSensor(1)"}));

    World().open = false;  // unplugged: the switch is left alone
    World().log.clear();
    scanner.SetSensorSwitch(false);
    EXPECT_TRUE(World().log.isEmpty());

    // Kind 4 has no sensor switch and reports the sensor as inactive.
    scanner.SetKind(4);
    EXPECT_FALSE(scanner.HasSensorSwitch());
    EXPECT_FALSE(scanner.GetSensorActive());
}

TEST_F(UsbKindTest, FrameCallbackOnlyForTheUsbKindAndNewControlsStartWithout)
{
    const LmImageCallback fn = [](void*, const uint8_t*, int, int, int, int) -> unsigned char { return 0; };
    int user = 0;
    scanner.SetKind(4);
    EXPECT_FALSE(scanner.SetFrameCallback(fn, &user));
    // Installing a callback under another kind fails before any control is created.
    EXPECT_EQ(World().created, 0);

    scanner.SetKind(3);
    const int first = Control()->Id();
    ASSERT_TRUE(scanner.SetFrameCallback(fn, &user));
    EXPECT_EQ(Control()->Callback(), fn);
    EXPECT_EQ(Control()->CallbackUser(), &user);

    scanner.SetKind(4);  // 3 -> 4 -> 3: a new control each time
    EXPECT_EQ(World().alive, 0);
    scanner.SetKind(3);
    ASSERT_NE(Control(), nullptr);
    // The reopened control is a different object and does not inherit the earlier callback.
    EXPECT_NE(Control()->Id(), first);
    EXPECT_EQ(Control()->Callback(), nullptr);
    EXPECT_EQ(World().alive, 1);

    // Without a control, installing a callback opens the scanner first.
    scanner.CloseUsb();
    ASSERT_TRUE(scanner.SetFrameCallback(fn, &user));
    // Three controls have been made so far: one at each SetKind(3), and this one, opened by
    // SetFrameCallback after CloseUsb.
    EXPECT_EQ(World().created, 3);
    // Passing null clears the callback and still reports success.
    EXPECT_TRUE(scanner.SetFrameCallback(nullptr, nullptr));
    EXPECT_EQ(Control()->Callback(), nullptr);
}

TEST_F(UsbKindTest, PreviewIsBlueWithoutSizeBlackWithoutFrameElseTheFrame)
{
    scanner.SetKind(3);
    World().sizeKnown = false;
    // Blue fills the preview while the control cannot tell the frame size.
    EXPECT_TRUE(IsUniform(GrabWidget(scanner, QStringLiteral("usb-nosize")), QColor(0, 0, 255)));

    World().sizeKnown = true;
    World().frameWidth = 512;
    World().frameHeight = 288;  // size known, GetImage fails
    // When the size is known but there is no image, the preview paints black.
    EXPECT_TRUE(IsUniform(GrabWidget(scanner, QStringLiteral("usb-noframe")), Qt::black));

    SetFrame();
    const QImage grab = GrabWidget(scanner, QStringLiteral("usb-frame"));
    // The grab is 144 pixels high. Its bottom row shows the white first device rows, its top row
    // shows 40 + 575 / 4 = 183, and the middle value 111 matches a device row between 284 and 287.
    EXPECT_EQ(grab.pixelColor(100, grab.height() - 1), QColor(255, 255, 255));  // first row at the bottom
    EXPECT_EQ(qGray(grab.pixel(100, 0)), 40 + 575 / 4);
    EXPECT_EQ(qGray(grab.pixel(100, grab.height() / 2)), 40 + 288 / 4 - 1);
}

}  // namespace
}  // namespace tessa::test
