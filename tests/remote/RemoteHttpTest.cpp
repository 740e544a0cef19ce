/*
 * Tests the HTTP layer against a local LoopbackServer: the fixed multipart head and tail of an
 * upload, query escaping and first-line extraction, a streamed upload checked byte for byte
 * against what the server received, the body cap on GET, redirects, failed and cut answers, stop
 * and time limits, and reaching loopback past an environment proxy. Each test starts its own
 * server, whose handler gets each request and its index and which records what it received for the
 * test to read back.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "LoopbackServer.h"
#include "RemoteFixture.h"
#include "remote/RemoteHttp.h"

using namespace tessa;
using namespace tessa::test;
using namespace std::chrono;

namespace {

// The default target carries a query string, so tests that do not care about the path still send
// one.
QByteArray Url(const LoopbackServer& server, const char* target = "/auth/tessivo/upload.php?check=1")
{
    return QByteArray("http://") + server.HostPort().c_str() + target;
}

// By default the cap is 64 KB and an overflow does not fail the request; the cap test passes its
// own cap with failOnOverflow set.
HttpLimits Limits(int64_t cap = 65536, bool failOnOverflow = false)
{
    HttpLimits limits;
    limits.connectMs = 2000;
    limits.stallMs = 0;
    limits.totalMs = 3000;
    limits.bodyCap = cap;
    limits.failOnOverflow = failOnOverflow;
    return limits;
}

// Uses the steady clock, so a change of wall-clock time during a test cannot skew the measured
// durations.
int64_t MsSince(steady_clock::time_point start)
{
    return duration_cast<milliseconds>(steady_clock::now() - start).count();
}

}  // namespace

TEST(RemoteHttp, MultipartHeadAndTailAreTheFixedForm)
{
    const QByteArray boundary = kUploadBoundary;
    EXPECT_EQ(MakeUploadContentType(boundary),
              "Content-Type: multipart/form-data; boundary=CBE1E883C37A677CA5ABCD910AFEC979\r\n");
    EXPECT_EQ(MakeUploadHead(boundary, "tessivo.zip"),
              "--CBE1E883C37A677CA5ABCD910AFEC979\r\n"
              "Content-Disposition: form-data; name=\"user\"\r\n"
              "\r\n"
              "user\r\n"
              "--CBE1E883C37A677CA5ABCD910AFEC979\r\n"
              "Content-Disposition: form-data; name=\"email\"\r\n"
              "\r\n"
              "user@tessivo.invalid\r\n"
              "--CBE1E883C37A677CA5ABCD910AFEC979\r\n"
              "Content-Disposition: form-data; name=\"tessivo\"; filename=\"tessivo.zip\"\r\n"
              "Content-Type: application/x-zip-compressed\r\n"
              "Content-Transfer-Encoding: binary\r\n"
              "\r\n");
    EXPECT_EQ(MakeUploadTail(boundary),
              "\r\n"
              "--CBE1E883C37A677CA5ABCD910AFEC979\r\n"
              "Content-Disposition: form-data; name=\"submitted\"\r\n"
              "\r\n"
              "\r\n"
              "--CBE1E883C37A677CA5ABCD910AFEC979--\r\n");
    // The head is 384 bytes and the tail 130; the upload test's Content-Length check relies on the
    // head, the file and the tail adding up to the whole body.
    EXPECT_EQ(MakeUploadHead(boundary, "tessivo.zip").size(), 384);
    EXPECT_EQ(MakeUploadTail(boundary).size(), 130);
}

TEST(RemoteHttp, QueryValuesAndAnswerLines)
{
    EXPECT_EQ(EscapeQueryValue(QStringLiteral("20240102030405")), "20240102030405");
    // Reserved characters and the space become %XX, é becomes the two UTF-8 bytes %C3%A9, and the
    // unreserved ~ . _ - pass unchanged.
    EXPECT_EQ(EscapeQueryValue(QStringLiteral("a&b=c#d e/é~._-")), "a%26b%3Dc%23d%20e%2F%C3%A9~._-");

    EXPECT_EQ(FirstAnswerLine("ok"), QStringLiteral("ok"));
    EXPECT_EQ(FirstAnswerLine("ok\n"), QStringLiteral("ok"));
    // Only the line feed ends the line, so a CR before it stays in the result.
    EXPECT_EQ(FirstAnswerLine("ok\r\nmore"), QStringLiteral("ok\r"));
    EXPECT_EQ(FirstAnswerLine(""), QString());
}

TEST(RemoteHttp, UploadsHeadFileAndTailAsOneBody)
{
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("pack.zip"));
    const QByteArray archive = Noise(200000, 3);  // several 64 KB pieces
    WriteBytes(zipPath, archive);
    LoopbackServer server([](const Request&, int) { return Answer::Text("ok\nthank you"); });
    const HttpAnswer answer = UploadZipFile(Url(server, "/up?id=1"), "tessivo.zip", zipPath, Limits(), {});
    ASSERT_TRUE(answer.IsSuccess()) << answer.error.toStdString();
    EXPECT_EQ(FirstAnswerLine(answer.body), QStringLiteral("ok"));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const Request& request = requests[0];
    const QByteArray boundary = kUploadBoundary;
    const QByteArray body = MakeUploadHead(boundary, "tessivo.zip") + archive + MakeUploadTail(boundary);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/up?id=1");
    // The server stores the body as std::string, so the expected body is converted before
    // comparing.
    EXPECT_TRUE(request.body == body.toStdString());
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(request.Header("User-Agent"), "sendFile");
    // An empty value here means the upload sends no Expect value to the server.
    EXPECT_EQ(request.Header("Expect"), "");
    EXPECT_EQ(request.Header("Content-Type"), "multipart/form-data; boundary=CBE1E883C37A677CA5ABCD910AFEC979");

    // A file that cannot be opened sends nothing.
    const HttpAnswer none = UploadZipFile(Url(server), "tessivo.zip", dir.filePath(QStringLiteral("missing.zip")),
                                          Limits(), {});
    // Nothing is sent and no error text is set; the request count still being 1 shows no second
    // request reached the server.
    EXPECT_FALSE(none.complete);
    EXPECT_TRUE(none.error.isEmpty());
    EXPECT_EQ(server.RequestCount(), 1);
}

TEST(RemoteHttp, GetKeepsAtMostTheCapAndNeverACutAnswer)
{
    const int64_t cap = 4194304;
    // Sizes of 0, 1023 and exactly the cap arrive complete; cap + 1 sets overflow and leaves the
    // answer incomplete.
    for (const int64_t size : {int64_t{0}, int64_t{1023}, cap, cap + 1}) {
        SCOPED_TRACE(size);
        LoopbackServer server([&](const Request&, int) { return Answer::Text(std::string(static_cast<size_t>(size), 'r')); });
        const HttpAnswer answer = HttpGet(Url(server), Limits(cap, true), {});
        EXPECT_EQ(answer.complete, size <= cap);
        EXPECT_EQ(answer.overflow, size > cap);
        // For an overflowing answer only the bound checked on the next line applies, not an exact
        // length.
        EXPECT_EQ(answer.body.size(), size <= cap ? size : answer.body.size());
        EXPECT_LE(answer.body.size(), cap);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Header("User-Agent"), "Tessivo");
    }
}

TEST(RemoteHttp, StatusRedirectsAndBrokenAnswers)
{
    // Three redirects are followed, a fourth is not.
    for (const int redirects : {3, 4}) {
        // The index counts requests to this server: with 3 redirects, indices 0 to 2 send /hop1 to
        // /hop3 and index 3 answers, so the body names /hop3.
        LoopbackServer server([&](const Request& head, int index) {
            if (index < redirects)
                return Answer::Redirect("/hop" + std::to_string(index + 1));
            return Answer::Text("arrived at " + head.target);
        });
        const HttpAnswer answer = HttpGet(Url(server), Limits(), {});
        EXPECT_EQ(answer.IsSuccess(), redirects == 3) << redirects;
        if (redirects == 3) {
            EXPECT_EQ(answer.body, "arrived at /hop3");
        }
    }
    struct Case {
        const char* what;
        Answer answer;
        bool complete;
        long status;
    };
    // A 500 or 404 arrives whole (complete, no error) yet is still not a success; a closed
    // connection or a cut body is incomplete and carries an error.
    const std::vector<Case> cases{
        {"500", Answer::Text("ok", 500), true, 500},
        {"404", Answer::Text("not found", 404), true, 404},
        {"closed without an answer", Answer::Of(Answer::Mode::Close), false, 0},
        {"body cut short", Answer::Text(std::string(5000, 'z')), false, 200},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        // The cases are const, so each is copied by the loop and the copy's mode is switched to a
        // short body here.
        if (std::string(c.what) == "body cut short")
            c.answer.mode = Answer::Mode::Short;
        LoopbackServer server([&](const Request&, int) { return c.answer; });
        const HttpAnswer answer = HttpGet(Url(server), Limits(), {});
        EXPECT_EQ(answer.complete, c.complete);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_FALSE(answer.IsSuccess());
        EXPECT_EQ(answer.error.isEmpty(), c.complete);
    }
}

TEST(RemoteHttp, StopAndTimeoutsEndAHangingRequest)
{
    LoopbackServer server([](const Request&, int) { return Answer::Of(Answer::Mode::Hang); });

    // The whole-request limit.
    HttpLimits limits = Limits();
    // The server never answers, so only the 300 ms total limit ends the request; stopped stays
    // false because no stop check is given.
    limits.totalMs = 300;
    auto start = steady_clock::now();
    HttpAnswer answer = HttpGet(Url(server), limits, {});
    EXPECT_FALSE(answer.complete);
    EXPECT_FALSE(answer.stopped);
    EXPECT_LT(MsSince(start), 2000);

    // The stop check, within about a second.
    std::atomic<bool> stop{false};
    // With totalMs at 0, ending well within 1500 ms shows that the stop flag, set by a second
    // thread after 100 ms, ended the request.
    limits.totalMs = 0;
    std::thread press([&] {
        std::this_thread::sleep_for(milliseconds(100));
        stop = true;
    });
    start = steady_clock::now();
    answer = HttpGet(Url(server), limits, [&] { return stop.load(); });
    press.join();
    EXPECT_TRUE(answer.stopped);
    EXPECT_LT(MsSince(start), 1500);

    // A port where nobody listens fails at once.
    int closedPort;
    {
        // The server lives only in this block, so its port is closed by the time the request below
        // tries to connect, and the failure must come within a second.
        LoopbackServer gone([](const Request&, int) { return Answer::Text("x"); });
        closedPort = gone.Port();
    }
    start = steady_clock::now();
    answer = HttpGet("http://127.0.0.1:" + QByteArray::number(closedPort) + "/", Limits(), {});
    EXPECT_FALSE(answer.complete);
    EXPECT_FALSE(answer.error.isEmpty());
    EXPECT_LT(MsSince(start), 1000);
}

TEST(RemoteHttp, LoopbackIsReachedPastAnEnvironmentProxy)
{
    LoopbackServer server([](const Request&, int) { return Answer::Text("direct"); });
    // The variable is saved and restored before the check, so a failing check still leaves the
    // environment as other tests expect.
    const QByteArray saved = qgetenv("http_proxy");
    qputenv("http_proxy", "http://127.0.0.1:9");  // nobody serves there
    const HttpAnswer answer = HttpGet(Url(server), Limits(), {});
    if (saved.isNull())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", saved);
    EXPECT_EQ(answer.body, "direct");
}
