// The scan dialog as the operator uses it, offscreen: the record's values, the kinds,
// the finger list and its timers, the scan cycle through the buttons, "Load..." with
// the cut-out, and grabs for looking (TESSA_GRAB_DIR).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>

#include "core/AtomicFile.h"
#include "core/Language.h"
#include "core/MessageBox.h"
#include "image/FingerImages.h"
#include "scan/DlgImgScan.h"
#include "scan/FingerScanDlg.h"
#include "scanners/LMMultiScan.h"
#include "widgets/GrayImage.h"
#include "FakeZkEngine.h"
#include "LinkedUsbScanner.h"
#include "ScanTestSupport.h"

using namespace tessa;
using namespace tessa::test;
namespace pg = tessa::printgen;

namespace {

// Sends the press and then the release straight to the widget through sendEvent, so the widget has
// handled both before this returns and no event loop has to run.
void SendKey(QWidget* widget, int key, const QString& text = QString(),
             Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

// Types as the keyboard does, so that the edit reports a user's change.
void Type(QLineEdit* edit, const QString& text)
{
    // Focus, select-all and Backspace clear the old text by the keyboard path, so an empty `text`
    // leaves the edit empty, as the DPI and count tests need; each character then goes as key 0
    // carrying its text, which the edit inserts.
    edit->setFocus();
    edit->selectAll();
    SendKey(edit, Qt::Key_Backspace);
    for (QChar c : text)
        SendKey(edit, 0, QString(c));
}

// Saves only when TESSA_GRAB_DIR is set and not empty; otherwise the grab is skipped, and a failed
// save is ignored.
void Grab(QWidget& widget, const char* name)
{
    const QString dir = qEnvironmentVariable("TESSA_GRAB_DIR");
    if (!dir.isEmpty())
        widget.grab().save(QDir(dir).filePath(QString::fromLatin1(name)));
}

// Derives from WithRecognitionLibraries, so the libraries are loaded once for the whole suite, not
// once per test.
class ScanDialog : public WithRecognitionLibraries {
protected:
    void SetUp() override
    {
        // A SetUp assertion that fails ends the test before any dialog opens; the table is cleared
        // first so that texts left by an earlier test cannot mix in.
        QFile texts(QStringLiteral(TESSA_SCAN_TEXTS));
        ASSERT_TRUE(texts.open(QIODevice::ReadOnly));
        TextTable().clear();
        ReadLanguageTexts(texts, TextTable());
    }
    void TearDown() override
    {
        // The dialog holds pointers to `images` and `source`, which are declared after it and so
        // would be destroyed before it; resetting it here ends it while they still live, and
        // before the archive whose destructor clears the program settings.
        dialog.reset();
        archive.reset();
        TextTable().clear();
    }

    // The dialog on a new archive whose record holds `values`, shown with `finger` current.
    CFingerScanDlg& Open(const DbValues& values, int finger = 0, const char* scansPerFinger = nullptr)
    {
        // The TempArchive constructor clears the program settings, so the scans-per-finger value
        // has to be written after it, never before.
        archive = std::make_unique<TempArchive>(values);
        if (scansPerFinger)
            ProgramSettings().setValue(ProfileKey("nScanImg"), scansPerFinger);
        return Reopen(finger);
    }
    CFingerScanDlg& Reopen(int finger = 0)
    {
        // The old dialog is destroyed before the new one is built, so two dialogs never live at
        // once; images, finger and capture source are all set before show().
        dialog.reset();
        dialog = std::make_unique<CFingerScanDlg>();
        dialog->SetFingerImages(&images);
        dialog->SetCurrentFinger(finger);
        dialog->SetCaptureSource(&source);
        dialog->show();
        dialog->activateWindow();
        // The wait result is not asserted; the tests then go on whether or not the window became
        // active within 500 ms.
        WaitFor([&] { return dialog->isActiveWindow(); }, 500);
        return *dialog;
    }
    template <typename T>
    T* Get(int id)
    {
        // A missing control, or one of another type, fails the expectation with its id and yields
        // nullptr.
        T* control = qobject_cast<T*>(dialog->Control(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    void Click(int id) { Get<QAbstractButton>(id)->click(); }
    void Exit()
    {
        Click(2);
        EXPECT_FALSE(dialog->isVisible());
    }
    QString Picker(int id) { return Get<QDateTimeEdit>(id)->text(); }

    // Declared first, so the 5 ms timers hold from construction until every later member, the
    // dialog included, is gone.
    ShortScanTimings timings;
    LinkedUsbScanner usb;
    std::unique_ptr<TempArchive> archive;
    std::unique_ptr<CFingerScanDlg> dialog;
    CPlainFingerImages images;
    FakeScanSource source;
};

}  // namespace

TEST_F(ScanDialog, RecordWithoutDatesShowsDefaultsAndStoresThemOnExit)
{
    Open(Values({{"NAME", "Ann Lee"}}));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Personal information"));
    EXPECT_EQ(Get<QLineEdit>(1013)->text(), QStringLiteral("Ann Lee"));
    // With no BD or DATE in the record, the birth picker shows 01-01-1980 and the date and time
    // pickers show kRecordId 20240305143012 split as 05-03-2024 and 14:30:12.
    EXPECT_EQ(Picker(1015), QStringLiteral("01-01-1980"));
    EXPECT_EQ(Picker(1016), QStringLiteral("05-03-2024"));
    EXPECT_EQ(Picker(1017), QStringLiteral("14:30:12"));
    Exit();
    const DbValues stored = archive->Stored();
    // The default birth date is stored even though the record never held one: 1980-01-01 at
    // 00:00:00 gives 19800101000000.
    EXPECT_EQ(stored.at(QStringLiteral("BD")), QStringLiteral("19800101000000"));
    EXPECT_EQ(stored.at(QStringLiteral("DATE")), QString::fromLatin1(kRecordId));
    EXPECT_EQ(stored.at(QStringLiteral("NAME")), QStringLiteral("Ann Lee"));
    // Every run marks the record changed: the kind's code is stored too.
    EXPECT_EQ(stored.count(QStringLiteral("SCAN")), 1u);
}

TEST_F(ScanDialog, EditsReachTheRecordAndCurrentSetsNow)
{
    Open(Values({{"BD", "19751231235959"}, {"DATE", "20200102030405"}}));
    Type(Get<QLineEdit>(1013), QStringLiteral("Bo"));
    // Only the date changes; with the stored 23:59:59 kept, 1990-07-08 becomes 19900708235959.
    Get<QDateTimeEdit>(1015)->setDate(QDate(1990, 7, 8));
    // One second is taken off because the stored DATE has whole seconds, so a "now" truncated at
    // the click can fall just before the exact current time.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    Click(1045);
    Exit();
    const DbValues stored = archive->Stored();
    EXPECT_EQ(stored.at(QStringLiteral("NAME")), QStringLiteral("Bo"));
    // The birth date's time part stays as it was.
    EXPECT_EQ(stored.at(QStringLiteral("BD")), QStringLiteral("19900708235959"));
    QDateTime date;
    FormatRecordIdAsDate(stored.at(QStringLiteral("DATE")), &date);
    EXPECT_GE(date, before);
    EXPECT_LE(date, QDateTime::currentDateTime());
}

TEST_F(ScanDialog, DisabledKindOfTheRecordStaysUntilAnotherIsChosen)
{
    // COR is a kind that can be shown but not chosen: its button is checked yet disabled, and the
    // record keeps COR as long as no other kind is clicked.
    Open(Values({{"SCAN", "COR"}}));
    auto* corona = Get<QAbstractButton>(1101);
    EXPECT_TRUE(corona->isChecked());
    EXPECT_FALSE(corona->isEnabled());
    EXPECT_FALSE(Get<QAbstractButton>(1100)->isEnabled());
    EXPECT_FALSE(Get<QAbstractButton>(1102)->isVisibleTo(dialog.get()));
    EXPECT_FALSE(Get<QAbstractButton>(1105)->isEnabled()) << "no fingerprint engine here";
    EXPECT_EQ(dialog->ScannerControl().GetKind(), 1);
    EXPECT_EQ(dialog->ScannerControl().GetUsbControl(), nullptr);
    EXPECT_FALSE(Get<QPushButton>(1204)->isEnabled());
    Exit();
    EXPECT_EQ(archive->Stored().at(QStringLiteral("SCAN")), QStringLiteral("COR"));

    // Reopening reads COR back from the stored record; clicking 1103 then gives kind 3, whose
    // record code is LMUSB.
    Reopen();
    EXPECT_TRUE(Get<QAbstractButton>(1101)->isChecked());
    Click(1103);
    EXPECT_TRUE(Get<QPushButton>(1204)->isEnabled());
    EXPECT_TRUE(Get<QPushButton>(1205)->isEnabled());
    EXPECT_EQ(dialog->ScannerControl().GetKind(), 3);
    Exit();
    EXPECT_EQ(archive->Stored().at(QStringLiteral("SCAN")), QStringLiteral("LMUSB"));
}

TEST_F(ScanDialog, FileKindShowsLoadAndDpiEnabledOnlyWithADpi)
{
    Open(Values({{"SCAN", "FILE"}}));
    auto* load = Get<QPushButton>(1003);
    auto* dpi = Get<QLineEdit>(1217);
    EXPECT_TRUE(load->isVisibleTo(dialog.get()));
    EXPECT_TRUE(dpi->isVisibleTo(dialog.get()));
    EXPECT_TRUE(Get<QWidget>(1216)->isVisibleTo(dialog.get()));
    EXPECT_FALSE(load->isEnabled());
    // "0" and an empty field keep "Load..." disabled and "500" enables it, so a DPI must be a
    // positive number.
    Type(dpi, QStringLiteral("0"));
    EXPECT_FALSE(load->isEnabled());
    Type(dpi, QStringLiteral("500"));
    EXPECT_TRUE(load->isEnabled());
    Type(dpi, QString());
    EXPECT_FALSE(load->isEnabled());
    Type(dpi, QStringLiteral("600"));
    // Switching to 1104 hides the load button and the DPI field, and 1106 brings the file kind
    // back; the 600 typed before the switch is still what gets stored.
    Click(1104);
    EXPECT_FALSE(load->isVisibleTo(dialog.get()));
    EXPECT_FALSE(dpi->isVisibleTo(dialog.get()));
    Click(1106);
    Exit();
    EXPECT_EQ(archive->Stored().at(QStringLiteral("SCAN")), QStringLiteral("FILE"));
    EXPECT_EQ(archive->Stored().at(QStringLiteral("DPI")), QStringLiteral("600"));
}

TEST_F(ScanDialog, EnterNeverClosesTheDialog)
{
    Open(Values({{"SCAN", "FILE"}, {"DPI", "500"}}));
    // Return and Enter go to the name, DPI, count, finger list, "Scan" and "Current" controls in
    // turn, and the dialog must stay open after each.
    for (int id : {1013, 1217, 1218, 1037, 1002, 1045})
        for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
            QWidget* control = dialog->Control(id);
            control->setFocus();
            SendKey(control, key);
            ASSERT_TRUE(dialog->isVisible()) << id;
        }
    // Enter also reached "Scan" (1002), yet the source was never asked for a capture.
    EXPECT_EQ(source.captures, 0) << "Enter on a button clicks nothing";
    // Esc and the close box leave through Exit, which stores the record.
    SendKey(Get<QLineEdit>(1013), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(archive->Stored().count(QStringLiteral("BD")), 1u);
    Reopen();
    Type(Get<QLineEdit>(1013), QStringLiteral("Closed"));
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(archive->Stored().at(QStringLiteral("NAME")), QStringLiteral("Closed"));
}

// The finger list leaves Tab, Shift+Tab and Ctrl+Tab to the dialog, so the keyboard
// reaches "Scan", the kinds and "Exit" without changing the finger; arrows move it.
TEST_F(ScanDialog, TabLeavesTheFingerListAndArrowsMoveTheFinger)
{
    // Opens on finger 2 with an empty record.
    Open({}, 2);
    auto* list = Get<QTableWidget>(1037);
    // Timer 2 is the one that follows a list change; waiting until it stops lets any finger change
    // the key may have caused take effect before the check.
    const auto settled = [&] {
        QApplication::processEvents();
        return WaitFor([&] { return !dialog->IsTimerActive(2); });
    };
    const auto expectFingerTwo = [&](const char* after) {
        ASSERT_TRUE(settled());
        EXPECT_EQ(dialog->Session().currentFinger, 2) << after;
        EXPECT_EQ(list->currentRow(), kFingerRow[2]) << after;
    };
    list->setFocus();
    ASSERT_TRUE(list->hasFocus());

    // Ctrl+Tab on the list must neither move the row nor change the finger.
    SendKey(list, Qt::Key_Tab, QString(), Qt::ControlModifier);
    expectFingerTwo("Ctrl+Tab");
    SendKey(list, Qt::Key_Backtab, QString(), Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), dialog->Control(1045)) << "Shift+Tab goes back to \"Current\"";
    expectFingerTwo("Shift+Tab");

    list->setFocus();
    SendKey(list, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), list);
    // Tab is pressed at most 30 times, gathering each focused widget, until "Scan", "Exit" and
    // some radio button have all been seen; the bound ends the loop if focus cycles without
    // reaching them.
    std::set<QWidget*> reached;
    bool kind = false;
    for (int i = 0; i < 30 && !(reached.count(dialog->Control(1002)) && reached.count(dialog->Control(2)) && kind);
         ++i) {
        QWidget* at = QApplication::focusWidget();
        reached.insert(at);
        kind = kind || qobject_cast<QRadioButton*>(at);
        SendKey(at, Qt::Key_Tab);
    }
    EXPECT_TRUE(reached.count(dialog->Control(1002))) << "Scan";
    EXPECT_TRUE(kind) << "a scanner kind";
    EXPECT_TRUE(reached.count(dialog->Control(2))) << "Exit";
    expectFingerTwo("Tab");

    list->setFocus();
    // Only the arrow keys move the finger: Down goes from 2 to 3.
    SendKey(list, Qt::Key_Down);
    EXPECT_TRUE(WaitFor([&] { return dialog->Session().currentFinger == 3; }));
    Exit();
}

TEST_F(ScanDialog, ScanCountIsClampedAndStored)
{
    // The scan count field starts at 1 on a fresh archive.
    Open({});
    auto* count = Get<QLineEdit>(1218);
    EXPECT_EQ(count->text(), QStringLiteral("1"));
    // Values are clamped into 1..100: "0" becomes 1 and "250" becomes 100, and each clamped value
    // is saved under the profile's nScanImg key.
    Type(count, QStringLiteral("0"));
    EXPECT_EQ(count->text(), QStringLiteral("1"));
    EXPECT_TRUE(Get<QPushButton>(1002)->isEnabled());
    EXPECT_EQ(ProgramSettings().value(ProfileKey("nScanImg")).toInt(), 1);
    Type(count, QStringLiteral("250"));
    EXPECT_EQ(count->text(), QStringLiteral("100"));
    EXPECT_EQ(ProgramSettings().value(ProfileKey("nScanImg")).toInt(), 100);
    // An empty count disables "Scan" but leaves both the saved setting and the cycle at the last
    // valid value, 100.
    Type(count, QString());
    EXPECT_FALSE(Get<QPushButton>(1002)->isEnabled());
    EXPECT_EQ(ProgramSettings().value(ProfileKey("nScanImg")).toInt(), 100);
    EXPECT_EQ(dialog->Session().cycle.ScanCount(), 100);
}

TEST_F(ScanDialog, HeadingRowShowsTheGreyPlaceholder)
{
    // Finger 0 gets an image so that the preview has something to draw before the heading row is
    // chosen.
    CDibImage print = PatternImage(192, 288, 0);
    CopyImage(print, images.images[0]);
    Open({});
    auto* list = Get<QTableWidget>(1037);
    EXPECT_EQ(list->selectedItems().value(0)->row(), 1);
    // Row 7 holds no finger: selecting it sets the current finger to -1 and the preview to plain
    // grey.
    list->selectRow(7);
    ASSERT_TRUE(WaitFor([&] { return dialog->Session().currentFinger == -1; }));
    ASSERT_TRUE(WaitFor([&] { return !dialog->IsTimerActive(1); }));
    const QImage shown = dialog->Preview().grab().toImage();
    // The centre and the corner are both 128 grey, so the placeholder fills the whole preview.
    EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2), qRgb(128, 128, 128));
    EXPECT_EQ(shown.pixel(1, 1), qRgb(128, 128, 128));

