// The interpretation of a record's ten classified fingers: the summary, the score of the
// fourteen rules ("Extraversion"), leadership, hemisphere balance, the questionnaire
// lines and the nine-fold scoring of finger pairs. Pure: it reads nothing and writes
// nothing, so the analysis run, its benchmark and the tests call it alike.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

#include "analysis/AnalysisCommon.h"

namespace tessa {

struct AnalysisResult;

// Language texts by id; part -1 is the whole text, part n >= 0 its line n.
using TextSource = std::function<QString(int id, int part)>;
// GetLangText of the current language.
TextSource LanguageTextSource();

// What the per-finger run hands over after its tenth finger.
struct InterpretInput {
    // Pattern types as stored or classified; a trailing "+" marks a type set by hand.
    std::array<QString, 10> types;
    std::array<int, 10> branches{};     // B
    std::array<int, 10> endings{};      // E
    std::array<double, 10> spacing{};   // D, ridge spacing in mm
    double spacingSum = 0.0;            // the sum of D as the run added it up
    // Hand sums: fingers 0 to 4 (first hand) and 5 to 9 (second hand).
    int t1 = 0, b1 = 0, e1 = 0;         // sum of B + E, of B, of E
    int t2 = 0, b2 = 0, e2 = 0;
    // Questionnaire values of "testAr.txt" (LoadTestResult); kNoTestValue when absent.
    double testX = kNoTestValue;
    double testY = kNoTestValue;
    // Where the report texts come from; empty: LanguageTextSource().
    TextSource text;

    // Sets the six hand sums from B and E.
    void SumHands();
};

// What a completed per-finger run hands over, with the questionnaire's values.
InterpretInput MakeInterpretInput(const AnalysisResult& run, const TestResult& test);

struct Interpretation {
    // The whole report: the run's lines with the interpretation inserted and appended.
    // "Analyse.txt" holds exactly these lines.
    QStringList lines;

    double meanSpacing = 0.0;
    int total = 0, branchTotal = 0, endingTotal = 0;  // T, Btot, Etot
    // The hands' shares of endings and branches; only meaningful when hasShares
    // (T > 0). Without shares the pictures draw with 0.5 for share2 and balance1.
    bool hasShares = false;
    double share1 = 0.5, share2 = 0.5;
    double balance = 0.5;    // of the second hand, 0..1
    double balance1 = 0.5;   // of the first hand, 0..1
    double score = 0.5;      // S, the "Extraversion", 0..1
    double leadership = 0.0; // at most 1
    // The language ids of the rule lines that fired, in report order (1039, 1042, ...).
    std::vector<int> firedRules;

    // Nine-fold scoring: A normalised (the largest 1), V the hands' differences.
    std::array<double, 9> a{};
    std::array<double, 9> v{};
    std::array<QString, 9> formula;  // two lines: branch counts, then products
    int dominant = 0;                // k, the first of the largest sums

    double testX = kNoTestValue;
    double testY = kNoTestValue;

    // The record's result keys with their values, in the order they are set.
    QList<QPair<QString, QString>> keys;

    // The texts the result pictures need.
    TextSource text;
};

// Interprets the ten fingers. `runLines` is the list as the run left it: text 1001
// first, then the ten finger blocks.
Interpretation Interpret(const InterpretInput& input, const QStringList& runLines);

// Nine-fold scoring of finger pairs. Returns k, the first pair with the largest sum,
// taken before A is normalised.
int ComputeIntelligences(const std::array<int, 10>& b, const std::array<double, 10>& d,
                         std::array<double, 9>& a, std::array<double, 9>& v,
                         std::array<QString, 9>& formula);

}  // namespace tessa
