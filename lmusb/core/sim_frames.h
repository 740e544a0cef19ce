// Frame pictures of the simulated scanner.
#pragma once

#include "lmusb/sim_bus.h"

#include <cstdint>
#include <vector>

namespace lmusb {

constexpr int kSimPrintCount = 10;
// Row of the 576-row frame where the sensor's dark seam starts (rows 2k and 2k + 1).
constexpr int kSimSeamRow576 = 300;

struct SimFrameParams {
    int height = 576;
    int64_t frameIndex = 0;
    uint32_t ageMs = 0;       // since the scanner was plugged: the pulse's phase
    uint32_t printAgeMs = 0;  // the age that chooses the print
    SimContent content = SimContent::Prints;
    bool finger = true;
    bool noise = true;
    bool pulse = true;
    bool seam = true;
    bool turned = false;  // a scanner of version 2 or above: the frame is turned by 180 degrees
    double pulsePerMinute = 72.0;
    uint32_t printPeriodMs = 4000;
};

// The index-th generated print at 512 x height over 9.2 x 14 mm, top row first
// (made once per process and height).
const std::vector<uint8_t>& SimPrint(int index, int height);

// One frame of 512 x height bytes in the device's row order: read bottom row first
// (version 1) it shows the picture upright and unmirrored. rng carries the noise.
void SynthesizeFrame(const SimFrameParams& params, uint8_t* out, uint64_t& rng);

}  // namespace lmusb