    list->selectRow(kFingerRow[6]);
    ASSERT_TRUE(WaitFor([&] { return dialog->Session().currentFinger == 6; }));
    // A finger without an image shows the black background.
    ASSERT_TRUE(WaitFor([&] { return !dialog->IsTimerActive(1); }));
    // Once timer 1 stops, finger 6, which has no image, shows black.
    EXPECT_EQ(dialog->Preview().grab().toImage().pixel(20, 20), qRgb(0, 0, 0));
}

TEST_F(ScanDialog, LastScanOfFingerNineWritesAndSelectsFingerZero)
{
    // Finger 9 is the last, so a completed scan wraps round to finger 0.
    Open({}, 9);
    CDibImage scan = PatternImage(192, 288, 21);
    const QByteArray expected = PixelBytes(scan);
    // Queue in order: a failed capture, an all-black 512 x 576 frame, then the real pattern; each
    // click of "Scan" uses one entry.
    source.AddFailure();
    source.Add(UniformImage(512, 576, 8, 0));
    source.Add(std::move(scan));
    Click(1002);
    EXPECT_TRUE(images.images[9].IsNull()) << "a failed capture is no scan";
    Click(1002);
    EXPECT_TRUE(images.images[9].IsNull()) << "a black frame is no scan";
    // Timer 4 is not started after the black frame, so a rejected frame does not move on to the
    // next finger.
    EXPECT_FALSE(dialog->IsTimerActive(4));
    Click(1002);
    CDibImage written;
    ASSERT_TRUE(written.Load(archive->FingerPath(9)));
    EXPECT_EQ(PixelBytes(written), expected);
    // Only after a good scan is written does timer 4 run; it then selects finger 0, whose row is
    // 1.
    EXPECT_TRUE(dialog->IsTimerActive(4));
    ASSERT_TRUE(WaitFor([&] { return dialog->Session().currentFinger == 0; }));
    EXPECT_EQ(Get<QTableWidget>(1037)->selectedItems().value(0)->row(), 1);
}

