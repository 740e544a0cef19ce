/*
 * Simulates a bus of scanners that answer control requests and stream raster frames through bulk
 * reads, all in one process. SimBus is a singleton that owns the scanners, the clock, a bounded
 * transfer log and the event handlers; SimTransport implements LmTransport against one scanner
 * chosen by Open. Control transfers change a scanner's status bytes and registers. Bulk reads
 * deliver rows paced at a fixed rate from the last frame start and build each frame only when it
 * is first needed. Arrival and removal events are gathered under the bus mutex and emitted after
 * it is released, under a separate handler mutex; a generation counter makes every open transport
 * stale when the bus is cleared.
 */
#include "lmusb/sim_bus.h"

#include "lmusb/lm_usb_device.h"
#include "sim_frames.h"

#include <algorithm>
#include <cstring>

namespace lmusb {
namespace {

// Bytes per raster row, so one frame is kWidth * height bytes.
constexpr int kWidth = 512;
// Pacing rate: row r of a stream is due r * 1000 / 7200 ms after the stream starts, so a 144-row
// frame takes 20 ms.
constexpr int kRowsPerSecond = 7200;
// First byte of every register-read reply, placed ahead of the eight register bytes.
constexpr uint8_t kNameReplyJunk = 0x5A;

// The fast 512 x 144 stream of the pulse measurement.
constexpr uint8_t kPulseFormat = 2;

// Formats 0 to 3 map to a row count; any other format gives 0, which BulkRead turns into a timeout
// and ChangeHeight ignores. Example: format 2 gives 144 rows, or 73728 bytes per frame.
int FormatHeight(uint8_t format)
{
    static const int kHeights[4] = {576, 288, 144, 576};
    return format <= 3 ? kHeights[format] : 0;
}

// The version a scanner reports, by the library's own rule (status byte, else the
// name's characters 4 to 7).
int EffectiveVersion(const SimScannerState& s)
{
    // A status byte from 1 to 49 is taken as it stands; only outside that range is the name
    // consulted.
    const int byte = s.status[kStVersion];
    if (byte >= 1 && byte <= 49)
        return byte;
    std::string digits;
    // Reading stops at the first zero register, so a shorter name yields fewer digits; with no
    // digits strtol gives 0.
    for (int i = 4; i < 8 && s.registers[kNameRegister + i] != 0; ++i)
        digits += static_cast<char>(s.registers[kNameRegister + i]);
    const long n = std::strtol(digits.c_str(), nullptr, 10);
    // Example: "LMSC0001" gives "0001", which is 1, so version 1; "LMSC0020" gives 20, which lies
    // outside 1 to 9, so version 2.
    return n >= 1 && n <= 9 ? 1 : 2;
}

}  // namespace

// Per-scanner record, owned by the bus through unique_ptr; every field is read and written under
// the bus mutex.
struct SimBus::Scanner {
    // Taken from an increasing counter and not reused after Clear; transports keep this id rather
    // than a pointer.
    uint64_t id = 0;
    SimScannerState state;
    // Clock time at creation or at the last clock change; every frame age is measured from it.
    uint32_t pluggedAt = 0;
    // The raster: frame index and byte offset within it since the last 0xB6. Frames
    // of the current height count from frame `baseFrame`, which begins at row
    // `baseRow` of the stream (both 0 until the height changes mid-stream).
    int64_t frame = 0;
    int64_t offset = 0;
    int64_t baseFrame = 0;
    int64_t baseRow = 0;
    // 0 until a height is first set; the first ChangeHeight then only records it, without moving
    // the raster.
    int baseHeight = 0;
    // Time of the last frame-start request; the origin for pacing and for frame ages.
    uint32_t streamStart = 0;
    // The age at which the pulse stream (format 2) began: a finger held for a pulse
    // measurement keeps its print meanwhile.
    uint32_t pulseStreamAge = 0;
    // Cache key for frameBytes: a frame is rebuilt only when the frame index or the height
    // differs, and Edit sets -1 to force a rebuild.
    int64_t builtFrame = -1;
    int builtHeight = 0;
    std::vector<uint8_t> frameBytes;
    // Seeded from the id in MakeScanner and passed to SynthesizeFrame each time a frame is built.
    uint64_t rng = 0;

