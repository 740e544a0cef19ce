/*
 * Drives one USB imaging device through a transport made by a factory. Window-side handlers turn
 * timers and device-change events into open and commit steps. Settings go out as control requests
 * and are read back from a cached status record. A background thread reads bulk frames, smooths
 * them, keeps the last frame and passes it to the user callback. The recursive deviceLock orders
 * transfers, grabLock guards the frames and callback, a separate mutex guards the transport
 * pointer, and a stop flag with a condition variable wakes the thread. Start builds the transport,
 * opens it and starts the thread once; Stop commits, signals, cancels the bulk read, joins, powers
 * off and deletes the transport.
 */
#include "lmusb/lm_usb_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lmusb {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

// Byte 0 holds the direction type, byte 1 the request, and bytes 2–3 the value, low byte first.
// For example, value 0x0102 gives bytes[2]=0x02 and bytes[3]=0x01.
LmSetup LmSetup::Out(uint8_t request, uint16_t value)
{
    LmSetup s;
    s.bytes[0] = kRequestTypeOut;
    s.bytes[1] = request;
    s.bytes[2] = static_cast<uint8_t>(value);
    s.bytes[3] = static_cast<uint8_t>(value >> 8);
    return s;
}

LmSetup LmSetup::In(uint8_t request, uint16_t value, uint16_t length)
{
    // Builds on Out, then switches the direction and puts the reply length little-endian in bytes
    // 6–7.
    LmSetup s = Out(request, value);
    s.bytes[0] = kRequestTypeIn;
    s.bytes[6] = static_cast<uint8_t>(length);
    s.bytes[7] = static_cast<uint8_t>(length >> 8);
    return s;
}

LmUsbDevice::LmUsbDevice(LmTransportFactory makeTransport, LmHost* host, std::shared_ptr<LmClock> clock)
    : m_makeTransport(std::move(makeTransport)), m_host(host), m_clock(clock ? std::move(clock) : DefaultClock())
{
    m_state.owner = this;
    // Dating the status 1000 ms in the past makes the first unforced ReadStatus fetch fresh bytes,
    // provided kStatusCache is under 1000.
    m_state.statusTick = m_clock->Now() - 1000;
    m_state.activityTick = m_clock->Now();
}

LmUsbDevice::~LmUsbDevice()
{
    // Stop runs only when there is a thread or a transport to shut down.
    if (m_thread.joinable() || Device())
        Stop();
    DeleteDeviceObject();
}

// ---------------------------------------------------------------------------
// Window side

void LmUsbDevice::SetWindowExists(bool exists)
{
    m_windowExists = exists;
}

void LmUsbDevice::OnTimerEvent(int id)
{
    // The open and commit timers act once: each handler kills its timer before doing the work.
    switch (id) {
    case kTimerRedraw:
        if (!m_state.busy && m_host)
            m_host->Redraw();
        break;
    case kTimerOpen:
        if (m_host)
            m_host->KillTimer(kTimerOpen);
        OpenDevice();
        break;
    case kTimerCommit:
        if (m_host)
            m_host->KillTimer(kTimerCommit);
        CommitSettings();
        break;
    default:
        break;
    }
}

void LmUsbDevice::OnTransportEvent(const LmDeviceEvent& event)
{
    // Recorded at once: until the window's thread has handled it, the device is not
    // ready (the queued message stands in the window's queue).
    if (!m_host)
        return;
    // Counting before the post keeps IsReady false until OnDeviceChange on the window thread has
    // handled the event.
    ++m_changesPending;
    m_host->PostDeviceChange(event);
}

void LmUsbDevice::OnDeviceChange(const LmDeviceEvent& event)
{
    // Re-arming the timer on every arrival means a burst of arrivals leads to one OpenDevice,
    // kArrivalDelay after the last one.
    if (event.kind == LmDeviceEventKind::Arrival) {
        if (m_windowExists && m_host) {
            m_host->KillTimer(kTimerOpen);
            m_host->SetTimer(kTimerOpen, LmTimings::kArrivalDelay);
        }
    } else {
        std::shared_ptr<LmTransport> device = Device();
        // A removal closes the transport only when it names the open device. An id of 0 never
        // matches.
        if (device && event.device != 0 && event.device == device->OpenDeviceId()) {
            {
                Lock lock(m_state.deviceLock);
                device->Close();
            }
            ReleaseLastFrame();
        }
    }
    // The guard keeps the counter from going negative when OnDeviceChange runs without a posted
    // event.
    if (m_changesPending > 0)
        --m_changesPending;
}

