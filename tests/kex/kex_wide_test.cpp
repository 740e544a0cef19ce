// The comparison's wide kernels and the block alignment by values: every
// vector path this processor runs gives the plain path's bits, the resampling
// its definition's, and the alignment by values the step-by-step choice
// whenever it decides.
#include "kex_match_fixture.h"
#include "kex_lanes.h"
#include "kex_wide.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using kex_wide::Path;

// Runs `body` once per path this processor supports (the plain one first),
// then restores the path in use.
template <typename Body>
void for_each_path(Body&& body)
{
    // Unsupported paths fail choose and are skipped. Plain comes first so its results exist before
    // any vector path is compared with them. The path in use is restored so later tests run as
    // they would have.
    const Path in_use = kex_wide::active();
    for (Path p : {Path::Plain, Path::Avx2, Path::Avx512}) {
        if (!kex_wide::choose(p))
            continue;
        body(p);
    }
    kex_wide::choose(in_use);
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    // memcmp compares bits, which is stricter than ==: -0.0 differs from +0.0, and NaNs with equal
    // bits match.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class KexWide : public KexMatch {
protected:
    // The fixed seed gives every run the same inputs. The draws advance one shared engine, so the
    // order of calls to noise and uniform determines every value.
    std::mt19937 rng{7};
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    std::vector<float> noise(std::size_t n, float lo, float hi)
    {
        std::vector<float> v(n);
        for (float& x : v)
            x = uniform(lo, hi);
        return v;
    }
};

TEST_F(KexWide, ThePlainPathIsAlwaysThereAndAChosenPathStays)
{
    // Plain must be available everywhere, and whatever path was active on entry must report itself
    // supported.
    EXPECT_TRUE(kex_wide::supported(Path::Plain));
    const Path in_use = kex_wide::active();
    EXPECT_TRUE(kex_wide::supported(in_use));
    ASSERT_TRUE(kex_wide::choose(Path::Plain));
    EXPECT_EQ(kex_wide::active(), Path::Plain);
    for (Path p : {Path::Avx2, Path::Avx512})
        EXPECT_EQ(kex_wide::choose(p), kex_wide::supported(p));
    kex_wide::choose(in_use);
}

TEST_F(KexWide, PhaseFactorsAreThePlainPathsOnEveryPath)
{
    // The factors are stored point by point, each point holding kVariantPad lanes, of which the
    // first KEX_VARIANTS are real variants.
    constexpr int n = KEX_LATTICE_POINTS * kex_wide::kVariantPad;
    const AlignmentTables& tab = state().tables;
    std::vector<float> dx = noise(n, -3.0f, 3.0f), dy = noise(n, -3.0f, 3.0f);
    std::vector<float> ca = noise(KEX_LATTICE_POINTS, -2.0f, 2.0f), sa = noise(KEX_LATTICE_POINTS, -2.0f, 2.0f);
    // Displacements beyond the fast rounding's reach, not a number, and signed zeros.
    ca[3] = 1e30f;
    sa[4] = -4e9f;
    ca[5] = std::numeric_limits<float>::quiet_NaN();
    sa[6] = -0.0f;
    ca[6] = 0.0f;
    std::vector<float> k0, s0;
    for_each_path([&](Path p) {
        // The outputs start at 7, so every lane, padding included, must be written.
        std::vector<float> k(n, 7.0f), s(n, 7.0f);
        kex_wide::phase_factors(dx.data(), dy.data(), ca.data(), sa.data(), tab.phase_cos, tab.phase_sin, k.data(),
                                s.data());
        if (p == Path::Plain) {
            // The plain path against the definition.
            for (int j = 0; j < KEX_LATTICE_POINTS; ++j)
                for (int v = 0; v < kex_wide::kVariantPad; ++v) {
                    const int at = j * kex_wide::kVariantPad + v;
                    // The plain definition: displacement dy*sa + dx*ca goes through phase_index to
                    // an entry of the phase tables. Padding lanes must be exactly 0.
                    const int i = kex_wide::phase_index(dy[at] * sa[j] + dx[at] * ca[j]);
                    ASSERT_EQ(k[at], v < KEX_VARIANTS ? tab.phase_cos[i] : 0.0f) << j << " " << v;
                    ASSERT_EQ(s[at], v < KEX_VARIANTS ? tab.phase_sin[i] : 0.0f) << j << " " << v;
                }
            k0 = k;
            s0 = s;
        } else {
            EXPECT_TRUE(same_bits(k, k0) && same_bits(s, s0)) << "path " << static_cast<int>(p);
        }
    });
}

