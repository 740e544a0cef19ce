// The questionnaire ("TestA"): yes/no questions from a file beside the program, scored
// on three axes and written to the record's "testAr.txt".
//
// The file (named by language text 5201): every trimmed line of at least 3 characters
// is a question, except the lines that begin with "x:", "y:" or "z:", the scoring list
// of that axis: comma-separated question numbers counted from 1, positive for a Yes
// answer, negative for a No answer. A later list of an axis replaces the earlier one.
#pragma once

#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

namespace tessa {

struct Questionnaire {
    QStringList questions;
    std::array<QList<int>, 3> lists;  // x, y, z
};

// Reads a questionnaire from `in`.
Questionnaire ReadQuestionnaire(QIODevice& in);

// The questionnaire file of the current language: language text 5201 in the program
// folder; empty when the text is not a plain file name.
QString QuestionnairePath();

struct TestScores {
    std::array<int, 3> counts{};  // scoring entries of the x, y and z lists
    double x = 0, y = 0, z = 0;
};
// Scores the answers (IdYes or IdNo, one per question):
// x = (cx - 12) / 12, y = (12 - cy) / 12, z = cz / 5.
TestScores ScoreQuestionnaire(const Questionnaire& questionnaire, const QList<int>& answers);

// "x: %f\ny: %f\nz: %f\n", the content of "testAr.txt" before its CR LF line ends.
QString FormatTestResultText(const TestScores& scores);

// The whole command: asks every question in a Yes/No/Cancel box (caption: text 2601
// with question number and count), calls `pause` between two questions, writes
// `testArPath` whole (telling the user when it cannot) and shows the result (texts
// 2602 to 2604 under caption 2610). A missing questionnaire file or Cancel ends it
// without a word, and without writing anything.
void RunQuestionnaire(const QString& testArPath, const std::function<void()>& pause);

}  // namespace tessa
