/*
 * Turns a grey print into a map of ridge pixels (0) over empty pixels (255), together with the
 * core, deltas, pattern class, mean ridge period and foreground size. Extractor::Run calls its
 * stages in a fixed order, and each stage fills members that later stages read. The stages bridge
 * or flatten dark bands, normalise the image against 15 x 15 windows, and put Sobel gradient
 * moments into summed-area tables. They then give blocks a spread, a periodicity and a period,
 * build block and pixel masks, and smooth the orientation and period fields over the print. A
 * Gabor filter from EnhancementBank decides ridge pixels by sign, and Poincare sums give singular
 * points, which Finish reduces to the result. The exported sampling and normalisation helpers have
 * SSE2 paths whose lanes follow the scalar operations in order.
 */
#include "binary/RidgeExtractor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numeric>

#include "binary/OrientedFilter.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace tessa::ridge {

namespace {

constexpr double kPi = 3.14159265358979323846;
// An 8-pixel block grid: a 100-pixel side gives 13 blocks, and the last one lies partly outside
// the image.
constexpr int kBlock = 8;  // segmentation and ridge-period blocks
// A 4-pixel cell grid: a 100-pixel side gives 25 cells, and cell i is centred at 4i + 2.
constexpr int kCell = 4;   // orientation cells
// Ridge periods are accepted and clamped within these bounds, and the same bounds set the
// enhancement bank's period range.
constexpr float kMinPeriod = 4.0f;
constexpr float kMaxPeriod = 10.0f;

// Summed-area table; Sum() takes a half-open box clipped to the image.
class Integral {
public:
    // Build() writes every entry but the zero top row and left column, so only those are
    // cleared here.
    Integral(int width, int height)
        : w_(width), h_(height), t_(new double[static_cast<size_t>(width + 1) * (height + 1)])
    {
        // The table is (w + 1) x (h + 1), and At(x + 1, y + 1) holds the sum over [0, x] x [0, y].
        // Row 0 and column 0 are zero, so boxes on the top or left edge need no special case.
        std::fill_n(t_.get(), w_ + 1, 0.0);
        for (int y = 1; y <= h_; ++y)
            At(0, y) = 0.0;
    }

