// The simulated scanner bus and the libusb transport without scanners.
#include "lm_test_support.h"
#include "lmusb/libusb_transport.h"
#include "lmusb/sim_bus.h"

#include <gtest/gtest.h>

#include <thread>

using namespace lmusb;

namespace {

// Shares the SimBus singleton with every test in the process, so each test starts and ends with a
// reset.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.Reset();
        // The manual clock makes paced reads and time-outs advance the test's own clock instead of
        // waiting.
        bus.SetClock(clock);
    }
    void TearDown() override { bus.Reset(); }

    // Opens the only scanner and powers it.
    std::unique_ptr<LmTransport> OpenPowered(int format)
    {
        auto t = bus.MakeTransport();
        EXPECT_TRUE(t->Open(0));
        EXPECT_EQ(t->ControlTransfer(LmSetup::Out(kReqPower, 1), nullptr), 0);
        EXPECT_EQ(t->ControlTransfer(LmSetup::Out(kReqFormat, static_cast<uint16_t>(format)), nullptr), 0);
        return t;
    }

    // A reference to the process-wide bus: scanners, faults and the transfer log all live there.
    SimBus& bus = SimBus::Instance();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(SimTest, EveryRequestWithItsLengths)
{
    auto t = bus.MakeTransport();
    ASSERT_EQ(t->DeviceCount(), 1);
    ASSERT_TRUE(t->Open(0));
    EXPECT_TRUE(t->HasEndpoint(kFrameEndpoint));
    EXPECT_FALSE(t->HasEndpoint(0x81));
    // The data buffer is reused by all rows, so the checks after the loop see the final status
    // read.
    uint8_t data[32] = {};
    struct Case {
        LmSetup setup;
        int result;
    } cases[] = {
        {LmSetup::Out(kReqFrameStart, 0), 0},    {LmSetup::Out(kReqFormat, 2), 0},
        {LmSetup::Out(kReqPower, 1), 0},         {LmSetup::Out(kReqExposure, 0x33), 0},
        {LmSetup::Out(kReqBrightness, 0x44), 0}, {LmSetup::Out(kReqSpeed, 1), 0},
        {LmSetup::In(kReqReadRegisters, 32, 9), 9}, {LmSetup::In(kReqStatus, 0, 16), 16},
        {LmSetup::Out(kReqPowerOnSensor, 1), 0}, {LmSetup::Out(kReqLed, 0x0101), 0},
        {LmSetup::Out(kReqWriteRegister, 0x3003), 0}, {LmSetup::Out(kReqCommit, 0), 0},
        {LmSetup::Out(0xC1, 0), -1},             // unknown code
        {LmSetup::In(kReqPower, 1, 4), -1},      // wrong direction
        {LmSetup::Out(kReqSleep, 1), 0},
        {LmSetup::In(kReqStatus, 0, 16), -1},    // asleep: only 0xBD answers
        {LmSetup::Out(kReqSleep, 0), 0},
        {LmSetup::In(kReqStatus, 0, 16), 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t->ControlTransfer(c.setup, data), c.result) << std::hex << int(c.setup.Request());
    // commits counts the 0xDB packets the scanner received.
    const SimScannerState s = bus.Snapshot(bus.Present()[0]);
    EXPECT_EQ(data[kStSignature], kStatusSignature);
    // The register write 0x3003 put 3 into register 0x30, which shows up as the status version
    // byte.
    EXPECT_EQ(data[kStVersion], 3);  // register 0x30 written
    EXPECT_EQ(data[kStFormat], 2);
    EXPECT_EQ(data[kStExposure], 0x33);
    EXPECT_EQ(data[kStBrightness], 0x44);
    EXPECT_EQ(data[kStLed0 + 1], 1);
    EXPECT_EQ(data[kStFinger], 1);
    EXPECT_EQ(s.commits, 1);
    const std::vector<SimTransfer> log = bus.Log();
    // Every transfer is logged, the refused ones included, so there is one entry per row.
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_EQ(log[6].data.size(), 9u);
    // The register read's data starts with one extra byte before the eight name characters.
    EXPECT_EQ(std::string(log[6].data.begin() + 1, log[6].data.end()), "LMSC0020");
    // The log records the calling thread, because the sim answers control transfers on that
    // thread.
    EXPECT_EQ(log[0].thread, std::this_thread::get_id());
}

TEST_F(SimTest, TaggedRowsRunOnAcrossReads)
{
    // Tagged content marks each row, and unpaced reads return at once without advancing the clock.
    bus.Edit(bus.Present()[0], [](SimScannerState& s) {
        s.content = SimContent::Tagged;
        s.paced = false;
    });
    auto t = OpenPowered(2);
    // Format 2 gives 144 rows of 512 bytes.
    const int h = 144;
    std::vector<uint8_t> buf(512 * (h + 8));
    t->ControlTransfer(LmSetup::Out(kReqFrameStart, 0), nullptr);
    // 512*h - 2048 is four rows short of a frame, so this read ends after rows 0..139 of frame 0.
    LmBulkResult r = t->BulkRead(kFrameEndpoint, buf.data(), 512 * h - 2048, 1000);
    ASSERT_EQ(r.status, LmBulkStatus::Done);
    ASSERT_EQ(r.bytes, 512 * h - 2048);
    // In a tagged row, byte 0 is the row number, byte 2 the frame number, and byte 3 is 0xA5.
    for (int row = 0; row < h - 4; ++row) {
        EXPECT_EQ(buf[row * 512], row);
        EXPECT_EQ(buf[row * 512 + 2], 0);  // frame 0
        EXPECT_EQ(buf[row * 512 + 3], 0xA5);
    }
    // A whole frame's length picks up rows 140..143 of frame 0 and then rows 0..139 of frame 1, so
    // rows continue across reads.
    r = t->BulkRead(kFrameEndpoint, buf.data(), 512 * h, 1000);
    ASSERT_EQ(r.bytes, 512 * h);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(buf[row * 512], h - 4 + row);
        EXPECT_EQ(buf[row * 512 + 2], 0);
    }
    for (int row = 4; row < h; ++row) {
        EXPECT_EQ(buf[row * 512], row - 4);
        EXPECT_EQ(buf[row * 512 + 2], 1);
    }
    // 0xB6 starts over at frame 0, row 0.
    t->ControlTransfer(LmSetup::Out(kReqFrameStart, 0), nullptr);
    // One row is enough to see frame 0, row 0 again.
    t->BulkRead(kFrameEndpoint, buf.data(), 512, 1000);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[2], 0);
}

