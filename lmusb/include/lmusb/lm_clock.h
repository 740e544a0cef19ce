// The one clock of the scanner library: millisecond ticks and every wait. The
// library's periods (settle times, commit delay, frame time-outs) are fixed; tests
// make them short by giving a faster clock, never by changing the periods.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace lmusb {

class LmClock {
public:
    virtual ~LmClock() = default;
    // Milliseconds on this clock; wraps like a 32-bit tick count.
    virtual uint32_t Now() = 0;
    virtual void Sleep(uint32_t ms) = 0;
    // Waits on cv (lock held on entry and on return) until wake() holds or ms of this
    // clock have passed; returns wake().
    virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                         const std::function<bool()>& wake) = 0;
    // Real milliseconds for a period of this clock (for timers of the window system).
    virtual int RealMs(uint32_t ms) = 0;
};

// Wall time (a monotonic clock).
class RealClock : public LmClock {
public:
    uint32_t Now() override;
    void Sleep(uint32_t ms) override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                 const std::function<bool()>& wake) override;
    int RealMs(uint32_t ms) override { return static_cast<int>(ms); }
};

// Runs `factor` times faster than wall time: a 3000 ms period passes in 3000 / factor
// real milliseconds. For tests that run real threads.
class ScaledClock : public LmClock {
public:
    explicit ScaledClock(double factor);
    uint32_t Now() override;
    void Sleep(uint32_t ms) override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                 const std::function<bool()>& wake) override;
    int RealMs(uint32_t ms) override;

private:
    double m_factor;
    int64_t m_startUs;
};

// Time that moves only when someone sleeps or waits (by exactly that long) or when the
// test advances it: exact and instant, for single-threaded tests.
class ManualClock : public LmClock {
public:
    explicit ManualClock(uint32_t start = 100000) : m_now(start) {}
    uint32_t Now() override;
    void Sleep(uint32_t ms) override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                 const std::function<bool()>& wake) override;
    int RealMs(uint32_t) override { return 0; }
    void Advance(uint32_t ms);
    void Set(uint32_t now);

private:
    std::mutex m_mutex;
    uint32_t m_now;
};

// Time that moves only by the waits made on it, each of which also lasts its length
// divided by `factor` in real time. A thread that is slow because the machine is busy
// finds the clock where it left it, so a paced simulated scanner never runs ahead of
// its reader and a frame's tick is the time its rows were due. For tests that run real
// threads and need the same frames on any machine; a wait cut short by its wake
// condition moves no time.
class SteppedClock : public LmClock {
public:
    explicit SteppedClock(double factor, uint32_t start = 100000);
    uint32_t Now() override;
    void Sleep(uint32_t ms) override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                 const std::function<bool()>& wake) override;
    int RealMs(uint32_t ms) override;

private:
    void Advance(uint32_t ms);

    double m_factor;
    std::mutex m_mutex;
    uint32_t m_now;
};

// The clock that controls made from now on use (a RealClock unless a test set another).
std::shared_ptr<LmClock> DefaultClock();
void SetDefaultClock(std::shared_ptr<LmClock> clock);  // null: back to a RealClock

}  // namespace lmusb
