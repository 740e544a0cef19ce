// Hand-drawn ridge maps for the tracing tests and benchmarks: thin 8-connected paths
// (no redundant corner pixels) drawn into a 0/1 skeleton.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "trace/RidgeTracer.h"

namespace tessa::sketch {

inline constexpr double kPi = std::numbers::pi;

struct Sketch {
    int width = 128;
    int height = 192;
    std::vector<uint8_t> skeleton;  // 1 ridge, 0 empty

    explicit Sketch(int w = 128, int h = 192) : width(w), height(h), skeleton(std::size_t(w) * h, 0) {}

    uint8_t& At(int x, int y) { return skeleton[std::size_t(y) * width + x]; }
    uint8_t At(int x, int y) const { return skeleton[std::size_t(y) * width + x]; }

    void Plot(int x, int y)
    {
        if (x >= 0 && y >= 0 && x < width && y < height)
            At(x, y) = 1;
    }

    // Rasterises the samples as one thin path: gaps are bridged by straight steps and
    // a pixel whose two path neighbours touch each other is left out.
    IntPolyline Path(const std::vector<FloatPoint>& samples)
    {
        IntPolyline path;
        auto push = [&path](IntPoint q) {
            if (!path.empty() && path.back() == q)
                return;
            while (path.size() >= 2 && Chebyshev(path[path.size() - 2], q) <= 1)
                path.pop_back();
            path.push_back(q);
        };
        for (const FloatPoint& s : samples) {
            const IntPoint q{int(std::lround(s.x)), int(std::lround(s.y))};
            if (path.empty()) {
                push(q);
                continue;
            }
            const IntPoint from = path.back();
            const int steps = Chebyshev(from, q);
            for (int k = 1; k <= steps; ++k)
                push({int(std::lround(from.x + double(q.x - from.x) * k / steps)),
                      int(std::lround(from.y + double(q.y - from.y) * k / steps))});
        }
        for (const IntPoint& q : path)
            Plot(q.x, q.y);
        return path;
    }

    // A Bresenham line, as the tracer draws it; returns its pixels in row order.
    IntPolyline Line(int x0, int y0, int x1, int y1)
    {
        CRidgeTracer canvas;
        canvas.Allocate(width, height);
        canvas.DrawLine(x0, y0, x1, y1, 1);
        IntPolyline pixels;
        for (std::size_t i = 0; i < skeleton.size(); ++i) {
            if (canvas.data[i]) {
                skeleton[i] = 1;
                pixels.push_back({int(i % width), int(i / width)});
            }
        }
        return pixels;
    }

    // Circle arc from angle a0 to a1 (radians, y down the rows).
    IntPolyline Arc(double cx, double cy, double r, double a0, double a1) { return Path(ArcSamples(cx, cy, r, a0, a1)); }

    // 0 = ridge, 255 = empty, as the encoded map holds it.
    std::vector<uint8_t> Map() const
    {
        std::vector<uint8_t> map(skeleton.size());
        std::transform(skeleton.begin(), skeleton.end(), map.begin(),
                       [](uint8_t v) { return v ? uint8_t(0) : uint8_t(255); });
        return map;
    }

    static int Chebyshev(IntPoint a, IntPoint b) { return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)); }

    static std::vector<FloatPoint> ArcSamples(double cx, double cy, double r, double a0, double a1)
    {
        std::vector<FloatPoint> out;
        const int n = std::max(2, int(std::abs(a1 - a0) * r * 4) + 1);
        for (int k = 0; k <= n; ++k) {
            const double a = a0 + (a1 - a0) * k / n;
            out.push_back({float(cx + r * std::cos(a)), float(cy + r * std::sin(a))});
        }
        return out;
    }
};

// A recurving loop ridge: two legs of `legLength` joined by a half circle of `radius`
// around (cx, cy); the legs point along `angle` (radians, 0 = +x, pi/2 = down the rows).
inline std::vector<FloatPoint> LoopSamples(double cx, double cy, double radius, double legLength, double angle)
{
    const double ux = std::cos(angle), uy = std::sin(angle);   // along the legs
    const double nx = -uy, ny = ux;                            // across them
    std::vector<FloatPoint> out;
    auto at = [&](double along, double across) {
        out.push_back({float(cx + ux * along + nx * across), float(cy + uy * along + ny * across)});
    };
    const int legSteps = int(legLength * 2);
    for (int k = legSteps; k >= 0; --k)
        at(legLength * k / legSteps, -radius);
    const int arcSteps = int(kPi * radius * 4);
    for (int k = 0; k <= arcSteps; ++k) {
        const double a = kPi * k / arcSteps;   // from -across over the back to +across
        at(-radius * std::sin(a), -radius * std::cos(a));
    }
    for (int k = 0; k <= legSteps; ++k)
        at(legLength * k / legSteps, radius);
    return out;
}

// Nested loops, rings or arches filling a map, the way a cleaned print looks: a
// family of ridges `period` pixels apart, each broken by short gaps every
// `gapEvery` pixels of its length so that it has free ends.
enum class Pattern { Loop, Whorl, Arch };

inline Sketch PrintLikeSkeleton(Pattern pattern, double period, int gapEvery = 0, int width = 128, int height = 192)
{
    Sketch sketch(width, height);
    const double cx = width / 2.0, cy = height / 2.5;
    auto draw = [&](std::vector<FloatPoint> samples) {
        // Keep only the samples inside the map, cut into gapped pieces.
        std::vector<FloatPoint> piece;
        double run = 0;
        auto flush = [&] {
            if (piece.size() >= 2)
                sketch.Path(piece);
            piece.clear();
        };
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const FloatPoint s = samples[i];
            const bool inside = s.x >= 2 && s.y >= 2 && s.x < width - 3 && s.y < height - 3;
            if (i > 0)
                run += std::hypot(s.x - samples[i - 1].x, s.y - samples[i - 1].y);
            if (gapEvery > 0 && run > gapEvery) {
                run = 0;
                flush();
                // Skip a gap of about two periods.
                const double skipTo = 2 * period;
                double skipped = 0;
                while (i + 1 < samples.size() && skipped < skipTo) {
                    skipped += std::hypot(samples[i + 1].x - samples[i].x, samples[i + 1].y - samples[i].y);
                    ++i;
                }
                continue;
            }
            if (inside)
                piece.push_back(s);
            else
                flush();
        }
        flush();
    };
    const double reach = std::hypot(width, height);
    for (double r = period; r < reach; r += period) {
        switch (pattern) {
        case Pattern::Loop:
            draw(LoopSamples(cx, cy, r, reach, kPi / 2));
            break;
        case Pattern::Whorl:
            draw(Sketch::ArcSamples(cx, cy + height / 8.0, r, 0, 2 * kPi * 0.9));
            break;
        case Pattern::Arch: {
            std::vector<FloatPoint> s;
            for (double x = -10; x <= width + 10; x += 0.25)
                s.push_back({float(x), float(height * 0.2 + r - 25 * std::exp(-std::pow((x - cx) / 30, 2)))});
            draw(s);
            break;
        }
        }
    }
    return sketch;
}

}  // namespace tessa::sketch
