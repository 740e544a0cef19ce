// The scanner kinds, shared by the scanner control and the scan dialog, and the
// setting "Scanner" that keeps the chosen kind across runs.
#pragma once

#include <QString>

namespace tessa {

enum ScannerKind : int {
    kKindLm21 = 0,
    kKindCorona = 1,
    kKindFingerId = 2,
    kKindLmUsb = 3,
    kKindMicroScan = 4,
    kKindZk = 5,
    kKindFile = 6,
};
inline constexpr int kScannerKindCount = 7;

struct ScannerKindInfo {
    int kind;
    int radioId;         // radio button of the scan dialog
    const char* name;    // radio text
    const char* code;    // record key "SCAN"
};

// The seven kinds in kind order; null outside 0 to 6.
const ScannerKindInfo* GetScannerKindInfo(int kind);
// The kind whose record code is `code` (exact); -1 when none.
int ScannerKindFromCode(const QString& code);

// Kinds 0 to 2 have no device of their own and read as the USB scanner; any other
// value, also one outside 0 to 6, stays.
int NormalizeScannerKind(int kind);

// The settings value that holds the kind, as decimal text.
inline constexpr const char* kScannerSetting = "Scanner";
// The kind when "Scanner" is absent or empty.
inline constexpr int kDefaultScannerKind = kKindMicroScan;

// The kind that a text of "Scanner" names: the integer it begins with (leading white
// space and a sign allowed, 0 when it begins with no number); `fallback` when empty.
// Not normalised.
int ParseScannerKind(const QString& text, int fallback = kDefaultScannerKind);
// "Scanner" read and parsed (not normalised).
int ReadScannerSetting();
// Writes the kind to "Scanner" as "%i".
void WriteScannerSetting(int kind);

}  // namespace tessa
