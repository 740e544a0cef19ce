// Frame reading, averaging, frame rate, GetImage and automatic power over the
// simulated scanner, single-threaded on a manual clock.
#include "lm_test_support.h"
#include "lmusb/sim_bus.h"

#include "../../lmusb/core/sim_frames.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lmusb;

namespace {

class AcquireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.Reset();
        bus.SetClock(clock);
        id = bus.Present()[0];
    }
    void TearDown() override
    {
        device.reset();
        bus.Reset();
    }
    void Make(const std::function<void(SimScannerState&)>& edit = {})
    {
        if (edit)
            bus.Edit(id, edit);
        device = std::make_unique<LmUsbDevice>([] { return SimBus::Instance().MakeTransport(); }, &host, clock);
        host.device = device.get();
        device->SetWindowExists(true);
        device->MakeDeviceObject();
        ASSERT_TRUE(device->OpenDevice());
    }
    std::vector<SimTransfer> Bulk()
    {
        std::vector<SimTransfer> v;
        for (const SimTransfer& t : bus.Log())
            if (t.kind == SimTransfer::Bulk)
                v.push_back(t);
        return v;
    }
    // The transfer before the first bulk read of the log.
    uint8_t RequestBeforeFirstBulk()
    {
        const auto log = bus.Log();
        for (size_t i = 1; i < log.size(); ++i)
            if (log[i].kind == SimTransfer::Bulk)
                return log[i - 1].Request();
        return 0;
    }

    SimBus& bus = SimBus::Instance();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    lmtest::FakeHost host{*clock};
    std::unique_ptr<LmUsbDevice> device;
    uint64_t id = 0;
};

