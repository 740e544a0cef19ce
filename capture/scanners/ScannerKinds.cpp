/*
 * Describes the seven scanner kinds in a table indexed by kind number, so the table's order must
 * match the enum values. The kind is read from and written to the "Scanner" setting as decimal
 * text, and neither the read nor the write normalises it.
 */
#include "scanners/ScannerKinds.h"

#include "core/CNumber.h"
#include "core/RegString.h"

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

int NormalizeScannerKind(int kind)
{
    // For example, 0, 1 and 2 give 3, while 4 and 7 stay as they are.
    return kind >= kKindLm21 && kind <= kKindFingerId ? int(kKindLmUsb) : kind;
}

int ParseScannerKind(const QString& text, int fallback)
{
    // An empty text gives the fallback (kind 4); "5x" gives 5.
    return text.isEmpty() ? fallback : ReadInt(text);
}

int ReadScannerSetting()
{
    CRegString value;
    value.Bind(QLatin1String(kScannerSetting));
    return ParseScannerKind(value);
}

void WriteScannerSetting(int kind)
{
    CRegString value;
    value.Bind(QLatin1String(kScannerSetting));
    // Assigning to the bound value stores the text in the setting.
    value = QString::number(kind);
}

}  // namespace tessa
