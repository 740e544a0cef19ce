// Several scans of one finger and the median choice: each scan of a cycle of N is
// scored by the ridge endings and branchings that the print encoding finds in it, and
// the scan with the median score becomes the finger's image.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "image/DibImage.h"

namespace tessa {

// Scans per finger ("nScanImg"): the edit's text is clamped to this range.
inline constexpr int kMinScansPerFinger = 1;
inline constexpr int kMaxScansPerFinger = 100;

// One scan of the current finger.
struct ScanRecord {
    CDibImage raw;         // as captured or cut out, 8-bit grey
    CDibImage normalised;  // the normalised scan window of raw, made by the scoring
    int32_t branches = 0;
    int32_t endings = 0;
    float total = 0.0f;    // branches + endings: the scan's score
};

// True when every pixel of image has the same value (or it has no bitmap). Such a
// frame holds no print: a scanner's read that timed out gives one, and so does a
// cut-out frame that lies wholly off the picture.
bool IsUniformImage(const CDibImage& image);

// Where a scan comes from: the scanner control in the program, a fake in tests.
class IScanSource {
public:
    virtual ~IScanSource() = default;
    // One image into target (released first); true when target holds an image.
    virtual bool Capture(CDibImage& target) = 0;
};

// What the scoring reads besides the scan: the record's "SCAN" code and the
// document's "Inversion" and "ProcessImg".
struct ScoreSettings {
    QString scanCode;
    bool inversion = false;
    bool processImg = false;
};

// Scores r: normalises raw into r.normalised, encodes the analysis print and counts
// the endings and branchings of the mirrored, cleaned map. A print that the
// encoding rejects scores 0.
void ScoreScan(ScanRecord& r, const ScoreSettings& settings);

// Tests see the analysis print that ScoreScan hands to the encoder (256 x 288, bottom
// row first) through an observer put here; an empty function removes it.
using ScorePrintObserver = std::function<void(const std::vector<uint8_t>& print)>;
void SetScorePrintObserverForTesting(ScorePrintObserver observer);

// The scan with the median score: the records sorted by total, largest first (a
// selection sort that swaps only for a strictly greater total), element N / 2.
// Null for an empty list.
ScanRecord* ChooseMedian(std::vector<ScanRecord>& scans);

// The cycle of N scans of the current finger.
class CScanCycle {
public:
    // The text of the scans-per-finger edit; at construction the profile value
    // "nScanImg" (default 1).
    QString scanCountText;
    // 1-based number of the next scan of the cycle.
    int currentScan = 1;

    CScanCycle();

    // Clamps the count text to 1..100 (a text that does not read as a number reads
    // as 0), makes N empty records, restarts the cycle at scan 1.
    void ResetScans();

    // N, the number of records ResetScans made.
    int ScanCount() const { return static_cast<int>(m_scans.size()); }
    const std::vector<ScanRecord>& Scans() const { return m_scans; }
    const ScanRecord* Chosen() const { return m_chosen; }

    enum class Step {
        NoImage,    // the source gave no image (or a uniform one): nothing changed
        Taken,      // one more scan of the cycle
        Completed,  // the cycle's last scan: the chosen scan is the finger's image
    };
    // Fills the next record through `fill` (true when it produced an image). Without an
    // image, or with a uniform one, nothing changes. Otherwise the scan is scored when N > 1, and after the
    // N-th scan the cycle restarts and Chosen() is the median scan. `finger` receives
    // the scan (or, at the end, the chosen scan); `beforeReplace` runs first.
    Step TakeScan(const std::function<bool(CDibImage&)>& fill, CDibImage& finger,
                  const std::function<void()>& beforeReplace, const ScoreSettings& settings);

private:
    std::vector<ScanRecord> m_scans;
    ScanRecord* m_chosen = nullptr;
};

// The profile value "nScanImg" (section "Settings").
int ReadScanCountSetting();
void WriteScanCountSetting(int count);

}  // namespace tessa