    // Row of the stream at which this frame of height h begins.
    int64_t FrameRow(int64_t index, int h) const { return baseRow + (index - baseFrame) * h; }
    // Rows of the stream up to the end of a read of length bytes from here.
    int64_t EndRow(int h, int length) const
    {
        // Absolute byte position after the read, rounded up to whole rows. Example: frame 1 at
        // height 144, offset 0, length 5120 gives (73728 + 5120 + 511) / 512 = 154.
        return (FrameRow(frame, h) * kWidth + offset + length + kWidth - 1) / kWidth;
    }
    // A new frame height mid-stream: the raster goes on from the row it has reached,
    // in frames of the new height, and the reader stays as far from a frame's end as
    // it was (so reads stay in step with frames). Rows keep their times.
    void ChangeHeight(int h)
    {
        // A zero height, meaning an unknown format, is ignored, as is a height that has not
        // changed.
        if (h <= 0 || h == baseHeight)
            return;
        if (baseHeight > 0) {
            const int64_t oldBytes = static_cast<int64_t>(kWidth) * baseHeight;
            const int64_t position = FrameRow(frame, baseHeight) * kWidth + offset;
            // Bytes left in the current frame, clamped to 0 when the offset has run past its end.
            const int64_t toEnd = oldBytes - std::min(offset, oldBytes);
            // Example: going from 576 rows to 144 with 10240 bytes left gives a new offset of
            // 73728 - 10240 = 63488; if more bytes are left than a whole new frame holds, the
            // offset clamps to 0.
            const int64_t newOffset = std::max<int64_t>(0, static_cast<int64_t>(kWidth) * h - toEnd);
            baseFrame = frame;
            // The current frame began at position - newOffset; rounding up keeps the new base on a
            // whole row.
            baseRow = (position - newOffset + kWidth - 1) / kWidth;
            offset = newOffset;
        }
        baseHeight = h;
    }
};

// ---------------------------------------------------------------------------
// The transport of one control over the bus.

class SimTransport : public LmTransport {
public:
    // Keeps a reference, so the bus must outlive the transport.
    explicit SimTransport(SimBus& bus) : m_bus(bus) {}
    // Deregisters this transport's handler, so the bus stops calling it.
    ~SimTransport() override { SetEventHandler(nullptr); }

    int DeviceCount() override
    {
        std::lock_guard<std::mutex> guard(m_bus.m_mutex);
        return static_cast<int>(m_bus.m_scanners.size());
    }

    bool Open(int index) override
    {
        std::lock_guard<std::mutex> guard(m_bus.m_mutex);
        // Cleared first, so a failed Open leaves nothing open and clears an earlier cancel.
        m_open = 0;
        m_cancelled = false;
        if (index < 0 || index >= static_cast<int>(m_bus.m_scanners.size()))
            return false;
        m_open = m_bus.m_scanners[static_cast<size_t>(index)]->id;
        // Kept after Close, so OpenDeviceId still reports the last scanner opened.
        m_openedId = m_open;
        // If Clear bumps the bus generation after this point, OpenScannerLocked treats the handle
        // as invalid.
        m_generation = m_bus.m_generation;
        m_endpoint = m_bus.m_nextEndpoint++;
        return true;
    }

    void Close() override
    {
        {
            std::lock_guard<std::mutex> guard(m_bus.m_mutex);
            m_open = 0;
        }
        // Wakes a BulkRead blocked in another thread, whose predicate then finds no open scanner.
        m_bus.m_changed.notify_all();
    }

    bool HandleValid() override
    {
        std::lock_guard<std::mutex> guard(m_bus.m_mutex);
        return OpenScannerLocked() != nullptr;
    }

    uint64_t OpenDeviceId() override
    {
        std::lock_guard<std::mutex> guard(m_bus.m_mutex);
        return m_openedId;
    }

    uint32_t ControlEndpoint() override
    {
        std::lock_guard<std::mutex> guard(m_bus.m_mutex);
        return m_endpoint;
    }

    bool ResetPort() override
    {
        std::lock_guard<std::mutex> guard(m_bus.m_mutex);
        SimBus::Scanner* s = OpenScannerLocked();
        SimTransfer t;
        t.kind = SimTransfer::Reset;
        t.scanner = s ? s->id : 0;
        // The reset is logged even when no scanner is open, with result -1.
        t.result = s ? 0 : -1;
        t.time = m_bus.m_clock->Now();
        t.thread = std::this_thread::get_id();
        m_bus.AddLog(std::move(t));
        if (!s)
            return false;
        ++s->state.portResets;
        return true;
    }

