// Rounding to the nearest integer, halves away from zero, inline: the per-pixel loops
// round too often for a library call each time.
#pragma once

#include <cmath>

namespace tessa::ridge {

// std::lround(v), bit for bit, for every double. Below 2^52 in size v - trunc(v) is
// exact, so the comparison with one half decides as lround does; larger values are
// whole already, and they and non-finite ones go to lround itself.
inline long RoundHalfAway(double v)
{
    if (!(std::fabs(v) < 4503599627370496.0))
        return std::lround(v);
    const long whole = static_cast<long>(v);
    const double rest = v - static_cast<double>(whole);
    // Counted, not branched on: the rest is as likely above one half as below.
    return whole + static_cast<long>(rest >= 0.5) - static_cast<long>(rest <= -0.5);
}

}  // namespace tessa::ridge
