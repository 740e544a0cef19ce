// The remote analysis through the analysis dialog, offscreen: the small progress window
// shown while the worker talks to a loopback server, Esc, timeouts, and what the dialog
// shows afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QListWidget>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "LoopbackServer.h"
#include "RemoteFixture.h"
#include "analysisui/AnalyseDlg.h"
#include "core/AppFlags.h"
#include "core/MessageBox.h"
#include "core/RegString.h"
#include "core/TessaDoc.h"
#include "progress/ProgressDlg.h"

using namespace tessa;
using namespace tessa::test;
using namespace std::chrono;

namespace {

void Grab(QWidget& widget, const char* name)
{
    const QByteArray dir = qgetenv("TESSA_GRAB_DIR");
    if (!dir.isEmpty())
        widget.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

QString ProfileKey(const char* name)
{
    return QString::fromLatin1(kProfileGroup) + QLatin1Char('/') + QLatin1String(name);
}

int HttpRequestValue()
{
    return ProgramSettings().value(ProfileKey("httpRequest")).toInt();
}

QStringList Lines(const CAnalyseDlg& dialog)
{
    return dialog.ListLines();
}

int64_t MsBetween(steady_clock::time_point from, steady_clock::time_point to)
{
    return duration_cast<milliseconds>(to - from).count();
}

// The record made current in a document, remote mode on, the server set; the timings
// shortened unless a test puts the real ones back.
struct DialogRecord : RemoteRecordFixture {
    explicit DialogRecord(const std::string& hostPort = "127.0.0.1:9")
    {
        SetDefaultArchiveRoot(dir.path());
        doc = std::make_unique<CTessaDoc>();
        doc->archiveRoot = root;
        doc->currentFolder = folder;
        SetRemoteAnalysis(true);
        SetServer(hostPort);
        ProgramSettings().remove(ProfileKey("httpRequest"));
        ProgramSettings().remove(ProfileKey("httpRequestId"));
        ProgramSettings().remove(ProfileKey("httpRequestFolder"));
        saved = RemoteAnalysisTimings();
        RemoteAnalysisTimings() = FastTimings();
    }
    ~DialogRecord()
    {
        RemoteAnalysisTimings() = saved;
        SetRemoteAnalysis(false);
        ProgramSettings().remove(ProfileKey("AnalysisServer"));
        doc.reset();
        SetDefaultArchiveRoot(QString());
    }
    void SetServer(const std::string& hostPort)
    {
        ProgramSettings().setValue(ProfileKey("AnalysisServer"), QString::fromStdString(hostPort));
    }

    std::unique_ptr<CTessaDoc> doc;
    RemoteTimings saved;
};

// Presses "Start" and, while the progress window is up, calls `tick` every 10 ms.
// Returns when the run is over; `closedAt` is when the progress window closed.
struct StartRun {
    steady_clock::time_point closedAt;
    bool sawProgress = false;

    void operator()(CAnalyseDlg& dialog, const std::function<void(CProgressDlg&)>& tick = {})
    {
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            CProgressDlg* progress = dialog.Progress();
            if (!progress->isVisible())
                return;
            sawProgress = true;
            if (tick)
                tick(*progress);
        });
        QObject::connect(dialog.Progress(), &QDialog::finished, [&] { closedAt = steady_clock::now(); });
        timer.start();
        dialog.OnStart();
        timer.stop();
        QObject::disconnect(dialog.Progress(), &QDialog::finished, nullptr, nullptr);
    }
};

void PressEsc(QWidget& widget)
{
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&widget, &esc);
}

Script OkThen(Answer poll)
{
    return [poll](const Request& head, int) { return head.method == "POST" ? Answer::Text("ok") : poll; };
}

// "ok" to the upload; the polls "not ready" until `ready`, then `zip`.
Script OkThenWhenReady(std::shared_ptr<std::atomic<bool>> ready, std::shared_ptr<QByteArray> zip)
{
    return [ready, zip](const Request& head, int) {
        if (head.method == "POST")
            return Answer::Text("ok");
        return ready->load() ? Answer::Text(zip->toStdString()) : Answer::Text("not ready");
    };
}