    int ControlTransfer(const LmSetup& setup, uint8_t* data) override
    {
        std::vector<LmDeviceEvent> events;
        int result;
        {
            std::lock_guard<std::mutex> guard(m_bus.m_mutex);
            // Events are only collected here and emitted after the bus lock is released, so a
            // handler that calls back into the bus does not find m_mutex already held by this
            // thread.
            result = ControlLocked(setup, data, events);
        }
        for (const LmDeviceEvent& e : events)
            m_bus.Emit(e);
        return result;
    }

    bool HasEndpoint(uint8_t address) override
    {
        std::lock_guard<std::mutex> guard(m_bus.m_mutex);
        SimBus::Scanner* s = OpenScannerLocked();
        // The only bulk endpoint is kFrameEndpoint, and it exists only while the scanner's
        // bulkEndpoint flag is set.
        return s && address == kFrameEndpoint && s->state.bulkEndpoint;
    }

    LmBulkResult BulkRead(uint8_t endpoint, uint8_t* buffer, int length, uint32_t timeoutMs) override;

    void CancelBulk() override
    {
        {
            std::lock_guard<std::mutex> guard(m_bus.m_mutex);
            m_cancelled = true;
        }
        m_bus.m_changed.notify_all();
    }

    void SetEventHandler(EventHandler handler) override
    {
        std::lock_guard<std::mutex> guard(m_bus.m_handlerMutex);
        auto& list = m_bus.m_handlers;
        // Removes the earlier registration by its token; a null handler only deregisters.
        list.erase(std::remove_if(list.begin(), list.end(), [this](const SimBus::Handler& h) { return h.token == m_token; }),
                   list.end());
        m_token = 0;
        if (handler) {
            m_token = m_bus.m_nextToken++;
            list.push_back({m_token, std::move(handler)});
        }
    }

private:
    // Caller must hold the bus mutex. Returns null when nothing is open, when the bus was cleared
    // after Open, or when the scanner was unplugged.
    SimBus::Scanner* OpenScannerLocked()
    {
        if (m_open == 0 || m_generation != m_bus.m_generation)
            return nullptr;
        return m_bus.Find(m_open);
    }

    int ControlLocked(const LmSetup& setup, uint8_t* data, std::vector<LmDeviceEvent>& events);
    void FillRows(SimBus::Scanner& s, uint8_t* buffer, int length);

