/*
 * Gives the scanner core a USB transport on libusb for one vendor and product id. The constructor
 * starts an event thread and blocks until that thread has found the devices already attached,
 * either through hot-plug enumeration or by listing the bus. The thread then runs libusb events in
 * 100 ms slices, lists the bus about once a second when hot-plug is unavailable, and passes queued
 * arrival and removal events to the handler without holding m_mutex. Present devices stay sorted
 * by bus and port path, and Open takes an index into that order. A bulk read is an asynchronous
 * transfer waited on through m_cv, so CancelBulk on another thread can end it.
 */
#include "lmusb/libusb_transport.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace lmusb {
namespace {

constexpr unsigned kControlTimeoutMs = 1000;
// Longest single wait in libusb event handling, which also bounds how long the event thread takes
// to notice m_quit if the interrupt is missed.
constexpr int kEventSliceMs = 100;
constexpr int kPollPeriodMs = 1000;  // without hot-plug support: how often the bus is listed

class LibusbTransport : public LmTransport {
public:
    LibusbTransport(uint16_t vendor, uint16_t product);
    ~LibusbTransport() override;

    int DeviceCount() override;
    bool Open(int index) override;
    void Close() override;
    bool HandleValid() override;
    uint64_t OpenDeviceId() override;
    uint32_t ControlEndpoint() override;
    bool ResetPort() override;
    int ControlTransfer(const LmSetup& setup, uint8_t* data) override;
    bool HasEndpoint(uint8_t address) override;
    LmBulkResult BulkRead(uint8_t endpoint, uint8_t* buffer, int length, uint32_t timeoutMs) override;
    void CancelBulk() override;
    void SetEventHandler(EventHandler handler) override;

private:
    // One matching device that is attached now, holding its own reference, an id from m_nextId
    // that no other entry of this transport shares, and the path used for sorting.
    struct Present {
        libusb_device* device;
        uint64_t id;
        std::vector<uint8_t> place;  // bus, then port numbers
    };

    static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* self);
    static void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer);
    void EventThread();
    bool Matches(libusb_device* device);
    void Arrived(libusb_device* device);  // lock held
    void Left(libusb_device* device);     // lock held
    void PollBus();
    void Deliver();
    void CloseLocked();

    uint16_t m_vendor, m_product;
    libusb_context* m_context = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};

    std::mutex m_mutex;  // leaf
    std::condition_variable m_cv;
    // Set once by the event thread after the first enumeration, and waited for by the constructor.
    bool m_enumerated = false;
    std::vector<Present> m_present;
    std::vector<LmDeviceEvent> m_queued;
    uint64_t m_nextId = 1;
    libusb_device_handle* m_handle = nullptr;
    // Left unchanged by Close, so HandleValid also checks m_handle.
    uint64_t m_openId = 0;
    bool m_claimed = false;
    uint32_t m_endpoint = 0;
    // Each successful Open takes the next number from 1, so ControlEndpoint differs for every
    // opening and stays 0 until the first one.
    uint32_t m_nextEndpoint = 1;
    // Stays set until the next Open, and makes every BulkRead until then return Cancelled at once.
    bool m_cancelled = false;
    // Non-null only while a BulkRead is waiting, which lets CancelBulk find the transfer.
    libusb_transfer* m_pending = nullptr;
    bool m_transferDone = false;

    // Kept apart from m_mutex so Deliver calls the handler without holding m_mutex, and a handler
    // may call methods that take it; SetEventHandler waits here, so once it returns a handler call
    // still running is finished.
    std::mutex m_handlerMutex;
    EventHandler m_handler;
};

