// Matching: the comparison of the probe with the loaded template, the coarse
// alignment of the template's candidates, the move of the probe's maps onto
// another sensor's grid, and the geometric tools and index selections that the
// fine alignment and the prescreen share.
#include "kex_engine.h"
#include "kex_lanes.h"
#include "kex_wide.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr float kDegree = 0.0174533f;
constexpr int kCentre = KEX_WINDOW / 2;  // window cell on the candidate
constexpr int kStride = KEX_WINDOW + 2;
// The coarse search reaches 16 cells beyond a position: the probe's smoothed
// map is kept with a zero margin that wide, so that cells outside the grid add
// nothing without a test per cell.
constexpr int kMargin = 16;
constexpr int kMaxWidth = 96;
constexpr int kMaxGridRows = 128;
constexpr int kPaddedWidth = kMaxWidth + 2 * kMargin;
constexpr int kPaddedHeight = 128 + 2 * kMargin;
constexpr int kIntegralFloats = 2 * (kMaxWidth + 1) * (128 + 1);  // doubles

// Parts of the comparison work area, each on a 64-byte boundary.
template <typename F>
void for_each_part(MatchWork& w, F&& f)
{
    for (float** p : {&w.window_m, &w.window_c2, &w.window_s2, &w.rotated})
        f(*p, KEX_WINDOW_FLOATS);
    f(w.response, KEX_BLOCK_MAP_CELLS);
    f(w.position_scores, KEX_MAX_GRID_CELLS);
    f(w.padded_smooth, kPaddedWidth * kPaddedHeight);
    for (float** p : {&w.win_p, &w.win_q, &w.win_ca, &w.win_sa, &w.win_t, &w.win_g, &w.win_g2})
        f(*p, KEX_WINDOW_FLOATS);
    f(w.score_table, KEX_VARIANTS * KEX_SHIFTS);
    for (float*& p : w.prescore)
        f(p, KEX_PRESCORE_FLOATS);
    f(w.prescore_fresh_window, KEX_PRESCORE_FLOATS);
    f(w.prescore_fresh_mask, KEX_PRESCORE_FLOATS);
}

std::size_t rounded(std::size_t floats) { return (floats + 15) / 16 * 16; }

// Quickselect after Hoare with a median-of-three pivot; `ahead(a, b)` is the
// strict order (a ranks before b), NaN after every number.
template <typename Ahead>
void quickselect(int k, int n, int* index, const float* value, Ahead ahead)
{
    if (!index || !value || n <= 0 || k <= 0)
        return;
    const int target = std::min(k, n) - 1;
    int lo = 0, hi = n - 1;
    auto before = [&](int a, int b) { return ahead(value[index[a]], value[index[b]]); };
    while (hi > lo) {
        const int mid = lo + (hi - lo) / 2;
        if (before(mid, lo))
            std::swap(index[mid], index[lo]);
        if (before(hi, lo))
            std::swap(index[hi], index[lo]);
        if (before(hi, mid))
            std::swap(index[hi], index[mid]);
        const float pivot = value[index[mid]];
        int i = lo, j = hi;
        while (i <= j) {
            while (ahead(value[index[i]], pivot))
                ++i;
            while (ahead(pivot, value[index[j]]))
                --j;
            if (i <= j) {
                std::swap(index[i], index[j]);
                ++i;
                --j;
            }
        }
        // [lo, j] rank no later than the pivot, [i, hi] no earlier, between them equal.
        if (target <= j)
            hi = j;
        else if (target >= i)
            lo = i;
        else
            break;
    }
}

// The 32 x 32 window of a template map whose cell (16, 16) is (cx, cy);
// cells beyond the grid are 0.
void copy_window(const float* map, int w, int h, int cx, int cy, float* window)
{
    std::memset(window, 0, KEX_WINDOW_FLOATS * sizeof(float));
    // Window columns u with 0 <= x0 + u < w, a row at a time.
    const int x0 = cx - kCentre;
    const int ua = std::clamp(-x0, 0, KEX_WINDOW), ub = std::clamp(w - x0, 0, KEX_WINDOW);
    for (int v = 0; v < KEX_WINDOW; ++v) {
        const int y = cy - kCentre + v;
        if (y < 0 || y >= h || ub <= ua)
            continue;
        std::memcpy(window + v * kStride + ua, map + static_cast<std::ptrdiff_t>(y) * (w + 2) + (x0 + ua),
                    static_cast<std::size_t>(ub - ua) * sizeof(float));
    }
}

// probe_smooth of a w x h grid into the work area with a zero margin.
void pad_probe_smooth(const float* smooth, int w, int h, float* padded)
{
    const int pw = w + 2 * kMargin;
    std::memset(padded, 0, static_cast<std::size_t>(pw) * (h + 2 * kMargin) * sizeof(float));
    for (int y = 0; y < h; ++y)
        std::memcpy(padded + static_cast<std::size_t>(y + kMargin) * pw + kMargin, smooth + static_cast<std::size_t>(y) * (w + 2),
                    static_cast<std::size_t>(w) * sizeof(float));
}

