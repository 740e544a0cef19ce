// The acquisition thread with real threads on a fast clock: callback removal and
// stop while frames stream, hot-plug, and the control's lifetime.
#include "lm_test_support.h"
#include "lmusb/sim_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <functional>
#include <thread>

using namespace lmusb;
using namespace std::chrono_literals;

namespace {

// Counts the entries in /proc/self/task, one per thread of this process, skipping names that start
// with a dot (such as "." and ".."). Returns 0 when the directory cannot be opened.
int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Waits (really) until pred holds, at most 20 s.
template <typename Pred>
bool Eventually(Pred pred)
{
    // The bound counts real milliseconds, not the scaled clock, so the fast clock does not shorten
    // it. pred gets one more try after the last sleep, so a state reached during that sleep still
    // counts.
    for (int i = 0; i < 20000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

// A one-shot gate: once Open has run, every current and later Wait returns, and nothing closes it
// again.
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return open; });
    }
    void Open()
    {
        {
            // The flag is set under the mutex, so a waiter that checks open and then sleeps cannot
            // miss the notify that follows.
            std::lock_guard<std::mutex> g(m);
            open = true;
        }
        cv.notify_all();
    }
};

// Every test starts from a reset SimBus that shares one ScaledClock (built with 20.0) with the
// fake host and the device.
class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.Reset();
        bus.SetClock(clock);
        // Needs at least one scanner present after Reset, since it edits Present()[0]. The same
        // status value is set on that scanner before every test.
        bus.Edit(bus.Present()[0], [](SimScannerState& s) { s.status[kStFormat] = 2; });
    }
    void TearDown() override
    {
        // The device is destroyed before the bus is reset, so its destructor still runs against
        // the bus the test used.
        device.reset();
        bus.Reset();
    }
    void Make()
    {
        // Each transport the device asks for is a fresh SimBus transport wrapped in a
        // HookedTransport built with the fixture's hooks. Arming hooks is how a test injects
        // actions into the device's transfers.
        device = std::make_unique<LmUsbDevice>(
            [this]() -> std::unique_ptr<LmTransport> {
                return std::make_unique<lmtest::HookedTransport>(SimBus::Instance().MakeTransport(), hooks);
            },
            &host, clock);
        // Points the fake host at the current device. A later Make replaces both.
        host.device = device.get();
        device->SetWindowExists(true);
    }
    void StartStreaming()
    {
        Make();
        // -1 is the index used when no particular scanner is wanted. Compare
        // StartOpensTheIndexAskedFor, which passes 1.
        ASSERT_TRUE(device->Start(-1));
        std::vector<uint8_t> dst(512 * 144);
        // Streaming tests begin only once a 512 x 144 frame can be read, so the acquisition thread
        // is already delivering frames.
        ASSERT_TRUE(Eventually([&] { return device->GetImage(dst.data(), 512, 144); }));
    }

    SimBus& bus = SimBus::Instance();
    std::shared_ptr<ScaledClock> clock = std::make_shared<ScaledClock>(20.0);
    lmtest::FakeHost host{*clock};
    lmtest::HookedTransport::Hooks hooks;
    std::unique_ptr<LmUsbDevice> device;
};

// Shared between the test thread and the acquisition thread. The counters are atomic; hold,
// removeSelf and device are set before the callback is registered and are not changed afterwards.
struct Probe {
    LmUsbDevice* device = nullptr;
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    Latch* hold = nullptr;
    bool removeSelf = false;
    std::atomic<int> imagesSeen{0};
};

// A counting callback. When hold is set, it blocks the calling thread on the latch, which keeps
// the acquisition thread inside the call. When removeSelf is set, it unregisters itself from
// inside the call; the test needs that to return rather than deadlock.
unsigned char Count(void* user, const uint8_t*, int, int, int, int)
{
    auto* p = static_cast<Probe*>(user);
    ++p->calls;
    p->entered = true;
    if (p->hold)
        p->hold->Wait();
    if (p->removeSelf)
        p->device->SetCallbackOnImage(nullptr, nullptr);
    return 0;
}

