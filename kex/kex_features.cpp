// Feature extraction: from a working image to the probe's ridge grid,
// foreground, orientation, clarity, block orientation, reference point and
// candidates; with a build, the template-side record and the template.
#include "kex_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Counts the cells of a w by h grid whose value is strictly above limit; a NaN cell never counts.
// extract_features uses it with 0.5 on the probe mask to get n, the denominator of both
// percentages.
int count_above(const float* grid, int w, int h, float limit)
{
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            n += grid_cell(grid, w, x, y) > limit ? 1 : 0;
    return n;
}

// Gives count as a percentage of n and 0 when n is zero or negative, so an empty mask cannot cause
// a division by zero; for example 50 of 200 gives 25.
float percentage(int count, int n) { return n > 0 ? static_cast<float>(count) * 100.0f / static_cast<float>(n) : 0.0f; }

// This writable form does no bounds check, so callers must keep col and row inside the frame
// themselves.
inline float& block_at(float* b, int col, int row) { return b[row * KEX_CORE_STRIDE + col]; }
// Reads outside the frame return 0, so the neighbourhood tests below treat blocks past the edge as
// invalid or zero. Columns are checked against the stride and rows against the block count.
inline float block_at(const float* b, int col, int row)
{
    if (col < 0 || row < 0 || col >= KEX_CORE_STRIDE || row >= KEX_CORE_BLOCKS)
        return 0.0f;
    return b[row * KEX_CORE_STRIDE + col];
}

// Block ranges of the 32 x 32 block frame over the grid: [lo, hi).
struct BlockRange {
    // Each pair is half-open: lo is the first index inside the range and hi the first one past it.
    int col_lo, col_hi, row_lo, row_hi;
};

}  // namespace

// Turns the existing probe mask into a binary foreground mask, using the local-contrast amplitude,
// and reports its area as a percentage of n. Returns -1 when an input or the mask is missing, or
// when the filter fails.
int foreground_area(const float* amp, int n, float* foreground)
{
    KexEngineState& s = kex_state();
    const int a = s.grid_width, b = s.grid_height;
    float* mask = s.probe.probe_mask;
    if (!amp || !foreground || !mask)
        return -1;
    float lo, hi, mean, dev;
    grid_statistics(amp, a, b, &lo, &hi, &mean, &dev);
    const ForegroundRule rule = sensor_foreground_rule(s.probe_sensor);
    // The sensor rule scales the mean amplitude, raises it to at least the floor, then caps it; if
    // the floor were above the cap, the cap would win.
    const float threshold = std::min(std::max(rule.fraction * mean, rule.floor), rule.cap);
    // Cells within 2 of any edge, or whose amplitude is not above the threshold, are cleared.
    // Other cells keep their current mask value and are not set to 1.
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x)
            if (x < 2 || y < 2 || x >= a - 2 || y >= b - 2 || !(grid_cell(amp, a, x, y) > threshold))
                grid_cell(mask, a, x, y) = 0.0f;
    // After smoothing, a cell survives only if its filtered value is above 0.75. This drops
    // isolated cells and ragged borders left by the threshold step.
    if (box_filter7(mask, a, b) != 0)
        return -1;
    int g = 0;
    for (int y = 0; y < b; ++y) {
        for (int x = 0; x < a; ++x) {
            float& m = grid_cell(mask, a, x, y);
            m = m > 0.75f ? 1.0f : 0.0f;
            g += m > 0.0f ? 1 : 0;
        }
        // The two cells just past the last column of each row are cleared, so they never read as
        // foreground.
        grid_cell(mask, a, a, y) = grid_cell(mask, a, a + 1, y) = 0.0f;
    }
    *foreground = percentage(g, n);
    return 0;
}

