/*
 * Runs the HTTP exchanges of a remote analysis through libcurl: a multipart POST that streams the
 * upload archive between a prepared head and tail, and a GET for the result. Both go through
 * Exchange, which makes one easy handle, applies the shared options of SetCommon, then the
 * request's own, and lets Perform turn libcurl's code into an HttpAnswer. During the transfer
 * ReceiveBody gathers the body up to a cap, and CheckTransfer ends it on the stop check or a
 * stall. Receiver and Watch live on Exchange's stack and reach the callbacks through user
 * pointers, so they outlive curl_easy_perform.
 */
#include "remote/RemoteHttp.h"

#include <QFile>

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace tessa {
namespace {

// Given to libcurl as its upload buffer size, so each SendBody call fills at most about this many
// bytes.
constexpr long kUploadPiece = 65536;
// HttpGet follows at most this many redirects, and only to http or https.
constexpr long kMaxRedirects = 3;

// Both Exchange and EscapeQueryValue call this first; call_once keeps the global init to a single
// run even when threads arrive together.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Frees the easy handle on every return path of Exchange and EscapeQueryValue.
struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// The header list must stay alive until curl_easy_perform returns; in UploadZipFile it outlives
// the Exchange call.
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Loopback servers are reached directly, whatever proxy the environment names.
bool IsLoopbackUrl(const QByteArray& url)
{
    // Reads the host with libcurl's own URL parser, so it is the host libcurl will connect to;
    // both the bracketed and the bare form of ::1 count.
    CURLU* parsed = curl_url();
    if (!parsed)
        return false;
    bool loopback = false;
    char* host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.constData(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        const QByteArray name = QByteArray(host).toLower();
        loopback = name == "localhost" || name.startsWith("127.") || name == "[::1]" || name == "::1";
    }
    // Freed on every path, a null host included.
    curl_free(host);
    curl_url_cleanup(parsed);
    return loopback;
}

// Where ReceiveBody writes, with the body cap and what an overflow does.
struct Receiver {
    HttpAnswer* answer;
    int64_t cap;
    bool failOnOverflow;
};

size_t ReceiveBody(char* data, size_t size, size_t count, void* user)
{
    auto* receiver = static_cast<Receiver*>(user);
    const size_t n = size * count;
    QByteArray& body = receiver->answer->body;
    const int64_t room = receiver->cap - body.size();
    // Example: cap 65536, 65000 bytes held, a 1000-byte piece leaves room 536. With
    // failOnOverflow, returning 0 makes libcurl end with a write error; without it, 536 bytes are
    // kept, the rest dropped, and the transfer goes on. The overflow flag is set either way.
    if (static_cast<int64_t>(n) > room) {
        receiver->answer->overflow = true;
        if (receiver->failOnOverflow)
            return 0;  // ends the transfer: a cut answer is never parsed
        if (room > 0)
            body.append(data, static_cast<qsizetype>(room));
        return n;
    }
    body.append(data, static_cast<qsizetype>(n));
    return n;
}

// Watches the transfer (libcurl calls it at least once a second): the stop check, and
// how long no byte has moved.
struct Watch {
    const StopCheck* stop;
    int stallMs;
    // Starts at -1 so the first call, with 0 bytes moved, counts as movement and starts the stall
    // clock.
    curl_off_t moved = -1;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    bool stalled = false;
};

int CheckTransfer(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    (void)dltotal;
    (void)ultotal;
    auto* watch = static_cast<Watch*>(user);
    // An empty StopCheck is never called. A non-zero return aborts with CURLE_ABORTED_BY_CALLBACK,
    // and Perform tells a stop from a stall only by `stalled`.
    if (*watch->stop && (*watch->stop)())
        return 1;
    const auto now = std::chrono::steady_clock::now();
    // Download and upload counts together: any change restarts the clock. With stallMs 30000, 30
    // seconds without change end the transfer; stallMs 0 never does.
    if (dlnow + ulnow != watch->moved) {
        watch->moved = dlnow + ulnow;
        watch->since = now;
    } else if (watch->stallMs > 0 && now - watch->since >= std::chrono::milliseconds(watch->stallMs)) {
        watch->stalled = true;
        return 1;
    }
    return 0;
}

// What every request shares: limits, proxies, the stop check, the answer's body.
void SetCommon(CURL* curl, const QByteArray& url, const HttpLimits& limits, Watch& watch, Receiver& receiver,
               char* errorBuffer)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl's timeouts free of signals, which a worker thread needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectMs));
    // A total of 0 or less leaves the exchange without an overall limit.
    if (limits.totalMs > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalMs));
    // An empty proxy string makes this handle ignore any proxy from the environment.
    if (IsLoopbackUrl(url))
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // The progress callback, and with it the stop and stall checks, runs only when NOPROGRESS is
    // 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckTransfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ReceiveBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
}