    SimBus& m_bus;
    uint64_t m_open = 0;       // bus lock
    uint64_t m_openedId = 0;   // bus lock
    uint64_t m_generation = 0; // bus lock
    uint32_t m_endpoint = 0;   // bus lock
    bool m_cancelled = false;  // bus lock
    uint64_t m_token = 0;      // handler lock
};

// Every transfer is logged, rejected ones included. The result is -1 with no scanner, under
// failAll or a per-request fault, while asleep, for an unknown request, or on a direction
// mismatch.
int SimTransport::ControlLocked(const LmSetup& setup, uint8_t* data, std::vector<LmDeviceEvent>& events)
{
    SimTransfer t;
    std::memcpy(t.setup.data(), setup.bytes, 8);
    t.time = m_bus.m_clock->Now();
    t.thread = std::this_thread::get_id();
    SimBus::Scanner* s = OpenScannerLocked();
    t.scanner = s ? s->id : 0;
    int result = -1;
    const uint8_t request = setup.Request();
    const uint16_t value = setup.Value();
    std::vector<uint8_t> reply;
    bool known = true;
    if (s && !s->state.faults.failAll && !s->state.faults.failRequest[request] &&
        (!s->state.asleep || request == kReqSleep)) {
        SimScannerState& st = s->state;
        const bool in = setup.IsIn();
        switch (request) {
        case kReqFrameStart:
            s->frame = 0;
            s->offset = 0;
            s->baseFrame = 0;
            s->baseRow = 0;
            // Restarts the raster at frame 0, at the height of the current format, with pacing
            // counted from now.
            s->baseHeight = FormatHeight(st.status[kStFormat]);
            s->streamStart = m_bus.m_clock->Now();
            ++st.framesStarted;
            break;
        case kReqSleep:
            st.asleep = value != 0;
            if (st.faults.vanishOnSleep)
                m_bus.UnplugLocked(s->id, events);
            break;
        case kReqFormat:
            // Recorded only on entering format 2, so repeating that request does not move the
            // print age.
            if (value == kPulseFormat && st.status[kStFormat] != kPulseFormat)
                s->pulseStreamAge = m_bus.m_clock->Now() - s->pluggedAt;
            st.status[kStFormat] = static_cast<uint8_t>(value);
            // A format change mid-stream keeps the raster in step through ChangeHeight instead of
            // restarting it.
            s->ChangeHeight(FormatHeight(st.status[kStFormat]));
            break;
        case kReqPower:
            st.status[kStPower] = value ? 1 : 0;
            if (st.faults.vanishOnPower)
                m_bus.UnplugLocked(s->id, events);
            break;
        case kReqExposure:
            st.status[kStExposure] = static_cast<uint8_t>(value);
            break;
        case kReqBrightness:
            st.status[kStBrightness] = static_cast<uint8_t>(value);
            break;
        case kReqSpeed:
            st.status[kStSpeed] = value ? 1 : 0;
            break;
        case kReqPowerOnSensor:
            st.status[kStPwrOnSensor] = value ? 1 : 0;
            break;
        case kReqLed:
            // 255 turns all three LEDs on; otherwise the high byte selects LED 0 to 2 and the low
            // bit sets it, so 0x0201 turns LED 2 on. Higher selectors are ignored.
            if (value == 255)
                st.status[kStLed0] = st.status[kStLed0 + 1] = st.status[kStLed0 + 2] = 1;
            else if ((value >> 8) <= 2)
                st.status[kStLed0 + (value >> 8)] = value & 1;
            break;
        case kReqWriteRegister:
            // High byte is the register index and low byte the value; a write to the version
            // register is mirrored into the status byte that EffectiveVersion prefers.
            st.registers[value >> 8] = static_cast<uint8_t>(value);
            if ((value >> 8) == kVersionRegister)
                st.status[kStVersion] = static_cast<uint8_t>(value);
            break;
        case kReqCommit:
            ++st.commits;
            break;
        case kReqReadRegisters:
            // Reply is the fixed first byte, then eight registers from index value, wrapping at
            // 256, so value 0xFC reads FC to FF and then 00 to 03.
            reply.assign(9, 0);
            reply[0] = kNameReplyJunk;
            for (int i = 0; i < 8; ++i)
                reply[1 + i] = st.registers[(value + i) & 0xFF];
            break;
        case kReqStatus:
            // The finger flag is copied into the status bytes on every status read.
            st.status[kStFinger] = st.finger ? 1 : 0;
            reply.assign(st.status.begin(), st.status.end());
            if (st.faults.badSignature)
                reply[kStSignature] = 0x77;
            break;
        default:
            known = false;
            break;
        }
        // Only the two reads must be IN transfers; every other request must be OUT, and a mismatch
        // keeps the result at -1.
        const bool wantsReply = request == kReqReadRegisters || request == kReqStatus;
        if (known && in == wantsReply) {
            if (in) {
                // Clipped to the requested length and the reply size, then to shortReply when that
                // is 0 or more; the log records the same n bytes even when data is null.
                int n = std::min<int>(setup.Length(), static_cast<int>(reply.size()));
                if (st.faults.shortReply >= 0)
                    n = std::min(n, st.faults.shortReply);
                if (data && n > 0)
                    std::memcpy(data, reply.data(), static_cast<size_t>(n));
                t.data.assign(reply.begin(), reply.begin() + n);
                result = n;
            } else {
                result = 0;
            }
        }
    }
    t.result = result;
    m_bus.AddLog(std::move(t));
    return result;
}

// Copies length bytes across frame boundaries, reusing the built frame until the index or height
// changes. Requires a nonzero height, which BulkRead checks first.
void SimTransport::FillRows(SimBus::Scanner& s, uint8_t* buffer, int length)
{
    SimScannerState& st = s.state;
    const int h = FormatHeight(st.status[kStFormat]);
    s.ChangeHeight(h);
    const int64_t frameBytes = static_cast<int64_t>(kWidth) * h;
    int done = 0;
    while (done < length) {
        // A read that ends exactly at a frame's end leaves the offset there; the next read then
        // moves on to the following frame.
        if (s.offset >= frameBytes) {
            ++s.frame;
            s.offset = 0;
        }
        if (s.builtFrame != s.frame || s.builtHeight != h) {
            s.frameBytes.resize(static_cast<size_t>(frameBytes));
            SimFrameParams p;
            p.height = h;
            p.frameIndex = s.frame;
            // Age of the time at which the frame's first row was due: a frame starting at row 7200
            // is 1000 ms after streamStart.
            p.ageMs = s.streamStart + static_cast<uint32_t>(s.FrameRow(s.frame, h) * 1000 / kRowsPerSecond) - s.pluggedAt;
            if (!st.paced)
                p.ageMs = m_bus.m_clock->Now() - s.pluggedAt;
            // In the pulse format the print age stays at the age recorded when that format began.
            p.printAgeMs = st.status[kStFormat] == kPulseFormat ? s.pulseStreamAge : p.ageMs;
            p.content = st.content;
            p.finger = st.finger;
            p.noise = st.noise;
            p.pulse = st.pulse;
            p.seam = st.seam;
            p.turned = EffectiveVersion(st) > 1;
            p.pulsePerMinute = st.pulsePerMinute;
            p.printPeriodMs = st.printPeriodMs;
            if (st.content == SimContent::Custom && st.customFrame)
                st.customFrame(s.frame, h, s.frameBytes.data());
            SynthesizeFrame(p, s.frameBytes.data(), s.rng);
            s.builtFrame = s.frame;
            s.builtHeight = h;
        }
        // Bounded both by what the caller still wants and by what is left in this frame.
        const int n = static_cast<int>(std::min<int64_t>(length - done, frameBytes - s.offset));
        std::memcpy(buffer + done, s.frameBytes.data() + s.offset, static_cast<size_t>(n));
        done += n;
        s.offset += n;
    }
}

// Checks run in order: bad handle or arguments fail, a cancel flag (kept until the next Open)
// cancels, then hold, timeout and pacing apply before rows are copied.
LmBulkResult SimTransport::BulkRead(uint8_t endpoint, uint8_t* buffer, int length, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_bus.m_mutex);
    LmClock& clock = *m_bus.m_clock;
    SimTransfer t;
    t.kind = SimTransfer::Bulk;
    t.length = length;
    t.thread = std::this_thread::get_id();
    LmBulkResult r;
    auto finish = [&](LmBulkStatus status, int bytes) {
        r.status = status;
        r.bytes = bytes;
        // Logs every outcome; the logged result is -1 for anything other than Done.
        t.result = status == LmBulkStatus::Done ? bytes : -1;
        t.time = clock.Now();
        m_bus.AddLog(t);
        return r;
    };
    SimBus::Scanner* s = OpenScannerLocked();
    if (!s || endpoint != kFrameEndpoint || !s->state.bulkEndpoint || !buffer || length <= 0)
        return finish(LmBulkStatus::Failed, 0);
    if (m_cancelled)
        return finish(LmBulkStatus::Cancelled, 0);
    t.scanner = s->id;
    const uint64_t id = s->id;
    // Ends the wait: cancelled, or the scanner gone or closed.
    auto interrupted = [&] { return m_cancelled || OpenScannerLocked() == nullptr; };
    auto ending = [&]() {
        return m_cancelled ? finish(LmBulkStatus::Cancelled, 0) : finish(LmBulkStatus::Failed, 0);
    };
    SimFaults& f = s->state.faults;
    if (f.holdReads) {
        // Held reads wait without a time limit until cancelled, closed, cleared or unplugged.
        m_bus.m_changed.wait(lock, interrupted);
        return ending();
    }
    const int h = FormatHeight(s->state.status[kStFormat]);
    // Times out when power is off, when asleep, when the format has no height, or while the
    // bulkTimeouts fault is nonzero.
    const bool timesOut = s->state.status[kStPower] == 0 || s->state.asleep || h == 0 || f.bulkTimeouts != 0;
    if (timesOut) {
        // A positive count is used up one read at a time; a negative one never runs out.
        if (f.bulkTimeouts > 0)
            --f.bulkTimeouts;
        // An interruption ends the wait early as Cancelled or Failed; otherwise the whole timeout
        // elapses and the read times out.
        if (clock.WaitFor(lock, m_bus.m_changed, timeoutMs, interrupted))
            return ending();
        return finish(LmBulkStatus::TimedOut, 0);
    }
    if (s->state.paced) {
        // Rows are produced at a fixed rate from the stream's start; a reader more than
        // a whole frame behind skips to the frame now due.
        s->ChangeHeight(h);
        const int64_t rowsNeeded = s->EndRow(h, length);
        const int64_t produced = static_cast<int64_t>(clock.Now() - s->streamStart) * kRowsPerSecond / 1000;
        // Skips only whole frames and keeps the offset. Example: h = 144, 1000 rows produced and
        // 600 needed gives a gap of 400, so 2 frames are skipped.
        if (produced - rowsNeeded >= h) {
            const int64_t skip = (produced - rowsNeeded) / h;
            s->frame += skip;
            s->state.skippedFrames += skip;
        }
        const int64_t endRow = s->EndRow(h, length);
        // Time at which the last needed row exists, rounded up: endRow 154 gives (154000 + 7199) /
        // 7200 = 22 ms after streamStart.
        const uint32_t due = s->streamStart + static_cast<uint32_t>((endRow * 1000 + kRowsPerSecond - 1) / kRowsPerSecond);
        // The signed difference tolerates clock wraparound; a due time already past means no wait.
        const int32_t wait = static_cast<int32_t>(due - clock.Now());
        if (wait > 0) {
            const uint32_t span = std::min<uint32_t>(static_cast<uint32_t>(wait), timeoutMs);
            if (clock.WaitFor(lock, m_bus.m_changed, span, interrupted))
                return ending();
            // A row due after the timeout fails the read after waiting timeoutMs, with nothing
            // consumed from the raster.
            if (static_cast<uint32_t>(wait) > timeoutMs)
                return finish(LmBulkStatus::TimedOut, 0);
        }
        // The wait released the lock, so the scanner is looked up again rather than trusting s.
        s = m_bus.Find(id);
        if (!s)
            return ending();
    }
    int n = length;
    if (s->state.faults.shortRead >= 0)
        n = std::min(n, s->state.faults.shortRead);
    FillRows(*s, buffer, n);
    return finish(LmBulkStatus::Done, n);
}

