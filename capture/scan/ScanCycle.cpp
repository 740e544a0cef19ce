/*
 * Runs a cycle of several scans of one finger and keeps the median one. TakeScan fills the next
 * ScanRecord through the caller's fill function and drops empty or uniform frames. It copies each
 * accepted scan to the finger image and, when the cycle has more than one scan, scores it with
 * ScoreScan. The score is the number of endings and branchings found on the encoded, mirrored 128
 * x 192 map. After the N-th scan, ChooseMedian picks the record whose raw image becomes the
 * finger's image. ResetScans turns the clamped count text into records and must run before scans
 * are taken; TakeScan calls it itself when there are none.
 */
#include "scan/ScanCycle.h"

#include <QSettings>

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "core/CNumber.h"
#include "core/RegString.h"
#include "encode/EncodePrint.h"
#include "image/GreyFilters.h"
#include "image/ScanNormalize.h"
#include "trace/PatternVotes.h"

namespace tessa {
namespace {

constexpr int kMapWidth = 128;
constexpr int kMapHeight = 192;
// The marker row of the analysis print (row 144 of the bottom-first print).
constexpr int kMarkerRow = 144;
constexpr double kCreaseClip = 0.05;

QString ScanCountKey()
{
    return QString::fromLatin1(kProfileGroup) + QStringLiteral("/nScanImg");
}

// A function-local static, so it is built on first use and shared by every ScoreScan call; an
// empty function means no observer is set.
ScorePrintObserver& ScorePrintObserverSlot()
{
    static ScorePrintObserver observer;
    return observer;
}

}  // namespace

void SetScorePrintObserverForTesting(ScorePrintObserver observer)
{
    ScorePrintObserverSlot() = std::move(observer);
}

int ReadScanCountSetting()
{
    const QVariant value = ProgramSettings().value(ScanCountKey());
    // An absent key gives one scan per finger; a stored value is read back as text through
    // ReadInt.
    return value.isValid() ? ReadInt(value.toString()) : 1;
}

void WriteScanCountSetting(int count)
{
    ProgramSettings().setValue(ScanCountKey(), count);
}

void ScoreScan(ScanRecord& r, const ScoreSettings& settings)
{
    std::vector<uint8_t> print(kAnalysisPrintBytes);
    const std::span<uint8_t, kAnalysisPrintBytes> printSpan(print.data(), kAnalysisPrintBytes);
    NormalizeScanWindow(r.raw, r.normalised, settings.scanCode);
    ResamplePrint(r.normalised, printSpan);
    // Zeroes one full row of the print, the row that starts at byte offset kMarkerRow x
    // kAnalysisPrintWidth.
    std::fill_n(print.begin() + kMarkerRow * kAnalysisPrintWidth, kAnalysisPrintWidth, 0);

    const ImageSize printSize{kAnalysisPrintWidth, kAnalysisPrintHeight};
    if (settings.inversion) {
        std::vector<uint8_t> copy = print;
        // The crease is searched on a copy taken before inversion; a negative result means none
        // was found and nothing is blanked.
        const int crease = DetectCreaseRow(copy, kAnalysisPrintWidth, kAnalysisPrintHeight, kCreaseClip);
        InvertImage(printSpan, printSize);
        if (crease >= 0) {
            // The crease's two rows, cut at the end of the print.
            const size_t from = static_cast<size_t>(crease) * kAnalysisPrintWidth;
            std::fill(print.begin() + std::min(from, print.size()),
                      print.begin() + std::min(from + 2 * kAnalysisPrintWidth, print.size()), 0);
        }
    }
    if (settings.processImg)
        DetectCreaseRow(printSpan, kAnalysisPrintWidth, kAnalysisPrintHeight, kCreaseClip);

    // The observer sees the print exactly as it goes to EncodePrint, after blanking, inversion and
    // crease handling.
    if (ScorePrintObserverSlot())
        ScorePrintObserverSlot()(print);
    std::vector<uint8_t> map;
    EncodePrint(print, kAnalysisPrintWidth, kAnalysisPrintHeight, map, kMapWidth, kMapHeight);
    r.branches = 0;
    r.endings = 0;
    // A map of any size other than 128 x 192 is treated as rejected: the scan scores 0, with zero
    // branches and endings.
    if (map.size() != static_cast<size_t>(kMapWidth) * kMapHeight) {
        r.total = 0.0f;
        return;
    }
    std::vector<uint8_t> mirrored(map.size());
    // Mirrors each row left to right, so x = 0 of the result takes x = 127 of the map.
    for (int y = 0; y < kMapHeight; ++y)
        for (int x = 0; x < kMapWidth; ++x)
            mirrored[y * kMapWidth + x] = map[y * kMapWidth + kMapWidth - 1 - x];
    const MapSize size{kMapWidth, kMapHeight};
    CleanBinaryPoints(mirrored.data(), size);
    InvertBinaryImage(mirrored.data(), size);
    CountEndingsAndBranches(mirrored.data(), kMapWidth, kMapHeight, r.branches, r.endings);
    r.total = static_cast<float>(r.branches + r.endings);
}

ScanRecord* ChooseMedian(std::vector<ScanRecord>& scans)
{
    const size_t n = scans.size();
    if (n == 0)
        return nullptr;
    std::vector<ScanRecord*> p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = &scans[i];
    // Selection sort of pointers, largest total first; only the pointers move, so the records in
    // scans keep their order.
    for (size_t j = 0; j + 1 < n; ++j) {
        size_t m = j;
        for (size_t k = j + 1; k < n; ++k)
            if (p[k]->total > p[m]->total)
                m = k;
        if (m != j)
            std::swap(p[j], p[m]);
    }
    // Totals 5, 9, 7 sort to 9, 7, 5 and index 3 / 2 = 1 gives 7; with four totals 1, 2, 3, 4 the
    // order is 4, 3, 2, 1 and index 2 gives the lower middle value, 2.
    return p[n / 2];
}

bool IsUniformImage(const CDibImage& image)
{
    if (image.IsNull())
        return true;
    // Bytes per pixel come from the bit depth, so an 8-bit grey image 300 pixels wide compares 300
    // bytes per row.
    const size_t pixelBytes = static_cast<size_t>(image.GetBPP() / 8);
    const size_t rowBytes = pixelBytes * static_cast<size_t>(image.GetWidth());
    // One row of the first pixel repeated, compared with every row (padding left out).
    const uint8_t* first = image.Row(0);
    std::vector<uint8_t> uniformRow(rowBytes);
    for (size_t at = 0; at < rowBytes; at += pixelBytes)
        std::memcpy(uniformRow.data() + at, first, pixelBytes);
    for (int y = 0; y < image.GetHeight(); ++y)
        if (std::memcmp(image.Row(y), uniformRow.data(), rowBytes) != 0)
            return false;
    return true;
}

CScanCycle::CScanCycle() : scanCountText(FormatC("%i", ReadScanCountSetting())) {}

void CScanCycle::ResetScans()
{
    const int count = ReadInt(scanCountText);
    if (count < kMinScansPerFinger)
        scanCountText = FormatC("%i", kMinScansPerFinger);
    else if (count > kMaxScansPerFinger)
        scanCountText = FormatC("%i", kMaxScansPerFinger);
    // The parsed count itself is clamped, so a count of 0 makes 1 record and 250 makes 100,
    // matching the rewritten text.
    const int n = std::clamp(count, kMinScansPerFinger, kMaxScansPerFinger);
    m_scans.resize(static_cast<size_t>(n));
    for (ScanRecord& r : m_scans) {
        r.raw.Destroy();
        r.normalised.Destroy();
        r.branches = 0;
        r.endings = 0;
    }
    currentScan = 1;
    // m_chosen points into m_scans, and resize may move the records, so it is pointed again at the
    // first record.
    m_chosen = &m_scans[0];
}

CScanCycle::Step CScanCycle::TakeScan(const std::function<bool(CDibImage&)>& fill, CDibImage& finger,
                                      const std::function<void()>& beforeReplace,
                                      const ScoreSettings& settings)
{
    if (m_scans.empty())
        ResetScans();
    const int n = ScanCount();
    // A scan number left past a smaller N restarts the cycle at scan 1.
    if (currentScan < 1 || currentScan > n)
        currentScan = 1;
    ScanRecord& r = m_scans[static_cast<size_t>(currentScan - 1)];
    // A capture without an image is no scan: the finger keeps its image and the
    // cycle stays where it is. A uniform frame holds no image either.
    if (!fill(r.raw) || IsUniformImage(r.raw)) {
        r.raw.Destroy();
        return Step::NoImage;
    }
    if (beforeReplace)
        beforeReplace();
    CopyImage(r.raw, finger);
    // With a single scan there is nothing to compare, so scoring is skipped; ChooseMedian then
    // returns that one record.
    if (n > 1)
        ScoreScan(r, settings);
    if (++currentScan <= n)
        return Step::Taken;
    // With N = 3, scans 1 and 2 return Taken; scan 3 wraps the number to 1, picks the median and
    // replaces the finger's image a second time, so beforeReplace runs twice for that call.
    currentScan = 1;
    m_chosen = ChooseMedian(m_scans);
    if (beforeReplace)
        beforeReplace();
    CopyImage(m_chosen->raw, finger);
    return Step::Completed;
}

}  // namespace tessa
