// What the scanner library needs of USB: the scanners present, one open scanner,
// vendor control transfers on endpoint 0, bulk reads on the frame endpoint, a port
// reset, and word of scanners arriving and leaving. Two kinds stand behind it: libusb
// (real scanners) and the simulated bus (tests, and the program without hardware).
//
// Every implementation keeps one lock of its own and never calls out while holding
// it, so callers may use it under any lock of theirs.
#pragma once

#include <cstdint>
#include <functional>

namespace lmusb {

constexpr uint8_t kRequestTypeOut = 0x40;  // vendor, device, host to device
constexpr uint8_t kRequestTypeIn = 0xC0;   // vendor, device, device to host
constexpr uint8_t kFrameEndpoint = 0x86;   // bulk IN endpoint of the frame rows

// The 8 setup bytes of a control transfer: request type, request, value (little
// endian), index 0, length.
struct LmSetup {
    uint8_t bytes[8] = {};

    static LmSetup Out(uint8_t request, uint16_t value);
    static LmSetup In(uint8_t request, uint16_t value, uint16_t length);
    uint8_t RequestType() const { return bytes[0]; }
    uint8_t Request() const { return bytes[1]; }
    uint16_t Value() const { return static_cast<uint16_t>(bytes[2] | bytes[3] << 8); }
    uint16_t Length() const { return static_cast<uint16_t>(bytes[6] | bytes[7] << 8); }
    bool IsIn() const { return (bytes[0] & 0x80) != 0; }
};

enum class LmDeviceEventKind { Arrival, Removal };

// A scanner arrived or left; `device` names it (the same id as OpenDeviceId).
struct LmDeviceEvent {
    LmDeviceEventKind kind = LmDeviceEventKind::Arrival;
    uint64_t device = 0;
};

enum class LmBulkStatus { Done, TimedOut, Cancelled, Failed };

struct LmBulkResult {
    LmBulkStatus status = LmBulkStatus::Failed;
    int bytes = 0;  // bytes received (Done; may be fewer than asked)
};

class LmTransport {
public:
    using EventHandler = std::function<void(const LmDeviceEvent&)>;

    virtual ~LmTransport() = default;

    // Scanners present now (0 to 255).
    virtual int DeviceCount() = 0;
    // Opens the index-th present scanner (closing one open before); false when it
    // could not be opened (the handle is then invalid).
    virtual bool Open(int index) = 0;
    virtual void Close() = 0;
    // True while a scanner is open and still there.
    virtual bool HandleValid() = 0;
    // The scanner opened last (kept after a close or a removal); 0 when none was.
    virtual uint64_t OpenDeviceId() = 0;
    // Names the control endpoint of the current open: a new nonzero value for every
    // successful open, kept after close; 0 before the first one.
    virtual uint32_t ControlEndpoint() = 0;
    // Resets the open scanner's port. A scanner that re-enumerates is closed.
    virtual bool ResetPort() = 0;
    // One vendor control transfer. In: reads up to setup.Length() bytes into data and
    // returns how many came; out: no data stage, returns 0. -1 on failure.
    virtual int ControlTransfer(const LmSetup& setup, uint8_t* data) = 0;
    // Whether the open scanner's interface has an endpoint at this address.
    virtual bool HasEndpoint(uint8_t address) = 0;
    // One bulk read of up to length bytes, ended by the time-out, CancelBulk, removal
    // or an error. The buffer is free again when this returns.
    virtual LmBulkResult BulkRead(uint8_t endpoint, uint8_t* buffer, int length, uint32_t timeoutMs) = 0;
    // From any thread: ends a pending bulk read at once, and makes every later one
    // fail at once until the next Open.
    virtual void CancelBulk() = 0;
    // Called on the transport's own thread (or the thread that plugged a simulated
    // scanner) for every arrival and removal of a scanner it serves. Null removes the
    // handler; the call returns only when no call of the old handler is in flight.
    virtual void SetEventHandler(EventHandler handler) = 0;
};

}  // namespace lmusb
