// The application's two flags that the windows and the analysis read: closing (the
// main window was asked to close) and remote analysis (a record goes to the analysis
// server instead of the local run). The application object sets them.
#pragma once

namespace tessa {

bool IsAppClosing();
void SetAppClosing(bool closing);

bool IsRemoteAnalysis();
void SetRemoteAnalysis(bool remote);

}  // namespace tessa