LibusbTransport::LibusbTransport(uint16_t vendor, uint16_t product) : m_vendor(vendor), m_product(product)
{
    // With no context no thread starts, so m_present stays empty, DeviceCount gives 0 and Open
    // fails.
    if (libusb_init(&m_context) != LIBUSB_SUCCESS) {
        m_context = nullptr;
        return;
    }
    m_thread = std::thread([this] { EventThread(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    // Blocking here means a DeviceCount right after construction already counts scanners that were
    // attached beforehand.
    m_cv.wait(lock, [this] { return m_enumerated; });
}

LibusbTransport::~LibusbTransport()
{
    // The handler is cleared first so no event reaches the owner during teardown, and the device
    // is closed before the thread stops.
    SetEventHandler(nullptr);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        CloseLocked();
    }
    m_quit = true;
    // Wakes the event thread out of its current wait so it sees m_quit without sitting out the
    // slice.
    if (m_context)
        libusb_interrupt_event_handler(m_context);
    if (m_thread.joinable())
        m_thread.join();
    // After the join nothing else touches m_present, so the references taken in Arrived can be
    // released without the lock.
    for (Present& p : m_present)
        libusb_unref_device(p.device);
    m_present.clear();
    if (m_context)
        libusb_exit(m_context);
}

void LibusbTransport::EventThread()
{
    libusb_hotplug_callback_handle hotplug = 0;
    bool hasHotplug = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
    if (hasHotplug) {
        // Enumerates the scanners present now on this thread, then reports changes.
        hasHotplug = libusb_hotplug_register_callback(
                         m_context,
                         static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                           LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                         LIBUSB_HOTPLUG_ENUMERATE, m_vendor, m_product, LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug, this,
                         &hotplug) == LIBUSB_SUCCESS;
    }
    // Polling covers both a libusb without hot-plug and a failed registration.
    if (!hasHotplug)
        PollBus();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Events queued before m_enumerated is set never reach a handler.
        m_queued.clear();  // what was there at the start is no arrival
        m_enumerated = true;
    }
    m_cv.notify_all();
    int sincePoll = 0;
    while (!m_quit) {
        timeval slice{0, kEventSliceMs * 1000};
        libusb_handle_events_timeout_completed(m_context, &slice, nullptr);
        // sincePoll grows by 100 per slice and reaches 1000 after ten slices, but a slice can end
        // early when events arrive, so polls may come more often than once a second.
        if (!hasHotplug && (sincePoll += kEventSliceMs) >= kPollPeriodMs) {
            sincePoll = 0;
            PollBus();
        }
        Deliver();
    }
    if (hasHotplug)
        libusb_hotplug_deregister_callback(m_context, hotplug);
}

int LIBUSB_CALL LibusbTransport::OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                           void* self)
{
    // Runs on the event thread, from registration with ENUMERATE or from event handling, and takes
    // m_mutex because other threads read m_present; returning 0 keeps the callback registered.
    auto* t = static_cast<LibusbTransport*>(self);
    std::lock_guard<std::mutex> guard(t->m_mutex);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        t->Arrived(device);
    else
        t->Left(device);
    return 0;
}

bool LibusbTransport::Matches(libusb_device* device)
{
    libusb_device_descriptor d{};
    return libusb_get_device_descriptor(device, &d) == LIBUSB_SUCCESS && d.idVendor == m_vendor &&
           d.idProduct == m_product;
}

void LibusbTransport::Arrived(libusb_device* device)
{
    // Every poll calls Arrived for each matching device, so only a device not already listed gets
    // a new id and an Arrival event.
    for (const Present& p : m_present)
        if (p.device == device)
            return;  // reported twice
    // This reference keeps the device valid after PollBus frees its list; it is dropped in Left or
    // in the destructor.
    Present p{libusb_ref_device(device), m_nextId++, {}};
    uint8_t ports[8];
    // At most 8 port numbers are read; when the call fails n is negative and the path is the bus
    // number alone.
    const int n = libusb_get_port_numbers(device, ports, 8);
    p.place.push_back(libusb_get_bus_number(device));
    p.place.insert(p.place.end(), ports, ports + std::max(0, n));
    const uint64_t id = p.id;
    m_present.push_back(std::move(p));
    // Bus 1 ports (2) sorts before bus 1 ports (2, 1), which sorts before bus 2; an arrival can
    // move later devices up one index.
    std::sort(m_present.begin(), m_present.end(), [](const Present& a, const Present& b) {
        return std::lexicographical_compare(a.place.begin(), a.place.end(), b.place.begin(), b.place.end());
    });
    m_queued.push_back({LmDeviceEventKind::Arrival, id});
}

