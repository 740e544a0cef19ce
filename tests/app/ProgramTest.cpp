// The program Tessa itself, started as the user would.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/AtomicFile.h"
#include "core/Paths.h"
#include "shell/PdfSaveChannel.h"
#include "ui/PdfSaveDialog.h"

using namespace tessa;

namespace {

// Runs the program to its end while this process keeps its own windows alive.
int RunProgram(const QStringList& arguments, const QString& runtimeFolder, const QString& workFolder)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(workFolder);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(TESSA_PROGRAM), arguments);
    if (!program.waitForStarted(10000))
        return -1;
    const QDeadlineTimer deadline(60000);
    while (program.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        program.waitForFinished(20);
    }
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
        return -2;
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return program.exitCode();
}

}  // namespace

TEST(Program, PrintOkSavesThroughTheWaitingDialog)
{
    QTemporaryDir runtime;
    QTemporaryDir work;
    // The program finds the dialog under the default name in its runtime folder.
    SetPdfSaveServerName(JoinPath(runtime.path(), QStringLiteral("tessivo-doPDF")));
    struct Restore {
        ~Restore() { SetPdfSaveServerName(QString()); }
    } restore;

    for (const QString& flag : {QStringLiteral("/printok"), QStringLiteral("-PRINTOK")}) {
        SCOPED_TRACE(flag.toStdString());
        QStringList written;
        CPdfSaveDialog dialog(nullptr, QString(), [&](const QString& path) {
            written << path;
            return WriteFileWholeOrTell(path, QByteArray("%PDF-1.4\n%%EOF\n"));
        });
        ASSERT_TRUE(dialog.IsListening());
        dialog.show();
        // A relative path is the caller's: it lands in the program's working folder.
        const QString name = flag.mid(1) + QStringLiteral(".pdf");
        EXPECT_EQ(RunProgram({flag, name}, runtime.path(), work.path()), 0);
        const QString expected = JoinPath(work.path(), name);
        EXPECT_EQ(written, QStringList{expected});
        EXPECT_EQ(GetPathStatus(expected), PathFile);
        EXPECT_FALSE(dialog.isVisible());
    }
}
