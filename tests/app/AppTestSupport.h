// Shared set-up of the application tests: a program folder and an archive root in a
// temporary folder, and empty settings.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include "core/MessageBox.h"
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

// Answers message boxes from a script (then with `otherwise`) and records each box.
class ScriptedBoxes {
public:
    explicit ScriptedBoxes(QList<int> script = {}, int otherwise = IdOk)
        : answers(std::move(script)), fallback(otherwise)
    {
        m_previous = SetMessageBoxHandler([this](const QString& text, const QString& caption, unsigned flags) {
            shown.append({text, caption, flags});
            return answers.isEmpty() ? fallback : answers.takeFirst();
        });
    }
    ~ScriptedBoxes() { SetMessageBoxHandler(std::move(m_previous)); }
    ScriptedBoxes(const ScriptedBoxes&) = delete;
    ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

    struct Box {
        QString text;
        QString caption;
        unsigned flags;
    };
    QStringList Texts() const
    {
        QStringList texts;
        for (const Box& box : shown)
            texts << box.text;
        return texts;
    }

    QList<int> answers;
    int fallback;
    QList<Box> shown;

private:
    MessageBoxHandler m_previous;
};

inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A record folder root/id with a "db.txt" of the given lines (key TAB value).
inline bool WriteRecord(const QString& root, const QString& id, const QByteArray& lines)
{
    const QString folder = JoinPath(root, id);
    return QDir().mkpath(folder) && WriteBytes(JoinPath(folder, QStringLiteral("db.txt")), lines);
}

}  // namespace tessa::test
