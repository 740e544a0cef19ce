// The local analysis of a record's ten prints, finger by finger, without any window:
// normalise, enhance, encode, mirror, clean, count, trace and classify each print,
// write its report lines and its ridge-map picture. The analysis dialog drives it and
// redraws between fingers; the interpretation takes its result.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "trace/PatternVotes.h"

class CDibImage;

namespace tessa {

class CRecordStore;
class CTessaDoc;

inline constexpr int kFingerCount = 10;
inline constexpr int kFingersPerHand = 5;
inline constexpr int kMapWidth = 128;
inline constexpr int kMapHeight = 192;
inline constexpr int kMapBytes = kMapWidth * kMapHeight;  // 24576
// The print row that the encoding's preparation blacks out (and the row after it).
inline constexpr int kMarkerRow = 144;

// The texts of the run that are not language texts.
inline constexpr const char* kInversionLine = "Inversion";
inline constexpr const char* kProcessingLine = "Processing";
inline constexpr const char* kEncodingErrorLine = "Encoding error !";

// One encoding pass: a 256 x 288 analysis print (bottom row first) to a 128 x 192 ridge
// map (0 ridge, 255 empty), or an empty map when the print is refused.
using PrintEncoder = std::function<void(const std::vector<uint8_t>& print, std::vector<uint8_t>& map)>;
// The pass through the loaded recognition libraries (EncodePrint; its code is dropped).
PrintEncoder RecognitionEncoder();

// What the run takes.
struct AnalysisInput {
    std::array<const CDibImage*, kFingerCount> images{};  // not owned; null: an empty image
    bool inversion = false;                   // the document's "Inversion"
    bool processImg = false;                  // the document's "ProcessImg"
    QString scan;                             // the record's "SCAN"
    std::array<QString, kFingerCount> storedTypes;  // the record's "FP0" to "FP9"
    std::array<QString, kFingerCount> mapPaths;     // ridge-map pictures; empty: not written
};

// One finger's counts and votes.
struct FingerCounts {
    int branches = 0;        // B
    int endings = 0;         // E
    int traceCount = 0;      // R, lines traced
    int descriptorCount = 0; // retained lines described
    double spacingMm = 0.0;  // D
    RidgeVotes votes;
};

// What the run gives; what the interpretation needs after the ten fingers.
struct AnalysisResult {
    bool completed = false;   // all ten fingers went through
    int failedFinger = -1;    // the finger whose print was refused twice; -1: none
    int fingersDone = 0;      // fingers classified (and their maps replaced)
    // Types as the record keeps them: classified, or as stored when marked with "+".
    std::array<QString, kFingerCount> types;
    std::array<FingerCounts, kFingerCount> fingers;
    // Per hand (0: fingers 0 to 4, 1: fingers 5 to 9): sums of B + E, of B and of E.
    std::array<int, 2> handSum{};
    std::array<int, 2> handBranches{};
    std::array<int, 2> handEndings{};
    double spacingSum = 0.0;  // sum of the ten D; the interpretation divides it by 10
    QStringList lines;        // the report list, text 1001 first
};

// Called after each finger's lines (refused = false: its print and map are ready to show)
// and once when a finger's print was refused twice (refused = true: the run ends).
using FingerCallback = std::function<void(int finger, bool refused)>;

class CAnalysisRun {
public:
    CAnalysisRun();

    // Print i: 256 x 288 bytes, bottom row first. Map i: 128 x 192 bytes, row 0 first,
    // the ridge-map picture after the ridge analysis. Both stay at their address for the
    // object's life, so views may show them.
    uint8_t* Print(int finger) { return m_prints.data() + Offset(finger, kPrintBytes); }
    uint8_t* Map(int finger) { return m_maps.data() + Offset(finger, kMapBytes); }
    const uint8_t* Print(int finger) const { return m_prints.data() + Offset(finger, kPrintBytes); }
    const uint8_t* Map(int finger) const { return m_maps.data() + Offset(finger, kMapBytes); }

    // Prints to 0, maps to 255.
    void Clear();

    // The fingers in order. Every map is set to 255 first. A refused finger ends the run
    // with the line "Encoding error !"; the maps and pictures of the fingers before it are
    // already replaced. A ridge-map picture that cannot be written stays as it was, the
    // user is told, and the run goes on. What a step throws (out of memory) goes to the
    // caller; the result then holds the fingers done so far.
    const AnalysisResult& Run(const AnalysisInput& input, const PrintEncoder& encode,
                              const FingerCallback& onFinger = {});
    const AnalysisResult& Result() const { return m_result; }

private:
    static constexpr int kPrintBytes = 256 * 288;
    static std::size_t Offset(int finger, int bytes)
    {
        return static_cast<std::size_t>(finger < 0 || finger >= kFingerCount ? 0 : finger) * bytes;
    }
    bool Encode(int finger, const AnalysisInput& input, const PrintEncoder& encode, std::vector<uint8_t>& map);
    void AnalyseMap(int finger, const std::vector<uint8_t>& map, const AnalysisInput& input);
    void AddFingerLines(int finger);
    void WriteMapPicture(int finger, const QString& path) const;

    std::vector<uint8_t> m_prints;
    std::vector<uint8_t> m_maps;
    std::vector<uint8_t> m_working;
    AnalysisResult m_result;
};

// The start of a local run on the current record: nothing (false) while the application
// is closing; else the profile's "counter" goes up by one, `store` is loaded with the
// current record, and `input` gets the document's flags, the record's "SCAN" and types,
// the ridge-map paths and the images.
bool PrepareAnalysisRun(const CTessaDoc& doc, CRecordStore& store,
                        const std::array<const CDibImage*, kFingerCount>& images, AnalysisInput& input);

// The profile's per-analysis counter ("Settings"/"counter").
int AnalysisCounter();

}  // namespace tessa