TEST_F(SimTest, PacedReadsWaitForTheirRowsAndSkipWholeLateFrames)
{
    const uint64_t id = bus.Present()[0];
    bus.Edit(id, [](SimScannerState& s) { s.content = SimContent::Tagged; });
    // With paced reads, rows come out over 20 ms per 144-row frame.
    auto t = OpenPowered(2);  // 144 rows: 20 ms a frame
    std::vector<uint8_t> buf(512 * 152);
    t->ControlTransfer(LmSetup::Out(kReqFrameStart, 0), nullptr);
    const uint32_t start = clock->Now();
    t->BulkRead(kFrameEndpoint, buf.data(), 512 * 140, 1000);
    // 140 rows out of 144 take 140/144 * 20 = 19.4 ms, which the manual clock rounds up to 20.
    EXPECT_EQ(clock->Now() - start, 20u);  // rows 0..139 are out after 19.4 ms
    t->BulkRead(kFrameEndpoint, buf.data(), 512 * 144, 1000);
    // The next 144 rows end at row 139 of frame 1: 20 + 19.4 ms, rounded up to 40.
    EXPECT_EQ(clock->Now() - start, 40u);
    EXPECT_EQ(bus.Snapshot(id).skippedFrames, 0);
    // The clock now stands at start + 140 ms.
    clock->Advance(100);  // five frames late
    t->BulkRead(kFrameEndpoint, buf.data(), 512 * 144, 1000);
    const int64_t skipped = bus.Snapshot(id).skippedFrames;
    // Frames 2..5 are dropped whole.
    EXPECT_EQ(skipped, 4);
    EXPECT_EQ(buf[4 * 512 + 2], 2 + skipped);  // frame 2 was next; now the one due
    // Buffer row 4 begins a frame at row 0, namely frame 6, which started at 120 ms.
    EXPECT_EQ(buf[4 * 512], 0);
}

