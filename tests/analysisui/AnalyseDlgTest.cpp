#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <cerrno>
#include <map>
#include <new>

#include "AnalysisFixture.h"
#include "FileSizeLimit.h"
#include "PatternFamily.h"
#include "analysisui/AnalyseDlg.h"
#include "core/AppFlags.h"
#include "core/AtomicFile.h"
#include "core/MessageBox.h"
#include "core/TextFile.h"
#include "encode/RecognitionLibraries.h"
#include "printgen/GeneratedRecord.h"

using namespace tessa;
using namespace tessa::test;
namespace pg = tessa::printgen;

namespace {

// With TESSA_GRAB_DIR set, the dialog is saved there for looking.
void Grab(QWidget& widget, const char* name)
{
    const QByteArray dir = qgetenv("TESSA_GRAB_DIR");
    if (!dir.isEmpty())
        widget.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

QPushButton* Button(QWidget& dialog, const QString& text)
{
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// The dialog on a fixture's record; the test choice of the save path.
class TestDialog : public CAnalyseDlg {
public:
    QString savePath;

protected:
    QString ChooseSavePath() override { return savePath; }
};

struct DialogFixture : RecordFixture {
    DialogFixture()
    {
        CAnalyseDlg::SetFingerPause(0);
        for (int i = 0; i < kFingerCount; ++i) {
            FillTestPrint(images[i]);
            card[i] = &images[i];
        }
    }
    ~DialogFixture() { CAnalyseDlg::SetFingerPause(CAnalyseDlg::kFingerPauseMs); }

    // A generated record made current, with the document's default "ProcessImg".
    ::testing::AssertionResult UseGeneratedRecord(uint32_t seed)
    {
        pg::GeneratedRecord record;
        std::string error;
        if (!pg::WriteGeneratedRecord(dir.path().toStdString(), seed, record, error))
            return ::testing::AssertionFailure() << error;
        doc->currentFolder = QString::fromStdString(record.folder);
        doc->processImg = 1;
        return ::testing::AssertionSuccess();
    }

    void Open(TestDialog& dialog, PrintEncoder encoder)
    {
        dialog.SetCardImages(card);
        dialog.SetEncoder(std::move(encoder));
        dialog.show();
    }

    CDibImage images[kFingerCount];
    std::array<CDibImage*, kFingerCount> card{};
};

PrintEncoder SketchEncoder(std::function<void(int call)> before = {})
{
    auto calls = std::make_shared<int>(0);
    const std::vector<uint8_t> map = SketchMap(sketch::Pattern::Loop);
    return [calls, map, before](const std::vector<uint8_t>&, std::vector<uint8_t>& out) {
        if (before)
            before((*calls)++);
        out = map;
    };
}

const char* Family(const QString& type)
{
    return PatternFamily(type.toStdString());
}

const char* Family(pg::PrintClass cls)
{
    switch (cls) {
    case pg::PrintClass::Arch: return "arch";
    case pg::PrintClass::LeftLoop:
    case pg::PrintClass::RightLoop: return "loop";
    default: return "whorl";
    }
}

// The dialog's print and map views: its direct children of 128 x 192 pixels.
QList<QWidget*> PrintAndMapViews(QWidget& dialog)
{
    QList<QWidget*> views;
    for (QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->size() == QSize(128, 192))
            views << child;
    return views;
}

// What the window itself holds (its backing store, as the screen gets it, not a fresh
// rendering of the widgets) at the report list and at each view is the widget's own
// drawing of what it holds now.
void ExpectViewsOnScreen(QWidget& dialog, const char* when)
{
    QList<QWidget*> views = PrintAndMapViews(dialog);
    ASSERT_EQ(views.size(), 2) << when;
    for (QWidget* view : views) {
        const QImage drawn = view->grab().toImage();
        EXPECT_NE(drawn.pixel(drawn.width() / 2, drawn.height() / 2), qRgb(0, 0, 0)) << when << " (a shown image)";
    }
    views << dialog.findChild<QListWidget*>();
    const QImage window = dialog.screen()->grabWindow(dialog.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    for (QWidget* view : views) {
        const QImage drawn = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(window.copy(view->geometry()) == drawn) << when << ": the widget at " << view->x() << ","
                                                            << view->y() << " is not on the screen";
    }
}

}  // namespace

// Opening shows the stored report, texts, questionnaire and pictures: the face fitted
// into its rectangle by integer division, the chart stretched, white where one is absent.
TEST(AnalyseDlg, OpensOnTheStoredResults)
{
    DialogFixture record;
    record.Put(record.File("Analyse.txt"), "T1001\r\nline two\r\n");
    record.Put(record.File("testAr.txt"), "x: 0.25\r\ny:\r\nZ: 3\r\n");
    QImage face(800, 960, QImage::Format_RGB32);
    face.fill(Qt::red);
    ASSERT_TRUE(face.save(record.File("face.png")));

    {
        TestDialog dialog;
        record.Open(dialog, SketchEncoder());
        EXPECT_EQ(dialog.windowTitle(), "T2501");
        ASSERT_NE(Button(dialog, "T5104"), nullptr);
        ASSERT_NE(Button(dialog, "T2520"), nullptr);
        ASSERT_NE(Button(dialog, "T5105"), nullptr);
        EXPECT_FALSE(Button(dialog, "T5105")->isEnabled());
        EXPECT_EQ(dialog.ListLines(), (QStringList{"T1001", "line two"}));
        EXPECT_EQ(dialog.TestValues().x, 0.25);
        EXPECT_EQ(dialog.TestValues().y, kNoTestValue);
        EXPECT_EQ(dialog.TestValues().z, kNoTestValue);

        const QImage shot = dialog.grab().toImage();
        const QRect faceRect = CAnalyseDlg::FaceRect();
        ASSERT_EQ(faceRect.size(), QSize(386, 554));
        EXPECT_EQ(shot.pixelColor(faceRect.left() + 385, faceRect.top() + 462), QColor(Qt::red));
        EXPECT_NE(shot.pixelColor(faceRect.left() + 385, faceRect.top() + 463), QColor(Qt::red));
        const QRect chart = CAnalyseDlg::ChartRect();
        EXPECT_EQ(shot.pixelColor(chart.center()), QColor(Qt::white));
        Grab(dialog, "analyse-open");
    }

    QImage chart(20, 10, QImage::Format_RGB32);
    chart.fill(Qt::green);
    ASSERT_TRUE(chart.save(record.File("imgA.png")));
    QFile::remove(record.File("face.png"));
    TestDialog dialog;
    record.Open(dialog, SketchEncoder());
    const QImage shot = dialog.grab().toImage();
    const QRect rect = CAnalyseDlg::ChartRect();
    EXPECT_EQ(shot.pixelColor(rect.topLeft()), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(rect.bottomRight()), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(CAnalyseDlg::FaceRect().center()), QColor(Qt::white));
}

// A finger refused twice ends the run with its line; "Save As..." keeps its state and
// "Start" can be pressed again.
TEST(AnalyseDlg, ShowsTheEncodingError)
{
    DialogFixture record;
    TestDialog dialog;
    auto refuse = std::make_shared<bool>(false);
    const PrintEncoder sketch = SketchEncoder();
    record.Open(dialog, [refuse, sketch](const std::vector<uint8_t>& print, std::vector<uint8_t>& map) {
        if (!*refuse)
            sketch(print, map);
    });
    *refuse = true;
    Button(dialog, "T5104")->click();
    EXPECT_EQ(dialog.ListLines().last(), "Encoding error !");
    EXPECT_EQ(dialog.Run().Result().failedFinger, 0);
    EXPECT_FALSE(dialog.IsSaveAsEnabled());
    EXPECT_TRUE(Button(dialog, "T5104")->isEnabled());

    *refuse = false;
    Button(dialog, "T5104")->click();
    EXPECT_TRUE(dialog.IsSaveAsEnabled());
    *refuse = true;
    Button(dialog, "T5104")->click();
    EXPECT_EQ(dialog.ListLines().last(), "Encoding error !");
    EXPECT_TRUE(dialog.IsSaveAsEnabled());
}

// Out of memory in a step ends the run at "Start" with a message; nothing escapes.
TEST(AnalyseDlg, EndsTheRunOnAnExceptionWithAMessage)
{
    DialogFixture record;
    TestDialog dialog;
    record.Open(dialog, SketchEncoder([](int call) {
                    if (call == 4)
                        throw std::bad_alloc();
                }));
    MessageBoxRecorder boxes;
    Button(dialog, "T5104")->click();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], "The analysis stopped: not enough memory.");
    EXPECT_EQ(dialog.Run().Result().fingersDone, 4);
    EXPECT_EQ(dialog.ListLines().last(), "T1024 " + dialog.Run().Result().types[3]);
    EXPECT_FALSE(dialog.IsSaveAsEnabled());
    EXPECT_TRUE(Button(dialog, "T5104")->isEnabled());
    EXPECT_TRUE(Button(dialog, "T2520")->isEnabled());
}

// The run holds the GUI thread and redraws synchronously: the screen shows each
// finger's print and ridge map as the run passes it, and the last ones after the run.
TEST(AnalyseDlg, ShowsEachPrintAndMapOnScreenAsTheRunPasses)
{
    DialogFixture record;
    TestDialog dialog;
    int seen = 0;
    record.Open(dialog, SketchEncoder([&dialog, &seen](int call) {
                    if (call > 0) {
                        ExpectViewsOnScreen(dialog, "during the run");
                        ++seen;
                    }
                }));
    // Shown on the screen first, as when the operator presses "Start".
    QCoreApplication::processEvents();
    ASSERT_TRUE(dialog.windowHandle() && dialog.windowHandle()->isExposed());
    Button(dialog, "T5104")->click();
    ASSERT_TRUE(dialog.Run().Result().completed);
    EXPECT_EQ(seen, kFingerCount - 1);
    ExpectViewsOnScreen(dialog, "after the run");
}

// In remote mode "Start" leaves the local run alone.
TEST(AnalyseDlg, StartsNoLocalRunInRemoteMode)
{
    DialogFixture record;
    record.Put(record.File("Analyse.txt"), "old report\r\n");
    TestDialog dialog;
    record.Open(dialog, SketchEncoder());
    const int counter = AnalysisCounter();
    SetRemoteAnalysis(true);
    Button(dialog, "T5104")->click();
    SetRemoteAnalysis(false);
    EXPECT_EQ(AnalysisCounter(), counter);
    EXPECT_EQ(dialog.ListLines(), QStringList{"old report"});
}

// "Save As..." writes the list whole as UTF-8 with CR LF; a path it cannot write is told
// once and keeps what stands there.
TEST(AnalyseDlg, SavesTheListAs)
{
    DialogFixture record;
    TestDialog dialog;
    record.Open(dialog, SketchEncoder());
    Button(dialog, "T5104")->click();
    ASSERT_TRUE(dialog.IsSaveAsEnabled());
    const QStringList lines = dialog.ListLines();
    const QStringList& runLines = dialog.Run().Result().lines;
    ASSERT_EQ(runLines.size(), 1 + 10 * 18);
    // The interpretation stands around the run's lines; the list is the record's report.
    EXPECT_EQ(lines.first(), runLines.first());
    EXPECT_TRUE(lines.join("\n").contains(runLines.mid(1).join("\n")));
    EXPECT_EQ(record.Bytes(record.File("Analyse.txt")), (lines.join("\r\n") + "\r\n").toUtf8());

    dialog.savePath = record.dir.filePath("saved.txt");
    Button(dialog, "T5105")->click();
    EXPECT_EQ(record.Bytes(dialog.savePath), (lines.join("\r\n") + "\r\n").toUtf8());

    dialog.savePath = record.dir.filePath("blocked.txt");
    ASSERT_TRUE(QDir().mkpath(dialog.savePath + "/inside"));
    MessageBoxRecorder boxes;
    Button(dialog, "T5105")->click();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith(FileErrorText(dialog.savePath, true)));
    EXPECT_TRUE(QFileInfo(dialog.savePath + "/inside").isDir());
}