TEST_F(AcquireTest, StreamStartsShortAndRowsComeInOrder)
{
    Make([](SimScannerState& s) {
        s.content = SimContent::Tagged;
        s.status[kStFormat] = 2;
    });
    const int h = 144;
    bus.ClearLog();
    CByteImage first, second;
    ASSERT_TRUE(device->ReadFrame(first));
    ASSERT_TRUE(device->ReadFrame(second));
    auto bulk = Bulk();
    ASSERT_EQ(bulk.size(), 2u);
    EXPECT_EQ(bulk[0].length, 512 * h - 2048);
    EXPECT_EQ(bulk[1].length, 512 * h);
    EXPECT_EQ(RequestBeforeFirstBulk(), kReqFrameStart);
    EXPECT_EQ(bus.CountRequests(kReqFrameStart), 1);
    // The short first transfer r0..r(h-5): the frame is r4.., and r0..r3 at the bottom.
    ASSERT_EQ(first.height, h);
    for (int i = 0; i < h - 8; ++i)
        EXPECT_EQ(first.rows[i][0], i + 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(first.rows[h - 4 + i][0], i);
    // Later transfers start with the previous frame's last four rows, which end up at
    // the bottom: rows 0..h-5 of frame 1, then rows h-4..h-1 of frame 0.
    for (int i = 0; i < h - 4; ++i) {
        EXPECT_EQ(second.rows[i][0], i);
        EXPECT_EQ(second.rows[i][2], 1);
    }
    for (int i = h - 4; i < h; ++i) {
        EXPECT_EQ(second.rows[i][0], i);
        EXPECT_EQ(second.rows[i][2], 0);
    }
    // A power change starts the stream again.
    EXPECT_TRUE(device->SetPower(true));
    bus.ClearLog();
    device->ReadFrame(first);
    EXPECT_EQ(RequestBeforeFirstBulk(), kReqFrameStart);
    EXPECT_EQ(Bulk()[0].length, 512 * h - 2048);
}

// The pulse measurement's round: format 0, format 2 for 20 s, format 0 again. After
// each switch the next reads deliver frames at once, their rows in step.
TEST_F(AcquireTest, AFormatSwitchKeepsTheStreamGoingInTheNewHeight)
{
    Make([](SimScannerState& s) { s.content = SimContent::Tagged; });
    // One frame of the current format: its time on the clock and whether it came whole
    // and in order (row i is raster row i, the last four rows from the frame before).
    auto readInStep = [&](int h) {
        const uint32_t before = clock->Now();
        bus.ClearLog();
        CByteImage frame;
        EXPECT_TRUE(device->ReadFrame(frame));
        const SimTransfer read = Bulk().back();
        EXPECT_EQ(read.result, read.length) << "a read that timed out";
        bool inStep = frame.height == h;
        for (int i = 0; inStep && i < h; ++i)
            inStep = frame.rows[i][0] == (i & 0xFF) && frame.rows[i][1] == (i >> 8) && frame.rows[i][3] == 0xA5;
        EXPECT_TRUE(inStep) << "height " << h;
        return clock->Now() - before;
    };
    CByteImage first;
    ASSERT_TRUE(device->ReadFrame(first));  // a stream's first frame is not yet in step
    for (int k = 0; k < 3; ++k)
        readInStep(576);
    ASSERT_TRUE(device->SetFormat(2));
    const uint32_t start = clock->Now();
    for (int k = 0; clock->Now() - start < 20000; ++k) {
        const uint32_t took = readInStep(144);
        if (k > 0) {
            ASSERT_EQ(took, 20u);  // 144 rows at 7200 a second
        }
    }
    ASSERT_TRUE(device->SetFormat(0));
    for (int k = 0; k < 5; ++k)
        EXPECT_LE(readInStep(576), 80u) << k;  // no longer than a frame of 576 rows
    EXPECT_GT(bus.Snapshot(id).skippedFrames, 0);  // the settling time's frames
}

TEST_F(AcquireTest, TimeOutGivesABlackFrameAndOnePortResetAfterAPowerChange)
{
    Make([](SimScannerState& s) {
        s.status[kStFormat] = 1;
        s.faults.bulkTimeouts = 2;
    });
    CByteImage frame;
    for (int k = 0; k < 2; ++k) {
        const uint32_t before = clock->Now();
        ASSERT_TRUE(device->ReadFrame(frame));
        EXPECT_EQ(clock->Now() - before, 1000u);  // normal speed: 1000 ms
        ASSERT_EQ(frame.width, 512);
        ASSERT_EQ(frame.height, 288);
        EXPECT_TRUE(std::all_of(frame.pixels.begin(), frame.pixels.end(), [](uint8_t p) { return p == 0; }));
    }
    EXPECT_EQ(bus.Snapshot(id).portResets, 1);
    ASSERT_TRUE(device->ReadFrame(frame));  // the stream goes on
    EXPECT_FALSE(std::all_of(frame.pixels.begin(), frame.pixels.end(), [](uint8_t p) { return p == 0; }));
    // Fast reads wait 350 ms.
    EXPECT_TRUE(device->SetSpeed(1));
    bus.Edit(id, [](SimScannerState& s) { s.faults.bulkTimeouts = 1; });
    const uint32_t before = clock->Now();
    device->ReadFrame(frame);
    EXPECT_EQ(clock->Now() - before, 350u);
}

TEST_F(AcquireTest, ShortTransferIsZeroFilledAndFormatAboveThreeGivesNoFrame)
{
    Make([](SimScannerState& s) {
        s.content = SimContent::Bare;
        s.noise = false;
        s.seam = false;
        s.status[kStFormat] = 2;
    });
    CByteImage frame;
    device->ReadFrame(frame);
    bus.Edit(id, [](SimScannerState& s) { s.faults.shortRead = 512 * 10; });
    ASSERT_TRUE(device->ReadFrame(frame));
    // Transfer rows 0..9 arrived; the frame shows them at rows 0..5 and 140..143.
    for (int y = 0; y < 144; ++y) {
        const bool arrived = y < 6 || y >= 140;
        EXPECT_EQ(frame.rows[y][100], arrived ? 226 : 0) << y;
    }
    device->SetFormat(7);
    EXPECT_FALSE(device->ReadFrame(frame));
}

TEST(LmFrameAverager, RunningMeanOverTheLastFrames)
{
    auto frameOf = [](uint8_t v) {
        CByteImage f;
        f.Create(4, 2);
        std::fill(f.pixels.begin(), f.pixels.end(), v);
        return f;
    };
    LmFrameAverager avg;
    avg.SetDepth(4);
    const uint8_t in[] = {100, 200, 60, 20, 220};
    const uint8_t out[] = {100, 150, 120, 95, 125};
    for (int i = 0; i < 5; ++i) {
        CByteImage f = frameOf(in[i]);
        EXPECT_EQ(avg.Process(f).pixels[7], out[i]) << i;
    }
    // A new depth (SetSmooth) starts over.
    avg.SetDepth(4);
    CByteImage f = frameOf(40);
    EXPECT_EQ(avg.Process(f).pixels[0], 40);
    for (int depth : {0, 1}) {
        avg.SetDepth(depth);
        CByteImage a = frameOf(100), b = frameOf(200);
        avg.Process(a);
        EXPECT_EQ(&avg.Process(b), &b);
    }
    // A depth that cannot be held passes frames unchanged.
    avg.SetDepth(255);
    CByteImage huge;
    ASSERT_TRUE(huge.Create(65536, 512));
    EXPECT_EQ(&avg.Process(huge), &huge);
}

TEST_F(AcquireTest, FrameRateOverThirtyTwoFrames)
{
    Make();
    device->ResetFps();
    for (int frame = 1; frame <= 33; ++frame) {
        device->UpdateFps();
        EXPECT_EQ(device->GetFps(), frame <= 32 ? 0.0f : 32.0f) << frame;
        if (frame < 33)
            clock->Advance(frame == 32 ? 1000 - 31 * 31 : 31);
    }
    // A zero tick difference leaves the rate as it was.
    for (int k = 0; k < 40; ++k)
        device->UpdateFps();
    EXPECT_TRUE(std::isfinite(device->GetFps()));
}

// Frames of a pattern that does not change from frame to frame, so the second frame of
// a stream is exact.
void Pattern(int64_t, int height, uint8_t* p)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 512; ++x)
            p[y * 512 + x] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
    p[0] = 1;
    p[1] = 2;
    p[512] = 2;
    p[513] = 2;
}

