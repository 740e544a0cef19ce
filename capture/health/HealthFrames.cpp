/*
 * Collects scanner frames for the health measurement and keeps the newest one for display. The USB
 * callback (FrameCallback, then OnUsbFrame) stores a time-stamped copy of each frame while
 * collecting, and always overwrites the latest-frame buffer and sets a ready flag. A worker thread
 * takes that frame with TakeLatest and passes it to a sink until collecting ends. StartCollecting
 * discards earlier frames; StopCollecting moves them out and marks evaluating. One mutex guards
 * the frame data, and the atomic state is also read outside it.
 */
#include "health/HealthFrames.h"

#include <chrono>

#include "image/FastMemory.h"

namespace tessa {

HealthTimings& GetHealthTimings()
{
    static HealthTimings timings;
    return timings;
}

// Uses the tick function from the shared timings when one is set, otherwise steady-clock
// milliseconds cut to 32 bits, which wrap after about 49.7 days.
uint32_t HealthTickNow()
{
    const HealthTimings& timings = GetHealthTimings();
    if (timings.tick)
        return timings.tick();
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void CHealthFrames::StartCollecting()
{
    std::vector<HealthFrame> old;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        old.swap(m_frames);
        m_ready = false;
        m_state = kCollecting;
    }
    // The old frames' memory goes outside the lock.
}

int CHealthFrames::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_frames.size());
}

std::vector<HealthFrame> CHealthFrames::StopCollecting()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_state = kEvaluating;
    // The state changes under the same lock as the move, so OnUsbFrame adds no frame to m_frames
    // once this returns.
    return std::move(m_frames);
}

bool CHealthFrames::OnUsbFrame(const uint8_t* pixels, int width, int height, int rotateX, int rotateY)
{
    // Checked without the lock, so a finished measurement rejects frames quickly.
    if (m_state.load() == kDone)
        return false;
    // Rejects sizes whose product would overflow int, such as 65536 x 65536.
    if (!pixels || width <= 0 || height <= 0 || width > INT_MAX / height)
        return false;
    const uint32_t bytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    // Stamped before waiting for the lock, so the tick is the frame's arrival time.
    const uint32_t tick = HealthTickNow();
    std::lock_guard<std::mutex> guard(m_lock);
    // Checked again under the lock, so a frame racing StopCollecting either lands in the returned
    // vector or is not stored.
    if (m_state.load() == kCollecting) {
        HealthFrame frame;
        frame.tick = tick;
        frame.rotateX = static_cast<uint8_t>(rotateX);
        frame.rotateY = static_cast<uint8_t>(rotateY);
        // If Create fails, the frame is left out of the collection, but the latest-frame buffer
        // below is still updated.
        if (frame.pixels.Create(width, height, false)) {
            CopyAligned(frame.pixels.pixels.data, pixels, bytes);
            m_frames.push_back(std::move(frame));
        }
    }
    // The latest buffer only grows. If it cannot grow, the call returns before ready is set.
    if (m_latest.count < static_cast<int>(bytes) && !m_latest.Resize(static_cast<int>(bytes), false))
        return false;
    CopyAligned(m_latest.data, pixels, bytes);
    m_latestWidth = width;
    m_latestHeight = height;
    m_ready = true;
    // Always false, so FrameCallback always returns 0.
    return false;
}

unsigned char CHealthFrames::FrameCallback(void* user, const uint8_t* pixels, int width, int height, int rotateX,
                                           int rotateY)
{
    return static_cast<CHealthFrames*>(user)->OnUsbFrame(pixels, width, height, rotateX, rotateY) ? 1 : 0;
}

bool CHealthFrames::TakeLatest(std::vector<uint8_t>& buffer, int& width, int& height)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_ready)
        return false;
    // Clearing the flag hands each latest frame to the worker at most once.
    m_ready = false;
    const size_t bytes = static_cast<size_t>(m_latestWidth) * static_cast<size_t>(m_latestHeight);
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    CopyAligned(buffer.data(), m_latest.data, static_cast<uint32_t>(bytes));
    width = m_latestWidth;
    height = m_latestHeight;
    return true;
}

bool CHealthFrames::IsLatestReady() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ready;
}

void CHealthFrameWorker::Start(CHealthFrames& frames, Sink sink)
{
    // Joining first makes the previous thread finish before m_handed is reset and reused.
    Join();
    m_handed = 0;
    // frames and m_handed are passed by reference and must outlive the thread; the sink is moved
    // into it.
    m_thread = std::thread(FrameThreadProc, std::ref(frames), std::move(sink), std::ref(m_handed));
}

void CHealthFrameWorker::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CHealthFrameWorker::FrameThreadProc(CHealthFrames& frames, const Sink& sink, std::atomic<int>& handed)
{
    std::vector<uint8_t> buffer;
    int width = 0, height = 0;
    // The thread ends on its own once the state leaves kCollecting; Join then reclaims it.
    while (frames.State().load() == CHealthFrames::kCollecting) {
        if (frames.TakeLatest(buffer, width, height)) {
            // Drawn outside the lock: the callback keeps appending meanwhile.
            if (sink)
                sink(buffer.data(), width, height);
            ++handed;
        } else {
            // With no new frame, waits kIdleMs before checking again.
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
        }
    }
}

}  // namespace tessa
