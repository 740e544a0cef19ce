/*
 * Tests the choice of the archive folder. DecideArchiveFolder is run on a table of typed paths
 * with scripted message-box answers, checking whether the dialog closes, the last box shown,
 * whether "DBPath" is stored in the settings and the path's status afterwards. CUserDBDirectoryDlg
 * is then checked for its English texts, OK enabled only with text in the edit, the Browse hook
 * and the outcome of OK.
 */
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "shell/ArchiveFolder.h"
#include "ui/Desktop.h"
#include "ui/UserDBDirectoryDlg.h"

using namespace tessa;
using namespace tessa::test;

namespace {

// AppFolders is built before SetUp runs, so each test starts with cleared settings and a fresh
// temporary archive folder.
class ArchiveFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A plain file named "file" makes "file" fail as not a directory and "file/sub" fail to be
        // created beneath it.
        ASSERT_TRUE(WriteBytes(Path("file"), "x"));
        ASSERT_TRUE(QDir().mkdir(Path("exists")));
    }
    QString Path(const QString& name) const { return JoinPath(folders.archive.path(), name); }
    QString StoredRoot() const { return Settings().value("DBPath").toString(); }

    AppFolders folders;
};

}  // namespace

TEST_F(ArchiveFolderTest, OkDecidesByWhatIsThere)
{
    const unsigned error = MbOk | MbIconError;
    const unsigned question = MbYesNoCancel | MbIconQuestion;
    struct Case {
        QString text;
        int answer;
        bool close;
        QString box;
        QString caption;
        unsigned flags;
        bool stored;
        int created;  // status of the text's folder afterwards
    };
    // Each case's answer is queued for the first box; cases that show no box leave it unused.
    // "new/a/b" checks that several missing levels are created after one Yes.
    const Case cases[] = {
        {"", IdOk, false, "", "", 0, false, PathMissing},
        {Path("file"), IdOk, false, "Selected path is not a directory!", "Error", error, false, PathFile},
        {Path("exists"), IdOk, true, "", "", 0, true, PathFolder},
        {Path("exists/"), IdOk, true, "", "", 0, true, PathFolder},
        {Path("new/a/b"), IdYes, true, Path("new/a/b/") + " directory does not exists.\nDo you want to create it?",
         "Directory", question, true, PathFolder},
        {Path("no"), IdNo, true, Path("no/") + " directory does not exists.\nDo you want to create it?", "Directory",
         question, false, PathMissing},
        {Path("cancel"), IdCancel, false, Path("cancel/") + " directory does not exists.\nDo you want to create it?",
         "Directory", question, false, PathMissing},
        {Path("file/sub"), IdYes, false, "Failed to create directory!", "Error", error, false, PathMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Removing "DBPath" before each case lets the stored check reflect this case's decision
        // alone.
        Settings().remove("DBPath");
        ScriptedBoxes boxes({c.answer});
        const ArchiveFolderDecision decision = DecideArchiveFolder(c.text);
        EXPECT_EQ(decision.close, c.close);
        // The decided path always ends in '/': Path("exists") yields Path("exists/"), and
        // Path("exists/") stays as it is.
        if (c.close) {
            EXPECT_EQ(decision.path, c.text.endsWith('/') ? c.text : c.text + '/');
        }
        // A case that expects a box fails at once if no box was shown.
        ASSERT_FALSE(boxes.shown.isEmpty() && !c.box.isEmpty());
        if (!c.box.isEmpty()) {
            // A question may be followed by the failure; the last box tells the outcome.
            EXPECT_EQ(boxes.shown.last().text, c.box);
            EXPECT_EQ(boxes.shown.last().caption, c.caption);
            EXPECT_EQ(boxes.shown.last().flags, c.flags);
        } else {
            EXPECT_TRUE(boxes.shown.isEmpty());
        }
        EXPECT_EQ(Settings().contains("DBPath"), c.stored);
        if (c.stored) {
            EXPECT_EQ(StoredRoot(), decision.path);
        }
        if (!c.text.isEmpty()) {
            EXPECT_EQ(GetPathStatus(c.text), c.created);
        }
    }
    // CreateFolderTree succeeds on a folder that already exists and fails where a file stands.
    EXPECT_TRUE(CreateFolderTree(Path("exists/")));
    EXPECT_FALSE(CreateFolderTree(Path("file")));
}

TEST_F(ArchiveFolderTest, DialogTextsOkAndBrowse)
{
    // English.lng is copied into the program folder before InitLanguage, so the dialog's texts are
    // the English ones checked below.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSA_LANG_DIR "/English.lng"), folders.ProgramFile("English.lng")));
    InitLanguage();
    CUserDBDirectoryDlg dialog(Path("exists"));
    EXPECT_EQ(dialog.windowTitle(), "Change archive folder...");
    EXPECT_EQ(dialog.GetBrowseButton()->text(), "Browse...");
    EXPECT_EQ(dialog.GetOkButton()->text(), "Ok");
    EXPECT_EQ(dialog.GetEdit()->text(), Path("exists"));
    EXPECT_TRUE(dialog.GetOkButton()->isEnabled());
    dialog.GetEdit()->clear();
    // Emptying the edit disables OK.
    EXPECT_FALSE(dialog.GetOkButton()->isEnabled());

    // Browse puts the chosen folder in the edit; a cancelled browse leaves it.
    QString answer = Path("exists");
    // The second hook stands in for the folder browser; it must get the dialog as owner, and an
    // empty answer acts as a cancelled browse.
    SetDesktopHooks({{}, [&](QWidget* owner, const QString&) {
                         EXPECT_EQ(owner, &dialog);
                         return answer;
                     }});
    dialog.GetBrowseButton()->click();
    EXPECT_EQ(dialog.GetEdit()->text(), Path("exists"));
    EXPECT_TRUE(dialog.GetOkButton()->isEnabled());
    answer.clear();
    dialog.OnBrowse();
    EXPECT_EQ(dialog.GetEdit()->text(), Path("exists"));
    // Clearing the hooks keeps the stub from reaching later tests.
    SetDesktopHooks({});

    dialog.show();
    if (const QByteArray dir = qgetenv("TESSA_GRAB_DIR"); !dir.isEmpty())
        dialog.grab().save(QString::fromLocal8Bit(dir) + "/archive-folder-dialog.png");

    // A file keeps the dialog open; a folder closes it with OK.
    {
        ScriptedBoxes boxes;
        dialog.GetEdit()->setText(Path("file"));
        dialog.GetOkButton()->click();
        // With a file typed, OK shows the error box and the dialog stays open.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(boxes.Texts(), QStringList{"Selected path is not a directory!"});
    }
    dialog.GetEdit()->setText(Path("exists"));
    dialog.GetOkButton()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // GetPath gives the decided path with its trailing slash.
    EXPECT_EQ(dialog.GetPath(), Path("exists/"));
}
