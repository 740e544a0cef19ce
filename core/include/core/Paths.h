// Paths are built with '/' through JoinPath. A name that comes from a file, a server or
// the user is checked with IsPlainName before it becomes part of a path.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <system_error>

namespace tessa {

// folder + '/' + name; the name alone when the folder is empty.
QString JoinPath(const QString& folder, const QString& name);

// A single plain name: not empty, not "." or "..", no '/', '\\' or NUL.
bool IsPlainName(const QString& name);

// The part after the last '/'; the whole text when there is none.
QString PathFileName(const QString& path);

enum PathStatus { PathMissing = 0, PathFile = 1, PathFolder = 2 };
// What the path names, following symbolic links.
int GetPathStatus(const QString& path);

// Full paths of the folders (folders = true) or files matching the wildcard pattern
// "folder/<wildcards>", "." and ".." left out, sorted by name.
QStringList ListFolder(const QString& pattern, bool folders);

// A file that could not be written or removed, and the system's reason.
struct FileFailure {
    QString path;
    QString reason;
};

// Removes the folder and everything in it. Symbolic links are removed, never followed;
// read-only entries stay (and then the folder stays). True when the folder is gone,
// also when it was gone before. On failure `left`, when given, receives the first entry
// that stayed, in the order the delete went, with the system's reason (or why the
// delete kept it).
bool DeleteFolderTree(const QString& path, FileFailure* left = nullptr);

// The removal of one file, link or empty folder that DeleteFolderTree makes. Tests put
// one in its place to make a removal fail as a busy device would; an empty function
// restores the system's.
using RemoveEntryFunction = std::function<bool(const QString& path, bool folder, QString* reason)>;
void SetRemoveEntryForTesting(RemoveEntryFunction remove);

// The examination of an entry before DeleteFolderTree goes into it. Tests put one in
// its place that returns an error for the entry whose examination should fail (as it
// does without search right on the folder above); an empty error lets the system
// examine it, and an empty function restores the system's.
using ExamineEntryFunction = std::function<std::error_code(const QString& path)>;
void SetExamineEntryForTesting(ExamineEntryFunction examine);

}  // namespace tessa
