/*
 * Holds the shell's waits in one global, replaced whole by SetShellWaits.
 */
#include "shell/Waits.h"

namespace tessa {
namespace {

ShellWaits g_waits;

}  // namespace

const ShellWaits& GetShellWaits()
{
    return g_waits;
}

void SetShellWaits(const ShellWaits& waits)
{
    g_waits = waits;
}

}  // namespace tessa