// ---------------------------------------------------------------------------
// The bus

SimBus& SimBus::Instance()
{
    // Function-local static, so it is built once, on first use.
    static SimBus bus;
    return bus;
}

SimBus::SimBus() : m_clock(std::make_shared<RealClock>())
{
    // The bus starts with one default scanner on a real clock.
    m_scanners.push_back(MakeScanner(DefaultScanner()));
}

std::unique_ptr<SimBus::Scanner> SimBus::MakeScanner(const SimScannerState& state)
{
    auto s = std::make_unique<Scanner>();
    s->id = m_nextId++;
    s->state = state;
    for (size_t i = 0; i < 16; ++i)
        s->state.registers[kNameRegister + i] = i < state.name.size() ? static_cast<uint8_t>(state.name[i]) : 0;
    s->state.registers[kVersionRegister] = s->state.status[kStVersion];
    s->pluggedAt = m_clock->Now();
    // Gives each scanner a different seed.
    s->rng = 0x2545F4914F6CDD1Dull * s->id;
    return s;
}

SimScannerState SimBus::DefaultScanner(int version)
{
    SimScannerState s;
    // Version 1 gets a name whose digits parse as 1; any other version gets one whose digits parse
    // as 20.
    s.name = version == 1 ? "LMSC0001" : "LMSC0020";
    s.status[kStExposure] = 0x40;
    s.status[kStBrightness] = 0x80;
    s.status[kStVersion] = static_cast<uint8_t>(version);
    s.status[kStSignature] = kStatusSignature;
    s.status[kStFormat] = 0;
    for (size_t i = 0; i < s.name.size(); ++i)
        s.registers[kNameRegister + i] = static_cast<uint8_t>(s.name[i]);
    s.registers[kVersionRegister] = s.status[kStVersion];
    return s;
}

