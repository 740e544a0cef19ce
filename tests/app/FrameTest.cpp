/*
 * Tests the main window. It covers the table that turns a CommandContext into each command's
 * enabled, checked and visible state, and how menu and toolbar actions follow the document. It
 * also covers keys and tooltips, display settings saved into the shown record, the dialog
 * commands, changing the archive folder, deleting records (including partial failures), and
 * commands acting on a record just clicked in the list. FrameTest starts a CTessaApp on a
 * temporary archive with the English language file and zero shell waits. It keeps the frame,
 * document, card view and list view for the tests. ScriptedBoxes records the message boxes shown
 * and answers them from its arguments.
 */
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "BusyEntry.h"
#include "core/AtomicFile.h"
#include "core/RecordStore.h"
#include "scan/FingerScanDlg.h"
#include "shell/CommandRules.h"
#include "shell/MenuTable.h"
#include "shell/Waits.h"
#include "ui/DBView.h"
#include "ui/Desktop.h"
#include "ui/MainFrame.h"
#include "ui/TessaApp.h"
#include "ui/TessaView.h"
#include "ui/UserDBDirectoryDlg.h"

using namespace tessa;
using namespace tessa::test;

namespace {

// A key press as the platform delivers it after its shortcuts did not match it.
struct PlatformKeyPress : QKeyEvent {
    // The text is "+" for the plus key and "-" otherwise, since only those two keys are built
    // here.
    PlatformKeyPress(Qt::Key key, Qt::KeyboardModifiers modifiers)
        : QKeyEvent(QEvent::KeyPress, key, modifiers, key == Qt::Key_Plus ? QStringLiteral("+") : QStringLiteral("-"))
    {
        // Marking the event spontaneous makes notify() treat it as platform input. The window's
        // own key handling then sees it, not the shortcut map again.
        QSpontaneKeyEvent::setSpontaneous(this);
    }
};

// Every command the main window carries.
QList<int> AllCommands()
{
    // Collects the command ids of the main menu table, so every check covers every menu item.
    QList<int> ids;
    for (const MenuItemDef& item : MainMenuItems())
        ids << item.commandId;
    // kCmdContrast is appended so the contrast command is checked too.
    ids << kCmdContrast;
    return ids;
}

// The hints of the updates the main window sent (the list answers each with its own).
QList<int> FrameHints(const QSignalSpy& spy)
{
    // Updated carries the sending view and a hint. Only entries with a null sender are kept. For
    // example, [(null,0),(list,0),(null,0)] gives {0,0}.
    QList<int> hints;
    for (const QList<QVariant>& update : spy) {
        if (update[0].value<QObject*>() == nullptr)
            hints << update[1].toInt();
    }
    return hints;
}

TEST(CommandRules, Table)
{
    // These commands need a current record, so they are disabled in every context without one.
    const QList<int> recordCommands = {kCmdPrint, kCmdPrintPreview, kCmdDeleteRecord,
                                       kCmdAnalyse, kCmdTestA,        kCmdPersonalInfo};
    struct Case {
        CommandContext context;
        QList<int> disabled;
        QList<int> checked;
    };
    // A default context has zoom 1, so Zoom Out is disabled there. It has no help file, so Help is
    // disabled too.
    CommandContext none;  // no record, zoom 1, by date, contrast on
    CommandContext record = none;
    // Zoom 6 is the top step, so only Zoom In is disabled in this context.
    record.recordCurrent = true, record.zoom = 6, record.sort = kSortByName, record.helpFile = true;
    // processImg 0 turns contrast off, so Contrast is not checked here, while inversion and
    // leadership are.
    record.processImg = 0, record.inversion = 1, record.leadership = 1;
    // With two languages and language 1 current, kCmdLanguage0 + 1 is the checked language item.
    record.languageCount = 2, record.currentLanguage = 1;
    CommandContext compat = none;
    // Zoom 3 is a middle step, so both zoom commands stay enabled. There is still no record and no
    // help file.
    compat.sort = kSortByCompat, compat.zoom = 3;
    const Case cases[] = {
        {none, recordCommands + QList<int>{kCmdZoomOut, kCmdHelp}, {kCmdSortByDate, kCmdContrast}},
        {record, {kCmdZoomIn}, {kCmdSortByName, kCmdInversion, kCmdLeadership, kCmdLanguage0 + 1}},
        {compat, recordCommands + QList<int>{kCmdHelp}, {kCmdSortByCompat, kCmdContrast}},
    };
    for (const Case& c : cases) {
        for (const int id : AllCommands()) {
            SCOPED_TRACE(id);
            // Every command is checked against every context, so a command that is missing from a
            // row's lists must come out enabled and unchecked.
            const CommandState state = EvaluateCommand(id, c.context);
            EXPECT_EQ(state.enabled, !c.disabled.contains(id));
            EXPECT_EQ(state.checked, c.checked.contains(id));
        }
    }
    // Language items beyond the languages found are hidden.
    EXPECT_TRUE(EvaluateCommand(kCmdLanguage0 + 1, record).visible);
    EXPECT_FALSE(EvaluateCommand(kCmdLanguage0 + 2, record).visible);
    // The default context has no languages, so even the first language item is hidden.
    EXPECT_FALSE(EvaluateCommand(kCmdLanguage0, none).visible);
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Zero waits keep the shell's delays from stalling each test.
        SetShellWaits({0, 0, 0});
        // The archive path is stored before InitInstance, so the app opens the temporary archive.
        Settings().setValue("DBPath", Root());
        // The English language file gives the texts that the tests compare, such as "Delete
        // current record?".
        ASSERT_TRUE(QFile::copy(QStringLiteral(TESSA_LANG_DIR "/English.lng"), folders.ProgramFile("English.lng")));
        ASSERT_TRUE(app.IsReady());
        ASSERT_TRUE(app.InitInstance({}));
        // The frame and its views are kept for every test. They stay valid until ExitInstance in
        // TearDown.
        frame = app.GetMainFrame();
        ASSERT_NE(frame, nullptr);
        doc = frame->GetDocument();
        card = frame->GetCardView();
        list = frame->GetListView();
    }
    void TearDown() override
    {
        // The app is shut down before the hooks are cleared, so no hook is replaced while windows
        // still use it.
        app.ExitInstance();
        SetShellWaits({});
        SetDesktopHooks({});
        CRecordStore::SetClock({});
    }

