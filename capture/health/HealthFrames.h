// The frames of a pulse and health measurement: the scanner's acquisition thread
// appends tick-stamped copies and refreshes the latest-frame buffer, the relief's
// worker takes the latest frame, and the GUI thread ends the collection by taking the
// whole list. One lock guards the list, the latest frame and its ready flag.
// Free of Qt, so the threaded parts run under ThreadSanitizer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "image/AlignedImage.h"

namespace tessa {

// The measurement's fixed waits and its tick source: one place where tests shorten
// the waits or drive the ticks.
struct HealthTimings {
    int collectMs = 20000;  // timer 5 after the start
    int waitMs = 2000;      // timer 5 again while more frames are wanted
    int settleMs = 1000;    // after the scanner's settings are sent
    // Milliseconds of the tick count a frame is stamped with (wraps like one);
    // empty: a steady clock.
    std::function<uint32_t()> tick;
};

HealthTimings& GetHealthTimings();
uint32_t HealthTickNow();

struct HealthFrame {
    uint32_t tick = 0;
    uint8_t rotateX = 0;
    uint8_t rotateY = 0;
    CByteImage pixels;
};

class CHealthFrames {
public:
    enum State : int { kCollecting = 0, kEvaluating = 1, kDone = 2 };

    CHealthFrames() = default;
    CHealthFrames(const CHealthFrames&) = delete;
    CHealthFrames& operator=(const CHealthFrames&) = delete;

    // The state word: 0 collecting, 1 evaluating, 2 done (the progress window closes).
    // Done until the first start.
    std::atomic<int>& State() { return m_state; }

    // A new collection: the list emptied, then collecting.
    void StartCollecting();
    int Count() const;
    // Collecting ends: the state becomes evaluating and the list moves out in the
    // same step, so no frame arrives after the list was taken.
    std::vector<HealthFrame> StopCollecting();
    // Done: callbacks still in flight return at once.
    void SetDone() { m_state = kDone; }

    // On the acquisition thread: a copy into the list while collecting and into the
    // latest-frame buffer while not done. Always false (the library ignores it).
    bool OnUsbFrame(const uint8_t* pixels, int width, int height, int rotateX, int rotateY);
    // The scanner library's frame callback; user is a CHealthFrames.
    static unsigned char FrameCallback(void* user, const uint8_t* pixels, int width, int height, int rotateX,
                                       int rotateY);

    // The relief's worker: when a frame waits, copies it into buffer (grown as
    // needed), clears the ready flag and returns true.
    bool TakeLatest(std::vector<uint8_t>& buffer, int& width, int& height);
    bool IsLatestReady() const;

private:
    mutable std::mutex m_lock;
    std::vector<HealthFrame> m_frames;
    CAlignedArray<uint8_t> m_latest;  // reused; grown when a frame is larger
    int m_latestWidth = 0;
    int m_latestHeight = 0;
    bool m_ready = false;
    std::atomic<int> m_state{kDone};
};

// The relief's frame worker of a measurement with the 3D view: hands every new latest
// frame to the sink while the frames are collected, and ends by itself when
// collecting ends.
class CHealthFrameWorker {
public:
    using Sink = std::function<void(const uint8_t* pixels, int width, int height)>;
    static constexpr int kIdleMs = 5;

    CHealthFrameWorker() = default;
    ~CHealthFrameWorker() { Join(); }
    CHealthFrameWorker(const CHealthFrameWorker&) = delete;
    CHealthFrameWorker& operator=(const CHealthFrameWorker&) = delete;

    void Start(CHealthFrames& frames, Sink sink);
    // Waits until the worker has left (it leaves once the state is no longer 0).
    void Join();
    bool IsStarted() const { return m_thread.joinable(); }
    int FramesHanded() const { return m_handed.load(); }

private:
    static void FrameThreadProc(CHealthFrames& frames, const Sink& sink, std::atomic<int>& handed);

    std::thread m_thread;
    std::atomic<int> m_handed{0};
};

}  // namespace tessa
