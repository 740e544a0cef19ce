// A newcomer's road through the scan dialog, offscreen: ten fingers cut out of image
// files or scanned from the simulated USB scanner, ten finger bitmaps in the record folder and on the card, and a ridge map from
// the print encoding for every stored finger, so the analysis can run.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>

#include <span>

#include "core/Language.h"
#include "encode/EncodePrint.h"
#include "image/FingerImages.h"
#include "image/ScanNormalize.h"
#include "scan/DlgImgScan.h"
#include "scan/FingerScanDlg.h"
#include "LinkedUsbScanner.h"
#include "ScanTestSupport.h"

using namespace tessa;
using namespace tessa::test;
namespace pg = tessa::printgen;

namespace {

// The ridge map that the analysis would get from a stored finger bitmap.
std::vector<uint8_t> RidgeMapOf(const QString& path, const QString& scanCode)
{
    CDibImage finger;
    if (!finger.Load(path))
        return {};
    CDibImage normalised;
    NormalizeScanWindow(finger, normalised, scanCode);
    std::vector<uint8_t> print(kAnalysisPrintBytes);
    ResamplePrint(normalised, std::span<uint8_t, kAnalysisPrintBytes>(print.data(), kAnalysisPrintBytes));
    std::fill_n(print.begin() + 144 * kAnalysisPrintWidth, kAnalysisPrintWidth, 0);
    std::vector<uint8_t> map;
    EncodePrint(print, kAnalysisPrintWidth, kAnalysisPrintHeight, map, 128, 192);
    return map;
}

class ScanEndToEnd : public WithRecognitionLibraries {
protected:
    // Every stored finger gives a ridge map with ridges in it.
    void ExpectTenRidgeMaps(const TempArchive& archive, const char* scanCode)
    {
        for (int f = 0; f < 10; ++f) {
            EXPECT_FALSE(images.images[f].IsNull()) << f;
            const std::vector<uint8_t> map = RidgeMapOf(archive.FingerPath(f), QString::fromLatin1(scanCode));
            ASSERT_EQ(map.size(), 128u * 192u) << "finger " << f;
            EXPECT_GT(std::count(map.begin(), map.end(), 0), 500) << "finger " << f;
        }
    }

    ShortScanTimings timings;
    LinkedUsbScanner usb;
    CPlainFingerImages images;
};

}  // namespace

TEST_F(ScanEndToEnd, TenFingersCutOutOfFiles)
{
    TempArchive archive(Values({{"NAME", "Ann Lee"}, {"SCAN", "FILE"}, {"DPI", "500"}}));
    CFingerScanDlg dialog;
    dialog.SetFingerImages(&images);
    dialog.SetCurrentFinger(0);
    dialog.show();

    const pg::PrintClass classes[] = {pg::PrintClass::Arch, pg::PrintClass::LeftLoop, pg::PrintClass::RightLoop,
                                      pg::PrintClass::Whorl, pg::PrintClass::LeftLoop};
    QString file;
    dialog.SetFileChooser([&] { return file; });
    dialog.SetCutOutRunner([](CDlgImgScan& cut) {
        cut.resize(600, 600);
        cut.accept();
        return true;
    });
    for (int f = 0; f < 10; ++f) {
        ASSERT_EQ(dialog.Session().currentFinger, f);
        pg::PrintSpec spec;
        spec.cls = classes[f % 5];
        spec.seed = 300 + static_cast<uint32_t>(f);
        spec.frame = {354, 512, 18.0, 26.0};  // printgen --dpi 500
        file = archive.dir.filePath(QStringLiteral("print-%1.png").arg(f));
        ASSERT_TRUE(PrintImage(spec).Save(file));
        qobject_cast<QAbstractButton*>(dialog.Control(1003))->click();
        ASSERT_TRUE(GetPathStatus(archive.FingerPath(f)) == PathFile) << f;
        ASSERT_TRUE(WaitFor([&] { return dialog.Session().currentFinger == (f + 1) % 10; })) << f;
    }
    qobject_cast<QAbstractButton*>(dialog.Control(2))->click();
    EXPECT_EQ(archive.Stored().at(QStringLiteral("SCAN")), QStringLiteral("FILE"));
    ExpectTenRidgeMaps(archive, "FILE");
}

// The same road with the simulated USB scanner: ten presses of "Scan".
TEST_F(ScanEndToEnd, TenFingersFromTheSimulatedUsbScanner)
{
    TempArchive archive(Values({{"NAME", "Ann Lee"}, {"SCAN", "LMUSB"}}));
    CFingerScanDlg dialog;
    dialog.SetFingerImages(&images);
    dialog.SetCurrentFinger(0);
    dialog.show();
    ASSERT_NE(dialog.ScannerControl().GetUsbControl(), nullptr);
    auto* scan = qobject_cast<QAbstractButton*>(dialog.Control(1002));
    for (int f = 0; f < 10; ++f) {
        ASSERT_EQ(dialog.Session().currentFinger, f);
        // Until the scanner has a frame a press is no scan.
        ASSERT_TRUE(WaitFor([&] {
            scan->click();
            return GetPathStatus(archive.FingerPath(f)) == PathFile;
        }, 10000)) << f;
        ASSERT_TRUE(WaitFor([&] { return dialog.Session().currentFinger == (f + 1) % 10; })) << f;
    }
    qobject_cast<QAbstractButton*>(dialog.Control(2))->click();
    EXPECT_EQ(archive.Stored().at(QStringLiteral("SCAN")), QStringLiteral("LMUSB"));
    for (int f = 0; f < 10; ++f) {
        EXPECT_EQ(images.images[f].GetWidth(), 512) << f;
        EXPECT_EQ(images.images[f].GetHeight(), 288) << f;
    }
    ExpectTenRidgeMaps(archive, "LMUSB");
    const QString grabs = qEnvironmentVariable("TESSA_GRAB_DIR");
    if (!grabs.isEmpty())
        images.images[3].Save(grabs + QStringLiteral("/usb-finger-3.png"));
}