    template <typename F>
    void Build(F value)
    {
        // Each entry is its row's running sum plus the entry above it. The values 1, 2 / 3, 4 give
        // 1, 3 / 4, 10.
        for (int y = 0; y < h_; ++y) {
            double row = 0;
            for (int x = 0; x < w_; ++x) {
                row += value(static_cast<size_t>(y) * w_ + x);
                At(x + 1, y + 1) = At(x + 1, y) + row;
            }
        }
    }
    double Sum(int x0, int y0, int x1, int y1) const
    {
        // The box is clipped first: Sum(-3, -3, 4, 4) is the sum over [0, 4) x [0, 4). A box
        // wholly outside, or with a low edge at or past its high edge, gives 0.
        x0 = std::clamp(x0, 0, w_);
        x1 = std::clamp(x1, 0, w_);
        y0 = std::clamp(y0, 0, h_);
        y1 = std::clamp(y1, 0, h_);
        if (x1 <= x0 || y1 <= y0)
            return 0;
        return At(x1, y1) - At(x0, y1) - At(x1, y0) + At(x0, y0);
    }
    // Sum() of the box [x, x + span) x [y0, y1) for a row of x, the box inside the image
    // and not empty: the same four terms in the same order, without the clipping.
    void RowSums(int y0, int y1, int firstX, int count, int span, double* out) const
    {
        // There is no clamping here, so the caller must keep 0 <= y0 < y1 <= h and firstX + count
        // - 1 + span <= w.
        const double* top = &t_[static_cast<size_t>(y0) * (w_ + 1) + firstX];
        const double* bottom = &t_[static_cast<size_t>(y1) * (w_ + 1) + firstX];
        for (int k = 0; k < count; ++k)
            out[k] = bottom[k + span] - bottom[k] - top[k + span] + top[k];
    }
    static int Count(int w, int h, int x0, int y0, int x1, int y1)
    {
        // Counts the pixels of the box that lie inside the image: [-7, 8) x [-7, 8) in a 100 x 100
        // image counts 8 x 8 = 64.
        return std::max(0, std::min(x1, w) - std::max(x0, 0)) * std::max(0, std::min(y1, h) - std::max(y0, 0));
    }

private:
    double& At(int x, int y) { return t_[static_cast<size_t>(y) * (w_ + 1) + x]; }
    double At(int x, int y) const { return t_[static_cast<size_t>(y) * (w_ + 1) + x]; }
    int w_, h_;
    std::unique_ptr<double[]> t_;
};

const GaborBank& EnhancementBank()
{
    // The bank is built on first use and then kept. maxRadius 7 cuts the computed radius of 15 to
    // 7, so each of the 32 x 25 kernels is 15 x 15 taps stored in rows of 16.
    static const GaborBank bank([] {
        GaborBankParams p;
        p.angleBins = 32;
        p.minPeriod = kMinPeriod;
        p.maxPeriod = kMaxPeriod;
        p.periodStep = 0.25f;
        p.sigmaAcross = 0.5f;
        p.sigmaAlong = 0.65f;
        p.radiusInSigmas = 2.2f;
        p.maxRadius = 7;
        return p;
    }());
    return bank;
}

// Where pixel coordinate p falls along one axis of a grid of n nodes, node i at pixel
// i * step + off: the two nodes either side (clamped) and the weight of the second.
struct GridAxis {
    int i0 = 0, i1 = 0;
    float f = 0.0f;
};

GridAxis AxisAt(float p, int n, int step, int off)
{
    // With 13 nodes at step 8 and offset 4, p = 20 gives g = 2, so nodes 2 and 3 with weight 0. p
    // = 0 gives -0.5, which is clamped to node 0.
    const float g = std::clamp((p - off) / step, 0.0f, static_cast<float>(n - 1));
    GridAxis a;
    // Capping i0 at n - 2 keeps i1 inside the grid while f reaches 1 at the last node. With n = 1,
    // both indices are 0.
    a.i0 = std::min(static_cast<int>(g), std::max(n - 2, 0));
    a.i1 = std::min(a.i0 + 1, n - 1);
    a.f = g - a.i0;
    return a;
}

// The axes of the pixels first + k * spacing, k < count: a grid sampled along a whole row
// or column works out each column's and row's part once.
std::vector<GridAxis> AxesAlong(int count, float first, int spacing, int n, int step, int off)
{
    std::vector<GridAxis> axes(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        axes[k] = AxisAt(first + static_cast<float>(k * spacing), n, step, off);
    return axes;
}

float SampleGrid(const std::vector<float>& g, int gw, const GridAxis& x, const GridAxis& y)
{
    auto at = [&](int i, int j) { return g[static_cast<size_t>(j) * gw + i]; };
    return (at(x.i0, y.i0) * (1 - x.f) + at(x.i1, y.i0) * x.f) * (1 - y.f) +
        (at(x.i0, y.i1) * (1 - x.f) + at(x.i1, y.i1) * x.f) * y.f;
}


// Orientation difference folded into (-pi/2, pi/2].
double WrapHalf(double d)
{
    // The result differs from d by a whole multiple of pi: 3.0 becomes 3.0 - pi = -0.14, and
    // exactly -pi/2 becomes pi/2.
    while (d > kPi / 2)
        d -= kPi;
    while (d <= -kPi / 2)
        d += kPi;
    return d;
}

class Extractor {
public:
    Extractor(const uint8_t* const* rows, int w, int h) : w_(w), h_(h), n_(static_cast<size_t>(w) * h)
    {
        // The grey rows are copied into one float image; each row must hold w readable bytes.
        img_.resize(n_);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img_[static_cast<size_t>(y) * w + x] = rows[y][x];
        bw_ = (w + kBlock - 1) / kBlock;
        bh_ = (h + kBlock - 1) / kBlock;
        cw_ = (w + kCell - 1) / kCell;
        ch_ = (h + kCell - 1) / kCell;
        // forcedEmpty_ has one flag per image row. SuppressBands sets it for thick bands, and
        // Segment and the pixel mask read it.
        forcedEmpty_.assign(h, 0);
    }

    RidgeResult Run()
    {
        // The order follows the data. Segment reads forcedEmpty_ and the block features;
        // SmoothOrientation reads mask_; Enhance reads mask_, both fields, period_ and norm_; and
        // Finish moves map_ out.
        SuppressBands();
        Normalise();
        Gradients();
        BlockFeatures();
        Segment();
        SmoothOrientation();
        PeriodField();
        Enhance();
        SingularPoints();
        return Finish();
    }

private:
    size_t Px(int x, int y) const { return static_cast<size_t>(y) * w_ + x; }
    size_t Blk(int i, int j) const { return static_cast<size_t>(j) * bw_ + i; }
    size_t Cel(int i, int j) const { return static_cast<size_t>(j) * cw_ + i; }

    // A dark row (or two) running straight across the print is a marker or a crease left
    // by the program, not a ridge: bridge thin ones from the rows around them, and flatten
    // thicker ones so that segmentation drops them.
    void SuppressBands()
    {
        std::vector<uint8_t> band(h_, 0);
        for (int y = 0; y < h_; ++y) {
            int valid = 0, dark = 0;
            const float* row = &img_[Px(0, y)];
            // rowAt clamps, so the four pointers are valid near the edges even where up or down is
            // ignored later.
            auto rowAt = [&](int yy) { return &img_[Px(0, std::clamp(yy, 0, h_ - 1))]; };
            const float *up2 = rowAt(y - 2), *up3 = rowAt(y - 3), *down2 = rowAt(y + 2), *down3 = rowAt(y + 3);
            for (int x = 0; x < w_; ++x) {
                // The reference takes the brighter of the rows 2 and 3 away on each side, then the
                // darker of the two sides when both exist. A band of one or two rows therefore
                // never falls inside its own reference.
                const float up = y >= 2 ? std::max(up2[x], up3[x]) : -1.0f;
                const float down = y + 2 < h_ ? std::max(down2[x], down3[x]) : -1.0f;
                const float ref = (up < 0) ? down : (down < 0 ? up : std::min(up, down));
                // Pixels whose reference is below 24 are too dark to judge and are not counted.
                if (ref < 24.0f)
                    continue;
                ++valid;
                // A pixel is dark when it is below 60 % of the reference and more than 20 grey
                // levels under it. Reference 200 with value 100 passes; reference 30 with value 15
                // fails the second test.
                if (row[x] < 0.6f * ref && ref - row[x] > 20.0f)
                    ++dark;
            }
            double mean = 0, sq = 0;
            for (int x = 0; x < w_; ++x) {
                mean += row[x];
                sq += double(row[x]) * row[x];
            }
            mean /= w_;
            const double var = sq / w_ - mean * mean;
            const bool flatBlack = mean < 24.0 && var < 9.0;
            // A row is a band row when at least a quarter of it has a reference and 80 % of those
            // pixels are dark. It also counts when the row is nearly uniform black (mean below 24,
            // variance below 9).
            band[y] = ((valid >= w_ / 4 && dark >= 0.8 * valid) || flatBlack) ? 1 : 0;
        }
        for (int y = 0; y < h_;) {
            if (!band[y]) {
                ++y;
                continue;
            }
            int end = y;
            while (end < h_ && band[end])
                ++end;
            // above is -1 when the run starts at row 0, and below is h_ when it reaches the
            // bottom. The reads below check both.
            const int above = y - 1, below = end;  // may be outside the image
            // Runs of up to four rows are bridged. Longer runs are also marked in forcedEmpty_.
            const bool thin = end - y <= 4;
            for (int yy = y; yy < end; ++yy) {
                if (!thin)
                    forcedEmpty_[yy] = 1;
                // For rows 10 and 11 between rows 9 and 12, t is 1/3 and 2/3. below - above is at
                // least 2, so the division is never by 0.
                const float t = static_cast<float>(yy - above) / static_cast<float>(below - above);
                for (int x = 0; x < w_; ++x) {
                    float a = above >= 0 ? img_[Px(x, above)] : -1.0f;
                    float b = below < h_ ? img_[Px(x, below)] : -1.0f;
                    // A missing side copies the other side. When the run covers every row, both
                    // sides are missing and the rows become 255.
                    if (a < 0)
                        a = b;
                    if (b < 0)
                        b = a;
                    if (a < 0)
                        a = b = 255.0f;
                    // Thin runs get the linear blend. Thick runs get the plain midpoint, which is
                    // flattened next.
                    img_[Px(x, yy)] = thin ? a + (b - a) * t : 0.5f * (a + b);
                }
            }
            if (!thin) {
                // Flatten the thick band to one value so that it carries no texture.
                double s = 0;
                for (int yy = y; yy < end; ++yy)
                    for (int x = 0; x < w_; ++x)
                        s += img_[Px(x, yy)];
                const float flat = static_cast<float>(s / ((end - y) * double(w_)));
                for (int yy = y; yy < end; ++yy)
                    std::fill_n(&img_[Px(0, yy)], w_, flat);
            }
            // Scanning resumes after the run, so its rows are not tested again.
            y = end;
        }
    }

    void Normalise()
    {
        // Two tables over the band-suppressed image, one of sums and one of sums of squares. They
        // are kept afterwards as rawSum_ and rawSq_ for the block spreads.
        Integral s(w_, h_), s2(w_, h_);
        s.Build([&](size_t i) { return img_[i]; });
        s2.Build([&](size_t i) { return double(img_[i]) * img_[i]; });
        norm_.resize(n_);
        // r = 7 gives a 15 x 15 window of 225 pixels when it is whole. Clipped windows use their
        // in-image count instead.
        constexpr int r = 7;
        auto clipped = [&](int x, int y) {
            const double sum = s.Sum(x - r, y - r, x + r + 1, y + r + 1);
            const double sq = s2.Sum(x - r, y - r, x + r + 1, y + r + 1);
            const int cnt = Integral::Count(w_, h_, x - r, y - r, x + r + 1, y + r + 1);
            NormaliseRun(&sum, &sq, &img_[Px(x, y)], 1, cnt, &norm_[Px(x, y)]);
        };
        // Away from the border the window is whole: its sums a row at a time, unclipped.
        const int inner = std::max(0, w_ - 2 * r);
        std::vector<double> sums(static_cast<size_t>(inner)), squares(sums.size());
        for (int y = 0; y < h_; ++y) {
            // Rows within 7 of the top or bottom, and every row of an image narrower than 15, take
            // the clipped path.
            if (y < r || y + r + 1 > h_ || inner == 0) {
                for (int x = 0; x < w_; ++x)
                    clipped(x, y);
                continue;
            }
            s.RowSums(y - r, y + r + 1, 0, inner, 2 * r + 1, sums.data());
            s2.RowSums(y - r, y + r + 1, 0, inner, 2 * r + 1, squares.data());
            for (int x = 0; x < r; ++x)
                clipped(x, y);
            NormaliseRun(sums.data(), squares.data(), &img_[Px(r, y)], inner, (2 * r + 1) * (2 * r + 1),
                         &norm_[Px(r, y)]);
            for (int x = r + inner; x < w_; ++x)
                clipped(x, y);
        }
        rawSum_ = std::move(s);
        rawSq_ = std::move(s2);
    }

    void Gradients()
    {
        // Fresh tables replace the empty 0 x 0 ones the members start with.
        gxxMinusYy_ = Integral(w_, h_);
        gxy2_ = Integral(w_, h_);
        gEnergy_ = Integral(w_, h_);
        // Every entry is written below.
        const std::unique_ptr<float[]> a(new float[n_]), b(new float[n_]), e(new float[n_]);
        // Sobel on the normalised image with the border replicated. Inside the border the
        // reads need no clamping; the arithmetic is the same everywhere.
        auto clamped = [&](int x, int y) { return norm_[Px(std::clamp(x, 0, w_ - 1), std::clamp(y, 0, h_ - 1))]; };
        // Sobel is computed per pixel. The doubled-angle moments gx^2 - gy^2 and 2 gx gy, and the
        // energy gx^2 + gy^2, go into summed-area tables so that the sums of any box cost four
        // reads.
        auto sobel = [&](int x, int y, auto at) {
            const float gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                             (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const float gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                             (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            const size_t i = Px(x, y);
            a[i] = gx * gx - gy * gy;
            b[i] = 2 * gx * gy;
            e[i] = gx * gx + gy * gy;
        };
        const float* norm = norm_.data();
        const auto direct = [norm, this](int x, int y) { return norm[Px(x, y)]; };
        for (int y = 0; y < h_; ++y) {
            // The top and bottom rows, and the first and last columns, read through clamped; every
            // other pixel reads norm_ directly.
            if (y == 0 || y == h_ - 1) {
                for (int x = 0; x < w_; ++x)
                    sobel(x, y, clamped);
                continue;
            }
            sobel(0, y, clamped);
            for (int x = 1; x < w_ - 1; ++x)
                sobel(x, y, direct);
            // This guard covers a one-pixel-wide image, where column 0 is also the last column.
            if (w_ > 1)
                sobel(w_ - 1, y, clamped);
        }
        gxxMinusYy_.Build([&](size_t i) { return a[i]; });
        gxy2_.Build([&](size_t i) { return b[i]; });
        gEnergy_.Build([&](size_t i) { return e[i]; });

        // Raw orientation of every cell over a 12 x 12 window.
        cellA_.assign(static_cast<size_t>(cw_) * ch_, 0.0f);
        cellB_.assign(cellA_.size(), 0.0f);
        for (int j = 0; j < ch_; ++j)
            for (int i = 0; i < cw_; ++i) {
                // Cell (i, j) is centred at (4i + 2, 4j + 2), and its window is [cx - 6, cx + 6).
                // Cell 2 is centred at 10 and covers columns 4 to 15.
                const int cx = i * kCell + kCell / 2, cy = j * kCell + kCell / 2;
                const double e0 = gEnergy_.Sum(cx - 6, cy - 6, cx + 6, cy + 6);
                // For each pixel, a^2 + b^2 = e^2, so the summed (A, B) divided by the summed
                // energy has length at most 1. Cells without gradient energy stay at (0, 0).
                if (e0 <= 1e-6)
                    continue;
                cellA_[Cel(i, j)] = static_cast<float>(gxxMinusYy_.Sum(cx - 6, cy - 6, cx + 6, cy + 6) / e0);
                cellB_[Cel(i, j)] = static_cast<float>(gxy2_.Sum(cx - 6, cy - 6, cx + 6, cy + 6) / e0);
            }
    }

    // Per block: grey-level spread, orientation coherence, and whether the profile across
    // the ridges is periodic (then its period).
    void BlockFeatures()
    {
        const size_t nb = static_cast<size_t>(bw_) * bh_;
        blockStd_.assign(nb, 0.0f);
        blockPeriod_.assign(nb, 0.0f);
        blockPeriodic_.assign(nb, 0);
        for (int j = 0; j < bh_; ++j)
            for (int i = 0; i < bw_; ++i) {
                const int cx = i * kBlock + kBlock / 2, cy = j * kBlock + kBlock / 2;
                // A 16 x 16 window around the block centre, clipped to the image. Block 0, centred
                // at 4, covers [-4, 12), which counts as 12 columns.
                const int x0 = cx - 8, y0 = cy - 8, x1 = cx + 8, y1 = cy + 8;
                const int cnt = Integral::Count(w_, h_, x0, y0, x1, y1);
                if (cnt <= 0)
                    continue;
                const double m = rawSum_.Sum(x0, y0, x1, y1) / cnt;
                // The spread uses the grey sums of the band-suppressed image, not the normalised
                // image.
                const double v = rawSq_.Sum(x0, y0, x1, y1) / cnt - m * m;
                blockStd_[Blk(i, j)] = static_cast<float>(std::sqrt(std::max(v, 0.0)));
                const double e = gEnergy_.Sum(x0, y0, x1, y1);
                if (e <= 1e-6)
                    continue;
                const double a = gxxMinusYy_.Sum(x0, y0, x1, y1), b = gxy2_.Sum(x0, y0, x1, y1);
                // Half the doubled angle is the mean gradient direction. Adding pi/2 turns it into
                // the ridge direction, which Signature samples across.
                const double theta = 0.5 * std::atan2(b, a) + kPi / 2;
                float period = 0;
                if (Signature(cx, cy, theta, &period)) {
                    blockPeriodic_[Blk(i, j)] = 1;
                    blockPeriod_[Blk(i, j)] = period;
                }
            }
    }

    // The grey profile across the ridges at (cx, cy): periodic when its autocorrelation
    // falls below zero and rises again to a clear peak.
    bool Signature(int cx, int cy, double theta, float* period) const
    {
        constexpr int L = kProfileLength;
        // n is the normal to the ridges, and t = (cos theta, sin theta) runs along them. For each
        // of 32 steps along n, SampleProfile adds seven samples along t.
        const float nx = static_cast<float>(-std::sin(theta)), ny = static_cast<float>(std::cos(theta));
        const float tx = ny, ty = -nx;
        float s[L];
        SampleProfile(norm_.data(), w_, h_, cx, cy, nx, ny, tx, ty, s);
        float mean = 0;
        for (int k = 0; k < L; ++k)
            mean += s[k];
        mean /= L;
        float r[14];
        // The autocorrelation of the centred profile for lags 0 to 13, each divided by its number
        // of pairs, 32 - lag.
        for (int lag = 0; lag < 14; ++lag) {
            float acc = 0;
            for (int k = 0; k + lag < L; ++k)
                acc += (s[k] - mean) * (s[k + lag] - mean);
            r[lag] = acc / (L - lag);
        }
        // A flat profile has no variance and is refused before the division.
        if (r[0] <= 1e-6f)
            return false;
        for (float& v : r)
            v /= r[0];
        // The search walks down from lag 2 to the first minimum, stopping at lag 12 at most. The
        // minimum must reach -0.1, so the profile must swing below its mean.
        int trough = 2;
        while (trough < 12 && r[trough + 1] < r[trough])
            ++trough;
        if (r[trough] > -0.1f)
            return false;
        // The search then climbs to the next maximum. peak stops at 12 unless the trough was
        // already at 12; peak 13 is refused, which keeps r[peak + 1] within the 14 lags.
        int peak = trough + 1;
        while (peak < 12 && r[peak + 1] > r[peak])
            ++peak;
        if (peak >= 13 || r[peak] < 0.2f)
            return false;
        const float den = r[peak - 1] - 2 * r[peak] + r[peak + 1];
        // A parabola through the three values around the peak refines the period. r = 0.3, 0.5,
        // 0.4 at lags 6 to 8 gives den = -0.3 and shift = 0.5 * (0.3 - 0.4) / -0.3 = 0.17, so the
        // period is 7.17. A flat or upward top keeps the integer lag.
        const float shift = den < -1e-6f ? std::clamp(0.5f * (r[peak - 1] - r[peak + 1]) / den, -0.5f, 0.5f) : 0.0f;
        const float p = peak + shift;
        // Periods from 3.5 to 11 are accepted, then clamped into 4 to 10.
        if (p < kMinPeriod - 0.5f || p > kMaxPeriod + 1.0f)
            return false;
        *period = std::clamp(p, kMinPeriod, kMaxPeriod);
        return true;
    }

    // Foreground = blocks with grey-level spread and periodic ridges; holes filled, the
    // largest piece kept. Brightness alone never decides.
    void Segment()
    {
        const size_t nb = blockStd_.size();
        std::vector<float> sorted(blockStd_);
        std::sort(sorted.begin(), sorted.end());
        // The 90th percentile is taken at index floor(0.9 * (n - 1)), so 100 blocks use
        // sorted[89]. The threshold is the larger of 6 and 30 % of it: p90 = 40 gives 12.
        const float p90 = sorted.empty() ? 0.0f : sorted[static_cast<size_t>(0.9 * (sorted.size() - 1))];
        const float threshold = std::max(6.0f, 0.3f * p90);
        blockMask_.assign(nb, 0);
        for (size_t k = 0; k < nb; ++k)
            blockMask_[k] = (blockStd_[k] >= threshold && blockPeriodic_[k]) ? 1 : 0;
        // A block row is cleared when its centre pixel row, clamped to the image, lies in a thick
        // band.
        for (int j = 0; j < bh_; ++j)
            if (forcedEmpty_[std::min(j * kBlock + kBlock / 2, h_ - 1)])
                for (int i = 0; i < bw_; ++i)
                    blockMask_[Blk(i, j)] = 0;

        // Blocks mostly surrounded by print (cores and deltas are rarely periodic) join it.
        std::vector<uint8_t> grown(blockMask_);
        // grown is written while blockMask_ is only read, so a block that joins does not count for
        // its neighbours in the same pass.
        for (int j = 0; j < bh_; ++j)
            for (int i = 0; i < bw_; ++i) {
                if (blockMask_[Blk(i, j)] || blockStd_[Blk(i, j)] < threshold)
                    continue;
                int around = 0;
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di) {
                        const int ii = i + di, jj = j + dj;
                        if ((di || dj) && ii >= 0 && jj >= 0 && ii < bw_ && jj < bh_ && blockMask_[Blk(ii, jj)])
                            ++around;
                    }
                // A block joins when five of its eight neighbours are in the print and its own
                // spread reaches the threshold.
                if (around >= 5)
                    grown[Blk(i, j)] = 1;
            }
        blockMask_.swap(grown);
        // Holes are filled before the largest piece is kept, so a filled hole counts toward its
        // piece's size.
        FillHoles(blockMask_, bw_, bh_);
        KeepLargest(blockMask_, bw_, bh_);

        mask_.assign(n_, 0);
        std::vector<float> soft(blockMask_.begin(), blockMask_.end());
        const std::vector<GridAxis> columns = AxesAlong(w_, 0.0f, 1, bw_, kBlock, kBlock / 2);
        for (int y = 0; y < h_; ++y) {
            if (forcedEmpty_[y])
                continue;
            const GridAxis row = AxisAt(static_cast<float>(y), bh_, kBlock, kBlock / 2);
            for (int x = 0; x < w_; ++x)
                if (SampleGrid(soft, bw_, columns[x], row) >= 0.5f) {
                    mask_[Px(x, y)] = 1;
                    // foreground_ counts exactly the pixels set in mask_.
                    ++foreground_;
                }
        }
    }

    static void FillHoles(std::vector<uint8_t>& m, int w, int h)
    {
        // Background reachable from the border stays; every other background block is a hole.
        std::vector<uint8_t> outside(m.size(), 0);
        std::vector<int> stack;
        auto push = [&](int i, int j) {
            const size_t k = static_cast<size_t>(j) * w + i;
            // Blocks are marked before they are stacked, so each one is stacked at most once.
            if (i >= 0 && j >= 0 && i < w && j < h && !m[k] && !outside[k]) {
                outside[k] = 1;
                stack.push_back(static_cast<int>(k));
            }
        };
        for (int i = 0; i < w; ++i) {
            push(i, 0);
            push(i, h - 1);
        }
        for (int j = 0; j < h; ++j) {
            push(0, j);
            push(w - 1, j);
        }
        // A flood fill over background blocks through four neighbours, seeded from the whole
        // border.
        while (!stack.empty()) {
            const int k = stack.back();
            stack.pop_back();
            const int i = k % w, j = k / w;
            push(i + 1, j);
            push(i - 1, j);
            push(i, j + 1);
            push(i, j - 1);
        }
        for (size_t k = 0; k < m.size(); ++k)
            if (!m[k] && !outside[k])
                m[k] = 1;
    }

    static void KeepLargest(std::vector<uint8_t>& m, int w, int h)
    {
        std::vector<int> label(m.size(), 0);
        // Labels start at 1, and sizes[0] stays 0 for the unlabelled background.
        std::vector<int> sizes{0};
        std::vector<int> stack;
        for (size_t start = 0; start < m.size(); ++start) {
            if (!m[start] || label[start])
                continue;
            const int id = static_cast<int>(sizes.size());
            sizes.push_back(0);
            stack.push_back(static_cast<int>(start));
            label[start] = id;
            while (!stack.empty()) {
                const int k = stack.back();
                stack.pop_back();
                ++sizes[id];
                const int i = k % w, j = k / w;
                // Eight neighbours are used, so pieces joined only at a corner are one piece. This
                // is the counterpart of FillHoles' four-neighbour fill of the background.
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di) {
                        const int ii = i + di, jj = j + dj;
                        if (ii < 0 || jj < 0 || ii >= w || jj >= h)
                            continue;
                        const size_t kk = static_cast<size_t>(jj) * w + ii;
                        if (m[kk] && !label[kk]) {
                            label[kk] = id;
                            stack.push_back(static_cast<int>(kk));
                        }
                    }
            }
        }
        // max_element takes the first of equal sizes, so a tie keeps the piece met first in row
        // order. With no foreground, best is 0 and every block is cleared.
        const int best = static_cast<int>(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
        for (size_t k = 0; k < m.size(); ++k)
            m[k] = (best > 0 && label[k] == best) ? 1 : 0;
    }

    bool CellInMask(int i, int j) const
    {
        // Tests mask_ at the cell centre, pulled inside the image for the partial last cells.
        const int x = std::min(i * kCell + kCell / 2, w_ - 1), y = std::min(j * kCell + kCell / 2, h_ - 1);
        return mask_[Px(x, y)] != 0;
    }

    // Doubled-angle vectors averaged with a Gaussian over the print only (normalised
    // convolution), so that the background does not bend the field at the edge.
    void SmoothField(float sigma, std::vector<float>* a, std::vector<float>* b) const
    {
        std::vector<float> wa(cellA_.size()), wb(cellA_.size()), wt(cellA_.size());
        for (int j = 0; j < ch_; ++j)
            for (int i = 0; i < cw_; ++i) {
                const size_t k = Cel(i, j);
                // Cells off the print keep a weight of 0.02, so the field is still defined there.
                const float wgt = CellInMask(i, j) ? 1.0f : 0.02f;
                wa[k] = cellA_[k] * wgt;
                wb[k] = cellB_[k] * wgt;
                wt[k] = wgt;
            }
        GaussianBlur(wa, cw_, ch_, sigma);
        GaussianBlur(wb, cw_, ch_, sigma);
        GaussianBlur(wt, cw_, ch_, sigma);
        a->resize(wa.size());
        b->resize(wa.size());
        // Dividing the blurred weighted vectors by the blurred weights gives a weighted mean of
        // cell vectors, so lengths stay at most 1. Since every weight is at least 0.02 and the
        // taps sum to 1, wt stays well above the 1e-6 floor.
        for (size_t k = 0; k < wa.size(); ++k) {
            (*a)[k] = wa[k] / std::max(wt[k], 1e-6f);
            (*b)[k] = wb[k] / std::max(wt[k], 1e-6f);
        }
    }

    void SmoothOrientation()
    {
        // The narrower blur (1.5 cells) steers the filter. The wider one (2 cells) feeds the
        // singular points and the arch centre.
        SmoothField(1.5f, &fieldA_, &fieldB_);
        SmoothField(2.0f, &pointA_, &pointB_);
    }

    void PeriodField()
    {
        std::vector<float> found;
        for (size_t k = 0; k < blockMask_.size(); ++k)
            if (blockMask_[k] && blockPeriodic_[k])
                found.push_back(blockPeriod_[k]);
        float median = 6.0f;
        if (!found.empty()) {
            // nth_element takes the upper median when the count is even. When no block in the mask
            // is periodic, 6 is used.
            std::nth_element(found.begin(), found.begin() + found.size() / 2, found.end());
            median = found[found.size() / 2];
        }
        // Fill the gaps with the median, then average each block with its neighbours.
        std::vector<float> p(blockMask_.size());
        std::vector<float> wgt(p.size());
        for (size_t k = 0; k < p.size(); ++k) {
            // Blocks more than 35 % away from the median are dropped: a median of 8 keeps periods
            // strictly between 5.2 and 10.8.
            const bool ok = blockMask_[k] && blockPeriodic_[k] && std::fabs(blockPeriod_[k] - median) < 0.35f * median;
            p[k] = ok ? blockPeriod_[k] : 0.0f;
            wgt[k] = ok ? 1.0f : 0.0f;
        }
        // Blurred periods are divided by blurred weights, another normalised convolution. Where
        // the weight is 0.05 or less, no measurement lies near, and the median is used.
        GaussianBlur(p, bw_, bh_, 1.0f);
        GaussianBlur(wgt, bw_, bh_, 1.0f);
        period_.resize(p.size());
        double sum = 0;
        int count = 0;
        for (size_t k = 0; k < p.size(); ++k) {
            period_[k] = wgt[k] > 0.05f ? std::clamp(p[k] / wgt[k], kMinPeriod, kMaxPeriod) : median;
            if (blockMask_[k]) {
                sum += period_[k];
                ++count;
            }
        }
        // meanPeriod_ averages the smoothed field over blocks in the mask and becomes
        // meanPeriod10.
        meanPeriod_ = count ? sum / count : median;
    }

    void Enhance()
    {
        const GaborBank& bank = EnhancementBank();
        std::vector<uint16_t> angle(n_, 0), period(n_, 0);
        // The field is smooth over several pixels: one direction and period per 2 x 2 pixels,
        // sampled at the centre of the four.
        const int pairs = (w_ + 1) / 2;
        // Column pair k is sampled at 2k + 0.5, and its grid axes are worked out once for the
        // whole image.
        const std::vector<GridAxis> cellColumns = AxesAlong(pairs, 0.5f, 2, cw_, kCell, kCell / 2);
        const std::vector<GridAxis> blockColumns = AxesAlong(pairs, 0.5f, 2, bw_, kBlock, kBlock / 2);
        for (int y = 0; y < h_; y += 2) {
            const float fy = y + 0.5f;
            const GridAxis cellRow = AxisAt(fy, ch_, kCell, kCell / 2);
            const GridAxis blockRow = AxisAt(fy, bh_, kBlock, kBlock / 2);
            for (int x = 0; x < w_; x += 2) {
                // With an odd side the last pair is a single pixel: x1 or y1 then equals x or y,
                // and that pixel is written twice with the same bins.
                const int x1 = std::min(x + 1, w_ - 1), y1 = std::min(y + 1, h_ - 1);
                // Pairs with no masked pixel keep bins 0; the filter skips those pixels through
                // mask_.
                if (!mask_[Px(x, y)] && !mask_[Px(x1, y)] && !mask_[Px(x, y1)] && !mask_[Px(x1, y1)])
                    continue;
                const float a = SampleGrid(fieldA_, cw_, cellColumns[x / 2], cellRow);
                const float b = SampleGrid(fieldB_, cw_, cellColumns[x / 2], cellRow);
                // The same step from doubled angle to ridge direction as in BlockFeatures, here
                // applied to the smoothed field.
                const auto ab = static_cast<uint16_t>(bank.AngleBin(static_cast<float>(0.5 * std::atan2(b, a) + kPi / 2)));
                const auto pb = static_cast<uint16_t>(bank.PeriodBin(SampleGrid(period_, bw_, blockColumns[x / 2], blockRow)));
                for (const size_t i : {Px(x, y), Px(x1, y), Px(x, y1), Px(x1, y1)}) {
                    angle[i] = ab;
                    period[i] = pb;
                }
            }
        }
        // The filter writes every entry: 0 outside the mask.
        const std::unique_ptr<float[]> response(new float[n_]);
        ApplyOrientedFilter(bank, norm_.data(), w_, h_, angle.data(), period.data(), mask_.data(), response.get());
        map_.assign(n_, 255);
        // The kernel's centre taps are positive, since the cosine is 1 there and dc lies below it.
        // A dark line, which is negative in norm_, under the centre pulls the sum below 0, and the
        // pixel becomes ridge.
        for (size_t i = 0; i < n_; ++i)
            if (mask_[i] && response[i] < 0.0f)
                map_[i] = 0;
    }

    // Ridge direction of a cell in the field used for singular points.
    double CellTheta(int i, int j) const
    {
        // atan2 lies in [-pi, pi], so the direction lies in [0, pi].
        return 0.5 * std::atan2(pointB_[Cel(i, j)], pointA_[Cel(i, j)]) + kPi / 2;
    }

    struct Cluster {
        double x = 0, y = 0;
        int count = 0;
    };

    void SingularPoints()
    {
        // Cells far enough inside the print for their ring to be trusted.
        std::vector<uint8_t> inner(static_cast<size_t>(cw_) * ch_, 0);
        // margin is 2 cells, so a cell is inner when its whole 5 x 5 cell neighbourhood lies
        // inside the grid and the print.
        constexpr int margin = kBlock / kCell;  // one block
        for (int j = 0; j < ch_; ++j)
            for (int i = 0; i < cw_; ++i) {
                bool ok = true;
                for (int dj = -margin; dj <= margin && ok; ++dj)
                    for (int di = -margin; di <= margin && ok; ++di) {
                        const int ii = i + di, jj = j + dj;
                        ok = ii >= 0 && jj >= 0 && ii < cw_ && jj < ch_ && CellInMask(ii, jj);
                    }
                inner[Cel(i, j)] = ok ? 1 : 0;
            }
        // Poincare index round the 8 neighbours, in order of increasing angle (y down).
        static const int ring[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
        std::vector<int8_t> kind(inner.size(), 0);
        for (int j = 1; j + 1 < ch_; ++j)
            for (int i = 1; i + 1 < cw_; ++i) {
                bool ok = true;
                for (const auto& r : ring)
                    ok = ok && inner[Cel(i + r[0], j + r[1])];
                if (!ok || !inner[Cel(i, j)])
                    continue;
                double sum = 0;
                for (int k = 0; k < 8; ++k) {
                    const auto& p = ring[k];
                    const auto& q = ring[(k + 1) % 8];
                    // Each step's change in direction is wrapped into (-pi/2, pi/2], so the eight
                    // steps of a full turn add to a whole multiple of pi, up to rounding. Sums
                    // above 0.75 pi are marked 1 and taken as cores; sums below -0.75 pi are
                    // marked -1 and taken as deltas.
                    sum += WrapHalf(CellTheta(i + q[0], j + q[1]) - CellTheta(i + p[0], j + p[1]));
                }
                if (sum > 0.75 * kPi)
                    kind[Cel(i, j)] = 1;
                else if (sum < -0.75 * kPi)
                    kind[Cel(i, j)] = -1;
            }
        std::vector<Cluster> cores = Clusters(kind, 1), deltas = Clusters(kind, -1);
        // A core and a delta close together are noise in the field: both go.
        for (size_t a = 0; a < cores.size(); ++a)
            for (size_t b = 0; b < deltas.size(); ++b)
                if (cores[a].count && deltas[b].count &&
                    std::hypot(cores[a].x - deltas[b].x, cores[a].y - deltas[b].y) < 10.0) {
                    // Pairs are tested in index order, and a point whose count is zeroed is
                    // skipped afterwards, so each point cancels at most one partner.
                    cores[a].count = 0;
                    deltas[b].count = 0;
                }
        for (const Cluster& c : cores)
            if (c.count)
                cores_.push_back({static_cast<float>(c.x), static_cast<float>(c.y)});
        for (const Cluster& d : deltas)
            if (d.count)
                deltas_.push_back({static_cast<float>(d.x), static_cast<float>(d.y)});
    }

    // Connected detections of one kind, merged when their centres lie within 10 pixels.
    std::vector<Cluster> Clusters(const std::vector<int8_t>& kind, int want) const
    {
        std::vector<Cluster> out;
        std::vector<uint8_t> seen(kind.size(), 0);
        std::vector<int> stack;
        for (size_t start = 0; start < kind.size(); ++start) {
            if (kind[start] != want || seen[start])
                continue;
            Cluster c;
            stack.push_back(static_cast<int>(start));
            seen[start] = 1;
            while (!stack.empty()) {
                const int k = stack.back();
                stack.pop_back();
                const int i = k % cw_, j = k / cw_;
                // Centres are in pixels: cell (i, j) counts as (4i + 2, 4j + 2).
                c.x += i * kCell + kCell / 2;
                c.y += j * kCell + kCell / 2;
                ++c.count;
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di) {
                        const int ii = i + di, jj = j + dj;
                        if (ii < 0 || jj < 0 || ii >= cw_ || jj >= ch_)
                            continue;
                        const size_t kk = Cel(ii, jj);
                        if (kind[kk] == want && !seen[kk]) {
                            seen[kk] = 1;
                            stack.push_back(static_cast<int>(kk));
                        }
                    }
            }
            c.x /= c.count;
            c.y /= c.count;
            out.push_back(c);
        }
        // A greedy merge: a later cluster within 10 pixels of a's current, already moved centre
        // joins a, weighted by counts. The merged cluster keeps a count of 0, and callers skip it.
        for (size_t a = 0; a < out.size(); ++a)
            for (size_t b = a + 1; b < out.size(); ++b)
                if (out[a].count && out[b].count && std::hypot(out[a].x - out[b].x, out[a].y - out[b].y) < 10.0) {
                    const double n = out[a].count + out[b].count;
                    out[a].x = (out[a].x * out[a].count + out[b].x * out[b].count) / n;
                    out[a].y = (out[a].y * out[a].count + out[b].y * out[b].count) / n;
                    out[a].count += out[b].count;
                    out[b].count = 0;
                }
        return out;
    }

    // Direction in which a loop opens: where the ridges run radially away from the core.
    double OpeningDirection(const SingularPoint& core) const
    {
        std::complex<double> sum = 0;
        for (int j = 0; j < ch_; ++j)
            for (int i = 0; i < cw_; ++i) {
                const double dx = i * kCell + kCell / 2 - core.x, dy = j * kCell + kCell / 2 - core.y;
                const double d = std::hypot(dx, dy);
                // Only cells in the print that lie between 6 and 18 pixels from the core take
                // part.
                if (d < 6.0 || d > 18.0 || !CellInMask(i, j))
                    continue;
                // A cell at bearing phi adds a unit vector at 2 theta - phi. Ridges running
                // radially (theta = phi) add their own bearing; ridges running round the core
                // (theta = phi + pi/2) add the opposite bearing.
                sum += std::polar(1.0, 2.0 * CellTheta(i, j) - std::atan2(dy, dx));
            }
        return std::arg(sum);
    }

    // Where the field bends most: the centre of an arch.
    SingularPoint ArchCentre() const
    {
        // The smoothed vectors have length at most 1, so the start value of 2 lets the first
        // eligible cell win. When no cell is eligible, the image centre is returned.
        double best = 2.0;
        SingularPoint at{static_cast<float>(w_ / 2), static_cast<float>(h_ / 2)};
        for (int j = 2; j + 2 < ch_; ++j)
            for (int i = 2; i + 2 < cw_; ++i) {
                // A cell is eligible only when the print reaches two cells away in all four
                // directions.
                if (!CellInMask(i, j) || !CellInMask(i - 2, j) || !CellInMask(i + 2, j) || !CellInMask(i, j - 2) ||
                    !CellInMask(i, j + 2))
                    continue;
                // The least coherent cell, the one with the shortest smoothed vector, is taken.
                const double c = std::hypot(pointA_[Cel(i, j)], pointB_[Cel(i, j)]);
                if (c < best) {
                    best = c;
                    at = {static_cast<float>(i * kCell + kCell / 2), static_cast<float>(j * kCell + kCell / 2)};
                }
            }
        return at;
    }

    RidgeResult Finish()
    {
        RidgeResult r;
        r.valid = true;
        r.width = w_;
        r.height = h_;
        r.map = std::move(map_);
        r.cores = cores_;
        r.deltas = deltas_;
        // The period is given in tenths: 7.34 pixels gives 73.
        r.meanPeriod10 = static_cast<int>(std::lround(meanPeriod_ * 10.0));
        r.foreground = foreground_;

        std::vector<SingularPoint> cores = cores_, deltas = deltas_;
        std::sort(cores.begin(), cores.end(), [](const auto& a, const auto& b) { return a.y < b.y; });
        std::sort(deltas.begin(), deltas.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
        // The core is the topmost core (smallest y), or the arch centre when no core was found.
        SingularPoint core = cores.empty() ? ArchCentre() : cores.front();
        r.coreX = static_cast<int>(std::lround(core.x));
        r.coreY = static_cast<int>(std::lround(core.y));
        // When there are more than two deltas, the two nearest the core are kept and put back in x
        // order, so delta1 is the left one.
        if (deltas.size() > 2) {
            // Keep the two nearest the core.
            std::sort(deltas.begin(), deltas.end(), [&](const auto& a, const auto& b) {
                return std::hypot(a.x - core.x, a.y - core.y) < std::hypot(b.x - core.x, b.y - core.y);
            });
            deltas.resize(2);
            std::sort(deltas.begin(), deltas.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
        }
        if (deltas.size() >= 1) {
            r.delta1X = static_cast<int>(std::lround(deltas[0].x));
            r.delta1Y = static_cast<int>(std::lround(deltas[0].y));
        }
        if (deltas.size() >= 2) {
            r.delta2X = static_cast<int>(std::lround(deltas[1].x));
            r.delta2Y = static_cast<int>(std::lround(deltas[1].y));
        }
        // No core gives class 2. Two or more cores, or two deltas, give 5. Otherwise the class is
        // 3 when the opening points towards +x (positive cosine) and 4 when it does not.
        if (cores.empty())
            r.patternClass = 2;
        else if (cores.size() >= 2 || deltas.size() >= 2)
            r.patternClass = 5;
        else
            r.patternClass = std::cos(OpeningDirection(core)) > 0 ? 3 : 4;
        return r;
    }

    int w_, h_;
    size_t n_;
    int bw_, bh_, cw_, ch_;
    // img_ holds the grey image after band suppression; norm_ holds its local z-scores within -3
    // to 3.
    std::vector<float> img_, norm_;
    std::vector<uint8_t> forcedEmpty_;
    // These tables start at 0 x 0 until Normalise and Gradients replace them.
    Integral rawSum_{0, 0}, rawSq_{0, 0}, gxxMinusYy_{0, 0}, gxy2_{0, 0}, gEnergy_{0, 0};
    // cellA_ and cellB_ are the raw cell vectors; field is the smoothing at sigma 1.5 and point
    // the smoothing at sigma 2.
    std::vector<float> cellA_, cellB_, fieldA_, fieldB_, pointA_, pointB_;
    std::vector<float> blockStd_, blockPeriod_, period_;
    std::vector<uint8_t> blockPeriodic_, blockMask_, mask_, map_;
    double meanPeriod_ = 0;
    int foreground_ = 0;
    std::vector<SingularPoint> cores_, deltas_;
};

}  // namespace

float BilinearSample(const float* image, int w, int h, float x, float y)
{
    x = std::clamp(x, 0.0f, static_cast<float>(w - 1));
    y = std::clamp(y, 0.0f, static_cast<float>(h - 1));
    // After clamping, the top-left index is capped at w - 2 and h - 2. At x = w - 1 the sample
    // then reads the last column with fx = 1, and all four reads stay inside; this is why both
    // sides must be at least 2.
    const int x0 = std::min(static_cast<int>(x), w - 2), y0 = std::min(static_cast<int>(y), h - 2);
    const float fx = x - x0, fy = y - y0;
    const float* p = image + static_cast<size_t>(y0) * w + x0;
    return (p[0] * (1 - fx) + p[1] * fx) * (1 - fy) + (p[w] * (1 - fx) + p[w + 1] * fx) * fy;
}

namespace {

constexpr int kProfileHalfWidth = 6;  // a runs from -6 to 6 in steps of 2

#if defined(__SSE2__) || defined(_M_X64)
// std::clamp(v, lo, hi) lane by lane, with its comparisons (lo < hi).
__m128 ClampLanes(__m128 v, __m128 lo, __m128 hi)
{
    // The upper bound is applied first, then the lower bound to the already-limited value. A NaN
    // fails both comparisons and passes through, as it does through std::clamp.
    const __m128 above = _mm_cmplt_ps(hi, v);
    v = _mm_or_ps(_mm_and_ps(above, hi), _mm_andnot_ps(above, v));
    const __m128 below = _mm_cmplt_ps(v, lo);
    return _mm_or_ps(_mm_and_ps(below, lo), _mm_andnot_ps(below, v));
}

// std::min(v, limit) lane by lane.
__m128i MinLanes(__m128i v, __m128i limit)
{
    // SSE2 has no 32-bit integer minimum, so a compare and a select do the job.
    const __m128i over = _mm_cmpgt_epi32(v, limit);
    return _mm_or_si128(_mm_and_si128(over, limit), _mm_andnot_si128(over, v));
}

// BilinearSample at four points, each lane with the one-point operations in their order.
__m128 BilinearLanes(const float* image, int w, int h, __m128 x, __m128 y)
{
    x = ClampLanes(x, _mm_setzero_ps(), _mm_set1_ps(static_cast<float>(w - 1)));
    y = ClampLanes(y, _mm_setzero_ps(), _mm_set1_ps(static_cast<float>(h - 1)));
    // Truncation towards zero matches static_cast<int> on the clamped, non-negative coordinates.
    const __m128i x0 = MinLanes(_mm_cvttps_epi32(x), _mm_set1_epi32(w - 2));
    const __m128i y0 = MinLanes(_mm_cvttps_epi32(y), _mm_set1_epi32(h - 2));
    const __m128 fx = _mm_sub_ps(x, _mm_cvtepi32_ps(x0)), fy = _mm_sub_ps(y, _mm_cvtepi32_ps(y0));
    alignas(16) int xs[4], ys[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(xs), x0);
    _mm_store_si128(reinterpret_cast<__m128i*>(ys), y0);
    alignas(16) float c00[4], c01[4], c10[4], c11[4];
    // The four corner reads are gathered lane by lane, and the blend then runs four lanes at a
    // time.
    for (int l = 0; l < 4; ++l) {
        const float* p = image + static_cast<size_t>(ys[l]) * w + xs[l];
        c00[l] = p[0];
        c01[l] = p[1];
        c10[l] = p[w];
        c11[l] = p[w + 1];
    }
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
    const __m128 upper = _mm_add_ps(_mm_mul_ps(_mm_load_ps(c00), gx), _mm_mul_ps(_mm_load_ps(c01), fx));
    const __m128 lower = _mm_add_ps(_mm_mul_ps(_mm_load_ps(c10), gx), _mm_mul_ps(_mm_load_ps(c11), fx));
    return _mm_add_ps(_mm_mul_ps(upper, gy), _mm_mul_ps(lower, fy));
}
#endif

}  // namespace

float NormalisedGrey(double sum, double squares, float grey, double count)
{
    const double m = sum / count;
    const double v = squares / count - m * m;
    // The spread is floored at 4, a variance of 16. With mean 100 and variance 9 the divisor is 4,
    // so grey 110 maps to 2.5, and grey 120 maps to 5, which is clamped to 3.
    const double z = (grey - m) / std::sqrt(std::max(v, 16.0));
    return static_cast<float>(std::clamp(z, -3.0, 3.0));
}

void NormaliseRun(const double* sums, const double* squares, const float* grey, int n, int count, float* out)
{
    const double c = count;
    int k = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // Two pixels per instruction, each lane with NormalisedGrey's operations in its order:
    // max(16, v) and the clamp's two selections keep std::max's and std::clamp's results
    // (a NaN included).
    const __m128d vc = _mm_set1_pd(c), floor = _mm_set1_pd(16.0);
    const __m128d lo = _mm_set1_pd(-3.0), hi = _mm_set1_pd(3.0);
    for (; k + 2 <= n; k += 2) {
        const __m128d m = _mm_div_pd(_mm_loadu_pd(sums + k), vc);
        const __m128d v = _mm_sub_pd(_mm_div_pd(_mm_loadu_pd(squares + k), vc), _mm_mul_pd(m, m));
        // Two floats of grey are loaded as one 64-bit word and widened to doubles. For n = 5 the
        // loop takes two vector steps, and the loop below handles the last pixel.
        const __m128d g = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(grey + k))));
        __m128d z = _mm_div_pd(_mm_sub_pd(g, m), _mm_sqrt_pd(_mm_max_pd(floor, v)));
        const __m128d below = _mm_cmplt_pd(z, lo);
        const __m128d above = _mm_cmplt_pd(hi, z);
        z = _mm_or_pd(_mm_and_pd(above, hi), _mm_andnot_pd(above, z));
        z = _mm_or_pd(_mm_and_pd(below, lo), _mm_andnot_pd(below, z));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_castps_si128(_mm_cvtpd_ps(z)));
    }
#endif
    for (; k < n; ++k)
        out[k] = NormalisedGrey(sums[k], squares[k], grey[k], c);
}