// Running sums of probe_mask (w + 1 columns, h + 1 rows, in double): the sum
// over any rectangle in four reads. The engine's masks hold 0 and 1, so the
// sums are the exact counts whatever their order.
void mask_integral(const float* mask, int w, int h, double* integral)
{
    const int iw = w + 1;
    std::fill(integral, integral + iw, 0.0);
    // Four rows side by side, so that their running sums overlap.
    constexpr int kRows = 4;
    int y = 0;
    for (; y + kRows <= h; y += kRows) {
        double row[kRows] = {};
        for (int k = 0; k < kRows; ++k)
            integral[(y + k + 1) * iw] = 0.0;
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < kRows; ++k) {
                row[k] += grid_cell(mask, w, x, y + k);
                integral[(y + k + 1) * iw + x + 1] = integral[(y + k) * iw + x + 1] + row[k];
            }
    }
    for (; y < h; ++y) {
        double row = 0.0;
        integral[(y + 1) * iw] = 0.0;
        for (int x = 0; x < w; ++x) {
            row += grid_cell(mask, w, x, y);
            integral[(y + 1) * iw + x + 1] = integral[y * iw + x + 1] + row;
        }
    }
}

// probe_mask over [x0, x1) x [y0, y1), clipped to the grid.
float mask_sum(const double* integral, int w, int h, int x0, int x1, int y0, int y1)
{
    x0 = std::clamp(x0, 0, w);
    x1 = std::clamp(x1, 0, w);
    y0 = std::clamp(y0, 0, h);
    y1 = std::clamp(y1, 0, h);
    if (x1 <= x0 || y1 <= y0)
        return 0.0f;
    const int iw = w + 1;
    return static_cast<float>(integral[y1 * iw + x1] - integral[y0 * iw + x1] - integral[y1 * iw + x0] +
                              integral[y0 * iw + x0]);
}


// Cell (floor) and fraction of n positions, each first held within
// [-2, limit] (NaN at -2): the fraction is of the position as given.
void floor_cells(const float* at, int n, float limit, int* cell, float* frac)
{
#if defined(__GNUC__)
    using kex_lanes::Lanes;
    using Ints = kex_lanes::Mask;
    using kex_lanes::select;
    const Lanes lo = kex_lanes::splat(-2.0f), hi = kex_lanes::splat(limit);
    for (int i = 0; i < n; i += 4) {
        const Lanes v = kex_lanes::load(at + i);
        const Lanes held = select(v >= lo, select(v < hi, v, hi), lo);  // NaN fails v >= lo
        Ints c = __builtin_convertvector(held, Ints);
        c += __builtin_convertvector(c, Lanes) > held;  // true is -1
        const Lanes f = v - __builtin_convertvector(c, Lanes);
        std::memcpy(cell + i, &c, sizeof c);
        std::memcpy(frac + i, &f, sizeof f);
    }
#else
    for (int i = 0; i < n; ++i) {
        const float held = at[i] >= -2.0f ? (at[i] < limit ? at[i] : limit) : -2.0f;
        int c = static_cast<int>(held);
        c -= static_cast<float>(c) > held ? 1 : 0;
        cell[i] = c;
        frac[i] = at[i] - static_cast<float>(c);
    }
#endif
}

}  // namespace

std::size_t match_area_floats()
{
    std::size_t total = rounded(kIntegralFloats);
    MatchWork w;
    for_each_part(w, [&](float*&, std::size_t n) { total += rounded(n); });
    return total;
}

void carve_match_area(float* area, MatchWork& w)
{
    w = MatchWork{};
    // The doubles first, on the area's own alignment.
    w.mask_integral = reinterpret_cast<double*>(area);
    std::size_t at = rounded(kIntegralFloats);
    for_each_part(w, [&](float*& p, std::size_t n) {
        p = area + at;
        at += rounded(n);
    });
}

// ---------------------------------------------------------------------------
// Geometry

