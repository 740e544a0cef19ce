/*
 * Turns the prints' pattern types and per-finger branch, ending and spacing figures into the
 * analysis report and the record's result keys. Interpret copies the run's lines and appends a
 * summary and the rule section built by ApplyRules. It then inserts the derived figures (score,
 * leadership, balance, test point, the nine intelligences from ComputeIntelligences) near the top
 * through ReportBuilder's cursor, and lastly fills the keys with SetKeys. All texts come through a
 * TextSource: the language's own unless the input brings one.
 */
#include "interpret/Interpretation.h"

#include <algorithm>
#include <cmath>

#include "analysis/AnalysisRun.h"
#include "core/CNumber.h"
#include "core/Language.h"
#include "core/SafeFormat.h"
#include "core/TextFile.h"
#include "interpret/ResultPictures.h"

namespace tessa {
namespace {

// Finger numbers (1 to 5 within a hand) of the nine pairs.
constexpr int kPairs[9][2] = {{3, 5}, {3, 4}, {2, 5}, {2, 4}, {1, 5}, {2, 3}, {1, 4}, {1, 3}, {1, 2}};

constexpr double kTwoThirdsSingle = 0.6666666865348816;  // 2/3 in single precision
constexpr int kRulesHeading = 1038;

// The first character of a type; an empty type has none.
QChar FirstLetter(const QString& type)
{
    return type.isEmpty() ? QChar() : type[0];
}

// Counts of the normalised pattern types; a type matching none of the six names is counted
// nowhere.
struct TypeCounts {
    // Per hand (0: fingers 0 to 4, 1: fingers 5 to 9).
    int ll[2] = {}, lr[2] = {}, wl[2] = {}, wr[2] = {}, arch[2] = {}, central[2] = {};
    int L = 0, W = 0, A = 0, C = 0;
    int w1 = 0, w2 = 0;
};

TypeCounts CountTypes(const std::array<QString, 10>& types)
{
    TypeCounts c;
    for (int i = 0; i < 10; ++i) {
        const int h = i < 5 ? 0 : 1;
        const QString t = GetPatternType(types[i]);
        if (t == QLatin1String("LL"))
            ++c.ll[h];
        else if (t == QLatin1String("LR"))
            ++c.lr[h];
        else if (t == QLatin1String("WL"))
            ++c.wl[h];
        else if (t == QLatin1String("WR"))
            ++c.wr[h];
        else if (t == QLatin1String("A"))
            ++c.arch[h];
        else if (t == QLatin1String("C"))
            ++c.central[h];
    }
    c.L = c.ll[0] + c.lr[0] + c.ll[1] + c.lr[1];
    c.W = c.wl[0] + c.wr[0] + c.wl[1] + c.wr[1];
    c.A = c.arch[0] + c.arch[1];
    c.C = c.central[0] + c.central[1];
    // Whorls of each hand alone, used by rule 14.
    c.w1 = c.wl[0] + c.wr[0];
    c.w2 = c.wl[1] + c.wr[1];
    return c;
}

// Builds the report: appends at the end, inserts at a cursor that moves past each
// inserted line, so that a left-out line moves the later ones up.
class ReportBuilder {
public:
    ReportBuilder(QStringList& lines, const TextSource& text) : m_lines(lines), m_text(text) {}

    QString Text(int id, int part = -1) const { return m_text(id, part); }
    QString Format(int id, long long value) const { return SafeFormat(Text(id), {value}); }
    QString Format(int id, double value) const { return SafeFormat(Text(id), {value}); }