// Calls GetImage from inside the callback with the frame's own size and counts each success.
// CallbackRemovesItselfOrReadsTheImage expects every call to succeed.
unsigned char ReadsImage(void* user, const uint8_t*, int w, int h, int, int)
{
    auto* p = static_cast<Probe*>(user);
    std::vector<uint8_t> dst(static_cast<size_t>(w) * h);
    p->imagesSeen += p->device->GetImage(dst.data(), w, h);
    ++p->calls;
    return 0;
}

// Holds the streaming device's acquisition thread inside the callback until latch opens.
void HoldInCallback(LmUsbDevice& device, Latch& latch, Probe& probe)
{
    probe.hold = &latch;
    device.SetCallbackOnImage(Count, &probe);
    // Because this uses ASSERT in a void helper, callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test when the thread never enters the callback.
    ASSERT_TRUE(Eventually([&] { return probe.entered.load(); }));
}

TEST_F(ThreadTest, RemovingTheCallbackWaitsForTheCallInFlight)
{
    StartStreaming();
    Latch latch;
    Probe probe;
    ASSERT_NO_FATAL_FAILURE(HoldInCallback(*device, latch, probe));
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        device->SetCallbackOnImage(nullptr, nullptr);
        removed = true;
    });
    // After 50 real ms the removal must still be blocked, because the held call has not returned.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(removed.load());
    latch.Open();
    remover.join();
    // Snapshot taken after the removal returned. The next 50 ms must add no call.
    const int calls = probe.calls;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(probe.calls.load(), calls);  // none after the removal returned
}

