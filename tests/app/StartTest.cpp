/*
 * Tests drive CTessaApp through a whole start and end: InitInstance builds the main frame,
 * document and views, and ExitInstance tears them down and writes settings back. Each StartTest
 * fixture points the stored DBPath at a fresh archive folder from AppFolders before any app is
 * made, so the document opens there. The language tests place .lng files in the program folder,
 * then check menu captions, the four language commands and the stored Language key after
 * ExitInstance. The message-box tests check the flag mapping, and they measure a live QMessageBox
 * from a zero-delay timer while ShowQtMessageBox waits in its modal loop.
 */
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSplitter>
#include <QTimer>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "core/MessageBox.h"
#include "shell/MenuTable.h"
#include "shell/StartSteps.h"
#include "ui/AboutDlg.h"
#include "ui/DBView.h"
#include "ui/MainFrame.h"
#include "ui/QtMessageBox.h"
#include "ui/TessaApp.h"
#include "ui/TessaView.h"

using namespace tessa;
using namespace tessa::test;

namespace {

// Language file built into the test through TESSA_LANG_DIR; tests copy it into the program folder,
// which is where the started app picks languages up.
const QString kShippedEnglish = QStringLiteral(TESSA_LANG_DIR "/English.lng");

class StartTest : public ::testing::Test {
protected:
    // Runs before each test so the document created by CTessaApp takes the fixture's archive
    // folder as its root, as WithoutLanguageFileShowsTwoEmptyPanes checks through archiveRoot.
    void SetUp() override { Settings().setValue("DBPath", folders.archive.path()); }

    // Collects the titles of the kMenuCount top-level menus in position order, so one comparison
    // covers every caption; the tests expect four.
    QStringList MenuTitles(const CMainFrame& frame) const
    {
        QStringList titles;
        for (int position = 0; position < kMenuCount; ++position)
            titles << frame.GetMenu(position)->title();
        return titles;
    }

    // Language commands are numbered in a row from kCmdLanguage0; a hidden one means no language
    // file fills that slot.
    QList<bool> LanguageItemsVisible(const CMainFrame& frame) const
    {
        QList<bool> visible;
        for (int k = 0; k < kLanguageCommandCount; ++k)
            visible << frame.GetAction(kCmdLanguage0 + k)->isVisible();
        return visible;
    }

    AppFolders folders;
};

// Compares with opaque white exactly, so any tinted pixel counts as not white; this tells pane
// interiors from the splitter handle between them.
bool IsWhite(const QImage& image, QPoint at)
{
    return image.pixelColor(at) == QColor(Qt::white);
}

}  // namespace

