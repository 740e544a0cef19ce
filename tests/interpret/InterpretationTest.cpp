/*
 * Tests Interpret, which turns ten finger types with branch, ending and spacing counts into report
 * lines, ordered result keys, fired rule ids and scores. It also tests ComputeIntelligences, which
 * scores nine two-finger combinations per hand and returns the dominant one. Inputs come from
 * MakeInput with self-naming texts, so each report line shows its text id as "T<id>" plus any
 * value it formats. Key and RuleLines pick results out, and CommaLocale switches the C locale to a
 * decimal-comma setting for the scope of one test.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "InterpretFixtures.h"
#include "interpret/Interpretation.h"

using namespace tessa;
using namespace tessa::test;

namespace {

QString Key(const Interpretation& r, const QString& key)
{
    // This is a linear search in key order, and the first pair with the name wins. "<absent>"
    // stays distinct from an empty value, which a present key may hold, as in the no-shares test.
    for (const auto& [k, v] : r.keys) {
        if (k == key)
            return v;
    }
    return QStringLiteral("<absent>");
}

// The report lines after the rules heading.
QStringList RuleLines(const Interpretation& r)
{
    // Without the heading the result is empty, which fails the size checks instead of reading past
    // the list.
    const qsizetype heading = r.lines.indexOf(QStringLiteral("T1038"));
    return heading < 0 ? QStringList() : r.lines.mid(heading + 1);
}

// Runs the test under a locale with a decimal comma where the machine has one.
class CommaLocale {
public:
    // setlocale with nullptr only queries the locale. Its result is copied at once because later
    // setlocale calls may overwrite that buffer.
    CommaLocale() : m_saved(std::setlocale(LC_ALL, nullptr))
    {
        // The first name the system accepts is kept. If none is installed, the locale stays as it
        // was and the test runs without a comma.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "ru_RU.UTF-8", "fr_FR.UTF-8"}) {
            if (std::setlocale(LC_ALL, name))
                break;
        }
    }
    ~CommaLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }

private:
    std::string m_saved;
};

// fired lists rule ids in firing order, and the two strings are the expected Extraversion and
// Leadership keys.
struct RuleCase {
    const char* types;
    std::vector<int> fired;
    const char* extraversion;
    const char* leadership;
};

}  // namespace

// Every finger: 20 branches, 30 endings, 0.42 mm, so only the types decide.
TEST(InterpretationTest, RulesFireInOrderAndSetTheScore)
{
    const RuleCase cases[] = {
        {"LL LL WR A LR LR WL WR A LL", {1039, 1042, 1066, 1047, 1051}, "100%", "78%"},
        {"LL LL LL LL LL LL LL LL LL LL", {1047, 1070}, "40%", "64%"},
        {"LL LL LL LL LL LR LR LR LR LR", {1070}, "20%", "60%"},
        {"WR WR WR WR WR WR WR WR WR WR", {1042, 1070}, "0%", "56%"},
        {"LL LL LL WR WR LL LL LL WR WR", {1042, 1064, 1047}, "60%", "69%"},
        {"LL LL LL LL LL WR WR WR WR WR", {1042, 1066, 1065}, "95%", "77%"},
        {"C C LL LL LL LR LR LR LR LR", {1066, 1050}, "90%", "76%"},
        {"WR+ LL LL LL LL WR LL LL LL LL", {1042, 1047, 1053}, "40%", "64%"},
        {"WR LL WR WR WL WR LL LL WR WL", {1042, 1066, 1047, 1054}, "25%", "61%"},
        {"WR WR WR WR WR LR WL LL LL WR", {1042, 1066, 1047, 1055}, "45%", "66%"},
        {"LR LL LL LL LL LR LR LR LR LR", {1048, 1070}, "0%", "56%"},
        {"LL LL LL LL LL LL LR LR LR LR", {1049, 1070}, "0%", "56%"},
        {"A LL LL LL LL LL LL LL LL LL", {1039, 1066, 1047, 1052}, "100%", "78%"},
        {"A A A A LL LL LL LL LL LL", {1039, 1066, 1064, 1047}, "100%", "78%"},
        {"A A A A A WR WR WR WR WR", {1039, 1042, 1066, 1065}, "100%", "78%"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.types);
        const Interpretation r = Interpret(MakeInput(QString::fromLatin1(c.types)), {QStringLiteral("T1001")});
        // Vector equality checks both which rules fired and the order they fired in.
        EXPECT_EQ(r.firedRules, c.fired);
        EXPECT_EQ(Key(r, QStringLiteral("Extraversion")), QString::fromLatin1(c.extraversion));
        EXPECT_EQ(Key(r, QStringLiteral("Leadership")), QString::fromLatin1(c.leadership));
        // The heading once, then one line per fired rule, each after three spaces.
        EXPECT_EQ(r.lines.count(QStringLiteral("T1038")), 1);
        // The rules are the report's last lines, so the lines after the heading count exactly the
        // fired rules.
        EXPECT_EQ(RuleLines(r).size(), qsizetype(c.fired.size()));
    }
}

TEST(InterpretationTest, RuleLinesCarryTheirValues)
{
    const Interpretation r = Interpret(MakeInput(QStringLiteral("LL LL WR A LR LR WL WR A LL")), {QStringLiteral("T1001")});
    // T1042 carries a whorl count: WR, WL and WR give 3. T1066's double 0.1 is printed by %f as
    // 0.100000.
    EXPECT_EQ(RuleLines(r), (QStringList{QStringLiteral("   T1039"), QStringLiteral("   3 T1042"),
                                         QStringLiteral("   T1066 0.100000"), QStringLiteral("   T1047"),
                                         QStringLiteral("   T1051")}));
    // A score of 1.0 matches the 100% Extraversion that the same types give in the first case.
    EXPECT_DOUBLE_EQ(r.score, 1.0);
    // A hand-set type counts as its type and is stored and reported with its mark.
    const Interpretation marked = Interpret(MakeInput(QStringLiteral("WR+ LL LL LL LL WR LL LL LL LL")), {});
    EXPECT_EQ(Key(marked, QStringLiteral("FP0")), QStringLiteral("WR+"));
    EXPECT_TRUE(marked.lines.contains(QStringLiteral("WR+ LL LL LL LL")));
    // WR+ counts as WR, so together with finger 5's WR the whorls number 2.
    EXPECT_TRUE(marked.lines.contains(QStringLiteral("   2 T1042")));
}

TEST(InterpretationTest, SpacingDecidesVerdictAndRulesThreeAndFour)
{
    const QString types = QStringLiteral("LL LL LL LL LL LR LR LR LR LR");
    // 0.38, 0.42 and 0.46 fall under three different verdicts, T1030, T1029 and T1031. Only the
    // outer two fire a rule, 1043 or 1045.
    const Interpretation fine = Interpret(MakeInput(types, 20, 30, 0.38), {});
    EXPECT_TRUE(fine.lines.contains(QStringLiteral("T1032 T1030")));
    EXPECT_TRUE(fine.lines.contains(QStringLiteral("T1028 0.380000")));
    EXPECT_EQ(fine.firedRules, (std::vector<int>{1043, 1070}));
    EXPECT_EQ(Key(fine, QStringLiteral("Extraversion")), QStringLiteral("50%"));
    EXPECT_EQ(Key(fine, QStringLiteral("Leadership")), QStringLiteral("65%"));

    const Interpretation coarse = Interpret(MakeInput(types, 20, 30, 0.46), {});
    EXPECT_TRUE(coarse.lines.contains(QStringLiteral("T1032 T1031")));
    EXPECT_EQ(coarse.firedRules, (std::vector<int>{1045, 1070}));
    EXPECT_EQ(Key(coarse, QStringLiteral("Extraversion")), QStringLiteral("0%"));

    EXPECT_TRUE(Interpret(MakeInput(types), {}).lines.contains(QStringLiteral("T1032 T1029")));
}

TEST(InterpretationTest, WithoutBranchesTheLeadershipTakesNoRatio)
{
    // There are no branches, 21 endings on fingers 0 to 4 and 23 on fingers 5 to 9. Changed
    // endings need SumHands again.
    InterpretInput in = MakeInput(QStringLiteral("LL LL LL LL LL LL LL LL LL LL"), 0, 21);
    for (int i = 5; i < 10; ++i)
        in.endings[i] = 23;
    in.SumHands();
    const Interpretation r = Interpret(in, {});
    EXPECT_EQ(Key(r, QStringLiteral("Extraversion")), QStringLiteral("40%"));
    EXPECT_EQ(Key(r, QStringLiteral("Leadership")), QStringLiteral("31%"));
    EXPECT_EQ(Key(r, QStringLiteral("Left_Hemisphere")), QStringLiteral("52.272727%"));
}

struct LayoutCase {
    double x, y;
    QStringList questionnaire;  // the lines 6 and 7, or none
};

// Positions 1 to 5 hold the shares and scores, 6 and 7 the questionnaire when x is in
// 0..100, then the dominant intelligence and the 27 lines of the pairs; the run's
// lines follow, then the summary and the rules.
TEST(InterpretationTest, InsertedLinesStandAtTheirPlaces)
{
    // The questionnaire figures fit 50 + 50 × value: 0.3 gives 65, −0.2 gives 40 and 5.0 gives
    // 300. An x of −0.5, −10000 or 100 lies outside 0 to 100 (100 itself excluded) and drops both
    // lines.
    const LayoutCase cases[] = {
        {0.3, -0.2, {QStringLiteral("T1068 65"), QStringLiteral("T1069 40")}},
        {0.0, 5.0, {QStringLiteral("T1068 50"), QStringLiteral("T1069 300")}},
        {99.9, 0.0, {QStringLiteral("T1068 5045"), QStringLiteral("T1069 50")}},
        {-0.5, 0.0, {}},
        {-10000, -10000, {}},
        {100, 0.0, {}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.x);
        InterpretInput in = MakeInput(QStringLiteral("LL LL WR A LR LR WL WR A LL"));
        in.t1 = 100;
        in.t2 = 110;
        in.testX = c.x;
        in.testY = c.y;
        const QStringList run = {QStringLiteral("T1001"), QStringLiteral("finger 1"), QStringLiteral("finger 2")};
        const Interpretation r = Interpret(in, run);

        // The run's first line opens the report. Then come the two shares, T1056 (Extraversion),
        // T1063 (Leadership) and T1067, then the optional questionnaire and the dominant
        // intelligence.
        QStringList expected = {QStringLiteral("T1001"), QStringLiteral("T1036 52.380952"),
                                QStringLiteral("T1037 47.619048"), QStringLiteral("T1056 100"),
                                QStringLiteral("T1063 78"), QStringLiteral("T1067 60")};
        expected += c.questionnaire;
        expected += QStringLiteral("T1201: N0");
        EXPECT_EQ(r.lines.mid(0, expected.size()), expected);

        const qsizetype pairs = expected.size();
        // Each of the nine pairs takes three lines, 27 in all. A = 8.4 is 20 branches × 0.42
        // spacing.
        EXPECT_EQ(r.lines[pairs], QStringLiteral("  N0 0.0% (v 0.0%)"));
        EXPECT_EQ(r.lines[pairs + 1], QStringLiteral("      A'=[l(20+20)+r(20+20)]"));
        EXPECT_EQ(r.lines[pairs + 2], QStringLiteral("      A=[l(8.4+8.4)+r(8.4+8.4)]"));
        EXPECT_EQ(r.lines[pairs + 27 - 3], QStringLiteral("  N8 0.0% (v 0.0%)"));
        // The run's lines after its first follow the pairs, and then the summary starts at "---".
        EXPECT_EQ(r.lines.mid(pairs + 27, 3),
                  (QStringList{QStringLiteral("finger 1"), QStringLiteral("finger 2"), QStringLiteral("---")}));
        EXPECT_EQ(r.lines.count(QStringLiteral("T1038")), 1);
        // The last line is the last rule fired for this finger set, 1051.
        EXPECT_EQ(r.lines.last(), QStringLiteral("   T1051"));
    }
}

TEST(InterpretationTest, SummaryFollowsTheRunLines)
{
    // 7 branches and 11 endings a finger make the summary sums easy to trace.
    InterpretInput in = MakeInput(QStringLiteral("LL LL LL X X LR LR LR X X"), 7, 11);
    const Interpretation r = Interpret(in, {QStringLiteral("T1001"), QStringLiteral("finger")});
    const qsizetype start = r.lines.indexOf(QStringLiteral("---"));
    ASSERT_GT(start, 0);
    EXPECT_EQ(r.lines[start - 1], QStringLiteral("finger"));
    // 18 per finger × 10 = 180 in all, made of 70 branches and 110 endings, and each hand has 90,
    // 35 and 55. T1028 shows the spacing 0.42 and T1029 its verdict.
    const QStringList summary = {
        QStringLiteral("---"), QStringLiteral("T1025"), QStringLiteral("T1026"), QStringLiteral("LL LL LL X X"),
        QStringLiteral("T1027"), QStringLiteral("LR LR LR X X"), QStringLiteral("T1028 0.420000"),
        QStringLiteral("T1032 T1029"), QStringLiteral("T1033 180"), QStringLiteral("T1061 70"),
        QStringLiteral("T1062 110"), QStringLiteral("T1034 90"), QStringLiteral("T1057 35"),
        QStringLiteral("T1059 55"), QStringLiteral("T1035 90"), QStringLiteral("T1058 35"),
        QStringLiteral("T1060 55"), QString(),
        // No rule fires: the heading still stands once, at the end.
        QStringLiteral("T1038")};
    EXPECT_EQ(r.lines.mid(start), summary);
    EXPECT_TRUE(r.firedRules.empty());
    EXPECT_EQ(Key(r, QStringLiteral("Extraversion")), QStringLiteral("50%"));
}

// No endings and no branches at all: the shares are 0/0. Their lines and the balance
// are left out, the later lines move up, and no "nan" appears anywhere.
TEST(InterpretationTest, NoEndingsOrBranchesLeaveTheSharesOut)
{
    InterpretInput in = MakeInput(QStringLiteral("LL LL WR A LR LR WL WR A LL"), 0, 0);
    in.testX = 0.3;
    in.testY = -0.2;
    const Interpretation r = Interpret(in, {QStringLiteral("T1001")});
    EXPECT_FALSE(r.hasShares);
    EXPECT_EQ(r.lines.mid(0, 6),
              (QStringList{QStringLiteral("T1001"), QStringLiteral("T1056 100"), QStringLiteral("T1063 44"),
                           QStringLiteral("T1068 65"), QStringLiteral("T1069 40"), QStringLiteral("T1201: N0")}));
    // The hemisphere keys stay present but empty, which Key distinguishes from absent keys.
    EXPECT_EQ(Key(r, QStringLiteral("Left_Hemisphere")), QString());
    EXPECT_EQ(Key(r, QStringLiteral("Right_Hemisphere")), QString());
    for (const QString& line : r.lines)
        EXPECT_FALSE(line.contains(QStringLiteral("nan"), Qt::CaseInsensitive)) << line.toStdString();
    for (const auto& [key, value] : r.keys)
        EXPECT_FALSE(value.contains(QStringLiteral("nan"), Qt::CaseInsensitive)) << key.toStdString();
    // Balance and second share fall back to the even 0.5.
    EXPECT_DOUBLE_EQ(r.balance1, 0.5);
    EXPECT_DOUBLE_EQ(r.share2, 0.5);
}

// A questionnaire value read from a file can be anything.
TEST(InterpretationTest, QuestionnaireValuesFromAFileStayNumbers)
{
    InterpretInput in = MakeInput(QStringLiteral("LL LL WR A LR LR WL WR A LL"));
    in.testX = 0.5;
    in.testY = 1e300;
    Interpretation r = Interpret(in, {QStringLiteral("T1001")});
    EXPECT_EQ(r.lines[7], QStringLiteral("T1069 2147483647"));
    in.testY = std::nan("");
    r = Interpret(in, {QStringLiteral("T1001")});
    EXPECT_EQ(r.lines[7], QStringLiteral("T1069 0"));
    in.testX = std::nan("");
    r = Interpret(in, {QStringLiteral("T1001")});
    EXPECT_EQ(r.lines[6], QStringLiteral("T1201: N0"));
}

TEST(InterpretationTest, NineFoldScoringOfAWorkedExample)
{
    // D = 0.5 halves every A'. Pair 0 sums 30 + 50 + 36 + 52 = 168, giving 84, the largest, and
    // pair 8 sums 66, giving 33, the smallest. The others scale between them, so pair 7 (45) gives
    // (45 − 33) / (84 − 33) = 0.235.
    const std::array<int, 10> b = {10, 20, 30, 40, 50, 14, 22, 36, 40, 52};
    std::array<double, 10> d;
    d.fill(0.5);
    std::array<double, 9> a, v;
    std::array<QString, 9> formula;
    // The return value is the index of the dominant pair, here 0.
    EXPECT_EQ(ComputeIntelligences(b, d, a, v, formula), 0);
    EXPECT_EQ(formula[0], QStringLiteral("A'=[l(30+50)+r(36+52)]\nA=[l(15+25)+r(18+26)]"));
    EXPECT_DOUBLE_EQ(a[0], 1.0);
    EXPECT_DOUBLE_EQ(a[8], 0.0);
    EXPECT_DOUBLE_EQ(v[7], 0.2);

    InterpretInput in = MakeInput(QStringLiteral("LL LL WR A LR LR WL WR A LL"));
    in.branches = b;
    in.spacing = d;
    in.SumHands();
    const Interpretation r = Interpret(in, {QStringLiteral("T1001")});
    const char* expectedA[] = {"100.0%", "78.4%", "76.5%", "54.9%", "58.8%", "41.2%", "37.3%", "23.5%", "0.0%"};
    const char* expectedV[] = {"9.1%", "7.9%", "5.4%", "3.2%", "9.1%", "13.8%", "7.4%", "20.0%", "16.7%"};
    for (int i = 1; i <= 9; ++i) {
        EXPECT_EQ(Key(r, QStringLiteral("MultiplyIntellegenceA%1").arg(i)), QString::fromLatin1(expectedA[i - 1]));
        EXPECT_EQ(Key(r, QStringLiteral("MultiplyIntellegenceV%1").arg(i)), QString::fromLatin1(expectedV[i - 1]));
    }
    EXPECT_EQ(Key(r, QStringLiteral("MultiplyIntellegence")), QStringLiteral("N0"));
    EXPECT_TRUE(r.lines.contains(QStringLiteral("  N7 23.5% (v 20.0%)")));
    EXPECT_TRUE(r.lines.contains(QStringLiteral("      A=[l(15+25)+r(18+26)]")));
}

TEST(InterpretationTest, DominantIsTheFirstLargestSumBeforeNormalising)
{
    std::array<double, 10> d;
    d.fill(1.0);
    std::array<double, 9> a, v;
    std::array<QString, 9> formula;

    // All nine sums equal: the first one, and every normalised value 0.
    std::array<int, 10> b;
    b.fill(10);
    // With all sums equal the spread is zero, and every share comes out as 0 rather than as a
    // division by it.
    EXPECT_EQ(ComputeIntelligences(b, d, a, v, formula), 0);
    for (double x : a)
        EXPECT_EQ(x, 0.0);

    // Fingers 1 and 2 alike and finger 4 large: pairs 3 (2, 4) and 6 (1, 4) share the
    // largest sum, and the earlier one wins.
    b = {1, 1, 0, 10, 0, 1, 1, 0, 10, 0};
    // The sums tie at 11 for pairs 3 and 6, both normalise to 1.0, and the lower index is
    // returned.
    EXPECT_EQ(ComputeIntelligences(b, d, a, v, formula), 3);
    EXPECT_DOUBLE_EQ(a[3], 1.0);
    EXPECT_DOUBLE_EQ(a[6], 1.0);

    // Without any branch every value is 0 and no difference is a division by zero.
    b.fill(0);
    EXPECT_EQ(ComputeIntelligences(b, d, a, v, formula), 0);
    for (int j = 0; j < 9; ++j) {
        EXPECT_EQ(a[j], 0.0);
        EXPECT_EQ(v[j], 0.0);
    }

    // Equal counts on every finger leave all nine sums alike, so all nine keys read 0.0%.
    InterpretInput in = MakeInput(QStringLiteral("LL LL WR A LR LR WL WR A LL"), 10, 10, 1.0);
    const Interpretation r = Interpret(in, {});
    for (int i = 1; i <= 9; ++i)
        EXPECT_EQ(Key(r, QStringLiteral("MultiplyIntellegenceA%1").arg(i)), QStringLiteral("0.0%"));
}

// The keys are read back by the card and the analysis server: '.' as the decimal point,
// whatever the user's locale.
TEST(InterpretationTest, ResultKeysKeepTheirFormatsUnderACommaLocale)
{
    // The locale lives until the test ends, so all formatting below runs under the comma locale
    // where one exists.
    CommaLocale comma;
    InterpretInput in = MakeInput(QStringLiteral("WR+ LL LL LL LL WR LL LL LL LL"));
    in.t1 = 100;
    in.t2 = 110;
    const Interpretation r = Interpret(in, {QStringLiteral("T1001")});
    EXPECT_EQ(Key(r, QStringLiteral("Left_Hemisphere")), QStringLiteral("52.380952%"));
    EXPECT_EQ(Key(r, QStringLiteral("Right_Hemisphere")), QStringLiteral("47.619048%"));
    EXPECT_EQ(Key(r, QStringLiteral("Extraversion")), QStringLiteral("40%"));
    EXPECT_EQ(Key(r, QStringLiteral("FP0")), QStringLiteral("WR+"));
    EXPECT_EQ(Key(r, QStringLiteral("FP5")), QStringLiteral("WR"));
    EXPECT_EQ(Key(r, QStringLiteral("MultiplyIntellegenceA1")), QStringLiteral("0.0%"));
    EXPECT_EQ(r.lines[1], QStringLiteral("T1036 52.380952"));

    QStringList names;
    for (const auto& [key, value] : r.keys)
        names.append(key);
    // There are 33 keys. The five at positions 10 to 14 are checked by name, and the ninth V share
    // closes the list.
    EXPECT_EQ(names.size(), 33);
    EXPECT_EQ(names.mid(10, 5),
              (QStringList{QStringLiteral("Extraversion"), QStringLiteral("Leadership"), QStringLiteral("Left_Hemisphere"),
                           QStringLiteral("Right_Hemisphere"), QStringLiteral("MultiplyIntellegence")}));
    EXPECT_EQ(names.last(), QStringLiteral("MultiplyIntellegenceV9"));
}

// A translator's text with a conversion of the wrong kind is shown as it stands.
TEST(InterpretationTest, AWrongConversionInALanguageTextIsNotFormatted)
{
    InterpretInput in = MakeInput(QStringLiteral("LL LL WR A LR LR WL WR A LL"));
    // 1036 gets %s where a double is passed, and 1056 gets a %f and a %i where one int is passed.
    // Neither text matches its value, so both are printed as they stand.
    in.text = SelfNamingTexts({{1036, QStringLiteral("Left %s")}, {1056, QStringLiteral("Score %f %i")}});
    const Interpretation r = Interpret(in, {QStringLiteral("T1001")});
    EXPECT_EQ(r.lines[1], QStringLiteral("Left %s"));
    EXPECT_EQ(r.lines[3], QStringLiteral("Score %f %i"));
}
