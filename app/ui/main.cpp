// The program Tessa.
#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <type_traits>

#include "core/MessageBox.h"
#include "recognition_abi.h"
#include "shell/PdfSaveChannel.h"
#include "shell/StartSteps.h"
#include "ui/QtMessageBox.h"
#include "ui/TessaApp.h"

// Libraries loaded by the program show their messages to the user through this hook.
extern "C" void TessaHostMessage(const char* text)
{
    tessa::ShowMessageBox(QString::fromUtf8(text ? text : ""));
}
static_assert(std::is_same_v<decltype(&TessaHostMessage), THostMessageFn>);

namespace {

int g_endPipe[2] = {-1, -1};

void OnEndSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_endPipe[1], &byte, 1);
}

// The end of the session (SIGTERM) or Ctrl+C closes the program's windows the way the
// user would, so that the document and the language choice are still stored.
void CloseOnEndSignals(QApplication& qapp)
{
    if (::pipe2(g_endPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_endPipe[0], QSocketNotifier::Read, &qapp);
    QObject::connect(notifier, &QSocketNotifier::activated, &qapp, [notifier] {
        notifier->setEnabled(false);
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = &OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    // Installed first: the application object may already have something to say.
    tessa::SetMessageBoxHandler(&tessa::ShowQtMessageBox);
    // "/printok" hands its path to a PDF save dialog that another Tessa has open.
    tessa::SetPdfSaveDialogFiller([](const QString& path) { return tessa::FillPdfSaveDialog(path); });
    QApplication qapp(argc, argv);
    // Qt takes the C library's locale from the environment; numbers stay in C form.
    std::setlocale(LC_NUMERIC, "C");

    int result = 0;
    {
        tessa::CTessaApp app;
        if (!app.IsReady())
            return 1;
        if (app.InitInstance(QCoreApplication::arguments().mid(1))) {
            CloseOnEndSignals(qapp);
            result = qapp.exec();
        }
        const int exitResult = app.ExitInstance();
        if (result == 0)
            result = exitResult;
    }
    return result;
}