    QString Root() const { return folders.archive.path(); }
    QString Folder(const char* id) const { return JoinPath(Root(), QString::fromLatin1(id)); }

    // A record that the list and the card show.
    void ShowRecord(const char* id)
    {
        // The record holds only an ID and a NAME, written under the archive root.
        ASSERT_TRUE(WriteRecord(Root(), id, QByteArray("ID\t") + id + "\r\nNAME\tN" + id + "\r\n"));
        doc->currentFolder = Folder(id);
        // UpdateAllViews makes the list read the new record. The card is loaded directly so it
        // shows the record at once.
        doc->UpdateAllViews(nullptr, 0);
        card->LoadRecord(doc->currentFolder);
        // Runs the queued updates, so the menu and toolbar states are current when the test goes
        // on.
        QApplication::processEvents();
    }

    void Activate()
    {
        // Key clicks reach the frame's shortcuts only while its window is active, so the test
        // waits for that.
        frame->show();
        QApplication::setActiveWindow(frame);
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    }

    AppFolders folders;
    CTessaApp app;
    CMainFrame* frame = nullptr;
    CTessaDoc* doc = nullptr;
    CTessaView* card = nullptr;
    CDBView* list = nullptr;
};

}  // namespace

TEST_F(FrameTest, MenuAndToolbarFollowTheDocument)
{
    // Compares each action, and its toolbar button when there is one, with the state table for the
    // current document.
    const auto expectStatesOfTable = [&] {
        const CommandContext context = MakeCommandContext(*doc);
        for (const int id : AllCommands()) {
            SCOPED_TRACE(id);
            QAction* action = frame->GetAction(id);
            ASSERT_NE(action, nullptr);
            const CommandState state = EvaluateCommand(id, context);
            EXPECT_EQ(action->isVisible(), state.visible);
            // A hidden item counts as disabled.
            EXPECT_EQ(action->isEnabled(), state.enabled && state.visible);
            EXPECT_EQ(action->isChecked(), state.checked);
            if (QWidget* button = frame->GetToolBar()->widgetForAction(action)) {
                EXPECT_EQ(button->isEnabled(), state.enabled);
                EXPECT_EQ(qobject_cast<QToolButton*>(button)->isChecked(), state.checked);
            }
        }
    };
    expectStatesOfTable();
    // At start there is no record and no help file, so both commands are off.
    EXPECT_FALSE(frame->GetAction(kCmdDeleteRecord)->isEnabled());
    EXPECT_FALSE(frame->GetAction(kCmdHelp)->isEnabled());

    // A change of the document renews the states once the views have taken it.
    ShowRecord("20240101000001");
    // Zoom 6 and compat sort match the record row of the table: Zoom In disabled and Sort by
    // Compat checked.
    doc->zoom = 6;
    doc->sort = kSortByCompat;
    doc->inversion = 1;
    doc->UpdateAllViews(nullptr, 0);
    QApplication::processEvents();
    expectStatesOfTable();
    EXPECT_TRUE(frame->GetAction(kCmdDeleteRecord)->isEnabled());
    EXPECT_FALSE(frame->GetAction(kCmdZoomIn)->isEnabled());
    EXPECT_TRUE(frame->GetAction(kCmdSortByCompat)->isChecked());

    // The help file is looked for when a menu opens.
    ASSERT_TRUE(WriteBytes(folders.ProgramFile("Tessivo.html"), "<html></html>"));
    // Emitting aboutToShow runs the help-file lookup without opening the menu.
    emit frame->GetMenu(kMenuHelp)->aboutToShow();
    EXPECT_TRUE(frame->GetAction(kCmdHelp)->isEnabled());
    expectStatesOfTable();
}

