/*
 * Builds the card's report text. GatherReportSources collects the current record's keys, the
 * health file path, the questionnaire values and the leadership setting, and adds the card's
 * analysis lines. BuildReportLines turns those sources into display lines, reading only the health
 * file itself. WrapReportLine later splits any of these lines that the caller finds too wide.
 */
#include "card/CardReport.h"

#include <QFile>

#include "analysis/AnalysisCommon.h"
#include "core/CNumber.h"
#include "core/Language.h"
#include "core/Paths.h"
#include "core/SafeFormat.h"
#include "core/TessaDoc.h"
#include "core/TextFile.h"

namespace tessa {
namespace {

bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Strips only the four characters IsBlank accepts, so other whitespace such as a form feed stays
// in the line; an all-blank line gives an empty string.
QString TrimBlanks(const QString& line)
{
    qsizetype begin = 0, end = line.size();
    while (begin < end && IsBlank(line[begin]))
        ++begin;
    while (end > begin && IsBlank(line[end - 1]))
        --end;
    return line.mid(begin, end - begin);
}

// A missing key and a key stored with an empty value both give an empty string, and
// BuildReportLines skips both alike.
QString Value(const DbValues& values, const char* key)
{
    const auto it = values.find(QLatin1String(key));
    return it == values.end() ? QString() : it->second;
}

// Skips every line up to and including the first one that starts with "Total:" after trimming,
// then adds each later non-blank line. A file without such a line, an empty path or a file that
// does not open adds nothing.
void AppendHealthLines(const QString& path, QStringList& lines)
{
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    bool afterTotal = false;
    QString line;
    while (ReadUtf8Line(file, line)) {
        const QString text = TrimBlanks(line);
        if (!afterTotal) {
            afterTotal = text.startsWith(QLatin1String("Total:"));
            continue;
        }
        if (text.isEmpty())
            continue;
        QString shown = text;
        // These are plain substring replacements, so "Pulse" inside a longer word is replaced as
        // well.
        shown.replace(QLatin1String("Pulse"), GetLangText(1101));
        shown.replace(QLatin1String("Health"), GetLangText(1102));
        lines << shown;
    }
}

}  // namespace

QStringList BuildReportLines(const ReportSources& s)
{
    QStringList lines;
    AppendHealthLines(s.healthPath, lines);

    const QString left = Value(s.values, "Left_Hemisphere");
    if (!left.isEmpty())
        lines << SafeFormat(GetLangText(1036), {ReadDouble(left)});
    const QString right = Value(s.values, "Right_Hemisphere");
    if (!right.isEmpty())
        lines << SafeFormat(GetLangText(1037), {ReadDouble(right)});
    const QString dominant = Value(s.values, "MultiplyIntellegence");
    if (!dominant.isEmpty())
        lines << GetLangText(1201) + QStringLiteral(": ") + dominant;
    const QString extraversion = Value(s.values, "Extraversion");
    if (!extraversion.isEmpty())
        lines << SafeFormat(GetLangText(1056), {static_cast<long long>(ReadInt(extraversion))});

    // The questionnaire shows only with an x in range; y is shown as it stands.
    if (s.testX >= -1 && s.testX <= 1) {
        // Maps x from -1..1 to a percentage: x = -1 gives 0, x = 0.5 gives 1.5 * 100 * 0.5 = 75,
        // and x = 1 gives 100. The absent value -10000 fails the range test, so neither line
        // appears. y is never range-checked, so y = 3 gives 200.
        lines << SafeFormat(GetLangText(1068), {static_cast<long long>(SaturateToInt((s.testX + 1) * 100 * 0.5))});
        lines << SafeFormat(GetLangText(1069), {static_cast<long long>(SaturateToInt((s.testY + 1) * 100 * 0.5))});
    }
    const QString leadership = Value(s.values, "Leadership");
    if (s.leadership && !leadership.isEmpty())
        lines << SafeFormat(GetLangText(1063), {static_cast<long long>(ReadInt(leadership))});

    if (!lines.isEmpty())
        lines << QString();

    // Everything before the first "---" or "Total analysis:" line is dropped. After it, every
    // non-blank trimmed line is kept, later "---" lines included. A report with neither marker
    // adds nothing.
    bool started = false;
    for (const QString& raw : s.analyseLines) {
        const QString line = TrimBlanks(raw);
        if (!started) {
            if (line == QLatin1String("---")) {
                started = true;
            } else if (line == QLatin1String("Total analysis:")) {
                started = true;
                lines << line;
            }
            continue;
        }
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

ReportSources GatherReportSources(const CTessaDoc& doc, const QStringList& analyseLines)
{
    ReportSources s;
    // The keys come from the store loaded for the current folder's last path element, not from the
    // card's copy of them.
    CRecordStore store(doc.archiveRoot);
    store.Load(PathFileName(doc.currentFolder));
    s.values = store.Values();
    s.healthPath = doc.GetHealthPath();
    // The result of LoadTestResult is not checked. A failed load, or no test path at all, leaves
    // test as constructed, and its x and y are passed on as they are.
    TestResult test;
    const QString testPath = doc.GetTestArPath();
    if (!testPath.isEmpty())
        LoadTestResult(testPath, test);
    s.testX = test.x;
    s.testY = test.y;
    s.leadership = doc.leadership != 0;
    s.analyseLines = analyseLines;
    return s;
}

// Searches backwards from index n-1 down to index 1, so a separator at index 0 never ends the
// first part. For "ab cd ef" with n = 5 it stops at the space at index 2, giving "ab " and "   cd
// ef". For "abcdefg" with n = 3 it gives "abc" and "   defg". A line shorter than n that holds a
// separator is still split at its last one.
void WrapReportLine(const QString& line, QString& first, QString& rest, int n)
{
    const qsizetype length = line.size();
    // The clamp keeps the fallback cut inside the line. With n <= 0 the first part is empty and
    // the rest is the whole line, indented.
    const qsizetype cut = std::clamp<qsizetype>(n, 0, length);
    for (qsizetype i = std::min<qsizetype>(n, length) - 1; i >= 1; --i) {
        const QChar c = line[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('-') || c == QLatin1Char('>') ||
            c == QLatin1Char(':')) {
            first = line.left(i + 1);
            rest = QStringLiteral("   ") + line.mid(i + 1);
            return;
        }
    }
    first = line.left(cut);
    rest = QStringLiteral("   ") + line.mid(cut);
}

}  // namespace tessa