// Builds a smoothed gradient structure tensor in doubled-angle form. From it come the ridge
// direction (cos_map, sin_map), the unit doubled-angle vector (c2, s2), the amplitude written into
// the probe, and an optional quad map. quad may be null; every other pointer is required.
int orientation_field(const float* grid, int w, int h, float* quad, float* cos_map, float* sin_map, float* c2,
                      float* s2)
{
    KexEngineState& s = kex_state();
    float* amplitude = s.probe.probe_amplitude;
    if (!grid || !cos_map || !sin_map || !c2 || !s2 || !amplitude || w <= 0 || h <= 0 ||
        grid_floats(w, h) > static_cast<std::size_t>(KEX_MAX_GRID_CELLS))
        return -1;
    const std::size_t total = grid_floats(w, h);
    Scratch scratch;
    float* gx = scratch.zeroed_floats(total);
    float* gy = scratch.zeroed_floats(total);
    float* e = scratch.zeroed_floats(total);
    float* cc = scratch.zeroed_floats(total);
    float* ss = scratch.zeroed_floats(total);
    if (!scratch.ok() || spectral_gradient(grid, gx, gy, w, h) != 0)
        return -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = grid_cell(gx, w, x, y), v = grid_cell(gy, w, x, y);
            // e holds the gradient energy, and cc and ss the doubled-angle components. With these,
            // opposite gradients at a ridge's two flanks add up instead of cancelling when
            // smoothed.
            grid_cell(e, w, x, y) = u * u + v * v;
            grid_cell(cc, w, x, y) = u * u - v * v;
            grid_cell(ss, w, x, y) = 2.0f * u * v;
        }
    if (box_filter7(e, w, h) != 0 || box_filter7(cc, w, h) != 0 || box_filter7(ss, w, h) != 0)
        return -1;
    // Nothing is written before this point, so a failure leaves the outputs.
    for (float* out : {quad, cos_map, sin_map, c2, s2})
        if (out)
            std::memset(out, 0, total * sizeof(float));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The amplitude is floored at 0.1 so the division for q stays finite; for example e =
            // 8 gives sqrt(16) = 4.
            const float a = std::max(std::sqrt(2.0f * grid_cell(e, w, x, y)), 0.1f);
            float vc = grid_cell(cc, w, x, y), vs = grid_cell(ss, w, x, y);
            const float norm2 = vc * vc + vs * vs;
            float co = 0.0f, si = 1.0f, amp = 2.0f, q = 0.0f;
            // Where the smoothed tensor has no direction, fixed defaults are written: direction
            // (0, 1), c2/s2 = (0, 1), amplitude 2 and q = 0.
            if (norm2 == 0.0f) {
                vc = 0.0f;
                vs = 1.0f;
            } else {
                const float norm = std::sqrt(norm2);
                half_angle_vector(vc, vs, &co, &si);
                vc /= norm;
                vs /= norm;
                amp = a;
                // q is the raw gradient projected on the half-angle direction, divided by the
                // amplitude.
                q = (grid_cell(gx, w, x, y) * co + grid_cell(gy, w, x, y) * si) / a;
            }
            grid_cell(cos_map, w, x, y) = co;
            grid_cell(sin_map, w, x, y) = si;
            grid_cell(c2, w, x, y) = vc;
            grid_cell(s2, w, x, y) = vs;
            grid_cell(amplitude, w, x, y) = amp;
            if (quad)
                grid_cell(quad, w, x, y) = q;
        }
    // The cells just past each row of the amplitude grid are cleared, as in foreground_area.
    for (int y = 0; y < h; ++y)
        grid_cell(amplitude, w, w, y) = grid_cell(amplitude, w, w + 1, y) = 0.0f;
    return 0;
}

// Measures how closely the oriented smoothing matches the grid. The squared residual, scaled per
// sensor and filtered twice, is inverted into a clarity value. The share of foreground cells with
// clarity above 3 is reported against n.
int ridge_quality(const float* grid, float* smooth, float* clarity, int n, float* quality)
{
    KexEngineState& s = kex_state();
    const int a = s.grid_width, b = s.grid_height;
    const float* mask = s.probe.probe_mask;
    if (!grid || !smooth || !clarity || !quality || !mask)
        return -1;
    Scratch scratch;
    float* r = scratch.zeroed_floats(grid_floats(a, b));
    if (!scratch.ok())
        return -1;
    const float f = sensor_clarity_factor(s.probe_sensor);
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) {
            const float d = grid_cell(grid, a, x, y) - grid_cell(smooth, a, x, y);
            grid_cell(r, a, x, y) = f * d * d;
        }
    if (box_filter7(r, a, b) != 0 || box_filter7(r, a, b) != 0)
        return -1;
    std::memset(clarity, 0, grid_floats(a, b) * sizeof(float));
    int count = 0;
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) {
            float& c = grid_cell(clarity, a, x, y);
            if (grid_cell(mask, a, x, y) >= 0.5f) {
                const float v = grid_cell(r, a, x, y);
                // Clarity is 1/v, capped at 10 once v falls to 0.1 or below. For example, v = 0.25
                // gives 4 and counts, while v = 0.5 gives 2 and does not.
                c = v > 0.1f ? 1.0f / v : 10.0f;
                count += c > 3.0f ? 1 : 0;
            } else {
                // Background cells get a neutral clarity of 1, and their smoothed value is zeroed.
                // extract_features later copies that zeroed smooth into the probe and the
                // template.
                c = 1.0f;
                grid_cell(smooth, a, x, y) = 0.0f;
            }
        }
    *quality = percentage(count, n);
    return 0;
}