TEST_F(ScanDialog, FailedWriteIsToldOnceAndStaysOnTheFinger)
{
    Open({}, 3);
    // A folder at the bitmap's path makes the write fail.
    ASSERT_TRUE(QDir().mkpath(archive->FingerPath(3)));
    source.Add(PatternImage(192, 288, 8));
    MessageBoxRecorder boxes;
    Click(1002);
    // The failure is told in exactly one message box, and the cycle neither starts timer 4 nor
    // leaves finger 3.
    EXPECT_EQ(boxes.texts.size(), 1);
    EXPECT_FALSE(dialog->IsTimerActive(4));
    QApplication::processEvents();
    // Pending events are processed first, so a delayed move to another finger would show up here.
    EXPECT_EQ(dialog->Session().currentFinger, 3);
    Exit();
    EXPECT_EQ(boxes.texts.size(), 1);
}

TEST_F(ScanDialog, FailedRecordSaveIsToldAndExitStillCloses)
{
    Open({});
    // A folder in the place of "db.txt" blocks its replacement.
    const QString dbPath = JoinPath(archive->doc->currentFolder, QStringLiteral("db.txt"));
    // db.txt is removed and a folder made at its path, so the record cannot be written when the
    // dialog is left.
    ASSERT_TRUE(QFile::remove(dbPath));
    ASSERT_TRUE(QDir().mkpath(dbPath));
    MessageBoxRecorder boxes;
    Exit();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(dbPath)) << boxes.texts[0].toStdString();
}