void rotate_grid(const float* src, float* dst, int w, int h, float cx, float cy, float angle_deg, float scale_x,
                 float scale_y, int margin)
{
    if (!src || !dst || w <= 0 || h <= 0 || w > kMaxWidth)
        return;
    std::memset(dst, 0, grid_floats(w, h) * sizeof(float));
    const float a = angle_deg * kDegree;
    const float ca = std::cos(a), sa = std::sin(a);
    const int x0 = std::max(margin, 0), x1 = w - margin;
    if (x1 <= x0)
        return;
    // The column terms once (the same products as inline), padded for the
    // row kernel.
    static_assert(kMaxWidth <= kex_wide::kResampleRowCells);
    alignas(64) float column_c[kMaxWidth + kex_wide::kResamplePad] = {};
    alignas(64) float column_s[kMaxWidth + kex_wide::kResamplePad] = {};
    for (int x = x0; x < x1; ++x) {
        const float dx = static_cast<float>(x) - cx;
        column_c[x - x0] = ca * dx;
        column_s[x - x0] = sa * dx;
    }
    const std::size_t stride = static_cast<std::size_t>(w) + 2;
    auto at = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h ? src[y * stride + x] : 0.0f; };
    // Per row: the source positions, their cells and fractions (plain
    // arithmetic, in vectors), then the four neighbours, then the blend.
    alignas(16) float at_x[kMaxWidth + 4] = {}, at_y[kMaxWidth + 4] = {};
    alignas(16) float frac_x[kMaxWidth + 4], frac_y[kMaxWidth + 4];
    alignas(16) int cell_x[kMaxWidth + 4], cell_y[kMaxWidth + 4];
    float c00[kMaxWidth], c10[kMaxWidth], c01[kMaxWidth], c11[kMaxWidth];
    const int n = x1 - x0;
    const float last_x = static_cast<float>(w - 1), last_y = static_cast<float>(h - 1);
    // Rows wholly within the source need no test per cell; the others follow.
    int missed[kMaxGridRows];
    const int first_row = std::max(margin, 0), end_row = std::max(h - margin, first_row);
    if (end_row - first_row > kMaxGridRows)
        return;
    const int left = kex_wide::resample_rows(src, static_cast<int>(stride), last_x, last_y, column_c, column_s, n, cx,
                                             cy, ca, sa, scale_x, scale_y, first_row, end_row, false, dst + x0, missed);
    for (int r = 0; r < left; ++r) {
        const int y = missed[r];
        const float dy = static_cast<float>(y) - cy;
        const float row_s = sa * dy, row_c = ca * dy;
        float* out = dst + y * stride + x0;
        for (int i = 0; i < n; ++i) {
            at_x[i] = cx + (column_c[i] - row_s) / scale_x;
            at_y[i] = cy + (column_s[i] + row_c) / scale_y;
        }
        // Floor for positions within the grid's reach (the others, NaN
        // included, are held at its edge and caught below).
        floor_cells(at_x, n, static_cast<float>(w) + 1.0f, cell_x, frac_x);
        floor_cells(at_y, n, static_cast<float>(h) + 1.0f, cell_y, frac_y);
        for (int i = 0; i < n; ++i) {
            const int ix = cell_x[i], iy = cell_y[i];
            const float sx = at_x[i], sy = at_y[i];
            if (ix >= 0 && iy >= 0 && ix + 1 < w && iy + 1 < h) {
                const float* cell = src + iy * stride + ix;
                c00[i] = cell[0];
                c10[i] = cell[1];
                c01[i] = cell[stride];
                c11[i] = cell[stride + 1];
            } else if (sx >= -1.0f && sx < static_cast<float>(w) && sy >= -1.0f && sy < static_cast<float>(h)) {
                c00[i] = at(ix, iy);
                c10[i] = at(ix + 1, iy);
                c01[i] = at(ix, iy + 1);
                c11[i] = at(ix + 1, iy + 1);
            } else {
                // Wholly outside (or not a number): 0.
                c00[i] = c10[i] = c01[i] = c11[i] = 0.0f;
                frac_x[i] = frac_y[i] = 0.0f;
            }
        }
        for (int i = 0; i < n; ++i) {
            const float ux = frac_x[i], uy = frac_y[i];
            const float top = c00[i] * (1.0f - ux) + c10[i] * ux;
            const float bottom = c01[i] * (1.0f - ux) + c11[i] * ux;
            out[i] = top * (1.0f - uy) + bottom * uy;
        }
    }
}

bool rotate_point(int* x, int* y, int w, int h, int cx, int cy, float tx, float ty, float angle_deg, float scale_x,
                  float scale_y)
{
    if (!x || !y)
        return false;
    const float a = angle_deg * kDegree;
    const float ca = std::cos(a), sa = std::sin(a);
    const float u = static_cast<float>(*x - cx), v = static_cast<float>(*y - cy);
    const int nx = saturate_to_int(static_cast<float>(cx) + (sa * v + ca * u) / scale_x - tx + 0.5f);
    const int ny = saturate_to_int(static_cast<float>(cy) + (ca * v - sa * u) / scale_y - ty + 0.5f);
    *x = std::clamp(nx, 0, std::max(w - 1, 0));
    *y = std::clamp(ny, 0, std::max(h - 1, 0));
    return *x == nx && *y == ny;
}

namespace {

// Without NaN among the values the plain comparison is the same order.
bool any_nan(int n, const int* index, const float* value)
{
    for (int i = 0; i < n; ++i)
        if (std::isnan(value[index[i]]))
            return true;
    return false;
}

}  // namespace