// A copy of the record's folder under `name` beside it, whose db.txt still names the
// record's ID.
QString CopyRecordFolder(const DialogRecord& record, const QString& name)
{
    const QString copy = QDir(record.root).filePath(name);
    EXPECT_TRUE(QDir().mkpath(copy));
    for (const QString& file : QDir(record.folder).entryList(QDir::Files))
        WriteBytes(QDir(copy).filePath(file), ReadBytes(QDir(record.folder).filePath(file)));
    WriteBytes(QDir(copy).filePath(QStringLiteral("db.txt")), DbText(record.id, QStringLiteral("PHONE\tcopy")));
    return copy;
}

}  // namespace

TEST(RemoteDialog, StartUploadsPollsAndShowsTheServedReport)
{
    const std::vector<ZipMember> result = FullResult(QStringLiteral("20240102030405"));
    auto polls = std::make_shared<int>(0);
    LoopbackServer server([&, polls](const Request& head, int) {
        if (head.method == "POST")
            return Answer::Text("ok");
        return (*polls)++ == 0 ? Answer::Text("not ready") : Answer::Text(MakeZip(result).toStdString());
    });
    DialogRecord record(server.HostPort());
    ASSERT_EQ(record.id, QStringLiteral("20240102030405"));
    MessageBoxRecorder boxes;
    CAnalyseDlg dialog;
    dialog.show();
    EXPECT_EQ(Lines(dialog), QStringList{"Old report"});
    EXPECT_EQ(server.RequestCount(), 0);  // nothing waits on the server

    StartRun run;
    bool grabbed = false;
    run(dialog, [&](CProgressDlg& progress) {
        if (!grabbed) {
            grabbed = true;
            Grab(progress, "remote-progress");
        }
    });
    EXPECT_TRUE(run.sawProgress);
    EXPECT_FALSE(dialog.Progress()->isVisible());
    EXPECT_EQ(boxes.texts, QStringList());
    EXPECT_EQ(server.RequestCount(), 3);
    EXPECT_EQ(HttpRequestValue(), 2);
    // The served report alone, not after the old one; the served pictures.
    EXPECT_EQ(Lines(dialog), (QStringList{"New report", "Line two of the new report"}));
    EXPECT_EQ(dialog.FacePicture().size(), QSize(80, 96));
    EXPECT_EQ(dialog.FacePicture().pixelColor(5, 5), QColor(Qt::darkGreen));
    EXPECT_EQ(dialog.ChartPicture().pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_DOUBLE_EQ(dialog.TestValues().x, 0.5);
    EXPECT_EQ(record.Read(QStringLiteral("1sr.bmp")), FindZipMember(result, QStringLiteral("1sr.bmp"))->data);
    Grab(dialog, "remote-dialog-after-run");
}

TEST(RemoteDialog, EscWhilePollingEndsTheWaitAndTheWindowCloses)
{
    LoopbackServer server(OkThen(Answer::Text("not ready")));
    DialogRecord record(server.HostPort());
    RemoteAnalysisTimings() = RemoteTimings();  // the real 200 ms sleeps
    MessageBoxRecorder boxes;
    CAnalyseDlg dialog;
    dialog.show();
    steady_clock::time_point pressed;
    StartRun run;
    run(dialog, [&](CProgressDlg& progress) {
        if (pressed == steady_clock::time_point() && server.RequestCount() >= 2) {
            pressed = steady_clock::now();
            PressEsc(progress);
        }
    });
    ASSERT_NE(pressed, steady_clock::time_point());
    // The sleeps end within one 200 ms sleep, the window at the next 100 ms tick (and
    // room for a busy machine).
    EXPECT_LE(MsBetween(pressed, run.closedAt), 200 + 100 + 250);
    EXPECT_EQ(boxes.texts, QStringList());  // Esc says nothing
    EXPECT_EQ(HttpRequestValue(), 1);
    EXPECT_EQ(Lines(dialog), QStringList{"Old report"});
    EXPECT_EQ(record.Read(QStringLiteral("Analyse.txt")), "Old report\r\n");
}

TEST(RemoteDialog, UploadsThatStallFailOrNeverEndEndAndKeepTheOldReport)
{
    // "ok" first, then bytes without end; or "ok" of a 100000-byte answer, one byte at a
    // time. Bytes keep moving, so only the answer's cap and the upload's total limit end
    // them.
    Answer endless = Answer::Text("ok\n");
    endless.mode = Answer::Mode::Endless;
    Answer drip = Answer::Text("ok\n" + std::string(99997, 'd'));
    drip.mode = Answer::Mode::Drip;
    drip.dripMs = 20;
    struct Case {
        const char* what;
        Answer answer;
        bool pressEsc;
        bool closedPort;
        int stallMs;
        int totalMs;
        const char* message;  // the start of the message box; empty: none
    };
    const std::vector<Case> cases{
        {"Esc during a stalled upload", Answer::Of(Answer::Mode::StallBody), true, false, 30000, 300000, ""},
        {"a server that never answers", Answer::Of(Answer::Mode::Hang), false, false, 300, 300000,
         "The analysis server could not be reached"},
        {"a closed port", Answer::Text("ok"), false, true, 300, 300000, "The analysis server could not be reached"},
        {"an answer without end", endless, false, false, 30000, 300000,
         "The analysis server's answer to the upload failed:\nThe answer was longer than 65536 bytes"},
        {"a dripping answer", drip, false, false, 30000, 400,
         "The analysis server's answer to the upload failed:\nThe exchange did not end within 0.4 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer::Options options;
        options.receiveBuffer = 4096;
        options.lifetime = seconds(10);
        auto server = std::make_unique<LoopbackServer>([&](const Request&, int) { return c.answer; }, options);
        DialogRecord record(server->HostPort());
        if (c.closedPort)
            server.reset();
        if (c.answer.mode == Answer::Mode::StallBody)
            WriteStallingPrints(record);
        RemoteAnalysisTimings().uploadStallMs = c.stallMs;
        RemoteAnalysisTimings().uploadTotalMs = c.totalMs;
        MessageBoxRecorder boxes;
        CAnalyseDlg dialog;
        dialog.show();
        const auto before = record.Snapshot();
        const auto start = steady_clock::now();
        steady_clock::time_point pressed;
        StartRun run;
        run(dialog, [&](CProgressDlg& progress) {
            if (c.pressEsc && pressed == steady_clock::time_point() && server->RequestCount() >= 1) {
                pressed = steady_clock::now();
                PressEsc(progress);
            }
        });
        // Esc within about a second; the stall and total limits within them and libcurl's
        // one-second watch, far from the real 30 s and 5 minutes and the server's own
        // end; a closed port at once.
        if (c.pressEsc) {
            EXPECT_LT(MsBetween(pressed, run.closedAt), 1500);
        } else if (c.closedPort) {
            EXPECT_LT(MsBetween(start, run.closedAt), 1000);
        } else {
            EXPECT_LT(MsBetween(server->Requests().at(0).arrival, run.closedAt), 3000);
        }
        if (*c.message) {
            ASSERT_EQ(boxes.texts.size(), 1);
            EXPECT_TRUE(boxes.texts[0].startsWith(QLatin1String(c.message))) << boxes.texts[0].toStdString();
        } else {
            EXPECT_EQ(boxes.texts, QStringList());
        }
        if (server) {
            EXPECT_EQ(server->RequestCount(), 1);  // the upload alone, no poll
        }
        EXPECT_EQ(HttpRequestValue(), 1);
        EXPECT_EQ(Lines(dialog), QStringList{"Old report"});
        EXPECT_FALSE(dialog.FacePicture().isNull());
        EXPECT_EQ(Changed(before, record.Snapshot()), QStringList());
    }
}

TEST(RemoteDialog, AnAnswerOtherThanOkIsToldAndNothingIsFetched)
{
    LoopbackServer server([](const Request& head, int) {
        return head.method == "POST" ? Answer::Text("ok", 500) : Answer::Text("not ready");
    });
    DialogRecord record(server.HostPort());
    MessageBoxRecorder boxes;
    CAnalyseDlg dialog;
    dialog.show();
    StartRun()(dialog);
    EXPECT_EQ(server.RequestCount(), 1);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("HTTP status 500"))) << boxes.texts[0].toStdString();
    EXPECT_EQ(HttpRequestValue(), 1);
    EXPECT_EQ(Lines(dialog), QStringList{"Old report"});
}