// Finds the reference point on the block frame by correlating the block orientation field with a
// core model. It then refines the point downward, and stores it both as the probe reference and as
// candidate 0. c and s_map are the doubled-angle block maps; flags marks blocks whose whole 3 by 3
// neighbourhood is valid.
int locate_reference_point(const float* c, const float* s_map, const float* flags)
{
    KexEngineState& s = kex_state();
    ProbeFeatures& p = s.probe;
    const int a = s.grid_width, b = s.grid_height;
    // The frame's block i sits at grid column x0 + 4i, with the 128-cell window centred on the
    // grid.
    const int x0 = (a - 128) / 2, y0 = (b - 128) / 2;
    // When the grid is narrower than 128, blocks left of the grid are skipped; for example a = 120
    // gives x0 = -4, ca = 1 and cb = 124 / 4 = 31.
    const int ca = std::max(0, -(x0 / 4)), cb = std::min((a - x0) / 4, KEX_CORE_BLOCKS);
    const int ra = std::max(0, -(y0 / 4)), rb = std::min((b - y0) / 4, KEX_CORE_BLOCKS);

    constexpr int n = KEX_CORE_BLOCKS;
    Scratch scratch;
    float* model_cos = scratch.zeroed_floats(KEX_CORE_CELLS);
    float* model_sin = scratch.zeroed_floats(KEX_CORE_CELLS);
    float* fc = scratch.floats(KEX_CORE_CELLS);
    float* fs = scratch.floats(KEX_CORE_CELLS);
    float* v = scratch.zeroed_floats(KEX_CORE_CELLS);
    if (!scratch.ok())
        return -1;

    // Core model, its centre shifted to the array's origin: the doubled angle
    // of the position around the core, the rows below it weighted most.
    for (int k = 6; k <= 25; ++k)
        for (int j = 8; j <= 24; ++j) {
            // Worked cell: k = 20, j = 16 gives atan2(4, 0) = pi/2. The doubled angle is pi, so
            // with row weight 2, model_cos is -2 and model_sin is 0.
            const double angle = std::atan2(static_cast<double>(k - 16), 1.5 * (j - 16));
            const float weight = k < 16 ? 0.5f : (k == 16 ? 1.0f : 2.0f);
            // Both indices wrap modulo n. For k = j = 16, (16 + 16) % n is 0 when n is 32.
            const int at = ((k + 16) % n) * KEX_CORE_STRIDE + (j + 16) % n;
            model_cos[at] = weight * static_cast<float>(std::cos(2.0 * angle));
            model_sin[at] = weight * static_cast<float>(std::sin(2.0 * angle));
        }

    DumpFile dump("ref.dat", "wb");
    for (const float* m : {c, s_map, static_cast<const float*>(model_cos), static_cast<const float*>(model_sin), flags})
        dump.write_floats(m, KEX_CORE_CELLS);

    // Correlation of the block field with the model at every shift.
    std::memcpy(fc, c, KEX_CORE_CELLS * sizeof(float));
    std::memcpy(fs, s_map, KEX_CORE_CELLS * sizeof(float));
    for (float* g : {fc, fs, model_cos, model_sin})
        if (fft2d_real(g, n, n, 1, 1) != 0)
            return -1;
    // Multiplies each interleaved (re, im) pair of x by the conjugate of y. After the inverse
    // transform this gives the cross-correlation, so a peak's index is the shift of the model
    // centre.
    auto multiply_conj = [](float* x, const float* y) {
        for (int i = 0; i < KEX_CORE_CELLS; i += 2) {
            const float re = x[i] * y[i] + x[i + 1] * y[i + 1];
            const float im = x[i + 1] * y[i] - x[i] * y[i + 1];
            x[i] = re;
            x[i + 1] = im;
        }
    };
    multiply_conj(fc, model_cos);
    multiply_conj(fs, model_sin);
    if (fft2d_real(fc, n, n, -1, 1) != 0 || fft2d_real(fs, n, n, -1, 1) != 0)
        return -1;

    // best starts at 0, so if no flagged block scores above 0, the peak stays at block (16, 16).
    int peak_col = 16, peak_row = 16;
    float best = 0.0f;
    for (int row = ra; row < rb; ++row)
        for (int col = ca; col < cb; ++col) {
            // Each axis is weighted by 1 - |offset from 16| / 32, which favours central shifts;
            // row 0 in column 16 gets 0.5. The flag factor zeroes every block without a full valid
            // neighbourhood.
            const float value = (1.0f - static_cast<float>(std::abs(row - 16)) * 0.03125f) *
                                (1.0f - static_cast<float>(std::abs(col - 16)) * 0.03125f) *
                                (block_at(fc, col, row) + block_at(fs, col, row)) * block_at(flags, col, row);
            block_at(v, col, row) = value;
            if (value > best) {
                best = value;
                peak_col = col;
                peak_row = row;
            }
        }
    dump.write_floats(v, KEX_CORE_CELLS);
    dump.write_int(peak_col);
    dump.write_int(peak_row);

    // Lowest valid row within 16 below the peak.
    const int start = std::min(peak_row + 16, rb - 1);
    int rl = start - 17;
    for (int row = start, tried = 0; tried < 17 && row >= 0; --row, ++tried)
        if (block_at(flags, peak_col, row) > 0.5f) {
            rl = row;
            break;
        }
    p.ref_x = x0 + 4 * peak_col;
    // ref_y is placed one block below the row that was found.
    p.ref_y = y0 + 4 * rl + 4;

    // Down from the peak: the first row holding the bottom of a ridge bend
    // (horizontal ridge, rising on both sides) with nothing upright below it.
    for (int r = std::max(peak_row, ra); r < rl; ++r) {
        int found = -1;
        float smallest = 1.0f;
        for (int col = std::max(peak_col - 3, ca); col <= std::min(peak_col + 3, cb); ++col)
            if (block_at(flags, col, r) != 0.0f && block_at(c, col, r) < smallest) {
                smallest = block_at(c, col, r);
                found = col;
            }
        // The minimum must lie below -0.25, with s_map non-negative on the right and non-positive
        // on the left. Otherwise the row is skipped.
        if (found < 0 || !(smallest < -0.25f) || !(block_at(s_map, found + 1, r) >= 0.0f) ||
            !(block_at(s_map, found - 1, r) <= 0.0f))
            continue;
        int count = 0;
        // Counts the rows from r down to rl whose centre block is flagged and where every flagged
        // block across the three columns has c above 0. At most one such row is allowed.
        for (int row = r; row < rl; ++row) {
            float m = 1.0f;
            for (int col = found - 1; col <= found + 1; ++col)
                if (block_at(flags, col, row) != 0.0f)
                    m = std::min(m, block_at(c, col, row));
            if (m > 0.0f && block_at(flags, found, row) != 0.0f)
                ++count;
        }
        if (count <= 1) {
            p.ref_x = x0 + 4 * found;
            // The refined point sits one block above row r, in the column found.
            p.ref_y = y0 + 4 * r - 4;
            break;
        }
    }
    dump.write_int((p.ref_x - x0) / 4);
    dump.write_int((p.ref_y - y0) / 4);
    dump.write_floats(p.probe_smooth, static_cast<std::size_t>(s.probe_cells));
    dump.close();

    p.cand_x[0] = p.ref_x;
    p.cand_y[0] = p.ref_y;
    return 0;
}

