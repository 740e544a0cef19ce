// Every file the program writes is written whole or not at all: the data goes to a
// temporary file in the same folder, which replaces the old file only when every
// write succeeded.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>

namespace tessa {

// Calls `write` on a temporary file and renames it over `path` when `write` returned
// true and every write succeeded. False leaves the old file as it was.
// `reason`, when given, receives the system's reason of a failure.
bool WriteFileWhole(const QString& path, const std::function<bool(QIODevice&)>& write,
                    QString* reason = nullptr);
bool WriteFileWhole(const QString& path, const QByteArray& data, QString* reason = nullptr);

// The program's one file-error message: 'The file "<full path>" could not be written.'
// (or 'read.'), then the reason on a second line when there is one.
QString FileErrorText(const QString& path, bool writing, const QString& reason = QString());
// Shows FileErrorText through the program's message box (error icon).
void ShowFileError(const QString& path, bool writing, const QString& reason = QString());

// WriteFileWhole, and on failure ShowFileError for `path`. True when written.
bool WriteFileWholeOrTell(const QString& path, const std::function<bool(QIODevice&)>& write);
bool WriteFileWholeOrTell(const QString& path, const QByteArray& data);

}  // namespace tessa
