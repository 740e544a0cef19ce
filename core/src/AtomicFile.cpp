#include "core/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "core/MessageBox.h"

namespace tessa {

bool WriteFileWhole(const QString& path, const std::function<bool(QIODevice&)>& write, QString* reason)
{
    QSaveFile file(path);
    auto fail = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // The buffered rest is written before the commit and checked here: the commit
    // itself would rename a file whose last write failed (a full disk) over the old one.
    if (!write(file) || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

bool WriteFileWhole(const QString& path, const QByteArray& data, QString* reason)
{
    return WriteFileWhole(path, [&](QIODevice& out) { return out.write(data) == data.size(); }, reason);
}

QString FileErrorText(const QString& path, bool writing, const QString& reason)
{
    const QString full = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    QString text = QStringLiteral("The file \"%1\" could not be %2")
                       .arg(full, writing ? QStringLiteral("written.") : QStringLiteral("read."));
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    return text;
}

void ShowFileError(const QString& path, bool writing, const QString& reason)
{
    ShowMessageBox(FileErrorText(path, writing, reason), QString(), MbOk | MbIconError);
}

bool WriteFileWholeOrTell(const QString& path, const std::function<bool(QIODevice&)>& write)
{
    QString reason;
    if (WriteFileWhole(path, write, &reason))
        return true;
    ShowFileError(path, true, reason);
    return false;
}

bool WriteFileWholeOrTell(const QString& path, const QByteArray& data)
{
    return WriteFileWholeOrTell(path, [&](QIODevice& out) { return out.write(data) == data.size(); });
}

}  // namespace tessa
