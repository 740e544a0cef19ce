// The main window's menu, toolbar and accelerators: command ids, the language text of
// every item, the captions of the menu bar, the toolbar's buttons with their tool tips
// and the keys of the commands.
#pragma once

#include <QKeyCombination>

#include <span>

namespace tessa {

enum CommandId : int {
    kCmdPersonalInfo = 131,
    kCmdDeleteRecord = 134,
    kCmdHelp = 154,
    kCmdAnalyse = 160,
    kCmdNewRecord = 32773,
    kCmdContrast = 32785,
    kCmdZoomIn = 32791,
    kCmdZoomOut = 32792,
    kCmdLanguage0 = 32794,  // to 32797: languages 0 to 3
    kCmdChangeArchive = 32798,
    kCmdInversion = 32811,
    kCmdLeadership = 32813,
    kCmdSortByName = 32814,
    kCmdSortByDate = 32816,
    kCmdTestA = 32817,
    kCmdSortByCompat = 32820,
    kCmdFileNew = 57600,
    kCmdPrintSetup = 57606,
    kCmdPrint = 57607,
    kCmdPrintDirect = 57608,
    kCmdPrintPreview = 57609,
    kCmdAbout = 57664,
    kCmdExit = 57665,
};

// Languages offered in the View menu.
inline constexpr int kLanguageCommandCount = 4;

enum MenuPosition : int { kMenuFile = 0, kMenuView = 1, kMenuEdit = 2, kMenuHelp = 3, kMenuCount = 4 };

// Language texts of the menu bar's captions, by position.
inline constexpr int kMenuCaptionTextIds[kMenuCount] = {101, 201, 301, 401};

struct MenuItemDef {
    int commandId;
    int menu;                  // MenuPosition
    int textId;                // language text of the item; 0 for the language items
    const char* resourceText;  // the English text the item stands for
    bool separatorBefore;
};

// Every item of the drop-down menus, in menu order.
std::span<const MenuItemDef> MainMenuItems();

// Size of the toolbar's buttons in pixels.
inline constexpr int kToolbarButtonSize = 32;
// The toolbar's buttons from left to right; 0 stands for a separator.
std::span<const int> ToolbarCommands();
// The tool tip of a toolbar button; null for a button without one.
const char* ToolTipText(int commandId);

struct Accelerator {
    QKeyCombination key;
    int commandId;
};
// The keys that run commands anywhere in the main window.
std::span<const Accelerator> Accelerators();
// The command of a key of the numeric keypad among them (0: none). Some platforms match
// shortcuts without the keypad flag, so that these keys never reach their shortcut.
int KeypadAcceleratorCommand(QKeyCombination key);

}  // namespace tessa
