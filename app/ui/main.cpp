// The program Tessa.
#include <QApplication>

#include <clocale>
#include <type_traits>

#include "core/MessageBox.h"
#include "image/DibImage.h"
#include "recognition_abi.h"
#include "shell/PdfSaveChannel.h"
#include "shell/StartSteps.h"
#include "ui/QtMessageBox.h"
#include "ui/SessionEnd.h"
#include "ui/TessaApp.h"

// Libraries loaded by the program show their messages to the user through this hook.
extern "C" void TessaHostMessage(const char* text)
{
    tessa::ShowMessageBox(QString::fromUtf8(text ? text : ""));
}
static_assert(std::is_same_v<decltype(&TessaHostMessage), THostMessageFn>);

int main(int argc, char** argv)
{
    // Installed first: the application object may already have something to say.
    tessa::SetMessageBoxHandler(&tessa::ShowQtMessageBox);
    // "/printok" hands its path to a PDF save dialog that another Tessa has open.
    tessa::SetPdfSaveDialogFiller([](const QString& path) { return tessa::FillPdfSaveDialog(path); });
    QApplication qapp(argc, argv);
    // Qt takes the C library's locale from the environment; numbers stay in C form.
    std::setlocale(LC_NUMERIC, "C");
    // Large scans (a page at 600 dpi, a card at 1000 dpi) load up to the program's own limit.
    SetImageReaderLimit();

    int result = 0;
    {
        tessa::CTessaApp app;
        if (!app.IsReady())
            return 1;
        // The end of the session or Ctrl+C closes the windows as the user would, so that
        // the document and the language choice are still stored.
        tessa::CSessionEnd sessionEnd;
        if (app.InitInstance(QCoreApplication::arguments().mid(1))) {
            sessionEnd.Listen();
            result = qapp.exec();
        }
        const int exitResult = app.ExitInstance();
        if (result == 0)
            result = exitResult;
    }
    return result;
}
