// What the program asks of the desktop: opening a document (the help file) and choosing
// a folder. Tests put their own answers in place of the desktop's.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace tessa {

struct DesktopHooks {
    std::function<bool(const QUrl& url)> openUrl;
    // The chosen folder; empty when none was chosen.
    std::function<QString(QWidget* owner, const QString& start)> browseForFolder;
};
// An empty member leaves that request to the desktop.
void SetDesktopHooks(DesktopHooks hooks);

bool OpenUrl(const QUrl& url);
// The desktop's folder dialog (untitled) starting at `start`.
QString BrowseForFolder(QWidget* owner, const QString& start);

}  // namespace tessa