// Picks up to KEX_CANDIDATES alternative centres on the block frame. Each is the interior block
// with the highest local orientation variance near the reference, kept apart from the earlier
// picks. It must run after locate_reference_point, which sets ref_x and ref_y.
void find_reference_points(const float* c, const float* s_map, const float* valid)
{
    KexEngineState& s = kex_state();
    ProbeFeatures& p = s.probe;
    const int a = s.grid_width, b = s.grid_height;
    const int x0 = (a - 128) / 2, y0 = (b - 128) / 2;
    auto range_start = [](int size) {
        const int v = (size - 128) / 8;
        // For sizes of 104 or more the search starts at block 3; smaller grids start further in.
        // For example, size 80 gives v = -6 and starts at 6.
        return v < -2 ? -v : 3;
    };
    const int cs = range_start(a), ce = std::min((a - x0) / 4, 29);
    const int rs = range_start(b), re = std::min((b - y0) / 4, 29);

    // Every slot starts without a strength: one the search does not reach
    // keeps 0, never a value of an earlier print.
    for (float& v : p.cand_strength)
        v = 0.0f;

    // A block is interior only if it and its whole 7 by 7 neighbourhood are valid. Because reads
    // past the frame return 0, blocks within 3 of the frame edge never qualify.
    bool inner[KEX_CORE_BLOCKS][KEX_CORE_BLOCKS] = {};
    int n = 0;
    for (int row = rs; row < re; ++row)
        for (int col = cs; col < ce; ++col) {
            if (!(block_at(valid, col, row) >= 0.5f))
                continue;
            bool all = true;
            for (int dy = -3; dy <= 3 && all; ++dy)
                for (int dx = -3; dx <= 3 && all; ++dx)
                    all = block_at(valid, col + dx, row + dy) >= 0.5f;
            inner[row][col] = all;
            n += all ? 1 : 0;
        }

    float variance[KEX_CORE_BLOCKS][KEX_CORE_BLOCKS] = {};
    for (int row = 3; row <= 28; ++row)
        for (int col = 3; col <= 28; ++col) {
            float sc = 0.0f, sc2 = 0.0f, ss = 0.0f, ss2 = 0.0f;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    if (!(block_at(valid, col + dx, row + dy) >= 0.5f))
                        continue;
                    const float vc = block_at(c, col + dx, row + dy), vs = block_at(s_map, col + dx, row + dy);
                    sc += vc;
                    sc2 += vc * vc;
                    ss += vs;
                    ss2 += vs * vs;
                }
            // The combined variance of c and s over the 7 by 7 window. Skipped blocks add nothing,
            // yet the divisor stays 49, so windows with gaps count as if those blocks were zero.
            variance[row][col] = (sc2 - sc * sc / 49.0f + ss2 - ss * ss / 49.0f) / 49.0f;
        }

    // With no interior block, all candidates share the grid's middle column at half, three
    // quarters and one quarter of its height, and their strengths stay 0. The reference is left as
    // it was.
    if (n == 0) {
        for (int k = 0; k < KEX_CANDIDATES; ++k)
            p.cand_x[k] = a / 2;
        p.cand_y[0] = b / 2;
        p.cand_y[1] = 3 * b / 4;
        p.cand_y[2] = b / 4;
        return;
    }

    const int w = (p.ref_x - x0) / 4, h0 = (p.ref_y - y0) / 4;
    int slot_col[KEX_CANDIDATES] = {w, w, w}, slot_row[KEX_CANDIDATES] = {h0, h0, h0};
    // Each slot starts at the previous slot's position and keeps it if nothing scores above 0. Its
    // search is limited to blocks within 23 on each axis of the reference block (23 squared is 529
    // and 24 squared is 576), and at more than 4 blocks from every earlier slot.
    for (int k = 0; k < KEX_CANDIDATES; ++k) {
        if (k > 0) {
            slot_col[k] = slot_col[k - 1];
            slot_row[k] = slot_row[k - 1];
        }
        float best = 0.0f;
        for (int row = rs; row < re; ++row)
            for (int col = cs; col < ce; ++col) {
                if ((col - w) * (col - w) > 564 || (row - h0) * (row - h0) > 564 || !inner[row][col])
                    continue;
                bool apart = true;
                for (int e = 0; e < k && apart; ++e) {
                    const int dx = col - slot_col[e], dy = row - slot_row[e];
                    apart = dx * dx + dy * dy > 16;
                }
                if (apart && variance[row][col] > best) {
                    best = variance[row][col];
                    slot_col[k] = col;
                    slot_row[k] = row;
                }
            }
        p.cand_strength[k] = best;
    }
    for (int k = 0; k < KEX_CANDIDATES; ++k) {
        p.cand_x[k] = x0 + 4 * slot_col[k];
        p.cand_y[k] = y0 + 4 * slot_row[k];
    }

    // The slot nearest the reference point goes first.
    int d[KEX_CANDIDATES];
    for (int k = 0; k < KEX_CANDIDATES; ++k) {
        const int dx = p.cand_x[k] - p.ref_x, dy = p.cand_y[k] - p.ref_y;
        d[k] = dx * dx + dy * dy;
    }
    int nearest = 0;
    // Slot 0 moves only when it is strictly farther than both others. For example, d = {50, 10,
    // 10} picks slot 2, because ties go to the later slot.
    if (d[0] > d[1] && d[0] > d[2])
        nearest = d[1] < d[2] ? 1 : 2;
    if (nearest != 0) {
        std::swap(p.cand_x[0], p.cand_x[nearest]);
        std::swap(p.cand_y[0], p.cand_y[nearest]);
        std::swap(p.cand_strength[0], p.cand_strength[nearest]);
    }
}