void SimBus::Clear()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_scanners.clear();
        m_log.clear();
        // The generation bump invalidates every open transport, and the notify wakes blocked reads
        // so they fail.
        ++m_generation;
    }
    m_changed.notify_all();
}

void SimBus::Reset()
{
    // The three steps take the lock separately, so another thread can briefly see an empty bus.
    Clear();
    SetSimulationClock(nullptr);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_scanners.push_back(MakeScanner(DefaultScanner()));
}

void SimBus::SetClock(std::shared_ptr<LmClock> clock)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // A null clock restores a real clock.
    m_clock = clock ? std::move(clock) : std::make_shared<RealClock>();
    // Ages and streams count on the new clock from now on.
    for (auto& s : m_scanners) {
        s->pluggedAt = m_clock->Now();
        // Rebasing both times here also restarts pacing for any stream in progress.
        s->streamStart = s->pluggedAt;
    }
}

void SetSimulationClock(std::shared_ptr<LmClock> clock)
{
    SimBus::Instance().SetClock(clock);
    SetDefaultClock(clock);
}

std::shared_ptr<LmClock> SimBus::Clock()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_clock;
}

uint64_t SimBus::Plug(const SimScannerState& state)
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_scanners.push_back(MakeScanner(state));
        id = m_scanners.back()->id;
    }
    // Emitted after the lock is released, like every other event.
    Emit({LmDeviceEventKind::Arrival, id});
    return id;
}

