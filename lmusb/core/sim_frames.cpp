/*
 * Builds the simulated scanner's frame bytes. SimPrint generates one fingerprint picture per print
 * index and height and keeps it in a mutex-guarded map, so the returned reference stays valid
 * across later calls. SynthesizeFrame picks a print by printAgeMs, maps its grey levels through a
 * pulse-driven table, and writes the rows in device order. It then darkens the seam rows and adds
 * noise. Tagged content writes row and frame markers instead, and Custom leaves the pixels to the
 * caller.
 */
#include "sim_frames.h"

#include "printgen/PrintGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace lmusb {
namespace {

constexpr int kWidth = 512;
constexpr double kPi = 3.14159265358979323846;
constexpr int kBareLevel = 226;
constexpr double kPulseGain = 0.03;    // contrast swing
constexpr double kPulseOffset = 4.0;   // brightness swing in grey levels
constexpr double kSeamFactor = 0.3;    // the seam's rows keep this share of their level

// Xorshift step; a zero state stays zero forever, which is why SynthesizeFrame replaces a zero
// rng.
uint64_t NextRandom(uint64_t& s)
{
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

}  // namespace

const std::vector<uint8_t>& SimPrint(int index, int height)
{
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::vector<uint8_t>> made;
    std::lock_guard<std::mutex> guard(mutex);
    // Indices that differ by kSimPrintCount share one cached picture, e.g. 13 and 3.
    const auto key = std::make_pair(index % kSimPrintCount, height);
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    static const tessa::printgen::PrintClass kClasses[] = {
        tessa::printgen::PrintClass::LeftLoop, tessa::printgen::PrintClass::Whorl,
        tessa::printgen::PrintClass::RightLoop, tessa::printgen::PrintClass::Arch,
        tessa::printgen::PrintClass::DoubleLoop};
    tessa::printgen::PrintSpec spec;
    // The class repeats every five indices, but the seed differs, so indices 0 and 5 are different
    // left loops.
    spec.cls = kClasses[key.first % 5];
    spec.seed = static_cast<uint32_t>(701 + key.first);
    spec.frame.width = kWidth;
    spec.frame.height = height;
    spec.frame.widthMm = 9.2;
    spec.frame.heightMm = 14.0;
    spec.noise = 0;
    tessa::printgen::GeneratedPrint print = tessa::printgen::GeneratePrint(spec);
    std::vector<uint8_t> pixels = std::move(print.pixels);
    // Pads with the bare level (or truncates) so the picture always holds 512 x height bytes, as
    // SynthesizeFrame's row indexing needs.
    pixels.resize(static_cast<size_t>(kWidth) * height, kBareLevel);
    return made.emplace(key, std::move(pixels)).first->second;
}

void SynthesizeFrame(const SimFrameParams& p, uint8_t* out, uint64_t& rng)
{
    const int h = p.height;
    if (rng == 0)
        rng = 0x9E3779B97F4A7C15ull;
    if (p.content == SimContent::Tagged) {
        for (int r = 0; r < h; ++r) {
            uint8_t* row = out + static_cast<size_t>(r) * kWidth;
            // Every byte starts as r's low byte; bytes 1 to 3 then hold r's high byte, the frame's
            // low byte and a fixed marker, e.g. row 300 gives 44 with byte 1 = 1.
            std::memset(row, r & 0xFF, kWidth);
            row[1] = static_cast<uint8_t>(r >> 8);
            row[2] = static_cast<uint8_t>(p.frameIndex & 0xFF);
            row[3] = 0xA5;
        }
        return;
    }
    // A level map: grey in, grey out, with the pulse's contrast and brightness swing.
    uint8_t level[256];
    const bool withFinger = p.content == SimContent::Prints && p.finger;
    // At 72 per minute and ageMs 208 the phase is about pi/2, so wave is 1 and grey 228 maps to
    // 128 + 100 x 1.03 + 4 = 235.
    const double wave = withFinger && p.pulse ? std::sin(2 * kPi * p.pulsePerMinute / 60.0 * p.ageMs / 1000.0) : 0.0;
    for (int v = 0; v < 256; ++v)
        level[v] = static_cast<uint8_t>(
            std::clamp(std::lround(128 + (v - 128) * (1 + kPulseGain * wave) + kPulseOffset * wave), 0L, 255L));
    if (withFinger) {
        // With a 4000 ms period, printAgeMs 9000 picks print 2; max keeps a zero period from
        // dividing by zero.
        const int index = static_cast<int>((p.printAgeMs / std::max<uint32_t>(1, p.printPeriodMs)) % kSimPrintCount);
        const std::vector<uint8_t>& picture = SimPrint(index, h);
        // Device row i holds picture row h - 1 - i (version 1) or, turned, picture row
        // i read right to left.
        for (int i = 0; i < h; ++i) {
            uint8_t* row = out + static_cast<size_t>(i) * kWidth;
            if (p.turned) {
                const uint8_t* src = picture.data() + static_cast<size_t>(i) * kWidth;
                for (int x = 0; x < kWidth; ++x)
                    row[x] = level[src[kWidth - 1 - x]];
            } else {
                const uint8_t* src = picture.data() + static_cast<size_t>(h - 1 - i) * kWidth;
                for (int x = 0; x < kWidth; ++x)
                    row[x] = level[src[x]];
            }
        }
    } else if (p.content == SimContent::Custom) {
        // Filled by the caller.
    } else {
        std::memset(out, kBareLevel, static_cast<size_t>(h) * kWidth);
    }
    if (p.seam && p.content != SimContent::Custom) {
        // Two rows of the 576-row frame; one row at half and a quarter of the height.
        const int first = kSimSeamRow576 * h / 576;
        const int count = h >= 576 ? 2 : 1;
        for (int k = 0; k < count; ++k) {
            const int r = p.turned ? h - 1 - (first + k) : first + k;
            uint8_t* row = out + static_cast<size_t>(r) * kWidth;
            for (int x = 0; x < kWidth; ++x)
                row[x] = static_cast<uint8_t>(row[x] * kSeamFactor);
        }
    }
    if (p.noise && p.content != SimContent::Custom) {
        // Fresh noise of every frame: a triangular spread of -7 to 7 levels.
        const size_t n = static_cast<size_t>(h) * kWidth;
        for (size_t i = 0; i < n; i += 8) {
            uint64_t bits = NextRandom(rng);
            for (size_t k = i; k < std::min(n, i + 8); ++k, bits >>= 8) {
                // Two 3-bit fields of 0 to 7 sum to 0 to 14, giving -7 to 7 with 0 most likely;
                // each pixel takes one byte of the 64-bit draw.
                const int delta = static_cast<int>(bits & 7) + static_cast<int>((bits >> 3) & 7) - 7;
                out[k] = static_cast<uint8_t>(std::clamp(out[k] + delta, 0, 255));
            }
        }
    }
}

}  // namespace lmusb
