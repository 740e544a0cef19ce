// The kind table and the setting "Scanner".
#include <gtest/gtest.h>

#include "ScannerTestSupport.h"
#include "scanners/ScannerKinds.h"
#include "scanners/ScannerStartup.h"

namespace tessa::test {
namespace {

TEST(ScannerKinds, TableMatchesTheScanDialogAndTheRecords)
{
    const char* codes[] = {"LM", "COR", "FID", "LMUSB", "MS", "ZK", "FILE"};
    // Each kind's entry holds its own number, radio id 1100 + kind, and a code that maps back to
    // the kind; kinds 7 and -1 have no entry.
    for (int kind = 0; kind < kScannerKindCount; ++kind) {
        const ScannerKindInfo* info = GetScannerKindInfo(kind);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->kind, kind);
        EXPECT_EQ(info->radioId, 1100 + kind);
        EXPECT_STREQ(info->code, codes[kind]);
        EXPECT_EQ(ScannerKindFromCode(QString::fromLatin1(codes[kind])), kind);
    }
    EXPECT_EQ(GetScannerKindInfo(7), nullptr);
    EXPECT_EQ(GetScannerKindInfo(-1), nullptr);
    // Code lookup is case-sensitive: "lmusb" does not match "LMUSB".
    EXPECT_EQ(ScannerKindFromCode(QStringLiteral("lmusb")), -1);
    // Normalising turns kinds 0 and 2 into 3 and leaves others unchanged, even negative ones.
    EXPECT_EQ(NormalizeScannerKind(0), 3);
    EXPECT_EQ(NormalizeScannerKind(2), 3);
    EXPECT_EQ(NormalizeScannerKind(5), 5);
    EXPECT_EQ(NormalizeScannerKind(-4), -4);
}

TEST(ScannerSetting, KindReadAtConstructionAndNormalised)
{
    ShortWaits waits;
    // An absent or empty setting gives 4, "1" and "abc" give 3, and " +5x" reads as 5; 9 and -2
    // are kept even though they lie outside the table.
    const struct {
        QString stored;  // null: absent
        int kind;
    } cases[] = {
        {QString(), 4},       {QStringLiteral("1"), 3}, {QStringLiteral("abc"), 3},
        {QStringLiteral("9"), 9}, {QStringLiteral(" +5x"), 5}, {QStringLiteral(""), 4},
        {QStringLiteral("-2"), -2},
    };
    for (const auto& c : cases) {
        SetScannerValue(c.stored);
        // A fresh scanner is made for each case because the kind is read when the scanner is
        // constructed.
        CLMMultiScan scanner;
        EXPECT_EQ(scanner.GetKind(), c.kind) << c.stored.toStdString();
    }
}

TEST(ScannerSetting, DestructionWritesTheKindBack)
{
    ShortWaits waits;
    SetScannerValue(QStringLiteral("2"));
    {
        CLMMultiScan scanner;
        scanner.SetKind(6);
    }
    // The destructor stored kind 6 over the old "2".
    EXPECT_EQ(ScannerValue().toString(), QStringLiteral("6"));
    {
        CLMMultiScan scanner;  // "6" stays 6
        EXPECT_EQ(scanner.GetKind(), 6);
    }
    EXPECT_EQ(ScannerValue().toString(), QStringLiteral("6"));
}

TEST(ScannerSetting, StartUpTurnsTheOldKindsIntoTheUsbScanner)
{
    SetScannerValue(QStringLiteral("1"));
    QWidget frame;
    ProbeScannersAtStart(&frame);
    // Start-up rewrites kind 1 as the USB kind 3 and leaves no child widgets in the frame.
    EXPECT_EQ(ScannerValue().toString(), QStringLiteral("3"));
    EXPECT_TRUE(frame.findChildren<QWidget*>().isEmpty());  // nothing left behind
}

TEST(ScannerSetting, UnknownKindOpensNothingAndPaintsNothing)
{
    ShortWaits waits;
    SetScannerValue(QStringLiteral("9"));
    CLMMultiScan scanner;
    scanner.resize(120, 90);
    // Kind 9 opens none of the USB, MicroScan or ZK devices, paints like an empty widget and
    // captures nothing.
    scanner.Start();
    EXPECT_EQ(scanner.GetUsbControl(), nullptr);
    EXPECT_FALSE(scanner.GetMicroScan().IsStarted());
    EXPECT_EQ(scanner.GetZkEngine().GetState(), CZkEngine::kClosed);
    EXPECT_EQ(GrabWidget(scanner, QStringLiteral("scanner-kind9")), EmptyGrab(scanner));
    CDibImage target;
    target.Create(8, 8, 8);
    EXPECT_FALSE(scanner.Capture(target));
    EXPECT_TRUE(target.IsNull());
}

}  // namespace
}  // namespace tessa::test