// ---------------------------------------------------------------------------
// Device object

std::shared_ptr<LmTransport> LmUsbDevice::Device()
{
    std::lock_guard<std::mutex> guard(m_deviceObjectMutex);
    // Hands back a copy of the pointer, so a caller keeps the transport alive even if
    // DeleteDeviceObject runs meanwhile.
    return m_state.device;
}

void LmUsbDevice::DeleteDeviceObject()
{
    std::shared_ptr<LmTransport> device;
    {
        std::lock_guard<std::mutex> guard(m_deviceObjectMutex);
        device = std::move(m_state.device);
        m_state.device.reset();
    }
    // The handler is cleared after the pointer is detached and outside the mutex. The transport
    // lives on until its last holder lets go.
    if (device)
        device->SetEventHandler(nullptr);
}

int LmUsbDevice::Transfer(const LmSetup& setup, uint8_t* data)
{
    Lock lock(m_state.deviceLock);
    std::shared_ptr<LmTransport> device = Device();
    // Returns -1 when no transport exists; otherwise it returns whatever ControlTransfer returns.
    return device ? device->ControlTransfer(setup, data) : -1;
}

int LmUsbDevice::GetDeviceCount(const LmTransportFactory& makeTransport)
{
    // This transport exists only to count devices and is destroyed on return.
    std::unique_ptr<LmTransport> device = makeTransport ? makeTransport() : nullptr;
    return device ? device->DeviceCount() : 0;
}

// ---------------------------------------------------------------------------
// Predicates

bool LmUsbDevice::IsOpen()
{
    if (!m_windowExists)
        return false;
    std::shared_ptr<LmTransport> device = Device();
    if (!device)
        return false;
    const uint32_t ep = m_state.controlEp;
    // Open means several things hold at once: the device count still equals the one taken at open,
    // the control endpoint is set and unchanged, and the handle is valid.
    return device->DeviceCount() == m_state.countAtOpen && ep != 0 && ep == device->ControlEndpoint() &&
           device->HandleValid();
}

bool LmUsbDevice::IsReady()
{
    const uint32_t ep = m_state.controlEp;
    std::shared_ptr<LmTransport> device = Device();
    // Unlike IsOpen, this skips the device count and instead requires that no device-change
    // message is still queued.
    return ep != 0 && device && m_windowExists && ep == device->ControlEndpoint() && device->HandleValid() &&
           m_changesPending == 0;
}

bool LmUsbDevice::IsActive()
{
    // bulkInEp is zero when OpenDevice found no frame endpoint, so such a device is never active.
    return m_state.controlEp != 0 && m_state.bulkInEp != 0 && !m_state.stop;
}

// ---------------------------------------------------------------------------
// Status and settings

bool LmUsbDevice::ReadStatus(bool force)
{
    Lock lock(m_state.deviceLock);
    std::shared_ptr<LmTransport> device = Device();
    const uint32_t ep = m_state.controlEp;
    if (!device || ep == 0 || m_state.bulkInEp == 0 || ep != device->ControlEndpoint())
        return false;
    const uint32_t now = m_clock->Now();
    // The unsigned difference survives tick wrap. Within kStatusCache of the last stamp, the
    // cached bytes are reported as current without a transfer.
    if (!force && now - m_state.statusTick <= LmTimings::kStatusCache)
        return true;
    if (!device->HandleValid())
        return false;
    uint8_t reply[kStatusBytes] = {};
    // A reply shorter than the record is a failed read, like a failed transfer.
    if (device->ControlTransfer(LmSetup::In(kReqStatus, 0, kStatusBytes), reply) < kStatusBytes) {
        m_state.statusTick = now;
        return false;
    }
    for (int i = 0; i < kStatusBytes; ++i)
        m_state.status[i] = reply[i];
    // The bytes are copied before the signature check. A bad signature therefore leaves them in
    // status but does not stamp the tick, so the next call reads again.
    if (reply[kStSignature] != kStatusSignature)
        return false;
    m_state.statusTick = now;
    return true;
}