// The whole road on a generated record with the real recognition libraries and the
// document's default "ProcessImg": ten new ridge maps, types of the generated families.
TEST(AnalyseDlg, AnalysesAGeneratedRecord)
{
    CRecognitionLibraries libraries;
    ASSERT_TRUE(CRecognitionLibraries::EntryPoints().fingerPrintCheck) << "libraries beside the test";
    DialogFixture fixture;
    ASSERT_TRUE(fixture.UseGeneratedRecord(300));
    for (int i = 0; i < kFingerCount; ++i)
        ASSERT_TRUE(fixture.images[i].Load(fixture.doc->GetFingerImagePath(i))) << i;
    // The shipped English texts when the build has them, so that the grab reads as a user sees it.
    if (QFileInfo::exists(GetProgramFolder() + "English.lng"))
        DiscoverLanguages(QStringLiteral("English.lng"));

    TestDialog dialog;
    dialog.SetCardImages(fixture.card);
    dialog.show();
    const int counter = AnalysisCounter();
    dialog.OnStart();
    const AnalysisResult& result = dialog.Run().Result();
    ASSERT_TRUE(result.completed) << dialog.ListLines().join("\n").toStdString();
    EXPECT_EQ(AnalysisCounter(), counter + 1);
    EXPECT_TRUE(dialog.IsSaveAsEnabled());
    // The end of the run: the report as the list shows it, the result keys, the pictures.
    const QStringList lines = dialog.ListLines();
    EXPECT_EQ(fixture.Bytes(fixture.doc->GetAnalysePath()), (lines.join("\r\n") + "\r\n").toUtf8());
    EXPECT_TRUE(lines.contains("---"));
    DbValues keys;
    ASSERT_TRUE(ReadDbTxt(keys, JoinPath(fixture.doc->currentFolder, QStringLiteral("db.txt"))));
    for (const char* key : {"Extraversion", "Leadership", "Left_Hemisphere", "Right_Hemisphere",
                            "MultiplyIntellegenceA9", "MultiplyIntellegenceV9"})
        EXPECT_TRUE(keys[key].endsWith('%')) << key;
    EXPECT_EQ(keys.count("MultiplyIntellegence"), 1u);  // a name from the language file
    for (int i = 0; i < kFingerCount; ++i)
        EXPECT_EQ(keys[QStringLiteral("FP%1").arg(i)], result.types[i]);
    EXPECT_EQ(QImage(fixture.doc->GetFacePath()).size(), QSize(800, 960));
    EXPECT_EQ(QImage(fixture.doc->GetImgAPath()).size(), QSize(320, 240));
    EXPECT_EQ(QImage(fixture.doc->GetImgMIPath()).size(), QSize(600, 600));
    EXPECT_EQ(dialog.FacePicture().size(), QSize(800, 960));
    const QByteArray grab = qgetenv("TESSA_GRAB_DIR");
    for (const QString& path : {fixture.doc->GetFacePath(), fixture.doc->GetImgAPath(), fixture.doc->GetImgMIPath()}) {
        const QString copy = QString::fromLocal8Bit(grab) + "/run-" + QFileInfo(path).fileName();
        if (!grab.isEmpty() && (!QFileInfo::exists(copy) || QFile::remove(copy)))
            QFile::copy(path, copy);
    }

    int rightFamily = 0;
    std::map<QString, int> types;
    for (int i = 0; i < kFingerCount; ++i) {
        EXPECT_EQ(QFileInfo(fixture.doc->GetFingerMapPath(i)).size(), 25654) << i;
        ++types[result.types[i]];
        rightFamily += std::string(Family(result.types[i])) == Family(pg::RecordFingerClasses()[i]);
    }
    QString histogram;
    for (const auto& [type, count] : types)
        histogram += QStringLiteral(" %1:%2").arg(type).arg(count);
    EXPECT_GE(rightFamily, 7) << histogram.toStdString();
    EXPECT_GT(result.spacingSum / kFingerCount, 0.3);
    EXPECT_LT(result.spacingSum / kFingerCount, 0.6);
    Grab(dialog, "analyse-run");
    ClearLanguage();
}

