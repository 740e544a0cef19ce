/*
 * Checks the shipped English interpretation texts against the ids and value kinds that the
 * interpretation uses. It then builds one report with them through the global text table.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <set>

#include "InterpretFixtures.h"
#include "core/Language.h"
#include "core/SafeFormat.h"
#include "interpret/Interpretation.h"

using namespace tessa;

namespace {

LangTextMap EnglishInterpretationTexts()
{
    LangTextMap table;
    // A missing file leaves the table empty, which the ASSERT in the first test catches.
    QFile file(QStringLiteral(TESSA_SOURCE_ROOT "/app/ui/lang/English/31-interpretation.lng"));
    if (file.open(QIODevice::ReadOnly))
        ReadLanguageTexts(file, table);
    return table;
}

}  // namespace

// Every text the interpretation uses is there, and each format takes exactly the value
// its line passes: a double for 1028, 1036, 1037 and 1066, an int for the others.
TEST(EnglishTextsTest, FormatsTakeTheirValues)
{
    const LangTextMap table = EnglishInterpretationTexts();
    ASSERT_FALSE(table.isEmpty());
    std::set<int> ids = {1042, 1043, 1045, 2510};
    for (int id = 1025; id <= 1039; ++id)
        ids.insert(id);
    for (int id = 1047; id <= 1070; ++id)
        ids.insert(id);
    for (int id = 1201; id <= 1210; ++id)
        ids.insert(id);
    const std::set<int> doubles = {1028, 1036, 1037, 1066};
    const std::set<int> ints = {1033, 1034, 1035, 1056, 1057, 1058, 1059, 1060, 1061, 1062, 1063, 1067, 1068, 1069};
    for (int id : ids) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(table.contains(id));
        const QString text = table[id];
        // SafeFormat returns the text unchanged when its conversions do not fit the value, so a
        // changed text proves that the format takes a double or an int. Texts that are passed no
        // value must hold no % at all.
        if (doubles.count(id))
            EXPECT_NE(SafeFormat(text, {1.5}), text);
        else if (ints.count(id))
            EXPECT_NE(SafeFormat(text, {7LL}), text);
        else
            EXPECT_FALSE(text.contains(QLatin1Char('%')));
    }
    for (int id = 1202; id <= 1210; ++id) {
        // Each intelligence text holds a name and a short name, split by exactly one line feed.
        EXPECT_EQ(table[id].count(QLatin1Char('\n')), 1) << id;
    }
    EXPECT_FALSE(table.contains(5202));  // no background picture is shipped
}

TEST(EnglishTextsTest, AReportInEnglish)
{
    // TextTable is global state, so it is cleared at the end to keep the English texts out of
    // other tests.
    TextTable() = EnglishInterpretationTexts();
    InterpretInput in = test::MakeInput(QStringLiteral("LL LL WR A LR LR WL WR A LL"));
    // With the input's own texts emptied, the expected lines below show the report drawing on the
    // table set above.
    in.text = {};
    in.t1 = 100;
    in.t2 = 110;
    in.testX = 0.3;
    in.testY = -0.2;
    const Interpretation r = Interpret(in, {QStringLiteral("Analysis")});
    EXPECT_EQ(r.lines[1], QStringLiteral("Left hemisphere: 52.4%"));
    EXPECT_EQ(r.lines[3], QStringLiteral("Extraversion: 100%"));
    EXPECT_EQ(r.lines[6], QStringLiteral("Questionnaire, extraversion: 65%"));
    EXPECT_EQ(r.lines[8], QStringLiteral("Dominant intelligence: Linguistic"));
    EXPECT_TRUE(r.lines.contains(QStringLiteral("   3 whorl pattern(s): self-reliant, inward (-)")));
    EXPECT_TRUE(r.lines.contains(QStringLiteral("   Hands differ in pattern family: 0.1 (+)")));
    for (const QString& line : r.lines)
        EXPECT_FALSE(line.contains(QStringLiteral("%i")) || line.contains(QStringLiteral("%f"))) << line.toStdString();
    TextTable().clear();
}