bool LmUsbDevice::SendSetting(uint8_t request, uint16_t value, int cacheByte, uint8_t cacheValue)
{
    if (!IsOpen() || m_state.controlEp == 0)
        return false;
    {
        Lock lock(m_state.deviceLock);
        Transfer(LmSetup::Out(request, value), nullptr);
        m_state.dirty = true;
        if (m_windowExists && m_host) {
            m_host->KillTimer(kTimerCommit);
            m_host->SetTimer(kTimerCommit, LmTimings::kCommitDelay);
        }
        // Updating the cached byte at once lets getters in the cache window see the new value.
        // Restarting the commit timer turns a run of settings into one commit, kCommitDelay after
        // the last.
        m_state.status[cacheByte] = cacheValue;
    }
    BusySleep(LmTimings::kSettle);
    return true;
}

void LmUsbDevice::BusySleep(uint32_t ms)
{
    // busy is shared with the acquisition thread, which pauses while it is set. A call made while
    // busy is already set returns at once without sleeping.
    if (m_state.busy)
        return;
    m_state.busy = true;
    m_clock->Sleep(ms);
    m_state.busy = false;
}

bool LmUsbDevice::SetExp(int value)
{
    // Only the low 8 bits are sent and cached, so 300 becomes 44.
    return SendSetting(kReqExposure, static_cast<uint8_t>(value), kStExposure, static_cast<uint8_t>(value));
}

bool LmUsbDevice::SetBr(int value)
{
    return SendSetting(kReqBrightness, static_cast<uint8_t>(value), kStBrightness, static_cast<uint8_t>(value));
}

bool LmUsbDevice::SetPwrOnSensor(bool on)
{
    return SendSetting(kReqPowerOnSensor, on ? 1 : 0, kStPwrOnSensor, on ? 1 : 0);
}

bool LmUsbDevice::SetFormat(int format)
{
    return SendSetting(kReqFormat, static_cast<uint16_t>(format), kStFormat, static_cast<uint8_t>(format));
}

bool LmUsbDevice::SetSpeed(int speed)
{
    // The request carries 0 or 1, but the cache keeps the speed value as given.
    return SendSetting(kReqSpeed, speed != 0 ? 1 : 0, kStSpeed, static_cast<uint8_t>(speed));
}

bool LmUsbDevice::CommitSettings()
{
    if (!IsOpen() || m_state.controlEp == 0)
        return false;
    Lock lock(m_state.deviceLock);
    Transfer(LmSetup::Out(kReqCommit, 0), nullptr);
    m_state.dirty = false;
    return true;
}

bool LmUsbDevice::SetPower(bool on)
{
    if (!IsOpen())
        return false;
    // Set even when the calls below fail. ReadFrame resets the port once after a failed read while
    // this flag is set.
    m_state.powerChanged = true;
    if (m_state.controlEp == 0)
        return false;
    m_state.busy = true;
    // A zero frame counter makes the next ReadFrame send the frame-start request again.
    m_state.frameCounter = 0;
    Lock lock(m_state.deviceLock);
    // A Stop on another thread may have deleted the device since IsOpen.
    std::shared_ptr<LmTransport> device = Device();
    if (!device) {
        m_state.busy = false;
        return false;
    }
    const int before = device->DeviceCount();
    Transfer(LmSetup::Out(kReqPower, on ? 1 : 0), nullptr);
    m_clock->Sleep(LmTimings::kPowerWait);
    const int after = device->DeviceCount();
    m_state.busy = false;
    // Fewer devices after the request means this one left the bus, so the endpoints are cleared
    // and IsOpen and IsActive turn false.
    if (after < before) {
        ResetState();
        return false;
    }
    m_state.averager.Reset();
    return true;
}

bool LmUsbDevice::SetSleep(bool sleep)
{
    if (!IsOpen() || m_state.controlEp == 0)
        return false;
    Lock lock(m_state.deviceLock);
    std::shared_ptr<LmTransport> device = Device();
    if (!device)
        return false;
    const int before = device->DeviceCount();
    Transfer(LmSetup::Out(kReqSleep, sleep ? 1 : 0), nullptr);
    m_clock->Sleep(LmTimings::kSleepWait);
    if (device->DeviceCount() < before) {
        ResetState();
        return false;
    }
    return true;
}

bool LmUsbDevice::SetLed(int led, bool on)
{
    if (!IsOpen() || m_state.controlEp == 0 || led < -1 || led > 3)
        return false;
    // -1 sends 255. Otherwise the high byte is the LED and the low byte is on or off, so LED 2 on
    // gives 513.
    const uint16_t value = led == -1 ? 255 : static_cast<uint16_t>(led * 256 + (on ? 1 : 0));
    Transfer(LmSetup::Out(kReqLed, value), nullptr);
    return true;
}

