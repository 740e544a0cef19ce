// Seeded maps for the fuzz test and the benchmark: noise, blobs, and binarised ridge
// patterns shaped like what a ridge extractor draws (ridges about half a period wide).
#pragma once

#include <stdint.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace lamel::test {

inline std::vector<uint8_t> NoiseMap(int w, int h, uint32_t seed, double ridgeShare)
{
    std::mt19937 rng(seed);
    std::bernoulli_distribution ridge(ridgeShare);
    std::vector<uint8_t> m(static_cast<size_t>(w) * h);
    for (auto& v : m)
        v = ridge(rng) ? 0 : 255;
    return m;
}

inline std::vector<uint8_t> BlobMap(int w, int h, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> m(static_cast<size_t>(w) * h, 255);
    std::uniform_int_distribution<int> px(0, w - 1), py(0, h - 1), radius(0, 6), count(5, 60);
    const int blobs = count(rng) * std::max(1, w * h / (128 * 192));
    for (int b = 0; b < blobs; ++b) {
        const int cx = px(rng), cy = py(rng), r = radius(rng);
        const bool hole = (b % 4) == 3;  // some blobs punch holes into others
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if (x >= 0 && y >= 0 && x < w && y < h && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    m[static_cast<size_t>(y) * w + x] = hole ? 255 : 0;
        // A thick stroke from the blob in a random direction.
        const double a = std::uniform_real_distribution<double>(0, 2 * std::numbers::pi)(rng);
        const int len = radius(rng) * 4;
        for (int s = 0; s < len; ++s) {
            const int x = cx + static_cast<int>(s * std::cos(a)), y = cy + static_cast<int>(s * std::sin(a));
            for (int t = 0; t < 2; ++t)
                if (x + t >= 0 && y >= 0 && x + t < w && y < h)
                    m[static_cast<size_t>(y) * w + x + t] = hole ? 255 : 0;
        }
    }
    return m;
}

// Ridges at about `period` pixels round a core with a spiral twist (which makes forks
// and ends), bent by a smooth warp, with a few pixels flipped, inside an elliptical pad.
inline std::vector<uint8_t> RidgePatternMap(int w, int h, uint32_t seed, double period = 6.0)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double cx = w * (0.35 + 0.3 * unit(rng));
    const double cy = h * (0.35 + 0.3 * unit(rng));
    const int twist = static_cast<int>(unit(rng) * 4) - 2;
    const double warpA = 3 + 6 * unit(rng), warpB = 3 + 6 * unit(rng);
    const double fa = 0.02 + 0.04 * unit(rng), fb = 0.02 + 0.04 * unit(rng);
    const double threshold = -0.1 + 0.2 * unit(rng);
    std::vector<uint8_t> m(static_cast<size_t>(w) * h, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double ex = (x - w / 2.0) / (w * 0.46), ey = (y - h / 2.0) / (h * 0.47);
            if (ex * ex + ey * ey > 1.0)
                continue;
            const double dx = x - cx, dy = (y - cy) * 1.2;
            const double r = std::sqrt(dx * dx + dy * dy) + warpA * std::sin(fa * x) + warpB * std::sin(fb * y);
            const double phase = 2 * std::numbers::pi * r / period + twist * std::atan2(dy, dx);
            bool ridge = std::cos(phase) > threshold;
            if (unit(rng) < 0.02)
                ridge = !ridge;
            if (ridge)
                m[static_cast<size_t>(y) * w + x] = 0;
        }
    return m;
}

}  // namespace lamel::test
