// The health measurement's arithmetic: the frame rate of a collection and the rule
// that turns the twenty pulse estimates into one pulse and a health share.
#pragma once

#include <array>
#include <cstdint>

namespace tessa {

// Estimates in the order A0, S0, A1, S1, ..., A9, S9 (bpm).
constexpr int kHealthEstimateCount = 20;
using HealthEstimates = std::array<float, kHealthEstimateCount>;

struct HealthResult {
    float pulse = 0.0f;   // the mean of the two middle estimates
    float health = 0.0f;  // percent of the estimates within 5 % of the pulse
};

HealthResult EvaluateEstimates(const HealthEstimates& estimates);

// Frames per second of `count` frames stamped from firstTick to lastTick (a tick
// count that may wrap once between them); 0 when fewer than two frames or the ticks
// do not differ.
float HealthFrameRate(int count, uint32_t firstTick, uint32_t lastTick);

}  // namespace tessa