TEST_F(FrameTest, ToolbarButtonsTipsAndKeys)
{
    QToolBar* toolbar = frame->GetToolBar();
    // The loop maps each toolbar action back to a command id. A separator maps to 0, and the order
    // list must equal ToolbarCommands().
    EXPECT_EQ(toolbar->iconSize(), QSize(32, 32));
    QList<int> order;
    for (QAction* action : toolbar->actions()) {
        int shown = 0;
        for (const int id : AllCommands()) {
            if (frame->GetAction(id) == action)
                shown = id;
        }
        // An entry is a separator exactly when it matches no command.
        EXPECT_EQ(shown == 0, action->isSeparator());
        EXPECT_TRUE(action->isSeparator() || !action->icon().isNull()) << shown;
        order << shown;
    }
    EXPECT_EQ(order, QList<int>(ToolbarCommands().begin(), ToolbarCommands().end()));
    // A tip carries the shortcut when the command has one ("Ctrl+P", "F6"); Analyse has no
    // shortcut, so its tip is the bare name.
    EXPECT_EQ(frame->GetAction(kCmdPrint)->toolTip(), "Print... Ctrl+P");
    EXPECT_EQ(frame->GetAction(kCmdAnalyse)->toolTip(), "Analise");
    EXPECT_EQ(frame->GetAction(kCmdContrast)->toolTip(), "Contrast increasing F6");

    Activate();
    // Buttons without a tip of their own show none.
    QWidget* zoomIn = toolbar->widgetForAction(frame->GetAction(kCmdZoomIn));
    // The tooltip event is sent straight to the button, and the tooltip must stay hidden
    // afterwards.
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), zoomIn->mapToGlobal(QPoint(4, 4)));
    QToolTip::hideText();
    QApplication::sendEvent(zoomIn, &help);
    EXPECT_FALSE(QToolTip::isVisible());

    // Keys run enabled commands only.
    QTest::keyClick(frame, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(doc->zoom, 2);
    // Two presses of Ctrl+Minus: the first goes from 2 to 1. The second does nothing, because Zoom
    // Out is disabled at 1.
    QTest::keyClick(frame, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    QTest::keyClick(frame, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(doc->zoom, 1);
    // Where the platform's shortcuts miss the keypad keys (X11), they come as plain key
    // presses to the widget with the focus; the main keyboard's plus is no zoom key.
    struct KeyCase {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int zoom;
    };
    // Starting from zoom 1 the steps give 2, 3, 2. The main keyboard's plus leaves the zoom at 2,
    // and the last minus gives 1.
    const KeyCase keyCases[] = {{Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 2},
                                {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 3},
                                {Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, 2},
                                {Qt::Key_Plus, Qt::ControlModifier, 2},
                                {Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, 1}};
    for (const KeyCase& c : keyCases) {
        // The press goes to the focus widget when there is one, as platform input would.
        QWidget* target = frame->focusWidget() ? frame->focusWidget() : frame;
        PlatformKeyPress press(c.key, c.modifiers);
        // As the platform delivers it: spontaneous, so not offered to the shortcuts again.
        QApplication::instance()->notify(target, &press);
        EXPECT_EQ(doc->zoom, c.zoom) << c.key << " " << c.modifiers;
    }
    // F6 toggles contrast. It starts on, so one press sets processImg to 0 and unchecks the
    // action.
    QTest::keyClick(frame, Qt::Key_F6);
    EXPECT_EQ(doc->processImg, 0);
    EXPECT_FALSE(frame->GetAction(kCmdContrast)->isChecked());
    {
        // The box would be answered Yes, but Delete is disabled without a record, so no box
        // appears.
        ScriptedBoxes boxes({IdYes});
        QTest::keyClick(frame, Qt::Key_Delete);  // no record: disabled
        EXPECT_TRUE(boxes.shown.isEmpty());
    }
    // Ctrl+N creates a record, makes it current and lists it.
    QTest::keyClick(frame, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(doc->HasCurrentRecord());
    EXPECT_EQ(list->rowCount(), 1);
    {
        // Answering No keeps the record, so the list still has one row.
        ScriptedBoxes boxes({IdNo});
        QTest::keyClick(frame, Qt::Key_Delete);
        EXPECT_EQ(boxes.Texts(), QStringList{"Delete current record?"});
        EXPECT_EQ(boxes.shown[0].caption, "Delete");
        EXPECT_EQ(list->rowCount(), 1);
    }
    QStringList opened;
    // The first hook receives each URL to open. Returning true reports that a program took the
    // file.
    SetDesktopHooks({[&](const QUrl& url) {
                         opened << url.toLocalFile();
                         return true;
                     },
                     {}});
    // This press finds Help disabled. The single entry expected below proves it opened nothing.
    QTest::keyClick(frame, Qt::Key_F1);  // no help file: disabled
    ASSERT_TRUE(WriteBytes(folders.ProgramFile("Tessivo.html"), "<html></html>"));
    QTest::keyClick(frame, Qt::Key_F1);
    EXPECT_EQ(opened, QStringList{folders.ProgramFile("Tessivo.html")});

    // A desktop without a program for the help file: the user is told, not left waiting;
    // the file itself was readable.
    SetDesktopHooks({[](const QUrl&) { return false; }, {}});
    // The open hook now returns false, so the user gets a box naming the help file.
    ScriptedBoxes boxes;
    QTest::keyClick(frame, Qt::Key_F1);
    EXPECT_EQ(boxes.Texts(), QStringList{"No program to show \"" + folders.ProgramFile("Tessivo.html") + "\" was found."});
}

TEST_F(FrameTest, DisplaySettingsGoToTheShownRecord)
{
    // Without a shown record only the document changes.
    frame->GetAction(kCmdInversion)->trigger();
    EXPECT_EQ(doc->inversion, 1);
    EXPECT_TRUE(frame->GetAction(kCmdInversion)->isChecked());
    frame->GetAction(kCmdInversion)->trigger();
    EXPECT_EQ(doc->inversion, 0);

    // From here on, each toggle is written into the shown record's db.txt.
    ShowRecord("20240101000001");
    QSignalSpy updates(doc, &CTessaDoc::Updated);
    frame->GetAction(kCmdInversion)->trigger();
    frame->GetAction(kCmdContrast)->trigger();
    // A fresh store reads the saved file, proving the values reached disk: inversion on, contrast
    // off.
    CRecordStore store(Root());
    ASSERT_TRUE(store.Load(QStringLiteral("20240101000001")));
    EXPECT_EQ(store.Get("Inversion"), "1");
    EXPECT_EQ(store.Get("ProcessImg"), "0");
    // Two triggers give two frame updates, each with hint 0.
    EXPECT_EQ(FrameHints(updates), QList<int>({0, 0}));

    // A record that cannot be saved is reported: its ID names another record's folder,
    // where it may not save.
    ShowRecord("20240101000002");
    // The db.txt in folder ...02 claims ID ...09, while folder ...09 holds a different record.
    ASSERT_TRUE(WriteBytes(Folder("20240101000002") + "/db.txt",
                           "ID\t20240101000009\r\nInversion\t1\r\nNAME\tx\r\nProcessImg\t0\r\n"));
    const QByteArray other = "ID\t20240101000009\r\nNAME\tother\r\n";
    ASSERT_TRUE(QDir().mkpath(Folder("20240101000009")));
    ASSERT_TRUE(WriteBytes(Folder("20240101000009") + "/db.txt", other));
    // The card reloads from the folder whose file claims ID ...09, so the next save targets that
    // ID.
    card->LoadRecord(Folder("20240101000002"));
    {
        ScriptedBoxes boxes;
        // The refused save is reported in one box that names the clashing folder.
        frame->GetAction(kCmdInversion)->trigger();
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_TRUE(boxes.shown[0].text.contains("could not be written.")) << boxes.shown[0].text.toStdString();
        EXPECT_TRUE(boxes.shown[0].text.contains("The folder \"20240101000009\" belongs to another record."))
            << boxes.shown[0].text.toStdString();
    }
    // The other record's file is left byte for byte as it was.
    EXPECT_EQ(ReadBytes(Folder("20240101000009") + "/db.txt"), other);

    // The shown record's folder has become a file: the user is told, and the settings,
    // the buttons and the card stay as they were.
    ShowRecord("20240101000003");
    const int inversion = doc->inversion;
    const int processImg = doc->processImg;
    // The folder is replaced by a plain file of the same name, so db.txt under it cannot be
    // written.
    ASSERT_TRUE(QDir(Folder("20240101000003")).removeRecursively());
    ASSERT_TRUE(WriteBytes(Folder("20240101000003"), "a file"));
    // For both toggles the failed save is reported, and nothing changes: document values, checked
    // state, signals and the card's folder.
    for (const int id : {kCmdInversion, kCmdContrast}) {
        SCOPED_TRACE(id);
        const bool checked = frame->GetAction(id)->isChecked();
        ScriptedBoxes boxes;
        QSignalSpy changes(doc, &CTessaDoc::Updated);
        frame->GetAction(id)->trigger();
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_TRUE(boxes.shown[0].text.startsWith(FileErrorText(Folder("20240101000003") + "/db.txt", true)))
            << boxes.shown[0].text.toStdString();
        EXPECT_EQ(doc->inversion, inversion);
        EXPECT_EQ(doc->processImg, processImg);
        EXPECT_EQ(frame->GetAction(id)->isChecked(), checked);
        // A refused save sends no Updated signal at all.
        EXPECT_EQ(changes.size(), 0);
        EXPECT_EQ(card->GetRecordFolder(), Folder("20240101000003"));
    }

    // Leadership and the sort orders; the same order again tells nobody.
    frame->GetAction(kCmdLeadership)->trigger();
    EXPECT_EQ(doc->leadership, 1);
    QSignalSpy sorts(doc, &CTessaDoc::Updated);
    // Date order is already current, so choosing it again sends nothing.
    frame->GetAction(kCmdSortByDate)->trigger();
    EXPECT_EQ(sorts.size(), 0);
    EXPECT_TRUE(frame->GetAction(kCmdSortByDate)->isChecked());
    // A real change of order sends one frame update with hint 0.
    frame->GetAction(kCmdSortByName)->trigger();
    EXPECT_EQ(doc->sort, kSortByName);
    EXPECT_EQ(FrameHints(sorts), QList<int>{0});
    EXPECT_TRUE(frame->GetAction(kCmdSortByName)->isChecked());
    EXPECT_FALSE(frame->GetAction(kCmdSortByDate)->isChecked());
}

// Leadership and the questionnaire change what the card reports: the screen shows it at
// once, not only at the card's next redraw for another reason.
TEST_F(FrameTest, CardOnScreenFollowsLeadershipAndQuestionnaire)
{
    // The questionnaire file lets TestA run to its result box.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSA_LANG_DIR "/Questionnaire-English.txt"),
                            folders.ProgramFile("Questionnaire-English.txt")));
    // Zero delays let the card redraw within processEvents, so the comparisons below see the final
    // picture.
    CTessaView::SetRedrawDelays({0, 0});
    // The record carries values that leadership and the questionnaire change in the card's report.
    ASSERT_TRUE(WriteRecord(Root(), "20240101000001",
                            "ID\t20240101000001\r\nLeadership\t64%\r\nNAME\tN\r\nRight_Hemisphere\t47%\r\n"));
    doc->currentFolder = Folder("20240101000001");
    doc->UpdateAllViews(nullptr, 0);
    Activate();
    QApplication::processEvents();
    // The screen's part of the card (the window's backing store, not a fresh rendering)
    // against the card's drawing of what it shows now.
    const auto cardOnScreen = [this] {
        // Grabs the window as shown on screen, crops it to the card's viewport, and compares it
        // with a fresh rendering of the viewport. They are equal only if the screen is up to date.
        QWidget* viewport = card->viewport();
        const QImage window =
            frame->screen()->grabWindow(frame->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage drawn = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return window.copy(QRect(viewport->mapTo(frame, QPoint()), viewport->size())) == drawn;
    };
    ASSERT_TRUE(cardOnScreen());

    frame->GetAction(kCmdLeadership)->trigger();
    ASSERT_EQ(doc->leadership, 1);
    QApplication::processEvents();
    EXPECT_TRUE(cardOnScreen()) << "leadership";

    {
        // Every box is answered Yes until the questionnaire ends with its result box.
        ScriptedBoxes boxes({}, IdYes);
        frame->GetAction(kCmdTestA)->trigger();
        ASSERT_EQ(boxes.shown.last().caption, "Questionnaire result");
    }
    QApplication::processEvents();
    EXPECT_TRUE(cardOnScreen()) << "questionnaire";
    // Restores the redraw delays for later tests.
    CTessaView::SetRedrawDelays({});
}

TEST_F(FrameTest, DialogCommandsNeedARecordAndTenPrints)
{
    QSignalSpy updates(doc, &CTessaDoc::Updated);
    // Without a current record the command does nothing, so no update is sent.
    frame->OnPersonalInfo();
    EXPECT_EQ(updates.size(), 0);

    ShowRecord("20240101000001");
    updates.clear();
    // The scan dialog runs modally: leave it at once.
    QTimer::singleShot(0, [] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        dialog->close();
    });
    frame->GetAction(kCmdPersonalInfo)->trigger();
    // Leaving the scan dialog sends one frame update with hint 1.
    EXPECT_EQ(FrameHints(updates), QList<int>{1});

    {
        ScriptedBoxes boxes;
        updates.clear();
        // Fingers 0 to 8 get images and finger 9 does not, so analysis must refuse.
        for (int finger = 0; finger < 9; ++finger)
            ASSERT_TRUE(card->GetFingerImage(finger)->Create(8, 8, 8));
        // The refusal shows one box and sends no update.
        frame->GetAction(kCmdAnalyse)->trigger();
        EXPECT_EQ(boxes.Texts(), QStringList{"All of 10 fingerprints are need for analysing!"});
        EXPECT_EQ(updates.size(), 0);
    }
    // With the tenth image in place, analysis opens its dialog instead of the refusal box.
    ASSERT_TRUE(card->GetFingerImage(9)->Create(8, 8, 8));
    ScriptedBoxes boxes;
    // The analysis dialog runs modally: close it as soon as it shows.
    QTimer::singleShot(0, [] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        dialog->close();
    });
    frame->GetAction(kCmdAnalyse)->trigger();
    EXPECT_TRUE(boxes.shown.isEmpty());
    // The analysis sends one hint-1 update and keeps the same record on the card.
    EXPECT_EQ(FrameHints(updates), QList<int>{1});
    EXPECT_EQ(card->GetRecordFolder(), Folder("20240101000001"));
}

