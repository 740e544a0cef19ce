// The steps of the program's start that need no window: the early ends that the
// command line asks for, and the texts and values the start reads.
#pragma once

#include <QString>

#include <functional>

namespace tessa {

class CCmdl;

// Fills the outside PDF printer's save dialog with a path; true when it was found.
using PdfSaveDialogFiller = std::function<bool(const QString& path)>;
// Installed by the main window's module; none installed means "/printok" cannot succeed.
void SetPdfSaveDialogFiller(PdfSaveDialogFiller filler);

// How often and how far apart "/printok" looks for the save dialog.
struct PrintOkTiming {
    int tries = 200;
    int periodMs = 100;
};
void SetPrintOkTiming(const PrintOkTiming& timing);

// "/printok": tries the filler with the parameter after "/printok" (empty when none)
// until it succeeds or the tries run out; true when it succeeded.
bool RunPrintOk(const CCmdl& cmdl);

// True when the command line ends the program before any window: "/process" followed
// by a further parameter, or "/printok" (after its step has run).
bool CommandLineEndsStart(const CCmdl& cmdl);

// The About box's caption: language text 405 and the number of local analyses.
QString AboutCaption();

// The remote-analysis switch, profile value "Settings"/"RemoteAnalysis" (0 when absent).
bool ReadRemoteAnalysisSetting();

}  // namespace tessa
