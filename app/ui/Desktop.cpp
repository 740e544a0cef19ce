/*
 * Sends the program's desktop requests to the hooks that tests install, falling back to the
 * platform's URL opener and folder dialog whenever a hook is empty.
 */
#include "ui/Desktop.h"

#include <QDesktopServices>
#include <QFileDialog>

namespace tessa {
namespace {

DesktopHooks g_hooks;

}  // namespace

void SetDesktopHooks(DesktopHooks hooks)
{
    g_hooks = std::move(hooks);
}

bool OpenUrl(const QUrl& url)
{
    return g_hooks.openUrl ? g_hooks.openUrl(url) : QDesktopServices::openUrl(url);
}

QString BrowseForFolder(QWidget* owner, const QString& start)
{
    if (g_hooks.browseForFolder)
        return g_hooks.browseForFolder(owner, start);
    return QFileDialog::getExistingDirectory(owner, QString(), start);
}

}  // namespace tessa
