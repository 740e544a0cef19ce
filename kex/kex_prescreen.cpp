// 1:N search prescreen: a quadratic-form distance of five global features, a
// fixed-size selection of the nearest, and an FFT cross-correlation of the
// template's five small search maps with the probe around the expected place.
#include "kex_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Distance matrix of the five features (symmetric, positive definite).
const float kDistance[5][5] = {
    {1124.37f, 619.942f, -59.4159f, -32.9753f, -47.2954f},
    {619.942f, 14681.2f, 211.652f, 169.525f, -18.7956f},
    {-59.4159f, 211.652f, 620.157f, 78.3774f, 56.3158f},
    {-32.9753f, 169.525f, 78.3774f, 441.834f, 38.9562f},
    {-47.2954f, -18.7956f, 56.3158f, 38.9562f, 627.995f},
};

// d^T M d of the template's features against the probe's; the alignment
// values count only where both clarities exceed 1.
float feature_distance(const float* scalars, const float* align, const float* clarity)
{
    // The probe side is read from the engine state, so the probe's search features must already be
    // computed; the template side comes in as three arrays, of which only the first two scalars
    // are used.
    const ProbeFeatures& p = kex_state().probe;
    float d[5];
    d[0] = scalars[0] - p.probe_search_scalars[0];
    d[1] = scalars[1] - p.probe_search_scalars[1];
    // An alignment difference whose clarity gate fails is 0 and adds nothing to the sum: with
    // clarities 0.5 and 3, d[2] is 0 whatever the alignments are.
    for (int w = 0; w < 3; ++w)
        d[2 + w] = clarity[w] > 1.0f && p.probe_search_clarity[w] > 1.0f ? align[w] - p.probe_search_align[w] : 0.0f;
    float sum = 0.0f;
    // The full double loop counts each off-diagonal term twice through the matrix's symmetry: d =
    // (1, 0, 0, 0, 0) gives 1124.37, and d = (1, 1, 0, 0, 0) gives 1124.37 + 2 x 619.942 +
    // 14681.2, about 17045.45.
    for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 5; ++k)
            sum += d[r] * kDistance[r][k] * d[k];
    return sum;
}

// Window rows carry two extra floats, the layout the in-place real transform needs; the last
// shifts are the largest offsets at which a 16 x 24 map still lies wholly inside the 32 x 64
// window.
constexpr int kCols = KEX_PRESCORE_COLS, kRows = KEX_PRESCORE_ROWS, kStride = KEX_PRESCORE_COLS + 2;
constexpr int kMapCols = 16, kMapRows = 24;
constexpr int kLastShiftX = kCols - kMapCols, kLastShiftY = kRows - kMapRows;  // 16, 40

}  // namespace

float prescreen_distance()
{
    const KexEngineState& s = kex_state();
    const TemplateFeatures& t = s.tmpl;
    // The distance uses the loaded template's own features; -1 marks a loaded reference that has
    // no search block.
    if (s.ref_type != KEX_TYPE_PATCHES_SEARCH)
        return -1.0f;
    return feature_distance(t.search_scalars, t.search_align, t.search_clarity);
}

int template_prescreen_distance(const std::uint8_t* tmpl, float* distance)
{
    const KexEngineState& s = kex_state();
    // Returns -1 and leaves *distance unchanged for a null argument, a template that fails
    // check_template, a type other than the search type, or a sensor whose grid differs from the
    // configured probe grid.
    if (!tmpl || !distance || check_template(tmpl) != 0 || tmpl[kex_header::TYPE] != KEX_TYPE_PATCHES_SEARCH)
        return -1;
    const SensorGeometry* g = sensor_geometry(tmpl[kex_header::SENSOR]);
    if (g->grid_width != s.grid_width || g->grid_height != s.grid_height)
        return -1;
    // The floats as a load reads them, so that the value is the loaded one's.
    const std::uint8_t* block = tmpl + KEX_HEADER_BYTES + KEX_PATCH_BODY_BYTES;
    // The search block follows the header and the patch body; memcpy reads the floats without
    // needing any alignment of the byte buffer.
    float scalars[3], align[3], clarity[3];
    std::memcpy(scalars, block + KEX_SEARCH_SCALARS, sizeof scalars);
    std::memcpy(align, block + KEX_SEARCH_ALIGN, sizeof align);
    std::memcpy(clarity, block + KEX_SEARCH_CLARITY, sizeof clarity);
    *distance = feature_distance(scalars, align, clarity);
    return 0;
}

// ---------------------------------------------------------------------------
// Selection of the nearest

NearestSelection::NearestSelection(int capacity) : capacity_(std::clamp(capacity, 0, KEX_PRESCREEN_KEEP)) {}

