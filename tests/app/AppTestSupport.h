// Shared set-up of the application tests: a program folder and an archive root in a
// temporary folder, and empty settings.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include "core/Paths.h"
#include "core/RegString.h"
#include "core/TextFile.h"
#include "encode/RecognitionLibraries.h"
#include "core/Language.h"
#include "core/TessaDoc.h"

namespace tessa::test {

inline QSettings Settings()
{
    return QSettings(QStringLiteral("Voran"), QStringLiteral("Tessivo"));
}

inline QString ProfileKey(const char* name)
{
    return QString::fromLatin1(kProfileGroup) + QLatin1Char('/') + QLatin1String(name);
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A language file whose text 1 is `name` (none when empty) followed by `more`.
inline bool WriteLanguage(const QString& path, const QString& name, const QByteArray& more = {})
{
    QByteArray bytes;
    if (!name.isEmpty())
        bytes += "1\t" + name.toUtf8() + "\r\n";
    return WriteBytes(path, bytes + more);
}

class AppFolders {
public:
    AppFolders()
    {
        Settings().clear();
        ClearLanguage();
        SetProgramFolder(program.path());
        CRecognitionLibraries::SetLibraryFolder(TESSA_FAKELIB_GOOD);
        SetDefaultArchiveRoot(JoinPath(archive.path(), QStringLiteral("Tessivo")));
    }
    ~AppFolders()
    {
        ClearLanguage();
        SetProgramFolder(QString());
        CRecognitionLibraries::SetLibraryFolder({});
        SetDefaultArchiveRoot(QString());
        Settings().clear();
    }
    QString ProgramFile(const QString& name) const { return JoinPath(program.path(), name); }

    QTemporaryDir program;
    QTemporaryDir archive;
};

}  // namespace tessa::test
