// The application's flags that the windows and the analysis read: closing (the main
// window was asked to close), remote analysis (a record goes to the analysis server
// instead of the local run) and session end (the desktop session or a signal ends the
// program: nobody is there to answer a message box). The application object sets them.
#pragma once

namespace tessa {

bool IsAppClosing();
void SetAppClosing(bool closing);

bool IsRemoteAnalysis();
void SetRemoteAnalysis(bool remote);

bool IsSessionEnding();
void SetSessionEnding(bool ending);

}  // namespace tessa
