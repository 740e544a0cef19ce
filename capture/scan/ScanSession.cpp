/*
 * Holds the scan dialog's logic without its widgets. LoadRecord reads the current record into
 * plain fields, filling in defaults for missing dates. The setters write edits back into the
 * record store and mark it dirty, and SaveIfDirty writes the store only when something changed.
 * Scan and TakeImage both funnel into Take, which runs one step of the scan cycle on the current
 * finger's image and, when a cycle completes, saves the chosen image to the finger's file. Free
 * functions build the finger list, the dialog titles, the file filters and the starting scanner
 * kind.
 */
#include "scan/ScanSession.h"

#include "core/AtomicFile.h"
#include "core/CNumber.h"
#include "core/Language.h"
#include "core/Paths.h"
#include "core/TessaDoc.h"
#include "image/FingerImages.h"
#include "scanners/ScannerKinds.h"

namespace tessa {
namespace {

constexpr int kFingerCount = 10;
constexpr int kFingersPerHand = 5;
constexpr int kTextLeftHand = 2101;
constexpr int kTextRightHand = 2102;
constexpr int kTextFirstFinger = 2110;
constexpr qsizetype kRecordIdLength = 14;
// The default birth value, in the 14-character record ID form that TimeOfId turns into a date.
const QString kDefaultBirth = QStringLiteral("19800101000000");

QString WithoutTrailingSeparators(QString path)
{
    // A lone "/" is kept, so the root path is not emptied.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QDateTime TimeOfId(const QString& id)
{
    QDateTime time;
    FormatRecordIdAsDate(id, &time);
    return time;
}

}  // namespace

QStringList FingerListRowTexts()
{
    QStringList rows;
    const QString indent = QStringLiteral("   ");
    for (int hand : {kTextLeftHand, kTextRightHand}) {
        // An empty row goes between the hands: the left heading and its five fingers fill rows 0
        // to 5, the gap is row 6, and the right hand fills rows 7 to 12, which gives the 13 rows
        // that kFingerRow expects.
        if (!rows.isEmpty())
            rows << QString();
        rows << GetLangText(hand);
        for (int i = 0; i < kFingersPerHand; ++i)
            rows << indent + GetLangText(kTextFirstFinger + i);
    }
    return rows;
}

int FingerOfRow(int row)
{
    for (int j = 0; j < kFingerCount; ++j)
        if (kFingerRow[static_cast<size_t>(j)] == row)
            return j;
    return -1;
}

QString FingerTitle(int finger)
{
    if (finger < 0 || finger >= kFingerCount)
        return {};
    // Finger 7, for example, belongs to the right hand (7 >= 5) and takes finger text 2110 + 7 % 5
    // = 2112.
    return GetLangText(finger < kFingersPerHand ? kTextLeftHand : kTextRightHand) + QLatin1Char(' ')
           + GetLangText(kTextFirstFinger + finger % kFingersPerHand);
}

QStringList FileDialogFilters(const QString& pairs)
{
    QStringList filters;
    const QStringList parts = pairs.split(QLatin1Char('|'));
    // Texts are read in description/pattern pairs; a trailing part without its partner is ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        QString patterns = parts[i + 1].trimmed();
        // The empty pair made by the closing "||" ends the list.
        if (description.isEmpty() && patterns.isEmpty())
            break;
        // The patterns shown in the description go; Qt reads them from the parentheses.
        const qsizetype open = description.indexOf(QLatin1Char('('));
        // A description that begins with "(" has its index at 0, so it is kept whole.
        if (open > 0)
            description = description.left(open).trimmed();
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // "All files (*.*)|*.*" becomes "All files (*)", so files without an extension also match.
        patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        filters << description + QStringLiteral(" (") + patterns.simplified() + QLatin1Char(')');
    }
    return filters;
}

int InitialScannerKind(int scannerKind, bool zkInstalled)
{
    if (scannerKind == kKindLm21 || scannerKind == kKindCorona || scannerKind == kKindFingerId
        || (scannerKind == kKindZk && !zkInstalled))
        return kKindLmUsb;
    return scannerKind;
}

CScanSession::CScanSession() = default;

void CScanSession::LoadRecord(const CTessaDoc& doc)
{
    dirty = false;
    // Trailing slashes are removed first so that PathFileName yields the folder name rather than
    // an empty string.
    m_store = CRecordStore(WithoutTrailingSeparators(doc.archiveRoot));
    m_store.Load(PathFileName(WithoutTrailingSeparators(doc.currentFolder)));

    name = m_store.Get(QStringLiteral("NAME"));
    dpiText = m_store.Get(QStringLiteral("DPI"));

    QString bd = m_store.Get(QStringLiteral("BD"));
    // Any birth value that is not exactly 14 characters is replaced by the default and written
    // back, which makes the record dirty.
    if (bd.size() != kRecordIdLength) {
        bd = kDefaultBirth;
        dirty = true;
        m_store.Set(QStringLiteral("BD"), bd);
    }
    birth = TimeOfId(bd);

    QString date = m_store.Get(QStringLiteral("DATE"));
    // Falls back to the record's ID, which is checked again just below in case it is malformed
    // too.
    if (date.size() != kRecordIdLength) {
        dirty = true;
        date = m_store.Get(QStringLiteral("ID"));
        m_store.Set(QStringLiteral("DATE"), date);
    }
    if (date.size() != kRecordIdLength) {
        dirty = true;
        date = FormatRecordId(QDateTime::currentDateTime());
        m_store.Set(QStringLiteral("DATE"), date);
    }
    scanDate = TimeOfId(date);

    const int recordKind = ScannerKindFromCode(m_store.Get(QStringLiteral("SCAN")));
    // An unrecognised SCAN code leaves kind as it was before loading.
    if (recordKind >= 0)
        kind = recordKind;
}

void CScanSession::StoreKind()
{
    const ScannerKindInfo* info = GetScannerKindInfo(kind);
    const bool known = info && kind != kKindLm21;
    // Kinds without info, and Lm21 itself, are stored under Lm21's code.
    m_store.Set(QStringLiteral("SCAN"), QLatin1String(known ? info->code : GetScannerKindInfo(kKindLm21)->code));
    if (kind == kKindFile)
        m_store.Set(QStringLiteral("DPI"), dpiText);
    dirty = true;
}

ScanControlStates CScanSession::ControlStates() const
{
    ScanControlStates states;
    // The states follow the texts as ReadInt reads them, so a count text that does not read as a
    // number disables Scan and Load.
    const bool countSet = ReadInt(cycle.scanCountText) > 0;
    states.scanEnabled = countSet;
    states.fileControlsShown = kind == kKindFile;
    states.loadEnabled = countSet && ReadInt(dpiText) > 0;
    states.healthEnabled = kind == kKindLmUsb;
    return states;
}

void CScanSession::SetName(const QString& text)
{
    dirty = true;
    name = text;
    m_store.Set(QStringLiteral("NAME"), name);
}

void CScanSession::SetBirthDate(const QDateTime& time)
{
    dirty = true;
    birth = time;
    m_store.Set(QStringLiteral("BD"), FormatRecordId(time));
}

void CScanSession::SetScanDate(const QDateTime& time)
{
    dirty = true;
    scanDate = time;
    m_store.Set(QStringLiteral("DATE"), FormatRecordId(time));
}

bool CScanSession::ApplyScanCount()
{
    if (cycle.scanCountText.isEmpty())
        return false;
    // ResetScans clamps the text first, so the value written to the profile is the clamped count.
    cycle.ResetScans();
    WriteScanCountSetting(ReadInt(cycle.scanCountText));
    return true;
}

CScanSession::ScanResult CScanSession::Scan(IScanSource& source, const std::function<void()>& beforeReplace)
{
    return Take([&source](CDibImage& target) { return source.Capture(target); }, beforeReplace);
}

CScanSession::ScanResult CScanSession::TakeImage(const CDibImage& image, const std::function<void()>& beforeReplace)
{
    return Take([&image](CDibImage& target) { return CopyImage(image, target) != nullptr; }, beforeReplace);
}

CScanSession::ScanResult CScanSession::Take(const std::function<bool(CDibImage&)>& fill,
                                            const std::function<void()>& beforeReplace)
{
    const int f = currentFinger;
    // A finger with no image slot is ignored before the cycle is touched, so the scan number does
    // not advance.
    if (f < 0 || f >= kFingerCount || !images || !images->GetFingerImage(f))
        return ScanResult::Ignored;
    const CTessaDoc* doc = GetTessaDoc();
    ScoreSettings settings;
    settings.scanCode = m_store.Get(QStringLiteral("SCAN"));
    settings.inversion = doc && doc->inversion != 0;
    settings.processImg = doc && doc->processImg != 0;
    // The card's pictures of the finger go before its image is replaced.
    auto release = [&] {
        if (beforeReplace)
            beforeReplace();
        images->ClearFingerImages(f);
    };
    CDibImage& finger = *images->GetFingerImage(f);
    switch (cycle.TakeScan(fill, finger, release, settings)) {
    case CScanCycle::Step::NoImage:
        return ScanResult::NoImage;
    case CScanCycle::Step::Taken:
        return ScanResult::Taken;
    case CScanCycle::Step::Completed:
        break;
    }
    // A completed cycle whose chosen image is empty writes no file.
    if (finger.IsNull())
        return ScanResult::Completed;
    const QString path = doc ? doc->GetFingerImagePath(f) : QString();
    QString reason;
    // A failed write is shown to the user, but the chosen scan stays in the finger's image.
    if (!finger.Save(path, &reason)) {
        ShowFileError(path, true, reason);
        return ScanResult::WriteFailed;
    }
    return ScanResult::Completed;
}

bool CScanSession::SaveIfDirty()
{
    // An unchanged record counts as saved without touching the store.
    if (!dirty)
        return true;
    return SaveRecordOrTell(m_store);
}

}  // namespace tessa