TEST_F(SimTest, AFingerHeldForThePulseStreamKeepsItsPrint)
{
    // Prints follow each other every 4 s, except in the pulse measurement's format 2.
    bus.Edit(bus.Present()[0], [](SimScannerState& s) {
        // With noise and pulse off, two frames differ only when the print changes.
        s.noise = false;
        s.pulse = false;
    });
    auto t = OpenPowered(0);
    int format = -1;
    // The frame due after ms more (whole frames are read, so each read is one frame).
    auto frameAfter = [&](uint32_t ms, int newFormat) {
        clock->Advance(ms);
        if (newFormat != format) {
            format = newFormat;
            t->ControlTransfer(LmSetup::Out(kReqFormat, static_cast<uint16_t>(format)), nullptr);
            t->ControlTransfer(LmSetup::Out(kReqFrameStart, 0), nullptr);
        }
        const int bytes = 512 * (format == 2 ? 144 : 576);
        std::vector<uint8_t> frame(static_cast<size_t>(bytes));
        EXPECT_EQ(t->BulkRead(kFrameEndpoint, frame.data(), bytes, 1000).bytes, bytes);
        return frame;
    };
    const auto first = frameAfter(100, 0);
    // Four seconds in format 0 brings a different print.
    EXPECT_NE(frameAfter(4000, 0), first);
    const auto held = frameAfter(0, 2);
    // In format 2 the print stays the same at 4 s and again at 8 s.
    EXPECT_EQ(frameAfter(4000, 2), held);
    EXPECT_EQ(frameAfter(8000, 2), held);
    const auto after = frameAfter(0, 0);
    // Back in format 0, prints change again every 4 s.
    EXPECT_NE(frameAfter(4000, 0), after);
}

TEST_F(SimTest, ReadsTimeOutUnpoweredAndUnderFaults)
{
    const uint64_t id = bus.Present()[0];
    auto t = bus.MakeTransport();
    ASSERT_TRUE(t->Open(0));
    std::vector<uint8_t> buf(512 * 600);
    const uint32_t start = clock->Now();
    // An unpowered read runs out its whole 350 ms time-out, which advances the manual clock by
    // exactly that much.
    EXPECT_EQ(t->BulkRead(kFrameEndpoint, buf.data(), 512 * 576, 350).status, LmBulkStatus::TimedOut);
    EXPECT_EQ(clock->Now() - start, 350u);
    t->ControlTransfer(LmSetup::Out(kReqPower, 1), nullptr);
    bus.Edit(id, [](SimScannerState& s) {
        // One forced time-out, then reads capped at 1000 bytes. Paced is off so the second read
        // need not wait.
        s.faults.bulkTimeouts = 1;
        s.faults.shortRead = 1000;
        s.paced = false;
    });
    EXPECT_EQ(t->BulkRead(kFrameEndpoint, buf.data(), 512 * 576, 1000).status, LmBulkStatus::TimedOut);
    const LmBulkResult r = t->BulkRead(kFrameEndpoint, buf.data(), 512 * 576, 1000);
    EXPECT_EQ(r.status, LmBulkStatus::Done);
    EXPECT_EQ(r.bytes, 1000);
    // Without its bulk endpoint the scanner makes reads fail instead of time out.
    bus.Edit(id, [](SimScannerState& s) { s.bulkEndpoint = false; });
    EXPECT_EQ(t->BulkRead(kFrameEndpoint, buf.data(), 512, 1000).status, LmBulkStatus::Failed);
}

TEST_F(SimTest, FaultSwitches)
{
    const uint64_t id = bus.Present()[0];
    auto t = bus.MakeTransport();
    ASSERT_TRUE(t->Open(0));
    uint8_t data[16] = {};
    bus.Edit(id, [](SimScannerState& s) {
        s.faults.badSignature = true;
        // failRequest is indexed by request code, so only brightness writes fail.
        s.faults.failRequest[kReqBrightness] = true;
    });
    EXPECT_EQ(t->ControlTransfer(LmSetup::In(kReqStatus, 0, 16), data), 16);
    EXPECT_EQ(data[kStSignature], 0x77);
    EXPECT_EQ(t->ControlTransfer(LmSetup::Out(kReqBrightness, 1), nullptr), -1);
    // shortReply cuts in replies to 5 bytes.
    bus.Edit(id, [](SimScannerState& s) { s.faults.shortReply = 5; });
    EXPECT_EQ(t->ControlTransfer(LmSetup::In(kReqStatus, 0, 16), data), 5);
    bus.Edit(id, [](SimScannerState& s) { s.faults.vanishOnPower = true; });
    // With vanishOnPower set, the power transfer itself still succeeds. The scanner is gone right
    // after it.
    EXPECT_EQ(t->ControlTransfer(LmSetup::Out(kReqPower, 1), nullptr), 0);
    EXPECT_EQ(t->DeviceCount(), 0);
    EXPECT_FALSE(t->HandleValid());
    // Once the scanner has vanished, every transfer through the old handle fails.
    EXPECT_EQ(t->ControlTransfer(LmSetup::In(kReqStatus, 0, 16), data), -1);
}