bool LmUsbDevice::WriteByte(int reg, uint8_t value, int64_t)
{
    // A register above 255 would wrap into another one (even one below 32).
    if (!IsOpen() || m_state.controlEp == 0 || reg < kNameRegister || reg > 255)
        return false;
    // The register goes in the high byte and the value in the low byte: register 0x30 with value
    // 0x41 sends 0x3041.
    Transfer(LmSetup::Out(kReqWriteRegister, static_cast<uint16_t>(reg * 256 + value)), nullptr);
    return true;
}

uint8_t LmUsbDevice::ReadByte(int)
{
    return 0;
}

bool LmUsbDevice::SetDeviceName(const char* name, int64_t key)
{
    if (!name)
        return false;
    // Scanning at most 17 bytes is enough to spot a name longer than 16 without reading further.
    const size_t length = strnlen(name, 17);
    if (length < 4 || length > 16)
        return false;
    m_state.busy = true;
    for (int i = 0; i < 16; ++i) {
        // Writes one register per character and pads to 16 with zeros. Each write passes through
        // WriteByte's checks, and its result is ignored.
        WriteByte(kNameRegister + i, static_cast<uint8_t>(static_cast<size_t>(i) < length ? name[i] : 0), key);
        m_clock->Sleep(LmTimings::kNameWriteGap);
    }
    m_state.busy = false;
    return true;
}

bool LmUsbDevice::SetVer(int version, int64_t key)
{
    if (!IsOpen() || m_state.controlEp == 0 || version < 0 || version > 255)
        return false;
    // The register is written only when key equals LmVersionKey(version), but the call returns
    // true either way.
    if (key == LmVersionKey(version)) {
        Lock lock(m_state.deviceLock);
        Transfer(LmSetup::Out(kReqWriteRegister, static_cast<uint16_t>(kVersionRegister * 256 + version)), nullptr);
        ReadStatus(false);
    }
    return true;
}

int LmUsbDevice::GetExp()
{
    ReadStatus(false);
    return m_state.status[kStExposure];
}

int LmUsbDevice::GetBr()
{
    ReadStatus(false);
    return m_state.status[kStBrightness];
}

int LmUsbDevice::GetFormat()
{
    // Returns -1 when the read fails, whereas GetExp and GetBr return the cached byte regardless.
    return ReadStatus(false) ? static_cast<int>(m_state.status[kStFormat]) : -1;
}

int LmUsbDevice::GetSpeed()
{
    return ReadStatus(false) ? static_cast<int>(m_state.status[kStSpeed]) : -1;
}

bool LmUsbDevice::GetPower()
{
    return ReadStatus(false) && m_state.status[kStPower] != 0;
}

bool LmUsbDevice::IsSleep()
{
    // A sleeping device is recognised as one that is open but does not answer the status request.
    return IsOpen() && !ReadStatus(false);
}

bool LmUsbDevice::GetSensor()
{
    if (IsSleep())
        return true;
    return ReadStatus(false) && m_state.status[kStFinger] != 0;
}

bool LmUsbDevice::GetPwrOnSensor()
{
    if (IsSleep())
        return true;
    return ReadStatus(false) && m_state.status[kStPwrOnSensor] != 0;
}

bool LmUsbDevice::GetLed(int led)
{
    if (IsSleep())
        return true;
    return ReadStatus(false) && led >= 0 && led <= 2 && m_state.status[kStLed0 + led] != 0;
}

bool LmUsbDevice::GetFrameSize(int* width, int* height)
{
    // The format indexes the table, so format 1 gives 288 rows; formats above 3 are refused.
    static const int kHeights[4] = {576, 288, 144, 576};
    const int format = m_state.status[kStFormat];
    if (format > 3 || m_state.controlEp == 0)
        return false;
    if (width)
        *width = kFrameWidth;
    if (height)
        *height = kHeights[format];
    return true;
}

bool LmUsbDevice::GetImageSize(int* width, int* height)
{
    return GetFrameSize(width, height);
}

// ---------------------------------------------------------------------------
// Name and version

