#include "health/HealthRule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessa {

HealthResult EvaluateEstimates(const HealthEstimates& estimates)
{
    HealthEstimates sorted = estimates;
    std::sort(sorted.begin(), sorted.end());
    // Dropping the smallest and the largest nine times leaves the two middle values.
    HealthResult result;
    const int mid = kHealthEstimateCount / 2;
    result.pulse = (sorted[mid - 1] + sorted[mid]) * 0.5f;

    int count = 0;
    for (float v : estimates) {
        // Single precision throughout; a quotient that is not a number (a pulse of
        // 0) counts as outside.
        const float q = result.pulse != 0.0f ? std::fabs(v - result.pulse) / result.pulse
                                             : std::numeric_limits<float>::quiet_NaN();
        if (q <= 0.05f)
            ++count;
    }
    result.health = static_cast<float>(count) * 100.0f / static_cast<float>(kHealthEstimateCount);
    return result;
}

float HealthFrameRate(int count, uint32_t firstTick, uint32_t lastTick)
{
    const uint32_t span = lastTick - firstTick;
    if (count < 2 || span == 0)
        return 0.0f;
    return static_cast<float>(static_cast<double>(count - 1) * 1000.0 / static_cast<double>(span));
}

}  // namespace tessa
