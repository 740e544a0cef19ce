// The HTTP exchange with the analysis server, on libcurl: blocking calls made on the
// worker thread, each with timeouts and a stop check that ends it within about a
// second. The upload's body is the multipart form below, byte for byte, with its fixed
// boundary, as analysis servers expect it.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace tessa {

inline constexpr char kUploadBoundary[] = "CBE1E883C37A677CA5ABCD910AFEC979";
// The form's "email" field: a fixed placeholder; the operator's address is not sent.
inline constexpr char kUploadEmail[] = "user@tessivo.invalid";
inline constexpr char kUploadAgent[] = "sendFile";
inline constexpr char kResultAgent[] = "Tessivo";

// "Content-Type: multipart/form-data; boundary=<boundary>\r\n"
QByteArray MakeUploadContentType(const QByteArray& boundary);
// The body up to the archive's bytes: the parts "user" and "email", then the head of
// the file part "tessivo" with the file name.
QByteArray MakeUploadHead(const QByteArray& boundary, const QByteArray& fileName);
// The body after the archive's bytes: its CR LF, the part "submitted" and the closing
// boundary line.
QByteArray MakeUploadTail(const QByteArray& boundary);

// Percent-encodes a query value (UTF-8) outside the unreserved characters.
QByteArray EscapeQueryValue(const QString& value);

// The text before the first LF of an answer (the whole answer when it has none),
// decoded as the system's 8-bit text.
QString FirstAnswerLine(const QByteArray& answer);

// True when the transfer should end now (read on the worker thread).
using StopCheck = std::function<bool()>;

struct HttpLimits {
    int connectMs = 10000;   // to have a connection
    int stallMs = 30000;     // no byte moving either way for this long ends it; 0: no limit
    int totalMs = 0;         // the whole request, however the bytes move; 0: no limit
    int64_t bodyCap = 65536; // bytes of the answer kept; see HttpAnswer::overflow
    bool failOnOverflow = false;  // a longer answer ends the transfer
};

struct HttpAnswer {
    bool complete = false;  // an answer arrived whole
    bool stopped = false;   // the stop check ended the transfer
    bool overflow = false;  // the answer was longer than the cap
    long status = 0;        // the last HTTP status (after redirects)
    QByteArray body;        // at most the cap
    QString error;          // why the transfer failed; empty when complete

    bool IsSuccess() const { return complete && status >= 200 && status <= 299; }
};

// POSTs head, the file's bytes and tail to `url` (the form above), agent "sendFile",
// no "Expect: 100-continue". A file that cannot be opened sends nothing: complete is
// false and error empty.
HttpAnswer UploadZipFile(const QByteArray& url, const QByteArray& fileName, const QString& zipPath,
                         const HttpLimits& limits, const StopCheck& stop);

// GETs `url` with agent "Tessivo", following up to 3 redirects.
HttpAnswer HttpGet(const QByteArray& url, const HttpLimits& limits, const StopCheck& stop);

}  // namespace tessa