bool LmUsbDevice::ReadDeviceName(std::array<char, 17>& out)
{
    Lock lock(m_state.deviceLock);
    out.fill(0);
    if (m_state.controlEp == 0)
        return false;
    // Reads the name in two halves of 8 registers. Each 9-byte reply has a leading byte that is
    // skipped, and out[16] stays 0 as a terminator.
    for (int half = 0; half < 2; ++half) {
        uint8_t reply[9] = {};
        // A reply under 9 bytes is a failed read.
        if (Transfer(LmSetup::In(kReqReadRegisters, static_cast<uint16_t>(kNameRegister + 8 * half), 9), reply) < 9)
            return false;
        std::memcpy(out.data() + 8 * half, reply + 1, 8);
    }
    return true;
}

std::string LmUsbDevice::GetDeviceName()
{
    if (!IsOpen())
        return {};
    std::lock_guard<std::mutex> guard(m_nameMutex);
    // strnlen stops at 16, so the stored name is not read past its characters.
    return std::string(m_state.name.data(), strnlen(m_state.name.data(), 16));
}

int LmUsbDevice::GetVer(bool fresh)
{
    if (!IsOpen() || m_state.controlEp == 0)
        return 0;
    // A version of -1 or 0, set by ResetState or before any read, forces a fresh lookup even when
    // fresh is false.
    if (!fresh && m_state.version > 0)
        return m_state.version;
    // A sleeping device is taken as version 2, and this is not cached.
    if (IsSleep())
        return 2;
    ReadStatus(false);
    const int byte = m_state.status[kStVersion];
    if (byte >= 1 && byte <= 49) {
        m_state.version = byte;
        return byte;
    }
    // Characters 4 to 7 alone, read as strtol reads a number.
    const std::string name = GetDeviceName();
    const std::string digits = name.size() > 4 ? name.substr(4, 4) : std::string();
    const long number = std::strtol(digits.c_str(), nullptr, 10);
    // For example, "ABCD5xyz" gives "5xyz", which parses to 5, so version 1. "ABCD12" gives 12,
    // and no digits gives 0; both lead to version 2.
    m_state.version = number >= 1 && number <= 9 ? 1 : 2;
    return m_state.version;
}

// ---------------------------------------------------------------------------
// Open and reset

void LmUsbDevice::ReleaseLastFrame()
{
    Lock lock(m_state.grabLock);
    m_state.lastFrame.Free();
}

void LmUsbDevice::ResetState()
{
    Lock lock(m_state.deviceLock);
    m_state.fps = 0;
    m_state.frameCounter = 0;
    m_state.deviceIndex = 0;
    m_state.controlEp = 0;
    m_state.bulkInEp = 0;
    ReleaseLastFrame();
    m_state.version = -1;
    m_state.busy = false;
    {
        std::lock_guard<std::mutex> guard(m_nameMutex);
        m_state.name.fill(0);
    }
    ResetFps();
    m_state.statusTick = m_clock->Now() - 1000;
}

bool LmUsbDevice::OpenDevice()
{
    m_state.busy = true;
    Lock lock(m_state.deviceLock);
    std::shared_ptr<LmTransport> device = Device();
    if (!device) {
        m_state.busy = false;
        return false;
    }
    // IsOpen later compares against this snapshot, so adding or removing any device makes the
    // control count as closed.
    m_state.countAtOpen = device->DeviceCount();
    if (m_host)
        m_host->KillTimer(kTimerRedraw);
    if (m_state.countAtOpen == 0) {
        ResetState();
        return false;
    }
    // A negative index falls back to device 0.
    const int index = m_state.deviceIndex >= 0 ? static_cast<int>(m_state.deviceIndex) : 0;
    if (index < m_state.countAtOpen) {
        m_state.controlEp = 0;
        m_state.bulkInEp = 0;
        ReleaseLastFrame();
        ResetState();
        device->Open(index);
        // If the first open gives no valid handle, the port is reset and the open is tried once
        // more.
        if (!device->HandleValid()) {
            device->ResetPort();
            m_clock->Sleep(LmTimings::kReopenAfterReset);
            device->Open(index);
        }
        m_clock->Sleep(LmTimings::kOpenSettle);
        const uint32_t ep = device->ControlEndpoint();
        // The bulk endpoint is kept only when the frame endpoint exists. Without it the device
        // still opens, but IsActive stays false.
        m_state.bulkInEp = ep != 0 && device->HasEndpoint(kFrameEndpoint) ? ep : 0;
        m_state.controlEp = ep;
    }
    if (!IsOpen())
        return false;
    m_clock->Sleep(LmTimings::kOpenWait);
    m_state.averager.Reset();
    ReadStatus(true);
    std::array<char, 17> name;
    ReadDeviceName(name);
    {
        std::lock_guard<std::mutex> guard(m_nameMutex);
        m_state.name = name;
    }
    // GetVer(true) refreshes the version. The later GetVer(false) reuses it, so any device other
    // than version 1 gets both rotate flags, which means a 180-degree reversal.
    GetVer(true);
    SetPower(true);
    m_state.activityTick = m_clock->Now();
    m_state.frameCounter = 0;
    const bool turn = GetVer(false) != 1;
    m_state.rotateX = turn;
    m_state.rotateY = turn;
    m_state.dirty = false;
    if (m_host) {
        m_host->KillTimer(kTimerCommit);
        if (m_windowExists)
            m_host->SetTimer(kTimerRedraw, LmTimings::kRedraw);
    }
    m_state.busy = false;
    return true;
}

