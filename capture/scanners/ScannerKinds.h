// The scanner kinds, shared by the scanner control and the scan dialog.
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

}  // namespace tessa
