// Kind "MS": the stand-in library's contract, the capture and preview through it, and a
// fake library that misbehaves.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ScannerTestSupport.h"
#include "core/TextFile.h"
#include "image/DibImage.h"
#include "library_loader.h"
#include "microscan_abi.h"

namespace tessa::test {
namespace {

// A grey picture whose pixel (x, y) (y = 0 at the top) is x * 3 + y * 7, saved as path.
QImage WritePattern(const QString& path, int w, int h)
{
    QImage image(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.scanLine(y)[x] = static_cast<uint8_t>(x * 3 + y * 7);
    // EXPECT is used because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(image.save(path));
    return image;
}

void SetMicroScanFolder(const QString& folder)
{
    QSettings settings = ProgramSettingsForTest();
    // A null string removes the key; an empty but non-null string would be stored as a folder.
    if (folder.isNull())
        settings.remove(QStringLiteral("MicroScanFolder"));
    else
        settings.setValue(QStringLiteral("MicroScanFolder"), folder);
}

// The stand-in, opened directly.
struct StandIn {
    // The members are initialised in declaration order, so module is opened before the three
    // symbols are bound from it.
    void* module = OpenLibrary(GetProgramFolder().toStdString(), "MicroScanDLL");
    TMicroScanStartFn start = BindSymbol<TMicroScanStartFn>(module, MICROSCAN_START_SYMBOL);
    TMicroScanGetImageFn getImage = BindSymbol<TMicroScanGetImageFn>(module, MICROSCAN_GETIMAGE_SYMBOL);
    TMicroScanStopFn stop = BindSymbol<TMicroScanStopFn>(module, MICROSCAN_STOP_SYMBOL);
    ~StandIn()
    {
        if (module)
            dlclose(module);
    }
};

class MicroScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh temporary folder as "MicroScanFolder", and
        // SetLibraryForTesting({}, {}) drops any library left from an earlier test.
        ASSERT_TRUE(folder.isValid());
        SetMicroScanFolder(folder.path());
        SetScannerValue(QStringLiteral("6"));
        CMicroScan::SetLibraryForTesting({}, {});
    }
    void TearDown() override
    {
        SetMicroScanFolder(QString());
        CMicroScan::SetLibraryForTesting({}, {});
        qunsetenv("TESSA_MICROSCAN_PERIOD_MS");
    }
    QString File(const QString& name) const { return folder.filePath(name); }

