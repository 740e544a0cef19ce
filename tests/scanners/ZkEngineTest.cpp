// Kind "ZK" over a fake engine: open and close, the image event, fetching and capture,
// the preview, and the main window's start-up step.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "FakeZkEngine.h"
#include "ScannerTestSupport.h"
#include "scanners/ScannerStartup.h"

namespace tessa::test {
namespace {

// Each test runs with the fake engine registered and the working directory moved to a fresh
// temporary folder, so the "1.bmp" that the engine writes lands there and disappears with the
// folder; TearDown puts the directory back before it unregisters the fake.
class ZkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterFakeZk();
        // A fatal failure here skips the test body, so the directory is never switched to a folder
        // that does not exist.
        ASSERT_TRUE(current.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(current.path());
        // The stored scanner value starts as "5" so that the start-up test can check that probing
        // leaves it unchanged.
        SetScannerValue(QStringLiteral("5"));
    }
    void TearDown() override
    {
        QDir::setCurrent(previous);
        UnregisterFakeZk();
    }

    // The control as the scan dialog creates it, its event routed to the engine.
    void CreateControl(CLMMultiScan& scanner, QWidget& dialog)
    {
        // The connection uses the dialog as its context object, so Qt drops it when the dialog is
        // destroyed; without it a fired image would never reach OnImageReceived and no image would
        // be fetched.
        CZKFPEngX& control = scanner.GetZkEngine().GetControl();
        ASSERT_TRUE(control.Create(kZkClassId, {}, CZKFPEngX::kVisible | CZKFPEngX::kTabStop, 275, 31, 17, 25,
                                   &dialog, kZkControlId));
        QObject::connect(&control, &CZKFPEngX::ImageEvent, &dialog,
                         [&scanner](bool*) { scanner.GetZkEngine().OnImageReceived(); });
    }
    void FireImage()
    {
        // Fails the test if the fake has no callback to fire, rather than calling an empty
        // function.
        bool param = true;
        ASSERT_TRUE(Zk().fire);
        Zk().fire(&param);
    }
    // Checks only that the file exists, so a test removes it first when it needs to see a second
    // write.
    bool BitmapWritten() const { return QFileInfo::exists(current.filePath("1.bmp")); }

    ShortWaits waits;
    QTemporaryDir current;
    QString previous;
};

// A successful Open issues the six listed calls in order, Close issues none and keeps the window,
// and a failing begin step leaves the state closed.
TEST_F(ZkTest, OpenCallsTheEngineInOrderAndCloseCallsNothing)
{
    CZkEngine zk;
    EXPECT_FALSE(zk.Open());  // no window: no call
    EXPECT_TRUE(Zk().calls.isEmpty());

    QWidget dialog;
    ASSERT_TRUE(zk.GetControl().Create(kZkClassId, {}, CZKFPEngX::kVisible, 275, 31, 17, 25, &dialog, kZkControlId));
    QWidget* window = zk.GetControl().GetWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->parentWidget(), &dialog);
    EXPECT_EQ(window->objectName(), QStringLiteral("1040"));
    EXPECT_TRUE(window->geometry().isEmpty());

    ASSERT_TRUE(zk.Open());
    EXPECT_EQ(zk.GetState(), CZkEngine::kOpen);
    EXPECT_EQ(Zk().calls, QStringList({"26", "put 51 10", "212", "get 50", "get 37", "get 54"}));
    Zk().calls.clear();
    EXPECT_TRUE(zk.Close());
    EXPECT_EQ(zk.GetState(), CZkEngine::kClosed);
    EXPECT_TRUE(Zk().calls.isEmpty());
    EXPECT_TRUE(zk.GetControl().HasWindow());

    // With beginResult 1 the begin call "26" fails, and Open then issues only "27" before
    // reporting failure.
    Zk().beginResult = 1;  // the engine does not start
    EXPECT_FALSE(zk.Open());
    EXPECT_EQ(Zk().calls, QStringList({"26", "27"}));
    EXPECT_EQ(zk.GetState(), CZkEngine::kClosed);
}

// With no engine registered, every entry point fails without effect, and FetchImage returns 0 even
// with a null buffer.
TEST_F(ZkTest, WithoutAnEngineNothingIsInstalledAndNothingCreated)
{
    UnregisterFakeZk();
    EXPECT_FALSE(IsZkEngineInstalled());
    QWidget dialog;
    CZkEngine zk;
    EXPECT_FALSE(zk.GetControl().Create(kZkClassId, {}, CZKFPEngX::kVisible, 0, 0, 0, 0, &dialog, kZkControlId));
    EXPECT_FALSE(zk.GetControl().HasWindow());
    EXPECT_FALSE(zk.Open());
    int w = 5, h = 5;
    EXPECT_EQ(zk.FetchImage(nullptr, &w, &h), 0);
}