void select_smallest(int k, int n, int* index, const float* value)
{
    if (!index || !value || n <= 0 || k <= 0)
        return;
    if (any_nan(n, index, value))
        quickselect(k, n, index, value, [](float a, float b) { return !std::isnan(a) && (std::isnan(b) || a < b); });
    else
        quickselect(k, n, index, value, [](float a, float b) { return a < b; });
}

void select_largest(int k, int n, int* index, const float* value)
{
    if (!index || !value || n <= 0 || k <= 0)
        return;
    if (any_nan(n, index, value))
        quickselect(k, n, index, value, [](float a, float b) { return !std::isnan(a) && (std::isnan(b) || a > b); });
    else
        quickselect(k, n, index, value, [](float a, float b) { return a > b; });
}

int adapt_geometry()
{
    KexEngineState& s = kex_state();
    ProbeFeatures& p = s.probe;
    const int a = s.grid_width, b = s.grid_height;
    const int ar = s.ref_grid_width, br = s.ref_grid_height;
    if (!s.initialised || a <= 0 || b <= 0 || ar <= 0 || br <= 0 ||
        grid_floats(a, b) > static_cast<std::size_t>(KEX_MAX_GRID_CELLS) ||
        grid_floats(ar, br) > static_cast<std::size_t>(KEX_MAX_GRID_CELLS))
        return -1;
    if (a == ar && b == br)
        return 0;
    WorkScope scope;
    Scratch scratch;
    float* copy = scratch.floats(KEX_MAX_GRID_CELLS);
    float* block_copy = scratch.floats(KEX_BLOCK_MAP_CELLS);
    if (!scratch.ok())
        return -1;

    // Cell (x, y) of the new grid takes the probe cell (x - ox, y - oy).
    auto move = [&](float* map, int from_w, int from_h, int to_w, int to_h, int ox, int oy, float* held) {
        std::memcpy(held, map, grid_floats(from_w, from_h) * sizeof(float));
        std::memset(map, 0, grid_floats(to_w, to_h) * sizeof(float));
        // Columns x with 0 <= x - ox < from_w, a row at a time.
        const int xa = std::max(0, ox), xb = std::min(to_w, from_w + ox);
        for (int y = 0; y < to_h; ++y) {
            const int sy = y - oy;
            if (sy < 0 || sy >= from_h || xb <= xa)
                continue;
            std::memcpy(map + static_cast<std::size_t>(y) * (to_w + 2) + xa,
                        held + static_cast<std::size_t>(sy) * (from_w + 2) + (xa - ox),
                        static_cast<std::size_t>(xb - xa) * sizeof(float));
        }
    };
    for (float* m : {p.probe_smooth, p.probe_clarity, p.probe_amplitude, p.probe_mask, p.probe_cos, p.probe_sin,
                     p.probe_quad})
        move(m, a, b, ar, br, (ar - a) / 2, (br - b) / 2, copy);
    const int qa = a / 4, qb = b / 4, qar = ar / 4, qbr = br / 4;
    for (float* m : {p.block_c2, p.block_s2, p.block_mask})
        move(m, qa, qb, qar, qbr, (qar - qa) / 2, (qbr - qb) / 2, block_copy);
    s.grid_width = ar;
    s.grid_height = br;
    s.probe_cells = s.ref_cells;
    return 0;
}

// ---------------------------------------------------------------------------
// Coarse alignment

int coarse_angles(int limit_deg, int* angles)
{
    // The limit is used within 0..180 (kept as set): a negative one would try
    // no angle, a huge one would run for ages.
    const int limit = std::clamp(limit_deg, 0, KEX_ROTATION_LIMIT_MAX);
    int n = 0;
    for (int a = -limit; a <= limit; a += 6)
        angles[n++] = a;
    return n;
}

void reference_weights(const float* c2win, const float* s2win, int w, int h, int spacing, float angle_deg)
{
    MatchWork& wk = kex_state().work;
    if (!c2win || !s2win || w <= 0 || h <= 0)
        return;
    const float a = angle_deg * kDegree;
    const float ca = std::cos(a), sa = std::sin(a);
    const bool plain = std::abs(angle_deg) < 0.1f;
    const int cx = w / 2, cy = h / 2;
    for (int ox = -1; ox <= 1; ++ox)
        for (int oy = -1; oy <= 1; ++oy) {
            const int i = (ox + 1) * 3 + (oy + 1);
            const float u = static_cast<float>(spacing * ox), v = static_cast<float>(spacing * oy);
            int x = cx + spacing * ox, y = cy + spacing * oy;
            if (!plain) {
                x = saturate_to_int(static_cast<float>(cx) + ca * u - sa * v + 0.5f);
                y = saturate_to_int(static_cast<float>(cy) + sa * u + ca * v + 0.5f);
            }
            x = std::clamp(x, 0, w - 1);
            y = std::clamp(y, 0, h - 1);
            const float c2 = grid_cell(c2win, w, x, y), s2 = grid_cell(s2win, w, x, y);
            wk.weight_a[i] = plain ? c2 : ca * c2 + sa * s2;
            wk.weight_b[i] = plain ? s2 : ca * s2 - sa * c2;
        }
}

