// The USB kind with the real loader: libLM_usb.so found by name in the program's folder
// (its own simulated scanner streams), or silently missing.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ScannerTestSupport.h"
#include "core/TextFile.h"
#include "image/DibImage.h"
#include "scanners/LmUsbLoader.h"

namespace tessa::test {
namespace {

class UsbLibraryLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLmUsbLoaderForTesting({});  // the real loader, not yet probed
        SetScannerValue(QStringLiteral("6"));
    }
    void TearDown() override
    {
        SetProgramFolder(QString());
        SetLmUsbLoaderForTesting({});
    }
    ShortWaits waits;
};

TEST_F(UsbLibraryLoadTest, LibraryBesideTheProgramIsLoadedOnceAndStreams)
{
    EXPECT_EQ(GetLmUsbProbe(), -1);
    CLMMultiScan scanner;
    scanner.SetKind(3);
    EXPECT_EQ(GetLmUsbProbe(), 1);
    ASSERT_NE(scanner.GetUsbControl(), nullptr);
    CDibImage target;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!scanner.Capture(target) && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(target.GetWidth(), 512);
    EXPECT_EQ(target.GetHeight(), 288);
    scanner.Stop();
    EXPECT_EQ(scanner.GetUsbControl(), nullptr);
}

TEST_F(UsbLibraryLoadTest, MissingLibraryIsProbedOnceWithoutAWord)
{
    QTemporaryDir empty;
    SetProgramFolder(empty.path() + QLatin1Char('/'));
    CLMMultiScan scanner;
    scanner.SetKind(3);
    EXPECT_EQ(GetLmUsbProbe(), 0);
    EXPECT_EQ(scanner.GetUsbControl(), nullptr);
    SetProgramFolder(QString());  // even with the library back, no second probe
    scanner.SetKind(3);
    EXPECT_EQ(GetLmUsbProbe(), 0);
    EXPECT_EQ(scanner.GetUsbControl(), nullptr);
}

}  // namespace
}  // namespace tessa::test