TEST_F(AcquireTest, GetImageScalesTheLastFrame)
{
    Make([](SimScannerState& s) {
        s = SimBus::DefaultScanner(1);
        s.content = SimContent::Custom;
        s.customFrame = Pattern;
    });
    std::vector<uint8_t> dst(1024 * 576, 0xCC);
    EXPECT_FALSE(device->GetImage(dst.data(), 512, 576));  // no frame yet
    device->AcquireStep();
    device->AcquireStep();
    std::vector<uint8_t> frame(512 * 576);
    Pattern(0, 576, frame.data());
    auto at = [&](int x, int y) { return frame[y * 512 + x]; };

    ASSERT_TRUE(device->GetImage(dst.data(), 512, 576));
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), dst.begin()));

    ASSERT_TRUE(device->GetImage(dst.data(), 256, 288));
    EXPECT_EQ(dst[0], 2);  // 1, 2, 2, 2 rounds to 2
    for (int y = 1; y < 288; y += 37)
        for (int x = 0; x < 256; x += 29) {
            const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
            EXPECT_EQ(dst[y * 256 + x], (sum + 2) / 4) << x << "," << y;
        }

    ASSERT_TRUE(device->GetImage(dst.data(), 1024, 576));
    for (int y = 0; y < 576; y += 41)
        for (int x = 0; x < 1024; x += 17)
            EXPECT_EQ(dst[y * 1024 + x], at(x / 2, y));

    ASSERT_TRUE(device->GetImage(dst.data(), 640, 400));
    for (int y = 0; y < 400; y += 23)
        for (int x = 0; x < 640; x += 31)
            EXPECT_EQ(dst[y * 640 + x], at(x * 512 / 640, y * 576 / 400));

    // Bad arguments leave dst alone.
    std::fill(dst.begin(), dst.end(), 0xCC);
    EXPECT_FALSE(device->GetImage(nullptr, 512, 576));
    EXPECT_FALSE(device->GetImage(dst.data(), 0, 576));
    EXPECT_FALSE(device->GetImage(dst.data(), 512, -1));
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0xCC; }));
}

struct Seen {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0, rx = -1, ry = -1, calls = 0;
};

unsigned char Keep(void* user, const uint8_t* pixels, int w, int h, int rx, int ry)
{
    auto* s = static_cast<Seen*>(user);
    s->pixels.assign(pixels, pixels + static_cast<size_t>(w) * h);
    s->width = w;
    s->height = h;
    s->rx = rx;
    s->ry = ry;
    ++s->calls;
    return 0;
}

