// What the card and the result pictures share with the analysis dialog without
// needing a dialog: the rainbow palette, the pattern type without its hand mark and the
// questionnaire values of a record's "testAr.txt".
#pragma once

#include <QRgb>
#include <QString>

#include <array>

namespace tessa {

// 256 colours: black, then violet to blue (51), cyan (102), green (153), yellow (204)
// and red (255). Entry 101 is (0, 251, 255).
using RainbowPalette = std::array<QRgb, 256>;
const RainbowPalette& GetRainbowPalette();

// A stored pattern type ("LL+") with every "+" removed ("LL").
QString GetPatternType(const QString& storedType);

// The questionnaire's three values; -10000 stands for "absent".
inline constexpr double kNoTestValue = -10000.0;
struct TestResult {
    double x = kNoTestValue;
    double y = kNoTestValue;
    double z = kNoTestValue;
};

// Reads "x:", "y:" and "z:" lines of the file at `path` into `values`; a value the file
// does not name keeps its content. A file that does not open sets all three absent.
void LoadTestResult(const QString& path, TestResult& values);

}  // namespace tessa