namespace {

// The probe's block maps with a margin of 3 (the neighbours' reach) and a 0/1
// flag of validity, so that every block sums its nine neighbours alike: an
// invalid or missing one adds 0 and counts 0. The same for every angle.
constexpr int kBlockMargin = kex_wide::kBlockMargin, kBlockPadW = kMaxWidth / 4 + 2 * kBlockMargin + 16,
              kBlockPadH = 128 / 4 + 2 * kBlockMargin;
struct BlockNeighbourhood {
    int bw = 0, bh = 0;
    alignas(16) float valid[kBlockPadH][kBlockPadW];
    alignas(16) float c2[kBlockPadH][kBlockPadW];
    alignas(16) float s2[kBlockPadH][kBlockPadW];
};

bool prepare_neighbourhood(BlockNeighbourhood* nb)
{
    const KexEngineState& s = kex_state();
    const ProbeFeatures& p = s.probe;
    const int bw = s.grid_width / 4, bh = s.grid_height / 4, stride = bw + 2;
    if (bw > kMaxWidth / 4 || bh > 128 / 4)
        return false;
    nb->bw = bw;
    nb->bh = bh;
    std::memset(nb->valid, 0, sizeof nb->valid);
    std::memset(nb->c2, 0, sizeof nb->c2);
    std::memset(nb->s2, 0, sizeof nb->s2);
    constexpr int m = kBlockMargin;
    for (int r = 0; r < bh; ++r)
        for (int c = 0; c < bw; ++c)
            if (p.block_mask[r * stride + c] > 0.5f) {
                nb->valid[r + m][c + m] = 1.0f;
                nb->c2[r + m][c + m] = p.block_c2[r * stride + c];
                nb->s2[r + m][c + m] = p.block_s2[r * stride + c];
            }
    return true;
}

void neighbourhood_response(const BlockNeighbourhood& nb, float* map, float* peak, int* peak_x, int* peak_y)
{
    const MatchWork& wk = kex_state().work;
    const int bw = nb.bw, bh = nb.bh, stride = bw + 2;
    std::memset(map, 0, static_cast<std::size_t>(stride) * bh * sizeof(float));
    constexpr int m = kBlockMargin;
    // Each block's sum over its nine neighbours in order, blocks side by side.
    alignas(64) float sums[kBlockPadH][kBlockPadW], counts[kBlockPadH][kBlockPadW];
    kex_wide::block_sums(&nb.valid[0][0], &nb.c2[0][0], &nb.s2[0][0], kBlockPadW, wk.weight_a, wk.weight_b, bw, bh,
                         &sums[0][0], &counts[0][0]);
    float best = 0.0f;
    int best_c = 0, best_r = 0;
    for (int r = 1; r <= bh - 2; ++r) {
        int c = 1;
#if defined(__GNUC__)
        // Four blocks at a time (the same quotient in each lane).
        using kex_lanes::Lanes;
        for (; c + 4 <= bw - 1; c += 4) {
            const Lanes n = kex_lanes::load(&counts[r][c]), valid = kex_lanes::load(&nb.valid[r + m][c + m]);
            const Lanes v = kex_lanes::select((valid > 0.5f) & (n >= 6.0f), kex_lanes::load(&sums[r][c]) / n, Lanes{});
            std::memcpy(map + r * stride + c, &v, sizeof v);
        }
#endif
        for (; c <= bw - 2; ++c) {
            if (!(nb.valid[r + m][c + m] > 0.5f))
                continue;
            const float n = counts[r][c];
            map[r * stride + c] = n >= 6.0f ? sums[r][c] / n : 0.0f;
        }
        for (int c = 1; c <= bw - 2; ++c) {
            const float v = map[r * stride + c];
            if (v > best) {
                best = v;
                best_c = c;
                best_r = r;
            }
        }
    }
    *peak = best;
    *peak_x = 4 * best_c;
    *peak_y = 4 * best_r;
}

}  // namespace

void reference_response(float* map, float* peak, int* peak_x, int* peak_y)
{
    if (!map || !peak || !peak_x || !peak_y)
        return;
    BlockNeighbourhood nb;
    if (prepare_neighbourhood(&nb))
        neighbourhood_response(nb, map, peak, peak_x, peak_y);
}