// Smooths c2 and s2 in place, samples them and the validity on the block frame, then runs the
// reference search, the candidate search and the coarse maps, in that order.
// locate_reference_point needs the flags, and find_reference_points needs the reference it sets.
int block_orientation(float* c2, float* s2, const float* clarity)
{
    KexEngineState& s = kex_state();
    ProbeFeatures& p = s.probe;
    const int a = s.grid_width, b = s.grid_height;
    if (!c2 || !s2 || !clarity || !p.probe_mask || !p.block_c2)
        return -1;
    if (box_filter7(c2, a, b) != 0 || box_filter7(s2, a, b) != 0)
        return -1;

    float block_c[KEX_CORE_CELLS] = {}, block_s[KEX_CORE_CELLS] = {}, valid[KEX_CORE_CELLS] = {};
    float flags[KEX_CORE_CELLS] = {};
    const int d0 = (a - 128) / 2, e0 = (b - 128) / 2;
    const BlockRange range = {std::max(0, -(a - 128) / 8), std::min((a - d0) / 4, KEX_CORE_BLOCKS),
                              std::max(0, -(b - 128) / 8), std::min((b - e0) / 4, KEX_CORE_BLOCKS)};
    for (int j = range.row_lo; j < range.row_hi; ++j)
        for (int i = range.col_lo; i < range.col_hi; ++i) {
            const int x = d0 + 4 * i, y = e0 + 4 * j;
            if (x < 0 || y < 0 || x >= a || y >= b)
                continue;
            const float vc = grid_cell(c2, a, x, y), vs = grid_cell(s2, a, x, y);
            const float norm = std::sqrt(vc * vc + vs * vs);
            // The block vector is scaled to unit length, but by at most 10, so a vector shorter
            // than 0.1 stays below unit length.
            const float scale = norm > 0.0f ? std::min(1.0f / norm, 10.0f) : 10.0f;
            // A block is valid only where the mask is above 0.5 and the clarity above 1.5. Other
            // blocks keep zero vectors.
            if (grid_cell(p.probe_mask, a, x, y) > 0.5f && grid_cell(clarity, a, x, y) > 1.5f) {
                block_at(block_c, i, j) = vc * scale;
                block_at(block_s, i, j) = vs * scale;
                block_at(valid, i, j) = 1.0f;
            }
        }
    for (int j = range.row_lo; j < range.row_hi; ++j)
        for (int i = range.col_lo; i < range.col_hi; ++i) {
            bool all = true;
            for (int dy = -1; dy <= 1 && all; ++dy)
                for (int dx = -1; dx <= 1 && all; ++dx)
                    all = block_at(static_cast<const float*>(valid), i + dx, j + dy) > 0.5f;
            // A block is flagged only if all nine blocks of its 3 by 3 neighbourhood are valid,
            // and reads past the frame count as invalid.
            block_at(flags, i, j) = all ? 1.0f : 0.0f;
        }
    if (locate_reference_point(block_c, block_s, flags) != 0)
        return -1;
    find_reference_points(block_c, block_s, valid);

    fill_block_maps(c2, s2);
    return 0;
}

