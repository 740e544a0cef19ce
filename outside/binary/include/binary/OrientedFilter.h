// A bank of even-symmetric Gabor kernels, indexed by ridge direction and ridge period,
// and the per-pixel oriented filtering that uses it. The ridge extractor enhances prints
// with it; the synthetic print generator grows ridges with it.
#pragma once

#include <cstdint>
#include <vector>

namespace tessa::ridge {

struct GaborBankParams {
    int angleBins = 32;           // directions over [0, pi)
    float minPeriod = 4.0f;       // pixels per ridge
    float maxPeriod = 10.0f;
    float periodStep = 0.25f;
    float sigmaAcross = 0.5f;     // Gaussian width across the ridges, in periods
    float sigmaAlong = 0.65f;     // ... and along them
    float radiusInSigmas = 2.2f;  // kernel half-size, in the larger sigma at the largest period
    int maxRadius = 64;           // ... but never more than this
};

class GaborBank {
public:
    explicit GaborBank(const GaborBankParams& params);

    int Radius() const { return radius_; }
    int Size() const { return 2 * radius_ + 1; }
    // Taps per kernel row in memory: Size() rounded up to whole lanes, the extra taps 0.
    int Stride() const { return stride_; }
    static constexpr int kLane = 8;
    int AngleBins() const { return params_.angleBins; }
    int PeriodBins() const { return periodBins_; }

    // theta: ridge direction in radians (any value; taken modulo pi).
    int AngleBin(float theta) const;
    int PeriodBin(float period) const;
    // Size() rows of Stride() taps, zero mean, row-major.
    const float* Kernel(int angleBin, int periodBin) const;

private:
    GaborBankParams params_;
    int periodBins_ = 1;
    int radius_ = 1;
    int stride_ = kLane;
    std::vector<float> taps_;
};

// out[i] = sum of kernel(angleBin[i], periodBin[i]) over `in` around pixel i, for every
// pixel whose `active` byte is non-zero (all pixels when active is null); other pixels
// get 0. Outside the image `in` counts as 0.
void ApplyOrientedFilter(const GaborBank& bank, const float* in, int width, int height,
                         const uint16_t* angleBin, const uint16_t* periodBin, const uint8_t* active,
                         float* out);

// The blur's taps for sigma > 0: 2r + 1 weights (r = max(1, ceil(3 sigma))) summing to 1.
std::vector<float> GaussianTaps(float sigma);

// Separable Gaussian blur with edge replication; sigma <= 0 copies.
void GaussianBlur(std::vector<float>& image, int width, int height, float sigma);

}  // namespace tessa::ridge
