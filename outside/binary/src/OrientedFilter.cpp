/*
 * Builds a table of zero-mean Gabor kernels, one for each direction bin and period bin, then
 * filters an image pixel by pixel with the kernel that each pixel's pair of bins selects. AngleBin
 * and PeriodBin turn continuous directions and periods into those bins, and Kernel hands out a
 * kernel's padded rows. ApplyOrientedFilter copies the input into a zero border and passes pixels
 * four at a time through FilterPixels, whose SSE2 and plain paths add each pixel's products in the
 * same order. GaussianTaps and GaussianBlur give the separable blur that the extractor runs on its
 * orientation and period grids.
 */
#include "binary/OrientedFilter.h"

#include "binary/Rounding.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace tessa::ridge {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// The parameters are clamped first: at least one direction bin, a period step of at least 0.01,
// and a largest period no smaller than the smallest. This keeps the bin count and the radius below
// positive.
GaborBank::GaborBank(const GaborBankParams& params) : params_(params)
{
    params_.angleBins = std::max(1, params_.angleBins);
    params_.periodStep = std::max(0.01f, params_.periodStep);
    params_.maxPeriod = std::max(params_.minPeriod, params_.maxPeriod);
    // With the defaults, (10 - 4) / 0.25 = 24 steps, so there are 25 period bins: 4.0, 4.25, ...,
    // 10.0.
    periodBins_ = 1 + static_cast<int>(std::lround((params_.maxPeriod - params_.minPeriod) / params_.periodStep));
    const float widest = std::max(params_.sigmaAcross, params_.sigmaAlong) * params_.maxPeriod;
    // With the defaults, max(0.5, 0.65) * 10 = 6.5, times 2.2 = 14.3, which rounds up to 15. A
    // bank with maxRadius 7 is cut to 7, which gives a 15 x 15 kernel.
    radius_ = std::clamp(static_cast<int>(std::ceil(widest * params_.radiusInSigmas)), 1, std::max(1, params_.maxRadius));

    const int size = Size();
    // A size of 15 gives a stride of 16, and 31 gives 32. The taps past Size() in each row keep
    // the zero that assign writes.
    stride_ = (size + kLane - 1) / kLane * kLane;
    taps_.assign(static_cast<size_t>(params_.angleBins) * periodBins_ * size * stride_, 0.0f);
    std::vector<double> g(static_cast<size_t>(size) * size), c(g.size());
    for (int a = 0; a < params_.angleBins; ++a) {
        // Bin a stands for direction a * pi / angleBins. With 32 bins the directions step by pi /
        // 32, and bin 0 is the x axis.
        const double theta = kPi * a / params_.angleBins;  // ridge direction
        // Unit normal to the ridges: the filter oscillates along it.
        const double nx = -std::sin(theta), ny = std::cos(theta);
        for (int p = 0; p < periodBins_; ++p) {
            const double period = params_.minPeriod + p * params_.periodStep;
            const double sa = params_.sigmaAcross * period, sl = params_.sigmaAlong * period;
            double sumG = 0, sumGC = 0;
            for (int v = -radius_; v <= radius_; ++v)
                for (int u = -radius_; u <= radius_; ++u) {
                    // The offsets are rotated into the ridge frame: across is the component along
                    // the normal (nx, ny), and along is the component along the ridge direction
                    // (cos theta, sin theta).
                    const double across = u * nx + v * ny;
                    const double along = u * ny - v * nx;
                    const size_t k = static_cast<size_t>(v + radius_) * size + (u + radius_);
                    g[k] = std::exp(-0.5 * (across * across / (sa * sa) + along * along / (sl * sl)));
                    // The carrier makes one full turn per period across the ridges and is 1 at the
                    // kernel centre.
                    c[k] = std::cos(2.0 * kPi * across / period);
                    sumG += g[k];
                    sumGC += g[k] * c[k];
                }
            // Remove the DC part so that flat areas give no response.
            const double dc = sumGC / sumG;
            // norm is the kernel's absolute sum. Scaling by 2 / norm makes the absolute taps add
            // to 2; because the taps also add to 0, the positive ones add to 1 and the negative
            // ones to -1, before float rounding.
            double norm = 0;
            for (size_t k = 0; k < g.size(); ++k)
                norm += std::fabs(g[k] * (c[k] - dc));
            // Kernel (a, p) starts at (a * periodBins_ + p) * size * stride_, the same offset that
            // Kernel computes.
            float* dst = taps_.data() + (static_cast<size_t>(a) * periodBins_ + p) * size * stride_;
            for (int v = 0; v < size; ++v)
                for (int u = 0; u < size; ++u) {
                    const size_t k = static_cast<size_t>(v) * size + u;
                    dst[static_cast<size_t>(v) * stride_ + u] = static_cast<float>(g[k] * (c[k] - dc) / norm * 2.0);
                }
        }
    }
}

