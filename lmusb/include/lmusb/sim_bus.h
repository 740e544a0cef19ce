// The simulated scanner bus: one per process, shared by every control that uses the
// simulator (the program without hardware, and the tests). Scanners are plugged and
// unplugged with arrival and removal events; each speaks the vendor protocol, keeps a
// status record and registers, and streams frames on endpoint 0x86. Every transfer
// is logged. Tests call Reset() first.
//
// Frames: the scanner streams a continuous raster of rows; request 0xB6 starts frame
// 0 anew and each bulk read takes the next bytes. A format change goes on from the
// row the raster has reached, in frames of the new height. Paced, rows come at 7200 a second
// (50 frames/s of 512 x 144, 12.5 of 512 x 576); a reader more than a frame late skips
// whole frames to the one now due (counted). Reads time out while the sensor is
// unpowered or asleep.
#pragma once

#include "lmusb/lm_clock.h"
#include "lmusb/lm_transport.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lmusb {

enum class SimContent {
    Prints,  // generated prints (a bare sensor while no finger lies on it)
    Bare,    // the bare sensor
    Tagged,  // raw rows tagged for tests: byte 0 row low, 1 row high, 2 frame index low, 3 0xA5, rest row low
    Custom,  // frames from `customFrame`
};

// Fault switches.
struct SimFaults {
    std::array<bool, 256> failRequest{};  // these request codes fail
    bool failAll = false;                 // every control transfer fails
    bool badSignature = false;            // status byte 9 reads 0x77
    int shortReply = -1;                  // >= 0: in-replies give at most this many bytes
    bool vanishOnPower = false;           // the scanner leaves the bus on 0xD0
    bool vanishOnSleep = false;           // ... on 0xBD
    int bulkTimeouts = 0;                 // the next n bulk reads time out (-1: all)
    int shortRead = -1;                   // >= 0: bulk reads give at most this many bytes
    bool holdReads = false;               // bulk reads block until cancelled or unplugged
};

struct SimScannerState {
    // Configuration.
    std::string name;          // up to 16 characters; registers 32 to 47
    bool bulkEndpoint = true;  // false: the interface lacks 0x86
    bool finger = true;        // a finger lies on the sensor
    SimContent content = SimContent::Prints;
    bool paced = true;
    bool noise = true;
    bool pulse = true;
    bool seam = true;
    double pulsePerMinute = 72.0;
    uint32_t printPeriodMs = 4000;  // the next of ten prints after this long (none while format 2 streams)
    // Fills one frame (512 x height, the device's row order) for SimContent::Custom.
    std::function<void(int64_t frameIndex, int height, uint8_t* pixels)> customFrame;
    SimFaults faults;

    // Device state (what requests change).
    std::array<uint8_t, 16> status{};
    std::array<uint8_t, 256> registers{};
    bool asleep = false;
    int commits = 0;
    int portResets = 0;
    int64_t skippedFrames = 0;
    int64_t framesStarted = 0;  // 0xB6 requests
};

struct SimTransfer {
    enum Kind { Control, Bulk, Reset } kind = Control;
    uint64_t scanner = 0;
    std::array<uint8_t, 8> setup{};  // control transfers
    std::vector<uint8_t> data;       // what an in-transfer returned
    int length = 0;                  // bytes asked (bulk)
    int result = 0;                  // bytes moved, -1 failure; bulk: bytes or -1
    uint32_t time = 0;
    std::thread::id thread;

    uint8_t Request() const { return setup[1]; }
    uint16_t Value() const { return static_cast<uint16_t>(setup[2] | setup[3] << 8); }
};

class SimTransport;

// The clock of the bus and of controls made from now on (null: real clocks).
void SetSimulationClock(std::shared_ptr<LmClock> clock);

class SimBus {
public:
    static SimBus& Instance();

    // Back to the start: one default scanner plugged, empty log, real clocks (the
    // bus's and the one new controls take), no faults. Open transports lose their
    // scanner (no events).
    void Reset();
    // Unplugs everything without events and clears the log: a bus to build on.
    void Clear();
    void SetClock(std::shared_ptr<LmClock> clock);
    std::shared_ptr<LmClock> Clock();

    // The default scanner of a version: status version byte, a name whose characters
    // 4 to 7 give that version (registers filled; Plug fills them from `name` again),
    // a finger always on the sensor, prints.
    static SimScannerState DefaultScanner(int version = 2);
    // Plugs a scanner at the end of the bus (arrival event); its id.
    uint64_t Plug(const SimScannerState& state = DefaultScanner());
    // Unplugs it (removal event); pending reads of it end at once.
    void Unplug(uint64_t id);
    std::vector<uint64_t> Present();

    // Runs fn on the scanner's state under the bus lock (false: no such scanner).
    bool Edit(uint64_t id, const std::function<void(SimScannerState&)>& fn);
    SimScannerState Snapshot(uint64_t id);

    std::vector<SimTransfer> Log();
    void ClearLog();
    // Control transfers of this request in the log.
    int CountRequests(uint8_t request);

    // Transport over this bus (what a control's device object is).
    std::unique_ptr<LmTransport> MakeTransport();

private:
    friend class SimTransport;
    struct Scanner;
    struct Handler {
        uint64_t token;
        LmTransport::EventHandler fn;
    };

    SimBus();
    Scanner* Find(uint64_t id);
    void Emit(const LmDeviceEvent& event);
    void UnplugLocked(uint64_t id, std::vector<LmDeviceEvent>& events);
    std::unique_ptr<Scanner> MakeScanner(const SimScannerState& state);
    void AddLog(SimTransfer t);

    std::mutex m_mutex;  // leaf: never held while calling out
    std::condition_variable m_changed;
    std::shared_ptr<LmClock> m_clock;
    std::vector<std::unique_ptr<Scanner>> m_scanners;
    std::vector<SimTransfer> m_log;
    uint64_t m_nextId = 1;
    uint64_t m_generation = 1;  // bumps on Reset/Clear
    uint32_t m_nextEndpoint = 1;

    std::mutex m_handlerMutex;  // held while handlers run
    std::vector<Handler> m_handlers;
    uint64_t m_nextToken = 1;
};

}  // namespace lmusb