void SimBus::UnplugLocked(uint64_t id, std::vector<LmDeviceEvent>& events)
{
    auto it = std::find_if(m_scanners.begin(), m_scanners.end(), [id](const auto& s) { return s->id == id; });
    // An unknown id is ignored and produces no event.
    if (it == m_scanners.end())
        return;
    m_scanners.erase(it);
    events.push_back({LmDeviceEventKind::Removal, id});
    // Wakes waiting reads, whose predicate then finds the scanner gone.
    m_changed.notify_all();
}

void SimBus::Unplug(uint64_t id)
{
    std::vector<LmDeviceEvent> events;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        UnplugLocked(id, events);
    }
    for (const LmDeviceEvent& e : events)
        Emit(e);
}

std::vector<uint64_t> SimBus::Present()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<uint64_t> ids;
    for (const auto& s : m_scanners)
        ids.push_back(s->id);
    return ids;
}

bool SimBus::Edit(uint64_t id, const std::function<void(SimScannerState&)>& fn)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        Scanner* s = Find(id);
        if (!s)
            return false;
        fn(s->state);
        // Forces the current frame to be rebuilt from the edited state; the notify lets waiting
        // reads re-check.
        s->builtFrame = -1;
    }
    m_changed.notify_all();
    return true;
}

SimScannerState SimBus::Snapshot(uint64_t id)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    Scanner* s = Find(id);
    // An unknown id yields a default-constructed state.
    return s ? s->state : SimScannerState();
}

std::vector<SimTransfer> SimBus::Log()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_log;
}

void SimBus::ClearLog()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_log.clear();
}

int SimBus::CountRequests(uint8_t request)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(std::count_if(m_log.begin(), m_log.end(), [request](const SimTransfer& t) {
        // Byte 1 of a setup packet is the request code. Counts control transfers only, failed ones
        // included, and only among entries that trimming has kept.
        return t.kind == SimTransfer::Control && t.setup[1] == request;
    }));
}

std::unique_ptr<LmTransport> SimBus::MakeTransport()
{
    return std::make_unique<SimTransport>(*this);
}

SimBus::Scanner* SimBus::Find(uint64_t id)
{
    for (auto& s : m_scanners)
        if (s->id == id)
            return s.get();
    return nullptr;
}

void SimBus::AddLog(SimTransfer t)
{
    // Bounded, so that a program left streaming for hours does not grow without end.
    if (m_log.size() >= 200000)
        m_log.erase(m_log.begin(), m_log.begin() + 100000);
    m_log.push_back(std::move(t));
}

void SimBus::Emit(const LmDeviceEvent& event)
{
    // The handler mutex is held while handlers run, so a handler must not register or remove
    // handlers itself.
    std::lock_guard<std::mutex> guard(m_handlerMutex);
    for (const Handler& h : m_handlers)
        h.fn(event);
}

}  // namespace lmusb