TEST_F(StartTest, WithoutLanguageFileShowsTwoEmptyPanes)
{
    {
        // The inner block ends the app's lifetime, so the checks after it see what destruction
        // leaves: no global app and the settings that were written.
        CTessaApp app;
        ASSERT_TRUE(app.IsReady());
        // An empty argument list is a normal interactive start and returns true; command-line jobs
        // return false, as CommandLineEndKeepsTheStoredLanguage shows.
        ASSERT_TRUE(app.InitInstance({}));
        CMainFrame* frame = app.GetMainFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->isVisible());
        EXPECT_EQ(frame->windowTitle(), "Tessivo");
        ASSERT_NE(GetTessaDoc(), nullptr);
        EXPECT_EQ(GetTessaDoc(), frame->GetDocument());
        EXPECT_EQ(GetTessaDoc()->archiveRoot, folders.archive.path());

        // Two panes side by side: the list on the left, the card on the right.
        ASSERT_NE(frame->GetListView(), nullptr);
        ASSERT_NE(frame->GetCardView(), nullptr);
        // GetPane takes row then column; a null (0, 2) and a null (1, 0) rule out a third column
        // and a second row, leaving one row of two panes.
        EXPECT_EQ(frame->GetPane(0, 0), frame->GetListView());
        EXPECT_EQ(frame->GetPane(0, 2), nullptr);
        EXPECT_EQ(frame->GetPane(1, 0), nullptr);
        EXPECT_EQ(app.GetCardView(), frame->GetCardView());
        // Lets pending layout events run, so the geometries below are the laid-out sizes rather
        // than the initial ones.
        QApplication::processEvents();
        const QRect list = frame->GetListView()->geometry();
        const QRect card = frame->GetCardView()->geometry();
        EXPECT_GE(list.width(), 100);
        EXPECT_GE(card.width(), list.width());
        // The list ends before the card begins, so the two panes don't overlap.
        EXPECT_LT(list.right(), card.left());
        EXPECT_GE(list.height(), 100);
        EXPECT_EQ(list.height(), card.height());

        // The grab shows both white panes with the splitter between them.
        const QImage grab = frame->grab().toImage();
        // Saving the grab is opt-in through TESSA_GRAB_DIR, for checking the rendering by eye;
        // none of the checks depend on it.
        if (const QByteArray dir = qgetenv("TESSA_GRAB_DIR"); !dir.isEmpty())
            grab.save(QString::fromLocal8Bit(dir) + "/mainframe-empty.png");
        // Pane geometries are relative to the central widget, while the grab covers the whole
        // frame with its menu bar; this offset moves them into grab coordinates.
        const QPoint offset = frame->centralWidget()->mapTo(frame, QPoint(0, 0));
        const QRect listInFrame = list.translated(offset);
        const QRect cardInFrame = card.translated(offset);
        EXPECT_TRUE(IsWhite(grab, listInFrame.center()));
        EXPECT_TRUE(IsWhite(grab, cardInFrame.center()));
        // The midpoint between the list's right edge and the card's left edge, on the list's
        // centre line, lands on the splitter handle, which must not be white.
        EXPECT_FALSE(IsWhite(grab, QPoint((listInFrame.right() + cardInFrame.left()) / 2, listInFrame.center().y())));

        // No language: every caption and item text is empty, no language is offered.
        EXPECT_EQ(MenuTitles(*frame), QStringList({"", "", "", ""}));
        EXPECT_EQ(frame->GetAction(kCmdAbout)->text(), "");
        EXPECT_EQ(LanguageItemsVisible(*frame), QList<bool>({false, false, false, false}));

        // Closing the frame only marks the app as closing; ExitInstance is what releases the
        // frame, the document and the card view.
        EXPECT_FALSE(app.IsClosing());
        frame->close();
        EXPECT_TRUE(app.IsClosing());
        app.ExitInstance();
        EXPECT_EQ(app.GetMainFrame(), nullptr);
        EXPECT_EQ(GetTessaDoc(), nullptr);
        EXPECT_EQ(app.GetCardView(), nullptr);
    }
    // After destruction the Language key exists but is empty, and the default view rectangle is
    // stored as four zero-padded three-digit fields.
    EXPECT_EQ(GetTessaApp(), nullptr);
    EXPECT_TRUE(Settings().contains(ProfileKey("Language")));
    EXPECT_EQ(Settings().value(ProfileKey("Language")).toString(), "");
    EXPECT_EQ(Settings().value("DBPath").toString(), folders.archive.path());
    EXPECT_EQ(Settings().value("ViewRect").toString(), "010,010,005,005");
}

TEST_F(StartTest, ShippedEnglishGivesTheMenuTexts)
{
    ASSERT_TRUE(QFile::copy(kShippedEnglish, folders.ProgramFile("English.lng")));
    // A counter of 12 under the profile shows in the About caption as (x12); removing the key
    // later gives (x0).
    Settings().setValue(ProfileKey("counter"), 12);
    CTessaApp app;
    ASSERT_TRUE(app.InitInstance({}));
    CMainFrame& frame = *app.GetMainFrame();
    EXPECT_EQ(MenuTitles(frame), QStringList({"File", "View", "Edit", "Help"}));
    // The items stand for the English texts of the menu as they are.
    for (const MenuItemDef& item : MainMenuItems()) {
        // Items with textId 0 carry no translatable text and are skipped; every other item must
        // show its built-in English resourceText.
        if (item.textId > 0) {
            EXPECT_EQ(frame.GetAction(item.commandId)->text(), QString::fromLatin1(item.resourceText));
        }
    }
    // One language file fills only the first of the four slots, and that slot is checked as the
    // current language.
    EXPECT_EQ(LanguageItemsVisible(frame), QList<bool>({true, false, false, false}));
    EXPECT_EQ(frame.GetAction(kCmdLanguage0)->text(), "English");
    EXPECT_TRUE(frame.GetAction(kCmdLanguage0)->isChecked());

    EXPECT_EQ(AboutCaption(), "About Tessivo... (x12)");
    {
        // The box is wide enough for its whole caption and the title bar's buttons.
        CAboutDlg about;
        about.adjustSize();
        EXPECT_EQ(about.windowTitle(), "About Tessivo... (x12)");
        const QFontMetrics metrics(about.font());
        // Four line heights beyond the caption's text width leave room for the title bar's
        // buttons, the same allowance that ShowAndMeasure uses.
        EXPECT_GE(about.width(), metrics.horizontalAdvance(about.windowTitle()) + 4 * metrics.height());
    }
    Settings().remove(ProfileKey("counter"));
    EXPECT_EQ(AboutCaption(), "About Tessivo... (x0)");

    if (const QByteArray dir = qgetenv("TESSA_GRAB_DIR"); !dir.isEmpty())
        frame.grab().save(QString::fromLocal8Bit(dir) + "/mainframe-english.png");
    app.ExitInstance();
    // The language is stored under its display name from the file, not under the file name.
    EXPECT_EQ(Settings().value(ProfileKey("Language")).toString(), "English");
}

