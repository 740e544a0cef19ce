/*
 * Runs the local ten-finger analysis over fixed buffers. Run normalises and resamples each
 * finger's image into its print slot. Encode turns the print into a ridge map, trying up to two
 * preparations, and AnalyseMap mirrors and traces that map into counts and a pattern type.
 * AddFingerLines appends the finger's report lines to m_result, which Run resets on each call.
 * PrepareAnalysisRun fills the input from the document and the record and raises the profile
 * counter.
 */
#include "analysis/AnalysisRun.h"

#include <QSettings>

#include <algorithm>
#include <span>

#include "core/AppFlags.h"
#include "core/AtomicFile.h"
#include "core/CNumber.h"
#include "core/Language.h"
#include "core/Paths.h"
#include "core/RecordStore.h"
#include "core/RegString.h"
#include "core/SafeFormat.h"
#include "core/TessaDoc.h"
#include "encode/EncodePrint.h"
#include "image/Dib.h"
#include "image/DibImage.h"
#include "image/GreyFilters.h"
#include "image/ScanNormalize.h"
#include "trace/FingerTrace.h"

namespace tessa {
namespace {

// The print slots are sized by kPrintBytes while the resampler writes kAnalysisPrintBytes, so both
// must be equal.
static_assert(kAnalysisPrintBytes == 256 * 288);

// The crease search's histogram clip, as every caller passes it.
constexpr double kCreaseClip = 0.05;

QString CounterKey()
{
    return QString::fromLatin1(kProfileGroup) + QStringLiteral("/counter");
}

void BlackOutRow(std::vector<uint8_t>& print, int row)
{
    // Rows are kAnalysisPrintWidth bytes apart, counted from the buffer start, which holds the
    // bottom row.
    std::fill_n(print.begin() + static_cast<std::ptrdiff_t>(row) * kAnalysisPrintWidth, kAnalysisPrintWidth, 0);
}

QString FormatText(int id, FormatArg value)
{
    return SafeFormat(GetLangText(id), {value});
}

FormatArg IntArg(int value) { return static_cast<long long>(value); }
FormatArg RealArg(double value) { return value; }

}  // namespace

PrintEncoder RecognitionEncoder()
{
    // The size of the returned map is left to EncodePrint; Encode treats any size other than 128 x
    // 192 as a refusal.
    return [](const std::vector<uint8_t>& print, std::vector<uint8_t>& map) {
        EncodePrint(print, kAnalysisPrintWidth, kAnalysisPrintHeight, map, kMapWidth, kMapHeight);
    };
}

// Ten prints of zeros and ten maps of 255, one vector each. Neither vector is resized later, so
// the Print and Map addresses stay fixed.
CAnalysisRun::CAnalysisRun()
    : m_prints(static_cast<std::size_t>(kFingerCount) * kPrintBytes, 0),
      m_maps(static_cast<std::size_t>(kFingerCount) * kMapBytes, 255)
{
}

void CAnalysisRun::Clear()
{
    std::fill(m_prints.begin(), m_prints.end(), 0);
    std::fill(m_maps.begin(), m_maps.end(), 255);
}

bool CAnalysisRun::Encode(int finger, const AnalysisInput& input, const PrintEncoder& encode,
                          std::vector<uint8_t>& map)
{
    const uint8_t* print = Print(finger);
    const ImageSize size{kAnalysisPrintWidth, kAnalysisPrintHeight};
    auto accepted = [&map] {
        // A pass that gives anything but a whole map has refused the print.
        if (map.size() == static_cast<std::size_t>(kMapBytes))
            return true;
        map.clear();
        return false;
    };

    // First attempt. The scanners whose code begins with "LM" keep their marker row
    // when the crease is searched.
    m_working.assign(print, print + kPrintBytes);
    if (input.inversion) {
        InvertImage(m_working, size);
        // The "Inversion" and "Processing" lines come only from the first attempt and stay in the
        // report even when the second attempt is the one accepted.
        m_result.lines << QString::fromLatin1(kInversionLine);
    }
    if (input.processImg) {
        if (!input.scan.startsWith(QLatin1String("LM")))
            BlackOutRow(m_working, kMarkerRow);
        DetectCreaseRow(m_working, kAnalysisPrintWidth, kAnalysisPrintHeight, kCreaseClip);
        m_result.lines << QString::fromLatin1(kProcessingLine);
    } else {
        BlackOutRow(m_working, kMarkerRow);
    }
    map.clear();
    encode(m_working, map);
    if (accepted())
        return true;

    // Second attempt, with the marker row always black and no further lines.
    m_working.assign(print, print + kPrintBytes);
    if (input.inversion)
        InvertImage(m_working, size);
    BlackOutRow(m_working, kMarkerRow);
    // Unlike the first attempt, the crease search always runs with the marker row black. Without
    // processing, row 145 is blacked out as well.
    if (input.processImg)
        DetectCreaseRow(m_working, kAnalysisPrintWidth, kAnalysisPrintHeight, kCreaseClip);
    else
        BlackOutRow(m_working, kMarkerRow + 1);
    map.clear();
    encode(m_working, map);
    return accepted();
}

void CAnalysisRun::AnalyseMap(int finger, const std::vector<uint8_t>& map, const AnalysisInput& input)
{
    // The encoder's map is mirrored left to right: column x lands at 127 - x.
    uint8_t* kept = Map(finger);
    for (int y = 0; y < kMapHeight; ++y) {
        const uint8_t* from = map.data() + static_cast<std::size_t>(y) * kMapWidth;
        std::reverse_copy(from, from + kMapWidth, kept + static_cast<std::size_t>(y) * kMapWidth);
    }

    const FingerTrace trace = TraceFingerMap(kept, kMapWidth, kMapHeight);
    // A traced picture of the wrong size is ignored, and the mirrored encoder map stays as the
    // finger's map.
    if (trace.picture.size() == static_cast<std::size_t>(kMapBytes))
        std::copy(trace.picture.begin(), trace.picture.end(), kept);

    FingerCounts& counts = m_result.fingers[finger];
    counts.branches = trace.branches;
    counts.endings = trace.endings;
    counts.traceCount = trace.tracedLines;
    counts.descriptorCount = static_cast<int>(trace.infos.size());
    counts.spacingMm = trace.spacingMm;
    counts.votes = trace.votes;

    // Fingers 0 to 4 add to hand 0 and fingers 5 to 9 to hand 1. The sums start from zero because
    // Run resets m_result.
    const int hand = finger < kFingersPerHand ? 0 : 1;
    m_result.handSum[hand] += counts.branches + counts.endings;
    m_result.handBranches[hand] += counts.branches;
    m_result.handEndings[hand] += counts.endings;

    // A type set by hand ("+") stays as the record holds it.
    const QString& stored = input.storedTypes[finger];
    // The stored type is kept whole, "+" included.
    m_result.types[finger] =
        stored.contains(QLatin1Char('+')) ? stored : QString::fromStdString(trace.patternType);
}

void CAnalysisRun::AddFingerLines(int finger)
{
    const FingerCounts& c = m_result.fingers[finger];
    const RidgeVotes& v = c.votes;
    QStringList& lines = m_result.lines;
    // Each finger adds 18 lines: a blank line, the 1-based finger number (text 1008), 15 value
    // lines (texts 1009 to 1023), and text 1024 followed by the type.
    lines << QString();
    lines << FormatText(1008, IntArg(finger + 1));
    lines << FormatText(1009, IntArg(c.traceCount));
    lines << FormatText(1010, IntArg(c.descriptorCount));
    lines << FormatText(1011, RealArg(v.meanLength));
    lines << FormatText(1012, RealArg(v.minLength));
    lines << FormatText(1013, RealArg(v.maxLength));
    lines << FormatText(1014, IntArg(v.whorlA));
    lines << FormatText(1015, IntArg(v.whorlB));
    lines << FormatText(1016, IntArg(v.loopLow));
    lines << FormatText(1017, IntArg(v.loopHigh));
    lines << FormatText(1018, IntArg(v.archLike));
    lines << FormatText(1019, IntArg(v.curvedWide));
    lines << FormatText(1020, IntArg(v.other));
    lines << FormatText(1021, IntArg(c.branches));
    lines << FormatText(1022, IntArg(c.endings));
    lines << FormatText(1023, RealArg(c.spacingMm));
    lines << GetLangText(1024) + QLatin1Char(' ') + m_result.types[finger];
}

void CAnalysisRun::WriteMapPicture(int finger, const QString& path) const
{
    RgbQuad palette[256];
    InitAnalysisPalette(palette);
    const std::vector<uint8_t> dib =
        MakePackedDib8(kMapWidth, kMapHeight, palette, std::span<const uint8_t>(Map(finger), kMapBytes));
    // Written whole over the old picture: a failure keeps the old one.
    QString reason;
    if (!SaveBmp(dib, path, &reason))
        ShowFileError(path, true, reason);
}

const AnalysisResult& CAnalysisRun::Run(const AnalysisInput& input, const PrintEncoder& encode,
                                        const FingerCallback& onFinger)
{
    // Only the maps are reset here; each print slot is overwritten by the resampling before it is
    // used.
    std::fill(m_maps.begin(), m_maps.end(), 255);
    m_result = AnalysisResult{};
    m_result.lines << GetLangText(1001);

    const CDibImage noImage;
    std::vector<uint8_t> map;
    for (int i = 0; i < kFingerCount; ++i) {
        CDibImage normalised;
        NormalizeScanWindow(input.images[i] ? *input.images[i] : noImage, normalised, input.scan);
        ResamplePrint(normalised, std::span<uint8_t, kAnalysisPrintBytes>(Print(i), kAnalysisPrintBytes));

        // A refusal stops the run at this finger: failedFinger is set, completed stays false, and
        // the maps of later fingers stay 255.
        if (!Encode(i, input, encode, map)) {
            m_result.failedFinger = i;
            m_result.lines << QString::fromLatin1(kEncodingErrorLine);
            if (onFinger)
                onFinger(i, true);
            return m_result;
        }
        AnalyseMap(i, map, input);
        AddFingerLines(i);
        m_result.spacingSum += m_result.fingers[i].spacingMm;
        m_result.fingersDone = i + 1;
        // The callback sees this finger's print and map before its map picture is written.
        if (onFinger)
            onFinger(i, false);
        if (!input.mapPaths[i].isEmpty())
            WriteMapPicture(i, input.mapPaths[i]);
    }
    m_result.completed = true;
    return m_result;
}

bool PrepareAnalysisRun(const CTessaDoc& doc, CRecordStore& store,
                        const std::array<const CDibImage*, kFingerCount>& images, AnalysisInput& input)
{
    // Closing is checked before anything changes, so a refused start leaves the counter, the store
    // and the input untouched.
    if (IsAppClosing())
        return false;
    QSettings& settings = ProgramSettings();
    // The counter goes up here, so a prepared run counts even if the run itself fails later.
    settings.setValue(CounterKey(), AnalysisCounter() + 1);

    store = CRecordStore(doc.archiveRoot);
    store.Load(PathFileName(doc.currentFolder));

    input = AnalysisInput{};
    input.images = images;
    input.inversion = doc.inversion != 0;
    input.processImg = doc.processImg != 0;
    input.scan = store.Get(QStringLiteral("SCAN"));
    for (int i = 0; i < kFingerCount; ++i) {
        input.storedTypes[i] = store.Get(FormatC("FP%i", i));
        input.mapPaths[i] = doc.GetFingerMapPath(i);
    }
    return true;
}

int AnalysisCounter()
{
    return ReadInt(ProgramSettings().value(CounterKey()).toString());
}

}  // namespace tessa