void LibusbTransport::Left(libusb_device* device)
{
    // A device that was never listed produces no event.
    auto it = std::find_if(m_present.begin(), m_present.end(), [device](const Present& p) { return p.device == device; });
    if (it == m_present.end())
        return;
    m_queued.push_back({LmDeviceEventKind::Removal, it->id});
    libusb_unref_device(it->device);
    m_present.erase(it);
}

void LibusbTransport::PollBus()
{
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(m_context, &list);
    std::vector<libusb_device*> now;
    // Descriptors are read before the lock is taken, since matching touches no shared state.
    for (ssize_t i = 0; i < n; ++i)
        if (Matches(list[i]))
            now.push_back(list[i]);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<libusb_device*> gone;
        for (const Present& p : m_present)
            if (std::find(now.begin(), now.end(), p.device) == now.end())
                gone.push_back(p.device);
        // Removed devices are collected first because Left erases from m_present; removals are
        // queued before arrivals.
        for (libusb_device* d : gone)
            Left(d);
        for (libusb_device* d : now)
            Arrived(d);
    }
    if (list)
        libusb_free_device_list(list, 1);
}

void LibusbTransport::Deliver()
{
    std::vector<LmDeviceEvent> events;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The queue is taken under m_mutex and the handler runs without it, so a handler may call
        // Open or DeviceCount.
        events.swap(m_queued);
    }
    if (events.empty())
        return;
    std::lock_guard<std::mutex> guard(m_handlerMutex);
    for (const LmDeviceEvent& e : events)
        if (m_handler)
            m_handler(e);
}

void LibusbTransport::SetEventHandler(EventHandler handler)
{
    std::lock_guard<std::mutex> guard(m_handlerMutex);
    m_handler = std::move(handler);
}

int LibusbTransport::DeviceCount()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(std::min<size_t>(m_present.size(), 255));
}

void LibusbTransport::CloseLocked()
{
    if (!m_handle)
        return;
    // The interface is released only if the claim succeeded, and the null handle makes a repeated
    // call do nothing.
    if (m_claimed)
        libusb_release_interface(m_handle, 0);
    libusb_close(m_handle);
    m_handle = nullptr;
    m_claimed = false;
}

bool LibusbTransport::Open(int index)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    CloseLocked();
    // Each Open clears a cancellation, even an Open that then fails.
    m_cancelled = false;
    if (index < 0 || index >= static_cast<int>(m_present.size()))
        return false;
    const Present& p = m_present[static_cast<size_t>(index)];
    if (libusb_open(p.device, &m_handle) != LIBUSB_SUCCESS) {
        m_handle = nullptr;
        return false;
    }
    libusb_set_auto_detach_kernel_driver(m_handle, 1);
    // Open still succeeds when the claim fails; m_claimed only decides whether CloseLocked
    // releases the interface.
    m_claimed = libusb_claim_interface(m_handle, 0) == LIBUSB_SUCCESS;
    m_openId = p.id;
    m_endpoint = m_nextEndpoint++;
    return true;
}

void LibusbTransport::Close()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    CloseLocked();
}

bool LibusbTransport::HandleValid()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_handle)
        return false;
    // Becomes false once the opened device's removal has been recorded, even though the handle is
    // still held.
    for (const Present& p : m_present)
        if (p.id == m_openId)
            return true;
    return false;
}

uint64_t LibusbTransport::OpenDeviceId()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_openId;
}

uint32_t LibusbTransport::ControlEndpoint()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_endpoint;
}

bool LibusbTransport::ResetPort()
{
    libusb_device_handle* handle;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The handle is copied under the lock and the slow libusb call runs without it, as in
        // ControlTransfer.
        handle = m_handle;
    }
    if (!handle)
        return false;
    const int r = libusb_reset_device(handle);
    if (r == LIBUSB_ERROR_NOT_FOUND) {
        // Re-enumerated: this handle is gone for good.
        std::lock_guard<std::mutex> guard(m_mutex);
        CloseLocked();
    }
    return r == LIBUSB_SUCCESS;
}