TEST_F(StartTest, LanguageCommandsRenewTheMenus)
{
    const char* names[] = {"One", "Two", "Three", "Four", "Five"};
    for (int i = 0; i < 5; ++i) {
        // Each file maps text id 101 to "File <name>", so the File menu title shows which language
        // was loaded.
        const QByteArray caption = QByteArray("101\tFile ") + names[i] + "\r\n";
        ASSERT_TRUE(WriteLanguage(folders.ProgramFile(QString("%1.lng").arg(i)), names[i], caption));
    }
    // The stored name is lower case, yet the start picks the file named Three at index 2, so the
    // name match ignores case.
    Settings().setValue(ProfileKey("Language"), "three");
    CTessaApp app;
    ASSERT_TRUE(app.InitInstance({}));
    CMainFrame& frame = *app.GetMainFrame();
    EXPECT_EQ(frame.GetMenu(kMenuFile)->title(), "File Three");
    // Five languages: only the first four are offered.
    EXPECT_EQ(LanguageItemsVisible(frame), QList<bool>({true, true, true, true}));
    EXPECT_TRUE(frame.GetAction(kCmdLanguage0 + 2)->isChecked());

    // Triggering a language command switches at once: the current index and the menu titles change
    // without a restart, and the check mark moves to the chosen item.
    frame.GetAction(kCmdLanguage0 + 1)->trigger();
    EXPECT_EQ(GetCurrentLanguage(), 1);
    EXPECT_EQ(frame.GetMenu(kMenuFile)->title(), "File Two");
    QList<bool> checked;
    for (int k = 0; k < kLanguageCommandCount; ++k)
        checked << frame.GetAction(kCmdLanguage0 + k)->isChecked();
    EXPECT_EQ(checked, QList<bool>({false, true, false, false}));
    // The fourth slot shows the name from file 3; the fifth file never gets a command.
    EXPECT_EQ(frame.GetAction(kCmdLanguage0 + 3)->text(), "Four");

    app.ExitInstance();
    // The name stored on exit follows the last switch, not the language the app started with.
    EXPECT_EQ(Settings().value(ProfileKey("Language")).toString(), "Two");
}

TEST_F(StartTest, CommandLineEndKeepsTheStoredLanguage)
{
    ASSERT_TRUE(WriteLanguage(folders.ProgramFile("de.lng"), "Deutsch"));
    Settings().setValue(ProfileKey("Language"), "Deutsch");
    // Both command-line forms end inside InitInstance with false before any frame or document
    // exists; the stored language must survive the ExitInstance that follows.
    for (const QStringList& arguments : {QStringList{"/process", "job"}, QStringList{"/printok"}}) {
        CTessaApp app;
        EXPECT_FALSE(app.InitInstance(arguments));
        EXPECT_EQ(app.GetMainFrame(), nullptr);
        EXPECT_EQ(GetTessaDoc(), nullptr);
        app.ExitInstance();
        EXPECT_EQ(Settings().value(ProfileKey("Language")).toString(), "Deutsch");
    }
}