TEST_F(FrameTest, NewArchiveFolderLeavesNoRecordCurrent)
{
    ShowRecord("20240101000001");
    QTemporaryDir other;
    // A second archive holds one record, named "There", for the list to show after the switch.
    ASSERT_TRUE(WriteRecord(other.path(), "20230101000001", "ID\t20230101000001\r\nNAME\tThere\r\n"));
    QSignalSpy updates(doc, &CTessaDoc::Updated);
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CUserDBDirectoryDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The dialog opens on the current archive, and the test types the new path over it.
        EXPECT_EQ(dialog->GetEdit()->text(), Root());
        dialog->GetEdit()->setText(other.path());
        dialog->GetOkButton()->click();
    });
    frame->GetAction(kCmdChangeArchive)->trigger();
    EXPECT_EQ(doc->archiveRoot, other.path());
    // The stored path ends with "/", while archiveRoot does not.
    EXPECT_EQ(Settings().value("DBPath").toString(), other.path() + "/");
    // Switching archives clears the current record and sends one hint-1 update. Record commands
    // are disabled until a new record is chosen.
    EXPECT_EQ(doc->currentFolder, "");
    EXPECT_EQ(FrameHints(updates), QList<int>{1});
    ASSERT_EQ(list->rowCount(), 1);
    // Column 1 of the list shows the record's name.
    EXPECT_EQ(list->item(0, 1)->text(), "There");
    for (const int id : {kCmdTestA, kCmdPersonalInfo, kCmdAnalyse, kCmdDeleteRecord})
        EXPECT_FALSE(frame->GetAction(id)->isEnabled()) << id;

    // Esc leaves everything as it was.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    // Closing the dialog without OK leaves the archive root unchanged.
    frame->GetAction(kCmdChangeArchive)->trigger();
    EXPECT_EQ(doc->archiveRoot, other.path());
}

