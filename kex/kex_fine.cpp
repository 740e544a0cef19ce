// Fine alignment and score: each block of the template's block grid is aligned
// locally against the probe around an estimate inherited from its aligned
// neighbours, and its best local correlation weighed against what a true and a
// false match would give there.
#include "kex_engine.h"
#include "kex_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Each window row is kStride floats apart, matching the w + 2 float row pitch of the grids that
// probe_windows and template_window copy from.
constexpr int kStride = KEX_WINDOW + 2;
constexpr int kMargin = (KEX_WINDOW - 20) / 2;  // G's cells: the central block window of 20
constexpr float kInvSqrt2 = 0.70710677f;

// Reads window cell (u, v): column u of row v.
inline float win(const float* g, int u, int v) { return g[v * kStride + u]; }

// Index into the phase table: 128 + 256 x 0.0397877435288418 x D rounded to
// nearest (ties to even), taken modulo 256 into 0..255 (also for negative D).
int phase_index(float d)
{
    // For example, D = 0 gives v = 128 and index 128.
    const double v = 128.0 + 256.0 * 0.0397877435288418 * static_cast<double>(d);
    int i = 0;
    // The magic-number rounding is only used while v fits well inside an int. Larger magnitudes go
    // through nearbyint and saturate_to_int instead.
    if (std::abs(v) < 1073741824.0) {
        // Adding and removing 1.5 x 2^52 rounds to nearest, ties to even.
        const double magic = 6755399441055744.0;
        i = static_cast<int>((v + magic) - magic);
    } else {
        i = saturate_to_int(std::nearbyint(v));
    }
    // C++ % keeps the sign of the dividend, so -1 % 256 gives -1, and the next line lifts it to
    // 255.
    i %= KEX_PHASE_ENTRIES;
    return i < 0 ? i + KEX_PHASE_ENTRIES : i;
}

}  // namespace

// ---------------------------------------------------------------------------
// Local alignment of one block

