/*
 * Supplies interchangeable time sources behind LmClock, each with Now in milliseconds, Sleep and a
 * condition-variable WaitFor. RealClock follows the steady clock. ScaledClock runs faster than
 * real time by a factor. SteppedClock waits a scaled real time and then moves its own counter by
 * the full requested amount. ManualClock never blocks and moves only when told to. A process-wide
 * default clock is kept under a mutex and is created lazily as a RealClock.
 */
#include "lmusb/lm_clock.h"

#include <chrono>
#include <thread>

namespace lmusb {
namespace {

int64_t MonotonicUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::mutex g_defaultMutex;
std::shared_ptr<LmClock> g_default;

}  // namespace

uint32_t RealClock::Now()
{
    // Milliseconds cut down to 32 bits wrap after about 49.7 days. The callers in this code
    // compare ticks by unsigned subtraction, so a short interval still measures correctly across
    // the wrap.
    return static_cast<uint32_t>(MonotonicUs() / 1000);
}

void RealClock::Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool RealClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                        const std::function<bool()>& wake)
{
    return cv.wait_for(lock, std::chrono::milliseconds(ms), wake);
}

// A factor of zero or less falls back to 1.0, so the divisions by m_factor below never divide by
// zero or by a negative.
ScaledClock::ScaledClock(double factor) : m_factor(factor > 0 ? factor : 1.0), m_startUs(MonotonicUs()) {}

uint32_t ScaledClock::Now()
{
    // Starts high so that "now - 1000" never wraps below the start in tests.
    return 100000u + static_cast<uint32_t>(static_cast<int64_t>((MonotonicUs() - m_startUs) * m_factor / 1000.0));
}

void ScaledClock::Sleep(uint32_t ms)
{
    // With factor 10, Sleep(100) blocks for 10000 microseconds of real time, which is 10 ms.
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 / m_factor)));
}

bool ScaledClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                          const std::function<bool()>& wake)
{
    return cv.wait_for(lock, std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 / m_factor)), wake);
}

int ScaledClock::RealMs(uint32_t ms)
{
    // Rounds to the nearest whole millisecond. With factor 3, 100 gives 33.33 + 0.5, which
    // truncates to 33.
    return static_cast<int>(ms / m_factor + 0.5);
}

SteppedClock::SteppedClock(double factor, uint32_t start) : m_factor(factor > 0 ? factor : 1.0), m_now(start) {}

uint32_t SteppedClock::Now()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_now;
}

void SteppedClock::Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 / m_factor)));
    // The counter moves by the whole requested amount after the shortened real sleep, so Now
    // changes only in steps of what callers asked for.
    Advance(ms);
}

bool SteppedClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                           const std::function<bool()>& wake)
{
    // If wake turns true before the scaled timeout, the counter does not move. On a timeout the
    // counter advances and wake is checked once more with the lock held.
    if (cv.wait_for(lock, std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 / m_factor)), wake))
        return true;
    Advance(ms);
    return wake();
}

int SteppedClock::RealMs(uint32_t ms)
{
    return static_cast<int>(ms / m_factor + 0.5);
}

void SteppedClock::Advance(uint32_t ms)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_now += ms;
}

uint32_t ManualClock::Now()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_now;
}

void ManualClock::Sleep(uint32_t ms)
{
    // Only the counter moves; the yield gives other threads a turn, so a loop that polls this
    // clock can still make progress.
    Advance(ms);
    std::this_thread::yield();
}

bool ManualClock::WaitFor(std::unique_lock<std::mutex>&, std::condition_variable&, uint32_t ms,
                          const std::function<bool()>& wake)
{
    // Ignores the lock and the condition variable and never blocks. It checks wake, advances by
    // ms, and checks once more.
    if (wake())
        return true;
    Advance(ms);
    return wake();
}

void ManualClock::Advance(uint32_t ms)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_now += ms;
}

void ManualClock::Set(uint32_t now)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_now = now;
}

std::shared_ptr<LmClock> DefaultClock()
{
    std::lock_guard<std::mutex> guard(g_defaultMutex);
    // Created on first use. Callers get their own shared_ptr, so they keep the old clock even
    // after SetDefaultClock replaces it.
    if (!g_default)
        g_default = std::make_shared<RealClock>();
    return g_default;
}

void SetDefaultClock(std::shared_ptr<LmClock> clock)
{
    std::lock_guard<std::mutex> guard(g_defaultMutex);
    // Passing null makes the next DefaultClock call create a fresh RealClock.
    g_default = std::move(clock);
}

}  // namespace lmusb