TEST(RemoteDialog, NoUploadWithoutAServerOrAValidId)
{
    LoopbackServer server(OkThen(Answer::Text("not ready")));
    DialogRecord record(server.HostPort());
    MessageBoxRecorder boxes;
    {
        record.SetServer("");
        CAnalyseDlg dialog;
        dialog.show();
        StartRun run;
        run(dialog);
        EXPECT_FALSE(run.sawProgress);
    }
    {
        record.SetServer(server.HostPort());
        WriteBytes(record.Path(QStringLiteral("db.txt")), "ID\t../20230101000000\r\n");
        CAnalyseDlg dialog;
        dialog.show();
        StartRun run;
        run(dialog);
        EXPECT_FALSE(run.sawProgress);
    }
    ASSERT_EQ(boxes.texts.size(), 2);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("AnalysisServer")));
    EXPECT_TRUE(boxes.texts[1].contains(QStringLiteral("\"ID\"")));
    EXPECT_EQ(server.RequestCount(), 0);
    EXPECT_FALSE(ProgramSettings().contains(ProfileKey("httpRequest")));
}

TEST(RemoteDialog, OpeningFetchesOnlyForTheRecordWhoseResultWaits)
{
    const std::vector<ZipMember> result = FullResult(QStringLiteral("20240102030405"));
    LoopbackServer server(OkThen(Answer::Text(MakeZip(result).toStdString())));
    DialogRecord record(server.HostPort());
    MessageBoxRecorder boxes;

    // Another record's result waits: opening this one sends nothing.
    MarkRemoteRequestPending(QStringLiteral("20230101000000"), QDir(record.root).filePath(QStringLiteral("20230101000000")));
    {
        CAnalyseDlg dialog;
        dialog.show();
        EXPECT_EQ(Lines(dialog), QStringList{"Old report"});
    }
    EXPECT_EQ(server.RequestCount(), 0);
    EXPECT_EQ(HttpRequestValue(), 1);

    // This record's: one poll, the result in place and shown.
    MarkRemoteRequestPending(record.id, record.folder);
    {
        CAnalyseDlg dialog;
        dialog.show();
        EXPECT_EQ(Lines(dialog), (QStringList{"New report", "Line two of the new report"}));
        EXPECT_EQ(dialog.FacePicture().pixelColor(5, 5), QColor(Qt::darkGreen));
    }
    ASSERT_EQ(server.RequestCount(), 1);
    EXPECT_EQ(server.Requests()[0].query, "check=1&name=Tessivo&id=20240102030405");
    EXPECT_EQ(HttpRequestValue(), 2);
    EXPECT_EQ(boxes.texts, QStringList());

    // Not in remote mode: nothing is fetched.
    MarkRemoteRequestPending(record.id, record.folder);
    SetRemoteAnalysis(false);
    {
        CAnalyseDlg dialog;
        dialog.show();
    }
    EXPECT_EQ(server.RequestCount(), 1);
}