// ---------------------------------------------------------------------------
// Start and stop

void LmUsbDevice::MakeDeviceObject()
{
    // Only one transport is kept, so a second call does nothing while one exists.
    if (Device() || !m_makeTransport)
        return;
    std::shared_ptr<LmTransport> device = m_makeTransport();
    if (!device)
        return;
    // The handler captures this; DeleteDeviceObject clears it before the transport can outlive the
    // control.
    device->SetEventHandler([this](const LmDeviceEvent& event) { OnTransportEvent(event); });
    std::lock_guard<std::mutex> guard(m_deviceObjectMutex);
    m_state.device = std::move(device);
}

bool LmUsbDevice::Start(int deviceIndex)
{
    if (IsOpen())
        return true;
    m_state.deviceIndex = deviceIndex;
    MakeDeviceObject();
    OpenDevice();
    // One acquisition thread per control: a later Start only opens.
    {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        // A thread is started only if none is joinable and no stop has been requested.
        if (!m_thread.joinable() && !m_state.stop) {
            m_thread = std::thread([this] { AcquisitionThread(); });
            m_threadId = m_thread.get_id();
        }
    }
    return IsOpen();
}

void LmUsbDevice::Stop()
{
    // Settings still waiting for their commit timer are committed before the teardown.
    if (m_state.dirty)
        CommitSettings();
    {
        std::lock_guard<std::mutex> guard(m_stopMutex);
        m_state.stop = true;
    }
    m_stopCv.notify_all();
    m_state.busy = true;
    std::shared_ptr<LmTransport> device = Device();
    if (device)
        device->CancelBulk();
    // Joined holding neither lock: a step in progress ends its read or wait first.
    // Joined once: a concurrent Stop waits here until the thread has ended. A Stop on
    // the thread itself (from the callback) does not wait for it.
    if (std::this_thread::get_id() != m_threadId.load()) {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        if (m_thread.joinable())
            m_thread.join();
    }
    if (device) {
        Lock lock(m_state.deviceLock);
        // Powers off before closing. SetPower takes deviceLock again, which the recursive mutex
        // allows.
        SetPower(false);
        device->Close();
        DeleteDeviceObject();
        ReleaseLastFrame();
    }
    m_state.busy = false;
}

// ---------------------------------------------------------------------------
// Frames

void LmUsbDevice::SetCallbackOnImage(LmFrameCallback callback, void* user)
{
    Lock lock(m_state.grabLock);
    m_state.userData = user;
    m_state.callback = callback;
}

bool LmUsbDevice::SetSmooth(uint8_t depth)
{
    Lock lock(m_state.deviceLock);
    m_state.averager.SetDepth(depth);
    return true;
}

uint8_t LmUsbDevice::GetSmooth()
{
    Lock lock(m_state.deviceLock);
    return static_cast<uint8_t>(m_state.averager.Depth());
}

bool LmUsbDevice::CopyShownFrame(CByteImage& out)
{
    {
        Lock lock(m_state.grabLock);
        out.Assign(m_state.lastFrame);
    }
    if (out.IsEmpty())
        return false;
    // Both flags together mean a 180-degree turn, done by reversing the pixel order.
    if (m_state.rotateX && m_state.rotateY)
        out.Reverse();
    return true;
}