TEST_F(KexWide, PhaseIndexRoundsHalvesToEvenAndWrapsNegativeDisplacements)
{
    // 128 + 10.1856623... d (64 steps a turn): d = 0 is 128, d = -4 pi just
    // above 0, d = -13 is -4.41, rounded to -4 and wrapped to 252.
    EXPECT_EQ(kex_wide::phase_index(0.0f), 128);
    EXPECT_EQ(kex_wide::phase_index(-12.566371f), 0);
    EXPECT_EQ(kex_wide::phase_index(-13.0f), 252);
    // 0.049087385 x 10.1856623 is just under 0.5, so 128.4999... rounds down to 128 rather than
    // up.
    EXPECT_EQ(kex_wide::phase_index(0.049087385f), 128) << "128.49999..., below the half";
    // NaN maps to index 0, and huge displacements of either sign still land inside the table.
    EXPECT_EQ(kex_wide::phase_index(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_GE(kex_wide::phase_index(3e30f), 0);
    EXPECT_LT(kex_wide::phase_index(-3e30f), KEX_PHASE_ENTRIES);
}

TEST_F(KexWide, LatticeSumsAndScoreRowsAreThePlainPathsOnEveryPath)
{
    // g, p and q are 34-float-pitch windows: g is the template, and p and q are the probe and its
    // quadrature.
    std::vector<float> g = noise(KEX_WINDOW_FLOATS, -1.0f, 1.0f), p = noise(KEX_WINDOW_FLOATS, -1.0f, 1.0f);
    std::vector<float> q = noise(KEX_WINDOW_FLOATS, -1.0f, 1.0f);
    // A negative zero in the template, which the bitwise comparison tells apart from +0.
    g[10 * 34 + 11] = -0.0f;
    // The sums are laid out as 7 shift rows, then the 25 points, then kShiftLanes lanes holding
    // the 7 shift columns.
    constexpr int sums = 7 * KEX_LATTICE_POINTS * kex_wide::kShiftLanes;
    constexpr int factors = KEX_LATTICE_POINTS * kex_wide::kVariantPad;
    std::vector<float> k = noise(factors, -1.0f, 1.0f), s = noise(factors, -1.0f, 1.0f);
    std::vector<float> c0, h0, rows0, max0;
    for_each_path([&](Path path) {
        std::vector<float> c(sums), h(sums);
        kex_wide::lattice_sums(g.data(), p.data(), q.data(), state().tables.point_x, state().tables.point_y, c.data(),
                               h.data());
        std::vector<float> rows(KEX_SHIFTS * kex_wide::kVariantPad, 0.0f), maximum(kex_wide::kVariantPad, 0.0f);
        // Each score is 0.0125 x the sum over points of C·k − H·s. The maximum over all shifts is
        // taken per variant.
        kex_wide::score_rows(c.data(), h.data(), k.data(), s.data(), 0.0125f, rows.data(), maximum.data());
        // Only the variants' lanes are defined.
        for (int m = 0; m < KEX_SHIFTS; ++m)
            for (int v = KEX_VARIANTS; v < kex_wide::kVariantPad; ++v)
                rows[m * kex_wide::kVariantPad + v] = 0.0f;
        // Padding lanes are undefined, so they are zeroed in rows and cut from maximum before any
        // comparison.
        maximum.resize(KEX_VARIANTS);
        if (path == Path::Plain) {
            // Spot checks against the definitions: C of point 0 at shift (-3, -3), and
            // the score and maximum of variant 26.
            float c_sum = 0.0f;
            // Point 0 sits at (8, 8). Its C at shift (-3, -3) is the 3 x 3 neighbourhood there,
            // multiplied cell by cell with p read 3 up and 3 to the left.
            for (int v = 7; v <= 9; ++v)
                for (int u = 7; u <= 9; ++u)
                    c_sum += g[v * 34 + u] * p[(v - 3) * 34 + u - 3];
            EXPECT_EQ(c[0], c_sum);
            float most = 0.0f;
            for (int m = 0; m < KEX_SHIFTS; ++m) {
                float acc = 0.0f;
                for (int j = 0; j < KEX_LATTICE_POINTS; ++j) {
                    // Shift m splits into row m/7, which selects the block of points, and column m
                    // % 7, which selects the lane.
                    const int at = ((m / 7) * KEX_LATTICE_POINTS + j) * kex_wide::kShiftLanes + m % 7;
                    acc += c[at] * k[j * kex_wide::kVariantPad + 26] - h[at] * s[j * kex_wide::kVariantPad + 26];
                }
                const float score = 0.0125f * acc;
                EXPECT_EQ(rows[m * kex_wide::kVariantPad + 26], score) << m;
                // The expected maximum starts from 0, like the zero-filled maximum buffer, so a
                // variant whose scores are all negative reports 0.
                most = score > most ? score : most;
            }
            EXPECT_EQ(maximum[26], most);
            c0 = c;
            h0 = h;
            rows0 = rows;
            max0 = maximum;
        } else {
            EXPECT_TRUE(same_bits(c, c0) && same_bits(h, h0)) << "path " << static_cast<int>(path);
            EXPECT_TRUE(same_bits(rows, rows0) && same_bits(maximum, max0)) << "path " << static_cast<int>(path);
        }
    });
}

// rotate_grid by its definition, cell by cell: the position's floor and
// fraction, the four neighbours (0 beyond the source), the bilinear blend.
std::vector<float> rotated_by_definition(const std::vector<float>& src, int w, int h, float cx, float cy, float angle,
                                         float sx, float sy, int margin)
{
    // Rows are w + 2 floats wide. Cells inside the margin band, and the two padding columns, stay
    // 0.
    std::vector<float> dst(static_cast<std::size_t>(w + 2) * h, 0.0f);
    const float a = angle * 0.0174533f, ca = std::cos(a), sa = std::sin(a);
    auto at = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h ? src[y * (w + 2) + x] : 0.0f; };
    for (int y = margin; y < h - margin; ++y)
        for (int x = margin; x < w - margin; ++x) {
            // The inverse map: each destination cell's offset from the centre is turned by the
            // angle and divided by the scales to find where it comes from.
            const float px = cx + (ca * (static_cast<float>(x) - cx) - sa * (static_cast<float>(y) - cy)) / sx;
            const float py = cy + (sa * (static_cast<float>(x) - cx) + ca * (static_cast<float>(y) - cy)) / sy;
            // Positions in [-1, 0) are kept because their right or lower neighbours still lie in
            // the source. Neighbours outside count as 0. Written negated, the test also skips NaN
            // positions.
            if (!(px >= -1.0f && px < static_cast<float>(w) && py >= -1.0f && py < static_cast<float>(h)))
                continue;
            // floor rather than truncation, so -0.5 gives cell -1 with fraction 0.5.
            const int ix = static_cast<int>(std::floor(px)), iy = static_cast<int>(std::floor(py));
            const float ux = px - static_cast<float>(ix), uy = py - static_cast<float>(iy);
            const float top = at(ix, iy) * (1.0f - ux) + at(ix + 1, iy) * ux;
            const float bottom = at(ix, iy + 1) * (1.0f - ux) + at(ix + 1, iy + 1) * ux;
            dst[y * (w + 2) + x] = top * (1.0f - uy) + bottom * uy;
        }
    return dst;
}

TEST_F(KexWide, RotateGridIsItsDefinitionOnEveryPath)
{
    struct Case {
        int w, h, margin;
        float angle, sx, sy;
    };
    // Inside the source throughout, partly beyond it, far beyond it; scales
    // of 1 (no division) and others; row widths of 20 (the block windows),
    // 28 and 40 (several rows to a vector, from registers or through
    // memory), 32, 7 and 96.
    const Case cases[] = {{32, 32, 6, 4.0f, 1.0f, 1.0f},    {32, 32, 6, -36.0f, 0.9f, 1.1f},
                          {32, 32, 6, 17.0f, 0.54f, 1.65f}, {32, 32, 0, 8.0f, 1.0f, 0.9f},
                          {32, 32, 6, 179.0f, 1.1f, 0.99f}, {32, 32, 12, 60.0f, 1.2f, 1.3f},
                          {20, 20, 6, -3.0f, 0.95f, 1.0f},  {96, 128, 0, 12.0f, 1.05f, 0.97f},
                          {32, 32, 6, 0.0f, 0.3f, 0.3f},    {32, 32, 6, 45.0f, 3.0f, 3.0f},
                          {40, 40, 6, 9.0f, 1.0f, 1.05f},   {52, 36, 6, -7.0f, 0.97f, 1.0f}};
    for (const Case& c : cases) {
        std::vector<float> src = noise(static_cast<std::size_t>(c.w + 2) * c.h, -2.0f, 2.0f);
        // The centre is the integer half of each size, e.g. (16, 16) for 32 x 32 and (48, 64) for
        // 96 x 128.
        const float cx = static_cast<float>(c.w / 2), cy = static_cast<float>(c.h / 2);
        const std::vector<float> expect = rotated_by_definition(src, c.w, c.h, cx, cy, c.angle, c.sx, c.sy, c.margin);
        for_each_path([&](Path p) {
            // Prefilling 9 against an expectation of zeros outside the band requires rotate_grid
            // to write every cell, padding included.
            std::vector<float> dst(expect.size(), 9.0f);
            rotate_grid(src.data(), dst.data(), c.w, c.h, cx, cy, c.angle, c.sx, c.sy, c.margin);
            EXPECT_TRUE(same_bits(dst, expect)) << "path " << static_cast<int>(p) << " w " << c.w << " angle "
                                                << c.angle << " scales " << c.sx << " " << c.sy;
        });
    }
}

TEST_F(KexWide, ResampledRowsAreThePlainPathsForAnyScale)
{
    // Row kernels alone, on scales around 1 (the divisions by reciprocal) and
    // column terms with tiny and zero values (the divisions kept).
    std::vector<float> src = noise(34 * 32, -1.0f, 1.0f);
    // 0.99999994 and 1.0000001 are the floats on either side of 1.
    for (float scale : {1.0f, 0.9f, 1.1f, 0.6f, 1.4999999f, 0.99999994f, 1.0000001f}) {
        // The columns are padded by kResamplePad zeros beyond 96, and only the first 20 entries,
        // matching the count of 20 passed below, carry values.
        std::vector<float> column_c(96 + kex_wide::kResamplePad, 0.0f), column_s = column_c;
        for (int i = 0; i < 20; ++i) {
            column_c[i] = uniform(-8.0f, 8.0f);
            column_s[i] = uniform(-8.0f, 8.0f);
        }
        // A tiny value and a negative zero in the column terms, which the bitwise comparison makes
        // visible.
        column_c[3] = 1e-35f;
        column_s[4] = -0.0f;
        std::vector<float> plain;
        std::vector<int> plain_missed;
        for_each_path([&](Path p) {
            std::vector<float> dst(34 * 32, 0.0f);
            std::vector<int> missed(32);
            const int left = kex_wide::resample_rows(src.data(), 34, 31.0f, 31.0f, column_c.data(), column_s.data(),
                                                     20, 16.0f, 16.0f, 0.99f, 0.07f, scale, scale * 1.01f, 6, 26,
                                                     false, dst.data() + 6, missed.data());
            // The call returns how many entries it wrote to missed, and only those are compared
            // with the plain path's.
            missed.resize(left);
            EXPECT_LT(left, 20) << "most rows lie within the source";
            if (p == Path::Plain) {
                plain = dst;
                plain_missed = missed;
            } else {
                EXPECT_TRUE(same_bits(dst, plain)) << "path " << static_cast<int>(p) << " scale " << scale;
                EXPECT_EQ(missed, plain_missed);
            }
        });
    }
}

// rotate_window by its definition: cells within 12 of the centre sample by
// bilinear_sample, those whose position lies outside [0, w - 1) x [0, h - 1)
// stay 0.
std::vector<float> turned_by_definition(const std::vector<float>& src, int w, int h, float cx, float cy, float angle,
                                        float scale)
{
    // Everything outside the clipped 25 x 25 square around the centre stays 0.
    std::vector<float> dst(static_cast<std::size_t>(w + 2) * h, 0.0f);
    const float a = angle * 0.0174533f, ca = std::cos(a), sa = std::sin(a);
    // The centre is truncated to find the square, so a centre of (15.5, 16.25) spans columns 3 to
    // 27 and rows 4 to 28.
    const int icx = static_cast<int>(cx), icy = static_cast<int>(cy);
    for (int y = std::max(icy - 12, 0); y <= std::min(icy + 12, h - 1); ++y)
        for (int x = std::max(icx - 12, 0); x <= std::min(icx + 12, w - 1); ++x) {
            const float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
            const float px = cx + (ca * dx - sa * dy) / scale, py = cy + (sa * dx + ca * dy) / scale;
            // The position must lie in [0, w - 1) x [0, h - 1) so that all four neighbours
            // bilinear_sample reads are in the grid. The negated comparisons also skip NaN.
            if (px < 0.0f || py < 0.0f || !(px < static_cast<float>(w - 1)) || !(py < static_cast<float>(h - 1)))
                continue;
            dst[y * (w + 2) + x] = bilinear_sample(src.data(), w, h, px, py);
        }
    return dst;
}

TEST_F(KexWide, RotateWindowIsItsDefinitionOnEveryPath)
{
    struct Case {
        int w, h;
        float cx, cy, angle, scale;
    };
    // The coarse alignment's window (turns of up to 180 degrees: corners
    // beyond the source), a template grid around a candidate near its edge,
    // scales other than 1.
    const Case cases[] = {{32, 32, 16.0f, 16.0f, 0.0f, 1.0f},   {32, 32, 16.0f, 16.0f, -30.0f, 1.0f},
                          {32, 32, 16.0f, 16.0f, 174.0f, 1.0f}, {96, 96, 40.0f, 7.0f, 12.0f, 1.0f},
                          {96, 128, 90.0f, 64.0f, -6.0f, 1.0f}, {32, 32, 15.5f, 16.25f, 20.0f, 0.8f},
                          {64, 128, 3.0f, 120.0f, 45.0f, 1.3f}};
    for (const Case& c : cases) {
        std::vector<float> src = noise(static_cast<std::size_t>(c.w + 2) * c.h, -2.0f, 2.0f);
        const std::vector<float> expect = turned_by_definition(src, c.w, c.h, c.cx, c.cy, c.angle, c.scale);
        for_each_path([&](Path p) {
            std::vector<float> dst(expect.size(), 9.0f);
            // On each path rotate_window must succeed and reproduce the definition to the bit,
            // with the 9 prefill showing any unwritten cell.
            ASSERT_EQ(rotate_window(src.data(), dst.data(), c.w, c.h, c.cx, c.cy, c.angle, c.scale), 0);
            EXPECT_TRUE(same_bits(dst, expect)) << "path " << static_cast<int>(p) << " w " << c.w << " angle "
                                                << c.angle;
        });
    }
}

TEST_F(KexWide, CoarseCorrelationsAreSquareDotsOnEveryPath)
{
    // A template window and the padded probe rows it slides over: every
    // listed position of up to four rows, in any order.
    std::vector<float> r = noise(34 * 32, -1.0f, 1.0f);
    // The probe rows are 128 floats wide and the template window's rows 34.
    constexpr int pw = 128;
    std::vector<float> p = noise(pw * 40, -1.0f, 1.0f);
    // Position k is row k / per, column k % per of the probe rows.
    const int rows = kex_wide::kCoarseRows, per = kex_wide::kCoarsePositions;
    std::vector<int> chosen;
    for (int k = 0; k < rows * per; k += 3)
        chosen.push_back(k);
    chosen.push_back(per + 7);
    std::vector<float> expect(chosen.size());
    for (std::size_t k = 0; k < chosen.size(); ++k)
        expect[k] = kex_lanes::square_dot(p.data() + (chosen[k] / per) * pw + chosen[k] % per, pw, r.data(), 34,
                                          kex_wide::kCoarseWindow);
    for_each_path([&](Path path) {
        // For each row count n, only the chosen positions in the first n rows are listed.
        for (int n = 1; n <= rows; ++n) {
            std::vector<int> listed;
            std::vector<float> wanted;
            for (std::size_t k = 0; k < chosen.size(); ++k)
                if (chosen[k] / per < n) {
                    listed.push_back(chosen[k]);
                    wanted.push_back(expect[k]);
                }
            std::vector<float> out(listed.size(), -1.0f);
            kex_wide::window_dots(r.data(), 34, p.data(), pw, n, listed.data(), static_cast<int>(listed.size()),
                                  out.data());
            EXPECT_TRUE(same_bits(out, wanted)) << "path " << static_cast<int>(path) << " rows " << n;
        }
    });
}

TEST_F(KexWide, RingThresholdSumsAndBlockSumsAreThePlainPathsOnEveryPath)
{
    std::vector<float> values = noise(361, 0.0f, 1.0f);
    values[5] = 0.0f;
    values[6] = 1.0f;
    float thresholds[kex_wide::kThresholds];
    // Thresholds step by 0.07 from 0. values[5] = 0 is counted at threshold 0 and values[6] = 1 at
    // every threshold.
    for (int k = 0; k < kex_wide::kThresholds; ++k)
        thresholds[k] = 0.07f * static_cast<float>(k);
    thresholds[3] = values[17];  // a threshold equal to a value counts it
    std::vector<float> expect(kex_wide::kThresholds);
    for (int k = 0; k < kex_wide::kThresholds; ++k) {
        float sum = 0.0f;
        for (float v : values)
            if (v >= thresholds[k])
                sum += v;
        expect[k] = sum;
    }
    constexpr int pitch = 46, bw = 24, bh = 32;
    std::vector<float> valid(pitch * 40), c2 = noise(pitch * 40, -1.0f, 1.0f), s2 = noise(pitch * 40, -1.0f, 1.0f);
    for (float& v : valid)
        v = uniform(0.0f, 1.0f) < 0.7f ? 1.0f : 0.0f;
    const std::vector<float> wa = noise(9, -1.0f, 1.0f), wb = noise(9, -1.0f, 1.0f);
    std::vector<float> plain_sums, plain_counts;
    for_each_path([&](Path path) {
        std::vector<float> sums(kex_wide::kThresholds);
        kex_wide::sums_at_or_above(values.data(), static_cast<int>(values.size()), thresholds, sums.data());
        EXPECT_TRUE(same_bits(sums, expect)) << "path " << static_cast<int>(path);
        std::vector<float> block(pitch * 40, 0.0f), count(pitch * 40, 0.0f);
        kex_wide::block_sums(valid.data(), c2.data(), s2.data(), pitch, wa.data(), wb.data(), bw, bh, block.data(),
                             count.data());
        // Only the blocks of the grid are defined.
        std::vector<float> inner, inner_count;
        // Only the interior cells, rows 1 to bh - 2 and columns 1 to bw - 2, are compared, since
        // the border is undefined.
        for (int r = 1; r <= bh - 2; ++r)
            for (int c = 1; c <= bw - 2; ++c) {
                inner.push_back(block[r * pitch + c]);
                inner_count.push_back(count[r * pitch + c]);
            }
        if (path == Path::Plain) {
            plain_sums = inner;
            plain_counts = inner_count;
        } else {
            EXPECT_TRUE(same_bits(inner, plain_sums) && same_bits(inner_count, plain_counts))
                << "path " << static_cast<int>(path);
        }
    });
}

TEST_F(KexWide, SmoothingAlongTheRidgesIsBilinearSamplingOnEveryPath)
{
    // Directions of any sign and size (positions beyond the grid are held
    // at its edge), half lengths 1..3.
    constexpr int w = 40, h = 30;
    std::vector<float> grid = noise((w + 2) * h, -1.0f, 1.0f);
    std::vector<float> co = noise((w + 2) * h, -1.0f, 1.0f), si = noise((w + 2) * h, -1.0f, 1.0f);
    // Direction components of 40 and -25 move samples far past the grid's edge.
    co[5 * (w + 2) + 3] = 40.0f;
    si[5 * (w + 2) + 4] = -25.0f;
    for (int l = 1; l <= 3; ++l) {
        for (int y = 0; y < h; y += 5) {
            // Cells 1 to 37 of every fifth row are checked.
            const int xa = 1, count = w - 3;
            std::vector<float> expect(count);
            for (int i = 0; i < count; ++i) {
                const int x = xa + i;
                const float c = co[y * (w + 2) + x], s = si[y * (w + 2) + x];
                const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                float sum = grid[y * (w + 2) + x];
                for (int k = 1; k <= l; ++k) {
                    const float fk = static_cast<float>(k);
                    // The ridge direction at (x, y) is (s, -c). The centre is averaged with the
                    // samples at k = 1..l steps either way along it.
                    sum += bilinear_sample(grid.data(), w, h, fx + fk * s, fy - fk * c);
                    sum += bilinear_sample(grid.data(), w, h, fx - fk * s, fy + fk * c);
                }
                // 2l + 1 samples in all, e.g. 7 when l = 3.
                expect[i] = sum / static_cast<float>(2 * l + 1);
            }
            for_each_path([&](Path path) {
                std::vector<float> out(count, 7.0f);
                ASSERT_TRUE(kex_wide::smooth_along(grid.data(), w, h, co.data() + y * (w + 2), si.data() + y * (w + 2),
                                                   y, xa, count, l, out.data()));
                EXPECT_TRUE(same_bits(out, expect)) << "path " << static_cast<int>(path) << " row " << y;
            });
        }
    }
    // A direction that is not a number: the row is left to the caller.
    co[0] = std::numeric_limits<float>::quiet_NaN();
    for_each_path([&](Path) {
        std::vector<float> out(8);
        // With a NaN direction, smooth_along returns false for the row on every path.
        EXPECT_FALSE(kex_wide::smooth_along(grid.data(), w, h, co.data(), si.data(), 0, 0, 8, 2, out.data()));
    });
}

// Windows of a block: ridges in T, the same ridges moved and turned in P and
// Q (their quadrature), a direction field in Ca, Sa.
void block_windows(MatchWork& wk, std::mt19937& rng, float turn, float dx, float dy, float amplitude)
{
    // The jitter spreads the wave frequencies f over 0.6..1.0 and g over 0.2..0.6, and adds noise
    // of up to ±0.06 to T and P.
    std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
    const float f = 0.8f + jitter(rng), g = 0.4f + jitter(rng);
    for (int v = 0; v < KEX_WINDOW; ++v)
        for (int u = 0; u < KEX_WINDOW; ++u) {
            const int i = v * (KEX_WINDOW + 2) + u;
            const float a = turn * 0.0174533f;
            // P's coordinates are T's turned by `turn` about (16, 16) and then shifted by (dx,
            // dy).
            const float x = std::cos(a) * (u - 16) - std::sin(a) * (v - 16) - dx;
            const float y = std::sin(a) * (u - 16) + std::cos(a) * (v - 16) - dy;
            wk.win_t[i] = std::cos(f * (u - 16) + g * (v - 16)) + 0.3f * jitter(rng);
            wk.win_p[i] = std::cos(f * x + g * y) + 0.3f * jitter(rng);
            // Q is the exact sine of P's phase, with no noise, which makes it P's quadrature.
            wk.win_q[i] = std::sin(f * x + g * y);
            // The direction field is constant over the window: amplitude times the two
            // frequencies.
            wk.win_ca[i] = amplitude * f;
            wk.win_sa[i] = amplitude * g;
        }
}

TEST_F(KexWide, BlockAlignmentByValuesIsTheStepByStepChoiceOnEveryPath)
{
    // Both alignments read the windows from the engine's shared work area, which block_windows
    // fills.
    MatchWork& wk = state().work;
    int decided = 0, trials = 0;
    for (int trial = 0; trial < 24; ++trial) {
        block_windows(wk, rng, uniform(-10.0f, 10.0f), uniform(-3.0f, 3.0f), uniform(-3.0f, 3.0f), uniform(0.5f, 2.0f));
        const float angle = uniform(-12.0f, 12.0f), sx = uniform(0.85f, 1.15f), sy = uniform(0.85f, 1.15f);
        // kx cycles through -1, 0, 1 and ky through 0, 1.
        const int kx = trial % 3 - 1, ky = trial % 2;
        LocalChoice step;
        // The step-by-step choice is the reference each path's by-values result must equal in
        // every field.
        align_block_step_by_step(angle, sx, sy, kx, ky, &step);
        for_each_path([&](Path p) {
            LocalChoice by_values;
            ++trials;
            // A path that declines to decide returns early without counting, and the final check
            // then fails.
            if (!align_block_by_values(angle, sx, sy, kx, ky, &by_values))
                return;
            ++decided;
            EXPECT_EQ(by_values.correlation, step.correlation) << "trial " << trial << " path " << static_cast<int>(p);
            EXPECT_EQ(by_values.angle, step.angle);
            EXPECT_EQ(by_values.sx, step.sx);
            EXPECT_EQ(by_values.sy, step.sy);
            EXPECT_EQ(by_values.shift_x, step.shift_x);
            EXPECT_EQ(by_values.shift_y, step.shift_y);
        });
    }
    EXPECT_EQ(decided, trials) << "ordinary windows are decided by their values";

    // A template window without energy: every score is 0, the values decide
    // nothing (the step-by-step path keeps the estimate).
    std::fill(wk.win_t, wk.win_t + KEX_WINDOW_FLOATS, 0.0f);
    LocalChoice choice;
    // With no template energy the by-values alignment declines.
    EXPECT_FALSE(align_block_by_values(2.0f, 1.0f, 1.0f, 1, -1, &choice));
    // The same choice object is reused, and the step-by-step call overwrites every field checked
    // below.
    align_block_step_by_step(2.0f, 1.0f, 1.0f, 1, -1, &choice);
    EXPECT_EQ(choice.correlation, 0.0f);
    EXPECT_EQ(choice.angle, 2.0f);
    EXPECT_EQ(choice.shift_x, 1);
    EXPECT_EQ(choice.shift_y, -1);
}

TEST_F(KexWide, EveryPathScoresAComparisonAlike)
{
    // Whole comparisons, a genuine and an impostor pair of every TYPE: the
    // same score to the bit whichever path runs them.
    for (int type = 0; type <= 3; ++type) {
        // Templates of sensor 3 from two different fingers. Both are scored against a moved copy
        // of the first, giving one genuine and one impostor comparison.
        const auto same = build(3, type, finger_a().working);
        const auto other = build(3, type, finger_b().working);
        ASSERT_FALSE(same.empty());
        ASSERT_FALSE(other.empty());
        std::vector<float> plain;
        for_each_path([&](Path p) {
            std::vector<float> scores;
            for (const auto* t : {&same, &other})
                scores.push_back(score_of(*t, finger_a_moved().working));
            if (p == Path::Plain) {
                plain = scores;
                // Only the plain path is checked for ranking the genuine comparison above the
                // impostor; every other path must return the same two scores to the bit.
                EXPECT_GT(scores[0], scores[1]) << "type " << type;
            } else {
                EXPECT_TRUE(same_bits(scores, plain)) << "type " << type << " path " << static_cast<int>(p);
            }
        });
    }
}

}  // namespace
