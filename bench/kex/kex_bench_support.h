// What the template engine's benchmarks share: the extraction step of an
// export on a working image.
#ifndef KEX_BENCH_SUPPORT_H
#define KEX_BENCH_SUPPORT_H

#include "kex_engine.h"

#include <cstdint>
#include <vector>

// Configures the probe side for `sensor` and extracts a working image, with a
// build of `type` when asked; extract_features' result.
inline int extract(int sensor, const std::vector<std::uint8_t>& working, int build, int type)
{
    KexEngineState& s = kex_state();
    configure_sensor(sensor, KEX_SIDE_PROBE);
    int cx = -1, cy = -1, spare = 0;
    float foreground, quality;
    return extract_features(working.data(), s.work_width, s.work_height, &cx, &cy, &spare, &foreground, &quality, 1,
                            build, type);
}

#endif