void affine_correlation_search(const float* g, const float* p, const float* q, const float* ca, const float* sa,
                               float* table, int* variants, int* shifts, int variant_count, int shift_count)
{
    const AlignmentTables& tab = kex_state().tables;
    // On any null pointer, no output is written and the caller's arrays keep whatever they held.
    if (!g || !p || !q || !ca || !sa || !table || !variants || !shifts)
        return;
    // The counts are clamped so that the selection and the copy into variants and shifts never run
    // past the variant or shift range.
    variant_count = std::clamp(variant_count, 0, KEX_VARIANTS);
    shift_count = std::clamp(shift_count, 0, KEX_SHIFTS);

    // Only the central block window of G is counted, the same cells best_shift later correlates.
    float energy = 0.0f;
    for (int v = kMargin; v < KEX_WINDOW - kMargin; ++v)
        for (int u = kMargin; u < KEX_WINDOW - kMargin; ++u)
            energy += win(g, u, v) * win(g, u, v);
    // A window without energy correlates with nothing (the plain quotient is
    // infinite and turns every score into NaN).
    const float norm = energy > 0.0f ? 0.032f / std::sqrt(energy) : 0.0f;

    // Phase factors, laid out point by variant so that the sums below run over
    // the variants side by side (four lanes, the 28th variant a zero pad),
    // each in point order.
    using kex_lanes::Lanes;
    // The variant count is rounded up to whole groups of four. For example, 27 variants give 7
    // groups with one pad slot.
    constexpr int kVariantLanes = (KEX_VARIANTS + 3) / 4;
    // Zero-initialised, so the pad slot multiplies to 0 and adds nothing to any sum.
    alignas(16) float ks[KEX_LATTICE_POINTS][4 * kVariantLanes] = {};
    alignas(16) float ss[KEX_LATTICE_POINTS][4 * kVariantLanes] = {};
    for (int j = 0; j < KEX_LATTICE_POINTS; ++j) {
        const float cj = win(ca, tab.point_x[j], tab.point_y[j]), sj = win(sa, tab.point_x[j], tab.point_y[j]);
        for (int v = 0; v < KEX_VARIANTS; ++v) {
            // The phase index comes from the dot product of variant v's displacement at point j
            // with (Ca, Sa) at that point.
            const int i = phase_index(tab.variant_dy[v][j] * sj + tab.variant_dx[v][j] * cj);
            ss[j][v] = tab.phase_sin[i];
            ks[j][v] = tab.phase_cos[i];
        }
    }

    // C and H of every shift and point: the seven horizontal shifts of one
    // vertical shift side by side (an eighth lane beyond them unused).
    constexpr int kSide = 7;  // shifts -3..3
    // Shift index m = (sy + 3) * 7 + (sx + 3), so sx and sy in -3..3 fill m = 0..48. For example,
    // sy = -3, sx = -3 gives m = 0 and sy = 3, sx = 3 gives m = 48.
    float c[KEX_SHIFTS][KEX_LATTICE_POINTS], h[KEX_SHIFTS][KEX_LATTICE_POINTS];
    for (int sy = -3; sy <= 3; ++sy)
        for (int j = 0; j < KEX_LATTICE_POINTS; ++j) {
            const int px = tab.point_x[j], py = tab.point_y[j];
            Lanes c0{}, c1{}, h0{}, h1{};
            // This is the 3 by 3 neighbourhood of G around the lattice point. Each cell is
            // weighted against a row of P and Q taken from u - 3 onward and moved down by sy, so
            // lane i of the two loads holds horizontal shift i - 3.
            for (int v = py - 1; v <= py + 1; ++v)
                for (int u = px - 1; u <= px + 1; ++u) {
                    const Lanes gv = kex_lanes::splat(win(g, u, v));
                    const float* pr = p + (v + sy) * kStride + u - 3;
                    const float* qr = q + (v + sy) * kStride + u - 3;
                    c0 += gv * kex_lanes::load(pr);
                    c1 += gv * kex_lanes::load(pr + 4);
                    h0 += gv * kex_lanes::load(qr);
                    h1 += gv * kex_lanes::load(qr + 4);
                }
            for (int i = 0; i < kSide; ++i) {
                const int m = (sy + 3) * kSide + i;  // shift_x = i - 3, shift_y = sy
                // For example, i = 5 reads lane 1 of c1, which is horizontal shift 2.
                c[m][j] = kex_lanes::lane(i < 4 ? c0 : c1, i & 3);
                h[m][j] = kex_lanes::lane(i < 4 ? h0 : h1, i & 3);
            }
        }

    // The maxima start at 0, so a variant whose scores are all negative ranks with a maximum of 0.
    float maxima[KEX_VARIANTS] = {};
    // For each shift, each variant's score is the sum over points of c·cos − h·sin, the real part
    // of (c + i·h)·e^(i·phase), scaled by norm. The table is stored variant-major as table[v *
    // KEX_SHIFTS + m].
    for (int m = 0; m < KEX_SHIFTS; ++m) {
        Lanes acc[kVariantLanes] = {};
        for (int j = 0; j < KEX_LATTICE_POINTS; ++j) {
            const Lanes cj = kex_lanes::splat(c[m][j]), hj = kex_lanes::splat(h[m][j]);
            for (int l = 0; l < kVariantLanes; ++l)
                acc[l] += cj * kex_lanes::load(&ks[j][4 * l]) - hj * kex_lanes::load(&ss[j][4 * l]);
        }
        for (int v = 0; v < KEX_VARIANTS; ++v) {
            const float score = norm * kex_lanes::lane(acc[v / 4], v % 4);
            table[v * KEX_SHIFTS + m] = score;
            if (score > maxima[v])
                maxima[v] = score;
        }
    }

    // The identity permutation is handed to select_largest with maxima as keys. The first
    // variant_count entries it leaves become the chosen variants.
    int order[KEX_VARIANTS];
    for (int v = 0; v < KEX_VARIANTS; ++v)
        order[v] = v;
    select_largest(variant_count, KEX_VARIANTS, order, maxima);
    for (int i = 0; i < variant_count; ++i) {
        variants[i] = order[i];
        int best[KEX_SHIFTS];
        for (int m = 0; m < KEX_SHIFTS; ++m)
            best[m] = m;
        // The same selection runs over the chosen variant's row of the table. Its first
        // shift_count shift indices are stored contiguously per variant, so variant i's shifts
        // start at shifts + i * shift_count.
        select_largest(shift_count, KEX_SHIFTS, best, table + order[i] * KEX_SHIFTS);
        std::memcpy(shifts + i * shift_count, best, static_cast<std::size_t>(shift_count) * sizeof(int));
    }
}