TEST_F(FrameTest, OperatorSession)
{
    // An empty archive: two new records, sorted by name, the questionnaire on the
    // current one, then deleted.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSA_LANG_DIR "/Questionnaire-English.txt"),
                            folders.ProgramFile("Questionnaire-English.txt")));
    Activate();
    EXPECT_EQ(list->rowCount(), 0);
    // Two Ctrl+N presses give two distinct record folders, and the newer one becomes current.
    QTest::keyClick(frame, Qt::Key_N, Qt::ControlModifier);
    const QString first = doc->currentFolder;
    QTest::keyClick(frame, Qt::Key_N, Qt::ControlModifier);
    const QString second = doc->currentFolder;
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_NE(first, second);
    // The second record is selected in row 1 under the default date order.
    EXPECT_EQ(list->GetSelectedItem(), 1);
    // Re-sorting by name keeps the same record current.
    frame->GetAction(kCmdSortByName)->trigger();
    EXPECT_EQ(doc->currentFolder, second);

    {
        ScriptedBoxes boxes({}, IdYes);
        frame->GetAction(kCmdTestA)->trigger();
        // The dialog shows 54 boxes: 53 question boxes and one result box.
        ASSERT_EQ(boxes.shown.size(), 54);
        EXPECT_EQ(boxes.shown[0].caption, "Question 1 of 53");
        EXPECT_EQ(boxes.shown.last().caption, "Questionnaire result");
    }
    // The result file is written into the current record's folder. It has three CRLF-ended lines
    // and starts with "x: ".
    const QByteArray result = ReadBytes(JoinPath(second, QStringLiteral("testAr.txt")));
    EXPECT_EQ(result.count("\r\n"), 3);
    EXPECT_TRUE(result.startsWith("x: ")) << result.toStdString();

    // Deleting with Yes removes the folder, clears the current record and disables Delete.
    ScriptedBoxes boxes({IdYes});
    frame->GetAction(kCmdDeleteRecord)->trigger();
    EXPECT_EQ(GetPathStatus(second), PathMissing);
    EXPECT_EQ(doc->currentFolder, "");
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_FALSE(frame->GetAction(kCmdDeleteRecord)->isEnabled());
}

