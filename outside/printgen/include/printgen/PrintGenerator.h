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

// For tests measuring ridge spacing: along a walk of equally spaced samples (true = on a
// ridge), the mean distance in samples between successive entries into a ridge; 0 when
// there are fewer than minEntries entries. A ridge the walk starts on is not an entry.
double MeanEntrySpacing(const std::vector<bool>& ridgeAlongWalk, int minEntries);

}  // namespace tessa::printgen
