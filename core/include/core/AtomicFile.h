// Every file the program writes is written whole or not at all: the data goes to a
// temporary file in the same folder, which replaces the old file only when every
// write succeeded.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>
#include <vector>

#include "core/Paths.h"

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
// Shows FileErrorText through the program's message box (error icon); a write failure
// is held back instead while a FileErrorGather lives on this thread.
void ShowFileError(const QString& path, bool writing, const QString& reason = QString());

// The message for several write failures: FileErrorText for one; for more, a line
// that introduces them, then each file, each run of files with the same reason
// followed by that reason.
QString FileErrorsText(const std::vector<FileFailure>& failures);

// While it lives, the write failures that ShowFileError is given on this thread are
// gathered; at its end (or at Tell) they are shown in one message, so that a run that
// writes many files tells the user once. Gathers nest: the innermost one gathers.
class FileErrorGather {
public:
    FileErrorGather();
    ~FileErrorGather();
    FileErrorGather(const FileErrorGather&) = delete;
    FileErrorGather& operator=(const FileErrorGather&) = delete;

    // Shows what was gathered, if anything, and starts over.
    void Tell();
    const std::vector<FileFailure>& Failures() const { return m_failures; }

private:
    friend void ShowFileError(const QString&, bool, const QString&);
    std::vector<FileFailure> m_failures;
    FileErrorGather* m_outer = nullptr;
};

// WriteFileWhole, and on failure ShowFileError for `path`. True when written.
bool WriteFileWholeOrTell(const QString& path, const std::function<bool(QIODevice&)>& write);
bool WriteFileWholeOrTell(const QString& path, const QByteArray& data);

}  // namespace tessa