void Perform(CURL* curl, const HttpLimits& limits, HttpAnswer& answer, const Watch& watch, const char* errorBuffer)
{
    // The status is read even after a failure: a nonzero one tells Run that the server had begun
    // to answer.
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    answer.status = status;
    if (code == CURLE_OK) {
        answer.complete = true;
        return;
    }
    // A stall aborts through the same callback code, so it is not counted as a stop.
    answer.stopped = code == CURLE_ABORTED_BY_CALLBACK && !watch.stalled;
    // Once connected, a timeout is the whole request's limit.
    curl_off_t connected = 0;
    // A nonzero connect time means a connection was made; a timeout before that keeps libcurl's
    // own text. Messages are chosen in order: stall, overflow, overall limit, libcurl's text.
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    const bool overLimit = code == CURLE_OPERATION_TIMEDOUT && limits.totalMs > 0 && connected > 0;
    if (watch.stalled)
        answer.error = QStringLiteral("Nothing was sent or received for %1 seconds.").arg(watch.stallMs / 1000.0);
    else if (answer.overflow && limits.failOnOverflow)
        answer.error = QStringLiteral("The answer was longer than %1 bytes").arg(limits.bodyCap);
    else if (overLimit)
        answer.error = QStringLiteral("The exchange did not end within %1 seconds").arg(limits.totalMs / 1000.0);
    else
        answer.error = QString::fromLocal8Bit(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    // Keeps an error message at 256 characters at most.
    if (answer.error.size() > 256)
        answer.error.truncate(256);
}

// The body of the upload: head, the file, tail, in pieces that libcurl asks for.
struct UploadSource {
    // Head and tail are held in memory and the archive is streamed; fileLeft starts at the file's
    // size when opened.
    QByteArray head;
    QFile* file;
    qint64 fileLeft;
    QByteArray tail;
    qsizetype headAt = 0;
    qsizetype tailAt = 0;
};

size_t SendBody(char* buffer, size_t size, size_t count, void* user)
{
    auto* source = static_cast<UploadSource*>(user);
    const size_t room = size * count;
    size_t done = 0;
    auto copy = [&](const QByteArray& from, qsizetype& at) {
        const size_t n = std::min(room - done, static_cast<size_t>(from.size() - at));
        std::memcpy(buffer + done, from.constData() + at, n);
        at += static_cast<qsizetype>(n);
        done += n;
    };
    copy(source->head, source->headAt);
    // One call may carry the end of the head, part of the file and the start of the tail.
    while (done < room && source->fileLeft > 0) {
        const qint64 want = std::min<qint64>(static_cast<qint64>(room - done), source->fileLeft);
        const qint64 n = source->file->read(buffer + done, want);
        if (n <= 0)
            return CURL_READFUNC_ABORT;  // the archive shrank or could not be read
        source->fileLeft -= n;
        done += static_cast<size_t>(n);
    }
    // The tail starts only after every byte of the file went out; once all is copied, a return of
    // 0 ends the body.
    if (source->fileLeft == 0)
        copy(source->tail, source->tailAt);
    return done;
}

// One request: what every request shares, then `configure` for its own options.
HttpAnswer Exchange(const QByteArray& url, const HttpLimits& limits, const StopCheck& stop,
                    const std::function<void(CURL*)>& configure)
{
    // When no handle can be made, the answer is incomplete with status 0 and an error text.
    HttpAnswer answer;
    GlobalInit();
    Easy curl(curl_easy_init());
    if (!curl) {
        answer.error = QStringLiteral("The HTTP library could not start.");
        return answer;
    }
    // Zeroed so that Perform can tell whether libcurl wrote a message into it.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Receiver receiver{&answer, limits.bodyCap, limits.failOnOverflow};
    Watch watch{&stop, limits.stallMs};
    SetCommon(curl.get(), url, limits, watch, receiver, errorBuffer);
    // Runs after SetCommon, so a request's own options can override the shared ones.
    configure(curl.get());
    Perform(curl.get(), limits, answer, watch, errorBuffer);
    return answer;
}

}  // namespace

