// The scanner control without its window: protocol and settings, open, acquisition
// thread and frame read. The exported control (a window over this) and the tests use
// it; window, timers and queued device events reach it through LmHost.
//
// Locks: deviceLock (every transfer, the averager, the frame read) is always taken
// before grabLock (the last frame and the callback). The frame callback runs with
// grabLock held and must not call a member that talks to the device.
#pragma once

#include "image/AlignedImage.h"
#include "lmusb/lm_clock.h"
#include "lmusb/lm_frames.h"
#include "lmusb/lm_transport.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lmusb {

// The per-frame callback (the same type as the exported LmImageCallback).
typedef unsigned char (*LmFrameCallback)(void* user, const uint8_t* pixels, int width, int height, int rotateX,
                                         int rotateY);

// Vendor requests.
enum LmRequest : uint8_t {
    kReqFrameStart = 0xB6,
    kReqSleep = 0xBD,
    kReqFormat = 0xBE,
    kReqPower = 0xD0,
    kReqExposure = 0xD1,
    kReqBrightness = 0xD2,
    kReqSpeed = 0xD3,
    kReqReadRegisters = 0xD4,
    kReqStatus = 0xD6,
    kReqPowerOnSensor = 0xD7,
    kReqLed = 0xD8,
    kReqWriteRegister = 0xD9,
    kReqCommit = 0xDB,
};

// Bytes of the 16-byte status record.
enum LmStatusByte {
    kStPower = 1,
    kStFinger = 2,
    kStPwrOnSensor = 3,
    kStExposure = 4,
    kStBrightness = 5,
    kStVersion = 7,
    kStSpeed = 8,
    kStSignature = 9,
    kStLed0 = 10,
    kStFormat = 14,
};
constexpr uint8_t kStatusSignature = 0x78;
constexpr int kStatusBytes = 16;
constexpr int kNameRegister = 32;      // registers 32 to 47: the name, one character each
constexpr int kVersionRegister = 0x30;
constexpr int kFrameWidth = 512;

// The library's fixed periods, in milliseconds of its clock.
struct LmTimings {
    static constexpr uint32_t kStatusCache = 2;
    static constexpr uint32_t kSettle = 300;          // BusySleep after a setting
    static constexpr uint32_t kCommitDelay = 2000;    // timer 3
    static constexpr uint32_t kArrivalDelay = 3000;   // timer 2
    static constexpr uint32_t kRedraw = 50;           // timer 1
    static constexpr uint32_t kPowerWait = 50;
    static constexpr uint32_t kSleepWait = 200;
    static constexpr uint32_t kNameWriteGap = 10;
    static constexpr uint32_t kReopenAfterReset = 1000;
    static constexpr uint32_t kOpenSettle = 200;
    static constexpr uint32_t kOpenWait = 500;
    static constexpr uint32_t kAutoPowerOff = 10000;
    static constexpr uint32_t kFastReadTimeout = 350;
    static constexpr uint32_t kReadTimeout = 1000;
};

// Window timer ids.
enum LmTimer { kTimerRedraw = 1, kTimerOpen = 2, kTimerCommit = 3 };

// The window side of a control. Called on the thread that owns the window, except
// PostDeviceChange, which any thread may call.
class LmHost {
public:
    virtual ~LmHost() = default;
    // (Re)starts timer id with this period of the control's clock; kills it first.
    virtual void SetTimer(int id, uint32_t ms) = 0;
    virtual void KillTimer(int id) = 0;
    // Queues OnDeviceChange(event) on the window's thread.
    virtual void PostDeviceChange(const LmDeviceEvent& event) = 0;
    // Repaints the window now when it is visible.
    virtual void Redraw() {}
};

// The 64-bit key that SetVer wants for a version: a guard against writing the version
// register by mistake, not a secret. "LMV" in the top bytes, the version's bits
// repeated below.
constexpr int64_t LmVersionKey(int version)
{
    return static_cast<int64_t>(0x4C4D560000000000ull | (static_cast<uint64_t>(version & 0xFF) * 0x0101010101ull));
}

using LmTransportFactory = std::function<std::unique_ptr<LmTransport>()>;

// The state record of one control.
struct LmUsbState {
    class LmUsbDevice* owner = nullptr;
    std::atomic<bool> stop{false};
    CByteImage lastFrame;  // grabLock
    std::shared_ptr<LmTransport> device;  // deviceObjectMutex
    std::atomic<uint32_t> controlEp{0};
    std::atomic<uint32_t> bulkInEp{0};
    std::recursive_mutex grabLock;
    std::recursive_mutex deviceLock;
    std::atomic<int32_t> countAtOpen{0};
    std::atomic<int32_t> deviceIndex{-1};
    std::atomic<bool> rotateX{false};
    std::atomic<bool> rotateY{false};
    // Single bytes: readers that do not hold deviceLock see each byte whole.
    std::array<std::atomic<uint8_t>, kStatusBytes> status{};
    std::atomic<uint32_t> activityTick{0};
    std::atomic<bool> busy{false};
    std::atomic<int32_t> version{0};
    std::array<char, 17> name{};  // nameMutex
    uint32_t fpsTicks[32] = {};
    uint32_t fpsCount = 0;
    std::atomic<float> fps{0.0f};
    uint32_t statusTick = 0;  // deviceLock
    std::atomic<uint64_t> frameCounter{0};
    LmFrameAverager averager;  // deviceLock
    CByteImage outputFrame, readBuffer, frameImage;  // deviceLock
    std::atomic<bool> dirty{false};
    LmFrameCallback callback = nullptr;  // grabLock
    void* userData = nullptr;            // grabLock
    std::atomic<bool> powerChanged{false};
};

