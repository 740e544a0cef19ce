// Test doubles of the scanner library: a host whose timers and queued device events
// the test drives, and a scripted transport that records every setup packet.
#pragma once

#include "lmusb/lm_usb_device.h"

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lmtest {

using Packet = std::array<uint8_t, 8>;

// Timers due on the test's clock; device events queued until Pump().
class FakeHost : public lmusb::LmHost {
public:
    // Keeps a reference to the clock, which must outlive the host.
    explicit FakeHost(lmusb::LmClock& clock) : m_clock(clock) {}
    // Must be set before Pump or FireDue, which call into it. ScriptedRig sets it right after
    // creating the device.
    lmusb::LmUsbDevice* device = nullptr;

    // Setting a timer again replaces its due time, so at most one due time is kept per id.
    void SetTimer(int id, uint32_t ms) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        timers[id] = m_clock.Now() + ms;
        // timerSets counts every SetTimer call per id, replacements included.
        ++timerSets[id];
    }
    void KillTimer(int id) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        timers.erase(id);
    }
    void PostDeviceChange(const lmusb::LmDeviceEvent& event) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        events.push_back(event);
    }
    // Delivers the queued device events (as the window's thread would).
    int Pump()
    {
        std::deque<lmusb::LmDeviceEvent> now;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Events are taken out under the lock and delivered after it is released, so a handler
            // can post new events without deadlocking. Those wait for the next Pump.
            now.swap(events);
        }
        for (const auto& e : now)
            device->OnDeviceChange(e);
        return static_cast<int>(now.size());
    }
    // Fires every timer that is due now.
    void FireDue()
    {
        // Due ids are gathered under the lock and fired outside it, because OnTimerEvent may call
        // SetTimer or KillTimer, which take the same mutex.
        std::vector<int> due;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // The signed difference keeps the test correct when the 32-bit clock wraps: at
            // 0xFFFFFFFE, now 5 gives a difference of 7, which counts as due. Timers are never
            // erased here, so a timer the device does not kill fires again on every call.
            for (const auto& [id, at] : timers)
                if (static_cast<int32_t>(m_clock.Now() - at) >= 0)
                    due.push_back(id);
        }
        for (int id : due)
            device->OnTimerEvent(id);
    }
    bool HasTimer(int id)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return timers.count(id) != 0;
    }

    // These maps are public so tests can inspect them, but reading them while another thread sets
    // timers bypasses the mutex.
    std::map<int, uint32_t> timers;
    std::map<int, int> timerSets;
    std::deque<lmusb::LmDeviceEvent> events;

private:
    lmusb::LmClock& m_clock;
    std::mutex m_mutex;
};

// One scripted scanner: answers status and name requests from its fields (or from
// `reply`), records every setup packet with the clock's time.
struct ScriptedScanner {
    struct Sent {
        Packet setup;
        uint32_t time;
    };
    // Every setup packet with the clock time it was sent at, failed ones included. Rig.Open clears
    // it.
    std::vector<Sent> sent;
    // Returned as the 16-byte status record. The constructor sets a valid signature and version 2,
    // and everything else, the format included, starts at 0.
    std::array<uint8_t, 16> status{};
    std::string name = "ABCD0020";
    // count is what DeviceCount reports. present makes both Open and HandleValid fail when false.
    int count = 1;
    bool present = true;
    bool opened = false;
    // When set, answers every transfer: returns the result and fills data.
    std::function<int(const lmusb::LmSetup&, uint8_t*)> reply;
    // Called after every transfer was recorded (e.g. to unplug on a request).
    std::function<void(const lmusb::LmSetup&)> after;
    // Null leaves the recorded times at 0.
    lmusb::LmClock* clock = nullptr;

    ScriptedScanner()
    {
        status[lmusb::kStVersion] = 2;
        status[lmusb::kStSignature] = lmusb::kStatusSignature;
    }
    std::vector<Packet> Setups() const
    {
        std::vector<Packet> v;
        for (const auto& s : sent)
            v.push_back(s.setup);
        return v;
    }
    // Byte 1 of the setup packet is the request code.
    int Count(uint8_t request) const
    {
        int n = 0;
        for (const auto& s : sent)
            n += s.setup[1] == request;
        return n;
    }
};

class ScriptedTransport : public lmusb::LmTransport {
public:
    explicit ScriptedTransport(std::shared_ptr<ScriptedScanner> s) : m_s(std::move(s)) {}
    int DeviceCount() override { return m_s->count; }
    bool Open(int index) override
    {
        // Open succeeds only for an index below count while the scanner is present.
        m_s->opened = index < m_s->count && m_s->present;
        if (m_s->opened)
            m_endpoint = ++m_next;
        return m_s->opened;
    }
    void Close() override { m_s->opened = false; }
    bool HandleValid() override { return m_s->opened && m_s->present; }
    uint64_t OpenDeviceId() override { return 1; }
    uint32_t ControlEndpoint() override { return m_endpoint; }
    bool ResetPort() override { return true; }
    int ControlTransfer(const lmusb::LmSetup& setup, uint8_t* data) override
    {
        Packet copy;
        std::memcpy(copy.data(), setup.bytes, 8);
        // The packet is recorded before anything else, so transfers that fail still appear in
        // `sent`.
        m_s->sent.push_back({copy, m_s->clock ? m_s->clock->Now() : 0});
        int result = 0;
        // The handle check comes first, so `reply` is not consulted once the scanner is gone or
        // closed.
        if (!HandleValid())
            result = -1;
        else if (m_s->reply)
            result = m_s->reply(setup, data);
        else if (setup.Request() == lmusb::kReqStatus) {
            std::memcpy(data, m_s->status.data(), 16);
            result = 16;
        } else if (setup.Request() == lmusb::kReqReadRegisters) {
            // Byte 0 of the answer is filler. The eight characters that follow are what the
            // control reads as the name.
            data[0] = 0xEE;
            for (int i = 0; i < 8; ++i) {
                // The character offset is the register minus the name's first register: the second
                // read's eight registers give name characters 8..15. Positions past the end of the
                // name are sent as 0.
                const size_t k = setup.Value() - lmusb::kNameRegister + i;
                data[1 + i] = k < m_s->name.size() ? static_cast<uint8_t>(m_s->name[k]) : 0;
            }
            // Requests other than status and register reads fall through with result 0 and no
            // data.
            result = 9;
        }
        if (m_s->after)
            m_s->after(setup);
        return result;
    }
    bool HasEndpoint(uint8_t address) override { return address == lmusb::kFrameEndpoint; }
    // A default-constructed result, because these tests never stream frames.
    lmusb::LmBulkResult BulkRead(uint8_t, uint8_t*, int, uint32_t) override { return {}; }
    void CancelBulk() override {}
    void SetEventHandler(EventHandler) override {}

private:
    std::shared_ptr<ScriptedScanner> m_s;
    uint32_t m_endpoint = 0;
    uint32_t m_next = 0;
};