// MessageBoxButtons and MessageBoxIcon split one flag word into a button set and an icon, and a
// word without an icon flag gives NoIcon; MessageBoxResultOf maps a clicked button back to its Id
// constant.
TEST(QtMessageBox, FlagsToButtons)
{
    using B = QMessageBox;
    struct Case {
        unsigned flags;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {
        {MbOk, B::Ok, B::NoIcon},
        {MbOkCancel | MbIconWarning, B::Ok | B::Cancel, B::Warning},
        {MbYesNo | MbIconQuestion, B::Yes | B::No, B::Question},
        {MbYesNoCancel | MbIconQuestion, B::Yes | B::No | B::Cancel, B::Question},
        {MbOk | MbIconError, B::Ok, B::Critical},
        {MbOk | MbIconInformation, B::Ok, B::Information},
    };
    for (const Case& c : cases) {
        // Tags each failure with the flag value, so the failing row can be identified.
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(MessageBoxButtons(c.flags), c.buttons);
        EXPECT_EQ(MessageBoxIcon(c.flags), c.icon);
    }
    EXPECT_EQ(MessageBoxResultOf(B::Yes), IdYes);
    EXPECT_EQ(MessageBoxResultOf(B::No), IdNo);
    EXPECT_EQ(MessageBoxResultOf(B::Cancel), IdCancel);
    EXPECT_EQ(MessageBoxResultOf(B::Ok), IdOk);
}

namespace {

// What ShowQtMessageBox showed: measured while it waited, then answered with `answer`.
struct ShownBox {
    QString caption;
    int width = 0;
    int captionWidth = 0;  // the caption's text with room for the title bar's buttons
    int result = 0;
};

ShownBox ShowAndMeasure(const QString& text, const QString& caption, unsigned flags, QMessageBox::StandardButton answer)
{
    ShownBox shown;
    // A zero-delay single shot first runs inside the modal box's event loop, when the box is
    // already shown and can be measured; clicking answer then ends ShowQtMessageBox.
    QTimer::singleShot(0, [&shown, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown.caption = box->windowTitle();
        shown.width = box->width();
        const QFontMetrics metrics(box->font());
        shown.captionWidth = metrics.horizontalAdvance(shown.caption) + 4 * metrics.height();
        box->button(answer)->click();
    });
    // Blocks until the timer's click closes the box, then returns the Id that this click maps to.
    shown.result = ShowQtMessageBox(text, caption, flags);
    return shown;
}

}  // namespace

TEST(QtMessageBox, WideEnoughForItsCaption)
{
    // A short question under a long caption (the questionnaire's) is as wide as its caption.
    const QString caption = QStringLiteral("Question 12 of 40 - your answers make the test result");
    const ShownBox question = ShowAndMeasure(QStringLiteral("Yes?"), caption, MbYesNo, QMessageBox::No);
    EXPECT_EQ(question.caption, caption);
    EXPECT_GE(question.width, question.captionWidth);
    EXPECT_EQ(question.result, IdNo);

    // A long text under the short default caption keeps the width its text gives it.
    const QString text(60, QLatin1Char('x'));
    // A plain QMessageBox with the same text and the default caption gives the width without any
    // caption fitting; the shown box must match it exactly, so it only widens when its caption
    // needs the room.
    QMessageBox plain(QMessageBox::NoIcon, QStringLiteral("Tessivo"), text, QMessageBox::Ok);
    plain.show();
    const int unfitted = plain.width();
    plain.hide();
    // An empty caption makes ShowQtMessageBox use the default caption Tessivo.
    const ShownBox fitted = ShowAndMeasure(text, QString(), MbOk, QMessageBox::Ok);
    EXPECT_EQ(fitted.caption, QStringLiteral("Tessivo"));
    EXPECT_EQ(fitted.width, unfitted);
    EXPECT_EQ(fitted.result, IdOk);
}

TEST_F(StartTest, MissingRecognitionLibraryEndsBeforeAnyWindow)
{
    MessageBoxRecorder boxes;
    // Points the recognition library loader at the program folder, from which the libraries fail
    // to load, so constructing CTessaApp fails.
    CRecognitionLibraries::SetLibraryFolder(folders.program.path().toStdString());
    {
        CTessaApp app;
        // With libraries missing the app is not ready and builds no frame, and InitInstance is
        // never called.
        EXPECT_FALSE(app.IsReady());
        EXPECT_EQ(app.GetMainFrame(), nullptr);
    }
    // One error box per library in load order: all four are tried even after the first one fails.
    EXPECT_EQ(boxes.texts, QStringList({"Can't load Binary.dll", "Can't load Code.dll", "Can't load Lamel.dll",
                                        "Can't load Counter.dll"}));
}
