/*
 * Tests how another process hands a PDF path to a waiting save dialog. EncodePdfSaveMessage and
 * DecodePdfSaveMessage turn a path and a command into one JSON line and back. CPdfSaveDialog
 * listens on a local socket named through SetPdfSaveServerName, and FillPdfSaveDialog connects to
 * it and delivers a message. The dialog serves its socket from this thread's event loop while the
 * sender blocks, so RunBesideEventLoop runs the two side by side. A counting writer records each
 * save, so a test can tell how often and where the dialog wrote.
 */
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <thread>

#include "core/AtomicFile.h"
#include "core/MessageBox.h"
#include "core/Paths.h"
#include "shell/PdfSaveChannel.h"
#include "ui/PdfSaveDialog.h"

using namespace tessa;

namespace {

// Runs `work` on another thread while this one serves the dialog's socket.
template <typename Work>
bool RunBesideEventLoop(Work work)
{
    // Holds -1 while the work runs, then 1 or 0 for its result; it is atomic because the worker
    // writes it while this thread polls it.
    std::atomic<int> result{-1};
    std::thread worker([&] { result = work() ? 1 : 0; });
    // Events are served for at most 10 seconds. After that, join still waits for the worker, and
    // the worker's own result is what gets returned.
    const QDeadlineTimer deadline(10000);
    while (result == -1 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    // The save runs from the event loop after the answer.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return result == 1;
}

class PdfSaveTest : public ::testing::Test {
protected:
    // Each test puts the socket inside its own temporary folder, so no other dialog can answer.
    // The destructor sets an empty name again.
    PdfSaveTest() { SetPdfSaveServerName(JoinPath(folder.path(), QStringLiteral("pdf.sock"))); }
    ~PdfSaveTest() override { SetPdfSaveServerName(QString()); }

    QString File(const char* name) const { return JoinPath(folder.path(), QString::fromLatin1(name)); }

    // A writer that writes a small PDF whole and counts its calls.
    PdfWriter Writer()
    {
        // The path is recorded before writing, so failed writes are counted too. The dialog gets
        // WriteFileWholeOrTell's result as the save's outcome.
        return [this](const QString& path) {
            written << path;
            return WriteFileWholeOrTell(path, QByteArray("%PDF-1.4\n%%EOF\n"));
        };
    }

    QTemporaryDir folder;
    QStringList written;
};

}  // namespace

TEST(PdfSaveMessage, RoundTripAndStrayLines)
{
    // The path holds a space, a newline and quotes, yet the encoding is exactly one line, so a
    // newline inside the path cannot appear raw. Decoding takes the line without its final '\n'.
    const PdfSaveMessage sent{QStringLiteral("/tmp/a b\n\"c\".pdf"), 2};
    const QByteArray line = EncodePdfSaveMessage(sent);
    ASSERT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1);
    const auto got = DecodePdfSaveMessage(line.chopped(1));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->path, sent.path);
    EXPECT_EQ(got->command, 2);

    // All of these are rejected: no JSON, an array, a missing path or command, a path that is no
    // string, and a command that is a string or has a fraction.
    for (const char* stray : {"", "hello", "[1,2]", "{\"path\":\"x\"}", "{\"command\":2}", "{\"path\":1,\"command\":2}",
                              "{\"path\":\"x\",\"command\":\"2\"}", "{\"path\":\"x\",\"command\":2.5}"}) {
        SCOPED_TRACE(stray);
        EXPECT_FALSE(DecodePdfSaveMessage(stray));
    }
}

TEST(PdfSaveMessage, CommandIsAWholeNumberWithinInt)
{
    struct Case {
        const char* command;
        std::optional<int> id;
    };
    // The command is kept only if it is a whole number that fits an int, so "2.0" and "1e1" give 2
    // and 10. One past INT_MAX (2147483648) fails, as does one below INT_MIN. Fractions, huge
    // exponents and the words NaN and Infinity also fail.
    const Case cases[] = {
        {"2", 2},
        {"0", 0},
        {"-1", -1},
        {"2.0", 2},
        {"1e1", 10},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"4294967294", std::nullopt},
        {"-4294967294", std::nullopt},
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"1e400", std::nullopt},
        {"2.5", std::nullopt},
        {"-0.5", std::nullopt},
        {"NaN", std::nullopt},
        {"Infinity", std::nullopt},
        {"-Infinity", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto got = DecodePdfSaveMessage(QByteArray("{\"path\":\"/tmp/x.pdf\",\"command\":") + c.command + "}");
        ASSERT_EQ(got.has_value(), c.id.has_value());
        if (got) {
            EXPECT_EQ(got->command, *c.id);
            EXPECT_EQ(got->path, "/tmp/x.pdf");
        }
    }
}

