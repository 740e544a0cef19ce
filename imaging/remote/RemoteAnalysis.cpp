#include "remote/RemoteAnalysis.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/AtomicFile.h"
#include "core/CNumber.h"
#include "core/Paths.h"
#include "core/RecordStore.h"
#include "core/RegString.h"
#include "remote/RemoteZip.h"

namespace tessa {
namespace {

QString ProfileKey(const char* name)
{
    return QString::fromLatin1(kProfileGroup) + QLatin1Char('/') + QLatin1String(name);
}

int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool IsDecimalChar(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool IsHostChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           IsDecimalChar(c) || c == QLatin1Char('-') || c == QLatin1Char('.');
}

bool IsDigits(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), IsDecimalChar);
}

bool IsHexGroup(const QString& text)
{
    return !text.isEmpty() && text.size() <= 4 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return IsDecimalChar(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                      (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
           });
}

// Four decimal numbers 0 to 255 joined by dots. A leading zero is refused: resolvers
// read such a number as octal.
bool IsDottedQuad(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const QString& part) {
               return IsDigits(part) && part.size() <= 3 && (part.size() == 1 || part[0] != QLatin1Char('0')) &&
                      part.toInt() <= 255;
           });
}

// Up to eight hexadecimal groups of at most four digits joined by colons, one "::"
// standing for the missing ones; the last two groups may be written as a dotted quad.
bool IsIpv6Address(const QString& text)
{
    const qsizetype gap = text.indexOf(QLatin1String("::"));
    if (gap >= 0 && text.indexOf(QLatin1String("::"), gap + 1) >= 0)
        return false;
    int groups = 0;
    auto count = [&groups](const QString& side, bool last) {
        if (side.isEmpty())
            return true;
        const QStringList parts = side.split(QLatin1Char(':'));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const bool quad = last && i == parts.size() - 1 && parts[i].contains(QLatin1Char('.'));
            if (quad ? !IsDottedQuad(parts[i]) : !IsHexGroup(parts[i]))
                return false;
            groups += quad ? 2 : 1;
        }
        return true;
    };
    if (gap < 0)
        return count(text, true) && groups == 8;
    return count(text.left(gap), false) && count(text.mid(gap + 2), true) && groups <= 7;
}

// A DNS name (one trailing dot allowed), or an IPv4 address as a dotted quad: a name
// whose labels are all digits is taken for an address and must be one.
bool IsHostName(const QString& host)
{
    if (!std::all_of(host.begin(), host.end(), IsHostChar) || host.startsWith(QLatin1Char('-')))
        return false;
    const QString name = host.endsWith(QLatin1Char('.')) ? host.chopped(1) : host;
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    if (!std::all_of(labels.begin(), labels.end(), [](const QString& label) { return !label.isEmpty() && label.size() <= 63; }))
        return false;
    if (std::all_of(labels.begin(), labels.end(), IsDigits))
        return name == host && IsDottedQuad(name);
    return true;
}

QByteArray ServerUrl(const RemoteServer& server, const QByteArray& query)
{
    return "http://" + server.host.toLatin1() + ':' + QByteArray::number(server.port) + kRemoteObject + '?' + query;
}

// In double quotes; a long text is cut after 256 characters so that a message stays
// readable.
QString Quoted(const QString& text)
{
    return QLatin1Char('"') + (text.size() > 256 ? text.left(256) + QStringLiteral("...") : text) + QLatin1Char('"');
}

}  // namespace

QStringList GetUploadFileList()
{
    QStringList names{QStringLiteral("db.txt"), QStringLiteral("testAr.txt")};
    for (int i = 1; i <= 5; ++i) {
        names << QStringLiteral("%1r.bmp").arg(i);
        names << QStringLiteral("%1l.bmp").arg(i);
    }
    return names;
}

RemoteTimings& RemoteAnalysisTimings()
{
    static RemoteTimings timings;
    return timings;
}

bool ParseAnalysisServer(const QString& text, RemoteServer& server)
{
    const QString value = text.trimmed();
    QString host;
    QString port;
    if (value.startsWith(QLatin1Char('['))) {
        const qsizetype close = value.indexOf(QLatin1Char(']'));
        if (close < 2)
            return false;
        host = value.left(close + 1);
        if (!IsIpv6Address(host.mid(1, host.size() - 2)))
            return false;
        const QString rest = value.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            port = rest.mid(1);
        }
    } else {
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        host = colon < 0 ? value : value.left(colon);
        if (colon >= 0)
            port = value.mid(colon + 1);
        if (!IsHostName(host))
            return false;
    }
    int number = 80;
    if (!port.isNull()) {
        bool ok = false;
        number = port.toInt(&ok);
        if (!ok || number < 1 || number > 65535 || !std::all_of(port.begin(), port.end(), [](QChar c) { return c.isDigit(); }))
            return false;
    }
    server.host = host;
    server.port = number;
    return true;
}