TEST(RemoteDialog, AWaitingResultReachesOnlyTheFolderThatSentIt)
{
    // A folder copied from the record still names its ID. Whichever of the two sends,
    // the result is fetched and unpacked into that one alone, later, when its analysis
    // is opened; opening the other fetches nothing and leaves it byte for byte.
    auto ready = std::make_shared<std::atomic<bool>>(false);
    auto zip = std::make_shared<QByteArray>();
    LoopbackServer server(OkThenWhenReady(ready, zip));
    DialogRecord record(server.HostPort());
    *zip = MakeZip(FullResult(record.id));
    const QString original = record.folder;
    const QString copy = CopyRecordFolder(record, QStringLiteral("20211111111111"));
    RemoteAnalysisTimings().deadlineMs = 100;
    MessageBoxRecorder boxes;

    auto changedIn = [&](const std::map<QString, QByteArray>& before, const QString& folder) {
        const QString prefix = QDir(record.dir.path()).relativeFilePath(folder) + QLatin1Char('/');
        QStringList names = Changed(before, record.Snapshot());
        names.removeIf([&](const QString& name) { return !name.startsWith(prefix); });
        return names;
    };
    auto open = [&](const QString& folder) {
        record.doc->currentFolder = folder;
        CAnalyseDlg dialog;
        dialog.show();
        return Lines(dialog);
    };

    struct Way {
        QString sender, other;
        QStringList otherReport;
    };
    for (const Way& way : {Way{copy, original, {"Old report"}}, Way{original, copy, {"Copy's report"}}}) {
        SCOPED_TRACE(way.sender.toStdString());
        WriteBytes(QDir(original).filePath(QStringLiteral("Analyse.txt")), "Old report\r\n");
        WriteBytes(QDir(copy).filePath(QStringLiteral("Analyse.txt")), "Copy's report\r\n");
        ready->store(false);
        const int requestsBefore = server.RequestCount();
        record.doc->currentFolder = way.sender;
        {
            CAnalyseDlg dialog;
            dialog.show();
            StartRun()(dialog);
        }
        EXPECT_EQ(HttpRequestValue(), 1);  // the server never had it ready
        ready->store(true);
        const int requestsSent = server.RequestCount();
        EXPECT_GT(requestsSent, requestsBefore + 1);

        const auto before = record.Snapshot();
        EXPECT_EQ(open(way.other), way.otherReport);
        EXPECT_EQ(server.RequestCount(), requestsSent);
        EXPECT_EQ(changedIn(before, way.other), QStringList());
        EXPECT_EQ(HttpRequestValue(), 1);

        EXPECT_EQ(open(way.sender), (QStringList{"New report", "Line two of the new report"}));
        EXPECT_EQ(server.RequestCount(), requestsSent + 1);
        EXPECT_EQ(changedIn(before, way.other), QStringList());
        EXPECT_EQ(HttpRequestValue(), 2);
    }

    // A request remembered without its folder came from the folder its ID names.
    WriteBytes(QDir(original).filePath(QStringLiteral("Analyse.txt")), "Old report\r\n");
    ProgramSettings().setValue(ProfileKey("httpRequest"), 1);
    ProgramSettings().setValue(ProfileKey("httpRequestId"), record.id);
    ProgramSettings().remove(ProfileKey("httpRequestFolder"));
    const int requests = server.RequestCount();
    const auto before = record.Snapshot();
    open(copy);
    EXPECT_EQ(server.RequestCount(), requests);
    EXPECT_EQ(changedIn(before, copy), QStringList());
    EXPECT_EQ(open(original), (QStringList{"New report", "Line two of the new report"}));
    EXPECT_EQ(server.RequestCount(), requests + 1);
    EXPECT_EQ(HttpRequestValue(), 2);
}