bool LmUsbDevice::GetImage(uint8_t* dst, int width, int height)
{
    if (!dst || width <= 0 || height <= 0)
        return false;
    Lock lock(m_state.grabLock);
    if (m_state.lastFrame.IsEmpty() || !IsReady())
        return false;
    CByteImage copy;
    copy.Assign(m_state.lastFrame);
    if (copy.IsEmpty())
        return false;
    if (m_state.rotateX && m_state.rotateY)
        copy.Reverse();
    // A frame at least as large as the target is shrunk by box averaging. Otherwise it is enlarged
    // nearest-neighbour into a temporary image and then copied.
    if (copy.width >= width && copy.height >= height)
        return ReduceBoxAverage(copy, dst, width, height);
    CByteImage scaled;
    if (!scaled.Create(width, height))
        return false;
    scaled.ResizeNearest(copy);
    CopyAligned(dst, scaled.pixels.data, scaled.pixels.PayloadBytes());
    return true;
}

bool LmUsbDevice::SendFrameStart()
{
    return Transfer(LmSetup::Out(kReqFrameStart, 0), nullptr) >= 0;
}

bool LmUsbDevice::ReadFrame(CByteImage& out)
{
    Lock lock(m_state.deviceLock);
    int width = 0, height = 0;
    // A format without a frame size gives no frame (not a stale one in a tight loop).
    if (!GetFrameSize(&width, &height))
        return false;
    // The buffer has 8 extra rows. Output row i comes from buffer row (i+4)%height, so with 288
    // rows, row 0 takes buffer row 4 and row 284 takes row 0.
    const int rows = height + 8;
    if (m_state.readBuffer.width != width || m_state.readBuffer.height != rows)
        m_state.readBuffer.Create(width, rows);
    std::shared_ptr<LmTransport> device = Device();
    if (!device || !device->HandleValid() || !IsReady() || m_state.bulkInEp == 0 || m_state.controlEp == 0 ||
        m_state.busy || m_state.readBuffer.IsEmpty()) {
        // When the device cannot be read, the previous output frame is returned, and it may be
        // empty.
        out.Assign(m_state.outputFrame);
        return !out.IsEmpty();
    }
    int length = width * height;
    if (m_state.frameCounter == 0) {
        // The first read after the frame-start request asks for 2048 fewer bytes.
        length -= 2048;
        SendFrameStart();
    }
    const uint32_t timeout = m_state.status[kStSpeed] != 0 ? LmTimings::kFastReadTimeout : LmTimings::kReadTimeout;
    bool done = false;
    if (IsReady()) {
        const LmBulkResult result = device->BulkRead(kFrameEndpoint, m_state.readBuffer.pixels.data, length, timeout);
        if (result.status == LmBulkStatus::Done) {
            // Bytes past a short transfer would be rows of an older frame.
            const int got = std::clamp(result.bytes, 0, length);
            std::memset(m_state.readBuffer.pixels.data + got, 0, static_cast<size_t>(length - got));
            if (m_state.frameImage.Create(width, height, false)) {
                for (int i = 0; i < height; ++i)
                    CopyAligned(m_state.frameImage.rows[i], m_state.readBuffer.rows[(i + 4) % height],
                                static_cast<uint32_t>(width));
                m_state.outputFrame.Assign(m_state.averager.Process(m_state.frameImage));
                ++m_state.frameCounter;
                done = true;
            }
        }
    }
    if (!done) {
        // A failed read yields a freshly created frame of the current size. After a power change
        // the port is reset once.
        m_state.outputFrame.Create(width, height);
        if (m_state.powerChanged) {
            device->ResetPort();
            m_state.powerChanged = false;
        }
    }
    // Rotation follows the cached version on every read, so GetVer's result decides how frames are
    // turned.
    const bool turn = m_state.version > 1;
    m_state.rotateX = turn;
    m_state.rotateY = turn;
    out.Assign(m_state.outputFrame);
    return !out.IsEmpty();
}

void LmUsbDevice::UpdateFps()
{
    Lock lock(m_state.grabLock);
    const uint32_t now = m_clock->Now();
    // Keeps a ring of 32 timestamps, and fps is 32 frames over the time since the call 32 calls
    // back. For example, a delta of 1600 ms gives 20 fps; the first 32 calls report 0.
    const uint32_t slot = m_state.fpsCount % 32;
    ++m_state.fpsCount;
    const uint32_t delta = now - m_state.fpsTicks[slot];
    m_state.fpsTicks[slot] = now;
    if (m_state.fpsCount <= 32)
        m_state.fps = 0;
    else if (delta != 0)
        m_state.fps = 32000.0f / static_cast<float>(delta);
}

void LmUsbDevice::ResetFps()
{
    Lock lock(m_state.grabLock);
    m_state.fpsCount = 0;
    m_state.fps = 0;
    std::fill(std::begin(m_state.fpsTicks), std::end(m_state.fpsTicks), 0u);
}