namespace {

// (da, ia) ranks before (db, ib): nearer, NaN after every number, equal
// distances by index.
bool ranks_before(float da, int ia, float db, int ib)
{
    // A single NaN ranks after the number; two NaNs or equal numbers fall back to the smaller
    // index, so the order is total. (2.0, 5) against (2.0, 3) gives false, and (NaN, 0) against
    // (7.0, 9) gives false.
    const bool na = std::isnan(da), nb = std::isnan(db);
    if (na != nb)
        return nb;
    if (!na && da != db)
        return da < db;
    return ia < ib;
}

}  // namespace

bool NearestSelection::before(int a, int b) const
{
    return ranks_before(distance_[a], index_[a], distance_[b], index_[b]);
}

void NearestSelection::offer(int index, float distance)
{
    // A max-heap on the rank: its top is the farthest kept.
    auto swap_slots = [&](int a, int b) {
        std::swap(index_[a], index_[b]);
        std::swap(distance_[a], distance_[b]);
    };
    // While the heap is not full, the entry is appended and sifted up for as long as its parent
    // ranks before it, which keeps the farthest kept entry in slot 0.
    if (size_ < capacity_) {
        int at = size_++;
        index_[at] = index;
        distance_[at] = distance;
        while (at > 0 && before((at - 1) / 2, at)) {
            swap_slots(at, (at - 1) / 2);
            at = (at - 1) / 2;
        }
        return;
    }
    // When full, a candidate that does not rank before the current farthest is dropped, and with
    // capacity 0 nothing is kept. Example, capacity 2 holding 3 and 5: offering 4 replaces 5 at
    // the top, and offering 6 changes nothing.
    if (size_ == 0 || !ranks_before(distance, index, distance_[0], index_[0]))
        return;
    index_[0] = index;
    distance_[0] = distance;
    // The replaced top sifts down, swapping each time with whichever child ranks last, until
    // neither child ranks after it.
    for (int at = 0;;) {
        const int l = 2 * at + 1, r = l + 1;
        int farthest = at;
        if (l < size_ && before(farthest, l))
            farthest = l;
        if (r < size_ && before(farthest, r))
            farthest = r;
        if (farthest == at)
            break;
        swap_slots(at, farthest);
        at = farthest;
    }
}

int NearestSelection::take_sorted(int* indices) const
{
    if (!indices)
        return 0;
    // Slot numbers are sorted, not the entries, so the heap stays intact and later offers still
    // work; the caller's array must hold size_ entries, which are written nearest first.
    int slots[KEX_PRESCREEN_KEEP];
    for (int i = 0; i < size_; ++i)
        slots[i] = i;
    std::sort(slots, slots + size_, [&](int a, int b) { return before(a, b); });
    for (int i = 0; i < size_; ++i)
        indices[i] = index_[slots[i]];
    return size_;
}

// ---------------------------------------------------------------------------
// Correlation

