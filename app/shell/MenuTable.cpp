/*
 * Holds the main window's fixed menu, toolbar, tool tip and accelerator tables and hands them out
 * as spans over static arrays, so the spans stay valid for the program's life. Only the keypad
 * lookup does more than return or search a table.
 */
#include "shell/MenuTable.h"

namespace tessa {
namespace {

// Row order decides menu order; the text ids do not follow it (Sort by date, 225, comes after Sort
// by name, 230). The four language items have text id 0.
constexpr MenuItemDef kItems[] = {
    {kCmdChangeArchive, kMenuFile, 105, "Change archive folder...", false},
    {kCmdPrint, kMenuFile, 110, "Print...\tCtrl+P", true},
    {kCmdPrintPreview, kMenuFile, 115, "Print preview", false},
    {kCmdPrintSetup, kMenuFile, 120, "Print setup...", false},
    {kCmdExit, kMenuFile, 125, "Exit", true},
    {kCmdZoomIn, kMenuView, 205, "Zoom in", false},
    {kCmdZoomOut, kMenuView, 210, "Zoom out", false},
    {kCmdInversion, kMenuView, 215, "Inversion", true},
    {kCmdLeadership, kMenuView, 220, "leadership", false},
    {kCmdSortByName, kMenuView, 230, "Sort by name", true},
    {kCmdSortByDate, kMenuView, 225, "Sort by date", false},
    {kCmdSortByCompat, kMenuView, 240, "Sort by compat", false},
    {kCmdLanguage0, kMenuView, 0, "Lang 0", true},
    {kCmdLanguage0 + 1, kMenuView, 0, "Lang 1", false},
    {kCmdLanguage0 + 2, kMenuView, 0, "Lang 2", false},
    {kCmdLanguage0 + 3, kMenuView, 0, "Lang 3", false},
    {kCmdNewRecord, kMenuEdit, 305, "New record\tCtrl+N", false},
    {kCmdDeleteRecord, kMenuEdit, 310, "Delete record\tDel", false},
    {kCmdAnalyse, kMenuEdit, 320, "Analyse", true},
    {kCmdTestA, kMenuEdit, 330, "TestA", false},
    {kCmdPersonalInfo, kMenuEdit, 325, "Personal information\tF7", false},
    {kCmdAbout, kMenuHelp, 405, "About Tessivo...", false},
    {kCmdHelp, kMenuHelp, 410, "Help...\tF1", false},
};

// kCmdContrast has no menu item; in these tables it appears only on the toolbar, with the F6
// accelerator.
constexpr int kToolbar[] = {kCmdPrint, 0, kCmdZoomIn, kCmdZoomOut, 0, kCmdNewRecord, kCmdDeleteRecord,
                            kCmdPersonalInfo, kCmdAnalyse, 0, kCmdContrast, kCmdInversion};

struct ToolTip {
    int commandId;
    const char* text;
};
// Buttons without a row here, such as zoom and inversion, get null from ToolTipText.
constexpr ToolTip kToolTips[] = {
    {kCmdPrint, "Print... Ctrl+P"},
    {kCmdNewRecord, "Create new record Ctrl+N"},
    {kCmdDeleteRecord, "Delete record Del"},
    {kCmdPersonalInfo, "Enter personal information F7"},
    {kCmdAnalyse, "Analise"},
    {kCmdContrast, "Contrast increasing F6"},
};

// The zoom entries carry the keypad flag, so only Ctrl with the keypad's plus or minus is listed
// for them.
constexpr Accelerator kAccelerators[] = {
    {QKeyCombination(Qt::Key_F7), kCmdPersonalInfo},
    {QKeyCombination(Qt::Key_Delete), kCmdDeleteRecord},
    {QKeyCombination(Qt::ControlModifier, Qt::Key_N), kCmdNewRecord},
    {QKeyCombination(Qt::ControlModifier, Qt::Key_P), kCmdPrint},
    {QKeyCombination(Qt::Key_F1), kCmdHelp},
    {QKeyCombination(Qt::Key_F6), kCmdContrast},
    {QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus), kCmdZoomIn},
    {QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus), kCmdZoomOut},
};

}  // namespace

std::span<const MenuItemDef> MainMenuItems()
{
    return kItems;
}

std::span<const int> ToolbarCommands()
{
    return kToolbar;
}

const char* ToolTipText(int commandId)
{
    for (const ToolTip& tip : kToolTips) {
        if (tip.commandId == commandId)
            return tip.text;
    }
    return nullptr;
}

std::span<const Accelerator> Accelerators()
{
    return kAccelerators;
}

// A key without the keypad flag gives 0 at once. Otherwise the combination must equal an entry
// exactly, modifiers included: Ctrl with keypad plus gives kCmdZoomIn, while keypad plus alone
// gives 0.
int KeypadAcceleratorCommand(QKeyCombination key)
{
    if (!(key.keyboardModifiers() & Qt::KeypadModifier))
        return 0;
    for (const Accelerator& accelerator : kAccelerators) {
        if (accelerator.key == key)
            return accelerator.commandId;
    }
    return 0;
}

}  // namespace tessa
