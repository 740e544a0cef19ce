/*
 * Tests three core helpers. SafeFormat fills a printf-style format only when every conversion
 * matches its argument. The CNumber functions format and read numbers in the C locale.
 * ShowMessageBox is tested together with its recorder and its session-end behaviour. The locale
 * test and the session-end test each put back the global state they change before they finish.
 */
#include <clocale>
#include <limits>
#include <gtest/gtest.h>

#include "core/AppFlags.h"
#include "core/CNumber.h"
#include "core/MessageBox.h"
#include "core/SafeFormat.h"

using namespace tessa;

// Any mismatch gives back the format untouched. That covers too few or too many arguments, a
// string for %i, %n, a * width and a lone trailing %. Length modifiers such as I64 and l are
// accepted with integer arguments.
TEST(SafeFormat, AcceptsOnlyMatchingConversions)
{
    struct Case {
        QString format;
        QList<FormatArg> args;
        QString result;
    } cases[] = {
        {"%s has %i prints", {QString("Anna"), 10LL}, "Anna has 10 prints"},
        {"%5.2f%%", {3.14159}, " 3.14%"},
        {"%-4s|", {QString("ab")}, "ab  |"},
        {"%s %s", {QString("one")}, "%s %s"},
        {"%i", {QString("x")}, "%i"},
        {"%s", {QString("a"), 1LL}, "%s"},
        {"%n bad", {1LL}, "%n bad"},
        {"%*d", {1LL, 2LL}, "%*d"},
        {"trailing %", {}, "trailing %"},
        {"%I64d and %lu", {5LL, 6LL}, "5 and 6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeFormat(c.format, c.args), c.result) << c.format.toStdString();
}

TEST(CNumber, IgnoresTheUserLocale)
{
    // The name is copied before the next setlocale call, because a later call may overwrite the
    // string that setlocale returned.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be missing; the C locale must hold either way
    EXPECT_EQ(FormatC("%.2f", 45.5), "45.50");
    EXPECT_DOUBLE_EQ(ReadDouble(u"45.5%"), 45.5);
    EXPECT_DOUBLE_EQ(ReadDouble(u"  -1.25e1x"), -12.5);
    EXPECT_EQ(ReadDouble(u"abc"), 0.0);
    EXPECT_EQ(ReadInt(u"12px"), 12);
    // A value too large for int saturates at INT_MAX instead of wrapping.
    EXPECT_EQ(ReadInt(u"99999999999"), INT_MAX);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// Truncation goes toward zero, so 2.9 gives 2 and -2.9 gives -2. 2147483647.5 truncates to INT_MAX
// itself, and NaN gives 0.
TEST(CNumber, SaturateToIntTruncatesLimitsAndZeroesNaN)
{
    const struct {
        double value;
        int result;
    } cases[] = {
        {2.9, 2}, {-2.9, -2}, {0.0, 0}, {1e300, INT_MAX}, {-1e300, INT_MIN},
        {2147483647.5, INT_MAX}, {-2147483648.0, INT_MIN},
        {std::numeric_limits<double>::infinity(), INT_MAX},
        {-std::numeric_limits<double>::infinity(), INT_MIN},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SaturateToInt(c.value), c.result) << c.value;
}

TEST(MessageBox, RecorderCapturesAndRestores)
{
    {
        // The outer recorder answers IdNo to every box it captures. While the inner one lives it
        // takes the boxes, so "second" reaches only inner. After inner is destroyed, outer
        // captures again.
        MessageBoxRecorder outer(IdNo);
        EXPECT_EQ(ShowMessageBox("first", "", MbYesNo), IdNo);
        {
            MessageBoxRecorder inner;
            ShowMessageBox("second");
            EXPECT_EQ(inner.texts, QStringList{"second"});
        }
        ShowMessageBox("third");
        EXPECT_EQ(outer.texts, QStringList({"first", "third"}));
    }
}

TEST(MessageBox, NobodyAnswersAtTheSessionEnd)
{
    struct Case {
        unsigned flags;
        int answer;
    };
    // At session end each box gets the answer of its least committal button: OK for an OK-only
    // box, Cancel where there is one, and otherwise No.
    const Case cases[] = {{MbOk | MbIconError, IdOk}, {MbOkCancel, IdCancel}, {MbYesNo, IdNo}, {MbYesNoCancel, IdCancel}};
    MessageBoxRecorder boxes(IdYes);
    // While the flag is set, boxes are neither shown nor recorded, and the recorder's IdYes is not
    // used. The flag is cleared again so that later boxes are asked normally.
    SetSessionEnding(true);
    for (const Case& c : cases)
        EXPECT_EQ(ShowMessageBox("could not be written", "", c.flags), c.answer) << c.flags;
    SetSessionEnding(false);
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_EQ(ShowMessageBox("asked", "", MbYesNo), IdYes);
    EXPECT_EQ(boxes.texts, QStringList{"asked"});
}
