/*
 * Tests the questionnaire. ReadQuestionnaire splits a text into questions and per-axis lists of
 * signed question numbers. ScoreQuestionnaire counts the answers matching those lists into x, y
 * and z. RunQuestionnaire asks each question in a message box, writes the scores to testAr.txt in
 * the record folder and shows them. The fixture's language file supplies the captions, the result
 * lines and, under key 5201, the questionnaire's file name in the program folder. ScriptedBoxes
 * records each box shown and answers from the list it is given.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <set>

#include "AppTestSupport.h"
#include "core/Language.h"
#include "core/MessageBox.h"
#include "core/SafeFormat.h"
#include "shell/Questionnaire.h"

using namespace tessa;
using namespace tessa::test;

namespace {

// Reads the text from a read-only in-memory buffer, as ReadQuestionnaire would read a file.
Questionnaire Parse(const QByteArray& text)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    return ReadQuestionnaire(buffer);
}

// 2601 formats the question caption from two integers, 2602 to 2604 each format one value with no
// decimals, and 2610 is the result caption.
const QByteArray kLanguage = "1\tTest\r\n"
                             "2601\tQuestion %i of %i\r\n"
                             "2602\tX %.0f\r\n"
                             "2603\tY %.0f\r\n"
                             "2604\tZ %.0f\r\n"
                             "2610\tResult\r\n"
                             "5201\tq.txt\r\n";

class QuestionnaireRun : public ::testing::Test {
protected:
    // The language must be loaded before any run, since the file name and every caption come from
    // it. The record folder gives testAr.txt a place.
    void SetUp() override
    {
        ASSERT_TRUE(WriteBytes(folders.ProgramFile("test.lng"), kLanguage));
        InitLanguage();
        ASSERT_TRUE(QDir().mkpath(record()));
    }

    QString record() const { return JoinPath(folders.archive.path(), QStringLiteral("20240101120000")); }
    QString testAr() const { return JoinPath(record(), QStringLiteral("testAr.txt")); }

    // Runs the command; returns how often it paused.
    int Run()
    {
        int pauses = 0;
        // Three questions give two pauses and none give zero, so the callback runs between
        // questions.
        RunQuestionnaire(testAr(), [&] { ++pauses; });
        return pauses;
    }

    AppFolders folders;
};

}  // namespace

TEST(Questionnaire, ListsAndScores)
{
    // Lines are trimmed and blank ones skipped. Only a lower-case "x:" line is a list.
    const Questionnaire q = Parse("  Q one?\r\n\tQ two?  \r\nQ3?\nQ4?\r\nab\r\n\r\nQ5?\r\nx: 3,-5\r\nX: 1\r\n");
    // "X: 1" is a question, "ab" too short to be one.
    EXPECT_EQ(q.questions, QStringList({"Q one?", "Q two?", "Q3?", "Q4?", "Q5?", "X: 1"}));
    // Numbers count questions from 1. A positive one scores on Yes and a negative one on No. In
    // the first case Q3 is Yes and Q5 is No, so cx is 2 and x = (2 - 12) / 12.
    EXPECT_EQ(q.lists[0], QList<int>({3, -5}));

    struct Case {
        QList<int> answers;
        int cx;
    };
    const int Y = IdYes, N = IdNo;
    const Case cases[] = {
        {{Y, Y, Y, Y, N, Y}, 2},  // 3 Yes and 5 No both score
        {{Y, Y, N, Y, N, Y}, 1},  // 3 answered No does not
        {{Y, Y, N, Y, Y, Y}, 0},
    };
    for (const Case& c : cases) {
        const TestScores scores = ScoreQuestionnaire(q, c.answers);
        EXPECT_EQ(scores.counts[0], c.cx);
        EXPECT_DOUBLE_EQ(scores.x, (c.cx - 12) / 12.0);
    }

    // 0, empty, above the count and a huge number score nothing; a question listed
    // twice scores twice; a later list of an axis replaces the earlier one.
    const Questionnaire lists = Parse("QA?\nQB?\nQC?\nx: 0, ,4,-2147483648,2,2\ny: 1\ny: -1,3\nz: 1,2,3\n");
    // Of x only the two 2s count, since QB is Yes, so cx is 2. y keeps just -1,3, with QA No and
    // QC Yes, so cy is 2 and y = (12 - 2) / 12. z counts QB and QC, so cz is 2 and z = 2 / 5.
    const TestScores scores = ScoreQuestionnaire(lists, {IdNo, IdYes, IdYes});
    EXPECT_EQ(scores.counts, (std::array<int, 3>{2, 2, 2}));
    EXPECT_DOUBLE_EQ(scores.y, 10 / 12.0);
    EXPECT_DOUBLE_EQ(scores.z, 0.4);
    // This text uses '\n'; the file a run writes uses "\r\n".
    EXPECT_EQ(FormatTestResultText(scores), "x: -0.833333\ny: 0.833333\nz: 0.400000\n");
}

TEST_F(QuestionnaireRun, NoQuestionsWritesTheMiddleValues)
{
    // There are no questions, so every count is 0, which gives x = -1, y = 1 and z = 0. The box
    // shows 0, 100 and 100, matching (x + 1) * 50, (y + 1) * 50 and (1 - z) * 100.
    ASSERT_TRUE(WriteBytes(folders.ProgramFile("q.txt"), "x: 1,2\r\ny: -1\r\n"));
    ScriptedBoxes boxes;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ReadBytes(testAr()), "x: -1.000000\r\ny: 1.000000\r\nz: 0.000000\r\n");
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, "X 0\nY 100\nZ 100");
    EXPECT_EQ(boxes.shown[0].caption, "Result");
}

TEST_F(QuestionnaireRun, AnswersAreAskedScoredAndWritten)
{
    ASSERT_TRUE(WriteBytes(folders.ProgramFile("q.txt"), "First?\r\nSecond?\r\nThird?\r\nx: 1,-2,3\r\nz: -3\r\n"));
    // The three answers go to the questions and IdOk to the result box.
    ScriptedBoxes boxes({IdYes, IdNo, IdNo}, IdOk);
    EXPECT_EQ(Run(), 2);
    ASSERT_EQ(boxes.shown.size(), 4);
    EXPECT_EQ(boxes.shown[0].text, "First?");
    EXPECT_EQ(boxes.shown[0].caption, "Question 1 of 3");
    EXPECT_EQ(boxes.shown[2].caption, "Question 3 of 3");
    // The low four bits of the flags hold the button set.
    EXPECT_EQ(boxes.shown[0].flags & 0xF, unsigned(MbYesNoCancel));
    // cx = 2, cy = 0, cz = 1
    EXPECT_EQ(ReadBytes(testAr()), "x: -0.833333\r\ny: 1.000000\r\nz: 0.200000\r\n");
    // X is (-0.8333 + 1) * 50, about 8.3, printed as 8. Z is (1 - 0.2) * 100.
    EXPECT_EQ(boxes.shown[3].text, "X 8\nY 100\nZ 80");
}

TEST_F(QuestionnaireRun, CancelOrMissingFileKeepsTheOldResult)
{
    const QByteArray old = "x: 0.500000\r\ny: 0.250000\r\nz: 0.000000\r\n";
    ASSERT_TRUE(WriteBytes(testAr(), old));
    {
        // No questionnaire file: nothing asked, nothing written.
        ScriptedBoxes boxes;
        Run();
        EXPECT_TRUE(boxes.shown.isEmpty());
    }
    {
        // A name that leaves the program folder counts as missing.
        ASSERT_TRUE(WriteBytes(folders.ProgramFile("test.lng"), kLanguage + "5201\t../q.txt\r\n"));
        InitLanguage();
        ASSERT_TRUE(WriteBytes(JoinPath(folders.program.path(), QStringLiteral("../q.txt")), "Q?\r\n"));
        ScriptedBoxes boxes;
        Run();
        EXPECT_TRUE(boxes.shown.isEmpty());
        QFile::remove(JoinPath(folders.program.path(), QStringLiteral("../q.txt")));
        ASSERT_TRUE(WriteBytes(folders.ProgramFile("test.lng"), kLanguage));
        InitLanguage();
    }
    ASSERT_TRUE(WriteBytes(folders.ProgramFile("q.txt"), "QA?\r\nQB?\r\n"));
    // Cancel on the second question ends the run, so nothing is written and the old result
    // survives.
    ScriptedBoxes boxes({IdYes, IdCancel});
    Run();
    EXPECT_EQ(boxes.shown.size(), 2);
    EXPECT_EQ(ReadBytes(testAr()), old);
}

TEST_F(QuestionnaireRun, UnwritableResultIsReportedAndStillShown)
{
    ASSERT_TRUE(WriteBytes(folders.ProgramFile("q.txt"), "QA?\r\n"));
    // Something in the way: a folder where the file goes.
    ASSERT_TRUE(QDir().mkdir(testAr()));
    ScriptedBoxes boxes({IdYes});
    Run();
    // The three boxes are the question, the write error and then the result, which is shown
    // despite the failure.
    ASSERT_EQ(boxes.shown.size(), 3);
    EXPECT_TRUE(boxes.shown[1].text.startsWith("The file \"" + testAr() + "\" could not be written."))
        << boxes.shown[1].text.toStdString();
    EXPECT_EQ(boxes.shown[2].caption, "Result");
    EXPECT_EQ(GetPathStatus(testAr()), PathFolder);
}

TEST(Questionnaire, ShippedEnglishFileIsComplete)
{
    AppFolders folders;
    // Key 5201 of the shipped file names the questionnaire, found here beside it in the shipped
    // language folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSA_LANG_DIR "/English.lng"), folders.ProgramFile("English.lng")));
    InitLanguage();
    const QString path = QStringLiteral(TESSA_LANG_DIR "/") + GetLangText(5201);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const Questionnaire q = ReadQuestionnaire(file);
    ASSERT_EQ(q.questions.size(), 53);
    EXPECT_EQ(q.lists[0].size(), 24);
    EXPECT_EQ(q.lists[1].size(), 24);
    EXPECT_EQ(q.lists[2].size(), 5);
    // Every question scores on exactly one axis.
    std::set<int> used;
    // insert fails on a repeat, so a question that appears in two lists, or twice in one, is
    // reported by its number.
    for (const QList<int>& list : q.lists) {
        for (int entry : list)
            EXPECT_TRUE(used.insert(std::abs(entry)).second) << entry;
    }
    EXPECT_EQ(used.size(), 53u);
    EXPECT_EQ(*used.begin(), 1);
    EXPECT_EQ(*used.rbegin(), 53);
    // All Yes: x and y lie within [-1, 1]; the texts take their numbers.
    const TestScores scores = ScoreQuestionnaire(q, QList<int>(53, IdYes));
    EXPECT_GE(scores.x, -1.0);
    EXPECT_LE(scores.x, 1.0);
    EXPECT_GE(scores.y, -1.0);
    EXPECT_LE(scores.y, 1.0);
    // The %i fields get long long arguments and %.0f gets a double.
    EXPECT_EQ(SafeFormat(GetLangText(2601), {1LL, 53LL}), "Question 1 of 53");
    EXPECT_EQ(SafeFormat(GetLangText(2602), {75.0}), "Extraversion: 75 %");
    // The result box names its second value as the card does.
    EXPECT_EQ(SafeFormat(GetLangText(2603), {40.0}), "Hemisphere balance: 40 %");
}
