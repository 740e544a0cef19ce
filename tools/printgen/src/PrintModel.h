// The pieces a generated print is made of, shared by the single prints and the
// impressions of a finger: the random numbers, smooth random fields, the ridge direction
// model, and the ridges grown along it.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "printgen/PrintGenerator.h"

namespace tessa::printgen::detail {

constexpr double kPi = 3.14159265358979323846;
// Ridges are grown on a working grid where one ridge period spans this many pixels,
// then resampled to the frame: cheap, and the period stays far from the Nyquist limit.
constexpr double kWorkPeriod = 6.0;

// Uniform numbers from the raw engine output, so that a seed gives the same print with
// every standard library.
class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    double Uniform() { return (engine_() >> 8) * (1.0 / 16777216.0); }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    double Gaussian();

private:
    std::mt19937 engine_;
};

// A smooth random field in [0, 1]: random values on a coarse grid of cellsX x cellsY
// cells, bilinearly spread over width x height pixels.
std::vector<float> SmoothNoise(Random& rng, int width, int height, int cellsX, int cellsY);

// The ridge direction model in millimetres around the pattern's centre, y down.
struct DirectionModel {
    PrintClass cls = PrintClass::Arch;
    std::vector<Point> cores, deltas;  // mm
    double rotation = 0;               // far-field tilt
    double archAmplitude = 0, archWidth = 1, archCentreX = 0, archCentreY = 0, archHeight = 1;

    double At(double x, double y) const;
};

DirectionModel MakeModel(PrintClass cls, Random& rng);

// Ridges grown on a width x height working grid whose period is kWorkPeriod: seeded noise
// filtered again and again along `direction` (of a working cell, radians), values in
// (-1, 1), positive on a ridge.
std::vector<float> GrowRidges(Random& rng, int width, int height, const std::function<double(int, int)>& direction);

// Bilinear sample of a width x height grid at (gx, gy), the position held inside it.
double SampleGrid(const std::vector<float>& grid, int width, int height, double gx, double gy);

}  // namespace tessa::printgen::detail