// Before any event FetchImage returns 0 and sets the size to 0x0; after one event it returns 300 *
// 400 = 120000 bytes, one byte per pixel.
TEST_F(ZkTest, ImagesFetchedAndCapturedUprightWithTheFileBeside)
{
    QWidget dialog;
    CLMMultiScan scanner(&dialog);
    scanner.resize(150, 200);
    CreateControl(scanner, dialog);
    scanner.Start();
    EXPECT_EQ(scanner.GetZkEngine().GetState(), CZkEngine::kOpen);

    // Before the first image: nothing, no file, a black preview.
    int w = -1, h = -1;
    EXPECT_EQ(scanner.GetZkEngine().FetchImage(nullptr, &w, &h), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(BitmapWritten());
    EXPECT_TRUE(IsUniform(GrabWidget(scanner, QStringLiteral("zk-noimage")), Qt::black));
    CDibImage target;
    EXPECT_FALSE(scanner.Capture(target));

    FireImage();
    // An image event ends with two reads and then the fetch "12" at the size that those reads
    // returned.
    EXPECT_EQ(Zk().calls.mid(Zk().calls.size() - 3), QStringList({"get 52", "get 53", "12 300x400"}));
    EXPECT_EQ(scanner.GetZkEngine().FetchImage(nullptr, &w, &h), 120000);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 400);
    EXPECT_TRUE(BitmapWritten());
    // Removing the file here proves that Capture writes it again on its own.
    QFile::remove(current.filePath("1.bmp"));

    ASSERT_TRUE(scanner.Capture(target));
    EXPECT_TRUE(BitmapWritten());
    ASSERT_EQ(target.GetWidth(), 300);
    ASSERT_EQ(target.GetHeight(), 400);
    // The sample points sit on and beside a quarter of the width (75) and of the height (100),
    // plus the far edges, so a mirrored or flipped copy would not match FakeZkPixel.
    for (int y : {0, 50, 99, 100, 399})
        for (int x : {0, 74, 75, 299})
            EXPECT_EQ(target.Row(y)[x], FakeZkPixel(x, y, 300, 400)) << x << "," << y;
    CDibImage saved;
    ASSERT_TRUE(saved.Load(current.filePath("1.bmp")));
    EXPECT_EQ(saved.Row(10)[10], 255);  // the white corner at the top left

    // Closed, the engine's last picture still shows.
    scanner.Stop();
    EXPECT_EQ(scanner.GetZkEngine().GetState(), CZkEngine::kClosed);
    // The widget is 150x200, half the image in each direction, so grab pixel (100, 199) shows
    // image pixel (200, 399).
    const QImage grab = GrabWidget(scanner, QStringLiteral("zk-image"));
    EXPECT_EQ(grab.pixelColor(5, 5), QColor(255, 255, 255));
    EXPECT_EQ(qGray(grab.pixel(100, 199)), FakeZkPixel(200, 399, 300, 400));
    ASSERT_TRUE(scanner.Capture(target));  // and is still captured
}

// Zero, negative, oversized, missing or non-numeric values in either dimension skip the fetch, and
// FetchImage keeps returning the previous 30 * 20 = 600 bytes.
TEST_F(ZkTest, ImplausibleSizesKeepThePreviousImage)
{
    QWidget dialog;
    CLMMultiScan scanner(&dialog);
    CreateControl(scanner, dialog);
    scanner.Start();
    Zk().width = 30;
    Zk().height = 20;
    FireImage();
    const QVariant bad[] = {0, -1, 100000, 4097, QVariant(), QStringLiteral("x")};
    for (const QVariant& size : bad) {
        for (bool inWidth : {true, false}) {
            Zk().width = inWidth ? size : QVariant(30);
            Zk().height = inWidth ? QVariant(20) : size;
            Zk().calls.clear();
            FireImage();
            EXPECT_FALSE(Zk().calls.contains("12 30x20")) << size.toString().toStdString();
            int w = 0, h = 0;
            EXPECT_EQ(scanner.GetZkEngine().FetchImage(nullptr, &w, &h), 600);
        }
    }
    // 4097 is rejected above while 4096 is accepted here, which pins 4096 as the largest side
    // allowed.
    Zk().width = 4096;  // the largest side still makes an image
    Zk().height = 1;
    FireImage();
    EXPECT_EQ(scanner.GetZkEngine().GetImage().GetWidth(), 4096);
}

// A folder named "1.bmp" makes the file write fail; Capture still succeeds, and the folder is left
// in place.
TEST_F(ZkTest, FileWriteFailureIsIgnored)
{
    QDir(current.path()).mkdir("1.bmp");  // a folder in the file's place
    QWidget dialog;
    CLMMultiScan scanner(&dialog);
    CreateControl(scanner, dialog);
    scanner.Start();
    FireImage();
    CDibImage target;
    EXPECT_TRUE(scanner.Capture(target));
    EXPECT_TRUE(QFileInfo(current.filePath("1.bmp")).isDir());
}

// Start-up probing makes one engine with the same six calls as Open, leaves no child widget on the
// frame and keeps the stored value at "5".
TEST_F(ZkTest, StartUpOpensAndClosesTheEngineOnAHiddenDisabledControl)
{
    QWidget frame;
    ProbeScannersAtStart(&frame);
    EXPECT_EQ(Zk().engines, 1);
    EXPECT_EQ(Zk().calls, QStringList({"26", "put 51 10", "212", "get 50", "get 37", "get 54"}));
    EXPECT_TRUE(frame.findChildren<QWidget*>().isEmpty());  // gone with the temporary control
    EXPECT_EQ(ScannerValue().toString(), QStringLiteral("5"));
}

// The dialog's destruction takes the control's window with it; Open then fails without any engine
// call, as it does before a window exists.
TEST_F(ZkTest, ControlWindowDestroyedByItsParentTakesTheEngine)
{
    CZkEngine zk;
    {
        QWidget dialog;
        ASSERT_TRUE(zk.GetControl().Create(kZkClassId, {}, 0, 0, 0, 0, 0, &dialog, kZkControlId));
        EXPECT_TRUE(zk.Open());
    }
    EXPECT_FALSE(zk.GetControl().HasWindow());
    Zk().calls.clear();
    EXPECT_FALSE(zk.Open());
    EXPECT_TRUE(Zk().calls.isEmpty());
}

}  // namespace
}  // namespace tessa::test