// The record's folder went from outside while the card still showed it: leaving the
// dialog names the record's own "db.txt" and why it was not written.
TEST_F(ScanDialog, WithTheRecordFolderGoneExitNamesItsDbTxtAndWhy)
{
    // The record folder is removed before any dialog exists, so the card is opened on a folder
    // that is already gone.
    archive = std::make_unique<TempArchive>();
    const QString folder = archive->doc->currentFolder;
    ASSERT_TRUE(QDir(folder).removeRecursively());
    MessageBoxRecorder boxes;
    // On leaving, the message is exactly the FileErrorText for db.txt with the missing-folder
    // reason, and the folder is not made again.
    Reopen();
    Exit();
    EXPECT_EQ(boxes.texts,
              QStringList{FileErrorText(JoinPath(folder, "db.txt"), true, "The record folder does not exist.")});
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A file in the place of the record's folder refuses the finger's bitmap: the message
// gives the system's reason.
TEST_F(ScanDialog, FingerBitmapRefusedByAFileInTheFoldersPlaceSaysWhy)
{
    Open({}, 3);
    const QString folder = archive->doc->currentFolder;
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        // The QFile closes at the end of this scope, leaving an empty file where the record folder
        // was.
        QFile file(folder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    source.Add(PatternImage(192, 288, 8));
    MessageBoxRecorder boxes;
    Click(1002);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], FileErrorText(archive->FingerPath(3), true, qt_error_string(ENOTDIR)));
}

