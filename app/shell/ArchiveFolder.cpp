/*
 * Turns the path typed into the archive-folder dialog into a decision to close or stay. On the way
 * it asks about a missing folder and creates it, and it stores an accepted path as the "DBPath"
 * setting. CreateFolderTree serves the Yes branch, creating missing parents upward one level at a
 * time.
 */
#include "shell/ArchiveFolder.h"

#include <QDir>

#include "core/MessageBox.h"
#include "core/Paths.h"
#include "core/RegString.h"

namespace tessa {

// When mkdir fails, the parent (its text still ending in '/', which the recursive call drops) is
// created first and mkdir is tried again. The results of these inner calls are ignored because the
// final status check decides. A path whose only slash is at index 0, or that has none, stops the
// recursion.
bool CreateFolderTree(const QString& path)
{
    QString folder = path;
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (GetPathStatus(folder) == PathFolder)
        return true;
    if (!QDir().mkdir(folder)) {
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return false;
        CreateFolderTree(folder.left(slash + 1));
        QDir().mkdir(folder);
    }
    return GetPathStatus(folder) == PathFolder;
}

ArchiveFolderDecision DecideArchiveFolder(const QString& text)
{
    ArchiveFolderDecision decision;
    if (text.isEmpty())
        return decision;
    QString path = text;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // The status is checked without the trailing slash, except for the path "/" itself.
    const QString folder = path.size() > 1 ? path.chopped(1) : path;

    switch (GetPathStatus(folder)) {
    case PathMissing: {
        const int answer =
            ShowMessageBox(QStringLiteral("%1 directory does not exists.\nDo you want to create it?").arg(path),
                           QStringLiteral("Directory"), MbYesNoCancel | MbIconQuestion);
        if (answer == IdNo) {
            // The folder is taken for this run only; nothing is created or stored yet.
            decision.close = true;
            decision.path = path;
            return decision;
        }
        if (answer != IdYes)
            return decision;
        if (!CreateFolderTree(path)) {
            ShowMessageBox(QStringLiteral("Failed to create directory!"), QStringLiteral("Error"), MbOk | MbIconError);
            return decision;
        }
        break;
    }
    case PathFile:
        ShowMessageBox(QStringLiteral("Selected path is not a directory!"), QStringLiteral("Error"),
                       MbOk | MbIconError);
        return decision;
    default:
        break;
    }

    {
        CRegString stored;
        stored.Bind(QStringLiteral("DBPath"));
        stored = path;
    }
    decision.close = true;
    decision.path = path;
    return decision;
}

}  // namespace tessa
