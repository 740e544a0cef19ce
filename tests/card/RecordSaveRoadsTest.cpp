// Every road that saves the record shown writes its "db.txt" through the store: into the
// record's own folder, or into the folder its ID names when there is none yet, but never
// over another record that the ID happens to name (a record folder copied in from
// elsewhere still names the original).
#include <gtest/gtest.h>

#include <functional>

#include "CardTestSupport.h"
#include "TestFiles.h"
#include "analysis/AnalysisRun.h"
#include "core/AtomicFile.h"
#include "core/MessageBox.h"
#include "interpret/AnalysisResults.h"
#include "scan/ScanSession.h"
#include "shell/RecordEdits.h"
#include "ui/TessaView.h"

using namespace tessa;
using namespace tessa::test;

namespace {

const QString kOriginal = QStringLiteral("20200101000000");
const QString kShown = QStringLiteral("20211111111111");
const QString kUnused = QStringLiteral("20220202020202");

struct Road {
    const char* what;  // the test name
    QString key;       // what the road writes ...
    QString value;     // ... and its value
    QString absent;    // a key the shown record lacks, so that the road has something to save
    bool toldOnce;     // runs by itself: a failure is told once per folder, not every time
    std::function<void(CardFixture&, const QString& folder)> act;
};

const Road kRoads[] = {
    {"ShownOnTheCard", QStringLiteral("ProcessImg"), QStringLiteral("1"), QStringLiteral("ProcessImg"), true,
     [](CardFixture& f, const QString& folder) {
         f.doc->processImg = 1;
         CCardRecord card;
         ASSERT_TRUE(LoadCardRecord(card, folder, *f.doc));
         // The record shown is the one of the folder, whatever became of the save.
         EXPECT_EQ(card.folder, folder);
         EXPECT_EQ(card.Get("NAME"), "Copy");
         EXPECT_EQ(card.Get("ProcessImg"), "1");
     }},
    {"FingerTypeChosenOnTheCard", QStringLiteral("FP3"), QStringLiteral("A+"), {}, false,
     [](CardFixture& f, const QString& folder) {
         CTessaView view(f.doc.get());
         f.doc->currentFolder = folder;
         view.LoadRecord(folder);
         CTessaView::SetMenuRunner([](QMenu&) -> QAction* { return nullptr; });
         view.ShowFingerTypeMenu(3);
         view.OnFingerType(kCmdFingerTypeA);
         CTessaView::SetMenuRunner({});
     }},
    {"InversionCommand", QStringLiteral("Inversion"), QStringLiteral("1"), {}, false,
     [](CardFixture& f, const QString& folder) {
         SetRecordValue(f.root, folder, QStringLiteral("Inversion"), QStringLiteral("1"));
     }},
    {"ContrastCommand", QStringLiteral("ProcessImg"), QStringLiteral("1"), {}, false,
     [](CardFixture& f, const QString& folder) {
         SetRecordValue(f.root, folder, QStringLiteral("ProcessImg"), QStringLiteral("1"));
     }},
    {"AnalysisResultKeys", QStringLiteral("Extraversion"), QStringLiteral("55%"), {}, false,
     [](CardFixture& f, const QString& folder) {
         f.doc->currentFolder = folder;
         CRecordStore store(QString{});
         AnalysisInput input;
         ASSERT_TRUE(PrepareAnalysisRun(*f.doc, store, {}, input));
         Interpretation result;
         result.keys << qMakePair(QStringLiteral("Extraversion"), QStringLiteral("55%"));
         StoreResultKeys(result, store);
     }},
    {"PersonalInformation", QStringLiteral("NAME"), QStringLiteral("Edited"), {}, false,
     [](CardFixture& f, const QString& folder) {
         f.doc->currentFolder = folder;
         CScanSession session;
         session.LoadRecord(*f.doc);
         session.SetName(QStringLiteral("Edited"));
         session.SaveIfDirty();
     }},
};

void PrintTo(const Road& road, std::ostream* out)
{
    *out << road.what;
}

class RecordSaveRoads : public ::testing::TestWithParam<Road> {
protected:
    // The record folder `name` holding ID `id`, "NAME" "Copy" and the display settings
    // (less the road's absent key).
    QString MakeShown(const QString& name, const QString& id)
    {
        DbValues values{{QStringLiteral("ID"), id},
                        {QStringLiteral("NAME"), QStringLiteral("Copy")},
                        {QStringLiteral("Inversion"), QStringLiteral("0")},
                        {QStringLiteral("ProcessImg"), QStringLiteral("0")}};
        values.erase(GetParam().absent);
        const QString folder = JoinPath(f.root, name);
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(WriteDbTxt(values, DbTxt(name)));
        return folder;
    }
    QString DbTxt(const QString& name) const { return JoinPath(JoinPath(f.root, name), QStringLiteral("db.txt")); }

    CardFixture f;
};

}  // namespace

TEST_P(RecordSaveRoads, CopyNamingAnotherRecordLeavesItAlone)
{
    const Road& road = GetParam();
    f.MakeRecord(kOriginal, {{QStringLiteral("NAME"), QStringLiteral("Original")},
                             {QStringLiteral("PHONE"), QStringLiteral("+49 30 1234567")},
                             {QStringLiteral("Score"), QStringLiteral("87")},
                             {QStringLiteral("Inversion"), QStringLiteral("0")},
                             {QStringLiteral("ProcessImg"), QStringLiteral("0")}});
    const QString copy = MakeShown(kShown, kOriginal);
    const QByteArray original = ReadBytes(DbTxt(kOriginal));
    const QByteArray copied = ReadBytes(DbTxt(kShown));

    MessageBoxRecorder boxes;
    for (int time = 0; time < 2; ++time)
        road.act(f, copy);
    EXPECT_EQ(ReadBytes(DbTxt(kOriginal)), original);
    EXPECT_EQ(ReadBytes(DbTxt(kShown)), copied);
    ASSERT_EQ(boxes.texts.size(), road.toldOnce ? 1 : 2);
    for (const QString& text : boxes.texts)
        EXPECT_EQ(text.toStdString(),
                  FileErrorText(DbTxt(kOriginal), true,
                                QStringLiteral("The folder \"%1\" belongs to another record.").arg(kOriginal))
                      .toStdString());
}

TEST_P(RecordSaveRoads, RecordInItsOwnFolderSavesThere)
{
    const Road& road = GetParam();
    const QString own = MakeShown(kShown, kShown);
    MessageBoxRecorder boxes;
    road.act(f, own);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
    EXPECT_EQ(f.ReadKeys(own)[road.key], road.value);
}

TEST_P(RecordSaveRoads, IdNamingNoFolderSavesToTheIdsFolder)
{
    const Road& road = GetParam();
    const QString copy = MakeShown(kShown, kUnused);
    const QByteArray copied = ReadBytes(DbTxt(kShown));
    MessageBoxRecorder boxes;
    road.act(f, copy);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
    const DbValues saved = f.ReadKeys(JoinPath(f.root, kUnused));
    EXPECT_EQ(saved.at(road.key), road.value);
    EXPECT_EQ(saved.at(QStringLiteral("ID")), kUnused);
    EXPECT_EQ(ReadBytes(DbTxt(kShown)), copied);
}

INSTANTIATE_TEST_SUITE_P(Roads, RecordSaveRoads, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.what); });