// Writes the coarse maps that the matcher reads. Each holds every fourth grid cell, in rows of bw
// + 2 entries; for example, a = 120 gives 30 blocks per row stored in 32 entries.
void fill_block_maps(const float* c2, const float* s2)
{
    KexEngineState& s = kex_state();
    ProbeFeatures& p = s.probe;
    const int a = s.grid_width, b = s.grid_height;
    // Coarse maps of the matcher: every 4th cell, masked.
    const int bw = a / 4, bh = b / 4;
    for (float* m : {p.block_c2, p.block_s2, p.block_mask})
        std::memset(m, 0, KEX_BLOCK_MAP_CELLS * sizeof(float));
    for (int j = 0; j < bh; ++j)
        for (int k = 0; k < bw; ++k) {
            const int at = j * (bw + 2) + k;
            // The last block row and column are always masked out. Orientation is copied only
            // where the mask is at least 0.5, and zero is kept elsewhere.
            const float m = (j == bh - 1 || k == bw - 1) ? 0.0f : grid_cell(p.probe_mask, a, 4 * k, 4 * j);
            p.block_mask[at] = m;
            if (m >= 0.5f) {
                p.block_c2[at] = grid_cell(c2, a, 4 * k, 4 * j);
                p.block_s2[at] = grid_cell(s2, a, 4 * k, 4 * j);
            }
        }
}

