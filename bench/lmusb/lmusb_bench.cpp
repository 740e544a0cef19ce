// The simulated scanner: frame synthesis per format, and one reader streaming paced
// 512 x 144 frames on the real clock (aim: 50 frames/s, none skipped).
#include "lmusb/lm_usb_device.h"
#include "lmusb/sim_bus.h"
#include "sim_frames.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// The format index 0 to 3 picks the height from kHeights (576, 288, 144, 576). Each iteration
// moves the simulated age on by 20 ms, one frame at 50 frames/s, and carries rng from frame to
// frame.
void BM_SynthesizeFrame(benchmark::State& state)
{
    static const int kHeights[4] = {576, 288, 144, 576};
    lmusb::SimFrameParams p;
    p.height = kHeights[state.range(0)];
    lmusb::SimPrint(0, p.height);  // made once, outside the timing
    std::vector<uint8_t> frame(512 * static_cast<size_t>(p.height));
    uint64_t rng = 1;
    for (auto _ : state) {
        p.ageMs += 20;
        lmusb::SynthesizeFrame(p, frame.data(), rng);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetLabel("format " + std::to_string(state.range(0)));
}
BENCHMARK(BM_SynthesizeFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// On a freshly reset bus, the first present scanner is powered, set to format 2 and started. The
// loop then times `frames` bulk reads on the real clock. fps counts only the reads that ended
// Done, and skipped comes from the simulator's own count for that scanner.
void BM_PacedStream(benchmark::State& state)
{
    using namespace lmusb;
    SimBus& bus = SimBus::Instance();
    const int frames = static_cast<int>(state.range(0));
    for (auto _ : state) {
        bus.Reset();
        const uint64_t id = bus.Present()[0];
        SimPrint(0, 144);
        auto t = bus.MakeTransport();
        t->Open(0);
        t->ControlTransfer(LmSetup::Out(kReqPower, 1), nullptr);
        t->ControlTransfer(LmSetup::Out(kReqFormat, 2), nullptr);
        t->ControlTransfer(LmSetup::Out(kReqFrameStart, 0), nullptr);
        // 512 x 152 leaves eight rows of room beyond a 512 x 144 frame.
        std::vector<uint8_t> buf(512 * 152);
        const auto start = std::chrono::steady_clock::now();
        int read = 0;
        for (int i = 0; i < frames; ++i)
            read += t->BulkRead(kFrameEndpoint, buf.data(), 512 * 144 - (i == 0 ? 2048 : 0), 1000).status ==
                    LmBulkStatus::Done;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["fps"] = read / seconds;
        state.counters["skipped"] = static_cast<double>(bus.Snapshot(id).skippedFrames);
    }
    // Resetting after the run lets the next benchmark start from a fresh bus.
    bus.Reset();
}
BENCHMARK(BM_PacedStream)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);

// Its timer and device-change calls do nothing, so the device runs without a window.
class NoWindowHost : public lmusb::LmHost {
public:
    void SetTimer(int, uint32_t) override {}
    void KillTimer(int) override {}
    void PostDeviceChange(const lmusb::LmDeviceEvent&) override {}
};

// Image callback: counts each frame in the atomic passed as user and returns 0.
unsigned char CountFrame(void* user, const uint8_t*, int, int, int, int)
{
    ++*static_cast<std::atomic<int>*>(user);
    return 0;
}

// A control streaming 512 x 144 from the paced simulator on the real clock: the frame
// rate it measures and the frames the scanner had to skip.
void BM_ControlStream(benchmark::State& state)
{
    using namespace lmusb;
    SimBus& bus = SimBus::Instance();
    const int frames = static_cast<int>(state.range(0));
    for (auto _ : state) {
        bus.Reset();
        const uint64_t id = bus.Present()[0];
        // Format 2 is set in the simulated status before the device starts, instead of through a
        // control transfer.
        bus.Edit(id, [](SimScannerState& s) { s.status[kStFormat] = 2; });
        SimPrint(0, 144);
        NoWindowHost host;
        LmUsbDevice device([] { return SimBus::Instance().MakeTransport(); }, &host, nullptr);
        device.SetWindowExists(true);
        std::atomic<int> seen{0};
        device.SetCallbackOnImage(CountFrame, &seen);
        device.Start(-1);
        // Polls every 5 ms until the callback has counted `frames` images; the wait has no time
        // limit.
        while (seen < frames)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The rate as the device itself measures it.
        state.counters["fps"] = device.GetFps();
        state.counters["skipped"] = static_cast<double>(bus.Snapshot(id).skippedFrames);
        device.Stop();
    }
    bus.Reset();
}
BENCHMARK(BM_ControlStream)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