QString ReadAnalysisServerSetting()
{
    return ProgramSettings().value(ProfileKey("AnalysisServer")).toString();
}

int ReadHttpRequest()
{
    return ReadInt(ProgramSettings().value(ProfileKey("httpRequest")).toString());
}

QString ReadHttpRequestId()
{
    return ProgramSettings().value(ProfileKey("httpRequestId")).toString();
}

QString ReadHttpRequestFolder()
{
    return ProgramSettings().value(ProfileKey("httpRequestFolder")).toString();
}

namespace {

QString CleanAbsolute(const QString& folder)
{
    return folder.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

std::filesystem::path FsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The sending folder as it resolves on disk, links followed: the folder itself, not the
// way to it, so that a link later pointed at another archive does not take the request
// along. A folder that cannot be resolved is kept as written.
QString SenderFolderForm(const QString& folder)
{
    const QString resolved = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
    return resolved.isEmpty() ? CleanAbsolute(folder) : resolved;
}

// Whether `folder` is the folder that sent the request from `sender`. One folder on disk,
// however either path reaches it (a link, another spelling), is the same. A sender that
// is no folder any more was moved with its archive, its record folders keeping their
// names: the folder of that name is the sender. A copy has a name of its own, so it is
// never taken for its original, moved or not.
bool IsSenderFolder(const QString& sender, const QString& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_type type = fs::status(FsPath(sender), error).type();
    if (type == fs::file_type::directory) {
        const bool same = fs::equivalent(FsPath(sender), FsPath(folder), error);
        return same && !error;
    }
    if (error && type != fs::file_type::not_found)
        return false;  // it may be there and unreadable: no guess
    return PathFileName(CleanAbsolute(sender)) == PathFileName(CleanAbsolute(folder));
}

}  // namespace

void MarkRemoteRequestPending(const QString& id, const QString& folder)
{
    ProgramSettings().setValue(ProfileKey("httpRequest"), 1);
    ProgramSettings().setValue(ProfileKey("httpRequestId"), id);
    ProgramSettings().setValue(ProfileKey("httpRequestFolder"), SenderFolderForm(folder));
}

void MarkRemoteResultUnpacked()
{
    ProgramSettings().setValue(ProfileKey("httpRequest"), 2);
}

bool IsRemoteResultPending(const QString& id, const QString& folder)
{
    if (id.isEmpty() || folder.isEmpty() || ReadHttpRequest() != 1 || ReadHttpRequestId() != id)
        return false;
    const QString sender = ReadHttpRequestFolder();
    if (sender.isEmpty())
        return PathFileName(CleanAbsolute(folder)) == id;
    return IsSenderFolder(sender, folder);
}

QByteArray RemoteJob::UploadUrl() const
{
    return ServerUrl(server, QByteArray("name=") + EscapeQueryValue(QString::fromLatin1(kRemoteProductName)) +
                                 "&id=" + EscapeQueryValue(id));
}

QByteArray RemoteJob::ResultUrl() const
{
    return ServerUrl(server, QByteArray("check=1&name=") + EscapeQueryValue(QString::fromLatin1(kRemoteProductName)) +
                                 "&id=" + EscapeQueryValue(id));
}

QString PrepareRemoteJob(const QString& archiveRoot, const QString& recordFolder, const QString& serverSetting,
                         RemoteJob& job)
{
    job = RemoteJob();
    job.timings = RemoteAnalysisTimings();
    if (recordFolder.isEmpty() || !QFileInfo(recordFolder).isDir())
        return QStringLiteral("The record's folder was not found; nothing was sent to the analysis server.");
    QString root = archiveRoot;
    while (root.size() > 1 && (root.endsWith(QLatin1Char('/')) || root.endsWith(QLatin1Char('\\'))))
        root.chop(1);
    CRecordStore store(root);
    store.Load(PathFileName(recordFolder));
    const QString id = store.Get(QStringLiteral("ID"));
    if (!IsPlainName(id))
        return QStringLiteral("The record has no valid \"ID\"; nothing was sent to the analysis server.");
    if (serverSetting.trimmed().isEmpty())
        return QStringLiteral("No analysis server is set (setting \"AnalysisServer\"); nothing was sent.");
    if (!ParseAnalysisServer(serverSetting, job.server))
        return QStringLiteral("The setting \"AnalysisServer\" (%1) is not a host name or host:port; nothing was sent.")
            .arg(Quoted(serverSetting));
    job.folder = recordFolder;
    job.id = id;
    return {};
}

RemoteOutcome CRemoteAnalysis::Run(const RemoteJob& job, const StopCheck& stop)
{
    auto stopped = [&stop] { return stop && stop(); };
    // Only the archive is rebuilt here: the record's result files stay until a
    // complete result replaces them.
    QFile::remove(JoinPath(job.folder, QString::fromLatin1(kUploadZipName)));
    QFile::remove(JoinPath(job.folder, QStringLiteral("result.zip")));
    const QString zipPath = JoinPath(job.folder, QString::fromLatin1(kUploadZipName));
    QString reason;
    if (!PackFolderFiles(job.folder, GetUploadFileList(), zipPath, &reason))
        return {RemoteEnd::NoArchive, FileErrorText(zipPath, true, reason)};

    HttpLimits upload;
    upload.connectMs = job.timings.connectMs;
    upload.stallMs = job.timings.uploadStallMs;
    // An answer that never ends, or ends only after days, is no answer: bytes that keep
    // coming escape the stall rule, not these.
    upload.totalMs = job.timings.uploadTotalMs;
    upload.bodyCap = kUploadAnswerMaxBytes;
    upload.failOnOverflow = true;
    const HttpAnswer answer = UploadZipFile(job.UploadUrl(), kUploadFileName, zipPath, upload, stop);
    if (answer.stopped)
        return {RemoteEnd::Stopped, {}};
    if (!answer.complete && answer.error.isEmpty())
        return {RemoteEnd::NotAccepted, FileErrorText(zipPath, false)};
    if (!answer.complete) {
        // An answer that had begun says that the server was reached.
        const QString text = answer.status != 0 ? QStringLiteral("The analysis server's answer to the upload failed:\n%1")
                                                : QStringLiteral("The analysis server could not be reached:\n%1");
        return {RemoteEnd::NotAccepted, text.arg(FirstAnswerLine(answer.error.toLocal8Bit()))};
    }
    const QString line = FirstAnswerLine(answer.body);
    const QString shown = Quoted(line);
    if (answer.complete && !answer.IsSuccess())
        return {RemoteEnd::NotAccepted, QStringLiteral("The analysis server did not accept the record (HTTP status %1):\n%2")
                                            .arg(answer.status)
                                            .arg(shown)};
    if (!answer.complete || line != QLatin1String("ok"))
        return {RemoteEnd::NotAccepted,
                QStringLiteral("The analysis server did not accept the record:\n%1").arg(shown)};

    const int64_t start = SteadyMs();
    for (;;) {
        const int64_t elapsed = SteadyMs() - start;
        if (elapsed >= job.timings.deadlineMs) {
            QString text = QStringLiteral("The analysis server sent no result within %1 seconds.")
                               .arg(job.timings.deadlineMs / 1000.0);
            if (!m_lastFetchNote.isEmpty())
                text += QStringLiteral("\nThe last request for it: %1.").arg(m_lastFetchNote);
            text += QStringLiteral("\nIt is asked for again when the analysis of this record is opened.");
            return {RemoteEnd::TimedOut, text};
        }
        if (stopped())
            return {RemoteEnd::Stopped, {}};
        const int timeout = static_cast<int>(std::min<int64_t>(job.timings.fetchMs, job.timings.deadlineMs - elapsed));
        if (FetchRemoteResult(job, stop, timeout)) {
            if (UnpackRemoteResult(job, &reason))
                return {RemoteEnd::Unpacked, {}};
            return {RemoteEnd::Refused,
                    QStringLiteral("The result of the analysis server was refused: %1.\nThe record's files are unchanged.")
                        .arg(reason)};
        }
        for (int i = 0; i < job.timings.pollSleeps && !stopped(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(job.timings.pollSleepMs));
    }
}

bool CRemoteAnalysis::FetchRemoteResult(const RemoteJob& job, const StopCheck& stop, int timeoutMs)
{
    m_result.Clear();
    ++m_fetchCount;
    HttpLimits limits;
    limits.connectMs = std::min(job.timings.connectMs, timeoutMs);
    limits.stallMs = 0;  // the whole request has its limit
    limits.totalMs = std::max(timeoutMs, 1);
    limits.bodyCap = kResultMaxBytes;
    limits.failOnOverflow = true;
    const HttpAnswer answer = HttpGet(job.ResultUrl(), limits, stop);
    if (answer.overflow) {
        m_lastFetchNote = QStringLiteral("an answer longer than %1 bytes").arg(kResultMaxBytes);
        return false;
    }
    if (!answer.complete) {
        m_lastFetchNote = answer.error;
        return false;
    }
    if (!answer.IsSuccess()) {
        m_lastFetchNote = QStringLiteral("HTTP status %1").arg(answer.status);
        return false;
    }
    if (!m_result.Take(answer.body)) {
        m_lastFetchNote = QStringLiteral("not ready");
        return false;
    }
    m_lastFetchNote.clear();
    return true;
}

bool CRemoteAnalysis::UnpackRemoteResult(const RemoteJob& job, QString* reason)
{
    return m_result.Unpack(job.folder, job.id, reason);
}

}  // namespace tessa