// Correlates the central window of G with P moved by each listed shift and keeps the shift with
// the largest positive raw dot product. It then normalises that one by both windows' energies, so
// by Cauchy–Schwarz the result lies within about -1..1.
void best_shift(const float* p, const float* g, const int* shifts, int n, float* correlation, int* position)
{
    const AlignmentTables& tab = kex_state().tables;
    // Both outputs are reset before the input checks, so a rejected call still reports correlation
    // 0 at position 0.
    if (!correlation || !position)
        return;
    *correlation = 0.0f;
    *position = 0;
    if (!p || !g || !shifts || n <= 0)
        return;
    // Sums over the central block window, in four column lanes (kex_lanes).
    constexpr int side = KEX_WINDOW - 2 * kMargin;
    const float* gc = g + kMargin * kStride + kMargin;
    // shifted(m) is the top-left of P's central window moved by shift table entry m.
    auto shifted = [&](int m) { return p + (kMargin + tab.shift_y[m]) * kStride + kMargin + tab.shift_x[m]; };
    float best = 0.0f, first = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float raw = kex_lanes::square_dot(shifted(shifts[i]), kStride, gc, kStride, side);
        if (i == 0)
            first = raw;
        if (raw > best) {
            best = raw;
            *position = i;
        }
    }
    const float* pc = shifted(shifts[*position]);
    // When no raw product is positive, position stays 0 and the first product is normalised. That
    // gives a correlation of 0 or below, which fine_match never prefers over its starting 0.
    const float pg = best > 0.0f ? best : first;
    const float pp = kex_lanes::square_dot(pc, kStride, pc, kStride, side);
    const float gg = kex_lanes::square_dot(gc, kStride, gc, kStride, side);
    // A window without energy has no correlation (0/0 as a plain quotient).
    const float r = pp > 0.0f && gg > 0.0f ? pg / std::sqrt(pp * gg) : 0.0f;
    *correlation = std::isfinite(r) ? r : 0.0f;
}

// ---------------------------------------------------------------------------
// Evidence and scores

int block_order(int cx, int cy, int* order, float* distance)
{
    // Block k sits at column k % cols and row k / cols of the grid. For example, with origin (10,
    // 10), steps of 8 and 4 columns, k = 5 lies at (18, 18).
    const BlockGrid& g = kex_state().block_grid;
    const int n = std::min(g.count, KEX_MAX_BLOCKS);
    // The null check comes after n is known, and null outputs report 0 blocks.
    if (!order || !distance)
        return 0;
    for (int k = 0; k < n; ++k) {
        const int dx = g.origin_x + (k % g.cols) * g.step_x - cx, dy = g.origin_y + (k / g.cols) * g.step_y - cy;
        distance[k] = std::sqrt(static_cast<float>(dx * dx + dy * dy));
        order[k] = k;
    }
    // A stable sort keeps blocks at equal distance in index order, so the processing order in
    // fine_match is reproducible.
    std::stable_sort(order, order + n, [&](int a, int b) { return distance[a] < distance[b]; });
    return n;
}

// Builds the correlation expected at this block for a true match and for a false match from ring
// r, block value a, clarity c, distance d and amplitude z. It then rewards v for being nearer the
// true one: e = 3.6·((v − t_false)² − (v − t_true)²) + 0.5.
float block_evidence(float v, float a, float r, float c, float d, float z)
{
    // Floors keep the 1/(a²), 1/(c²) and sqrt terms finite for small or zero inputs.
    c = std::max(c, 1.0f);
    a = std::max(a, 1.0f);
    r = std::max(r, 0.01f);
    const float t_true = 1.1f / (1.0f + std::sqrt(0.05f * r)) * 0.84f * (1.0f / (1.0f + 0.8f / (a * a))) *
                         (1.0f / (1.0f + 0.8f / (c * c))) * (1.0f + 0.0005f * (30.0f - d)) * (1.0f + 0.2f * (2.0f - z));
    const float t_false = (0.82f + std::exp(-5.0f * (r + 0.125f))) * 0.42f * (1.0f / (1.0f + 1.0f / (a * a))) *
                          (1.0f / (1.0f + 1.0f / (c * c))) * (1.0f + 0.0025f * (30.0f - d)) *
                          (1.0f + 0.275f * (2.0f - z));
    // For example, v exactly midway between t_true and t_false makes the squares equal and gives e
    // = 0.5. v equal to t_true gives 3.6·(t_true − t_false)² + 0.5. At d = 30 and z = 2 the
    // distance and amplitude factors are both 1.
    const float e = 3.6f * ((v - t_false) * (v - t_false) - (v - t_true) * (v - t_true)) + 0.5f;
    return e > 0.0f ? e : 0.0f;  // NaN (degenerate terms) counts as no evidence
}