// Passes everything to another transport; lets a test step in at two points of a
// control's calls: the first HandleValid on an armed thread (after the answer was
// taken), and every CancelBulk (counted).
class HookedTransport : public lmusb::LmTransport {
public:
    // Shared by reference with the transport and must outlive it. cancels is atomic because
    // CancelBulk may run on another thread.
    struct Hooks {
        std::mutex mutex;
        std::thread::id thread;
        std::function<void()> onHandleValid;  // runs once
        std::atomic<int> cancels{0};

        // Arms the hook for the calling thread only, so HandleValid calls from other threads leave
        // it armed.
        void Arm(std::function<void()> fn)
        {
            std::lock_guard<std::mutex> guard(mutex);
            thread = std::this_thread::get_id();
            onHandleValid = std::move(fn);
        }
    };

    HookedTransport(std::unique_ptr<lmusb::LmTransport> inner, Hooks& hooks)
        : m_inner(std::move(inner)), m_hooks(hooks)
    {
    }
    int DeviceCount() override { return m_inner->DeviceCount(); }
    bool Open(int index) override { return m_inner->Open(index); }
    void Close() override { m_inner->Close(); }
    bool HandleValid() override
    {
        // The inner answer is taken before the hook runs, so this call returns that answer even if
        // the hook changes the device.
        const bool valid = m_inner->HandleValid();
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> guard(m_hooks.mutex);
            // Swapping the function out under the lock makes it run at most once.
            if (m_hooks.onHandleValid && m_hooks.thread == std::this_thread::get_id())
                fn.swap(m_hooks.onHandleValid);
        }
        // Runs outside the lock, so the hook may itself call into the transport or Arm again.
        if (fn)
            fn();
        return valid;
    }
    uint64_t OpenDeviceId() override { return m_inner->OpenDeviceId(); }
    uint32_t ControlEndpoint() override { return m_inner->ControlEndpoint(); }
    bool ResetPort() override { return m_inner->ResetPort(); }
    int ControlTransfer(const lmusb::LmSetup& setup, uint8_t* data) override
    {
        return m_inner->ControlTransfer(setup, data);
    }
    bool HasEndpoint(uint8_t address) override { return m_inner->HasEndpoint(address); }
    lmusb::LmBulkResult BulkRead(uint8_t endpoint, uint8_t* buffer, int length, uint32_t timeoutMs) override
    {
        return m_inner->BulkRead(endpoint, buffer, length, timeoutMs);
    }
    void CancelBulk() override
    {
        ++m_hooks.cancels;
        m_inner->CancelBulk();
    }
    void SetEventHandler(EventHandler handler) override { m_inner->SetEventHandler(std::move(handler)); }

private:
    std::unique_ptr<lmusb::LmTransport> m_inner;
    Hooks& m_hooks;
};

// Packs up to eight values into a setup packet. Bytes not listed stay 0, so short lists pad the
// tail.
inline Packet Bytes(std::initializer_list<int> b)
{
    Packet s{};
    int i = 0;
    for (int v : b)
        s[i++] = static_cast<uint8_t>(v);
    return s;
}

// A device over a scripted scanner on a manual clock, opened.
struct ScriptedRig {
    // Member order matters: clock is built before host, which holds a reference to it.
    std::shared_ptr<lmusb::ManualClock> clock = std::make_shared<lmusb::ManualClock>();
    std::shared_ptr<ScriptedScanner> scanner = std::make_shared<ScriptedScanner>();
    FakeHost host{*clock};
    std::unique_ptr<lmusb::LmUsbDevice> device;

    ScriptedRig()
    {
        scanner->clock = clock.get();
        auto s = scanner;
        // Every transport the device creates shares the same ScriptedScanner, so edits made in a
        // test reach whichever transport is open.
        device = std::make_unique<lmusb::LmUsbDevice>(
            [s] { return std::make_unique<ScriptedTransport>(s); }, &host, clock);
        host.device = device.get();
        // The window must exist and the device object must be made before OpenDevice. Tests that
        // skip Open get a closed control.
        device->SetWindowExists(true);
        device->MakeDeviceObject();
    }
    // Opens and then clears the recorded packets, so a test sees only what it sends itself.
    bool Open()
    {
        const bool ok = device->OpenDevice();
        scanner->sent.clear();
        return ok;
    }
};

}  // namespace lmtest