TEST_F(FrameTest, DeleteThatStopsPartWayShowsWhatIsLeft)
{
    // A read-only bitmap stays (the delete keeps those); the rest goes.
    ShowRecord("20240101000001");
    ShowRecord("20240101000002");
    // The first record stays untouched, so the list can still show one row after the delete.
    const QString kept = Folder("20240101000002") + "/1l.bmp";
    ASSERT_TRUE(WriteBytes(kept, "BM"));
    ASSERT_TRUE(WriteBytes(Folder("20240101000002") + "/2l.bmp", "BM"));
    // Owner read-only permission makes the delete keep this file.
    ASSERT_TRUE(QFile::setPermissions(kept, QFileDevice::ReadOwner));
    ASSERT_EQ(list->rowCount(), 2);
    ASSERT_EQ(card->GetRecordFolder(), Folder("20240101000002"));

    ScriptedBoxes boxes({IdYes});
    // The confirm box is followed by one box that names the kept file and why it stayed.
    frame->GetAction(kCmdDeleteRecord)->trigger();
    EXPECT_EQ(boxes.Texts(), QStringList({"Delete current record?",
                                          "The record could not be deleted completely.\nThe file \"" + kept +
                                              "\" stayed.\nIt is read-only."}));
    // Only the read-only bitmap is left in the folder.
    EXPECT_EQ(QDir(Folder("20240101000002")).entryList(QDir::Files), QStringList{"1l.bmp"});
    // The list and the card show what is left: the record has lost its "db.txt".
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_EQ(doc->currentFolder, "");
    EXPECT_EQ(card->GetRecordFolder(), "");
    EXPECT_FALSE(frame->GetAction(kCmdDeleteRecord)->isEnabled());
    // Write permission is restored so the temporary archive can be removed afterwards.
    QFile::setPermissions(kept, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(FrameTest, DeleteThatFailsPartWayGivesTheSystemsReason)
{
    // A bitmap that the system refuses to remove, as a busy device would.
    ShowRecord("20240101000002");
    // BusyEntry makes the system refuse to remove this file while it is in scope.
    const QString kept = Folder("20240101000002") + "/1l.bmp";
    ASSERT_TRUE(WriteBytes(kept, "BM"));
    ASSERT_TRUE(WriteBytes(Folder("20240101000002") + "/2l.bmp", "BM"));
    ScriptedBoxes boxes({IdYes});
    {
        BusyEntry busy(kept);
        // The scope closes before the checks, so the file is released for cleanup.
        frame->GetAction(kCmdDeleteRecord)->trigger();
    }
    EXPECT_EQ(boxes.Texts(), QStringList({"Delete current record?",
                                          "The record could not be deleted completely.\nThe file \"" + kept +
                                              "\" stayed.\n" + BusyEntry::Reason()}));
    EXPECT_EQ(QDir(Folder("20240101000002")).entryList(QDir::Files), QStringList{"1l.bmp"});
    // This was the only record, and its db.txt is gone, so the list is empty.
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_EQ(card->GetRecordFolder(), "");
}

TEST_F(FrameTest, DeleteOfARecordWhoseFolderWentFromOutsideSaysNothing)
{
    ShowRecord("20240101000001");
    ShowRecord("20240101000002");
    ASSERT_EQ(list->rowCount(), 2);
    // The folder is removed outside the app while the record is still shown.
    ASSERT_TRUE(QDir(Folder("20240101000002")).removeRecursively());

    ScriptedBoxes boxes({IdYes});
    // A record that is already gone counts as deleted: only the confirm box appears.
    frame->GetAction(kCmdDeleteRecord)->trigger();
    // The record is gone, as asked: the list and the card show it.
    EXPECT_EQ(boxes.Texts(), QStringList({"Delete current record?"}));
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_EQ(doc->currentFolder, "");
    EXPECT_EQ(card->GetRecordFolder(), "");
    EXPECT_FALSE(frame->GetAction(kCmdDeleteRecord)->isEnabled());
}

TEST_F(FrameTest, GrabOfAFilledList)
{
    const char* names[] = {"Anna Berg", "Boris Kell", "Clara Dunn", "David Ems", "Eva Fors"};
    // Each pair is Extraversion and Right_Hemisphere, in the order the record is written.
    const char* values[][2] = {{"72%", "58%"}, {"35%", "41%"}, {"64%", "61%"}, {"20%", "47%"}, {"55%", "66%"}};
    for (int i = 0; i < 5; ++i) {
        // The index is appended to the prefix, so i = 2 gives "20240304120002", the record of
        // "Clara Dunn".
        const QByteArray id = QByteArray("2024030412000") + QByteArray::number(i);
        ASSERT_TRUE(WriteRecord(Root(), id,
                                "DATE\t" + id + "\r\nExtraversion\t" + values[i][0] + "\r\nID\t" + id +
                                    "\r\nNAME\t" + names[i] + "\r\nRight_Hemisphere\t" + values[i][1] + "\r\n"));
    }
    doc->currentFolder = Folder("20240304120002");
    // Under compat order the current record is scored against the others and stands first.
    frame->GetAction(kCmdSortByCompat)->trigger();
    frame->resize(900, 420);
    frame->show();
    QApplication::processEvents();
    ASSERT_EQ(list->rowCount(), 5);
    EXPECT_EQ(list->item(0, 1)->text(), "Clara Dunn");
    // The top row's first column starts with "* (".
    EXPECT_TRUE(list->item(0, 0)->text().startsWith("* ("));
    EXPECT_EQ(list->GetSelectedItem(), 0);
    // Screenshots of the window and the View menu are saved only when TESSA_GRAB_DIR is set.
    if (const QByteArray dir = qgetenv("TESSA_GRAB_DIR"); !dir.isEmpty()) {
        frame->grab().save(QString::fromLocal8Bit(dir) + "/mainframe-list.png");
        QMenu* view = frame->GetMenu(kMenuView);
        view->popup(frame->mapToGlobal(QPoint(40, 20)));
        QApplication::processEvents();
        view->grab().save(QString::fromLocal8Bit(dir) + "/mainframe-view-menu.png");
        view->hide();
    }
}

// A click in the record list becomes the current record a moment later (one change per
// click); a command or an activation that comes first acts on the clicked record all the
// same, and the record left behind keeps its files as they were.
TEST_F(FrameTest, CommandsActOnTheRecordJustChosen)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSA_LANG_DIR "/Questionnaire-English.txt"),
                            folders.ProgramFile("Questionnaire-English.txt")));
    // Far longer than the test: here the fold never ends by itself.
    SetShellWaits({3600000, 0, 0});
    // "left" starts as the current record, and "chosen" is the one the click moves to.
    const char* const left = "20240101000001";
    const char* const chosen = "20240101000002";
    // Maps each file name in a record folder to its contents, so any rewrite of the left record
    // shows.
    const auto filesOf = [&](const char* id) {
        QMap<QString, QByteArray> files;
        for (const QString& name : QDir(Folder(id)).entryList(QDir::Files))
            files.insert(name, ReadBytes(Folder(id) + "/" + name));
        return files;
    };
    const auto values = [](const char* id, const char* name, const char* extraversion, const char* right) {
        return QByteArray("ID\t") + id + "\r\nNAME\t" + name + "\r\nExtraversion\t" + extraversion +
               "\r\nRight_Hemisphere\t" + right + "\r\n";
    };
    // Finds the list row of a record by its folder, failing the test and returning 0 when it is
    // not listed.
    const auto rowOf = [&](const char* id) {
        for (const DBListRecord& record : list->Records()) {
            if (record.folderPath == Folder(id))
                return record.listItem;
        }
        ADD_FAILURE() << "no row for " << id;
        return 0;
    };
    // Points at the middle of the record's first cell, for clicks.
    const auto rowCentre = [&](const char* id) { return list->visualRect(list->model()->index(rowOf(id), 0)).center(); };

    enum class Act { DoubleClick, Enter, F7, ToolbarButton, TestA };
    struct Case {
        const char* name;
        Act act;
        int sort;
    };
    // Five ways to act under date order and two under compat order, each from the same starting
    // state.
    const Case cases[] = {
        {"double-click", Act::DoubleClick, kSortByDate},
        {"Enter", Act::Enter, kSortByDate},
        {"F7", Act::F7, kSortByDate},
        {"toolbar button", Act::ToolbarButton, kSortByDate},
        {"TestA", Act::TestA, kSortByDate},
        {"double-click by compatibility", Act::DoubleClick, kSortByCompat},
        {"Enter by compatibility", Act::Enter, kSortByCompat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two records with values; the first one current, shown and selected.
        ASSERT_TRUE(QDir(Folder(left)).removeRecursively() && QDir(Folder(chosen)).removeRecursively());
        // Both records are rewritten each round, so an earlier case's changes do not carry over.
        ASSERT_TRUE(WriteRecord(Root(), left, values(left, "Left", "72%", "58%")));
        ASSERT_TRUE(WriteRecord(Root(), chosen, values(chosen, "Chosen", "35%", "41%")));
        // An extra bitmap in the left record makes any rewrite of its folder visible.
        ASSERT_TRUE(WriteBytes(Folder(left) + "/0l.bmp", "BM"));
        doc->sort = c.sort;
        doc->currentFolder = Folder(left);
        doc->UpdateAllViews(nullptr, 0);
        QApplication::processEvents();
        ASSERT_EQ(card->GetRecordFolder(), Folder(left));
        // The keys reach the window again after the last case's dialog.
        Activate();
        const QMap<QString, QByteArray> leftFiles = filesOf(left);

        // The click is still folding: nothing has changed yet.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(chosen));
        // The selection follows the click at once, but the current record does not change yet.
        ASSERT_EQ(list->GetSelectedItem(), rowOf(chosen));
        ASSERT_EQ(doc->currentFolder, Folder(left));

        // What the scan dialog shows of its record, and a name typed into it.
        QString shownName;
        // Only these cases open the scan dialog. The compat cases and TestA get no closing timer,
        // so they must not open it.
        if (c.sort != kSortByCompat && c.act != Act::TestA) {
            QTimer::singleShot(0, [&] {
                auto* dialog = qobject_cast<CFingerScanDlg*>(QApplication::activeModalWidget());
                ASSERT_NE(dialog, nullptr);
                // The control is expected to be the name field. Its text before typing shows which
                // record the dialog loaded.
                auto* name = qobject_cast<QLineEdit*>(dialog->Control(1013));
                ASSERT_NE(name, nullptr);
                shownName = name->text();
                // Selecting all first makes the typed text replace the name.
                name->selectAll();
                QTest::keyClicks(name, "Typed");
                dialog->close();
            });
        }
        // Every box is answered Yes, which lets the TestA case run through its questionnaire.
        ScriptedBoxes boxes({}, IdYes);
        switch (c.act) {
        case Act::DoubleClick: QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rowCentre(chosen)); break;
        case Act::Enter: QTest::keyClick(list, Qt::Key_Return); break;
        case Act::F7: QTest::keyClick(frame, Qt::Key_F7); break;
        case Act::ToolbarButton:
            qobject_cast<QToolButton*>(frame->GetToolBar()->widgetForAction(frame->GetAction(kCmdPersonalInfo)))
                ->click();
            break;
        case Act::TestA: frame->GetAction(kCmdTestA)->trigger(); break;
        }
        // After the act the clicked record must be current, shown, selected and the target of the
        // act.
        QApplication::processEvents();

        EXPECT_EQ(doc->currentFolder, Folder(chosen));
        EXPECT_EQ(card->GetRecordFolder(), Folder(chosen));
        EXPECT_EQ(list->GetSelectedItem(), rowOf(chosen));
        // Acting on the chosen record leaves every file of the left record unchanged.
        EXPECT_EQ(filesOf(left), leftFiles);
        CRecordStore store(Root());
        ASSERT_TRUE(store.Load(QString::fromLatin1(chosen)));
        if (c.sort == kSortByCompat) {
            // Scored again against the chosen record, which now stands first.
            EXPECT_EQ(rowOf(chosen), 0);
            // Rescoring put the chosen record in the top row, marked "* (", and its name is
            // unchanged.
            EXPECT_TRUE(list->item(0, 0)->text().startsWith("* ("));
            EXPECT_EQ(store.Get("NAME"), "Chosen");
        } else if (c.act == Act::TestA) {
            // The questionnaire result lands in the chosen record's folder.
            EXPECT_EQ(GetPathStatus(Folder(chosen) + "/testAr.txt"), PathFile);
            EXPECT_EQ(boxes.shown.last().caption, "Questionnaire result");
        } else {
            // The dialog loaded the chosen record, and the typed name was saved into it.
            EXPECT_EQ(shownName, "Chosen");
            EXPECT_EQ(store.Get("NAME"), "Typed");
        }
    }

    // A click that leaves no row selected: the record commands, still enabled on the
    // menu and the toolbar, no longer run, and ask nothing.
    for (const int id : {kCmdTestA, kCmdDeleteRecord, kCmdAnalyse}) {
        // The record is made current again and its commands are checked to be enabled before the
        // deselecting click.
        SCOPED_TRACE(id);
        doc->currentFolder = Folder(chosen);
        doc->UpdateAllViews(nullptr, 0);
        QApplication::processEvents();
        ASSERT_TRUE(frame->GetAction(id)->isEnabled());
        // Ctrl+click on the selected row clears the selection but keeps the current record.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(chosen));
        ASSERT_EQ(list->GetSelectedItem(), -1);
        ASSERT_EQ(doc->currentFolder, Folder(chosen));
        // The archive listing is taken before the trigger to prove that no folder or file is
        // created or removed.
        const QStringList before = QDir(Root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        ScriptedBoxes boxes({}, IdYes);
        frame->GetAction(id)->trigger();
        // Without a selected row the command shows no box, clears the current record and disables
        // itself.
        EXPECT_EQ(boxes.Texts(), QStringList());
        EXPECT_EQ(doc->currentFolder, "");
        EXPECT_FALSE(frame->GetAction(id)->isEnabled());
        EXPECT_EQ(QDir(Root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
}