TEST(RemoteDialog, AWaitingResultIsFetchedThroughALinkAndAfterTheArchiveMoved)
{
    // The program is started again on the archive through a link, or after the archive
    // folder was renamed: the waiting result still reaches the folder that sent it, and
    // never the copy that names its ID.
    auto ready = std::make_shared<std::atomic<bool>>(false);
    auto zip = std::make_shared<QByteArray>();
    LoopbackServer server(OkThenWhenReady(ready, zip));
    DialogRecord record(server.HostPort());
    *zip = MakeZip(FullResult(record.id));
    const QString copyName = QStringLiteral("20211111111111");
    const QString copy = CopyRecordFolder(record, copyName);
    const QString link = record.dir.filePath(QStringLiteral("link"));
    const QString moved = record.dir.filePath(QStringLiteral("moved"));
    ASSERT_TRUE(QFile::link(record.root, link));
    RemoteAnalysisTimings().deadlineMs = 100;
    MessageBoxRecorder boxes;

    // The record folder `name` of the archive reached as `root`, in the shown document.
    auto show = [&](const QString& root, const QString& name) {
        record.doc->archiveRoot = root;
        record.doc->currentFolder = QDir(root).filePath(name);
    };
    auto open = [&](const QString& root, const QString& name) {
        show(root, name);
        CAnalyseDlg dialog;
        dialog.show();
        return Lines(dialog);
    };
    // Every entry under the folder `name`, whichever way the archive is reached now.
    auto files = [&](const QString& root, const QString& name) {
        std::map<QString, QByteArray> entries;
        for (const QString& file : QDir(QDir(root).filePath(name)).entryList(QDir::Files))
            if (file != QLatin1String("pack.zip"))
                entries[file] = ReadBytes(QDir(QDir(root).filePath(name)).filePath(file));
        return entries;
    };

    struct Way {
        const char* what;
        QString sendRoot, openRoot;  // the archive as the sending and the opening run reach it
        bool move;                   // the archive folder renamed between the two
        QString sender, other;
        QStringList otherReport;
    };
    const QString original = record.id;
    for (const Way& way : {Way{"opened through a link", record.root, link, false, original, copyName, {"Copy's report"}},
                           Way{"sent through a link", link, record.root, false, copyName, original, {"Old report"}},
                           Way{"archive moved", record.root, moved, true, original, copyName, {"Copy's report"}},
                           Way{"archive moved, copy sent", record.root, moved, true, copyName, original, {"Old report"}}}) {
        SCOPED_TRACE(way.what);
        WriteBytes(QDir(record.folder).filePath(QStringLiteral("Analyse.txt")), "Old report\r\n");
        WriteBytes(QDir(copy).filePath(QStringLiteral("Analyse.txt")), "Copy's report\r\n");
        ready->store(false);
        show(way.sendRoot, way.sender);
        {
            CAnalyseDlg dialog;
            dialog.show();
            StartRun()(dialog);
        }
        EXPECT_EQ(HttpRequestValue(), 1);  // the server never had it ready
        ready->store(true);
        if (way.move)
            ASSERT_TRUE(QDir().rename(record.root, moved));
        const int requestsSent = server.RequestCount();

        const auto otherBefore = files(way.openRoot, way.other);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(open(way.openRoot, way.other), way.otherReport);
        EXPECT_EQ(server.RequestCount(), requestsSent);
        EXPECT_EQ(files(way.openRoot, way.other), otherBefore);
        EXPECT_EQ(HttpRequestValue(), 1);

        EXPECT_EQ(open(way.openRoot, way.sender), (QStringList{"New report", "Line two of the new report"}));
        EXPECT_EQ(server.RequestCount(), requestsSent + 1);
        EXPECT_EQ(files(way.openRoot, way.other), otherBefore);
        EXPECT_EQ(HttpRequestValue(), 2);
        if (way.move)
            ASSERT_TRUE(QDir().rename(moved, record.root));
    }
    EXPECT_EQ(boxes.texts.size(), 4);  // each run's time-out, nothing else
}

TEST(RemoteDialog, AnEscInOneRunDoesNotStopTheNext)
{
    const std::vector<ZipMember> result = FullResult(QStringLiteral("20240102030405"));
    auto posts = std::make_shared<int>(0);
    LoopbackServer server([&, posts](const Request& head, int) {
        if (head.method == "POST") {
            ++*posts;
            return Answer::Text("ok");
        }
        return *posts == 1 ? Answer::Text("not ready") : Answer::Text(MakeZip(result).toStdString());
    });
    DialogRecord record(server.HostPort());
    MessageBoxRecorder boxes;
    CAnalyseDlg dialog;
    dialog.show();
    StartRun first;
    first(dialog, [&](CProgressDlg& progress) {
        if (server.RequestCount() >= 2)
            PressEsc(progress);
    });
    EXPECT_TRUE(dialog.Progress()->IsStopRequested());
    EXPECT_EQ(HttpRequestValue(), 1);

    StartRun second;
    second(dialog);
    EXPECT_EQ(HttpRequestValue(), 2);
    EXPECT_EQ(Lines(dialog), (QStringList{"New report", "Line two of the new report"}));
    EXPECT_EQ(boxes.texts, QStringList());
}