    ShortWaits waits;
    QTemporaryDir folder;
};

TEST_F(MicroScanTest, StandInServesTheFilesBottomRowFirstAndRefusesWhatDoesNotFit)
{
    StandIn lib;
    ASSERT_TRUE(lib.start && lib.getImage && lib.stop);
    const QImage picture = WritePattern(File("a.png"), 13, 5);
    const int handle = lib.start();
    ASSERT_NE(handle, 0);

    int w = 0, h = 0;
    // A null buffer is a size query: it returns width times height, 13 * 5 = 65.
    EXPECT_EQ(lib.getImage(handle, nullptr, &w, &h), 65);
    EXPECT_EQ(w, 13);
    EXPECT_EQ(h, 5);

    std::vector<uint8_t> buffer(13 * 5, 0xEE);
    w = 12;  // one pixel too narrow: refused, nothing written
    h = 5;
    // The capacity goes in through w and h, and a refusal leaves both w and the buffer untouched.
    EXPECT_TRUE(MicroScanFailed(lib.getImage(handle, buffer.data(), &w, &h)));
    EXPECT_EQ(w, 12);
    EXPECT_EQ(buffer, std::vector<uint8_t>(13 * 5, 0xEE));

    w = 13;
    h = 5;
    EXPECT_EQ(lib.getImage(handle, buffer.data(), &w, &h), 65);
    for (int row = 0; row < 5; ++row)  // the file's bottom row first
        EXPECT_EQ(0, memcmp(buffer.data() + row * 13, picture.constScanLine(4 - row), 13)) << row;

    // An unknown handle, a null size pointer and a stopped handle each give a failure.
    EXPECT_TRUE(MicroScanFailed(lib.getImage(handle + 1000, nullptr, &w, &h)));
    EXPECT_TRUE(MicroScanFailed(lib.getImage(handle, nullptr, nullptr, &h)));
    lib.stop(handle);
    EXPECT_TRUE(MicroScanFailed(lib.getImage(handle, nullptr, &w, &h)));
}

TEST_F(MicroScanTest, StandInWithoutReadableFilesGivesNoDevice)
{
    StandIn lib;
    // With no usable image in the folder, start answers 0.
    EXPECT_EQ(lib.start(), 0);  // empty folder
    QFile text(File("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello");
    text.close();
    QFile broken(File("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("\x89PNG\r\n\x1a\n truncated");
    broken.close();
    EXPECT_EQ(lib.start(), 0);
    // Images cut short hold no frame: their missing rows would be whatever memory held.
    for (const char* name : {"half.bmp", "half.png"}) {
        WritePattern(File(name), 64, 64);
        QFile cut(File(name));
        ASSERT_TRUE(cut.resize(cut.size() / 2));
    }
    EXPECT_EQ(lib.start(), 0);
    SetMicroScanFolder(File("missing"));
    EXPECT_EQ(lib.start(), 0);

    // An unreadable file is passed over.
    SetMicroScanFolder(folder.path());
    WritePattern(File("c.bmp"), 8, 8);
    const int handle = lib.start();
    EXPECT_NE(handle, 0);
    lib.stop(handle);
}

// A 4 x 2 RLE8 bitmap whose codes set the bottom row's first two pixels (palette entry
// 1, grey 200) and end; without its end code it is cut short.
TEST_F(MicroScanTest, StandInServesRleBitmapsWithSkippedPixelsAsEntryZero)
{
    const auto write = [&](bool whole) {
        QByteArray file(14 + 40 + 8, '\0');
        const char header[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0,
                               1, 0, 8, 0, 1, 0, 0, 0, 2, 0, 0, 0}; // the image size says 2 bytes
        file.replace(0, int(sizeof header), QByteArray(header, int(sizeof header)));
        file[46] = 2;                                           // two colours
        file.replace(54, 8, QByteArray("\x0a\x0a\x0a\0\xc8\xc8\xc8\0", 8)); // grey 10, grey 200
        // The whole flag keeps all four code bytes or only the first two, which leaves the bitmap
        // without its end code.
        file.append(QByteArray("\x02\x01\x00\x01", whole ? 4 : 2));
        QFile out(File("rle.bmp"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(file);
    };
    StandIn lib;
    write(false);
    EXPECT_EQ(lib.start(), 0);
    write(true);
    const int handle = lib.start();
    ASSERT_NE(handle, 0);
    int w = 4, h = 2;
    std::vector<uint8_t> frame(8, 0xEE);
    EXPECT_EQ(lib.getImage(handle, frame.data(), &w, &h), 8);
    // The bottom row comes first: two pixels of grey 200, then every skipped pixel as entry 0,
    // grey 10.
    EXPECT_EQ(frame, std::vector<uint8_t>({200, 200, 10, 10, 10, 10, 10, 10}));
    lib.stop(handle);
}

TEST_F(MicroScanTest, StandInMovesToTheNextFileEachPeriodAndStartsOver)
{
    StandIn lib;
    WritePattern(File("B.bmp"), 20, 10);
    WritePattern(File("a.png"), 10, 10);  // by name ignoring case: a.png, then B.bmp
    qputenv("TESSA_MICROSCAN_PERIOD_MS", "40");
    const int handle = lib.start();
    ASSERT_NE(handle, 0);
    std::vector<int> widths;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (widths.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        int w = 0, h = 0;
        lib.getImage(handle, nullptr, &w, &h);
        if (widths.empty() || widths.back() != w)
            widths.push_back(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(widths, std::vector<int>({10, 20, 10}));
    lib.stop(handle);
}

TEST_F(MicroScanTest, WithoutAFolderSettingTheSamplesAreServed)
{
    SetMicroScanFolder(QString());
    ASSERT_TRUE(QDir(GetProgramFolder() + "samples").exists());
    EXPECT_EQ(QDir(GetProgramFolder() + "samples").entryList({"*.png"}, QDir::Files).size(), 10);
    SetScannerValue(QStringLiteral("4"));
    CLMMultiScan scanner;
    scanner.Start();
    ASSERT_TRUE(scanner.GetMicroScan().IsStarted());
    CDibImage target;
    ASSERT_TRUE(scanner.Capture(target));
    EXPECT_EQ(target.GetWidth(), 192);
    EXPECT_EQ(target.GetHeight(), 288);
}

TEST_F(MicroScanTest, CaptureOfAnOddWidthIsUprightAndUnsheared)
{
    const QImage picture = WritePattern(File("odd.png"), 193, 50);
    SetScannerValue(QStringLiteral("4"));
    CLMMultiScan scanner;
    scanner.Start();
    CDibImage target;
    // The target is created at 3x3, 24 bits first, so the 193x50, 8-bit result shows that Capture
    // replaces it.
    target.Create(3, 3, 24);
    ASSERT_TRUE(scanner.Capture(target));
    ASSERT_EQ(target.GetWidth(), 193);
    ASSERT_EQ(target.GetHeight(), 50);
    EXPECT_EQ(target.GetBPP(), 8);
    for (int y = 0; y < 50; ++y)
        ASSERT_EQ(0, memcmp(target.Row(y), picture.constScanLine(y), 193)) << y;

    scanner.Stop();  // stopped: nothing
    EXPECT_FALSE(scanner.Capture(target));
    // A failed capture leaves the target null, not holding the old picture.
    EXPECT_TRUE(target.IsNull());
}

TEST_F(MicroScanTest, NoFolderGivesAnEmptyPreviewAndCapture)
{
    SetMicroScanFolder(File("missing"));
    SetScannerValue(QStringLiteral("4"));
    CLMMultiScan scanner;
    scanner.resize(96, 144);
    scanner.Start();
    EXPECT_FALSE(scanner.GetMicroScan().IsStarted());
    // Without a started library, the preview matches a grab of the empty widget.
    EXPECT_EQ(GrabWidget(scanner, QStringLiteral("ms-nofolder")), EmptyGrab(scanner));
    CDibImage target;
    target.Create(4, 4, 8);
    EXPECT_FALSE(scanner.Capture(target));
    EXPECT_TRUE(target.IsNull());
}

TEST_F(MicroScanTest, GeneratedPrintsShowLiveAndAreCaptured)
{
    // The newcomer's road: printgen --count 10 into a folder named by "MicroScanFolder".
    QProcess printgen;
    printgen.start(GetProgramFolder() + "printgen", {"--class", "whorl", "--count", "10", "--out", folder.path()});
    // Printgen gets up to a minute, and its error output is shown if it fails.
    ASSERT_TRUE(printgen.waitForFinished(60000));
    ASSERT_EQ(printgen.exitCode(), 0) << printgen.readAllStandardError().toStdString();
    // A one-hour period keeps the same file for both the grab and the capture.
    qputenv("TESSA_MICROSCAN_PERIOD_MS", "3600000");  // the same file for the grab and the capture
    SetScannerValue(QStringLiteral("4"));
    CLMMultiScan scanner;
    scanner.resize(192, 288);
    scanner.Start();
    const QImage grab = GrabWidget(scanner, QStringLiteral("ms-live"));
    EXPECT_NE(grab, EmptyGrab(scanner));

    CDibImage target;
    ASSERT_TRUE(scanner.Capture(target));
    // One of the files, upright.
    bool found = false;
    for (const QString& name : QDir(folder.path()).entryList({"*.png"}, QDir::Files)) {
        const QImage file = QImage(File(name)).convertToFormat(QImage::Format_Grayscale8);
        // A file matches only if its size and every row agree with the capture.
        bool same = file.width() == target.GetWidth() && file.height() == target.GetHeight();
        for (int y = 0; same && y < file.height(); ++y)
            same = memcmp(target.Row(y), file.constScanLine(y), file.width()) == 0;
        found = found || same;
    }
    EXPECT_TRUE(found);
    // The preview shows that picture, stretched over the window.
    EXPECT_EQ(qGray(grab.pixel(100, 150)), target.Row(150)[100]);
}

// The fake library's modes (FakeMicroScan.cpp).
enum FakeMode { kNormal, kGrows, kShrinks, kFillFails, kQueryFails, kHugeSize, kLies, kNoDevice };

TEST_F(MicroScanTest, MisbehavingLibraryNeverOverflowsTheCapture)
{
    const QString fakeFolder = QStringLiteral(TESSA_FAKE_MICROSCAN_DIR);
    CMicroScan::SetLibraryForTesting(fakeFolder, QStringLiteral("FakeMicroScan"));
    // The test opens the same fake library itself to reach fake_ms_SetMode, which sets the mode
    // that the fake's getImage reads.
    void* fake = OpenLibrary(fakeFolder.toStdString() + "/", "FakeMicroScan");
    const auto setMode = BindSymbol<void (*)(int)>(fake, "fake_ms_SetMode");
    ASSERT_NE(setMode, nullptr);

    const struct {
        int mode;
        bool captured;
        int width, height;
    } cases[] = {
        {kNormal, true, 101, 60},   {kGrows, false, 0, 0},     {kShrinks, true, 50, 30}, {kFillFails, false, 0, 0},
        {kQueryFails, false, 0, 0}, {kHugeSize, false, 0, 0}, {kLies, false, 0, 0},
    };
    SetScannerValue(QStringLiteral("4"));
    CLMMultiScan scanner;
    scanner.resize(101, 60);
    for (const auto& c : cases) {
        // The mode is set before Start in each round, and setting it also resets the fake's call
        // count.
        setMode(c.mode);
        scanner.Start();
        ASSERT_TRUE(scanner.GetMicroScan().IsStarted());
        CDibImage target;
        target.Create(2, 2, 8);
        EXPECT_EQ(scanner.Capture(target), c.captured) << c.mode;
        EXPECT_EQ(target.IsNull(), !c.captured) << c.mode;
        if (c.captured) {
            EXPECT_EQ(target.GetWidth(), c.width);
            EXPECT_EQ(target.GetHeight(), c.height);
            // The fake fills pixel (x, y) with x + 2y, so row 1, pixel 3 reads 3 + 2 = 5.
            EXPECT_EQ(GetImageBits(target)[target.Stride() + 3], 3 + 2);  // device row 1, pixel 3
        }
        const QImage grab = GrabWidget(scanner, QStringLiteral("ms-fake-%1").arg(c.mode));
        // The preview is empty in exactly the cases where the capture fails.
        EXPECT_EQ(grab == EmptyGrab(scanner), !c.captured) << c.mode;
    }
    setMode(kNoDevice);
    // In kNoDevice mode the fake's start answers 0, so the library does not count as started.
    scanner.Start();
    EXPECT_FALSE(scanner.GetMicroScan().IsStarted());
    scanner.Stop();
    dlclose(fake);
}

}  // namespace
}  // namespace tessa::test