void SampleProfile(const float* image, int w, int h, int cx, int cy, float nx, float ny, float tx, float ty,
                   float* profile)
{
    constexpr int L = kProfileLength, A = kProfileHalfWidth;
#if defined(__SSE2__) || defined(_M_X64)
    // Four values of k side by side; each still adds its samples in the order of a.
    static_assert(L % 4 == 0);
    const __m128 fcx = _mm_set1_ps(static_cast<float>(cx)), fcy = _mm_set1_ps(static_cast<float>(cy));
    const __m128 vnx = _mm_set1_ps(nx), vny = _mm_set1_ps(ny);
    for (int k = 0; k < L; k += 4) {
        // k = 0 gives across = -15.5 and k = 31 gives 15.5, so the 32 values span 31 pixels across
        // the ridges, centred on (cx, cy).
        const __m128 across = _mm_setr_ps(k - L / 2 + 0.5f, k + 1 - L / 2 + 0.5f, k + 2 - L / 2 + 0.5f,
                                          k + 3 - L / 2 + 0.5f);
        const __m128 baseX = _mm_add_ps(fcx, _mm_mul_ps(across, vnx));
        const __m128 baseY = _mm_add_ps(fcy, _mm_mul_ps(across, vny));
        __m128 sum = _mm_setzero_ps();
        for (int a = -A; a <= A; a += 2) {
            const float fa = static_cast<float>(a);
            const __m128 x = _mm_add_ps(baseX, _mm_set1_ps(fa * tx));
            const __m128 y = _mm_add_ps(baseY, _mm_set1_ps(fa * ty));
            sum = _mm_add_ps(sum, BilinearLanes(image, w, h, x, y));
        }
        _mm_storeu_ps(profile + k, sum);
    }
#else
    for (int k = 0; k < L; ++k) {
        const float across = k - L / 2 + 0.5f;
        float sum = 0;
        for (int a = -A; a <= A; a += 2)
            sum += BilinearSample(image, w, h, cx + across * nx + a * tx, cy + across * ny + a * ty);
        profile[k] = sum;
    }
#endif
}

bool IsSupportedSize(int width, int height)
{
    // Both sides must lie between 32 and 2048.
    return width >= kMinSide && height >= kMinSide && width <= kMaxSide && height <= kMaxSide;
}

RidgeResult ExtractRidges(const uint8_t* const* rows, int width, int height)
{
    // A refused image gets a default RidgeResult, with valid false. Every row pointer is checked
    // before Extractor reads any of them.
    if (!rows || !IsSupportedSize(width, height))
        return {};
    for (int y = 0; y < height; ++y)
        if (!rows[y])
            return {};
    return Extractor(rows, width, height).Run();
}

}  // namespace tessa::ridge