class LmUsbDevice {
public:
    // makeTransport makes the device object (at Start, and for GetDeviceCount); host
    // may be null (no window: nothing opens).
    LmUsbDevice(LmTransportFactory makeTransport, LmHost* host, std::shared_ptr<LmClock> clock);
    // Stops the control when it still runs.
    ~LmUsbDevice();
    LmUsbDevice(const LmUsbDevice&) = delete;
    LmUsbDevice& operator=(const LmUsbDevice&) = delete;

    // The window came or went (IsOpen needs it).
    void SetWindowExists(bool exists);
    bool WindowExists() const { return m_windowExists; }
    // Timer `id` of the window fired.
    void OnTimerEvent(int id);
    // A queued device event reaches the window's thread.
    void OnDeviceChange(const LmDeviceEvent& event);

    // Device (open, acquisition thread).
    bool Start(int deviceIndex);
    void Stop();
    bool IsOpen();
    int GetCurrentDevice() { return m_state.deviceIndex; }

    // Frames.
    bool GetImage(uint8_t* dst, int width, int height);
    bool GetImageSize(int* width, int* height);
    void SetCallbackOnImage(LmFrameCallback callback, void* user);
    float GetFps() { return m_state.fps; }
    bool SetSmooth(uint8_t depth);
    uint8_t GetSmooth();
    // A copy of the last frame, turned when the scanner asks for it (what the window
    // paints); false without a frame.
    bool CopyShownFrame(CByteImage& out);

    // Settings.
    bool SetExp(int value);
    int GetExp();
    bool SetBr(int value);
    int GetBr();
    bool SetFormat(int format);
    int GetFormat();
    bool SetPwrOnSensor(bool on);
    bool GetPwrOnSensor();
    bool SetPower(bool on);
    bool GetPower();
    bool GetSensor();
    bool SetSleep(bool sleep);
    bool IsSleep();
    bool SetSpeed(int speed);
    int GetSpeed();
    bool SetLed(int led, bool on);
    bool GetLed(int led);

    // Identity.
    int GetVer(bool fresh);
    bool SetVer(int version, int64_t key);
    // The name's bytes up to the first zero (at most 16); empty while not open.
    std::string GetDeviceName();
    bool SetDeviceName(const char* name, int64_t key);
    bool WriteByte(int reg, uint8_t value, int64_t key);
    uint8_t ReadByte(int reg);
    static int GetDeviceCount(const LmTransportFactory& makeTransport);

    // Steps of open and acquisition, public for the tests.
    // Makes the device object when there is none (Start does it first).
    void MakeDeviceObject();
    const LmUsbState& State() const { return m_state; }
    bool OpenDevice();
    void ResetState();
    bool IsReady();
    bool IsActive();
    bool ReadStatus(bool force);
    bool CommitSettings();
    bool IsBusy() const { return m_state.busy; }
    bool IsDirty() const { return m_state.dirty; }
    bool HasThread() const { return m_thread.joinable(); }
    uint8_t CachedStatus(int byte) const { return m_state.status[byte]; }
    // One pass of the acquisition loop; false once the loop should end.
    bool AcquireStep();
    bool AutoPower();
    // Reads one frame into `out` (a copy of outputFrame); false when there was no
    // frame to read (format without a size, device not ready).
    bool ReadFrame(CByteImage& out);
    void UpdateFps();
    void ResetFps();
    LmClock& Clock() { return *m_clock; }

private:
    std::shared_ptr<LmTransport> Device();
    void OnTransportEvent(const LmDeviceEvent& event);
    int Transfer(const LmSetup& setup, uint8_t* data);
    bool SendSetting(uint8_t request, uint16_t value, int cacheByte, uint8_t cacheValue);
    void BusySleep(uint32_t ms);
    bool ReadDeviceName(std::array<char, 17>& out);
    bool GetFrameSize(int* width, int* height);
    bool SendFrameStart();
    void ReleaseLastFrame();
    void AcquisitionThread();
    // Waits ms on the clock; ends early when stop is set. False when stopped.
    bool StepWait(uint32_t ms);
    void DeleteDeviceObject();

    LmTransportFactory m_makeTransport;
    LmHost* m_host;
    std::shared_ptr<LmClock> m_clock;
    LmUsbState m_state;
    std::atomic<bool> m_windowExists{false};
    std::atomic<int> m_changesPending{0};
    std::mutex m_deviceObjectMutex;
    std::mutex m_nameMutex;
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    std::mutex m_threadMutex;  // starting and joining m_thread
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId{};  // the acquisition thread's, once started
};

}  // namespace lmusb
