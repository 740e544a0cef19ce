// Scoring over recognition libraries whose answer the test sets: a print that the
// check rejects scores 0.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <memory>

#include "encode/RecognitionLibraries.h"
#include "scan/ScanCycle.h"
#include "ScanTestSupport.h"

using namespace tessa;

namespace {

struct FakeStats {
    int binScal, fingerPrintCheck, getMap, freeMap, getCode, freeCode;
    int checkResult, codeLength, codeError, nullMap;
};

// Finds the fake Lamel library only if it is already loaded (RTLD_NOLOAD), so no second copy is
// ever loaded. dlclose only drops the reference taken here, so the stats pointer from FakeStatsOf
// stays valid while the library stays loaded.
FakeStats* LamelStats()
{
    const std::string path = std::string(FAKE_ROOT) + "/good/libLamel.so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto fn = reinterpret_cast<FakeStats* (*)()>(dlsym(handle, "FakeStatsOf"));
    dlclose(handle);
    return fn ? fn() : nullptr;
}

}  // namespace

TEST(ScoreScan, RejectedPrintScoresZero)
{
    CRecognitionLibraries::SetLibraryFolder(std::string(FAKE_ROOT) + "/good");
    auto libs = std::make_unique<CRecognitionLibraries>();
    // LamelStats gives null unless the library is already loaded, so this call has to come after
    // libs is constructed.
    FakeStats* lamel = LamelStats();
    ASSERT_NE(lamel, nullptr);

    ScanRecord r;
    r.raw = test::PatternImage(192, 288, 7);
    ScoreSettings settings;
    settings.scanCode = QStringLiteral("LMUSB");
    lamel->checkResult = 0;
    ScoreScan(r, settings);
    // The check count is kept here so later expectations compare by difference, whatever earlier
    // scoring added.
    const int checks = lamel->fingerPrintCheck;
    EXPECT_GT(r.total, 0.0f) << "the fake's map has lines to count";

    // The same record is scored again, so the zero totals show that a rejected print overwrites
    // the earlier nonzero result.
    lamel->checkResult = 2;
    ScoreScan(r, settings);
    EXPECT_EQ(lamel->fingerPrintCheck, checks + 1);
    EXPECT_EQ(r.total, 0.0f);
    EXPECT_EQ(r.branches, 0);
    EXPECT_EQ(r.endings, 0);

    // With "Inversion" and "ProcessImg" the print still goes through the check once.
    lamel->checkResult = 0;
    settings.inversion = settings.processImg = true;
    ScoreScan(r, settings);
    EXPECT_EQ(lamel->fingerPrintCheck, checks + 2);
    EXPECT_GT(r.total, 0.0f);

    // The libraries are released before the folder setting is cleared, leaving nothing loaded from
    // the fake folder for later tests.
    libs.reset();
    CRecognitionLibraries::SetLibraryFolder({});
}