int LibusbTransport::ControlTransfer(const LmSetup& setup, uint8_t* data)
{
    libusb_device_handle* handle;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        handle = m_handle;
    }
    if (!handle)
        return -1;
    static uint8_t none[1];
    // Only IN requests move data: an OUT setup goes out with length 0 whatever its length field
    // says, and a zero-length transfer is given a one-byte buffer rather than null.
    const uint16_t length = setup.IsIn() ? setup.Length() : 0;
    // wIndex is built little-endian from setup bytes 4 and 5, so bytes 0x01 and 0x02 give 0x0201.
    const int r = libusb_control_transfer(handle, setup.RequestType(), setup.Request(), setup.Value(),
                                          static_cast<uint16_t>(setup.bytes[4] | setup.bytes[5] << 8),
                                          length && data ? data : none, length, kControlTimeoutMs);
    // Every libusb error becomes -1; on success the result is the number of bytes moved.
    return r < 0 ? -1 : r;
}

bool LibusbTransport::HasEndpoint(uint8_t address)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_handle)
        return false;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(m_handle), &config) != LIBUSB_SUCCESS)
        return false;
    bool found = false;
    // Only the first alternate setting of interface 0 is searched.
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        for (int i = 0; i < alt.bNumEndpoints; ++i)
            if (alt.endpoint[i].bEndpointAddress == address)
                found = true;
    }
    libusb_free_config_descriptor(config);
    return found;
}

void LIBUSB_CALL LibusbTransport::OnTransferDone(libusb_transfer* transfer)
{
    auto* t = static_cast<LibusbTransport*>(transfer->user_data);
    {
        std::lock_guard<std::mutex> guard(t->m_mutex);
        // Setting the flag under the lock keeps the waiter in BulkRead from missing the
        // notification.
        t->m_transferDone = true;
    }
    t->m_cv.notify_all();
}

LmBulkResult LibusbTransport::BulkRead(uint8_t endpoint, uint8_t* buffer, int length, uint32_t timeoutMs)
{
    LmBulkResult result;
    std::unique_lock<std::mutex> lock(m_mutex);
    // With no open device, no buffer or a non-positive length, the default-constructed result is
    // returned.
    if (!m_handle || !buffer || length <= 0)
        return result;
    if (m_cancelled) {
        result.status = LmBulkStatus::Cancelled;
        return result;
    }
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return result;
    libusb_fill_bulk_transfer(transfer, m_handle, endpoint, buffer, length, OnTransferDone, this, timeoutMs);
    m_transferDone = false;
    if (libusb_submit_transfer(transfer) != LIBUSB_SUCCESS) {
        libusb_free_transfer(transfer);
        return result;
    }
    // The wait below releases m_mutex, which lets CancelBulk see m_pending and cancel it.
    m_pending = transfer;
    // Completion, time-out and cancellation all end in the callback: the buffer is
    // free only then.
    m_cv.wait(lock, [this] { return m_transferDone; });
    m_pending = nullptr;
    // Only a completed transfer reports a byte count; a stall, lost device or any other status is
    // Failed.
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        result.status = LmBulkStatus::Done;
        result.bytes = transfer->actual_length;
        break;
    case LIBUSB_TRANSFER_TIMED_OUT:
        result.status = LmBulkStatus::TimedOut;
        break;
    case LIBUSB_TRANSFER_CANCELLED:
        result.status = LmBulkStatus::Cancelled;
        break;
    default:
        result.status = LmBulkStatus::Failed;
        break;
    }
    libusb_free_transfer(transfer);
    return result;
}

void LibusbTransport::CancelBulk()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Set even when no read is running, so the next BulkRead returns Cancelled without submitting
    // anything.
    m_cancelled = true;
    if (m_pending)
        libusb_cancel_transfer(m_pending);
}

}  // namespace

std::unique_ptr<LmTransport> MakeLibusbTransport(uint16_t vendorId, uint16_t productId)
{
    return std::make_unique<LibusbTransport>(vendorId, productId);
}

}  // namespace lmusb