// A finger bitmap cut short is refused when it is loaded, so the card holds no picture
// for it: the run ends at that finger with "Encoding error !", the ridge maps of the
// fingers before it are new, and "db.txt" and "Analyse.txt" stay as they were.
TEST(AnalyseDlg, ARecordWithABitmapCutShortEndsAtThatFinger)
{
    CRecognitionLibraries libraries;
    ASSERT_TRUE(CRecognitionLibraries::EntryPoints().fingerPrintCheck) << "libraries beside the test";
    DialogFixture fixture;
    ASSERT_TRUE(fixture.UseGeneratedRecord(301));
    constexpr int kCut = 2;
    const QString cutPath = fixture.doc->GetFingerImagePath(kCut);
    ASSERT_TRUE(cutPath.endsWith("3l.bmp"));
    const QByteArray whole = fixture.Bytes(cutPath);
    fixture.Put(cutPath, whole.left(whole.size() / 2));
    fixture.Put(fixture.doc->GetAnalysePath(), "old report\r\n");
    const QString dbPath = JoinPath(fixture.doc->currentFolder, QStringLiteral("db.txt"));
    const QByteArray db = fixture.Bytes(dbPath);
    for (int i = 0; i < kFingerCount; ++i)
        EXPECT_EQ(fixture.images[i].Load(fixture.doc->GetFingerImagePath(i)), i != kCut) << i;
    EXPECT_TRUE(fixture.images[kCut].IsNull());

    TestDialog dialog;
    dialog.SetCardImages(fixture.card);
    dialog.show();
    dialog.OnStart();
    const AnalysisResult& result = dialog.Run().Result();
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.failedFinger, kCut);
    EXPECT_EQ(dialog.ListLines().last(), "Encoding error !");
    EXPECT_EQ(fixture.Bytes(dbPath), db);
    EXPECT_EQ(fixture.Bytes(fixture.doc->GetAnalysePath()), "old report\r\n");
    for (int i = 0; i < kFingerCount; ++i)
        EXPECT_EQ(QFileInfo(fixture.doc->GetFingerMapPath(i)).size(), i < kCut ? 25654 : 0) << i;
}