float correlation_prescore()
{
    KexEngineState& s = kex_state();
    const TemplateFeatures& t = s.tmpl;
    const ProbeFeatures& p = s.probe;
    MatchWork& wk = s.work;
    // Returns 0 before touching anything when the engine is not initialised or the loaded
    // reference has no search maps; any failed transform below also gives 0.
    if (!s.initialised || s.ref_type != KEX_TYPE_PATCHES_SEARCH)
        return 0.0f;
    const int a = s.grid_width, b = s.grid_height;
    // (c, d) is the expected place in the probe grid: the probe's reference point moved by the
    // template's first candidate's offset from the template's reference point.
    const int c = p.ref_x + (t.tmpl_cand_x[0] - t.tmpl_ref_x);
    const int d = p.ref_y + (t.tmpl_cand_y[0] - t.tmpl_ref_y);
    // prescore[0] keeps the last window, [1] its spectrum and [2] its mask, and from prescore[3]
    // on each buffer receives the correlation of one search map.
    float* kept = wk.prescore[0];
    float* spectrum = wk.prescore[1];
    float* mask = wk.prescore[2];
    float** maps = wk.prescore + 3;
    const std::size_t bytes = KEX_PRESCORE_FLOATS * sizeof(float);

    // The probe window: 32 columns by 64 rows, the expected place at (16, 32).
    float* fresh = wk.prescore_fresh_window;
    float* fresh_mask = wk.prescore_fresh_mask;
    std::memset(fresh, 0, bytes);
    std::memset(fresh_mask, 0, bytes);
    // Window cell (0, 0) lies at grid (c - 16, d - 32), and only cells inside the grid are copied.
    // With c = 10 the grid columns start at 0 and land at window column 6 onward, so window
    // columns 0 to 5 stay 0.
    for (int row = std::max(d - kRows / 2, 0); row < std::min(d + kRows / 2, b); ++row)
        for (int col = std::max(c - kCols / 2, 0); col < std::min(c + kCols / 2, a); ++col) {
            const int at = (row - (d - kRows / 2)) * kStride + (col - (c - kCols / 2));
            fresh[at] = grid_cell(p.probe_smooth, a, col, row);
            fresh_mask[at] = grid_cell(p.probe_mask, a, col, row);
        }
    // The same window as the last call's (within a search, usually): its
    // transform is still good.
    if (!wk.prescore_cached || std::memcmp(fresh, kept, bytes) != 0 || std::memcmp(fresh_mask, mask, bytes) != 0) {
        std::memcpy(kept, fresh, bytes);
        std::memcpy(mask, fresh_mask, bytes);
        std::memcpy(spectrum, fresh, bytes);
        // The cache flag follows the transform's success, so a failed transform is redone on the
        // next call instead of being reused.
        wk.prescore_cached = fft2d_real(spectrum, kCols, kRows, 1, 1) == 0;
        if (!wk.prescore_cached)
            return 0.0f;
    }

    for (int k = 0; k < KEX_SEARCH_MAP_COUNT; ++k) {
        float* m = maps[k];
        // Each 16 x 24 map is placed at the top-left corner of an otherwise zero 32 x 64 grid
        // before its forward transform.
        std::memset(m, 0, bytes);
        for (int row = 0; row < kMapRows; ++row)
            std::memcpy(m + row * kStride, t.search_maps[k] + row * kMapCols, kMapCols * sizeof(float));
        if (fft2d_real(m, kCols, kRows, 1, 1) != 0)
            return 0.0f;
        // The window spectrum is multiplied by the conjugate of the map spectrum, (pr + i pi)(mr -
        // i mi). After the backward transform, cell (col, row) holds the sum of window[row +
        // y][col + x] x map[y][x] over the map, scaled by the 2048 = 32 x 64 that two unnormalised
        // transforms leave.
        for (int i = 0; i < KEX_PRESCORE_FLOATS; i += 2) {
            const float pr = spectrum[i], pi = spectrum[i + 1], mr = m[i], mi = m[i + 1];
            m[i] = pr * mr + pi * mi;
            m[i + 1] = pi * mr - pr * mi;
        }
        if (fft2d_real(m, kCols, kRows, -1, 1) != 0)
            return 0.0f;
    }

    // Peak over the shifts that keep the map inside the window: rows, then
    // columns, then maps; the first strictly larger wins.
    float peak = 0.0f;
    // The peak starts at 0, so only a positive correlation can be taken; if none is positive, the
    // place stays at shift (0, 0) of map 0.
    int ps = 0, pt = 0, pk = 0;
    for (int row = 0; row <= kLastShiftY; ++row)
        for (int col = 0; col <= kLastShiftX; ++col)
            for (int k = 0; k < KEX_SEARCH_MAP_COUNT; ++k) {
                const float v = maps[k][row * kStride + col];
                if (v > peak) {
                    peak = v;
                    ps = col;
                    pt = row;
                    pk = k;
                }
            }
    // Foreground sums the 0-or-1 probe mask cells under the map at the peak, at most 16 x 24 =
    // 384, and a sum of 128 or less gives a score of 0. Example: peak 1000 over 200 cells gives
    // 1000 x 0.0004883 / 200, about 0.00244.
    float foreground = 0.0f;
    for (int row = pt; row < pt + kMapRows; ++row)
        for (int col = ps; col < ps + kMapCols; ++col)
            foreground += mask[row * kStride + col];
    const float result = foreground > 128.0f ? peak * 0.0004883f / foreground : 0.0f;

    // The dump is written only when the file is active and does not change the result; the place
    // is written relative to the middle shift (half of 16 and of 40), and the map number counts
    // from 1.
    DumpFile dump("ladata.dat", "wb");
    if (dump.active()) {
        for (int v : {c, d, kMapCols, kMapRows})
            dump.write_int(v);
        for (int k = 0; k < KEX_SEARCH_MAP_COUNT; ++k)
            dump.write_floats(t.search_maps[k], KEX_SEARCH_MAP_CELLS);
        dump.write_int(kCols);
        dump.write_int(kRows);
        dump.write_floats(kept, KEX_PRESCORE_FLOATS);
        for (int k = 0; k < KEX_SEARCH_MAP_COUNT; ++k)
            dump.write_floats(maps[k], KEX_PRESCORE_FLOATS);
        dump.write_float(result);
        dump.write_int(ps - 8);
        dump.write_int(pt - 20);
        dump.write_int(pk + 1);
    }
    return result;
}
