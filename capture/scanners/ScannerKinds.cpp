#include "scanners/ScannerKinds.h"

namespace tessa {
namespace {

constexpr ScannerKindInfo kKinds[kScannerKindCount] = {
    {kKindLm21, 1100, "LM21", "LM"},        {kKindCorona, 1101, "Corona", "COR"},
    {kKindFingerId, 1102, "Finger ID", "FID"}, {kKindLmUsb, 1103, "LM USB", "LMUSB"},
    {kKindMicroScan, 1104, "MS", "MS"},     {kKindZk, 1105, "ZK", "ZK"},
    {kKindFile, 1106, "File", "FILE"},
};

}  // namespace

const ScannerKindInfo* GetScannerKindInfo(int kind)
{
    return kind >= 0 && kind < kScannerKindCount ? &kKinds[kind] : nullptr;
}

int ScannerKindFromCode(const QString& code)
{
    for (const auto& info : kKinds)
        if (code == QLatin1String(info.code))
            return info.kind;
    return -1;
}

}  // namespace tessa
