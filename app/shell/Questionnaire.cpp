/*
 * Reads a questionnaire file into its questions and three scoring lists, asks each question in a
 * Yes/No/Cancel box, scores the answers, writes the score text to the given path and shows the
 * result as percentages. RunQuestionnaire drives the steps in order: QuestionnairePath,
 * ReadQuestionnaire, the boxes, ScoreQuestionnaire, FormatTestResultText, the write, the result
 * box. Cancel stops it before anything is written.
 */
#include "shell/Questionnaire.h"

#include <QFile>

#include <cstdlib>

#include "core/AtomicFile.h"
#include "core/CNumber.h"
#include "core/Language.h"
#include "core/MessageBox.h"
#include "core/Paths.h"
#include "core/SafeFormat.h"
#include "core/TextFile.h"

namespace tessa {
namespace {

constexpr int kQuestionnaireNameText = 5201;
constexpr int kQuestionCaptionText = 2601;
constexpr int kResultTexts[3] = {2602, 2603, 2604};
constexpr int kResultCaptionText = 2610;

// Index k is also the axis: it picks the slot of Questionnaire::lists and of TestScores::counts.
const char* const kListPrefixes[3] = {"x:", "y:", "z:"};

}  // namespace

Questionnaire ReadQuestionnaire(QIODevice& in)
{
    Questionnaire questionnaire;
    QString line;
    while (ReadUtf8Line(in, line)) {
        line = TrimChars(line, QStringLiteral(" \t\r\n"));
        // Lines of 1 or 2 characters are dropped, so a bare "x:" is neither a question nor a list,
        // while "x:1" is a list.
        if (line.size() < 3)
            continue;
        int axis = -1;
        for (int k = 0; k < 3; ++k) {
            if (line.startsWith(QLatin1String(kListPrefixes[k])))
                axis = k;
        }
        if (axis < 0) {
            questionnaire.questions << line;
            continue;
        }
        // The text after the two-character prefix, split at commas, each piece trimmed: "x: 3, -5"
        // gives {3, -5}.
        QList<int> entries;
        for (const QString& entry : SplitString(line.mid(2), QStringLiteral(",")))
            entries << ReadInt(TrimChars(entry, QStringLiteral(" \t,")));
        questionnaire.lists[axis] = entries;
    }
    return questionnaire;
}

QString QuestionnairePath()
{
    const QString name = GetLangText(kQuestionnaireNameText);
    // The name comes from a language file: it may only name a file beside the program.
    if (!IsPlainName(name))
        return {};
    return GetProgramFolder() + name;
}

TestScores ScoreQuestionnaire(const Questionnaire& questionnaire, const QList<int>& answers)
{
    TestScores scores;
    const long long count = questionnaire.questions.size();
    for (int axis = 0; axis < 3; ++axis) {
        for (const int entry : questionnaire.lists[axis]) {
            // The sign says Yes or No, the size the question counted from 1; taking it as long
            // long keeps the smallest int from overflowing when negated.
            const long long question = std::llabs(static_cast<long long>(entry));
            // Zero, and numbers past the questions or the answers given, score nothing.
            if (entry == 0 || question > count || question > answers.size())
                continue;
            const int answer = answers[question - 1];
            // Entry 4 counts when question 4 was answered Yes, entry -4 when it was No; an entry
            // listed twice counts twice.
            if ((entry > 0 && answer == IdYes) || (entry < 0 && answer == IdNo))
                ++scores.counts[axis];
        }
    }
    // Not clamped: cx 18 gives 0.5, cx 0 gives -1, cx 30 gives 1.5; cy 6 gives y 0.5; cz 5 gives z
    // 1.
    scores.x = (scores.counts[0] - 12) / 12.0;
    scores.y = (12 - scores.counts[1]) / 12.0;
    scores.z = scores.counts[2] / 5.0;
    return scores;
}

QString FormatTestResultText(const TestScores& scores)
{
    return FormatC("x: %f\ny: %f\nz: %f\n", scores.x, scores.y, scores.z);
}

void RunQuestionnaire(const QString& testArPath, const std::function<void()>& pause)
{
    // No record file to write to: nothing is asked.
    if (testArPath.isEmpty())
        return;
    const QString path = QuestionnairePath();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const Questionnaire questionnaire = ReadQuestionnaire(file);
    // A read error is reported, but the questions read up to it are still asked.
    if (file.error() != QFileDevice::NoError)
        ShowFileError(path, false, file.errorString());
    file.close();

    const qsizetype count = questionnaire.questions.size();
    QList<int> answers;
    for (qsizetype i = 0; i < count; ++i) {
        // The caption gets the 1-based number and the count, {3, 40} for the third of 40.
        const QString caption = SafeFormat(GetLangText(kQuestionCaptionText), {i + 1, count});
        const int answer = ShowMessageBox(questionnaire.questions[i], caption, MbYesNoCancel);
        // Any answer but Yes or No ends the run before scoring, so an existing result file stays
        // as it was.
        if (answer != IdYes && answer != IdNo)
            return;
        answers << answer;
        // No pause after the last question, and none when no pause is given.
        if (i + 1 < count && pause)
            pause();
    }

    const TestScores scores = ScoreQuestionnaire(questionnaire, answers);
    // Whole or not at all: an old result stays when the new one cannot be written.
    const QString text = FormatTestResultText(scores);
    WriteFileWholeOrTell(testArPath, [&](QIODevice& out) {
        WriteUtf8Text(out, text);
        return true;
    });

    QStringList formats;
    for (const int id : kResultTexts)
        formats << GetLangText(id);
    // x and y from -1..1 become 0..100 (x 0.5 gives 75); z 1 gives 0 and z 0 gives 100.
    const QString result = SafeFormat(formats.join(QLatin1Char('\n')),
                                      {(scores.x + 1) * 50, (scores.y + 1) * 50, (1 - scores.z) * 100});
    ShowMessageBox(result, GetLangText(kResultCaptionText), MbOk);
}

}  // namespace tessa
