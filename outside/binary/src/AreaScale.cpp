#include "binary/AreaScale.h"

#include "binary/Rounding.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tessa::ridge {

namespace {

struct Tap {
    int index;
    double weight;
};

// For each of `to` destination pixels, the source pixels under its footprint of
// from/to source pixels and their covered fractions, normalised to sum 1.
std::vector<std::vector<Tap>> Footprints(int from, int to)
{
    std::vector<std::vector<Tap>> taps(to);
    const double step = static_cast<double>(from) / to;
    for (int d = 0; d < to; ++d) {
        const double a = d * step, b = (d + 1) * step;
        for (int s = static_cast<int>(std::floor(a)); s < std::min(from, static_cast<int>(std::ceil(b))); ++s) {
            const double cover = std::min(b, s + 1.0) - std::max(a, static_cast<double>(s));
            if (cover > 1e-12)
                taps[d].push_back({s, cover / step});
        }
    }
    return taps;
}

}  // namespace

bool AreaScale(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh)
{
    auto sideOk = [](int v) { return v >= 1 && v <= kMaxScaleSide; };
    if (!src || !dst || !sideOk(sw) || !sideOk(sh) || !sideOk(dw) || !sideOk(dh))
        return false;
    const auto xs = Footprints(sw, dw), ys = Footprints(sh, dh);
    // The column taps end to end, destination column x's from first[x] to first[x + 1].
    std::vector<Tap> columnTaps;
    std::vector<size_t> first(static_cast<size_t>(dw) + 1, 0);
    for (int x = 0; x < dw; ++x) {
        columnTaps.insert(columnTaps.end(), xs[x].begin(), xs[x].end());
        first[x + 1] = columnTaps.size();
    }
    // Columns first, into one row of doubles per source row (every entry written).
    const std::unique_ptr<double[]> narrow(new double[static_cast<size_t>(sh) * dw]);
    for (int y = 0; y < sh; ++y) {
        const uint8_t* row = src + static_cast<size_t>(y) * sw;
        for (int x = 0; x < dw; ++x) {
            double v = 0;
            for (size_t k = first[x]; k < first[x + 1]; ++k)
                v += columnTaps[k].weight * row[columnTaps[k].index];
            narrow[static_cast<size_t>(y) * dw + x] = v;
        }
    }
    // Then rows: each pixel 0 plus its taps in order, a whole row tap by tap.
    std::vector<double> sums(static_cast<size_t>(dw));
    for (int y = 0; y < dh; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (const Tap& t : ys[y]) {
            const double* from = narrow.get() + static_cast<size_t>(t.index) * dw;
            for (int x = 0; x < dw; ++x)
                sums[x] += t.weight * from[x];
        }
        for (int x = 0; x < dw; ++x)
            dst[static_cast<size_t>(y) * dw + x] = static_cast<uint8_t>(std::clamp(RoundHalfAway(sums[x]), 0L, 255L));
    }
    return true;
}

}  // namespace tessa::ridge
