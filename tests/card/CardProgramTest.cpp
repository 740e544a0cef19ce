// The card printed to the PDF printer while the program, started as "Tessa /printok
// <path>", fills in the waiting save dialog.
#include <QApplication>
#include <QPrinter>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include "CardTestSupport.h"
#include "shell/PdfSaveChannel.h"
#include "ui/TessaView.h"

using namespace tessa;
using namespace tessa::test;

TEST(CardProgram, PrintOkSavesTheCardThroughTheSaveDialog)
{
    CardFixture f;
    const QString folder = f.MakeFullRecord(QStringLiteral("20240102030405"));
    CTessaView view(f.doc.get());
    view.resize(600, 500);
    f.doc->currentFolder = folder;
    f.doc->UpdateAllViews(nullptr, 0);

    QTemporaryDir runtime;
    QTemporaryDir work;
    // The program finds the dialog under the default name in its runtime folder.
    SetPdfSaveServerName(JoinPath(runtime.path(), QStringLiteral("tessivo-doPDF")));
    struct Restore {
        ~Restore() { SetPdfSaveServerName(QString()); }
    } restore;

    QPrinter& printer = view.GetPrinter();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(JoinPath(work.path(), QStringLiteral("suggested.pdf")));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(work.path());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // Started first: it looks for the dialog for a while.
    program.start(QStringLiteral(TESSA_PROGRAM), {QStringLiteral("/printok"), QStringLiteral("card.pdf")});
    ASSERT_TRUE(program.waitForStarted(10000));

    // Should the program never reach it, the dialog is closed rather than waited on.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    guard.start(60000);
    // The save dialog runs here until the program has handed it the path.
    view.OnFilePrintDirect();
    guard.stop();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0);

    const QString pdf = JoinPath(work.path(), QStringLiteral("card.pdf"));
    ASSERT_EQ(GetPathStatus(pdf), PathFile);
    EXPECT_EQ(GetPathStatus(JoinPath(work.path(), QStringLiteral("suggested.pdf"))), PathMissing);
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString shown = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(shown.contains(QStringLiteral("Anna Beispiel"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Multiple intelligences")));
}