// The provisional score is the mean evidence per used block, less a penalty falling with the mean
// block value and one falling with ring_sum spread over all block_count blocks, plus 0.115.
float running_score(float evidence_sum, float ring_sum, float block_sum, int used, int block_count)
{
    if (used <= 0 || block_count <= 0)
        return 0.0f;
    const float u = static_cast<float>(used);
    return evidence_sum / u - 0.2f * std::exp(-0.4f * block_sum / u) + 0.115f -
           0.35f * std::exp(-6.6667f * ring_sum / static_cast<float>(block_count));
}

// For example, with 10 used blocks the threshold is 0.37 for a patches search and 0.04·6 − 0.03 =
// 0.21 otherwise. At 4 used blocks the other type clamps to 0, so only a negative running score
// rejects it.
float rejection_threshold(int type, int used)
{
    const float u = static_cast<float>(used);
    if (type == KEX_TYPE_PATCHES_SEARCH)
        return std::clamp(0.04f * u - 0.03f, 0.0f, 0.61f);
    return std::clamp(0.04f * (u - 4.0f) - 0.03f, 0.0f, 0.39f);
}

// The formula is the same as running_score, but it needs at least 3 used blocks. NaN maps to 0 and
// the result is clamped to 0..1.5.
float candidate_score(float evidence_sum, float ring_sum, float block_sum, int used, int block_count)
{
    if (used < 3 || block_count <= 0)
        return 0.0f;
    const float u = static_cast<float>(used);
    const float s = evidence_sum / u - 0.35f * std::exp(-6.6667f * ring_sum / static_cast<float>(block_count)) -
                    0.2f * std::exp(-0.4f * block_sum / u) + 0.115f;
    if (std::isnan(s))
        return 0.0f;
    return std::clamp(s, 0.0f, 1.5f);
}

// ---------------------------------------------------------------------------
// One candidate