    void Append(const QString& line) { m_lines.append(line); }
    void Insert(const QString& line)
    {
        // A list shorter than the cursor takes the line at its end.
        m_cursor = std::min<qsizetype>(m_cursor, m_lines.size());
        m_lines.insert(m_cursor++, line);
    }
    void SetCursor(qsizetype at) { m_cursor = at; }

private:
    QStringList& m_lines;
    const TextSource& m_text;
    qsizetype m_cursor = 1;
};

QString JoinTypes(const std::array<QString, 10>& types, int first)
{
    QStringList hand;
    for (int i = first; i < first + 5; ++i)
        hand.append(types[i]);
    return hand.join(QLatin1Char(' '));
}

void AppendSummary(ReportBuilder& report, const InterpretInput& in, Interpretation& out)
{
    report.Append(QStringLiteral("---"));
    report.Append(report.Text(1025));
    report.Append(report.Text(1026));
    report.Append(JoinTypes(in.types, 0));
    report.Append(report.Text(1027));
    report.Append(JoinTypes(in.types, 5));

    // The mean spacing over ten fingers; the verdict below uses the same limits as rules 3 and 4:
    // below 0.39, above 0.45, or between.
    out.meanSpacing = in.spacingSum / 10.0;
    report.Append(report.Format(1028, out.meanSpacing));
    int verdict = 1029;
    if (out.meanSpacing < 0.39)
        verdict = 1030;
    if (out.meanSpacing > 0.45)
        verdict = 1031;
    report.Append(report.Text(1032) + QLatin1Char(' ') + report.Text(verdict));

    report.Append(report.Format(1033, static_cast<long long>(out.total)));
    report.Append(report.Format(1061, static_cast<long long>(out.branchTotal)));
    report.Append(report.Format(1062, static_cast<long long>(out.endingTotal)));
    report.Append(report.Format(1034, static_cast<long long>(in.t1)));
    report.Append(report.Format(1057, static_cast<long long>(in.b1)));
    report.Append(report.Format(1059, static_cast<long long>(in.e1)));
    report.Append(report.Format(1035, static_cast<long long>(in.t2)));
    report.Append(report.Format(1058, static_cast<long long>(in.b2)));
    report.Append(report.Format(1060, static_cast<long long>(in.e2)));

    // Without any ending or branch the shares are 0/0: their lines are left out.
    if (out.hasShares) {
        // share2 is inserted first, so it stands above share1.
        report.Insert(report.Format(1036, out.share2 * 100));
        report.Insert(report.Format(1037, out.share1 * 100));
    }
}

// The fourteen rules in their order; returns the score before it is limited.
double ApplyRules(ReportBuilder& report, const InterpretInput& in, const TypeCounts& c,
                  double meanSpacing, std::vector<int>& fired)
{
    double s = 0.5;
    // A rule that fires appends its line after three spaces; the first one also the heading.
    auto fireLine = [&](int textId, const QString& line) {
        if (fired.empty())
            report.Append(report.Text(kRulesHeading));
        fired.push_back(textId);
        report.Append(QStringLiteral("   ") + line);
    };
    auto fire = [&](int textId) { fireLine(textId, report.Text(textId)); };

    if (c.A >= 1) {  // R1
        fire(1039);
        s += 0.5;
    }
    // Each whorl lowers the score by 0.05; four whorls give the line "4 " plus the text, and 0.2
    // less.
    if (const int n = c.W; n >= 1) {  // R2
        fireLine(1042, FormatC("%i ", n) + report.Text(1042));
        s -= 0.05 * n;
    }
    if (meanSpacing < 0.39) {  // R3
        fire(1043);
        s += 0.3;
    }
    if (meanSpacing > 0.45) {  // R4
        fire(1045);
        s -= 0.3;
    }
    // Each of the five finger pairs (k, k + 5) whose normalised types differ in their first letter
    // adds 0.1; three such pairs add 0.3.
    double a = 0;  // R5
    for (int k = 0; k < 5; ++k) {
        if (FirstLetter(GetPatternType(in.types[k])) != FirstLetter(GetPatternType(in.types[k + 5])))
            a += 0.1;
    }
    if (a > 0) {
        fireLine(1066, report.Format(1066, a));
        s += a;
    }
    // A 6 to 4 split of the ten fingers between two of loops, whorls and arches.
    if ((c.L == 6 && (c.W == 4 || c.A == 4)) || (c.W == 6 && (c.L == 4 || c.A == 4)) ||
        (c.A == 6 && (c.L == 4 || c.W == 4))) {  // R6
        fire(1064);
        s += 0.1;
    }
    if ((c.L == 5 && (c.W == 5 || c.A == 5)) || (c.W == 5 && c.A == 5)) {  // R7
        fire(1065);
        s += 0.2;
    }
    // Counts "LR" on the first hand and "LL" on the second; only one of the three branches fires.
    if (c.ll[1] + c.lr[0] >= 2) {  // R8
        fire(1047);
        s += 0.2;
    } else if (c.lr[0] == 1) {
        fire(1048);
        s -= 0.2;
    } else if (c.ll[1] == 1) {
        fire(1049);
        s -= 0.2;
    }
    if (c.C >= 2) {  // R9
        fire(1050);
        s += 0.2;
    }
    // At least three of the four classes occur at all.
    if ((c.L != 0) + (c.W != 0) + (c.A != 0) + (c.C != 0) >= 3) {  // R10
        fire(1051);
        s += 0.2;
    }
    if (c.C == 0 && (c.L == 10 || c.W == 10)) {  // R11
        fire(1070);
        s -= 0.3;
    }
    if (c.C == 0 && (c.L == 9 || c.W == 9)) {  // R12
        fire(1052);
        s -= 0.2;
    }
    // R13 and R14 compare the first letters of the types as stored.
    const auto& t = in.types;
    if (c.C == 0 && (c.L == 8 || c.W == 8) && FirstLetter(t[0]) == FirstLetter(t[5])) {  // R13
        fire(1053);
        s -= 0.2;
    }
    // Fires only for exactly seven whorls and three loops, without centrals.
    if (c.C == 0 && c.W == 7 && c.L == 3) {  // R14
        if (FirstLetter(t[0]) == FirstLetter(t[4]) && FirstLetter(t[5]) == FirstLetter(t[9])) {
            fire(1054);
            s -= 0.2;
        } else if (c.w1 == 5 || c.w2 == 5) {
            fire(1055);
            s -= 0.2;
        }
    }
    return s;
}

// A percentage of a value 0..1 (or slightly beyond) to the nearest integer, halves up.
long long Percent(double value)
{
    // For example, 0.625 gives 63 and 0.6249 gives 62.
    return SaturateToInt(value * 100 + 0.5);
}

void SetKeys(const InterpretInput& in, Interpretation& out)
{
    auto& keys = out.keys;
    for (int i = 0; i < 10; ++i)
        keys.append({FormatC("FP%i", i), in.types[i]});
    keys.append({QStringLiteral("Extraversion"), FormatC("%i%%", static_cast<int>(Percent(out.score)))});
    keys.append({QStringLiteral("Leadership"), FormatC("%i%%", static_cast<int>(Percent(out.leadership)))});
    // Without shares the keys are emptied: the card leaves out empty keys, and an
    // earlier run's values no longer belong to these prints.
    const double t = out.total;
    // The left share uses the second hand's total and the right share the first's; "%f" gives six
    // decimals, for example "60.000000%" for 60 of 100.
    keys.append({QStringLiteral("Left_Hemisphere"), out.hasShares ? FormatC("%f%%", in.t2 * 100.0 / t) : QString()});
    keys.append({QStringLiteral("Right_Hemisphere"), out.hasShares ? FormatC("%f%%", in.t1 * 100.0 / t) : QString()});
    keys.append({QStringLiteral("MultiplyIntellegence"), out.text(1202 + out.dominant, 0)});
    for (int i = 1; i <= 9; ++i)
        keys.append({FormatC("MultiplyIntellegenceA%i", i), FormatC("%0.1f%%", out.a[i - 1] * 100)});
    for (int i = 1; i <= 9; ++i)
        keys.append({FormatC("MultiplyIntellegenceV%i", i), FormatC("%0.1f%%", out.v[i - 1] * 100)});
}

}  // namespace

TextSource LanguageTextSource()
{
    return [](int id, int part) { return GetLangText(id, part); };
}

// Resets the six totals, then adds fingers 0 to 4 to the first hand's and 5 to 9 to the second's;
// each total is branches plus endings.
void InterpretInput::SumHands()
{
    t1 = b1 = e1 = t2 = b2 = e2 = 0;
    for (int i = 0; i < 10; ++i) {
        int& t = i < 5 ? t1 : t2;
        int& b = i < 5 ? b1 : b2;
        int& e = i < 5 ? e1 : e2;
        t += branches[i] + endings[i];
        b += branches[i];
        e += endings[i];
    }
}

InterpretInput MakeInterpretInput(const AnalysisResult& run, const TestResult& test)
{
    InterpretInput in;
    in.types = run.types;
    for (int i = 0; i < 10; ++i) {
        in.branches[i] = run.fingers[i].branches;
        in.endings[i] = run.fingers[i].endings;
        in.spacing[i] = run.fingers[i].spacingMm;
    }
    in.spacingSum = run.spacingSum;
    // The hand totals are copied from the run as they are, not recomputed with SumHands.
    in.t1 = run.handSum[0], in.b1 = run.handBranches[0], in.e1 = run.handEndings[0];
    in.t2 = run.handSum[1], in.b2 = run.handBranches[1], in.e2 = run.handEndings[1];
    in.testX = test.x;
    in.testY = test.y;
    return in;
}

int ComputeIntelligences(const std::array<int, 10>& b, const std::array<double, 10>& d,
                         std::array<double, 9>& a, std::array<double, 9>& v,
                         std::array<QString, 9>& formula)
{
    // Each finger's weight is its branch count times its spacing.
    std::array<double, 10> p{};
    for (int i = 0; i < 10; ++i)
        p[i] = b[i] * d[i];
    // Pair j joins fingers fa and fb: l sums their weights on the first hand (indices fa - 1, fb -
    // 1), r on the second (fa + 4, fb + 4). For {3, 5} that is l = p[2] + p[4] and r = p[7] +
    // p[9]. v is the two hands' difference relative to the larger side, and 0 when neither is
    // positive.
    for (int j = 0; j < 9; ++j) {
        const int fa = kPairs[j][0], fb = kPairs[j][1];
        const double l = p[fa - 1] + p[fb - 1];
        const double r = p[fa + 4] + p[fb + 4];
        a[j] = l + r;
        const double m = std::max(r, l);
        v[j] = m > 0 ? std::fabs(r - l) / m : 0.0;
        formula[j] = FormatC("A'=[l(%g+%g)+r(%g+%g)]\nA=[l(%g+%g)+r(%g+%g)]",
                             double(b[fa - 1]), double(b[fb - 1]), double(b[fa + 4]), double(b[fb + 4]),
                             p[fa - 1], p[fb - 1], p[fa + 4], p[fb + 4]);
    }
    // The dominant pair is picked from the raw sums before scaling; with ties the earlier pair
    // stays.
    int k = 0;
    for (int j = 1; j < 9; ++j) {
        if (a[j] > a[k])
            k = j;
    }
    // Scales the sums to 0..1 by subtracting the smallest and dividing by the largest remainder:
    // {2, 4, 6} becomes {0, 0.5, 1}. When all sums are equal, high stays 0 and every value is left
    // at 0.
    const double low = *std::min_element(a.begin(), a.end());
    double high = 0;
    for (double& x : a) {
        x -= low;
        high = std::max(high, x);
    }
    for (double& x : a) {
        if (high > 0)
            x /= high;
        // Catches NaN as well as negatives, both set to 0.
        if (!(x > 0))
            x = 0;
    }
    return k;
}

Interpretation Interpret(const InterpretInput& in, const QStringList& runLines)
{
    Interpretation out;
    // An input without its own text source gets the language's.
    out.text = in.text ? in.text : LanguageTextSource();
    out.lines = runLines;
    out.testX = in.testX;
    out.testY = in.testY;
    ReportBuilder report(out.lines, out.text);

    out.total = in.t1 + in.t2;
    out.branchTotal = in.b1 + in.b2;
    out.endingTotal = in.e1 + in.e2;
    // Without any branch or ending the shares would be 0/0, so they are left unset and every line
    // or key built on them is skipped.
    out.hasShares = out.total != 0;
    if (out.hasShares) {
        out.share2 = double(in.t2) / out.total;
        out.share1 = double(in.t1) / out.total;
    }
    AppendSummary(report, in, out);
    report.Append(QString());

    const TypeCounts counts = CountTypes(in.types);
    const double raw = ApplyRules(report, in, counts, out.meanSpacing, out.firedRules);
    // The rules' sum is limited to 0..1: an arch (+0.5) with narrow spacing (+0.3) on top of 0.5
    // gives 1.3, kept as 1.
    out.score = std::min(1.0, std::max(0.0, raw));
    // The rule heading stands even when no rule fired, so the section is never missing.
    if (out.firedRules.empty())
        report.Append(report.Text(kRulesHeading));
    report.Insert(report.Format(1056, Percent(out.score)));

    const double ratio = out.branchTotal > 0 ? double(out.endingTotal) / out.branchTotal : 0.0;
    // The mean of the endings-per-branch ratio, the spacing over 0.42 and the score, times 2/3 in
    // single precision; for a ratio of 1.2, spacing 0.42 and score 0.5 it is 0.9 × 2/3 = 0.6,
    // shown as 60%.
    out.leadership = (ratio + out.meanSpacing / 0.42 + out.score) / 3.0 * kTwoThirdsSingle;
    out.leadership = std::min(1.0, out.leadership);
    report.Insert(report.Format(1063, Percent(out.leadership)));

    if (out.hasShares) {
        // Stretches the share around one half fourfold, through LimitToUnit: a share of 0.6 gives
        // 0.9. Only balance is reported; balance1 goes to the chart.
        out.balance = LimitToUnit((out.share2 - 0.5) * 4 + 0.5);
        out.balance1 = LimitToUnit((out.share1 - 0.5) * 4 + 0.5);
        report.Insert(report.Format(1067, Percent(out.balance)));
    }

    // The test point is reported only for testX in [0, 100), mapped by (value + 1) × 50: 0.4 gives
    // 70.
    if (in.testX >= 0 && in.testX < 100) {
        report.Insert(report.Format(1068, static_cast<long long>(SaturateToInt((in.testX + 1) * 100 * 0.5))));
        report.Insert(report.Format(1069, static_cast<long long>(SaturateToInt((in.testY + 1) * 100 * 0.5))));
    }

    out.dominant = ComputeIntelligences(in.branches, in.spacing, out.a, out.v, out.formula);
    report.Insert(report.Text(1201) + QStringLiteral(": ") + report.Text(1202 + out.dominant, 0));
    for (int j = 0; j < 9; ++j) {
        // Each intelligence gets three lines: its share and spread, then the formula's two parts
        // split at the line feed.
        report.Insert(SafeFormat(QStringLiteral("  %s %0.1f%% (v %0.1f%%)"),
                                 {report.Text(1202 + j, 0), out.a[j] * 100, out.v[j] * 100}));
        report.Insert(SafeFormat(QStringLiteral("      %s"), {GetField(out.formula[j], QStringLiteral("\n"), 0)}));
        report.Insert(SafeFormat(QStringLiteral("      %s"), {GetField(out.formula[j], QStringLiteral("\n"), 1)}));
    }

    // Keys are set last because they read the score, leadership and intelligences computed above.
    SetKeys(in, out);
    return out;
}

}  // namespace tessa