// Ends in CRLF; UploadZipFile chops it, as libcurl adds its own.
QByteArray MakeUploadContentType(const QByteArray& boundary)
{
    return "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
}

QByteArray MakeUploadHead(const QByteArray& boundary, const QByteArray& fileName)
{
    const QByteArray open = "--" + boundary + "\r\n";
    const QByteArray disposition = "Content-Disposition: form-data; name=";
    // Form fields "user" and "email", then the file part, sent as binary.
    return open + disposition + "\"user\"\r\n\r\nuser\r\n" +
           open + disposition + "\"email\"\r\n\r\n" + kUploadEmail + "\r\n" +
           open + disposition + "\"tessivo\"; filename=\"" + fileName + "\"\r\n" +
           "Content-Type: application/x-zip-compressed\r\n"
           "Content-Transfer-Encoding: binary\r\n"
           "\r\n";
}

// Closes the file part, adds an empty "submitted" field, then the closing boundary ending in "--".
QByteArray MakeUploadTail(const QByteArray& boundary)
{
    return "\r\n--" + boundary + "\r\n" +
           "Content-Disposition: form-data; name=\"submitted\"\r\n\r\n\r\n" +
           "--" + boundary + "--\r\n";
}

// Percent-encodes the UTF-8 bytes; a failed escape gives an empty result.
QByteArray EscapeQueryValue(const QString& value)
{
    GlobalInit();
    const QByteArray utf8 = value.toUtf8();
    Easy curl(curl_easy_init());
    char* escaped = curl_easy_escape(curl.get(), utf8.constData(), static_cast<int>(utf8.size()));
    QByteArray result(escaped ? escaped : "");
    curl_free(escaped);
    return result;
}

// The whole answer when it holds no newline; a carriage return before the newline is kept.
QString FirstAnswerLine(const QByteArray& answer)
{
    const qsizetype end = answer.indexOf('\n');
    return QString::fromLocal8Bit(end < 0 ? answer : answer.left(end));
}

HttpAnswer UploadZipFile(const QByteArray& url, const QByteArray& fileName, const QString& zipPath,
                         const HttpLimits& limits, const StopCheck& stop)
{
    QFile file(zipPath);
    // An archive that cannot be opened gives an incomplete answer with no error, which Run reports
    // as a file error.
    if (!file.open(QIODevice::ReadOnly))
        return HttpAnswer();
    const QByteArray boundary = kUploadBoundary;
    UploadSource source{MakeUploadHead(boundary, fileName), &file, file.size(), MakeUploadTail(boundary)};
    // Sent as POSTFIELDSIZE, so libcurl knows the body's length before SendBody supplies it.
    const curl_off_t total = static_cast<curl_off_t>(source.head.size() + source.fileLeft + source.tail.size());

    QByteArray contentType = MakeUploadContentType(boundary);
    contentType.chop(2);  // libcurl ends each header line itself
    HeaderList headers(curl_slist_append(nullptr, contentType.constData()));
    // An empty "Expect:" stops libcurl from sending "Expect: 100-continue" and waiting for the
    // server's reply.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    // source, file and headers are locals captured by reference; they are used only while Exchange
    // runs.
    return Exchange(url, limits, stop, [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_USERAGENT, kUploadAgent);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, SendBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &source);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, total);
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadPiece);
    });
}

HttpAnswer HttpGet(const QByteArray& url, const HttpLimits& limits, const StopCheck& stop)
{
    return Exchange(url, limits, stop, [](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_USERAGENT, kResultAgent);
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    });
}

}  // namespace tessa
