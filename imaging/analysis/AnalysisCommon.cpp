/*
 * Helpers shared by the analysis views: a colour table built once, pattern-type cleanup, parsing
 * of a small key/value file, reading and writing report lines, and aspect-keeping fitting of a
 * picture into a box.
 */
#include "analysis/AnalysisCommon.h"

#include <QFile>

#include "core/CNumber.h"
#include "core/TextFile.h"

namespace tessa {
namespace {

RainbowPalette MakeRainbowPalette()
{
    RainbowPalette palette{};
    palette[0] = qRgb(0, 0, 0);
    // Five bands of 51 entries each step one channel by 5. For example, 1 gives (250, 0, 255), 102
    // gives (0, 255, 255), 153 gives (0, 255, 0) and 255 gives (255, 0, 0).
    for (int i = 1; i <= 255; ++i) {
        int r = 0, g = 0, b = 0;
        if (i <= 51) {
            r = 255 - 5 * i, b = 255;
        } else if (i <= 102) {
            g = i == 101 ? 251 : 5 * (i - 51), b = 255;
        } else if (i <= 153) {
            g = 255, b = 255 - 5 * (i - 102);
        } else if (i <= 204) {
            r = 5 * (i - 153), g = 255;
        } else {
            r = 255, g = 255 - 5 * (i - 204);
        }
        palette[i] = qRgb(r, g, b);
    }
    return palette;
}

}  // namespace

const RainbowPalette& GetRainbowPalette()
{
    // Built on the first call only and shared afterwards.
    static const RainbowPalette palette = MakeRainbowPalette();
    return palette;
}

QString GetPatternType(const QString& storedType)
{
    QString type = storedType;
    type.remove(QLatin1Char('+'));
    return type;
}

void LoadTestResult(const QString& path, TestResult& values)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        values = TestResult{};
        return;
    }
    QString line;
    while (ReadUtf8Line(file, line)) {
        line = TrimChars(line, QStringLiteral(" \t\r\n"));
        // After trimming, a line under three characters holds no value. The key is the first two
        // characters, matched case-sensitively, and a later line with the same key overwrites an
        // earlier one.
        if (line.size() < 3)
            continue;
        const QString key = line.left(2);
        const double value = ReadDouble(TrimChars(line.mid(2), QStringLiteral(" \t")));
        if (key == QLatin1String("x:"))
            values.x = value;
        else if (key == QLatin1String("y:"))
            values.y = value;
        else if (key == QLatin1String("z:"))
            values.z = value;
    }
}

void ShowAnalysisText(const QString& path, QStringList& lines)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    QString line;
    while (ReadUtf8Line(file, line))
        lines << TrimChars(line, QStringLiteral("\r\n"));
}

void WriteReportLines(QIODevice& out, const QStringList& lines)
{
    for (const QString& line : lines)
        WriteUtf8Text(out, line + QLatin1Char('\n'));
}

QSize FitPictureSize(QSize picture, QSize box)
{
    const int w = picture.width(), h = picture.height();
    int c = box.width(), d = box.height();
    // Example: a 200 x 100 picture in a 386 x 554 box. Since 554 * 200 > 386 * 100, the height
    // becomes 386 * 100 / 200 = 193, giving 386 x 193.
    if (w <= 0 || h <= 0)
        return {0, 0};
    // 64-bit products: a huge picture must not overflow the comparison.
    if (static_cast<long long>(d) * w > static_cast<long long>(c) * h)
        d = static_cast<int>(static_cast<long long>(c) * h / w);
    else
        c = static_cast<int>(static_cast<long long>(d) * w / h);
    return {c, d};
}

}  // namespace tessa