// ---------------------------------------------------------------------------
// Acquisition

bool LmUsbDevice::StepWait(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // Returns true when the wait ended without a stop, so callers can return it directly as "keep
    // running".
    return !m_clock->WaitFor(lock, m_stopCv, ms, [this] { return m_state.stop.load(); });
}

void LmUsbDevice::AcquisitionThread()
{
    m_state.activityTick = m_clock->Now();
    // With no window the thread ends at once. It also leaves the loop as soon as the window goes
    // away.
    if (!m_windowExists)
        return;
    while (!m_state.stop) {
        AcquireStep();
        if (!m_windowExists)
            break;
    }
}

bool LmUsbDevice::AutoPower()
{
    if (m_state.controlEp == 0)
        return false;
    const bool power = m_state.status[kStPower] != 0;
    // When power-on-sensor is set and no finger is reported, power goes off after kAutoPowerOff of
    // inactivity. Otherwise power is switched on if needed and the activity time is refreshed, and
    // the method returns true only when it has just switched power on.
    if (m_state.status[kStPwrOnSensor] != 0 && m_state.status[kStFinger] == 0) {
        if (power && m_clock->Now() - m_state.activityTick > LmTimings::kAutoPowerOff)
            SetPower(false);
        return false;
    }
    bool switchedOn = false;
    if (!power) {
        SetPower(true);
        switchedOn = true;
    }
    m_state.activityTick = m_clock->Now();
    return switchedOn;
}

bool LmUsbDevice::AcquireStep()
{
    {
        bool noName;
        {
            std::lock_guard<std::mutex> guard(m_nameMutex);
            // The thread waits until OpenDevice has stored a name whose first byte is not zero and
            // whose fourth byte is below 0x80.
            noName = m_state.name[0] == 0 || static_cast<uint8_t>(m_state.name[3]) >= 0x80;
        }
        if (m_state.busy || noName)
            return StepWait(5);
    }
    // With no device counted at open, the thread polls at a slower 200 ms.
    if (m_state.countAtOpen <= 0)
        return StepWait(200);
    CByteImage frame;
    bool taken = false;
    if (!IsReady())
        return StepWait(5);
    if (!IsActive()) {
        ResetFps();
        StepWait(300);
    } else {
        if (m_state.busy) {
            ResetFps();
            return StepWait(1);
        }
        if (!IsReady())
            return StepWait(5);
        // A failed status read drops the shown frame and the rate, then returns without waiting.
        if (!ReadStatus(false)) {
            {
                Lock lock(m_state.grabLock);
                m_state.lastFrame.Free();
                ResetFps();
            }
            m_state.activityTick = m_clock->Now();
            return !m_state.stop;
        }
        if (!IsReady())
            return StepWait(5);
        if (AutoPower()) {
            if (!IsOpen())
                return !m_state.stop;
            ReleaseLastFrame();
            ResetFps();
            if (!StepWait(20))
                return false;
            ReadStatus(false);
        }
        if (!IsReady())
            return StepWait(5);
        if (!IsActive())
            return !m_state.stop;
        // While power is off no frames are read, and the last frame is dropped.
        if (m_state.status[kStPower] == 0) {
            ReleaseLastFrame();
            ResetFps();
            StepWait(5);
        } else {
            if (!IsReady())
                return StepWait(5);
            const bool got = ReadFrame(frame);
            if (!IsReady())
                return StepWait(5);
            if (got) {
                // The frame is stored and the callback runs on this thread with grabLock held, so
                // the callback sees the same frame that GetImage would.
                Lock lock(m_state.grabLock);
                m_state.lastFrame.Assign(frame);
                if (m_state.callback)
                    m_state.callback(m_state.userData, frame.pixels.data, frame.width, frame.height,
                                     m_state.rotateX ? 1 : 0, m_state.rotateY ? 1 : 0);
                taken = true;
            }
        }
    }
    // Tail.
    if (!IsReady())
        return StepWait(5);
    // A step with no new frame clears the last frame, so GetImage and CopyShownFrame fail instead
    // of showing an old image.
    if (!taken) {
        {
            Lock lock(m_state.grabLock);
            m_state.lastFrame.Free();
            ResetFps();
        }
        return StepWait(1);
    }
    // Only steps that produced a frame count toward the frame rate.
    UpdateFps();
    return !m_state.stop;
}

}  // namespace lmusb