namespace {

// Energy of R over window rows and columns 6..24.
float window_energy(const float* r)
{
    float e = 0.0f;
    for (int v = 6; v <= 24; ++v)
        for (int u = 6; u <= 24; ++u)
            e += r[v * kStride + u] * r[v * kStride + u];
    return e;
}

// One angle of the coarse search over the positions of one row: the score of
// every position that the block response and the quick test admit. `padded`
// is probe_smooth with its margin.
struct CoarseSearch {
    const float* rotated;
    const float* padded;
    const double* integral;  // of probe_mask
    const float* response;
    int w, h;
    float energy;
    float nearest_block;
    float clarity;

    static constexpr int kLanes = 8;

    // Scores of positions x0 .. x0 + n - 1 (n <= kLanes) of rows y .. y + rows - 1
    // (rows 1..kRows) into out[row][i].
    static constexpr int kRows = kex_wide::kCoarseRows;
    void scores(int x0, int n, int y, int rows, float (*out)[kLanes]) const
    {
        using kex_lanes::Lanes;
        const int stride = w / 4 + 2;
        const int pw = w + 2 * kMargin;
        const bool strict = nearest_block >= 3.0f && clarity >= 3.0f;
        int chosen[kRows * kLanes];
        float weights[kRows * kLanes];
        int count = 0;
        for (int j = 0; j < rows; ++j) {
            const int yj = y + j;
            // Window cell (u, v) of position x lies over padded cell (x + u, y + v).
            const float* base =
                padded + static_cast<std::size_t>(yj + kMargin - kCentre) * pw + (x0 + kMargin - kCentre);
            // The block of a position: its quarter rounded half up, that is
            // (x + 2) / 4 truncated (x / 4 + 0.5 is exact in float).
            const int bj = (yj + 2) / 4;
            bool any = false;
            bool admitted[kLanes] = {};
            for (int i = 0; i < n; ++i) {
                out[j][i] = 0.0f;
                admitted[i] = response[bj * stride + (x0 + i + 2) / 4] > 0.5f;
                any |= admitted[i];
            }
            if (!any)
                continue;
            // The quick test of the 5 x 5 centre, the positions side by side.
            Lanes q[kLanes / 4] = {};
            for (int v = 14; v <= 18; ++v)
                for (int u = 14; u <= 18; ++u) {
                    const Lanes r = kex_lanes::splat(rotated[v * kStride + u]);
                    for (int k = 0; k < kLanes / 4; ++k)
                        q[k] += r * kex_lanes::load(base + v * pw + u + 4 * k);
                }
            // The tests of every lane taken, the chosen kept without a branch
            // on them (their outcomes follow the prints, not a pattern).
            for (int i = 0; i < n; ++i) {
                const int x = x0 + i;
                const float weight = mask_sum(integral, w, h, x - 10, x + 10, yj - 10, yj + 10);
                const bool quick = !(strict && kex_lanes::lane(q[i / 4], i % 4) <= 0.0f);
                chosen[count] = j * kLanes + i;
                weights[count] = weight;
                count += admitted[i] & quick & (weight >= 200.0f);
            }
        }
        if (count == 0)
            return;
        // The 20 x 20 correlations, window rows in order (kex_lanes), side by
        // side. (The padding leaves room for the cells read beyond a row.)
        static_assert(kLanes == kex_wide::kCoarsePositions);
        const float* base = padded + static_cast<std::size_t>(y + kMargin - kCentre) * pw + (x0 + kMargin - kCentre);
        float sums[kRows * kLanes];
        kex_wide::window_dots(rotated + 6 * kStride + 6, kStride, base + 6 * pw + 6, pw, rows, chosen, count, sums);
        for (int k = 0; k < count; ++k)
            out[chosen[k] / kLanes][chosen[k] % kLanes] = sums[k] / std::sqrt(energy * weights[k]);
    }
};

// What the coarse alignment takes of the probe alone, the same for every
// candidate: its smoothed map with the zero margin and the running sums of
// its mask (both in the work area), and its block neighbourhood.
struct CoarseProbe {
    BlockNeighbourhood neighbourhood;
    bool blocks = false;
};

void prepare_coarse_probe(CoarseProbe* probe)
{
    KexEngineState& s = kex_state();
    const int w = s.ref_grid_width, h = s.ref_grid_height;
    pad_probe_smooth(s.probe.probe_smooth, w, h, s.work.padded_smooth);
    mask_integral(s.probe.probe_mask, w, h, s.work.mask_integral);
    probe->blocks = prepare_neighbourhood(&probe->neighbourhood);
}

// coarse_align of a valid candidate with the probe's part made.
void align_candidate(const CoarseProbe& probe, int candidate, CoarseAlignment* out)
{
    KexEngineState& s = kex_state();
    const TemplateFeatures& t = s.tmpl;
    const ProbeFeatures& p = s.probe;
    MatchWork& wk = s.work;
    *out = CoarseAlignment{};
    const int w = s.ref_grid_width, h = s.ref_grid_height;
    const int cx = t.tmpl_cand_x[candidate - 1], cy = t.tmpl_cand_y[candidate - 1];
    copy_window(t.ref_map, w, h, cx, cy, wk.window_m);
    copy_window(t.ref_c2, w, h, cx, cy, wk.window_c2);
    copy_window(t.ref_s2, w, h, cx, cy, wk.window_s2);

    // Block value of the block nearest the candidate (within sqrt 1000 cells).
    const BlockGrid& g = s.block_grid;
    float nearest = 0.0f;
    int nearest_d2 = 1000;
    for (int k = 0; k < std::min(g.count, KEX_MAX_BLOCKS); ++k) {
        const int dx = g.origin_x + (k % g.cols) * g.step_x - cx, dy = g.origin_y + (k / g.cols) * g.step_y - cy;
        if (dx * dx + dy * dy < nearest_d2) {
            nearest_d2 = dx * dx + dy * dy;
            nearest = t.tmpl_blocks[k];
        }
    }

    const bool dumping = s.dump_enabled != 0;
    if (dumping)
        std::memset(wk.position_scores, 0, static_cast<std::size_t>(s.ref_cells) * sizeof(float));
    int angles[KEX_MAX_ANGLES];
    const int count = coarse_angles(s.rot_limit_deg, angles);
    bool signal = false;
    CoarseAlignment found{};  // apart from *out, which the dumps' stores might reach
    for (int n = 0; n < count; ++n) {
        const float a = static_cast<float>(angles[n]);
        rotate_window(wk.window_m, wk.rotated, KEX_WINDOW, KEX_WINDOW, kCentre, kCentre, a, 1.0f);
        float peak = 0.0f;
        int px = 0, py = 0;
        reference_weights(wk.window_c2, wk.window_s2, KEX_WINDOW, KEX_WINDOW, 10, a);
        if (probe.blocks)
            neighbourhood_response(probe.neighbourhood, wk.response, &peak, &px, &py);
        const float e = window_energy(wk.rotated);
        // Too little signal at this angle: tried no further. (Resetting the
        // result here would throw away a good alignment of an earlier angle.)
        if (!(e > 20.0f))
            continue;
        signal = true;
        const CoarseSearch search = {wk.rotated, wk.padded_smooth, wk.mask_integral, wk.response, w, h, e, nearest,
                                     grid_cell(p.probe_clarity, w, px, py)};
        if (dumping)
            std::memset(wk.position_scores, 0, static_cast<std::size_t>(s.ref_cells) * sizeof(float));
        // Several rows at a time, each row's positions then taken in order.
        constexpr int kGroups = (24 + CoarseSearch::kLanes - 1) / CoarseSearch::kLanes, kRows = CoarseSearch::kRows;
        const int xa = std::max(px - 12, 2), xb = std::min(px + 12, w - 2);
        const int yb = std::min(py + 16, h - 2);
        for (int y = std::max(py - 16, 2); y < yb; y += kRows) {
            const int rows = std::min(kRows, yb - y);
            float v[kGroups][kRows][CoarseSearch::kLanes];
            for (int x0 = xa, g = 0; x0 < xb; x0 += CoarseSearch::kLanes, ++g)
                search.scores(x0, std::min(CoarseSearch::kLanes, xb - x0), y, rows, v[g]);
            for (int j = 0; j < rows; ++j)
                for (int x0 = xa, g = 0; x0 < xb; x0 += CoarseSearch::kLanes, ++g)
                    for (int i = 0; i < std::min(CoarseSearch::kLanes, xb - x0); ++i) {
                        const float score = v[g][j][i];
                        if (dumping)
                            grid_cell(wk.position_scores, w, x0 + i, y + j) = score;
                        if (score > found.strength) {
                            found.strength = score;
                            found.dx = static_cast<float>(x0 + i - cx);
                            found.dy = static_cast<float>(y + j - cy);
                            found.angle = a;
                        }
                    }
        }
    }
    *out = found;
    if (!signal)
        *out = CoarseAlignment{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, -1.0f};

    DumpFile stage1("stage1.dat", candidate == 1 ? "wb" : "ab");
    if (stage1.active()) {
        // The response, its peak and R again, for the best angle.
        float peak = 0.0f;
        int px = 0, py = 0;
        rotate_window(wk.window_m, wk.rotated, KEX_WINDOW, KEX_WINDOW, kCentre, kCentre, out->angle, 1.0f);
        reference_weights(wk.window_c2, wk.window_s2, KEX_WINDOW, KEX_WINDOW, 10, out->angle);
        reference_response(wk.response, &peak, &px, &py);
        for (int v : {w, h, cx, cy, px, py})
            stage1.write_int(v);
        stage1.write_floats(t.ref_map, static_cast<std::size_t>(s.ref_cells));
        stage1.write_floats(p.probe_smooth, static_cast<std::size_t>(s.ref_cells));
        stage1.write_floats(wk.response, static_cast<std::size_t>(w / 4 + 2) * (h / 4));
        stage1.write_float(peak);
        stage1.write_floats(wk.rotated, KEX_WINDOW_FLOATS);
        stage1.write_floats(wk.position_scores, static_cast<std::size_t>(s.ref_cells));
        for (float v : {out->dx, out->dy, out->angle, out->strength})
            stage1.write_float(v);
    }
    stage1.close();
    DumpFile global("global.dat", "ab");
    global.write_int(candidate);
    for (float v : {static_cast<float>(cx), static_cast<float>(cy), out->dx, out->dy, out->angle, out->scale_x,
                    out->strength})
        global.write_float(v);
}

}  // namespace