TEST_F(ScanDialog, ThreeScansShowTheScanNumberAndKeepTheOldFile)
{
    // With nScanImg "3", one cycle takes three scans of finger 1 before anything is written.
    Open({}, 1, "3");
    CDibImage old = PatternImage(192, 288, 77);
    ASSERT_TRUE(old.Save(archive->FingerPath(1)));
    const QByteArray oldFile = FileBytes(archive->FingerPath(1));
    // Three prints are queued, but only two are used before the restart.
    for (uint32_t seed : {5u, 6u, 7u})
        source.Add(PrintImage(pg::PrintClass::RightLoop, seed));
    auto* number = Get<QLineEdit>(1219);
    EXPECT_EQ(number->text(), QStringLiteral("1"));
    Click(1002);
    Click(1002);
    // After two scans the number reads 3: the number of the next scan, not the count done.
    EXPECT_EQ(number->text(), QStringLiteral("3"));
    // An unfinished cycle leaves the finger's file as it was.
    EXPECT_EQ(FileBytes(archive->FingerPath(1)), oldFile);
    // A click into the scan number restarts the cycle.
    number->setFocus();
    QApplication::processEvents();
    // Focus in the number field resets the cycle to 1, and the leftover seed-7 print stays queued.
    EXPECT_EQ(number->text(), QStringLiteral("1"));
    source.Add(PrintImage(pg::PrintClass::Arch, 8));
    source.Add(PrintImage(pg::PrintClass::Whorl, 9));
    // These three clicks use the seed-7 print, the Arch and the Whorl, which completes a cycle of
    // three: the file is replaced and the number is back at 1.
    Click(1002);
    Click(1002);
    Click(1002);
    EXPECT_NE(FileBytes(archive->FingerPath(1)), oldFile);
    EXPECT_EQ(number->text(), QStringLiteral("1"));
    Exit();
}

