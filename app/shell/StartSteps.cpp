/*
 * Keeps the PDF save-dialog filler and the "/printok" timing in file-level state that the setters
 * replace, and runs "/printok" by calling the filler until it succeeds or the tries run out. Also
 * decides whether the command line ends the start, and reads two integers from the program's
 * profile.
 */
#include "shell/StartSteps.h"

#include <QSettings>
#include <QThread>

#include "core/CNumber.h"
#include "core/RegString.h"
#include "shell/Cmdl.h"
#include "core/Language.h"

namespace tessa {
namespace {

// A function-level static exists on first use, whatever order the file-level objects start in.
PdfSaveDialogFiller& Filler()
{
    static PdfSaveDialogFiller filler;
    return filler;
}

PrintOkTiming g_printOkTiming;

int ReadProfileInt(const char* name)
{
    // The key is "<group>/<name>"; the value is read as text and then as an integer.
    const QString key = QString::fromLatin1(kProfileGroup) + QLatin1Char('/') + QLatin1String(name);
    return ReadInt(ProgramSettings().value(key).toString());
}

}  // namespace

void SetPdfSaveDialogFiller(PdfSaveDialogFiller filler)
{
    Filler() = std::move(filler);
}

void SetPrintOkTiming(const PrintOkTiming& timing)
{
    g_printOkTiming = timing;
}

bool RunPrintOk(const CCmdl& cmdl)
{
    // Without a filler no try can succeed; waiting for one would only delay the end.
    if (!Filler())
        return false;
    const QString path = cmdl.GetParamAfter(QStringLiteral("/printok"), 1);
    // The first try comes at once; with the defaults, 200 tries 100 ms apart block this thread for
    // about 20 seconds at most.
    for (int attempt = 0; attempt < g_printOkTiming.tries; ++attempt) {
        if (attempt > 0 && g_printOkTiming.periodMs > 0)
            QThread::msleep(static_cast<unsigned long>(g_printOkTiming.periodMs));
        if (Filler()(path))
            return true;
    }
    return false;
}

bool CommandLineEndsStart(const CCmdl& cmdl)
{
    if (cmdl.HasParam(QStringLiteral("/process"), 2))
        return true;
    if (cmdl.HasParam(QStringLiteral("/printok"), 1)) {
        // Its result is not needed: the start ends either way.
        RunPrintOk(cmdl);
        return true;
    }
    return false;
}

QString AboutCaption()
{
    return GetLangText(405) + FormatC(" (x%i)", ReadProfileInt("counter"));
}

bool ReadRemoteAnalysisSetting()
{
    return ReadProfileInt("RemoteAnalysis") != 0;
}

}  // namespace tessa