namespace {

// Probe windows P and Q with top-left (x0, y0), and Ca, Sa at the lattice
// points (the only cells the local search reads of them); cells beyond the
// grid give P = Q = Sa = 0 and Ca = 1. Returns the probe mask's sum under the
// window.
float probe_windows(int x0, int y0, MatchWork& wk)
{
    const KexEngineState& s = kex_state();
    const ProbeFeatures& p = s.probe;
    const AlignmentTables& tab = s.tables;
    // The grid rows are w + 2 floats apart, the same pitch as row below.
    const int w = s.grid_width, h = s.grid_height;
    std::memset(wk.win_p, 0, KEX_WINDOW_FLOATS * sizeof(float));
    std::memset(wk.win_q, 0, KEX_WINDOW_FLOATS * sizeof(float));
    // The columns of the window over the grid.
    const int ua = std::clamp(-x0, 0, KEX_WINDOW), ub = std::clamp(w - x0, 0, KEX_WINDOW);
    float mask = 0.0f;
    for (int v = 0; v < KEX_WINDOW; ++v) {
        const int y = y0 + v;
        // Rows off the grid, or a window wholly beside it, stay at the zeros written above and add
        // nothing to the mask.
        if (y < 0 || y >= h || ub <= ua)
            continue;
        // Grid cell (x0 + u, y) for u in [ua, ub).
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * (w + 2) + x0;
        const int at = v * kStride;
        std::memcpy(wk.win_p + at + ua, p.probe_smooth + row + ua, static_cast<std::size_t>(ub - ua) * sizeof(float));
        std::memcpy(wk.win_q + at + ua, p.probe_quad + row + ua, static_cast<std::size_t>(ub - ua) * sizeof(float));
        for (int u = ua; u < ub; ++u)
            mask += p.probe_mask[row + u];
    }
    // Ca and Sa are only written at lattice points, the only cells affine_correlation_search reads
    // of them.
    for (int j = 0; j < KEX_LATTICE_POINTS; ++j) {
        const int u = tab.point_x[j], v = tab.point_y[j];
        const int x = x0 + u, y = y0 + v;
        const int at = v * kStride + u;
        if (x < 0 || y < 0 || x >= w || y >= h) {
            wk.win_ca[at] = 1.0f;
            wk.win_sa[at] = 0.0f;
            continue;
        }
        const float amp = grid_cell(p.probe_amplitude, w, x, y);
        wk.win_ca[at] = grid_cell(p.probe_cos, w, x, y) * amp;
        wk.win_sa[at] = grid_cell(p.probe_sin, w, x, y) * amp;
    }
    return mask;
}

// The template window T with top-left (x0, y0); cells beyond the grid are 0.
void template_window(int x0, int y0, float* t)
{
    const KexEngineState& s = kex_state();
    const int w = s.ref_grid_width, h = s.ref_grid_height;
    std::memset(t, 0, KEX_WINDOW_FLOATS * sizeof(float));
    // The clipping is the same as in probe_windows, against the reference grid's size. Cells not
    // copied keep the zeros from the memset.
    const int ua = std::clamp(-x0, 0, KEX_WINDOW), ub = std::clamp(w - x0, 0, KEX_WINDOW);
    for (int v = 0; v < KEX_WINDOW; ++v) {
        const int y = y0 + v;
        if (y >= 0 && y < h && ub > ua)
            std::memcpy(t + v * kStride + ua, s.tmpl.ref_map + static_cast<std::ptrdiff_t>(y) * (w + 2) + (x0 + ua),
                        static_cast<std::size_t>(ub - ua) * sizeof(float));
    }
}

void dump_candidate(const MatchWork& wk, int n, float score)
{
    // Opened in append mode, so each candidate adds one record. With no active dump, nothing is
    // written.
    DumpFile dump("global.dat", "ab");
    if (!dump.active())
        return;
    dump.write_int(n);
    // Every field is written for all KEX_MAX_BLOCKS slots, with zeros past n, so each record has
    // the same length whatever n is.
    auto ints = [&](auto field) {
        for (int i = 0; i < KEX_MAX_BLOCKS; ++i)
            dump.write_int(i < n ? field(wk.blocks[i]) : 0);
    };
    auto floats = [&](auto field) {
        for (int i = 0; i < KEX_MAX_BLOCKS; ++i)
            dump.write_float(i < n ? field(wk.blocks[i]) : 0.0f);
    };
    ints([](const BlockRecord& b) { return b.x; });
    ints([](const BlockRecord& b) { return b.y; });
    ints([](const BlockRecord& b) { return b.index; });
    ints([](const BlockRecord& b) { return b.total_dx; });
    ints([](const BlockRecord& b) { return b.total_dy; });
    floats([](const BlockRecord& b) { return b.angle; });
    floats([](const BlockRecord& b) { return b.chosen_sx; });
    floats([](const BlockRecord& b) { return b.chosen_sy; });
    floats([](const BlockRecord& b) { return b.block_value; });
    floats([](const BlockRecord& b) { return b.evidence; });
    // The score sits between the evidence and ring fields, and any reader of the file depends on
    // this order.
    dump.write_float(score);
    floats([](const BlockRecord& b) { return b.ring; });
    floats([](const BlockRecord& b) { return b.clarity; });
    floats([](const BlockRecord& b) { return b.distance; });
    floats([](const BlockRecord& b) { return b.amplitude; });
    floats([](const BlockRecord& b) { return b.correlation; });
}

}  // namespace

