// What the card and the result pictures share with the analysis dialog without
// needing a dialog: the rainbow palette, the pattern type without its hand mark, the
// questionnaire values of a record's "testAr.txt", and the report file's lines.
#pragma once

#include <QIODevice>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QStringList>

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

// Appends the lines of a report file ("Analyse.txt"), each trimmed of CR and LF at both
// ends; a missing file adds nothing.
void ShowAnalysisText(const QString& path, QStringList& lines);

// Writes report lines as a text file: each line and a line feed through the one text
// writer (UTF-8, every line end CR LF). A failed write shows in the device's state.
void WriteReportLines(QIODevice& out, const QStringList& lines);

// The size a picture of `picture` pixels is drawn at in a box of `box` pixels: the
// box's width or height, the other side by integer division to keep the aspect.
QSize FitPictureSize(QSize picture, QSize box);

}  // namespace tessa
