// The ridge extractor behind MakeMap/GetMap: from a grey print (darker = ridge) to a
// binarised, unthinned ridge map (0 = ridge, 255 = empty) with core, deltas and class.
#pragma once

#include <cstdint>
#include <vector>

namespace tessa::ridge {

constexpr int kMinSide = 32;
constexpr int kMaxSide = 2048;

struct SingularPoint {
    float x = 0;
    float y = 0;
};

struct RidgeResult {
    bool valid = false;  // false: the image was refused and the map is not to be written
    int width = 0;
    int height = 0;
    std::vector<uint8_t> map;  // width x height, 0 ridge, 255 empty
    int coreX = 0;
    int coreY = 0;
    int delta1X = -1;
    int delta1Y = 0;
    int delta2X = -1;
    int delta2Y = 0;
    int patternClass = 0;    // 2 arch, 3 loop opening towards +x, 4 towards -x, 5 whorl
    int meanPeriod10 = 0;    // mean ridge period in tenths of a pixel
    int foreground = 0;      // pixels inside the print's area
    std::vector<SingularPoint> cores, deltas;  // every singular point found
};

bool IsSupportedSize(int width, int height);

// The bilinear sample of a w x h image (w, h >= 2) at (x, y), clamped to the image.
float BilinearSample(const float* image, int w, int h, float x, float y);

// A grey level against the mean and spread of its window (sum and sum of squares over
// count pixels): (grey - mean) / max(spread, 4), clamped to -3..3.
float NormalisedGrey(double sum, double squares, float grey, double count);
// NormalisedGrey for n pixels with the same count.
void NormaliseRun(const double* sums, const double* squares, const float* grey, int n, int count, float* out);

// The grey profile across the ridges that the periodicity test reads, kProfileLength
// values: value k is 0 plus, for a = -6, -4, ..., 6 in that order, the BilinearSample at
// (cx + across * nx + a * tx, cy + across * ny + a * ty), across = k - 15.5.
constexpr int kProfileLength = 32;
void SampleProfile(const float* image, int w, int h, int cx, int cy, float nx, float ny, float tx, float ty,
                   float* profile);

// rows: height pointers to width bytes each. Never throws for any content; refuses
// (valid = false) null rows and unsupported sizes.
RidgeResult ExtractRidges(const uint8_t* const* rows, int width, int height);

}  // namespace tessa::ridge
