#include "core/Paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tessa {

QString JoinPath(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

bool IsPlainName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0)
            return false;
    }
    return true;
}

QString PathFileName(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

int GetPathStatus(const QString& path)
{
    if (path.isEmpty())
        return PathMissing;
    const QFileInfo info(path);
    if (!info.exists())
        return PathMissing;
    return info.isDir() ? PathFolder : PathFile;
}

QStringList ListFolder(const QString& pattern, bool folders)
{
    const qsizetype slash = pattern.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".") : pattern.left(slash);
    QString wildcard = slash < 0 ? pattern : pattern.mid(slash + 1);
    if (wildcard == QLatin1String("*.*"))
        wildcard = QStringLiteral("*");
    const QDir dir(folder.isEmpty() ? QStringLiteral("/") : folder);
    const QDir::Filters filter = (folders ? QDir::Dirs : QDir::Files) | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    // By name ignoring case, ties by the exact name: what a file manager shows, and
    // the same on every file system.
    QStringList names = dir.entryList(QStringList{wildcard}, filter, QDir::Unsorted);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = QString::compare(a, b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    QStringList out;
    for (const QString& name : names)
        out << JoinPath(slash < 0 ? QString() : folder, name);
    return out;
}

namespace {

RemoveEntryFunction& RemoveEntryHook()
{
    static RemoveEntryFunction remove;
    return remove;
}

ExamineEntryFunction& ExamineEntryHook()
{
    static ExamineEntryFunction examine;
    return examine;
}

// What the entry is, without following a link. Gone only when the system says that
// nothing is there; an entry it cannot examine (no search right on the folder above)
// is Unknown with the system's reason, as it may well still be there.
enum class EntryState { Gone, Link, Folder, Other, Unknown };

EntryState ExamineEntry(const QString& path, QString* reason)
{
    std::error_code error;
    std::filesystem::file_status status;
    if (ExamineEntryHook())
        error = ExamineEntryHook()(path);
    if (!error)
        status = std::filesystem::symlink_status(QFileInfo(path).filesystemFilePath(), error);
    if (status.type() == std::filesystem::file_type::not_found)
        return EntryState::Gone;
    if (error) {
        *reason = QString::fromStdString(error.message());
        return EntryState::Unknown;
    }
    switch (status.type()) {
    case std::filesystem::file_type::symlink:
        return EntryState::Link;
    case std::filesystem::file_type::directory:
        return EntryState::Folder;
    default:
        return EntryState::Other;
    }
}

bool RemoveEntryOfSystem(const QString& path, bool folder, QString* reason)
{
    if (folder) {
        // Removed only when empty: what the delete kept stays with its folder. A folder
        // that is gone already counts as removed.
        std::error_code error;
        std::filesystem::remove(QFileInfo(path).filesystemFilePath(), error);
        if (!error)
            return true;
        *reason = QString::fromStdString(error.message());
        return false;
    }
    QFile file(path);
    if (file.remove())
        return true;
    if (ExamineEntry(path, reason) == EntryState::Gone)
        return true;
    *reason = file.errorString();
    return false;
}

// The first entry a delete could not remove is the one it names; false.
bool NoteLeft(FileFailure* left, const QString& path, const QString& reason)
{
    if (left && left->path.isEmpty())
        *left = {path, reason};
    return false;
}

bool RemoveEntry(const QString& path, bool folder, FileFailure* left)
{
    QString reason;
    if (RemoveEntryHook() ? RemoveEntryHook()(path, folder, &reason) : RemoveEntryOfSystem(path, folder, &reason))
        return true;
    return NoteLeft(left, path, reason);
}

}  // namespace

void SetRemoveEntryForTesting(RemoveEntryFunction remove)
{
    RemoveEntryHook() = std::move(remove);
}

void SetExamineEntryForTesting(ExamineEntryFunction examine)
{
    ExamineEntryHook() = std::move(examine);
}

bool DeleteFolderTree(const QString& path, FileFailure* left)
{
    QString reason;
    switch (ExamineEntry(path, &reason)) {
    case EntryState::Gone:
        return true;
    case EntryState::Unknown:
        return NoteLeft(left, path, reason);
    case EntryState::Link:
        return RemoveEntry(path, false, left);
    case EntryState::Other:
        return NoteLeft(left, path, QStringLiteral("It is not a folder."));
    case EntryState::Folder:
        break;
    }
    const QDir dir(path);
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink()) {
            RemoveEntry(entry.filePath(), false, left);
        } else if (!(entry.permissions() & QFileDevice::WriteOwner)) {
            // a read-only entry is kept, as the operator protected it
            NoteLeft(left, entry.filePath(), QStringLiteral("It is read-only."));
        } else if (entry.isDir()) {
            DeleteFolderTree(entry.filePath(), left);
        } else {
            RemoveEntry(entry.filePath(), false, left);
        }
    }
    return RemoveEntry(path, true, left);
}

}  // namespace tessa