TEST_F(ScanDialog, LoadCutsAPrintOutOfAFile)
{
    Open(Values({{"SCAN", "FILE"}, {"DPI", "500"}}), 7);
    pg::PrintSpec spec;
    // 18 mm at 500 dpi is 354.3 px and 26 mm is 511.8 px, so the frame is 354 x 512.
    spec.frame = {354, 512, 18.0, 26.0};  // 500 dpi
    CDibImage picture = PrintImage(spec);
    const QString path = archive->dir.filePath(QStringLiteral("finger.png"));
    ASSERT_TRUE(picture.Save(path));
    QString title;
    int runs = 0;
    // The file chooser and the cut-out runner are replaced so that no real dialog opens; the
    // runner counts its runs and accepts at once.
    dialog->SetFileChooser([&] { return path; });
    dialog->SetCutOutRunner([&](CDlgImgScan& cut) {
        ++runs;
        title = cut.windowTitle();
        cut.accept();
        return true;
    });
    Click(1003);
    EXPECT_EQ(runs, 1);
    // Finger 7 is titled as the right hand's middle finger.
    EXPECT_EQ(title, QStringLiteral("Right hand Middle finger"));
    CDibImage written;
    ASSERT_TRUE(written.Load(archive->FingerPath(7)));
    EXPECT_EQ(written.GetWidth(), 192);
    EXPECT_EQ(written.GetHeight(), 288);
    // The frame sits on the picture's centre: 9.2 x 14 mm of it at 500 dpi.
    const int sw = 181, sh = 276, sx = 177 - sw / 2, sy = 256 - sh / 2;
    // 9.2 mm is 181 px and 14 mm is 276 px, centred on 177, 256 so sx = 87 and sy = 118; each
    // output pixel takes the source pixel at its scaled place, so row 287 reads 118 + 276*287/288
    // = 393 and column 191 reads 87 + 181*191/192 = 267.
    for (int i : {0, 100, 287})
        for (int c : {0, 95, 191})
            EXPECT_EQ(written.Row(i)[c], picture.Row(sy + sh * i / 288)[sx + sw * c / 192]) << i << "," << c;
    EXPECT_TRUE(WaitFor([&] { return dialog->Session().currentFinger == 8; }));

    // An unreadable file and a cancelled cut-out change nothing.
    const QByteArray before = FileBytes(archive->FingerPath(8));
    // An empty file cannot be read as a picture, so the runner is never called and `runs` stays at
    // 1.
    const QString broken = archive->dir.filePath(QStringLiteral("broken.bmp"));
    ASSERT_TRUE(QFile(broken).open(QIODevice::WriteOnly));
    dialog->SetFileChooser([&] { return broken; });
    Click(1003);
    EXPECT_EQ(runs, 1);
    dialog->SetFileChooser([&] { return path; });
    // A runner that returns false is a cancelled cut-out, and finger 8 keeps its file and its
    // empty image.
    dialog->SetCutOutRunner([&](CDlgImgScan&) { return false; });
    Click(1003);
    EXPECT_EQ(FileBytes(archive->FingerPath(8)), before);
    EXPECT_TRUE(images.images[8].IsNull());
    Exit();
}