// Gives each block of s.block_grid a template value: the mean clarity of nine samples spaced 8
// cells apart around the block. It needs set_block_grid to have run first, and blocks past
// KEX_MAX_BLOCKS are ignored.
void compute_block_values()
{
    KexEngineState& s = kex_state();
    const ProbeFeatures& p = s.probe;
    TemplateFeatures& t = s.tmpl;
    const BlockGrid& g = s.block_grid;
    const int a = s.grid_width, b = s.grid_height;
    // Reads outside the grid return 0, which lowers both the clarity mean and the coverage of
    // blocks near an edge.
    auto at = [&](const float* m, int x, int y) {
        return x >= 0 && y >= 0 && x < a && y < b ? grid_cell(m, a, x, y) : 0.0f;
    };
    for (float& v : t.tmpl_blocks)
        v = 0.0f;
    const int count = std::min(g.count, KEX_MAX_BLOCKS);
    for (int k = 0; k < count; ++k) {
        const int bx = g.origin_x + (k % g.cols) * g.step_x, by = g.origin_y + (k / g.cols) * g.step_y;
        float sum = 0.0f;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                sum += at(p.probe_clarity, bx + 8 * i, by + 8 * j);
        float cover = 0.0f;
        for (int y = by - 10; y < by + 10; ++y)
            for (int x = bx - 10; x < bx + 10; ++x)
                cover += at(p.probe_mask, x, y);
        // Coverage is the mask sum over the 20 by 20 window divided by 400. A block under 0.75,
        // meaning a mask sum under 300, gets 0.
        t.tmpl_blocks[k] = cover / 400.0f < 0.75f ? 0.0f : sum / 9.0f;
    }
}

