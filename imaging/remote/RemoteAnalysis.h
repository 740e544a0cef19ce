// Remote analysis of a record: its "db.txt", "testAr.txt" and finger bitmaps go to the
// analysis server as "pack.zip"; when the server answers "ok", it is asked for the
// result archive every two seconds for up to two minutes, and a sound result replaces
// the record's result files. The worker gets everything it needs in a RemoteJob read
// on the GUI thread, and touches neither the document nor the settings.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "remote/RemoteHttp.h"
#include "remote/RemoteResult.h"

namespace tessa {

inline constexpr char kRemoteObject[] = "/auth/tessivo/upload.php";
inline constexpr char kRemoteProductName[] = "Tessivo";
inline constexpr char kUploadZipName[] = "pack.zip";
inline constexpr char kUploadFileName[] = "tessivo.zip";
// The upload's answer is a short line; a longer one ends the transfer as an error.
inline constexpr int64_t kUploadAnswerMaxBytes = 65536;

// "db.txt", "testAr.txt", then for i = 1 to 5 "%ir.bmp", "%il.bmp".
QStringList GetUploadFileList();

// The waits of a remote analysis.
struct RemoteTimings {
    int pollSleepMs = 200;        // between polls: this many milliseconds ...
    int pollSleeps = 10;          // ... this many times, watching the stop flag
    int deadlineMs = 120000;      // no poll after this long from the server's "ok"
    int connectMs = 10000;        // to reach the server
    int uploadStallMs = 30000;    // an upload that moves nothing for this long ends
    int uploadTotalMs = 300000;   // the whole upload, its answer included, at most
    int fetchMs = 15000;          // one poll at most
};
// The timings every remote analysis starts with; tests shorten them here.
RemoteTimings& RemoteAnalysisTimings();

// The analysis server, from the setting "AnalysisServer": "host" (port 80) or
// "host:port"; an IPv6 address in brackets.
struct RemoteServer {
    QString host;
    int port = 80;
};
bool ParseAnalysisServer(const QString& text, RemoteServer& server);

// Profile values of "Settings": "AnalysisServer"; "httpRequest" (1 while a result may
// be waiting on the server, 2 once it was unpacked), "httpRequestId", the ID of the
// record whose result is waiting, and "httpRequestFolder", the folder that sent it.
QString ReadAnalysisServerSetting();
int ReadHttpRequest();
QString ReadHttpRequestId();
QString ReadHttpRequestFolder();
// "httpRequest" 1 for the record `id` sent from `folder`.
void MarkRemoteRequestPending(const QString& id, const QString& folder);
// "httpRequest" 2.
void MarkRemoteResultUnpacked();
// True when "httpRequest" is 1 for the record `id` and the request was sent from
// `folder`. A copied folder shares its original's ID, so the ID alone could hand one
// record's result to the other. The sender is the same folder on disk by whatever path
// it is reached; once it is gone from where it was (its archive moved), the folder of
// its name. A request remembered without its folder was sent from the folder named by
// its ID.
bool IsRemoteResultPending(const QString& id, const QString& folder);

struct RemoteJob {
    QString folder;  // the record's folder
    QString id;      // the record's "ID": a plain name
    RemoteServer server;
    RemoteTimings timings;

    // "http://host:port/auth/tessivo/upload.php?name=Tessivo&id=<ID>"
    QByteArray UploadUrl() const;
    // The same with "check=1&" before "name".
    QByteArray ResultUrl() const;
};

// Reads, on the GUI thread, what a remote analysis of the record in `recordFolder`
// needs: its "ID" through the record store under `archiveRoot`, and the server.
// Empty when the job can run; else the message that says why not.
QString PrepareRemoteJob(const QString& archiveRoot, const QString& recordFolder, const QString& serverSetting,
                         RemoteJob& job);

// How a run ended. Only Unpacked brought a new result.
enum class RemoteEnd { NoArchive, NotAccepted, Stopped, TimedOut, Refused, Unpacked };
struct RemoteOutcome {
    RemoteEnd end = RemoteEnd::Stopped;
    // What the operator is told; empty for Stopped and Unpacked.
    QString message;
};

class CRemoteAnalysis {
public:
    // The worker's run: "pack.zip" rebuilt, uploaded, then polls until a result is in
    // place, the deadline passes or `stop` says so. The record's result files change
    // only when a result is unpacked.
    RemoteOutcome Run(const RemoteJob& job, const StopCheck& stop);

    // One request for the result, of at most `timeoutMs`. True when a result archive
    // was received and indexed; it is kept until the next fetch.
    bool FetchRemoteResult(const RemoteJob& job, const StopCheck& stop, int timeoutMs);
    // Puts the kept result into the record folder. False (reason set) when there is none
    // or it was refused; the record's files are then unchanged.
    bool UnpackRemoteResult(const RemoteJob& job, QString* reason = nullptr);

    const CRemoteResult& Result() const { return m_result; }
    // Why the last fetch brought no result ("not ready", an HTTP status, an error).
    const QString& LastFetchNote() const { return m_lastFetchNote; }
    int FetchCount() const { return m_fetchCount; }

private:
    CRemoteResult m_result;
    QString m_lastFetchNote;
    int m_fetchCount = 0;
};

}  // namespace tessa