void coarse_align(int candidate, CoarseAlignment* out)
{
    if (!out)
        return;
    *out = CoarseAlignment{};
    if (!kex_state().initialised || candidate < 1 || candidate > KEX_CANDIDATES)
        return;
    CoarseProbe probe;
    prepare_coarse_probe(&probe);
    align_candidate(probe, candidate, out);
}

// ---------------------------------------------------------------------------
// The comparison

void write_comparison_log(const float* log, int block_count)
{
    KexEngineState& s = kex_state();
    if (s.log_mode != 1 || !log || block_count <= 0)
        return;
    // The same impression (first 7 characters) is not logged; the same finger
    // (first 5) is a genuine pair.
    if (std::strncmp(s.probe_name, s.ref_name, 7) == 0)
        return;
    const char* name = std::strncmp(s.probe_name, s.ref_name, 5) != 0 ? "false.dat" : "true.dat";
    std::FILE* f = std::fopen(name, "ab");
    if (!f) {
        s.log_mode = 0;
        return;
    }
    const std::size_t n = static_cast<std::size_t>(block_count) * KEX_LOG_FLOATS;
    const bool written = std::fwrite(log, sizeof(float), n, f) == n;
    if (std::fclose(f) != 0 || !written)
        s.log_mode = 0;
}

