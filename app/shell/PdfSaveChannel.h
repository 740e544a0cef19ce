// How "Tessa /printok <path>" reaches the PDF save dialog of a running Tessa: the
// dialog listens on a local socket while it is open; the second process connects,
// hands over the path and the command id, and the dialog fills its path edit with it
// and, for command 2, saves there.
//
// One message is one line of compact JSON, {"path": "...", "command": 2}, answered with
// "ok\n" once the dialog has taken it. Anything else is ignored and left unanswered.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tessa {

// The command that saves to the path just filled in.
inline constexpr int kPdfSaveCommand = 2;

// The socket both sides use: "tessivo-doPDF" in the user's runtime folder when there is
// one (only the user can reach it), else a name in the temporary folder that carries
// the user id. Tests set their own; an empty text restores the default.
QString PdfSaveServerName();
void SetPdfSaveServerName(const QString& name);

struct PdfSaveMessage {
    QString path;
    int command = 0;
};
QByteArray EncodePdfSaveMessage(const PdfSaveMessage& message);
// The message of one line (its LF removed); nothing for anything that is not one.
std::optional<PdfSaveMessage> DecodePdfSaveMessage(const QByteArray& line);

// Hands `path` and command 2 to the waiting save dialog. A relative path is taken from
// this process's current folder. True once the dialog has taken it; false when no
// dialog listens or it did not answer within `timeoutMs`.
bool FillPdfSaveDialog(const QString& path, int timeoutMs = 2000);

// The listening side, without the dialog: accepts connections on the server name while
// it lives and reports every well-formed message.
class CPdfSaveListener : public QObject {
    Q_OBJECT
public:
    explicit CPdfSaveListener(QObject* parent = nullptr);
    ~CPdfSaveListener() override;

    // False when the name could not be taken (another dialog of this user is open).
    bool IsListening() const;

    // Longest message line taken; a longer one closes its connection.
    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;

signals:
    void Received(const QString& path, int command);

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);

    QLocalServer* m_server = nullptr;
};

}  // namespace tessa
