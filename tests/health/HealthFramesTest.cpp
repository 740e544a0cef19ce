// The measurement's frames between the acquisition thread, the relief's worker and
// the GUI thread, and its arithmetic. Free of Qt: runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "health/HealthFrames.h"
#include "health/HealthRule.h"

using namespace tessa;

namespace {

// Ticks the test hands out, restored afterwards.
struct DrivenTicks {
    std::atomic<uint32_t> now{1000};
    DrivenTicks()
    {
        GetHealthTimings().tick = [this] { return now.load(); };
    }
    ~DrivenTicks() { GetHealthTimings().tick = nullptr; }
};

std::vector<uint8_t> Frame(int width, int height, uint8_t first)
{
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height, 7);
    frame[0] = first;
    return frame;
}

}  // namespace

TEST(HealthRule, PulseIsTheMeanOfTheMiddlePairAndHealthTheShareWithinFivePercent)
{
    auto fill = [](float low, float high) {
        HealthEstimates e{};
        for (int i = 0; i < kHealthEstimateCount; ++i)
            e[i] = i < kHealthEstimateCount / 2 ? low : high;
        return e;
    };
    HealthEstimates mixed = fill(100.0f, 100.0f);
    mixed[0] = 95.0f;   // exactly 5 % below: inside
    mixed[1] = 105.0f;  // exactly 5 % above: inside
    mixed[2] = 94.9f;   // outside
    mixed[3] = 0.0f;    // outside
    mixed[4] = 300.0f;  // outside, and not in the middle pair
    const struct {
        const char* name;
        HealthEstimates estimates;
        float pulse, health;
    } cases[] = {
        {"all 72", fill(72.0f, 72.0f), 72.0f, 100.0f},
        {"ten 60, ten 90", fill(60.0f, 90.0f), 75.0f, 0.0f},
        {"all 0", fill(0.0f, 0.0f), 0.0f, 0.0f},  // 0 / 0 counts as outside
        {"edges", mixed, 100.0f, 85.0f},
    };
    for (const auto& c : cases) {
        const HealthResult r = EvaluateEstimates(c.estimates);
        EXPECT_FLOAT_EQ(r.pulse, c.pulse) << c.name;
        EXPECT_FLOAT_EQ(r.health, c.health) << c.name;
    }
}

TEST(HealthRule, FrameRateIsAFloatingQuotientOverTheTickSpan)
{
    // 21 ms a frame: an integer quotient would give 47, two percent off.
    EXPECT_NEAR(HealthFrameRate(1024, 5000, 5000 + 1023 * 21), 47.619, 0.001);
    EXPECT_NEAR(HealthFrameRate(300, 0, 299 * 20), 50.0, 1e-4);
    // The tick count wraps between the first and the last frame.
    EXPECT_NEAR(HealthFrameRate(1024, 0xFFFFFFF0u, 0xFFFFFFF0u + 1023u * 20u), 50.0, 1e-4);
    EXPECT_EQ(HealthFrameRate(1024, 777, 777), 0.0f);  // no time passed
    EXPECT_EQ(HealthFrameRate(1, 0, 20), 0.0f);
}

TEST(HealthFrames, CollectsStampedCopiesOnlyWhileCollecting)
{
    DrivenTicks ticks;
    CHealthFrames frames;
    const auto a = Frame(16, 8, 1);
    // Before the first start the frames are done: nothing is kept.
    frames.OnUsbFrame(a.data(), 16, 8, 0, 0);
    EXPECT_EQ(frames.Count(), 0);
    EXPECT_FALSE(frames.IsLatestReady());

    frames.StartCollecting();
    EXPECT_EQ(frames.State().load(), CHealthFrames::kCollecting);
    ticks.now = 2000;
    EXPECT_EQ(CHealthFrames::FrameCallback(&frames, a.data(), 16, 8, 1, 1), 0);
    ticks.now = 2020;
    const auto b = Frame(16, 8, 2);
    frames.OnUsbFrame(b.data(), 16, 8, 1, 1);
    frames.OnUsbFrame(nullptr, 16, 8, 0, 0);  // nothing to copy
    frames.OnUsbFrame(b.data(), 0, 8, 0, 0);
    EXPECT_EQ(frames.Count(), 2);

    // Evaluating: the list is taken whole; later frames still refresh the latest
    // buffer (for the relief) but join no list.
    std::vector<HealthFrame> taken = frames.StopCollecting();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].tick, 2000u);
    EXPECT_EQ(taken[1].tick, 2020u);
    EXPECT_EQ(taken[1].rotateY, 1);
    EXPECT_EQ(taken[0].pixels.pixels.data[0], 1);
    EXPECT_EQ(taken[1].pixels.pixels.data[0], 2);
    EXPECT_EQ(taken[1].pixels.width, 16);
    const auto big = Frame(32, 8, 3);  // the latest buffer grows
    frames.OnUsbFrame(big.data(), 32, 8, 0, 0);
    EXPECT_EQ(frames.Count(), 0);

    std::vector<uint8_t> buffer;
    int w = 0, h = 0;
    ASSERT_TRUE(frames.TakeLatest(buffer, w, h));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_FALSE(frames.TakeLatest(buffer, w, h));  // taken once

    frames.SetDone();
    frames.OnUsbFrame(a.data(), 16, 8, 0, 0);
    EXPECT_FALSE(frames.IsLatestReady());

    // A new start begins with an empty list.
    frames.StartCollecting();
    frames.OnUsbFrame(a.data(), 16, 8, 0, 0);
    EXPECT_EQ(frames.Count(), 1);
}

TEST(HealthFrames, CallbackWorkerAndEvaluationMeetUnderOneLock)
{
    // The acquisition thread streams frames, the worker hands the latest ones on, the
    // GUI thread ends the collection: afterwards no frame joins the list and the
    // worker leaves by itself.
    CHealthFrames frames;
    frames.StartCollecting();
    std::atomic<bool> streaming{true};
    std::atomic<int> sent{0};
    std::thread acquisition([&] {
        std::vector<uint8_t> frame(64 * 32);
        for (int n = 0; streaming; ++n) {
            frame.assign(frame.size(), static_cast<uint8_t>(n));
            CHealthFrames::FrameCallback(&frames, frame.data(), 64, 32, 0, 0);
            ++sent;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::atomic<int> drawn{0};
    std::atomic<bool> uniform{true};
    CHealthFrameWorker worker;
    worker.Start(frames, [&](const uint8_t* pixels, int width, int height) {
        // A frame is never half overwritten: every byte is the same.
        for (int i = 1; i < width * height; ++i)
            if (pixels[i] != pixels[0])
                uniform = false;
        ++drawn;
    });
    // At least one frame drawn, whenever the worker gets its turn.
    while (frames.Count() < 100 || drawn == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::vector<HealthFrame> taken = frames.StopCollecting();
    worker.Join();
    const int handed = worker.FramesHanded();
    EXPECT_GE(taken.size(), 100u);
    for (size_t i = 1; i < taken.size(); ++i)
        EXPECT_EQ(static_cast<uint8_t>(taken[i].pixels.pixels.data[0] - taken[i - 1].pixels.pixels.data[0]), 1);

    const int sentAtStop = sent;
    while (sent < sentAtStop + 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(frames.Count(), 0);
    EXPECT_EQ(worker.FramesHanded(), handed);
    frames.SetDone();
    streaming = false;
    acquisition.join();
    EXPECT_GT(drawn.load(), 0);
    EXPECT_TRUE(uniform);
}