// The picture dragged wholly out of the enlarged cut-out's frame gives an all-white
// cut: OK then replaces nothing and the cycle stays where it is.
TEST_F(ScanDialog, CutWithoutPicturePixelsReplacesNothing)
{
    // Finger 7 starts with a good image both in memory and on disk, and nScanImg "2" means a cycle
    // needs two cut-outs.
    CDibImage good = PrintImage(pg::PrintClass::Whorl, 12);
    CopyImage(good, images.images[7]);
    Open(Values({{"SCAN", "FILE"}, {"DPI", "500"}}), 7, "2");
    ASSERT_TRUE(good.Save(archive->FingerPath(7)));
    const QByteArray goodFile = FileBytes(archive->FingerPath(7));
    pg::PrintSpec spec;
    spec.frame = {354, 512, 18.0, 26.0};  // 500 dpi
    const QString path = archive->dir.filePath(QStringLiteral("finger.png"));
    ASSERT_TRUE(PrintImage(spec).Save(path));
    dialog->SetFileChooser([&] { return path; });
    bool allWhite = false;
    dialog->SetCutOutRunner([&](CDlgImgScan& cut) {
        cut.resize(1200, 900);
        cut.CutOut().Update(1200, 900);
        // Dragging 900 px in the enlarged 1200 x 900 cut-out moves the picture wholly out of the
        // frame.
        cut.CutOut().Drag(900, 0);
        cut.accept();
        const CDibImage& result = cut.Result();
        const uint8_t* bits = result.PixelMemory();
        // The result counts as all white only if it is 192 wide and every pixel byte is 255.
        allWhite = result.GetWidth() == 192
                   && std::all_of(bits, bits + result.PixelBytes(), [](uint8_t p) { return p == 255; });
        return true;
    });
    // Pressed twice, since a white cut that still counted would bring the second press to the end
    // of the two-scan cycle.
    for (int press = 0; press < 2; ++press) {
        Click(1003);
        EXPECT_TRUE(allWhite) << "the frame lies wholly off the picture";
        EXPECT_EQ(PixelBytes(images.images[7]), PixelBytes(good));
        EXPECT_EQ(FileBytes(archive->FingerPath(7)), goodFile);
        // The scan number staying at 1 shows that the white cut did not advance the cycle.
        EXPECT_EQ(Get<QLineEdit>(1219)->text(), QStringLiteral("1"));
        EXPECT_FALSE(dialog->IsTimerActive(4));
    }
    Exit();
}