// Read bottom row first, GetImage shows the generated print upright and unmirrored on
// both versions; version 2 sends it turned and says so to the callback.
TEST_F(AcquireTest, OrientationOfBothVersions)
{
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        bus.Reset();
        bus.SetClock(clock);
        id = bus.Present()[0];
        Make([version](SimScannerState& s) {
            s = SimBus::DefaultScanner(version);
            s.noise = s.pulse = s.seam = false;
            s.status[kStFormat] = 1;
            s.paced = false;
        });
        Seen seen;
        device->SetCallbackOnImage(Keep, &seen);
        device->AcquireStep();
        device->AcquireStep();
        std::vector<uint8_t> image(512 * 288);
        ASSERT_TRUE(device->GetImage(image.data(), 512, 288));
        const std::vector<uint8_t>& picture = SimPrint(0, 288);
        // The last four rows of a frame come from the one before: the same picture here.
        for (int y = 0; y < 288; ++y)
            ASSERT_TRUE(std::equal(picture.begin() + y * 512, picture.begin() + (y + 1) * 512,
                                   image.begin() + (287 - y) * 512))
                << "picture row " << y;
        EXPECT_EQ(seen.rx, version == 2 ? 1 : 0);
        EXPECT_EQ(seen.ry, version == 2 ? 1 : 0);
        std::vector<uint8_t> turned(seen.pixels.rbegin(), seen.pixels.rend());
        EXPECT_EQ(version == 2 ? turned : seen.pixels, image);
        device->SetCallbackOnImage(nullptr, nullptr);
        device.reset();
    }
}

TEST_F(AcquireTest, AutoPowerOffWithoutFingerAndOnWithOne)
{
    Make([](SimScannerState& s) {
        s.status[kStFormat] = 2;
        s.finger = false;
    });
    EXPECT_TRUE(device->SetPwrOnSensor(true));
    ASSERT_TRUE(device->ReadStatus(true));
    const uint32_t start = device->State().activityTick;
    clock->Set(start + 10000);
    EXPECT_FALSE(device->AutoPower());
    EXPECT_EQ(bus.Snapshot(id).status[kStPower], 1);
    clock->Set(start + 10001);
    bus.ClearLog();
    EXPECT_FALSE(device->AutoPower());
    EXPECT_EQ(bus.Snapshot(id).status[kStPower], 0);
    ASSERT_GE(bus.CountRequests(kReqPower), 1);
    EXPECT_EQ(bus.Log().back().Value(), 0);
    // A finger: on again, and the next read starts a stream.
    bus.Edit(id, [](SimScannerState& s) { s.finger = true; });
    clock->Advance(10);
    ASSERT_TRUE(device->ReadStatus(false));
    EXPECT_TRUE(device->AutoPower());
    EXPECT_EQ(bus.Snapshot(id).status[kStPower], 1);
    bus.ClearLog();
    CByteImage frame;
    device->ReadFrame(frame);
    EXPECT_EQ(RequestBeforeFirstBulk(), kReqFrameStart);
    EXPECT_EQ(Bulk()[0].length, 512 * 144 - 2048);
}

TEST_F(AcquireTest, StopCommitsAPendingChangeAtOnceThenPowersOffAndCloses)
{
    Make();
    device->SetBr(50);
    bus.ClearLog();
    const uint32_t t = clock->Now();
    device->Stop();
    const auto log = bus.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].Request(), kReqCommit);
    EXPECT_EQ(log[0].time, t);
    EXPECT_EQ(log[1].Request(), kReqPower);
    EXPECT_EQ(log[1].Value(), 0);
    EXPECT_FALSE(device->IsOpen());
    std::vector<uint8_t> dst(512 * 576);
    EXPECT_FALSE(device->GetImage(dst.data(), 512, 576));
}

TEST_F(AcquireTest, ScannerWithoutFrameEndpointIsOpenButInactive)
{
    Make([](SimScannerState& s) { s.bulkEndpoint = false; });
    EXPECT_TRUE(device->IsOpen());
    EXPECT_FALSE(device->IsActive());
    EXPECT_FALSE(device->ReadStatus(true));
    const uint32_t before = clock->Now();
    device->AcquireStep();
    EXPECT_EQ(clock->Now() - before, 301u);  // 300 ms, then the 1 ms tail
    EXPECT_TRUE(bus.Log().empty() || Bulk().empty());
}

}  // namespace