TEST_F(PdfSaveTest, DeliveredPathIsSavedThere)
{
    // The suggested path only fills the field; the delivered target replaces it and is the only
    // path written. The dialog closes as accepted, and no file appears at the suggested path.
    CPdfSaveDialog dialog(nullptr, File("suggested.pdf"), Writer());
    ASSERT_TRUE(dialog.IsListening());
    EXPECT_EQ(dialog.GetPath(), File("suggested.pdf"));
    EXPECT_TRUE(dialog.windowTitle().startsWith("doPDF"));

    const QString target = File("card.pdf");
    EXPECT_TRUE(RunBesideEventLoop([&] { return FillPdfSaveDialog(target); }));
    EXPECT_EQ(dialog.GetPath(), target);
    EXPECT_EQ(written, QStringList{target});
    EXPECT_EQ(dialog.GetSavedPath(), target);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("%PDF"));
    EXPECT_EQ(GetPathStatus(File("suggested.pdf")), PathMissing);

    // Once saved, a second delivery writes nothing more.
    EXPECT_TRUE(RunBesideEventLoop([&] { return FillPdfSaveDialog(File("again.pdf")); }));
    // The writer did not run a second time.
    EXPECT_EQ(written.size(), 1);
}

TEST_F(PdfSaveTest, NoneListeningIsFalseAtOnce)
{
    // With nothing listening the call returns false without waiting. It does the same once the
    // dialog has been destroyed.
    EXPECT_FALSE(FillPdfSaveDialog(File("card.pdf")));
    {
        CPdfSaveDialog dialog(nullptr, QString(), Writer());
        ASSERT_TRUE(dialog.IsListening());
    }
    // The closed dialog's socket is gone with it.
    EXPECT_FALSE(FillPdfSaveDialog(File("card.pdf")));
    EXPECT_TRUE(written.isEmpty());
}

TEST_F(PdfSaveTest, StrayMessagesAreIgnored)
{
    CPdfSaveDialog dialog(nullptr, File("keep.pdf"), Writer());
    ASSERT_TRUE(dialog.IsListening());

    // Sends raw bytes over its own socket. "none" remains only if connecting fails, and an empty
    // answer means no reply came within 500 ms.
    const auto send = [&](const QByteArray& bytes) {
        QByteArray answer = "none";
        RunBesideEventLoop([&] {
            QLocalSocket socket;
            socket.connectToServer(PdfSaveServerName());
            if (!socket.waitForConnected(2000))
                return false;
            socket.write(bytes);
            socket.waitForBytesWritten(2000);
            if (socket.waitForReadyRead(500))
                answer = socket.readAll();
            else
                answer.clear();
            return true;
        });
        return answer;
    };
    // A line that is no JSON gets no reply, and so does one without a command. A message longer
    // than kMaxMessageBytes, with no line end, gets none either, and the field keeps its path.
    EXPECT_EQ(send("garbage\n"), "");
    EXPECT_EQ(send("{\"path\":\"/x.pdf\"}\n"), "");
    EXPECT_EQ(send(QByteArray(CPdfSaveListener::kMaxMessageBytes + 10, 'a')), "");
    EXPECT_EQ(dialog.GetPath(), File("keep.pdf"));

    // Another command fills the path but does not save.
    EXPECT_EQ(send(EncodePdfSaveMessage({File("other.pdf"), 1})), "ok\n");
    EXPECT_EQ(dialog.GetPath(), File("other.pdf"));
    EXPECT_TRUE(written.isEmpty());
    // Rejected shows that a command other than 2 leaves the dialog open without accepting it.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(PdfSaveTest, FailedWriteKeepsTheDialogOpenAndTheOldFile)
{
    // The recorder collects the texts of the message boxes shown while it lives, so the failure
    // can be checked without a user.
    MessageBoxRecorder boxes;
    // A folder in the file's place cannot be replaced by the PDF.
    ASSERT_TRUE(QDir().mkdir(File("blocked.pdf")));
    CPdfSaveDialog dialog(nullptr, File("blocked.pdf"), Writer());
    dialog.show();
    // The writer runs once and fails on the folder. The dialog stays visible with no saved path
    // and one message naming the file, and the folder is untouched.
    dialog.Save();
    EXPECT_EQ(written, QStringList{File("blocked.pdf")});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.GetSavedPath().isEmpty());
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith("The file \"" + File("blocked.pdf") + "\" could not be written."));
    EXPECT_EQ(GetPathStatus(File("blocked.pdf")), PathFolder);

    // Only when TESSA_GRAB_DIR is set is a picture of the dialog in this state saved there.
    if (const QByteArray dir = qgetenv("TESSA_GRAB_DIR"); !dir.isEmpty())
        dialog.grab().save(QString::fromLocal8Bit(dir) + "/pdf-save-dialog.png");

    // An empty path saves nothing; a good one closes the dialog.
    dialog.findChild<QLineEdit*>()->setText(QString());
    dialog.Save();
    // With an empty field, Save returned without calling the writer.
    EXPECT_EQ(written.size(), 1);
    dialog.findChild<QLineEdit*>()->setText(File("fine.pdf"));
    dialog.Save();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.GetSavedPath(), File("fine.pdf"));
    EXPECT_EQ(GetPathStatus(File("fine.pdf")), PathFile);
}
