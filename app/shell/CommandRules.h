// When the main window's commands are enabled and which carry a check mark: one table
// over the document's state, evaluated whenever the document changes, a menu opens or
// a command has run. Menu items and toolbar buttons of a command share its state.
#pragma once

#include <QString>

namespace tessa {

class CTessaDoc;

inline constexpr int kMinZoom = 1;
inline constexpr int kMaxZoom = 6;

// What the rules look at.
struct CommandContext {
    bool recordCurrent = false;  // the document's current record folder is not empty
    int zoom = kMinZoom;
    int inversion = 0;
    int processImg = 1;
    int leadership = 0;
    int sort = 0;
    bool helpFile = false;  // the help file is there
    int languageCount = 0;
    int currentLanguage = -1;
};

struct CommandState {
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    bool visible = true;
};

// The state of one command; a command without a rule is enabled, visible and unchecked.
CommandState EvaluateCommand(int commandId, const CommandContext& context);

// The context of the document and of the program folder (help file, languages).
CommandContext MakeCommandContext(const CTessaDoc& document);

// The help file beside the program: "Tessivo.html".
QString HelpFilePath();

}  // namespace tessa
