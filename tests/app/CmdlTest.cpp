/*
 * Tests how CCmdl parses a command line and how the start steps act on it. Parsed() turns an
 * argument list into a CCmdl for each check. The "/printok" path hands a PDF path to a save-dialog
 * filler hook and retries it under a timing setting. The fixture sets that timing before each test
 * and clears both hooks after it.
 */
#include <gtest/gtest.h>

#include "shell/Cmdl.h"
#include "shell/StartSteps.h"

using namespace tessa;

namespace {

// Parses into a fresh object, so no arguments carry over between checks.
CCmdl Parsed(const QStringList& arguments)
{
    CCmdl cmdl;
    cmdl.ParseCommandLine(arguments);
    return cmdl;
}

// Restores the "/printok" hooks after each test.
class PrintOkTest : public ::testing::Test {
protected:
    // The first number is the most attempts RunPrintOk makes; the test below counts exactly 200
    // calls. A zero second value lets the failing case finish at once.
    void SetUp() override { SetPrintOkTiming({200, 0}); }
    void TearDown() override
    {
        // Both hooks are reset because the fillers capture test locals by reference; a later call
        // must not reach a frame that is gone.
        SetPdfSaveDialogFiller({});
        SetPrintOkTiming({});
    }
};

}  // namespace

TEST(CCmdl, FlagsAreStoredWithSlash)
{
    // A leading "-" becomes "/", and a lone "-" becomes "/". Letter case is kept ("/PrintOK").
    // Tokens without a sign and paths with spaces pass through unchanged.
    const CCmdl cmdl = Parsed({"-process", "/PrintOK", "plain", "-", "C:/x y.pdf"});
    EXPECT_EQ(cmdl.Params(), QStringList({"/process", "/PrintOK", "plain", "/", "C:/x y.pdf"}));
}

TEST(CCmdl, HasParamAndParamAfter)
{
    const CCmdl cmdl = Parsed({"/a", "b", "/c"});
    // Matching ignores case. The count includes the flag itself: "/a" is at index 0 of three
    // entries, so counts 1 to 3 hold and 4 does not.
    EXPECT_TRUE(cmdl.HasParam("/A", 1));
    EXPECT_TRUE(cmdl.HasParam("/a", 3));
    EXPECT_FALSE(cmdl.HasParam("/a", 4));
    // "/c" is the last entry, so only a count of 1 fits.
    EXPECT_TRUE(cmdl.HasParam("/c", 1));
    EXPECT_FALSE(cmdl.HasParam("/c", 2));
    // "b" has no slash, so it never counts as a flag.
    EXPECT_FALSE(cmdl.HasParam("/b", 1));
    // GetParamAfter(flag, n) returns the n-th entry after the flag. A following flag such as "/c"
    // is returned as a plain value.
    EXPECT_EQ(cmdl.GetParamAfter("/a", 1), "b");
    EXPECT_EQ(cmdl.GetParamAfter("/a", 2), "/c");
    // Running past the end, or asking for a negative position, yields an empty string rather than
    // failing.
    EXPECT_EQ(cmdl.GetParamAfter("/a", 3), "");
    EXPECT_EQ(cmdl.GetParamAfter("/c", 1), "");
    EXPECT_EQ(cmdl.GetParamAfter("/a", -1), "");
    // The first occurrence with enough parameters after it counts.
    EXPECT_EQ(Parsed({"/p", "x", "/p", "y"}).GetParamAfter("/p", 1), "x");
    // A repeated flag is read as the value of the first one.
    EXPECT_EQ(Parsed({"/p", "/p"}).GetParamAfter("/p", 1), "/p");
}

TEST_F(PrintOkTest, CommandLineTable)
{
    // Each row gives the CommandLineEndsStart result and whether the filler is called, and with
    // which path.
    struct Case {
        QStringList arguments;
        bool ends;
        bool fills;            // the save dialog is asked to fill
        const char* pdfPath;   // with this path
    };
    // "/process" ends the start only when a value follows it. "/printok" ends it with or without a
    // path; without one, the filler gets "". Unsigned words are no flags.
    const Case cases[] = {
        {{}, false, false, ""},
        {{"/process"}, false, false, ""},
        {{"/process", "x"}, true, false, ""},
        {{"-process", "x"}, true, false, ""},
        {{"/PROCESS", "x", "y"}, true, false, ""},
        {{"x", "/process"}, false, false, ""},
        {{"process", "x"}, false, false, ""},
        {{"/printok"}, true, true, ""},
        {{"/printok", "/tmp/card.pdf"}, true, true, "/tmp/card.pdf"},
        {{"-PrintOk", "out file.pdf"}, true, true, "out file.pdf"},
        {{"x", "/printok"}, true, true, ""},
        {{"printok", "x"}, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QStringList asked;
        // A filler that succeeds on its first call is called once, so the list shows exactly one
        // request.
        SetPdfSaveDialogFiller([&asked](const QString& path) {
            asked << path;
            return true;
        });
        EXPECT_EQ(CommandLineEndsStart(Parsed(c.arguments)), c.ends);
        // A row that does not fill must leave the filler uncalled.
        EXPECT_EQ(asked, c.fills ? QStringList{c.pdfPath} : QStringList());
    }
}

TEST_F(PrintOkTest, TriesUntilTheDialogIsFound)
{
    int calls = 0;
    // Success on the third call: RunPrintOk stops there, so the count stays at 3 and the result is
    // true.
    SetPdfSaveDialogFiller([&calls](const QString&) { return ++calls == 3; });
    EXPECT_TRUE(RunPrintOk(Parsed({"/printok", "a.pdf"})));
    EXPECT_EQ(calls, 3);

    calls = 0;
    SetPdfSaveDialogFiller([&calls](const QString&) {
        ++calls;
        return false;
    });
    // This filler never succeeds, so every one of the 200 attempts is used and the result is
    // false.
    EXPECT_FALSE(RunPrintOk(Parsed({"/printok"})));
    EXPECT_EQ(calls, 200);
}

TEST_F(PrintOkTest, WithoutAFillerEndsAtOnce)
{
    // The previous TearDown and this SetUp set no filler. A wait of 60000 per attempt over 200
    // attempts would make this test fail by timeout if RunPrintOk waited.
    SetPrintOkTiming({200, 60000});  // would take hours if it waited
    EXPECT_FALSE(RunPrintOk(Parsed({"/printok", "a.pdf"})));
    // Even when the PDF step cannot run, "/printok" still ends the start.
    EXPECT_TRUE(CommandLineEndsStart(Parsed({"/printok", "a.pdf"})));
}
