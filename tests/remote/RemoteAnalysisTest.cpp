/*
 * Tests the remote analysis run end to end against a loopback HTTP server whose script picks an
 * Answer for each request. The run packs the record into pack.zip and posts it as a multipart
 * form. It then polls the result address until a zip comes back, checks that zip, and unpacks its
 * members into the record folder. Each test builds a fresh record fixture, a scripted server and a
 * CRemoteAnalysis. It then checks the outcome's end and message, the requests the server logged,
 * and whether any file changed against a snapshot taken before. Further tests cover the server
 * setting parser, preparing a job from a record, and the pending request remembered in the program
 * settings.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <atomic>
#include <chrono>
#include <thread>

#include "LoopbackServer.h"
#include "RemoteFixture.h"
#include "core/AtomicFile.h"
#include "core/RegString.h"
#include "remote/RemoteAnalysis.h"

using namespace tessa;
using namespace tessa::test;
using namespace std::chrono;

namespace {

// The POST answered by `upload`, every GET "not ready".
Script UploadAnswer(Answer upload)
{
    // With every GET answered "not ready", a run under this script can end only by its deadline, a
    // stop, or a refused upload.
    return [upload](const Request& head, int) { return head.method == "POST" ? upload : Answer::Text("not ready"); };
}

// A script that answers the POST "ok" and the n-th GET with polls[n] (the last one
// repeats).
Script OkThen(std::vector<Answer> polls)
{
    // The counter lives behind a shared_ptr, so every copy of the script counts GETs together, and
    // fetch_add gives each GET its own index even if the server calls from another thread.
    auto gets = std::make_shared<std::atomic<int>>(0);
    return [polls, gets](const Request& head, int) {
        if (head.method == "POST")
            return Answer::Text("ok");
        const size_t n = static_cast<size_t>(gets->fetch_add(1));
        // The index is clamped to the last answer. For polls {A, B}, GETs 0, 1 and 2 get A, B and
        // B; with no polls every GET is "not ready".
        return polls.empty() ? Answer::Text("not ready") : polls[std::min(n, polls.size() - 1)];
    };
}

Answer ZipAnswer(const std::vector<ZipMember>& members)
{
    // The zip bytes travel as the text body of a 200 answer.
    return Answer::Text(MakeZip(members).toStdString());
}

int CountMethod(const LoopbackServer& server, const std::string& method)
{
    int n = 0;
    // A bool adds as 0 or 1, so this counts the logged requests with that method.
    for (const Request& request : server.Requests())
        n += request.method == method;
    return n;
}

int64_t MsSince(steady_clock::time_point start)
{
    return duration_cast<milliseconds>(steady_clock::now() - start).count();
}


// A zip of exactly `size` bytes: one stored member padded to fit.
QByteArray ZipOfSize(qsizetype size, const QString& id)
{
    // Sizes the zip in two passes. The first builds it with an empty padding member to learn the
    // fixed overhead, and the second fills that member with size - base bytes. Stored keeps the
    // padding uncompressed, so its length adds one for one. For size 1024 and an overhead of 300,
    // the padding is 724 bytes. size must be at least the overhead.
    std::vector<ZipMember> members{{QStringLiteral("db.txt"), DbText(id)}, {QStringLiteral("Analyse.txt"), "", Stored()}};
    const qsizetype base = MakeZip(members).size();
    members[1].data = QByteArray(size - base, 'p');
    return MakeZip(members);
}

}  // namespace

TEST(RemoteAnalysis, HappyPathUploadsPollsAndPutsTheResultInPlace)
{
    RemoteRecordFixture record;
    const std::vector<ZipMember> result = FullResult(record.id);
    // The first GET gets "not ready" and the second gets the full result, so a run ends after
    // three requests.
    LoopbackServer server(OkThen({Answer::Text("not ready"), ZipAnswer(result)}));
    CRemoteAnalysis remote;
    const RemoteJob job = record.Job(server.HostPort());
    // An empty stop function means the run is never stopped from outside.
    const RemoteOutcome outcome = remote.Run(job, {});
    ASSERT_EQ(outcome.end, RemoteEnd::Unpacked) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.isEmpty());

    const auto requests = server.Requests();
    // The POST and the two GETs.
    ASSERT_EQ(requests.size(), 3u);
    const Request& post = requests[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/auth/tessivo/upload.php?name=Tessivo&id=" + record.id.toStdString());
    EXPECT_EQ(post.Header("User-Agent"), "sendFile");
    EXPECT_EQ(post.Header("Content-Type"), "multipart/form-data; boundary=CBE1E883C37A677CA5ABCD910AFEC979");
    // The declared length must equal the body actually received.
    EXPECT_EQ(post.Header("Content-Length"), std::to_string(post.body.size()));
    EXPECT_EQ(post.Header("Expect"), "");
    ASSERT_EQ(post.parts.size(), 4u);
    EXPECT_EQ(post.parts[0].name, "user");
    EXPECT_EQ(post.parts[0].value, "user");
    EXPECT_EQ(post.parts[0].headers.size(), 1u);
    EXPECT_EQ(post.parts[1].name, "email");
    EXPECT_EQ(post.parts[1].value, kUploadEmail);
    EXPECT_EQ(post.parts[2].name, "tessivo");
    EXPECT_EQ(post.parts[2].fileName, "tessivo.zip");
    EXPECT_EQ(FindHeader(post.parts[2].headers, "Content-Type"), "application/x-zip-compressed");
    EXPECT_EQ(FindHeader(post.parts[2].headers, "Content-Transfer-Encoding"), "binary");
    EXPECT_EQ(post.parts[3].name, "submitted");
    EXPECT_EQ(post.parts[3].value, "");

    // The file part is "pack.zip", whose members are the upload list in order.
    const QByteArray pack = record.Read(QStringLiteral("pack.zip"));
    // The file part must be byte-equal to the pack.zip left in the record folder.
    EXPECT_TRUE(post.parts[2].value == pack.toStdString());
    CZipReader zip;
    ASSERT_TRUE(zip.Open(pack));
    QStringList names;
    for (int i = 0; i < zip.MemberCount(); ++i)
        names << QString::fromUtf8(zip.MemberName(i));
    EXPECT_EQ(names, GetUploadFileList());

    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].target, "/auth/tessivo/upload.php?check=1&name=Tessivo&id=" + record.id.toStdString());
        EXPECT_EQ(requests[i].Header("User-Agent"), "Tessivo");
    }
    // The first poll follows the "ok" at once, the next after the sleeps.
    EXPECT_GE(duration_cast<milliseconds>(requests[2].arrival - requests[1].arrival).count(),
              job.timings.pollSleeps * job.timings.pollSleepMs);

    // Every member of the result must now sit in the record under its own name with its exact
    // bytes.
    for (const ZipMember& member : result)
        EXPECT_EQ(record.Read(member.name), member.data) << member.name.toStdString();
    // Nothing of the working folder stays.
    EXPECT_EQ(QDir(record.folder).entryList(QStringList{".result-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    // Index gives each member's position in the result, 5 for imgMI.png here; a missing member
    // gives -1, as in MissingMembersAndWhatStays.
    EXPECT_EQ(remote.Result().Index().at(QStringLiteral("imgMI.png")), 5);
}

TEST(RemoteAnalysis, OnlyAnExactOkWithA2xxStatusStartsThePolling)
{
    struct Case {
        const char* what;
        Answer answer;
        bool polls;
    };
    // The first line must be exactly "ok" up to a LF, so "ok\nqueued" is accepted while "ok\r\n",
    // "OK" and an empty body are not. A 500 status refuses even an exact "ok".
    const std::vector<Case> cases{
        {"ok", Answer::Text("ok"), true},
        {"ok LF", Answer::Text("ok\nqueued"), true},
        {"ok CR LF", Answer::Text("ok\r\n"), false},
        {"OK", Answer::Text("OK"), false},
        {"empty", Answer::Text(""), false},
        {"an error text", Answer::Text("error: quota exceeded\nmore"), false},
        {"500 with ok", Answer::Text("ok", 500), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoteRecordFixture record;
        const auto before = record.Snapshot();
        LoopbackServer server(UploadAnswer(c.answer));
        CRemoteAnalysis remote;
        RemoteJob job = record.Job(server.HostPort());
        // A 60 ms deadline makes the accepted cases end quickly as TimedOut instead of polling for
        // the full span.
        job.timings.deadlineMs = 60;
        const RemoteOutcome outcome = remote.Run(job, {});
        EXPECT_EQ(outcome.end, c.polls ? RemoteEnd::TimedOut : RemoteEnd::NotAccepted);
        EXPECT_EQ(CountMethod(server, "GET") > 0, c.polls);
        EXPECT_FALSE(outcome.message.isEmpty());
        // An empty list means no file of the record differs from before the run.
        EXPECT_EQ(Changed(before, record.Snapshot()), QStringList());
    }
    RemoteRecordFixture record;
    LoopbackServer server(UploadAnswer(Answer::Text("error: quota exceeded\nmore")));
    CRemoteAnalysis remote;
    // The message quotes only the first line of the server's text, so "more" is left out.
    EXPECT_TRUE(remote.Run(record.Job(server.HostPort()), {}).message.contains(QStringLiteral("\"error: quota exceeded\"")));
}

TEST(RemoteAnalysis, ResultSizeRules)
{
    RemoteRecordFixture sizes;
    // 1024 bytes is the smallest answer taken; one byte less is refused without a look, and one
    // byte over kResultMaxBytes is refused as well.
    const QByteArray exact = ZipOfSize(1024, sizes.id);
    ASSERT_EQ(exact.size(), 1024);
    QByteArray big = ZipOfSize(kResultMaxBytes + 1, sizes.id);
    ASSERT_EQ(big.size(), kResultMaxBytes + 1);
    struct Case {
        const char* what;
        std::string body;
        bool taken;
    };
    const std::vector<Case> cases{
        {"1023 bytes", std::string(1023, 'n'), false},
        {"a 1024-byte zip", exact.toStdString(), true},
        {"1024 bytes, not a zip", std::string(1024, 'n'), false},
        {"a zip over 4 MB", big.toStdString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoteRecordFixture record;
        LoopbackServer server(OkThen({Answer::Text(c.body)}));
        CRemoteAnalysis remote;
        const auto before = record.Snapshot();
        // An answer not taken is asked for again: the run is stopped at the second poll.
        const RemoteOutcome outcome =
            remote.Run(record.Job(server.HostPort()), [&] { return CountMethod(server, "GET") > 1; });
        EXPECT_EQ(outcome.end, c.taken ? RemoteEnd::Unpacked : RemoteEnd::Stopped);
        if (c.taken) {
            EXPECT_EQ(CountMethod(server, "GET"), 1);
            // A taken answer was the 1024-byte zip, so Analyse.txt is its padding: 1024 minus the
            // overhead of the zip with an empty Analyse.txt.
            EXPECT_EQ(record.Read(QStringLiteral("Analyse.txt")).size(), 1024 - MakeZip({{"db.txt", DbText(record.id)}, {"Analyse.txt", "", Stored()}}).size());
        } else {
            EXPECT_GT(CountMethod(server, "GET"), 1);
            EXPECT_EQ(Changed(before, record.Snapshot()), QStringList());
        }
    }
}

TEST(RemoteAnalysis, ABadResultLeavesTheRecordAsItWas)
{
    // Only the ID is kept from this fixture; the result archives below are built with it, and each
    // case gets its own fresh record.
    const QString id = RemoteRecordFixture().id;
    auto only = [](std::vector<ZipMember> members) {
        // A 2000-byte stored member lifts a zip holding a single small member past the 1024-byte
        // minimum, so the case is judged on its member names.
        members.push_back({QStringLiteral("padding.bin"), Noise(2000, 9), Stored()});
        return members;
    };
    std::vector<ZipMember> otherId = FullResult(id);
    otherId[0].data = DbText(QStringLiteral("20230101000000"));
    std::vector<ZipMember> traversalId = FullResult(id);
    traversalId[0].data = DbText(QStringLiteral("../20230101000000"));
    std::vector<ZipMember> noId = FullResult(id);
    noId[0].data = "NAME\tAnna\r\n";
    std::vector<ZipMember> oversize = FullResult(id);
    // One byte over 1 MiB for member 2.
    oversize[2].data = QByteArray((1 << 20) + 1, '\0');  // Analyse.txt
    std::vector<ZipMember> badCrc = FullResult(id);
    badCrc[2].options = Stored();
    QByteArray badCrcZip = MakeZip(badCrc);
    // Analyse.txt is stored, so its text stays readable in the archive; changing one byte after
    // the CRC was computed leaves a mismatch.
    badCrcZip[badCrcZip.indexOf("New report")] = 'n';
    std::vector<ZipMember> encrypted = FullResult(id);
    // A password marks member 3 as encrypted.
    encrypted[3].options.password = "secret";
    const QByteArray full = MakeZip(FullResult(id));

    struct Case {
        const char* what;
        Answer answer;
        RemoteEnd end;
    };
    // Dropping the last 100 bytes breaks the zip's end records.
    Answer truncated = Answer::Text(full.left(full.size() - 100).toStdString());
    Answer cutShort = Answer::Text(full.toStdString());
    cutShort.mode = Answer::Mode::Short;
    const std::vector<Case> cases{
        {"truncated zip", truncated, RemoteEnd::TimedOut},
        {"answer cut short", cutShort, RemoteEnd::TimedOut},
        {"HTTP 500 with a result", Answer::Text(full.toStdString(), 500), RemoteEnd::TimedOut},
        {"no answer at all", Answer::Of(Answer::Mode::Close), RemoteEnd::TimedOut},
        {"a hanging poll", Answer::Of(Answer::Mode::Hang), RemoteEnd::TimedOut},
        {"member ../db.txt", ZipAnswer(only({{QStringLiteral("../db.txt"), DbText(id)}})), RemoteEnd::Refused},
        {"member sub/db.txt", ZipAnswer(only({{QStringLiteral("sub/db.txt"), DbText(id)}})), RemoteEnd::Refused},
        {"db.txt of another record", ZipAnswer(otherId), RemoteEnd::Refused},
        {"db.txt with a path as ID", ZipAnswer(traversalId), RemoteEnd::Refused},
        {"db.txt without ID", ZipAnswer(noId), RemoteEnd::Refused},
        {"oversize member", ZipAnswer(oversize), RemoteEnd::Refused},
        {"bad CRC", Answer::Text(badCrcZip.toStdString()), RemoteEnd::Refused},
        {"encrypted member", ZipAnswer(encrypted), RemoteEnd::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoteRecordFixture record;
        LoopbackServer server(OkThen({c.answer}));
        CRemoteAnalysis remote;
        RemoteJob job = record.Job(server.HostPort());
        if (c.end == RemoteEnd::TimedOut) {  // a refused result ends the run at its first fetch
            // With a 300 ms deadline and a 150 ms fetch limit, the timed-out cases end in well
            // under a second.
            job.timings.deadlineMs = 300;
            job.timings.fetchMs = 150;
        }
        const auto before = record.Snapshot();
        const RemoteOutcome outcome = remote.Run(job, {});
        EXPECT_EQ(outcome.end, c.end) << outcome.message.toStdString();
        EXPECT_FALSE(outcome.message.isEmpty());
        // No bad answer may change any file of the record.
        EXPECT_EQ(Changed(before, record.Snapshot()), QStringList());
    }
}

TEST(RemoteAnalysis, MembersGoToTheirFixedNamesOnly)
{
    RemoteRecordFixture record;
    // Old result files that are links: they are moved aside, never written through.
    const QString target = record.dir.filePath(QStringLiteral("outside.txt"));
    QFile::remove(record.Path(QStringLiteral("face.png")));
    ASSERT_TRUE(QFile::link(target, record.Path(QStringLiteral("face.png"))));
    QFile::remove(record.Path(QStringLiteral("imgA.png")));
    ASSERT_TRUE(QFile::link(target, record.Path(QStringLiteral("imgA.png"))));

    std::vector<ZipMember> result = FullResult(record.id);
    result[3].options.unixMadeBy = true;  // face.png stored as a link to the outside
    // The upper 16 bits of the external attributes hold a Unix mode, and 0120777 is the link type
    // with all permissions, so the member claims to be a link whose data is its target path.
    result[3].options.externalAttributes = 0120777u << 16;
    result[3].data = "../outside.txt";
    // The upper-case name still lands on face.png, as checked below.
    result[3].name = QStringLiteral("FACE.PNG");
    // imgA.png is left out of the result, so the old link at its place must go without being
    // followed.
    result = Without(result, QStringLiteral("imgA.png"));
    // Names with a path part are left out while the rest unpacks, ending Unpacked; nothing appears
    // above or below the folder.
    result.push_back({QStringLiteral("../escape.txt"), "escaped"});
    result.push_back({QStringLiteral("sub/Analyse.txt"), "nested"});
    LoopbackServer server(OkThen({ZipAnswer(result)}));
    CRemoteAnalysis remote;
    const RemoteOutcome outcome = remote.Run(record.Job(server.HostPort()), {});
    ASSERT_EQ(outcome.end, RemoteEnd::Unpacked) << outcome.message.toStdString();

    // The target is unchanged, so nothing was written through either link.
    EXPECT_EQ(ReadBytes(target), "beside the archive");
    EXPECT_FALSE(QFileInfo(record.Path(QStringLiteral("face.png"))).isSymLink());
    // face.png is now an ordinary file holding the link's text, not a link.
    EXPECT_EQ(record.Read(QStringLiteral("face.png")), "../outside.txt");
    EXPECT_FALSE(QFileInfo::exists(record.Path(QStringLiteral("imgA.png"))));
    EXPECT_FALSE(QFileInfo(record.Path(QStringLiteral("imgA.png"))).isSymLink());
    EXPECT_EQ(record.Read(QStringLiteral("Analyse.txt")), FindZipMember(result, QStringLiteral("Analyse.txt"))->data);
    EXPECT_FALSE(QFileInfo::exists(QDir(record.root).filePath(QStringLiteral("escape.txt"))));
    EXPECT_FALSE(QFileInfo::exists(record.Path(QStringLiteral("sub"))));
    // A snapshot entry starting "<link>" stands for a link; none may remain anywhere in the
    // record.
    for (const auto& [name, bytes] : record.Snapshot())
        EXPECT_FALSE(bytes.startsWith("<link>")) << name.toStdString();
}

TEST(RemoteAnalysis, MissingMembersAndWhatStays)
{
    RemoteRecordFixture record;
    const QByteArray oldDb = record.Read(QStringLiteral("db.txt"));
    const QByteArray oldTest = record.Read(QStringLiteral("testAr.txt"));
    std::vector<ZipMember> result = FullResult(record.id);
    // The result lacks two text files and two images.
    for (const char* name : {"db.txt", "testAr.txt", "imgMI.png", "3sl.bmp"})
        result = Without(result, QString::fromLatin1(name));
    LoopbackServer server(OkThen({ZipAnswer(result)}));
    CRemoteAnalysis remote;
    ASSERT_EQ(remote.Run(record.Job(server.HostPort()), {}).end, RemoteEnd::Unpacked);
    // The missing text files keep their old content, while the missing images are removed.
    EXPECT_EQ(record.Read(QStringLiteral("db.txt")), oldDb);
    EXPECT_EQ(record.Read(QStringLiteral("testAr.txt")), oldTest);
    EXPECT_FALSE(QFileInfo::exists(record.Path(QStringLiteral("imgMI.png"))));
    EXPECT_FALSE(QFileInfo::exists(record.Path(QStringLiteral("3sl.bmp"))));
    EXPECT_EQ(record.Read(QStringLiteral("face.png")), FindZipMember(result, QStringLiteral("face.png"))->data);
    // A member the result lacks has index -1.
    EXPECT_EQ(remote.Result().Index().at(QStringLiteral("imgMI.png")), -1);
}

TEST(RemoteAnalysis, AFolderInAResultFilesPlaceRefusesTheResult)
{
    RemoteRecordFixture record;
    QFile::remove(record.Path(QStringLiteral("imgA.png")));
    // A folder at a result file's place makes the whole result refused, with that name in the
    // message, before anything is replaced.
    QDir().mkdir(record.Path(QStringLiteral("imgA.png")));
    const auto before = record.Snapshot();
    LoopbackServer server(OkThen({ZipAnswer(FullResult(record.id))}));
    CRemoteAnalysis remote;
    const RemoteOutcome outcome = remote.Run(record.Job(server.HostPort()), {});
    EXPECT_EQ(outcome.end, RemoteEnd::Refused);
    EXPECT_TRUE(outcome.message.contains(QStringLiteral("imgA.png"))) << outcome.message.toStdString();
    EXPECT_EQ(Changed(before, record.Snapshot()), QStringList());
}

TEST(RemoteAnalysis, StopAndTimeoutsEndTheRun)
{
    // Polling: the stop ends the sleeps within one of them.
    {
        RemoteRecordFixture record;
        LoopbackServer server(OkThen({Answer::Text("not ready")}));
        CRemoteAnalysis remote;
        RemoteJob job = record.Job(server.HostPort());
        job.timings = RemoteTimings();  // the real 200 ms sleeps
        std::atomic<bool> stop{false};
        steady_clock::time_point pressed;
        std::thread press([&] {
            // Waiting for two requests, the POST and the first GET, puts the stop inside the
            // sleeps before the second poll.
            server.WaitForRequests(2, seconds(5));
            std::this_thread::sleep_for(milliseconds(50));
            pressed = steady_clock::now();
            stop = true;
        });
        const RemoteOutcome outcome = remote.Run(job, [&] { return stop.load(); });
        press.join();
        EXPECT_EQ(outcome.end, RemoteEnd::Stopped);
        EXPECT_TRUE(outcome.message.isEmpty());
        EXPECT_LE(MsSince(pressed), 400);  // one 200 ms sleep, and room for a busy machine
    }
    // A stalled upload: the stop ends it within about a second; alone, the stall limit.
    // So does a server that takes the whole upload and never answers.
    struct Case {
        const char* what;
        Answer::Mode mode;
        bool pressStop;
    };
    for (const Case& c : {Case{"stalled, stop", Answer::Mode::StallBody, true},
                          Case{"stalled, stall limit", Answer::Mode::StallBody, false},
                          Case{"no answer, stall limit", Answer::Mode::Hang, false}}) {
        SCOPED_TRACE(c.what);
        RemoteRecordFixture record;
        if (c.mode == Answer::Mode::StallBody)
            WriteStallingPrints(record);
        LoopbackServer::Options options;
        // A small receive buffer fills fast once the server stops reading, so the upload stalls
        // soon.
        options.receiveBuffer = 4096;
        LoopbackServer server([&](const Request&, int) { return Answer::Of(c.mode); }, options);
        CRemoteAnalysis remote;
        RemoteJob job = record.Job(server.HostPort());
        // With the stop pressed, the stall limit is 30 s so that only the stop can end the run in
        // time; without it, 300 ms.
        job.timings.uploadStallMs = c.pressStop ? 30000 : 300;
        std::atomic<bool> stop{false};
        const auto before = record.Snapshot();
        steady_clock::time_point pressed;
        std::thread press([&] {
            server.WaitForRequests(1, seconds(5));
            std::this_thread::sleep_for(milliseconds(100));
            pressed = steady_clock::now();
            // Without pressStop the flag stays false, and pressed is only taken.
            stop = c.pressStop;
        });
        const RemoteOutcome outcome = remote.Run(job, [&] { return stop.load(); });
        press.join();
        EXPECT_EQ(outcome.end, c.pressStop ? RemoteEnd::Stopped : RemoteEnd::NotAccepted);
        // The stop within about a second; the stall limit within it and libcurl's
        // one-second watch, far from the real 30 s.
        const Request request = server.Requests().at(0);
        // The stop is timed from the press; the stall limit is timed from the request's arrival.
        EXPECT_LT(c.pressStop ? MsSince(pressed) : MsSince(request.arrival), c.pressStop ? 1500 : 3000);
        // Only in Hang mode does the server take the whole upload body.
        EXPECT_EQ(request.bodyComplete, c.mode == Answer::Mode::Hang);
        EXPECT_EQ(Changed(before, record.Snapshot()), QStringList());
    }
    // A port where nobody listens ends the run at once.
    {
        RemoteRecordFixture record;
        std::string hostPort;
        {
            // The server is made and destroyed within this scope, leaving a port where nobody
            // listens.
            LoopbackServer gone([](const Request&, int) { return Answer::Text("x"); });
            hostPort = gone.HostPort();
        }
        CRemoteAnalysis remote;
        const auto start = steady_clock::now();
        const RemoteOutcome outcome = remote.Run(record.Job(hostPort), {});
        EXPECT_EQ(outcome.end, RemoteEnd::NotAccepted);
        EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("The analysis server could not be reached"))) << outcome.message.toStdString();
        EXPECT_LT(MsSince(start), 1000);
    }
}

TEST(RemoteAnalysis, ArchiveThatCannotBeWrittenSendsNothing)
{
    RemoteRecordFixture record;
    // A folder at pack.zip's place makes writing the archive fail, so the run ends NoArchive
    // before any request.
    QDir().mkdir(record.Path(QStringLiteral("pack.zip")));
    LoopbackServer server(OkThen({}));
    CRemoteAnalysis remote;
    const RemoteOutcome outcome = remote.Run(record.Job(server.HostPort()), {});
    EXPECT_EQ(outcome.end, RemoteEnd::NoArchive);
    EXPECT_TRUE(outcome.message.startsWith(FileErrorText(record.Path(QStringLiteral("pack.zip")), true)))
        << outcome.message.toStdString();
    EXPECT_EQ(server.RequestCount(), 0);
}

TEST(RemoteAnalysis, JobNeedsAPlainIdAndAServer)
{
    RemoteRecordFixture record;
    RemoteJob job;
    // A root with a trailing slash is accepted, and a server with no port gets 80 in both
    // addresses.
    EXPECT_EQ(PrepareRemoteJob(record.root + QStringLiteral("/"), record.folder, QStringLiteral("example.org"), job), QString());
    EXPECT_EQ(job.id, record.id);
    EXPECT_EQ(job.UploadUrl(), "http://example.org:80/auth/tessivo/upload.php?name=Tessivo&id=" + record.id.toLatin1());
    EXPECT_EQ(job.ResultUrl(), "http://example.org:80/auth/tessivo/upload.php?check=1&name=Tessivo&id=" + record.id.toLatin1());

    // An empty server, a value with a scheme, and a folder without a record each give a reason.
    EXPECT_FALSE(PrepareRemoteJob(record.root, record.folder, QString(), job).isEmpty());
    EXPECT_FALSE(PrepareRemoteJob(record.root, record.folder, QStringLiteral("http://x/"), job).isEmpty());
    EXPECT_FALSE(PrepareRemoteJob(record.root, record.Path(QStringLiteral("nothing")), QStringLiteral("x"), job).isEmpty());
    // An empty ID, "..", or an ID with a path part is refused with a message naming the "ID"
    // field, and job.id stays empty.
    for (const char* id : {"", "..", "a/b", "../20230101000000"}) {
        SCOPED_TRACE(id);
        WriteBytes(record.Path(QStringLiteral("db.txt")), "ID\t" + QByteArray(id) + "\r\n");
        const QString why = PrepareRemoteJob(record.root, record.folder, QStringLiteral("example.org"), job);
        EXPECT_TRUE(why.contains(QStringLiteral("\"ID\""))) << why.toStdString();
        EXPECT_TRUE(job.id.isEmpty());
    }
}

TEST(RemoteAnalysis, ServerSetting)
{
    struct Case {
        std::string text;
        bool ok;
        std::string host;
        int port;
    };
    // 63 characters is the longest label allowed, and name253 is 3·63 + 3 dots + 61 = 253
    // characters. One more letter is refused, while a trailing dot on top is accepted.
    const std::string label63(63, 'a');
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
    // IPv4 needs four parts without leading zeros and each at most 255, yet "1.2.3.x" passes as a
    // host name. IPv6 goes in brackets with no zone, and the port must be digits from 1 to 65535.
    const std::vector<Case> cases{
        {"analysis.example.org", true, "analysis.example.org", 80},
        {"host", true, "host", 80},
        {"host:8080", true, "host", 8080},
        {"host.example.", true, "host.example.", 80},
        {" 127.0.0.1:8080 ", true, "127.0.0.1", 8080},
        {"1.2.3.4", true, "1.2.3.4", 80},
        {"255.255.255.0", true, "255.255.255.0", 80},
        {"1.2.3.x", true, "1.2.3.x", 80},
        {"[::1]:9000", true, "[::1]", 9000},
        {"[::1]", true, "[::1]", 80},
        {"[2001:db8::8:800:200c:417a]:81", true, "[2001:db8::8:800:200c:417a]", 81},
        {"[1:2:3:4:5:6:7:8]", true, "[1:2:3:4:5:6:7:8]", 80},
        {"[::ffff:192.0.2.1]", true, "[::ffff:192.0.2.1]", 80},
        {"[::]", true, "[::]", 80},
        {label63 + ".example", true, label63 + ".example", 80},
        {name253, true, name253, 80},
        {name253 + ".", true, name253 + ".", 80},
        {".", false, "", 0},
        {"...", false, "", 0},
        {"host..x", false, "", 0},
        {".host", false, "", 0},
        {"host..", false, "", 0},
        {std::string(5000, 'a'), false, "", 0},
        {std::string(64, 'a') + ".example", false, "", 0},
        {name253 + "a", false, "", 0},
        {"[:]", false, "", 0},
        {"[]", false, "", 0},
        {"[1:2:3:4:5:6:7:8:9]", false, "", 0},
        {"[1:2:3:4:5:6:7]", false, "", 0},
        {"[1::2::3]", false, "", 0},
        {"[12345::1]", false, "", 0},
        {"[::1.2.3.256]", false, "", 0},
        {"[fe80::1%eth0]", false, "", 0},
        {"1.2.3.4.5.6", false, "", 0},
        {"1.2.3", false, "", 0},
        {"80", false, "", 0},
        {"1.2.3.256", false, "", 0},
        {"1.2.3.4.", false, "", 0},
        {"01.2.3.4", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:+80", false, "", 0},
        {"host:", false, "", 0},
        {"http://host", false, "", 0},
        {"host/path", false, "", 0},
        {"user@host", false, "", 0},
        {"-host", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        // The trace is cut to 80 characters so the 5000-character case stays readable.
        SCOPED_TRACE(c.text.size() > 80 ? c.text.substr(0, 80) + "..." : c.text);
        RemoteServer server;
        EXPECT_EQ(ParseAnalysisServer(QString::fromStdString(c.text), server), c.ok);
        if (c.ok) {
            EXPECT_EQ(server.host, QString::fromStdString(c.host));
            EXPECT_EQ(server.port, c.port);
        }
    }
    // A refused setting stops the run before anything starts, with the setting's
    // message; a long value is cut in it.
    RemoteRecordFixture record;
    RemoteJob job;
    // Even a 5000-character value gives a message under 400 characters, and no job ID.
    for (const std::string& text : {std::string("host..x"), std::string(5000, 'a')}) {
        const QString why = PrepareRemoteJob(record.root, record.folder, QString::fromStdString(text), job);
        EXPECT_TRUE(why.startsWith(QStringLiteral("The setting \"AnalysisServer\""))) << why.toStdString();
        EXPECT_LT(why.size(), 400);
        EXPECT_TRUE(job.id.isEmpty());
    }
}

TEST(RemoteAnalysis, PendingRequestBelongsToTheFolderThatSentIt)
{
    // A copied folder names its original's ID: only the folder that sent the request
    // has a result waiting.
    const QString id = QStringLiteral("20240102030405");
    // The paths need not exist; they are compared as text after normalising.
    const QString original = QStringLiteral("/archive/20240102030405");
    const QString copy = QStringLiteral("/archive/20211111111111");
    MarkRemoteRequestPending(id, original);
    // From the expectations here, ReadHttpRequest gives 1 while a request is pending and 2 once
    // its result is unpacked.
    EXPECT_EQ(ReadHttpRequest(), 1);
    EXPECT_EQ(ProgramSettings().value(QStringLiteral("Tessivo/Settings/httpRequestId")).toString(), id);
    EXPECT_EQ(ProgramSettings().value(QStringLiteral("Tessivo/Settings/httpRequestFolder")).toString(), original);
    struct Case {
        QString id, folder;
        bool pending;
    };
    // A trailing slash and a ".." part still match the sending folder; the copy with the same ID
    // does not, and an empty ID or folder never matches.
    for (const Case& c : {Case{id, original, true}, Case{id, original + "/", true},
                          Case{id, QStringLiteral("/archive/x/../20240102030405"), true}, Case{id, copy, false},
                          Case{QStringLiteral("20230101000000"), original, false}, Case{QString(), original, false},
                          Case{id, QString(), false}})
        EXPECT_EQ(IsRemoteResultPending(c.id, c.folder), c.pending) << c.id.toStdString() << " " << c.folder.toStdString();

    MarkRemoteRequestPending(id, copy);
    EXPECT_TRUE(IsRemoteResultPending(id, copy));
    EXPECT_FALSE(IsRemoteResultPending(id, original));

    // Remembered before folders were: the request came from the folder its ID names.
    ProgramSettings().remove(QStringLiteral("Tessivo/Settings/httpRequestFolder"));
    // With no folder stored, the folder named by the ID counts as the sender, so the original
    // matches and the copy does not.
    EXPECT_TRUE(IsRemoteResultPending(id, original));
    EXPECT_FALSE(IsRemoteResultPending(id, copy));

    MarkRemoteResultUnpacked();
    EXPECT_EQ(ReadHttpRequest(), 2);
    EXPECT_FALSE(IsRemoteResultPending(id, original));
}

TEST(RemoteAnalysis, PendingRequestFollowsItsFolderByAnyPathAndWhenTheArchiveMoves)
{
    // A real archive: the sending record, a copy naming its ID, a link to the archive, and
    // a second archive holding a folder of the sender's name.
    QTemporaryDir dir;
    const QString id = QStringLiteral("20240102030405");
    const QString root = dir.filePath(QStringLiteral("archive"));
    const QString original = QDir(root).filePath(id);
    const QString copy = QDir(root).filePath(QStringLiteral("20211111111111"));
    const QString other = dir.filePath(QStringLiteral("other/") + id);
    const QString link = dir.filePath(QStringLiteral("link"));
    for (const QString& folder : {original, copy, other})
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(root, link));
    const QString savedCurrent = QDir::currentPath();
    // The current folder is changed so that relative paths such as "archive/..." resolve inside
    // the temporary folder; it is restored at the end.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    struct Case {
        QString folder;
        bool pending;
    };
    const auto check = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases)
            EXPECT_EQ(IsRemoteResultPending(id, c.folder), c.pending) << c.folder.toStdString();
    };
    // Sent through the link: the folder itself is remembered.
    MarkRemoteRequestPending(id, QDir(link).filePath(id));
    // The stored folder is the canonical path, with the link resolved.
    EXPECT_EQ(ReadHttpRequestFolder(), QFileInfo(original).canonicalFilePath());
    check({{original, true}, {QDir(link).filePath(id), true}, {original + "/", true},
           {QStringLiteral("archive/") + id, true}, {QStringLiteral("link/./") + id + "/", true},
           {copy, false}, {QDir(link).filePath(QStringLiteral("20211111111111")), false}, {other, false}});

    // Sent by the copy: the original is not the sender, by any path.
    MarkRemoteRequestPending(id, copy);
    check({{copy, true}, {QDir(link).filePath(QStringLiteral("20211111111111")), true}, {original, false},
           {QDir(link).filePath(id), false}, {other, false}});

    // The archive moved: its folders keep their names.
    const QString moved = dir.filePath(QStringLiteral("moved"));
    for (const QString& sender : {original, copy}) {
        MarkRemoteRequestPending(id, sender);
        ASSERT_TRUE(QDir().rename(root, moved));
        const bool fromOriginal = sender == original;
        // After the archive is renamed, the sender's folder still matches under its new path, and
        // the other folder still does not.
        check({{QDir(moved).filePath(id), fromOriginal}, {QDir(moved).filePath(QStringLiteral("20211111111111")), !fromOriginal},
               {QStringLiteral("moved/") + id + "/", fromOriginal}});
        ASSERT_TRUE(QDir().rename(moved, root));
    }

    // Sent through the link, which then points at another archive: the request stays with
    // the folder that sent it.
    MarkRemoteRequestPending(id, QDir(link).filePath(id));
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("other")), link));
    // The link now leads to the other archive, so a path through it no longer matches, while the
    // original still does.
    check({{QDir(link).filePath(id), false}, {other, false}, {original, true}});
    QDir::setCurrent(savedCurrent);
}

TEST(RemoteAnalysis, TheByHandServerProgramServesAResult)
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tessa_analysis_server"));
    // The helper program is looked for beside the test program; without it the test is skipped.
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "tessa_analysis_server is not built";
    RemoteRecordFixture record;
    QTemporaryDir results;
    const std::vector<ZipMember> result = FullResult(record.id);
    // Each served member gets "served" appended, so an unpacked file can be told apart from the
    // record's own.
    for (const ZipMember& member : result)
        WriteBytes(QDir(results.path()).filePath(member.name), member.data + "served");

    QProcess server;
    // With two "not ready" answers before the result, the run fetches three times, as FetchCount
    // checks below.
    server.start(program, {"--results", results.path(), "--not-ready", "2", "--seconds", "20"});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(server.waitForReadyRead(5000));
    const QString line = QString::fromLocal8Bit(server.readLine());
    // The server prints its address on its first line, and the run is pointed at that host and
    // port.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:\\d+")).match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();

    const QByteArray ownDb = record.Read(QStringLiteral("db.txt"));
    const QByteArray ownTest = record.Read(QStringLiteral("testAr.txt"));
    CRemoteAnalysis remote;
    const RemoteOutcome outcome = remote.Run(record.Job(match.captured().toStdString()), {});
    server.kill();
    server.waitForFinished();
    ASSERT_EQ(outcome.end, RemoteEnd::Unpacked) << outcome.message.toStdString();
    EXPECT_EQ(remote.FetchCount(), 3);
    // The record's own text files come back; the rest is the folder's.
    EXPECT_EQ(record.Read(QStringLiteral("db.txt")), ownDb);
    EXPECT_EQ(record.Read(QStringLiteral("testAr.txt")), ownTest);
    for (const ZipMember& member : result) {
        // Members kept when missing are skipped here, since they return as the record's own.
        if (!IsKeptWhenMissing(member.name)) {
            EXPECT_EQ(record.Read(member.name), member.data + "served") << member.name.toStdString();
        }
    }
}