int GaborBank::AngleBin(float theta) const
{
    // fmod returns a value already in [0, pi) unchanged; only others need the call.
    double t = static_cast<double>(theta);
    // A NaN fails both comparisons, and fmod of an infinite theta gives NaN. The isfinite test
    // below sends both to bin 0.
    if (!(t >= 0.0 && t < kPi))
        t = std::fmod(t, kPi);
    // fmod keeps the sign of theta, so a negative remainder is raised by pi: -0.1 becomes about
    // 3.0416.
    if (t < 0)
        t += kPi;
    if (!std::isfinite(t))
        return 0;
    // t is in [0, pi] here, so the bin is in [0, angleBins]; only the top one wraps.
    const int bin = static_cast<int>(RoundHalfAway(t / kPi * params_.angleBins));
    // With 32 bins, 3.0416 / pi * 32 = 30.98, which is bin 31. pi - 0.01 gives 31.9, which rounds
    // to 32 and wraps to 0, because directions pi apart are the same.
    return bin == params_.angleBins ? 0 : bin;
}

int GaborBank::PeriodBin(float period) const
{
    if (!std::isfinite(period))
        return 0;
    // For the default bank, period 6.1 gives 2.1 / 0.25 = 8.4, so bin 8 (period 6.0). Period 12
    // gives 32, which is clamped to 24.
    const int bin = static_cast<int>(RoundHalfAway((period - params_.minPeriod) / params_.periodStep));
    return std::clamp(bin, 0, periodBins_ - 1);
}

const float* GaborBank::Kernel(int angleBin, int periodBin) const
{
    // Out-of-range bins are clamped to the nearest kernel, so the pointer never leaves taps_.
    angleBin = std::clamp(angleBin, 0, params_.angleBins - 1);
    periodBin = std::clamp(periodBin, 0, periodBins_ - 1);
    return taps_.data() + (static_cast<size_t>(angleBin) * periodBins_ + periodBin) * Size() * stride_;
}

namespace {

// The responses of N pixels at once. Each pixel's sum is formed exactly as for one pixel
// alone: lane-wise partial sums over the kernel rows in order (each lane one chain of
// single additions, nothing reassociated or fused), then the lanes in order. Interleaving
// independent pixels only keeps more additions in flight.
template <int N>
void FilterPixels(const float* const* kernels, const float* const* sources, int size, int stride, int pw,
                  float* sums)
{
    constexpr int lane = GaborBank::kLane;
    static_assert(lane == 8);
#if defined(__SSE2__) || defined(_M_X64)
    // Two four-lane accumulators per pixel make up the eight lanes. Lane u collects the products
    // of tap column c + u over every row v and every block c.
    __m128 low[N], high[N];
    for (int p = 0; p < N; ++p)
        low[p] = high[p] = _mm_setzero_ps();
    for (int v = 0; v < size; ++v) {
        const size_t kRow = static_cast<size_t>(v) * stride, sRow = static_cast<size_t>(v) * pw;
        // c runs over the whole stride, so the zero taps past Size() are multiplied in as well.
        // Each source row must therefore hold stride floats from the window's left edge.
        for (int c = 0; c < stride; c += lane)
            for (int p = 0; p < N; ++p) {
                const float* k = kernels[p] + kRow + c;
                const float* s = sources[p] + sRow + c;
                low[p] = _mm_add_ps(low[p], _mm_mul_ps(_mm_loadu_ps(k), _mm_loadu_ps(s)));
                high[p] = _mm_add_ps(high[p], _mm_mul_ps(_mm_loadu_ps(k + 4), _mm_loadu_ps(s + 4)));
            }
    }
    for (int p = 0; p < N; ++p) {
        float part[lane];
        _mm_storeu_ps(part, low[p]);
        _mm_storeu_ps(part + 4, high[p]);
        float sum = 0.0f;
        // The lanes are added from 0 to 7 into a sum that starts at 0, the same order the plain
        // path below uses.
        for (float q : part)
            sum += q;
        sums[p] = sum;
    }
#else
    for (int p = 0; p < N; ++p) {
        float part[lane] = {};
        for (int v = 0; v < size; ++v)
            for (int c = 0; c < stride; c += lane)
                for (int u = 0; u < lane; ++u)
                    part[u] += kernels[p][static_cast<size_t>(v) * stride + c + u] *
                               sources[p][static_cast<size_t>(v) * pw + c + u];
        float sum = 0.0f;
        for (float q : part)
            sum += q;
        sums[p] = sum;
    }
#endif
}

}  // namespace

