// Synthetic fingerprints of a known pattern class with known singular points, for the
// tests of the analysis, the print check, the scan scoring and the template engine.
//
// Loop direction (the one place where it is fixed):
//   A LEFT loop is one whose recurving ridges open towards the LEFT edge of the picture
//   (the ridges come in from the left, turn round the core and leave to the left again);
//   its delta lies to the RIGHT of and below the core. A RIGHT loop is its mirror image.
//   "Picture" means the print as a person looks at it: top row first, finger tip up, as
//   the generator returns it and as the normalised scan holds it.
//   The analysis turns the print by 180 degrees before the ridge extractor sees it, so in
//   the extractor's frame the picture is mirrored left to right: there a left loop opens
//   towards +x and its delta lies at smaller x than the core. The extractor reports a
//   left loop as pattern class 3 (kPatternLeftLoop) and a right loop as class 4
//   (kPatternRightLoop); arches are class 2, whorls and double loops class 5.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessa::printgen {

enum class PrintClass { Arch, LeftLoop, RightLoop, Whorl, DoubleLoop };

// The class number the ridge extractor reports for a print of this class.
int ExpectedPatternClass(PrintClass cls);
const char* PrintClassName(PrintClass cls);
// Parses "arch", "left", "right", "whorl", "double" (or the full names above).
bool ParsePrintClass(const std::string& text, PrintClass* cls);

struct Point {
    double x = 0;
    double y = 0;
};

// The sensor window: pixels and their extent in millimetres.
struct Frame {
    int width = 192;
    int height = 288;
    double widthMm = 9.2;
    double heightMm = 14.0;
};

// The window of a scanner kind ("COR", "FID", "ZK" larger; anything else 9.2 x 14 mm),
// at the pixel density of the 192 x 288 normalised scan.
Frame FrameForScanKind(const std::string& kind);

struct PrintSpec {
    PrintClass cls = PrintClass::LeftLoop;
    uint32_t seed = 1;
    Frame frame;
    double periodMm = 0.45;  // mean ridge period; each print varies it by up to +-4 %
    double noise = 6.0;      // grey-level standard deviation of the sensor noise
    bool finger = true;      // false: the ridge pattern fills the whole frame
};

struct GeneratedPrint {
    PrintSpec spec;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;      // width x height, top row first
    std::vector<float> direction;     // ridge direction per pixel, radians in [0, pi), y down
    std::vector<uint8_t> fingerMask;  // 1 where the finger touches the sensor
    std::vector<Point> cores;         // picture pixel coordinates
    std::vector<Point> deltas;
    double periodPx = 0;              // ridge period in picture pixels (horizontal scale)
};

GeneratedPrint GeneratePrint(const PrintSpec& spec);

// Impressions: one finger pressed on a sensor again and again. All impressions of a
// finger share its master pattern, made once from its class, seed and period:
// ridges grown on a 24 x 32 mm canvas around the pattern's centre, the finger's outline
// and its pores. Each impression lays the pattern into the window (spec.frame: pixels
// and mm) with its own rotation, shift, smooth elastic distortion, pressure (contact
// area, ridge width), wet or dry skin and noise (spec.noise scales it), all drawn from
// the seed and the impression's number: the same pair always gives the same pixels. A
// single print of a seed (GeneratePrint) is not one of its impressions.
struct ImpressionParams {
    double rotationDeg = 0;   // the finger turned clockwise on the picture (y down); |.| <= 20
    double shiftXMm = 0;      // the pattern's centre moved right of the window's centre
    double shiftYMm = 0;      // ... and down
    double distortionMm = 0;  // scale of the smooth elastic displacement
    double pressure = 0.5;    // 0 light .. 1 heavy: contact area, ridge width
    double moisture = 0;      // -1 dry (broken ridges) .. 1 wet (filled valleys)
    double noise = 6;         // grey-level standard deviation of the sensor noise
};

// The parameters of impression `impression` of the finger of `spec`.
ImpressionParams ImpressionParamsFor(const PrintSpec& spec, int impression);

class FingerMaster {
public:
    // Grows the finger's master pattern (the slow part: keep it for several impressions).
    explicit FingerMaster(const PrintSpec& spec);
    ~FingerMaster();
    FingerMaster(const FingerMaster&);
    FingerMaster& operator=(const FingerMaster&);

    // Impression `impression` in the window of spec.frame (spec.noise, spec.finger as
    // given to the constructor); cores and deltas in window pixels.
    GeneratedPrint Impression(int impression) const;
    // The same in another window.
    GeneratedPrint Impression(int impression, const Frame& window) const;

private:
    struct Pattern;
    std::shared_ptr<const Pattern> pattern_;
};

// One impression on its own (grows the master pattern first).
GeneratedPrint GenerateImpression(const PrintSpec& spec, int impression);

// For tests measuring ridge spacing: along a walk of equally spaced samples (true = on a
// ridge), the mean distance in samples between successive entries into a ridge; 0 when
// there are fewer than minEntries entries. A ridge the walk starts on is not an entry.
double MeanEntrySpacing(const std::vector<bool>& ridgeAlongWalk, int minEntries);

}  // namespace tessa::printgen