TEST_F(ScanDialog, GrabsOfTheUsbAndFileKinds)
{
    CDibImage print = PrintImage(pg::PrintClass::Whorl, 3);
    CopyImage(print, images.images[2]);
    Open(Values({{"NAME", "Ann Lee"}, {"SCAN", "LMUSB"}}), 2);
    // The preview is grabbed only after timer 1 stops, so finger 2's print is already drawn.
    ASSERT_TRUE(WaitFor([&] { return !dialog->IsTimerActive(1); }));
    const QImage shown = dialog->Preview().grab().toImage();
    EXPECT_NE(shown.pixel(shown.width() / 2, shown.height() / 2), qRgb(0, 0, 0));
    Grab(*dialog, "scan-dialog-usb.png");
    Click(1106);
    Type(Get<QLineEdit>(1217), QStringLiteral("500"));
    // Pending events are processed so that the file kind's controls are shown before the grab.
    QApplication::processEvents();
    Grab(*dialog, "scan-dialog-file.png");
    Exit();
}

TEST_F(ScanDialog, FingerprintEngineKindWithoutAnEngineReadsAsUsb)
{
    archive = std::make_unique<TempArchive>();
    // "Scanner" is a plain key, not a profile one; it is set after TempArchive has cleared the
    // settings and before the dialog reads them.
    ProgramSettings().setValue(QStringLiteral("Scanner"), QStringLiteral("5"));
    Reopen();
    EXPECT_TRUE(Get<QAbstractButton>(1103)->isChecked());
    EXPECT_FALSE(Get<QAbstractButton>(1105)->isEnabled());
    EXPECT_EQ(dialog->Session().kind, 3);
    EXPECT_EQ(dialog->ScannerControl().GetKind(), 3);
    // Without an engine, control 1040 is never created, and the stored kind falls back to LMUSB.
    EXPECT_EQ(dialog->Control(1040), nullptr);
    Exit();
    EXPECT_EQ(archive->Stored().at(QStringLiteral("SCAN")), QStringLiteral("LMUSB"));
}

// With an engine installed: control 1040 exists, the kind is offered, the engine's image
// event reaches the wrapper and a scan takes its image upright.
TEST_F(ScanDialog, FingerprintEngineKindScansThroughTheEngine)
{
    RegisterFakeZk();
    QTemporaryDir working;
    const QString oldCurrent = QDir::currentPath();
    // The current directory is changed to a temporary one, because the engine's scan also leaves
    // 1.bmp in the current directory.
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    Open(Values({{"SCAN", "ZK"}}), 4);
    // With no capture source, "Scan" takes its image from the engine.
    dialog->SetCaptureSource(nullptr);
    EXPECT_NE(dialog->Control(1040), nullptr);
    EXPECT_TRUE(Get<QAbstractButton>(1105)->isEnabled());
    EXPECT_TRUE(Get<QAbstractButton>(1105)->isChecked());
    EXPECT_EQ(dialog->ScannerControl().GetKind(), 5);
    EXPECT_TRUE(Zk().calls.contains(QStringLiteral("26")));
    EXPECT_EQ(dialog->ScannerControl().GetZkEngine().GetState(), CZkEngine::kOpen);

    Click(1002);  // no image yet: no scan
    EXPECT_TRUE(images.images[4].IsNull());
    ASSERT_TRUE(Zk().fire);
    bool param = false;
    // Firing the fake engine's image event gives the engine an image; before that, a click of
    // "Scan" stores nothing.
    Zk().fire(&param);
    EXPECT_TRUE(dialog->ScannerControl().GetZkEngine().HasImage());
    Click(1002);
    ASSERT_EQ(images.images[4].GetWidth(), 300);
    ASSERT_EQ(images.images[4].GetHeight(), 400);
    // The engine's top-left square is still at row 0 in the stored image, so the image is taken
    // upright.
    EXPECT_EQ(images.images[4].Row(0)[0], 255) << "the engine's top-left square stays at the top";
    EXPECT_EQ(images.images[4].Row(399)[299], FakeZkPixel(299, 399, 300, 400));
    EXPECT_EQ(GetPathStatus(archive->FingerPath(4)), PathFile);
    EXPECT_EQ(GetPathStatus(working.filePath(QStringLiteral("1.bmp"))), PathFile);
    Exit();
    EXPECT_EQ(archive->Stored().at(QStringLiteral("SCAN")), QStringLiteral("ZK"));
    // The dialog is destroyed while the fake engine is still registered, and only then are the
    // directory restored and the fake removed.
    dialog.reset();
    QDir::setCurrent(oldCurrent);
    UnregisterFakeZk();
}