TEST_F(SimTest, PlugAndUnplugRaiseEvents)
{
    auto t = bus.MakeTransport();
    std::vector<LmDeviceEvent> seen;
    // Events arrive through the handler for scanners plugged and unplugged while it is set.
    t->SetEventHandler([&](const LmDeviceEvent& e) { seen.push_back(e); });
    const uint64_t second = bus.Plug(SimBus::DefaultScanner(1));
    ASSERT_EQ(t->DeviceCount(), 2);
    ASSERT_TRUE(t->Open(1));
    EXPECT_EQ(t->OpenDeviceId(), second);
    const uint32_t ep = t->ControlEndpoint();
    EXPECT_NE(ep, 0u);
    bus.Unplug(second);
    EXPECT_FALSE(t->HandleValid());
    // ControlEndpoint keeps reporting the last endpoint even after the scanner has been removed.
    EXPECT_EQ(t->ControlEndpoint(), ep);  // kept after removal
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, LmDeviceEventKind::Arrival);
    EXPECT_EQ(seen[1].kind, LmDeviceEventKind::Removal);
    EXPECT_EQ(seen[1].device, second);
    // Clearing the handler stops delivery: the next plug adds no event.
    t->SetEventHandler(nullptr);
    bus.Plug();
    EXPECT_EQ(seen.size(), 2u);
}

// Unplug and cancel end a pending read at once, whatever its time-out.
TEST(SimPending, UnplugAndCancelEndAPendingRead)
{
    SimBus& bus = SimBus::Instance();
    // Way 0 unplugs the scanner, way 1 cancels, and way 2 cancels a read that holdReads keeps
    // waiting.
    for (int way = 0; way < 3; ++way) {
        bus.Reset();  // real clock: a read left alone would take a minute
        const uint64_t id = bus.Present()[0];
        if (way == 2)
            bus.Edit(id, [](SimScannerState& s) { s.faults.holdReads = true; });
        auto t = bus.MakeTransport();
        ASSERT_TRUE(t->Open(0));  // unpowered: the read waits for its time-out
        std::vector<uint8_t> buf(512 * 576);
        LmBulkResult r;
        std::thread reader([&] { r = t->BulkRead(kFrameEndpoint, buf.data(), 512 * 576, 60000); });
        // The 20 ms pause gives the reader time to be waiting before the unplug or cancel.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (way == 0)
            bus.Unplug(id);
        else
            t->CancelBulk();
        reader.join();
        // An unplug fails the read, while a cancel reports Cancelled.
        EXPECT_EQ(r.status, way == 0 ? LmBulkStatus::Failed : LmBulkStatus::Cancelled) << way;
        if (way != 0) {  // cancelled until the next open
            EXPECT_EQ(t->BulkRead(kFrameEndpoint, buf.data(), 512, 60000).status, LmBulkStatus::Cancelled);
        }
    }
    // Restores the default bus for the tests that follow.
    bus.Reset();
}

TEST(LibusbTransport, IdsNobodyHas)
{
    // Vendor and product ids 0xFFFE and 0xFFFD match no connected device, so every call must fail
    // quietly.
    auto t = MakeLibusbTransport(0xFFFE, 0xFFFD);
    EXPECT_EQ(t->DeviceCount(), 0);
    EXPECT_FALSE(t->Open(0));
    EXPECT_FALSE(t->HandleValid());
    EXPECT_EQ(t->ControlTransfer(LmSetup::In(kReqStatus, 0, 16), nullptr), -1);
    uint8_t b[8];
    EXPECT_EQ(t->BulkRead(kFrameEndpoint, b, 8, 10).status, LmBulkStatus::Failed);
    t->CancelBulk();
    t.reset();  // the event thread ends
}

}  // namespace