TEST_F(ThreadTest, CallbackRemovesItselfOrReadsTheImage)
{
    StartStreaming();
    Probe self;
    self.device = device.get();
    self.removeSelf = true;
    device->SetCallbackOnImage(Count, &self);
    // The first call removes the callback, so later frames call nothing and the count stays at
    // exactly 1.
    ASSERT_TRUE(Eventually([&] { return self.calls.load() > 0; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(self.calls.load(), 1);

    Probe reader;
    reader.device = device.get();
    device->SetCallbackOnImage(ReadsImage, &reader);
    ASSERT_TRUE(Eventually([&] { return reader.calls.load() >= 3; }));
    device->SetCallbackOnImage(nullptr, nullptr);
    // Every read made from inside the callback succeeded.
    EXPECT_EQ(reader.imagesSeen.load(), reader.calls.load());
}

TEST_F(ThreadTest, StopDuringACallback)
{
    StartStreaming();
    Latch latch;
    Probe probe;
    ASSERT_NO_FATAL_FAILURE(HoldInCallback(*device, latch, probe));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        device->Stop();
        stopped = true;
    });
    // After 30 real ms Stop must still be blocked, waiting on a thread that is inside the
    // callback.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(stopped.load());  // joins the thread, which is inside the callback
    latch.Open();
    stopper.join();
    const int calls = probe.calls;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(probe.calls.load(), calls);
    // Passes if the thread is gone or the device is closed; it fails only when both still hold.
    EXPECT_FALSE(device->HasThread() && device->IsOpen());
    // The last transfer the bus logged is a power request, so Stop ends with one.
    EXPECT_EQ(bus.Log().back().Request(), kReqPower);
}

TEST_F(ThreadTest, SettersGetImageAndStopFromAnotherThreadWhileStreaming)
{
    StartStreaming();
    Probe probe;
    probe.device = device.get();
    device->SetCallbackOnImage(ReadsImage, &probe);
    // The other thread drives setters, getters and a 256 x 72 GetImage while ReadsImage runs on
    // the acquisition thread. Their results are not checked; the test needs only that the calls
    // finish and that Stop then ends streaming.
    std::thread other([&] {
        std::vector<uint8_t> dst(256 * 288);
        for (int i = 0; i < 20; ++i) {
            device->SetExp(i);
            device->SetBr(100 + i);
            device->GetFormat();
            device->GetImage(dst.data(), 256, 72);
            device->SetSmooth(static_cast<uint8_t>(i % 3));
            device->GetFps();
            device->GetDeviceName();
        }
        device->Stop();
    });
    other.join();
    EXPECT_GT(probe.calls.load(), 0);
    EXPECT_FALSE(device->HasThread() && device->IsOpen());
}

// Stop runs to its end on another thread just after the method found the device open.
TEST_F(ThreadTest, PowerAndSleepFindTheDeviceGoneAfterAConcurrentStop)
{
    // Each method must return false, as it would for a closed device, when Stop completes in the
    // middle of it.
    const std::pair<const char*, std::function<bool(LmUsbDevice&)>> methods[] = {
        {"SetPower(true)", [](LmUsbDevice& d) { return d.SetPower(true); }},
        {"SetPower(false)", [](LmUsbDevice& d) { return d.SetPower(false); }},
        {"SetSleep(true)", [](LmUsbDevice& d) { return d.SetSleep(true); }},
        {"SetSleep(false)", [](LmUsbDevice& d) { return d.SetSleep(false); }},
    };
    for (const auto& [name, method] : methods) {
        SCOPED_TRACE(name);
        Make();
        ASSERT_TRUE(device->Start(-1));
        // The armed action runs Stop on a new thread and joins it, so Stop has fully finished
        // before the hooked transport call returns into the method under test.
        hooks.Arm([this] { std::thread([this] { device->Stop(); }).join(); });
        EXPECT_FALSE(method(*device));  // as for a closed device
        EXPECT_FALSE(device->IsOpen());
        EXPECT_FALSE(device->IsBusy());
        // Each case rebuilds the fixture by hand: a reset bus, a fresh device and the format
        // status restored.
        TearDown();
        SetUp();
    }
}

TEST_F(ThreadTest, ConcurrentStopsJoinTheThreadOnceAndBothWaitForIt)
{
    StartStreaming();
    Latch latch;
    Probe probe;
    ASSERT_NO_FATAL_FAILURE(HoldInCallback(*device, latch, probe));
    // -1 marks a stopper that has not yet returned.
    std::atomic<int> callsAtReturn[2] = {-1, -1};
    std::thread stoppers[2];
    for (int i = 0; i < 2; ++i)
        stoppers[i] = std::thread([&, i] {
            device->Stop();
            callsAtReturn[i] = probe.calls.load();
        });
    // Both are past their cancel, at the join; the thread is held inside the callback.
    ASSERT_TRUE(Eventually([&] { return hooks.cancels.load() >= 2; }));
    // Both Stop calls are still blocked behind the held callback.
    EXPECT_EQ(callsAtReturn[0].load(), -1);
    EXPECT_EQ(callsAtReturn[1].load(), -1);
    latch.Open();
    for (std::thread& t : stoppers)
        t.join();
    // Each stopper read the final call count, so no callback ran after either Stop returned.
    EXPECT_EQ(callsAtReturn[0].load(), probe.calls.load());  // no callback after either returned
    EXPECT_EQ(callsAtReturn[1].load(), probe.calls.load());
    EXPECT_FALSE(device->IsOpen());
    int powerOffs = 0;
    // Counts control transfers of kReqPower with value 0. Two concurrent Stops must send exactly
    // one.
    for (const SimTransfer& t : bus.Log())
        powerOffs += t.kind == SimTransfer::Control && t.Request() == kReqPower && t.Value() == 0;
    EXPECT_EQ(powerOffs, 1);
}

TEST_F(ThreadTest, UnplugDuringAPendingReadEndsIt)
{
    StartStreaming();
    const uint64_t id = bus.Present()[0];
    // holdReads makes the simulated scanner keep read requests pending. After 20 real ms the
    // acquisition thread is waiting on one.
    bus.Edit(id, [](SimScannerState& s) { s.faults.holdReads = true; });
    std::this_thread::sleep_for(20ms);  // a read is now held by the scanner
    bus.Unplug(id);
    // IsReady turns false as soon as Unplug runs, before the host has handled any event.
    EXPECT_FALSE(device->IsReady());  // the removal is pending at once
    // Pump returns the number of events it handled: here exactly one, the removal, after which the
    // device is closed.
    EXPECT_EQ(host.Pump(), 1);
    EXPECT_FALSE(device->IsOpen());
    std::vector<uint8_t> dst(512 * 144);
    EXPECT_FALSE(device->GetImage(dst.data(), 512, 144));
    // Stop and destruction right after the unplug must not hang on the read that was held.
    device->Stop();
    device.reset();  // unplug, stop, delete at once
}

TEST_F(ThreadTest, ArrivalsWithinThreeSecondsGiveOneOpen)
{
    StartStreaming();
    const int opens = bus.CountRequests(kReqReadRegisters);
    bus.Plug();
    // The two Plug calls are 1000 units of the scaled clock apart. The test expects them to
    // produce a single open.
    clock->Sleep(1000);
    bus.Plug();
    // Pump handles both arrival events, and kTimerOpen is left scheduled.
    EXPECT_EQ(host.Pump(), 2);
    ASSERT_TRUE(host.HasTimer(kTimerOpen));
    const uint32_t due = host.timers[kTimerOpen];
    bus.ClearLog();
    // Due timers are fired until the open timer is gone. The Eventually poll lets the scaled clock
    // reach the due time.
    ASSERT_TRUE(Eventually([&] {
        host.FireDue();
        return !host.HasTimer(kTimerOpen);
    }));
    // Casting the difference to int32_t keeps the check right when the 32-bit clock wraps between
    // due and Now.
    EXPECT_GE(static_cast<int32_t>(clock->Now() - due), 0);
    EXPECT_EQ(bus.CountRequests(kReqReadRegisters), 2);  // one open: two name halves
    (void)opens;
    ASSERT_TRUE(Eventually([&] { return bus.CountRequests(kReqFrameStart) >= 1; }));
    EXPECT_TRUE(device->IsOpen());
    // Three scanners are counted at open: the one from SetUp plus the two plugged in.
    EXPECT_EQ(device->State().countAtOpen, 3);
}

TEST_F(ThreadTest, StartOpensTheIndexAskedFor)
{
    const uint64_t second = bus.Plug(SimBus::DefaultScanner(1));
    Make();
    // With two scanners present, Start(1) is asked for the second.
    ASSERT_TRUE(device->Start(1));
    EXPECT_EQ(device->GetCurrentDevice(), 0);
    EXPECT_EQ(device->GetVer(false), 1);
    bool fromSecond = false;
    // A power request logged from the second scanner shows which scanner was opened.
    for (const SimTransfer& t : bus.Log())
        fromSecond |= t.scanner == second && t.Request() == kReqPower;
    EXPECT_TRUE(fromSecond);
    // A second Start does not start a second thread.
    device->Stop();
    EXPECT_FALSE(device->Start(-1) && device->HasThread());
}

TEST_F(ThreadTest, FiftyCyclesLeaveNoThread)
{
    // A first cycle lets runtime helpers (a sanitizer's own thread) start.
    Make();
    device->Start(-1);
    device.reset();
    // The baseline comes after one full cycle, so helper threads started by the runtime during
    // that cycle are already counted.
    const int before = ThreadCount();
    for (int i = 0; i < 50; ++i) {
        Make();
        device->Start(-1);
        // Odd cycles wait 1 ms before Stop, so Stop meets the acquisition thread at different
        // points.
        if (i % 2)
            std::this_thread::sleep_for(1ms);
        device->Stop();
        device.reset();
    }
    // The destructor alone stops a running control too.
    Make();
    device->Start(-1);
    device.reset();
    // After 51 more cycles, the last one ended only by the destructor, the process has as many
    // threads as before.
    EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
