// The archive-folder dialog's decision when the operator presses OK, and the folder
// creation it may need. The questions and messages go through the program's message box.
#pragma once

#include <QString>

namespace tessa {

// Creates the folder with every missing folder above it; true when the path is a
// folder afterwards. One trailing '/' is ignored.
bool CreateFolderTree(const QString& path);

struct ArchiveFolderDecision {
    bool close = false;  // the dialog closes with OK
    QString path;        // the chosen folder with its trailing '/'
};

// OK pressed with `text` in the path edit:
// - empty: nothing happens;
// - missing: asks whether to create it; Yes creates every level ("Failed to create
//   directory!" when that fails, the dialog stays), No closes without creating it and
//   without storing it, Cancel stays;
// - a file: "Selected path is not a directory!", the dialog stays;
// - a folder (or one just created): stored as "DBPath" with its trailing '/', closes.
ArchiveFolderDecision DecideArchiveFolder(const QString& text);

}  // namespace tessa