// Runs the probe pipeline: centre, resample, filter, normalise, foreground, then, if compute is
// set, orientation, smoothing, clarity and block features. With build set it also fills and packs
// the template. Returns 1 on success and -1 on any failure; with compute at 0 it stops after the
// foreground, leaving quality unwritten.
int extract_features(const std::uint8_t* image, int work_width, int work_height, int* cx, int* cy, int* spare,
                     float* foreground, float* quality, int compute, int build, int type)
{
    KexEngineState& s = kex_state();
    ProbeFeatures& p = s.probe;
    (void)spare;  // kept for the callers' signature; never written
    if (!image || !cx || !cy || !foreground || !quality || !s.initialised)
        return -1;
    // A template can only be built for the type the engine was set up with.
    if (build && type != s.comp_type)
        return -1;
    const int a = s.grid_width, b = s.grid_height;
    if (a <= 0 || b <= 0 || s.probe_cells > KEX_MAX_GRID_CELLS)
        return -1;
    const std::size_t cells = static_cast<std::size_t>(s.probe_cells);

    Scratch scratch;
    float* grid = scratch.zeroed_floats(cells);
    float* amp = scratch.zeroed_floats(cells);
    float* quad = scratch.zeroed_floats(cells);
    float* cos_map = scratch.zeroed_floats(cells);
    float* sin_map = scratch.zeroed_floats(cells);
    float* c2 = scratch.zeroed_floats(cells);
    float* s2 = scratch.zeroed_floats(cells);
    float* smooth = scratch.zeroed_floats(cells);
    float* clarity = scratch.zeroed_floats(cells);
    if (!scratch.ok())
        return -1;

    if (find_centre(image, work_width, work_height, cx, cy) < 0)
        return -1;
    if (resample_window_to_grid(image, grid, s.window_width, s.window_height, cx, cy) != 0)
        return -1;
    // n is taken from the mask as resampling leaves it, before foreground_area rewrites it. Both
    // percentages are measured against this count.
    const int n = count_above(p.probe_mask, a, b, 0.5f);

    DumpFile dump("raw.dat", "wb");
    dump.write_int(a);
    dump.write_int(b);
    dump.write_floats(grid, cells);
    if (bandpass_filter(grid, a, b) != 0)
        return -1;
    dump.write_floats(grid, cells);
    if (normalise_local_contrast(grid, amp, a, b) != 0)
        return -1;
    histogram_normalise(grid, a, b);
    if (normalise_rms(grid, a, b) != 0)
        return -1;
    dump.write_floats(grid, cells);
    if (foreground_area(amp, n, foreground) != 0)
        return -1;
    if (!compute)
        return 1;

    if (orientation_field(grid, a, b, quad, cos_map, sin_map, c2, s2) != 0)
        return -1;
    // The smoothing reads the direction maps, so orientation_field must run first; the result is
    // then normalised.
    if (smooth_along_orientation(grid, smooth, cos_map, sin_map) != 0 || normalise_rms(smooth, a, b) != 0)
        return -1;
    if (ridge_quality(grid, smooth, clarity, n, quality) != 0)
        return -1;
    // The probe copies are taken after ridge_quality has zeroed background cells in smooth.
    std::memcpy(p.probe_smooth, smooth, cells * sizeof(float));
    std::memcpy(p.probe_quad, quad, cells * sizeof(float));
    std::memcpy(p.probe_clarity, clarity, cells * sizeof(float));
    std::memcpy(p.probe_cos, cos_map, cells * sizeof(float));
    std::memcpy(p.probe_sin, sin_map, cells * sizeof(float));
    // c2 and s2 are smoothed in place here, so the dump below records their smoothed form.
    if (block_orientation(c2, s2, clarity) != 0)
        return -1;

    for (const float* m : {cos_map, sin_map, c2, s2, smooth, clarity, p.probe_amplitude, p.probe_mask})
        dump.write_floats(m, cells);
    dump.write_int(*cx);
    dump.write_int(*cy);
    dump.write_int(0);  // the spare output
    dump.write_float(*foreground);
    dump.write_float(*quality);
    for (int k = 0; k < KEX_CANDIDATES; ++k) {
        dump.write_float(p.cand_strength[k]);
        dump.write_int(p.cand_x[k]);
        dump.write_int(p.cand_y[k]);
    }
    dump.write_int(p.ref_x);
    dump.write_int(p.ref_y);
    dump.close();

    if (build) {
        // A template is built from nothing: no byte or value of an earlier one
        // may survive into it.
        TemplateFeatures& t = s.tmpl;
        // Clearing the whole buffer first means every field not set below reads as zero.
        std::memset(s.template_buffer, 0, sizeof s.template_buffer);
        std::memcpy(t.ref_map, smooth, cells * sizeof(float));
        for (int k = 0; k < KEX_CANDIDATES; ++k) {
            t.tmpl_cand_strength[k] = p.cand_strength[k];
            t.tmpl_cand_x[k] = p.cand_x[k];
            t.tmpl_cand_y[k] = p.cand_y[k];
        }
        t.tmpl_ref_x = p.ref_x;
        t.tmpl_ref_y = p.ref_y;
        for (float& v : t.search_ring)
            v = 0.0f;
        // set_block_grid must come before compute_block_values, which reads the grid it sets.
        set_block_grid();
        compute_block_values();
    }
    // The search block is made for this type even without build, and it is passed the build flag;
    // any result other than 1 fails.
    if (type == KEX_TYPE_PATCHES_SEARCH && build_search_block(build) != 1)
        return -1;
    if (build && pack_template(type) != 0)
        return -1;
    return 1;
}