int match_template(float* score)
{
    KexEngineState& s = kex_state();
    TemplateFeatures& t = s.tmpl;
    MatchWork& wk = s.work;
    const int w = s.ref_grid_width, h = s.ref_grid_height;
    if (!score || !s.initialised || !s.tables_built || s.grid_width != w || s.grid_height != h || w <= 0 ||
        h <= 0 || s.ref_cells != static_cast<int>(grid_floats(w, h)) || s.ref_cells > KEX_MAX_GRID_CELLS)
        return -1;
    WorkScope scope;

    // A TYPE 3 load read only the search block: the body now.
    if (s.ref_type == KEX_TYPE_PATCHES_SEARCH && decode_loaded_body() != 0)
        return -1;

    DumpFile global("global.dat", "wb");
    global.write_int(w);
    global.write_int(h);
    global.write_floats(s.probe.probe_smooth, static_cast<std::size_t>(s.probe_cells));
    global.write_floats(s.probe.probe_clarity, static_cast<std::size_t>(s.probe_cells));
    global.write_floats(t.ref_map, static_cast<std::size_t>(s.ref_cells));
    global.close();

    set_block_grid();
    const BlockGrid& g = s.block_grid;
    const int blocks = std::min(g.count, KEX_MAX_BLOCKS);

    // The template's orientation (TYPE 0 and 1 carry none) and ring values
    // (TYPE 3 carries them): once per comparison, so that no candidate works
    // with another template's.
    if (s.ref_type == KEX_TYPE_MAP2BIT || s.ref_type == KEX_TYPE_FOURIER) {
        if (orientation_field(t.ref_map, w, h, nullptr, t.ref_cos, t.ref_sin, t.ref_c2, t.ref_s2) != 0)
            return -1;
    }
    if (s.ref_type != KEX_TYPE_PATCHES_SEARCH) {
        for (float& v : t.search_ring)
            v = 0.0f;
        for (int k = 0; k < blocks; ++k)
            if (local_band_spectrum(g.origin_x + (k % g.cols) * g.step_x, g.origin_y + (k / g.cols) * g.step_y,
                                    &t.search_ring[k]) != 0)
                return -1;
    }

    wk.best_log_valid = false;
    float best = 0.0f;
    CoarseProbe probe;
    prepare_coarse_probe(&probe);
    for (int i = 1; i <= KEX_CANDIDATES; ++i) {
        CoarseAlignment coarse;
        align_candidate(probe, i, &coarse);
        if (coarse.strength > 0.0f) {
            float candidate_score = 0.0f;
            fine_match(i, &coarse, &candidate_score, &best);
        }
        if (best >= s.stop_score)
            break;
    }
    // The best candidate's log, once, when one scored above 0.
    if (wk.best_log_valid)
        write_comparison_log(wk.best_log, blocks);
    *score = best;
    return 0;
}