// The record's folder went from outside before the run: the one message names the
// record's own "db.txt" (not one beside the records) with why it was not written.
TEST(AnalyseDlg, WithTheRecordFolderGoneTheMessageNamesTheRecordsDbTxt)
{
    DialogFixture record;
    const QString dbPath = record.File("db.txt");
    TestDialog dialog;
    record.Open(dialog, SketchEncoder());
    ASSERT_TRUE(QDir(record.folder).removeRecursively());
    MessageBoxRecorder boxes;
    dialog.OnStart();
    EXPECT_TRUE(dialog.Run().Result().completed);
    ASSERT_EQ(boxes.texts.size(), 1);
    const QString text = boxes.texts[0];
    EXPECT_TRUE(text.contains("\n\"" + QDir::toNativeSeparators(dbPath) + "\"\nThe record folder does not exist."))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QDir::toNativeSeparators(JoinPath(record.dir.path(), "db.txt"))))
        << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(record.folder));
}

// A run whose writes fail tells the user once at its end: one message naming every file
// that could not be written with the system's reason. The old files stay and the run
// goes on to its end.
TEST(AnalyseDlg, TellsTheFilesItCouldNotWriteOnce)
{
    DialogFixture record;
    const QString dbPath = record.File("db.txt");
    QStringList written;
    for (int i = 0; i < kFingerCount; ++i)
        written << record.doc->GetFingerMapPath(i);
    written << record.doc->GetAnalysePath() << dbPath << record.doc->GetFacePath() << record.doc->GetImgAPath()
            << record.doc->GetImgMIPath();
    for (const QString& path : written)
        if (path != dbPath)
            record.Put(path, "old");
    const QByteArray db = record.Bytes(dbPath);

    // A full disk: every file fails, each for the system's reason.
    {
        TestDialog dialog;
        record.Open(dialog, SketchEncoder());
        MessageBoxRecorder boxes;
        {
            FileSizeLimit full(16);
            ASSERT_TRUE(full.IsSet());
            dialog.OnStart();
        }
        EXPECT_TRUE(dialog.Run().Result().completed);
        std::vector<FileFailure> expected;
        for (const QString& path : written)
            expected.push_back({path, qt_error_string(EFBIG)});
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.texts[0], FileErrorsText(expected));
        for (const QString& path : written)
            EXPECT_EQ(record.Bytes(path), path == dbPath ? db : "old") << path.toStdString();
    }

    // A file in the folder's place once the run has begun: the maps and the report
    // cannot be written; the record's save makes its folder again for the rest.
    {
        TestDialog dialog;
        const QString folder = record.folder;
        record.Open(dialog, SketchEncoder([&](int call) {
                        if (call == 0) {
                            QDir(folder).removeRecursively();
                            record.Put(folder, "a file");
                        }
                    }));
        MessageBoxRecorder boxes;
        dialog.OnStart();
        EXPECT_TRUE(dialog.Run().Result().completed);
        ASSERT_EQ(boxes.texts.size(), 1);
        const QString text = boxes.texts[0];
        for (int i = 0; i < 11; ++i)
            EXPECT_TRUE(text.contains(QDir::toNativeSeparators(written[i]))) << text.toStdString();
        EXPECT_FALSE(text.contains("Unknown error")) << text.toStdString();
        EXPECT_TRUE(QFileInfo(dbPath).isFile());
    }
}