void ApplyOrientedFilter(const GaborBank& bank, const float* in, int width, int height,
                         const uint16_t* angleBin, const uint16_t* periodBin, const uint8_t* active,
                         float* out)
{
    if (width <= 0 || height <= 0)
        return;
    const int r = bank.Radius(), size = bank.Size(), stride = bank.Stride();
    // Zero-padded copy (with room for the zero taps that fill the last lane) so that the
    // inner loops run over contiguous rows without checks.
    const int pw = width + 2 * r + (stride - size);
    std::vector<float> padded(static_cast<size_t>(pw) * (height + 2 * r), 0.0f);
    for (int y = 0; y < height; ++y)
        std::copy(in + static_cast<size_t>(y) * width, in + static_cast<size_t>(y + 1) * width,
                  padded.begin() + static_cast<size_t>(y + r) * pw + r);
    constexpr int group = 4;
    std::vector<int> columns(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        const size_t rowStart = static_cast<size_t>(y) * width;
        int count = 0;
        // Inactive pixels get 0 here. Active pixels are listed in columns, so groups of four are
        // built only from pixels that are filtered.
        for (int x = 0; x < width; ++x) {
            if (active && !active[rowStart + x])
                out[rowStart + x] = 0.0f;
            else
                columns[count++] = x;
        }
        const float* kernels[group];
        const float* sources[group];
        float sums[group];
        auto gather = [&](int first, int n) {
            for (int p = 0; p < n; ++p) {
                const size_t i = rowStart + columns[first + p];
                kernels[p] = bank.Kernel(angleBin[i], periodBin[i]);
                sources[p] = padded.data() + static_cast<size_t>(y) * pw + columns[first + p];
            }
        };
        int k = 0;
        // Full groups of four are filtered first, then the rest one pixel at a time: 10 active
        // pixels make two groups and two singles.
        for (; k + group <= count; k += group) {
            gather(k, group);
            FilterPixels<group>(kernels, sources, size, stride, pw, sums);
            for (int p = 0; p < group; ++p)
                out[rowStart + columns[k + p]] = sums[p];
        }
        for (; k < count; ++k) {
            gather(k, 1);
            FilterPixels<1>(kernels, sources, size, stride, pw, sums);
            out[rowStart + columns[k]] = sums[0];
        }
    }
}

std::vector<float> GaussianTaps(float sigma)
{
    // Sigma 1 gives r = 3 and 7 taps. Sigma 0.2 gives ceil(0.6) = 1, which is still 3 taps.
    const int r = std::max(1, static_cast<int>(std::ceil(3.0f * sigma)));
    std::vector<float> k(2 * r + 1);
    float sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += k[i + r] = std::exp(-0.5f * i * i / (sigma * sigma));
    for (float& v : k)
        v /= sum;
    return k;
}

void GaussianBlur(std::vector<float>& image, int width, int height, float sigma)
{
    if (sigma <= 0.0f || width <= 0 || height <= 0)
        return;
    const std::vector<float> k = GaussianTaps(sigma);
    const int r = static_cast<int>(k.size() / 2);
    // Each output is 0 plus its taps in order, as one pixel at a time would add them;
    // whole rows go tap by tap so that the additions of neighbouring pixels run side
    // by side. A row padded with its edge values stands for the clamped reads.
    std::vector<float> tmp(image.size());
    std::vector<float> padded(static_cast<size_t>(width) + 2 * r);
    for (int y = 0; y < height; ++y) {
        const float* row = image.data() + static_cast<size_t>(y) * width;
        // With r = 3 and width 5, the padded row has 11 entries: three copies of row[0], the row
        // itself, then three copies of row[4].
        for (int j = 0; j < width + 2 * r; ++j)
            padded[j] = row[std::clamp(j - r, 0, width - 1)];
        float* s = tmp.data() + static_cast<size_t>(y) * width;
        std::fill_n(s, width, 0.0f);
        for (int i = 0; i <= 2 * r; ++i) {
            const float tap = k[i];
            // Output x reads padded[x + i] = row[clamp(x + i - r)], so tap i weighs the pixel that
            // lies i - r away.
            const float* from = padded.data() + i;
            for (int x = 0; x < width; ++x)
                s[x] += tap * from[x];
        }
    }
    // The vertical pass reads only tmp, so it can overwrite image row by row. Rows past the top or
    // bottom are clamped to the first or last row.
    for (int y = 0; y < height; ++y) {
        float* s = image.data() + static_cast<size_t>(y) * width;
        std::fill_n(s, width, 0.0f);
        for (int i = -r; i <= r; ++i) {
            const float tap = k[i + r];
            const float* from = tmp.data() + static_cast<size_t>(std::clamp(y + i, 0, height - 1)) * width;
            for (int x = 0; x < width; ++x)
                s[x] += tap * from[x];
        }
    }
}

}  // namespace tessa::ridge
