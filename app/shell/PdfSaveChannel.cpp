/*
 * Carries one request, a file path and a command number, to a listener in another process over a
 * local socket. FillPdfSaveDialog connects, sends the request as one JSON line and waits for an
 * "ok" line within a single deadline. CPdfSaveListener owns the server, reads one line per
 * connection, answers it, closes the connection and emits Received. Both sides find each other
 * through PdfSaveServerName and share the line format through the encode and decode pair.
 */
#include "shell/PdfSaveChannel.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <cmath>
#include <limits>

#include "core/Paths.h"

namespace tessa {
namespace {

// Empty means the default name; only SetPdfSaveServerName changes it.
QString g_serverName;

const QByteArray kAnswer = "ok\n";

// Uses a socket path inside XDG_RUNTIME_DIR when that names an existing folder. Otherwise it
// builds a per-user name from the user id on Unix, or from the USERNAME variable elsewhere.
QString DefaultServerName()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && GetPathStatus(runtime) == PathFolder)
        return JoinPath(runtime, QStringLiteral("tessivo-doPDF"));
#ifdef Q_OS_UNIX
    return QStringLiteral("tessivo-doPDF-%1").arg(::getuid());
#else
    return QStringLiteral("tessivo-doPDF-") + qEnvironmentVariable("USERNAME");
#endif
}

// Reads one line from the socket within the deadline; false when none came.
bool ReadAnswerLine(QLocalSocket& socket, const QDeadlineTimer& deadline, QByteArray& line)
{
    // Waits in steps until a whole line is buffered; each wait gets only the time left, so all the
    // steps together stay within the one deadline.
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    line = socket.readLine();
    return true;
}

}  // namespace

QString PdfSaveServerName()
{
    return g_serverName.isEmpty() ? DefaultServerName() : g_serverName;
}

void SetPdfSaveServerName(const QString& name)
{
    g_serverName = name;
}

QByteArray EncodePdfSaveMessage(const PdfSaveMessage& message)
{
    const QJsonObject object{{QStringLiteral("path"), message.path}, {QStringLiteral("command"), message.command}};
    // Compact JSON escapes every line break inside the path: the message stays one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Accepts only an object with a string "path" and a numeric "command"; other keys are ignored.
// {"path":"a.pdf","command":3} decodes, while a command of 3.5 or 1e10 gives nullopt.
std::optional<PdfSaveMessage> DecodePdfSaveMessage(const QByteArray& line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue path = object.value(QStringLiteral("path"));
    const QJsonValue command = object.value(QStringLiteral("command"));
    if (!path.isString() || !command.isDouble())
        return std::nullopt;
    // Only a whole number within int converts: the cast of any other is undefined.
    const double id = command.toDouble();
    if (!std::isfinite(id) || id != std::trunc(id) || id < std::numeric_limits<int>::min() ||
        id > std::numeric_limits<int>::max())
        return std::nullopt;
    return PdfSaveMessage{path.toString(), static_cast<int>(id)};
}

bool FillPdfSaveDialog(const QString& path, int timeoutMs)
{
    // The deadline starts before connecting, so the connect wait and the later write and read
    // share roughly one timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(PdfSaveServerName());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // The dialog runs in another process with another current folder.
    const QString full = path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
    socket.write(EncodePdfSaveMessage({full, kPdfSaveCommand}));
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    QByteArray answer;
    // Success needs exactly the bytes "ok\n"; any other answer, or none before the deadline, gives
    // false.
    return ReadAnswerLine(socket, deadline, answer) && answer == kAnswer;
}

CPdfSaveListener::CPdfSaveListener(QObject* parent) : QObject(parent)
{
    const QString name = PdfSaveServerName();
    auto* server = new QLocalServer(this);
    // UserAccessOption restricts connections to the user who created the socket.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    bool listening = server->listen(name);
    if (!listening && server->serverError() == QAbstractSocket::AddressInUseError) {
        // A socket left behind by a program that ended is taken over; one that still
        // answers belongs to an open dialog and stays its own.
        QLocalSocket probe;
        probe.connectToServer(name);
        // No connection within 100 ms is taken to mean no live owner, so the stale name is removed
        // and listening is tried once more.
        if (!probe.waitForConnected(100)) {
            QLocalServer::removeServer(name);
            listening = server->listen(name);
        }
    }
    // A listener that cannot listen keeps m_server null, which IsListening reports; the object
    // stays usable but never emits.
    if (!listening) {
        delete server;
        return;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &CPdfSaveListener::OnNewConnection);
}

CPdfSaveListener::~CPdfSaveListener() = default;

bool CPdfSaveListener::IsListening() const
{
    return m_server != nullptr;
}

void CPdfSaveListener::OnNewConnection()
{
    // Drains every pending connection, and each socket deletes itself once disconnected. Bytes
    // already buffered are handled at once instead of waiting for a further readyRead.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

void CPdfSaveListener::OnReadyRead(QLocalSocket* socket)
{
    // An incomplete line waits for more bytes, but more than kMaxMessageBytes without a line break
    // drops the connection.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessageBytes)
            socket->abort();
        return;
    }
    // Reading one byte past the limit lets a message of kMaxMessageBytes plus its '\n' fit. A
    // longer line comes back without its '\n' and is rejected.
    const QByteArray line = socket->readLine(kMaxMessageBytes + 1);
    const std::optional<PdfSaveMessage> message =
        line.endsWith('\n') ? DecodePdfSaveMessage(line.chopped(1)) : std::nullopt;
    if (!message) {
        socket->abort();
        return;
    }
    // One message per connection: answer, let the sender go, then act on it.
    socket->write(kAnswer);
    socket->flush();
    socket->disconnectFromServer();
    // Detaching readyRead keeps any further bytes on this connection from being decoded as a
    // second message.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    emit Received(message->path, message->command);
}

}  // namespace tessa
