/*
 * Decides each command's enabled, checkable, checked and visible state from a snapshot of the
 * document taken by MakeCommandContext. EvaluateCommand judges language commands by their offset
 * from the first language command. It judges every other command by the first row of kRules with
 * its id, which names one enable rule and one check rule.
 */
#include "shell/CommandRules.h"

#include "core/Language.h"
#include "core/Paths.h"
#include "core/TessaDoc.h"
#include "core/TextFile.h"
#include "shell/MenuTable.h"

namespace tessa {
namespace {

enum class Enable { Always, RecordCurrent, CanZoomIn, CanZoomOut, HelpFile };
enum class Check { None, Inversion, Leadership, ProcessImg, SortByDate, SortByName, SortByCompat };

struct Rule {
    int commandId;
    Enable enable;
    Check check;
};

// Commands not listed here are always enabled and carry no check mark.
constexpr Rule kRules[] = {
    {kCmdPrint, Enable::RecordCurrent, Check::None},
    {kCmdPrintPreview, Enable::RecordCurrent, Check::None},
    {kCmdZoomIn, Enable::CanZoomIn, Check::None},
    {kCmdZoomOut, Enable::CanZoomOut, Check::None},
    {kCmdInversion, Enable::Always, Check::Inversion},
    {kCmdLeadership, Enable::Always, Check::Leadership},
    {kCmdSortByName, Enable::Always, Check::SortByName},
    {kCmdSortByDate, Enable::Always, Check::SortByDate},
    {kCmdSortByCompat, Enable::Always, Check::SortByCompat},
    {kCmdDeleteRecord, Enable::RecordCurrent, Check::None},
    {kCmdAnalyse, Enable::RecordCurrent, Check::None},
    {kCmdTestA, Enable::RecordCurrent, Check::None},
    {kCmdPersonalInfo, Enable::RecordCurrent, Check::None},
    {kCmdHelp, Enable::HelpFile, Check::None},
    {kCmdContrast, Enable::Always, Check::ProcessImg},
};

// Zoom commands are enabled only strictly inside the range: at zoom 6 Zoom in is disabled, and at
// zoom 1 Zoom out is.
bool IsEnabled(Enable rule, const CommandContext& c)
{
    switch (rule) {
    case Enable::Always: return true;
    case Enable::RecordCurrent: return c.recordCurrent;
    case Enable::CanZoomIn: return c.zoom < kMaxZoom;
    case Enable::CanZoomOut: return c.zoom > kMinZoom;
    case Enable::HelpFile: return c.helpFile;
    }
    // Reached only for a value outside the enum; it falls back to enabled, like a command without
    // a rule.
    return true;
}

bool IsChecked(Check rule, const CommandContext& c)
{
    switch (rule) {
    case Check::None: return false;
    case Check::Inversion: return c.inversion != 0;
    case Check::Leadership: return c.leadership != 0;
    case Check::ProcessImg: return c.processImg != 0;
    case Check::SortByDate: return c.sort == kSortByDate;
    case Check::SortByName: return c.sort == kSortByName;
    case Check::SortByCompat: return c.sort == kSortByCompat;
    }
    return false;
}

}  // namespace

CommandState EvaluateCommand(int commandId, const CommandContext& context)
{
    CommandState state;
    // For example, kCmdLanguage0 + 2 gives language 2. It is visible only when at least three
    // languages exist, and checked when it is the current language. Language commands keep the
    // default enabled state.
    const int language = commandId - kCmdLanguage0;
    if (language >= 0 && language < kLanguageCommandCount) {
        state.checkable = true;
        state.visible = language < context.languageCount;
        state.checked = state.visible && language == context.currentLanguage;
        return state;
    }
    for (const Rule& rule : kRules) {
        if (rule.commandId != commandId)
            continue;
        state.enabled = IsEnabled(rule.enable, context);
        // A command with a check rule stays checkable while unchecked.
        state.checkable = rule.check != Check::None;
        state.checked = IsChecked(rule.check, context);
        break;
    }
    return state;
}

QString HelpFilePath()
{
    return GetProgramFolder() + QStringLiteral("Tessivo.html");
}

CommandContext MakeCommandContext(const CTessaDoc& document)
{
    CommandContext context;
    context.recordCurrent = document.HasCurrentRecord();
    context.zoom = document.zoom;
    context.inversion = document.inversion;
    context.processImg = document.processImg;
    context.leadership = document.leadership;
    context.sort = document.sort;
    // Help is enabled only when the path is a regular file; a folder of that name counts as
    // absent.
    context.helpFile = GetPathStatus(HelpFilePath()) == PathFile;
    context.languageCount = GetLanguageCount();
    context.currentLanguage = GetCurrentLanguage();
    return context;
}

}  // namespace tessa
