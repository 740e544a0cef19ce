#include "core/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#include "core/MessageBox.h"

namespace tessa {

namespace {

// The reason of a failed write. A write that the system cut short (a full disk, a file
// size limit) leaves the device without an error of its own, or with one without text
// ("Unknown error"): the system's reason is then the error number of the call that failed.
QString WriteFailureReason(const QFileDevice& file, int systemError)
{
    if (file.error() != QFileDevice::NoError && file.errorString() != QIODevice::tr("Unknown error"))
        return file.errorString();
    return systemError != 0 ? qt_error_string(systemError) : file.errorString();
}

}  // namespace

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
    errno = 0;
    if (!write(file) || !file.flush()) {
        const QString why = WriteFailureReason(file, errno);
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

namespace {

thread_local FileErrorGather* t_gather = nullptr;

}  // namespace

void ShowFileError(const QString& path, bool writing, const QString& reason)
{
    if (writing && t_gather) {
        t_gather->m_failures.push_back({path, reason});
        return;
    }
    ShowMessageBox(FileErrorText(path, writing, reason), QString(), MbOk | MbIconError);
}

QString FileErrorsText(const std::vector<FileFailure>& failures)
{
    if (failures.empty())
        return QString();
    if (failures.size() == 1)
        return FileErrorText(failures[0].path, true, failures[0].reason);
    QString text = QStringLiteral("These %1 files could not be written:").arg(failures.size());
    for (std::size_t i = 0; i < failures.size(); ++i) {
        text += QStringLiteral("\n\"%1\"").arg(QDir::toNativeSeparators(QFileInfo(failures[i].path).absoluteFilePath()));
        const QString& reason = failures[i].reason;
        if (!reason.isEmpty() && (i + 1 == failures.size() || failures[i + 1].reason != reason))
            text += QLatin1Char('\n') + reason;
    }
    return text;
}

FileErrorGather::FileErrorGather() : m_outer(t_gather) { t_gather = this; }

FileErrorGather::~FileErrorGather()
{
    t_gather = m_outer;
    // Told on the way out of a run that ended by an exception too; a failure to show
    // it must not escape a destructor.
    try {
        Tell();
    } catch (...) {
    }
}

void FileErrorGather::Tell()
{
    if (m_failures.empty())
        return;
    const std::vector<FileFailure> failures = std::move(m_failures);
    m_failures.clear();
    ShowMessageBox(FileErrorsText(failures), QString(), MbOk | MbIconError);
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
