// A stand-in analysis server for trying the remote analysis by hand, on 127.0.0.1.
// It answers "ok" to every upload, "not ready" to the first polls, and then a result
// archive: the uploaded "db.txt" and "testAr.txt" with the result files of a folder.
//
//   tessa_analysis_server --results <folder> [--port N] [--not-ready N] [--seconds N]
//
// Then set the profile value "Settings"/"AnalysisServer" to the printed host:port and
// "Settings"/"RemoteAnalysis" to 1.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "LoopbackServer.h"
#include "remote/RemoteAnalysis.h"
#include "remote/RemoteResult.h"
#include "remote/RemoteZip.h"

using namespace tessa;
using namespace tessa::test;

namespace {

// Splits on '&' and returns the text after the first field that starts with "key=", without
// percent-decoding; "id=7&check=1" with key "check" gives "1". A missing key gives an empty
// string.
std::string QueryValue(const std::string& query, const std::string& key)
{
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        const std::string field = query.substr(at, end - at);
        if (field.rfind(key + "=", 0) == 0)
            return field.substr(key.size() + 1);
        at = end + 1;
    }
    return {};
}

// The result: the uploaded record's two text files, then the folder's result files.
std::string MakeResult(const std::string& upload, const QString& resultFolder)
{
    // The archive is built in memory; each uploaded member is read up to 1 MiB, and a member that
    // is missing or unreadable is left out.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    CZipWriter zip;
    zip.Open(buffer);
    CZipReader uploaded;
    uploaded.Open(QByteArray::fromStdString(upload));
    for (const char* name : {"db.txt", "testAr.txt"}) {
        QByteArray data;
        if (uploaded.ReadMember(uploaded.FindMember(name), 1 << 20, data) == CZipReader::ReadError::None)
            zip.AddBytes(QString::fromLatin1(name), data);
    }
    for (const QString& name : GetResultMemberList()) {
        // The two uploaded files already went in above, so the folder's copies are skipped to
        // avoid duplicate members.
        if (name == QLatin1String("db.txt") || name == QLatin1String("testAr.txt"))
            continue;
        QFile file(QDir(resultFolder).filePath(name));
        // A result file that cannot be opened is left out of the archive without notice.
        if (file.open(QIODevice::ReadOnly))
            zip.AddBytes(name, file.readAll());
    }
    zip.Close();
    return bytes.toStdString();
}

int Usage()
{
    std::fprintf(stderr, "usage: tessa_analysis_server --results <folder> [--port N] [--not-ready N] [--seconds N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QString resultFolder;
    int notReady = 1;
    int seconds = 3600;
    int port = 0;
    // Options are read in pairs, so an unpaired last argument is ignored, while an unknown option
    // stops with the usage text.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--results"))
            resultFolder = QString::fromLocal8Bit(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--not-ready"))
            notReady = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
        else
            return Usage();
    }
    // A results folder is required, lifetimes must be positive and ports must lie in 0..65535.
    if (resultFolder.isEmpty() || !QDir(resultFolder).exists() || seconds <= 0 || port < 0 || port > 65535)
        return Usage();

    std::mutex lock;
    // The map is read and written only under `lock`.
    std::map<std::string, int> polls;  // per record ID
    // The handler exists before `self` is set, so until the assignment below it sees null and
    // answers "not ready".
    std::atomic<LoopbackServer*> self{nullptr};
    LoopbackServer::Options options;
    options.lifetime = std::chrono::seconds(seconds);
    options.port = port;
    LoopbackServer server(
        [&](const Request& head, int) {
            std::printf("%s %s\n", head.method.c_str(), head.target.c_str());
            std::fflush(stdout);
            if (head.path != kRemoteObject)
                return Answer::Text("not found", 404);
            if (head.method == "POST")
                return Answer::Text("ok\n");
            const std::string id = QueryValue(head.query, "id");
            std::lock_guard<std::mutex> guard(lock);
            // A GET without check=1 is never ready; with check=1, each ID's first notReady polls
            // are refused. With notReady 1, the first poll sees count 0 and is refused, and the
            // second gets the result.
            if (QueryValue(head.query, "check") != "1" || polls[id]++ < notReady)
                return Answer::Text("not ready");
            // The newest upload of this record.
            LoopbackServer* owner = self.load();
            const std::vector<Request> requests = owner ? owner->Requests() : std::vector<Request>();
            // Newest first, so a repeated upload of an ID wins; requests without a "tessivo" part
            // are skipped.
            for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
                const FormPart* file = it->Part("tessivo");
                if (it->method == "POST" && QueryValue(it->query, "id") == id && file)
                    return Answer::Text(MakeResult(file->value, resultFolder));
            }
            return Answer::Text("not ready");
        },
        options);
    self = &server;
    // A port of 0 after construction means the server could not listen.
    if (!server.Port()) {
        std::fprintf(stderr, "could not listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("Analysis server on %s for %d s; set \"AnalysisServer\" to it.\n", server.HostPort().c_str(), seconds);
    std::fflush(stdout);
    // main only sleeps for the same span as options.lifetime, then returns and destroys the
    // server.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