// Candidate numbers are 1-based. The candidate's template point picks the block order, and each
// block is aligned around an estimate from already aligned neighbours. Evidence sums feed the
// final or early-rejection score, and *best and the best log are updated only on improvement.
void fine_match(int candidate, const CoarseAlignment* coarse, float* score, float* best)
{
    KexEngineState& s = kex_state();
    const TemplateFeatures& t = s.tmpl;
    const ProbeFeatures& p = s.probe;
    const AlignmentTables& tab = s.tables;
    MatchWork& wk = s.work;
    if (!coarse || !score || !best || !s.initialised || candidate < 1 || candidate > KEX_CANDIDATES)
        return;
    const int w = s.ref_grid_width, h = s.ref_grid_height;
    const BlockGrid& g = s.block_grid;
    const int cx = t.tmpl_cand_x[candidate - 1], cy = t.tmpl_cand_y[candidate - 1];
    const bool logging = s.log_mode == 1;

    int order[KEX_MAX_BLOCKS];
    float distance[KEX_MAX_BLOCKS];
    const int n = block_order(cx, cy, order, distance);
    // Only cleared when logging, so blocks that are skipped or never reached leave zero records.
    if (logging)
        std::memset(wk.log, 0, sizeof wk.log);

    float evidence_sum = 0.0f, ring_sum = 0.0f, block_sum = 0.0f;
    int used = 0;
    for (int at = 0; at < n; ++at) {
        BlockRecord& b = wk.blocks[at];
        const int k = order[at];
        // Each record is reset so fields from an earlier candidate, or from an unusable block, do
        // not leak into dumps or neighbour estimates.
        b = BlockRecord{};
        b.index = k;
        b.x = g.origin_x + (k % g.cols) * g.step_x;
        b.y = g.origin_y + (k / g.cols) * g.step_y;
        b.distance = distance[k];
        b.block_value = t.tmpl_blocks[k];

        // Estimate: the usable neighbours aligned before, else the coarse result.
        float angle = coarse->angle, sx = 1.0f, sy = 1.0f;
        int kx = 0, ky = 0;
        float angle_sum = 0.0f, sx_sum = 0.0f, sy_sum = 0.0f;
        int dx_sum = 0, dy_sum = 0, neighbours = 0;
        for (int i = 0; i < at; ++i) {
            const BlockRecord& o = wk.blocks[i];
            // Only usable earlier blocks within one grid step in both x and y count as neighbours.
            if (!o.usable || std::abs(o.x - b.x) > g.step_x || std::abs(o.y - b.y) > g.step_y)
                continue;
            angle_sum += o.angle;
            sx_sum += o.scale_x;
            sy_sum += o.scale_y;
            dx_sum += o.total_dx;
            dy_sum += o.total_dy;
            ++neighbours;
        }
        if (neighbours > 0) {
            const float c = static_cast<float>(neighbours);
            angle = angle_sum / c;
            sx = sx_sum / c;
            sy = sy_sum / c;
            // Integer division truncates toward zero. For example, a shift sum of -3 over 2
            // neighbours gives -1.
            kx = dx_sum / neighbours;
            ky = dy_sum / neighbours;
        }

        int qx = b.x, qy = b.y;
        // The block centre is carried into probe coordinates with the coarse alignment. The probe
        // window is then centred there plus the inherited shift (kx, ky).
        rotate_point(&qx, &qy, w, h, cx, cy, -coarse->dx, -coarse->dy, coarse->angle, coarse->scale_x,
                     coarse->scale_y);
        template_window(b.x - KEX_WINDOW / 2, b.y - KEX_WINDOW / 2, wk.win_t);
        const float mask = probe_windows(qx + kx - KEX_WINDOW / 2, qy + ky - KEX_WINDOW / 2, wk);

        b.angle = angle;
        b.scale_x = b.chosen_sx = sx;
        b.scale_y = b.chosen_sy = sy;
        b.total_dx = kx;
        b.total_dy = ky;
        // Blocks whose probe window is under three-quarters masked, or whose template block value
        // is below 0.99, keep only the estimate. They stay unusable, so later blocks do not
        // inherit from them.
        if (mask / 1024.0f >= 0.75f && t.tmpl_blocks[k] >= 0.99f) {
            rotate_grid(wk.win_t, wk.win_g, KEX_WINDOW, KEX_WINDOW, KEX_WINDOW / 2, KEX_WINDOW / 2, angle, sx, sy,
                        kMargin);
            int variants[KEX_BEST_VARIANTS], shifts[KEX_BEST_VARIANTS * KEX_BEST_SHIFTS];
            affine_correlation_search(wk.win_g, wk.win_p, wk.win_q, wk.win_ca, wk.win_sa, wk.score_table, variants,
                                      shifts, KEX_BEST_VARIANTS, KEX_BEST_SHIFTS);
            // Nothing above 0 keeps the estimate, its shift counted again.
            float v_best = 0.0f, c_angle = angle, c_sx = sx, c_sy = sy;
            int shift_x = kx, shift_y = ky;
            for (int i = 0; i < KEX_BEST_VARIANTS; ++i) {
                const int v = variants[i];
                const float a2 = angle + tab.variant_angle[v];
                const float sx2 = sx * tab.variant_scale_x[v], sy2 = sy * tab.variant_scale_y[v];
                // The unchanged variant turns T exactly as G did.
                if (a2 == angle && sx2 == sx && sy2 == sy)
                    std::memcpy(wk.win_g2, wk.win_g, KEX_WINDOW_FLOATS * sizeof(float));
                else
                    rotate_grid(wk.win_t, wk.win_g2, KEX_WINDOW, KEX_WINDOW, KEX_WINDOW / 2, KEX_WINDOW / 2, a2, sx2,
                                sy2, kMargin);
                float r = 0.0f;
                int position = 0;
                best_shift(wk.win_p, wk.win_g2, shifts + i * KEX_BEST_SHIFTS, KEX_BEST_SHIFTS, &r, &position);
                if (r > v_best) {
                    // position indexes this variant's shift list, which maps to shift table entry
                    // m.
                    const int m = shifts[i * KEX_BEST_SHIFTS + position];
                    v_best = r;
                    c_angle = a2;
                    c_sx = sx2;
                    c_sy = sy2;
                    shift_x = tab.shift_x[m];
                    shift_y = tab.shift_y[m];
                }
            }

            // Clarity and amplitude at nine probe points around the block.
            int count = 0;
            float clarity_sum = 0.0f, amplitude_sum = 0.0f;
            for (int oy = -1; oy <= 1; ++oy)
                for (int ox = -1; ox <= 1; ++ox) {
                    const int x = qx + 8 * ox, y = qy + 8 * oy;
                    if (x < 0 || y < 0 || x >= w || y >= h)
                        continue;
                    ++count;
                    clarity_sum += grid_cell(p.probe_clarity, w, x, y);
                    amplitude_sum += grid_cell(p.probe_amplitude, w, x, y);
                }
            // When none of the nine points is on the grid, clarity defaults to 5 and amplitude to
            // 2.
            float clarity = count > 0 ? clarity_sum / static_cast<float>(count) : 5.0f;
            const float amplitude = count > 0 ? amplitude_sum * kInvSqrt2 / static_cast<float>(count) : 2.0f;
            const float a = std::max(t.tmpl_blocks[k], 1.0f);
            // The ring is divided by the chosen horizontal scale and floored at 0.01, the same
            // floor block_evidence applies.
            const float r = std::max(t.search_ring[k] / c_sx, 0.01f);
            clarity = std::max(clarity, 1.0f);
            const float e = block_evidence(v_best, a, r, clarity, b.distance, amplitude);
            evidence_sum += e;
            ring_sum += r;
            block_sum += a;
            ++used;

            b.usable = true;
            b.total_dx = kx + shift_x;
            b.total_dy = ky + shift_y;
            b.angle = c_angle;
            b.chosen_sx = c_sx;
            b.chosen_sy = c_sy;
            // Only the propagated scales are clamped. For example, c_sx = 1.7 is stored as 1.5 for
            // neighbours, while chosen_sx keeps 1.7 for the dump.
            b.scale_x = std::clamp(c_sx, 0.6f, 1.5f);
            b.scale_y = std::clamp(c_sy, 0.6f, 1.5f);
            b.correlation = v_best;
            b.evidence = e;
            b.ring = r;
            b.clarity = clarity;
            b.amplitude = amplitude;
            if (logging) {
                const float record[KEX_LOG_FLOATS] = {clarity, a, r, amplitude, 1.0f, b.distance, c_sx * c_sy, v_best};
                std::memcpy(wk.log + at * KEX_LOG_FLOATS, record, sizeof record);
            }
        }

        // The check runs after every block once 4 are used, and *score holds the running value. An
        // early return therefore leaves that provisional score for the caller.
        if (s.early_reject && used >= 4) {
            const float running = running_score(evidence_sum, ring_sum, block_sum, used, n);
            *score = running;
            if (running < rejection_threshold(s.ref_type, used))
                return;  // abandoned: *best and the comparison log unchanged
        }
    }

    *score = candidate_score(evidence_sum, ring_sum, block_sum, used, n);
    // Only candidates that finish every block reach the dump.
    dump_candidate(wk, n, *score);
    if (*score > *best) {
        *best = *score;
        if (logging) {
            // The log of the candidate that set the new best is kept apart from wk.log, which the
            // next logged candidate clears.
            std::memcpy(wk.best_log, wk.log, sizeof wk.log);
            wk.best_log_valid = true;
        }
    }
}
