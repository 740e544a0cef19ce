// What the scan dialog ("Personal information") reads, decides and writes, without
// its window: the record's values and keys, the scanner kind's rules, the finger list
// and the scan cycle over the card's ten finger images.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

#include "core/RecordStore.h"
#include "scan/ScanCycle.h"

namespace tessa {

class CFingerImages;
class CTessaDoc;

// The finger list: 13 rows, a heading per hand and its five fingers.
inline constexpr int kFingerListRows = 13;
// The row of finger j.
inline constexpr std::array<int, 10> kFingerRow{1, 2, 3, 4, 5, 8, 9, 10, 11, 12};
// The texts of the rows (language texts 2101, 2102 and 2110 to 2114).
QStringList FingerListRowTexts();
// The finger of a row; -1 for the headings and the empty row.
int FingerOfRow(int row);
// The cut-out dialog's title for finger f: the hand's name, a blank, the finger's name.
QString FingerTitle(int finger);

// The filters of the open-file question from a language text of "description|patterns|"
// pairs ("Images (*.bmp;*.png)|*.bmp;*.png|All files (*.*)|*.*||"): "Images (*.bmp *.png)".
QStringList FileDialogFilters(const QString& pairs);

// The dialog's kind at the start: kinds whose radio is disabled (0 to 2, and 5 without
// a fingerprint engine) read as 3.
int InitialScannerKind(int scannerKind, bool zkInstalled);

// Enabled and shown states that follow from the kind and the two number fields.
struct ScanControlStates {
    bool scanEnabled = false;    // "Scan": the scan count reads above 0
    bool fileControlsShown = false;  // "Load...", the dpi edit and its label: kind 6
    bool loadEnabled = false;    // "Load...": dpi and scan count read above 0
    bool healthEnabled = false;  // "Health" and "Health3D": kind 3
};

class CScanSession {
public:
    // Reads "nScanImg" for the scan count.
    CScanSession();

    // The record's values as the dialog shows and edits them.
    QString name;
    QDateTime birth;     // "BD"
    QDateTime scanDate;  // "DATE"
    QString dpiText;     // "DPI"
    int kind = 3;
    int sensorCheck = 1;
    int currentFinger = -1;
    bool dirty = false;
    CScanCycle cycle;
    CFingerImages* images = nullptr;

    const CRecordStore& Store() const { return m_store; }

    // Fills the values from the document's current record; absent or malformed dates
    // get their defaults ("BD" 1 January 1980; "DATE" the record's ID, else now) and
    // mark the record changed. The record's "SCAN" code chooses the kind.
    void LoadRecord(const CTessaDoc& doc);

    // The kind's record code into "SCAN" (and "DPI" for kind 6); marks the record changed.
    void StoreKind();
    ScanControlStates ControlStates() const;

    void SetName(const QString& text);
    void SetBirthDate(const QDateTime& time);
    void SetScanDate(const QDateTime& time);

    // A changed scan count: false when the text is empty (nothing else happens);
    // otherwise the cycle restarts and the clamped count goes to "nScanImg".
    bool ApplyScanCount();

    enum class ScanResult {
        Ignored,      // no current finger or no finger images
        NoImage,      // the source gave no image (or a uniform one): nothing changed
        Taken,        // one more scan of the cycle
        Completed,    // the chosen scan is the finger's image and its file
        WriteFailed,  // the chosen scan is the finger's image; its file could not be written (told)
    };
    // One scan from the source; see CScanCycle::TakeScan. At the end of a cycle the
    // chosen scan replaces the finger's file whole; the file is never deleted.
    // `beforeReplace` runs before a finger image is released or replaced.
    ScanResult Scan(IScanSource& source, const std::function<void()>& beforeReplace);
    // The same with an image cut out of a file.
    ScanResult TakeImage(const CDibImage& image, const std::function<void()>& beforeReplace);

    // Writes the record when it changed; a failure is told and the values stay here.
    bool SaveIfDirty();

private:
    ScanResult Take(const std::function<bool(CDibImage&)>& fill, const std::function<void()>& beforeReplace);

    CRecordStore m_store{QString()};
};

}  // namespace tessa
