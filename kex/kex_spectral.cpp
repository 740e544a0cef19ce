// Spectral grid tools: the real transforms and the filters, resampling and
// normalisations built on them. Every grid has rows of w + 2 floats so that
// the 2-D real transform runs in place; only the first w values are cells.
#include "kex_engine.h"
#include "kex_lanes.h"
#include "kex_wide.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// Even sizes make each padded row of w + 2 floats hold exactly the w / 2 + 1 complex values of the
// real transform.
bool valid_size(int w, int h) { return w > 0 && h > 0 && w % 2 == 0 && h % 2 == 0; }

fftwf_plan make_plan(FftKind kind, int w, int h)
{
    // 2-D plans need the padded grid size, while 1-D plans need w floats.
    const std::size_t n = kind == FftKind::Forward2d || kind == FftKind::Backward2d
                              ? grid_floats(w, h)
                              : static_cast<std::size_t>(w);
    // Planning buffers come from the same allocator as the grids, so the plan
    // suits every engine array. FFTW_ESTIMATE leaves their content alone.
    float* a = engine_alloc_floats(n);
    float* b = engine_alloc_floats(n);
    fftwf_plan plan = nullptr;
    if (a && b) {
        switch (kind) {
        case FftKind::Forward2d:
            // 2-D plans run in place on one buffer, and 1-D half-complex plans go from one buffer
            // to another; FFTW's new-array execution needs the same placement, and the callers
            // keep to it.
            plan = fftwf_plan_dft_r2c_2d(h, w, a, reinterpret_cast<fftwf_complex*>(a), FFTW_ESTIMATE);
            break;
        case FftKind::Backward2d:
            plan = fftwf_plan_dft_c2r_2d(h, w, reinterpret_cast<fftwf_complex*>(a), a, FFTW_ESTIMATE);
            break;
        case FftKind::HalfComplexForward:
            plan = fftwf_plan_r2r_1d(w, a, b, FFTW_R2HC, FFTW_ESTIMATE);
            break;
        case FftKind::HalfComplexBackward:
            plan = fftwf_plan_r2r_1d(w, a, b, FFTW_HC2R, FFTW_ESTIMATE);
            break;
        }
    }
    // The planning buffers are freed at once; the plans are later run on other arrays.
    engine_free(a);
    engine_free(b);
    return plan;
}

// The cached plan of this kind and size, made on first use; null when FFTW
// cannot make one or the cache is full.
fftwf_plan plan_for(FftKind kind, int w, int h)
{
    KexEngineState& s = kex_state();
    // A linear search on kind and size. A failed plan is not cached, so the next call tries again;
    // once the cache is full, only sizes already in it work until destroy_all_plans.
    for (int i = 0; i < s.plan_count; ++i)
        if (s.plans[i].kind == kind && s.plans[i].w == w && s.plans[i].h == h)
            return s.plans[i].plan;
    if (s.plan_count >= KEX_PLAN_CACHE_SIZE)
        return nullptr;
    fftwf_plan plan = make_plan(kind, w, h);
    if (plan)
        s.plans[s.plan_count++] = {kind, w, h, plan};
    return plan;
}

// Runs a plan on `data`, through an aligned copy when `data` does not have
// the alignment the plans were made for.
template <typename Run>
int run_aligned(float* data, std::size_t n, Run run)
{
    // Data with alignment offset 0 runs directly; any other data goes through a copy from
    // engine_alloc_floats that is copied back after the run.
    if (fftwf_alignment_of(data) == 0) {
        run(data);
        return 0;
    }
    float* copy = engine_alloc_floats(n);
    if (!copy)
        return -1;
    std::memcpy(copy, data, n * sizeof(float));
    run(copy);
    std::memcpy(data, copy, n * sizeof(float));
    engine_free(copy);
    return 0;
}

inline float& cell(float* grid, int w, int x, int y) { return grid_cell(grid, w, x, y); }
inline float cell(const float* grid, int w, int x, int y) { return grid_cell(grid, w, x, y); }

// Signed frequency of spectrum row r of an h-row transform.
inline int signed_row(int r, int h) { return r <= h / 2 ? r : r - h; }

}  // namespace

int prepare_fixed_plans()
{
    // These are the sizes of the search prescore window and the local band window, planned ahead
    // of their first use.
    const int sizes[2][2] = {{32, 64}, {32, 32}};  // columns x rows
    for (const auto& wh : sizes)
        if (!plan_for(FftKind::Forward2d, wh[0], wh[1]) || !plan_for(FftKind::Backward2d, wh[0], wh[1]))
            return -1;
    return 0;
}

void destroy_all_plans()
{
    KexEngineState& s = kex_state();
    // Every plan is destroyed and its entry cleared; later transforms make their plans again.
    for (int i = 0; i < s.plan_count; ++i) {
        fftwf_destroy_plan(s.plans[i].plan);
        s.plans[i] = FftPlanEntry{};
    }
    s.plan_count = 0;
}

int fft2d_real(float* grid, int w, int h, int dir, int no_norm)
{
    if (!grid || !valid_size(w, h))
        return -1;
    // Any dir of 0 or below runs the backward transform.
    const FftKind kind = dir > 0 ? FftKind::Forward2d : FftKind::Backward2d;
    fftwf_plan plan = plan_for(kind, w, h);
    if (!plan)
        return -1;
    const std::size_t n = grid_floats(w, h);
    const int r = run_aligned(grid, n, [&](float* g) {
        auto* c = reinterpret_cast<fftwf_complex*>(g);
        if (kind == FftKind::Forward2d)
            fftwf_execute_dft_r2c(plan, g, c);
        else
            fftwf_execute_dft_c2r(plan, c, g);
    });
    if (r != 0)
        return -1;
    // Without no_norm the result is divided by w x h in either direction; a forward and backward
    // pair both run with no_norm returns the input times w x h, for example 2048 for 32 x 64.
    if (!no_norm) {
        const float scale = 1.0f / static_cast<float>(w * h);
        for (std::size_t i = 0; i < n; ++i)
            grid[i] *= scale;
    }
    return 0;
}

int fft1d_halfcomplex(const float* in, float* out, int n, int dir)
{
    // in and out must differ; plans are cached under the length n with height 1.
    if (!in || !out || n <= 0 || in == out)
        return -1;
    const FftKind kind = dir > 0 ? FftKind::HalfComplexForward : FftKind::HalfComplexBackward;
    fftwf_plan plan = plan_for(kind, n, 1);
    if (!plan)
        return -1;
    // FFTW may overwrite the input of a backward transform: work on a copy.
    float* a = engine_alloc_floats(static_cast<std::size_t>(n));
    float* b = engine_alloc_floats(static_cast<std::size_t>(n));
    if (!a || !b) {
        engine_free(a);
        engine_free(b);
        return -1;
    }
    std::memcpy(a, in, static_cast<std::size_t>(n) * sizeof(float));
    fftwf_execute_r2r(plan, a, b);
    std::memcpy(out, b, static_cast<std::size_t>(n) * sizeof(float));
    engine_free(a);
    engine_free(b);
    return 0;
}

int make_disc_mask(int* mask, float r, int w, int h)
{
    if (!mask || !valid_size(w, h))
        return -1;
    // The mask has h rows of w / 2 + 1 ints, one per complex value of the spectrum; c and d are
    // the frequency steps per column and per row.
    const float c = 1.0f / static_cast<float>(w), d = 1.0f / static_cast<float>(h);
    const int n = w / 2 + 1;
    std::memset(mask, 0, static_cast<std::size_t>(h) * n * sizeof(int));
    // Row 0 takes columns 0 to r / c. Rows i and h - i, the positive and negative frequency i, are
    // set alike: column 0 always, and further columns while j^2 c^2 + i^2 d^2 <= r^2. Example: w =
    // h = 32 and r = 0.25 give row 0 columns 0 to 8, and row 1 columns up to 7 since j^2 + 1 <=
    // 64.
    const int row0 = std::min(saturate_to_int(r / c), n - 1);
    for (int j = 0; j <= row0; ++j)
        mask[j] = 1;
    const float c2 = c * c, r2 = r * r;
    const int rows = std::min(saturate_to_int(r / d), h / 2);
    for (int i = 1; i <= rows; ++i) {
        const float i2d2 = static_cast<float>(i * i) * (d * d);
        int* upper = mask + static_cast<std::size_t>(i) * n;
        int* lower = mask + static_cast<std::size_t>(h - i) * n;
        upper[0] = lower[0] = 1;
        for (int j = 1; j < n && static_cast<float>(j * j) * c2 + i2d2 <= r2; ++j)
            upper[j] = lower[j] = 1;
    }
    return 0;
}

int bandpass_filter(float* grid, int w, int h)
{
    if (!grid || !valid_size(w, h))
        return -1;
    const KexEngineState& s = kex_state();
    const int n = w / 2 + 1;
    Scratch scratch;
    int* outer = scratch.ints(static_cast<std::size_t>(h) * n);
    int* inner = scratch.ints(static_cast<std::size_t>(h) * n);
    if (!scratch.ok())
        return -1;
    // The kept band is where the masks differ, inside band_high but outside band_low; cells inside
    // both or outside both are zeroed.
    make_disc_mask(outer, s.band_high, w, h);
    make_disc_mask(inner, s.band_low, w, h);
    // A normalised forward and an unnormalised backward transform return the kept frequencies at
    // their own scale.
    if (fft2d_real(grid, w, h, 1, 0) != 0)
        return -1;
    const bool clear_row0 = sensor_clears_spectrum_row0(s.probe_sensor);
    for (int r = 0; r < h; ++r)
        for (int k = 0; k < n; ++k) {
            const int m = r * n + k;
            // For sensors 2 and 3, all of spectrum row 0, the zero vertical frequency, is cleared
            // as well.
            if (outer[m] == inner[m] || (clear_row0 && r == 0)) {
                float* v = grid + static_cast<std::size_t>(r) * (w + 2) + 2 * k;
                v[0] = v[1] = 0.0f;
            }
        }
    return fft2d_real(grid, w, h, -1, 1);
}

int spectral_gradient(const float* grid, float* out_x, float* out_y, int w, int h)
{
    if (!grid || !out_x || !out_y || !valid_size(w, h))
        return -1;
    const std::size_t total = grid_floats(w, h);
    std::memcpy(out_x, grid, total * sizeof(float));
    if (fft2d_real(out_x, w, h, 1, 0) != 0)
        return -1;
    std::memcpy(out_y, out_x, total * sizeof(float));
    const float two_pi = static_cast<float>(4.0 * std::atan2(1.0, 1.0)) * 2.0f;
    for (int r = 0; r < h; ++r) {
        const float fy = two_pi * static_cast<float>(signed_row(r, h)) / static_cast<float>(h);
        // Columns carry only the non-negative x frequencies, while rows carry the signed y
        // frequencies. Each coefficient a + ib becomes (a + ib)(-i f), that is (b f, -a f), where
        // f is the angular frequency along x for out_x and along y for out_y.
        for (int k = 0; k <= w / 2; ++k) {
            const float fx = two_pi * static_cast<float>(k) / static_cast<float>(w);
            float* vx = out_x + static_cast<std::size_t>(r) * (w + 2) + 2 * k;
            float* vy = out_y + static_cast<std::size_t>(r) * (w + 2) + 2 * k;
            const float a = vx[0], b = vx[1];
            vx[0] = b * fx;
            vx[1] = -(a * fx);
            vy[0] = b * fy;
            vy[1] = -(a * fy);
        }
    }
    // The normalised forward and unnormalised backward transforms leave the amplitude unchanged.
    if (fft2d_real(out_x, w, h, -1, 1) != 0)
        return -1;
    return fft2d_real(out_y, w, h, -1, 1);
}

namespace {

// Keeps the lowest `to` frequencies of a half-complex spectrum of length
// `from`: r0..r(to/2) and i(to/2 - 1)..i1 in their places.
void cut_halfcomplex(const float* spectrum, int from, float* cut, int to)
{
    // Example: from = 8 and to = 4 copy r0, r1 and r2, and put i1, found at spectrum[7], into
    // cut[3].
    for (int k = 0; k <= to / 2; ++k)
        cut[k] = spectrum[k];
    for (int k = 1; k < to / 2; ++k)
        cut[to - k] = spectrum[from - k];
}

// Resamples a line of `from` values to `to` values by cutting its spectrum.
// All buffers come from engine_alloc, so the cached plans run on them directly.
struct LinePlans {
    fftwf_plan forward, backward;
};

void resample_line(const LinePlans& p, float* line, int from, float* spectrum, float* cut, float* out, int to)
{
    // The forward plan must have length from and the backward plan length to; the output is not
    // divided by from.
    fftwf_execute_r2r(p.forward, line, spectrum);
    cut_halfcomplex(spectrum, from, cut, to);
    fftwf_execute_r2r(p.backward, cut, out);
}

}  // namespace

int resample_window_to_grid(const std::uint8_t* image, float* grid, int gw, int gh, const int* cx_in,
                            const int* cy_in)
{
    KexEngineState& s = kex_state();
    const int e = s.work_width, f = s.work_height;
    const int a = s.grid_width, b = s.grid_height;
    float* mask = s.probe.probe_mask;
    if (!image || !grid || !cx_in || !cy_in || !mask)
        return -1;
    // The window may not be smaller than the grid, and the probe grid must fit within
    // KEX_MAX_GRID_CELLS.
    if (!valid_size(a, b) || e <= 0 || f <= 0 || gw < a || gh < b || (s.probe_cells > KEX_MAX_GRID_CELLS))
        return -1;
    const int cx = *cx_in, cy = *cy_in;

    // The gw x gh window is centred on (cx, cy) and pushed inside the image where it fits; xa..xb
    // and ya..yb are the image pixels it covers.
    int x0 = cx - gw / 2, y0 = cy - gh / 2;
    if (gw < e)
        x0 = std::clamp(x0, 0, e - gw);
    if (gh <= f)
        y0 = std::clamp(y0, 0, f - gh);
    const int xa = std::max(x0, 0), xb = std::min(gw + x0, e - 1);
    const int ya = std::max(y0, 0), yb = std::min(gh + y0, f - 1);
    if (xb <= xa || yb <= ya)
        return -1;

    Scratch scratch;
    const int longest = std::max(gw, gh);
    float* rows = scratch.floats(static_cast<std::size_t>(a) * gh);
    float* line = scratch.floats(static_cast<std::size_t>(longest));
    float* spectrum = scratch.floats(static_cast<std::size_t>(longest));
    float* cut = scratch.floats(static_cast<std::size_t>(longest));
    float* resampled = scratch.floats(static_cast<std::size_t>(longest));
    const LinePlans row_plans = {plan_for(FftKind::HalfComplexForward, gw, 1),
                                 plan_for(FftKind::HalfComplexBackward, a, 1)};
    const LinePlans column_plans = {plan_for(FftKind::HalfComplexForward, gh, 1),
                                    plan_for(FftKind::HalfComplexBackward, b, 1)};
    if (!scratch.ok() || !row_plans.forward || !row_plans.backward || !column_plans.forward ||
        !column_plans.backward)
        return -1;
    std::memset(rows, 0, static_cast<std::size_t>(a) * gh * sizeof(float));

    // Row pass: each image row of the window to A values.
    for (int y = ya; y < yb; ++y) {
        const std::uint8_t* src = image + static_cast<std::size_t>(y) * e;
        for (int i = 0; i < gw; ++i) {
            // Window pixels left or right of the covered range repeat the nearest covered column.
            const int x = std::clamp(x0 + i, xa, xb - 1);
            line[i] = static_cast<float>(src[x]);
        }
        resample_line(row_plans, line, gw, spectrum, cut, resampled, a);
        // Rows outside the image stay 0 here; the column pass never reads them and clamps to the
        // nearest covered row instead.
        std::memcpy(rows + static_cast<std::size_t>(y - y0) * a, resampled, static_cast<std::size_t>(a) * sizeof(float));
    }

    // Column pass: each of the A columns to B values.
    double sum = 0.0;
    for (int c = 0; c < a; ++c) {
        for (int i = 0; i < gh; ++i) {
            const int r = std::clamp(i, ya - y0, yb - y0 - 1);
            line[i] = rows[static_cast<std::size_t>(r) * a + c];
        }
        resample_line(column_plans, line, gh, spectrum, cut, resampled, b);
        for (int j = 0; j < b; ++j) {
            cell(grid, a, c, j) = resampled[j];
            sum += resampled[j];
        }
    }

    // Remove the mean and undo the transforms' scale G x H.
    const float mean = static_cast<float>(sum / (static_cast<double>(a) * b));
    const float scale = static_cast<float>(gw) * static_cast<float>(gh);
    for (int j = 0; j < b; ++j)
        for (int c = 0; c < a; ++c)
            cell(grid, a, c, j) = (cell(grid, a, c, j) - mean) / scale;
    // Four cells at each edge fade toward the border.
    taper_edges(grid, a, b, 4);

    // Foreground: the grid cells over the image, less a 2-cell border.
    std::memset(mask, 0, static_cast<std::size_t>(s.probe_cells) * sizeof(float));
    // gx and gy are image pixels per grid cell; the foreground spans the cells whose position lies
    // between the image's edges, kept at least 2 cells from the grid border.
    const float gx = static_cast<float>(gw) / static_cast<float>(a);
    const float gy = static_cast<float>(gh) / static_cast<float>(b);
    const int c_lo = std::max(saturate_to_int(static_cast<float>(-x0) / gx), 2);
    const int c_hi = std::min(saturate_to_int(static_cast<float>(e - x0) / gx), a - 2);
    const int r_lo = std::max(saturate_to_int(static_cast<float>(-y0) / gy), 2);
    const int r_hi = std::min(saturate_to_int(static_cast<float>(f - y0) / gy), b - 2);
    for (int j = r_lo; j < r_hi; ++j)
        for (int c = c_lo; c < c_hi; ++c)
            cell(mask, a, c, j) = 1.0f;

    // Sensor shaping of the footprint.
    const int sensor = s.probe_sensor;
    for (int j = 0; j < b; ++j)
        for (int c = 0; c < a; ++c) {
            bool clear = false;
            // Sensors 0 and 1 clear cells outside an ellipse about (a / 2, b / 2) with semi-axes 1
            // / 0.0221 (about 45 cells) and 64 cells; sensors 5 and 17 clear 11 columns on each
            // side. Cleared cells are zero in both the mask and the grid.
            if (sensor == 0 || sensor == 1) {
                const float u = static_cast<float>(c - a / 2) * 0.0221f;
                const float v = static_cast<float>(j - b / 2) * 0.015625f;
                clear = u * u + v * v > 1.0f;
            } else if (sensor == 5 || sensor == 17) {
                clear = c < 11 || c >= a - 11;
            }
            if (clear)
                cell(mask, a, c, j) = cell(grid, a, c, j) = 0.0f;
        }
    return 0;
}

void taper_edges(float* grid, int w, int h, int n)
{
    if (!grid || w <= 0 || h <= 0 || n <= 0)
        return;
    for (int i = 0; i < n; ++i) {
        // The weight is sin^2(i pi / 2n): with n = 4 the outer cells are scaled by 0, 0.146, 0.5
        // and 0.854. Corner cells get both factors, and the middle line of a narrow odd grid is
        // scaled only once.
        const float sn = std::sin(static_cast<float>(i) * 1.5707964f / static_cast<float>(n));
        const float c = sn * sn;
        if (i < w)
            for (int y = 0; y < h; ++y) {
                cell(grid, w, i, y) *= c;
                if (w - 1 - i != i)
                    cell(grid, w, w - 1 - i, y) *= c;
            }
        if (i < h)
            for (int x = 0; x < w; ++x) {
                cell(grid, w, x, i) *= c;
                if (h - 1 - i != i)
                    cell(grid, w, x, h - 1 - i) *= c;
            }
    }
}

int box_filter7(float* grid, int w, int h)
{
    if (!grid || w <= 0 || h <= 0)
        return -1;
    Scratch scratch;
    float* rows = scratch.floats(grid_floats(w, h));
    float* column = scratch.floats(static_cast<std::size_t>(h));
    if (!scratch.ok())
        return -1;
    // Running sums over 7 positions; positions past an edge repeat the edge.
    // Each line's sum in its own order; four lines side by side (rows as four
    // running sums, columns as the four lanes of a vector).
    auto running = [](auto at, int n, auto put) {
        // The first sum covers positions -3 to 3 with the edge repeated, and each step adds the
        // entering position and removes the leaving one. With n = 5, moving to i = 1 adds position
        // 4 and removes one repeat of position 0.
        decltype(at(0)) sum{};
        for (int k = -3; k <= 3; ++k)
            sum += at(std::clamp(k, 0, n - 1));
        put(0, sum);
        for (int i = 1; i < n; ++i) {
            sum += at(std::min(i + 3, n - 1)) - at(std::max(i - 4, 0));
            put(i, sum);
        }
    };
    using Four = std::array<float, 4>;
    struct Rows4 {
        Four v;
        Rows4 operator-(const Rows4& o) const { return {{v[0] - o.v[0], v[1] - o.v[1], v[2] - o.v[2], v[3] - o.v[3]}}; }
        Rows4& operator+=(const Rows4& o)
        {
            for (int k = 0; k < 4; ++k)
                v[k] += o.v[k];
            return *this;
        }
    };
    int y = 0;
    // The row pass handles four rows at a time as four parallel running sums into rows, then the
    // remaining rows one by one.
    for (; y + 4 <= h; y += 4)
        running([&](int x) { return Rows4{{cell(grid, w, x, y), cell(grid, w, x, y + 1), cell(grid, w, x, y + 2),
                                            cell(grid, w, x, y + 3)}}; },
                w,
                [&](int x, const Rows4& v) {
                    for (int k = 0; k < 4; ++k)
                        cell(rows, w, x, y + k) = v.v[k];
                });
    for (; y < h; ++y)
        running([&](int x) { return cell(grid, w, x, y); }, w, [&](int x, float v) { cell(rows, w, x, y) = v; });
    int x = 0;
    // The column pass handles four adjacent columns as one vector per row, written back to grid,
    // and any leftover columns one at a time through column.
    for (; x + 4 <= w; x += 4)
        running([&](int r) { return kex_lanes::load(&cell(rows, w, x, r)); }, h,
                [&](int r, const kex_lanes::Lanes& v) { std::memcpy(&cell(grid, w, x, r), &v, sizeof v); });
    for (; x < w; ++x) {
        running([&](int r) { return cell(rows, w, x, r); }, h, [&](int r, float v) { column[r] = v; });
        for (int r = 0; r < h; ++r)
            cell(grid, w, x, r) = column[r];
    }
    const std::size_t total = grid_floats(w, h);
    // 0.020408163 is 1 / 49, which turns the 7 x 7 sum into a mean; the two padding floats of each
    // row are scaled too.
    for (std::size_t i = 0; i < total; ++i)
        grid[i] *= 0.020408163f;
    return 0;
}

namespace {

// e = 7 x 7 mean of the squared cells; null when out of memory.
float* local_energy(const float* grid, int w, int h, Scratch& scratch)
{
    const std::size_t total = grid_floats(w, h);
    // At least KEX_MAX_GRID_CELLS floats are taken, and the padding cells are squared as well
    // before the 7 x 7 mean.
    float* e = scratch.floats(std::max<std::size_t>(total, KEX_MAX_GRID_CELLS));
    if (!e)
        return nullptr;
    for (std::size_t i = 0; i < total; ++i)
        e[i] = grid[i] * grid[i];
    return box_filter7(e, w, h) == 0 ? e : nullptr;
}

}  // namespace

int normalise_local_contrast(float* grid, float* amp, int w, int h)
{
    if (!grid || !amp || w <= 0 || h <= 0)
        return -1;
    Scratch scratch;
    const float* e = local_energy(grid, w, h, scratch);
    if (!e)
        return -1;
    float emax = 0.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            emax = std::max(emax, cell(e, w, x, y));
    // The floor stops weak regions from getting large divisors' inverse. Example: emax 400 gives a
    // floor of max(0.05 x 20, 0.1) = 1, so a cell of energy 0.25 is divided by 1 rather than 0.5;
    // amp receives each cell's divisor.
    const float floor = std::max(0.05f * std::sqrt(emax), 0.1f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float a = std::max(std::sqrt(cell(e, w, x, y)), floor);
            cell(grid, w, x, y) /= a;
            cell(amp, w, x, y) = a;
        }
    return 0;
}

int normalise_rms(float* grid, int w, int h)
{
    if (!grid || w <= 0 || h <= 0)
        return -1;
    Scratch scratch;
    const float* e = local_energy(grid, w, h, scratch);
    if (!e)
        return -1;
    // Each cell is divided by its local RMS, with the energy held at 0.09 or more, so the divisor
    // is at least 0.3.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            cell(grid, w, x, y) /= std::sqrt(std::max(cell(e, w, x, y), 0.09f));
    return 0;
}

void histogram_normalise(float* grid, int w, int h)
{
    if (!grid || w <= 0 || h <= 0)
        return;
    float lo = cell(grid, w, 0, 0), hi = lo;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            lo = std::min(lo, cell(grid, w, x, y));
            hi = std::max(hi, cell(grid, w, x, y));
        }
    // A constant grid is left unchanged.
    if (!(hi > lo))
        return;
    const float scale = 256.0f / (hi - lo);
    // Bins are (v - lo) x 256 / (hi - lo) rounded and held to 0..255, so hi itself, at 256, goes
    // into bin 255.
    auto bin_of = [&](float v) { return std::clamp(saturate_to_int(std::nearbyint((v - lo) * scale)), 0, 255); };
    float histogram[256] = {};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            histogram[bin_of(cell(grid, w, x, y))] += 1.0f;
    // Bin 0's count is dropped, so the lowest cells map to 0; the cumulative counts are scaled so
    // the last bin is 255, each cell takes its bin's value, and the mean is then removed.
    histogram[0] = 0.0f;
    for (int i = 1; i < 256; ++i)
        histogram[i] += histogram[i - 1];
    if (histogram[255] > 0.0f) {
        const float k = 255.0f / histogram[255];
        for (float& v : histogram)
            v *= k;
    }
    double sum = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float& v = cell(grid, w, x, y);
            v = histogram[bin_of(v)];
            sum += v;
        }
    const float mean = static_cast<float>(sum / (static_cast<double>(w) * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            cell(grid, w, x, y) -= mean;
}

void half_angle_vector(float c2, float s2, float* cos_t, float* sin_t)
{
    const double norm = std::hypot(static_cast<double>(c2), static_cast<double>(s2));
    const double c = c2 / norm, s = s2 / norm;
    // A zero (c2, s2) gives NaN, and c at -1 means t = 90 degrees; both return (0, 1). Otherwise
    // cos t is never negative, and (0, 2) gives (0.707, 0.707).
    if (!(c + 1.0 > 0.0)) {
        *cos_t = 0.0f;
        *sin_t = 1.0f;
        return;
    }
    // cos t = sqrt((1 + cos 2t) / 2) and sin t = s / (2 cos t), the latter
    // taken as +-sqrt((1 - cos 2t) / 2): the same for a unit (c, s), and
    // still a unit vector when c is within rounding of -1.
    *cos_t = static_cast<float>(std::sqrt((1.0 + c) * 0.5));
    *sin_t = static_cast<float>((s < 0.0 ? -1.0 : 1.0) * std::sqrt(std::max(0.0, (1.0 - c) * 0.5)));
}

float bilinear_sample(const float* grid, int w, int h, float x, float y)
{
    x = std::clamp(x, 0.0f, static_cast<float>(w - 1));
    y = std::clamp(y, 0.0f, static_cast<float>(h - 1));
    // Held within the grid, a position's floor is its truncation (not a
    // number: the library's floor, read as 0).
    const bool plain = x == x && y == y;
    const int ix = plain ? static_cast<int>(x) : std::clamp(saturate_to_int(std::floor(x)), 0, w - 1);
    const int iy = plain ? static_cast<int>(y) : std::clamp(saturate_to_int(std::floor(y)), 0, h - 1);
    // The next cell is held at the last column or row, so at the edge both weights fall on one
    // cell. Example: x = 2.25 gives 0.75 of column 2 plus 0.25 of column 3.
    const int jx = std::min(ix + 1, w - 1), jy = std::min(iy + 1, h - 1);
    const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
    const float top = cell(grid, w, ix, iy) * (1.0f - fx) + cell(grid, w, jx, iy) * fx;
    const float bottom = cell(grid, w, ix, jy) * (1.0f - fx) + cell(grid, w, jx, jy) * fx;
    return top * (1.0f - fy) + bottom * fy;
}

int smooth_along_orientation(const float* in, float* out, const float* cos_map, const float* sin_map)
{
    const KexEngineState& s = kex_state();
    const int a = s.grid_width, b = s.grid_height;
    if (!in || !out || !cos_map || !sin_map || a <= 0 || b <= 0)
        return -1;
    std::memcpy(out, in, grid_floats(a, b) * sizeof(float));
    // Only cells 2 to a - 4 and 2 to b - 4 are smoothed, and the rest keep their copied values.
    // Each smoothed cell is the mean of itself and four samples at 1 and 2 steps either way along
    // (sin, -cos).
    for (int y = 2; y <= b - 4; ++y)
        for (int x = 2; x <= a - 4; ++x) {
            const float c = cell(cos_map, a, x, y), sn = cell(sin_map, a, x, y);
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const float sum = cell(in, a, x, y) + bilinear_sample(in, a, b, fx + sn, fy - c) +
                              bilinear_sample(in, a, b, fx + 2.0f * sn, fy - 2.0f * c) +
                              bilinear_sample(in, a, b, fx - sn, fy + c) +
                              bilinear_sample(in, a, b, fx - 2.0f * sn, fy + 2.0f * c);
            cell(out, a, x, y) = 0.2f * sum;
        }
    return 0;
}

void grid_statistics(const float* grid, int w, int h, float* minimum, float* maximum, float* mean,
                     float* deviation)
{
    if (!grid || !minimum || !maximum || !mean || !deviation || w <= 0 || h <= 0)
        return;
    float lo = cell(grid, w, 0, 0), hi = lo;
    double sum = 0.0, squares = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = cell(grid, w, x, y);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
            squares += static_cast<double>(v) * v;
        }
    const double n = static_cast<double>(w) * h;
    const double m = sum / n;
    // The deviation is the sample deviation (n - 1), and a single cell gives 0; only the w cells
    // of each row count, not the padding.
    const double bracket = n > 1.0 ? (squares - n * m * m) / (n - 1.0) : 0.0;
    *minimum = lo;
    *maximum = hi;
    *mean = static_cast<float>(m);
    *deviation = bracket > 0.0 ? static_cast<float>(std::sqrt(bracket)) : 0.0f;
}

int local_band_spectrum(int x, int y, float* out)
{
    const KexEngineState& s = kex_state();
    const float* map = s.tmpl.ref_map;
    const int a = s.ref_grid_width, b = s.ref_grid_height;
    if (!out || !map || !s.initialised || a <= 0 || b <= 0)
        return -1;
    constexpr int n = 32;
    Scratch scratch;
    float* window = scratch.floats(grid_floats(n, n));
    if (!scratch.ok())
        return -1;
    std::memset(window, 0, grid_floats(n, n) * sizeof(float));
    // Cells of the window beyond the map read as 0: each row's columns i
    // with 0 <= x - 16 + i < a copied at once.
    const int ia = std::clamp(16 - x, 0, n), ib = std::clamp(a - x + 16, 0, n);
    for (int j = 0; j < n; ++j) {
        const int my = y - 16 + j;
        if (my >= 0 && my < b && ib > ia)
            std::memcpy(window + j * (n + 2) + ia, map + static_cast<std::ptrdiff_t>(my) * (a + 2) + (x - 16 + ia),
                        static_cast<std::size_t>(ib - ia) * sizeof(float));
    }
    // An 8-cell taper comes first, then an unnormalised forward transform.
    taper_edges(window, n, n, 8);
    if (fft2d_real(window, n, n, 1, 1) != 0)
        return -1;

    // The band's cells (26.2144 < k^2 + v^2 < 256), rows in order and each
    // row's frequencies k in order: the same for every window, listed once.
    struct Band {
        int count = 0;
        std::array<int, n * (n / 2 + 1)> at{};  // of the real part; the imaginary follows
    };
    // The band list is built once, on the first call, and then reused; it is the ring of radius
    // above 5.12 and below 16 frequency steps.
    static const Band band = [] {
        Band list;
        for (int r = 0; r < n; ++r) {
            const int v = signed_row(r, n);
            for (int k = 0; k <= n / 2; ++k) {
                const int d = k * k + v * v;
                if (26.2144f < static_cast<float>(d) && d < 256)
                    list.at[list.count++] = r * (n + 2) + 2 * k;
            }
        }
        return list;
    }();
    float energy[n * (n / 2 + 1)];
    const int ring = band.count;
    float emax = 0.0f;
    for (int i = 0; i < ring; ++i) {
        const float re = window[band.at[i]], im = window[band.at[i] + 1];
        energy[i] = re * re + im * im;
        emax = std::max(emax, energy[i]);
    }
    // A window with no energy in the band gives 0.
    if (!(emax > 0.0f)) {
        *out = 0.0f;
        return 0;
    }
    float total = 0.0f;
    for (int i = 0; i < ring; ++i) {
        // Energies are scaled relative to the strongest, held to at most 1, and summed for the
        // target.
        energy[i] = std::min(energy[i] / emax, 1.0f);
        total += energy[i];
    }
    const float target = 0.4225f * total;
    // The threshold: from t in steps (t += step), the first whose energy
    // above (the sum, in order, of the energies at or above it) is not above
    // the target; in steps of 0.1 from 0, of 0.01 from one step before that,
    // of 0.001 likewise. The sums of kThresholds steps are taken at once.
    auto first_not_above = [&](float t, float step) {
        for (;;) {
            float ts[kex_wide::kThresholds], sums[kex_wide::kThresholds];
            ts[0] = t;
            for (int k = 1; k < kex_wide::kThresholds; ++k)
                ts[k] = ts[k - 1] + step;
            kex_wide::sums_at_or_above(energy, ring, ts, sums);
            for (int k = 0; k < kex_wide::kThresholds; ++k)
                if (!(sums[k] > target))
                    return ts[k];
            t = ts[kex_wide::kThresholds - 1] + step;
        }
    };
    // The search runs coarse to fine: after each pass, t steps back once, so the finer pass starts
    // one step below the crossing. Example: if 0.4 is the first tenth not above the target, the
    // hundredths pass starts from 0.3.
    float t = first_not_above(0.0f, 0.1f);
    t -= 0.1f;
    t = first_not_above(t, 0.01f);
    t -= 0.01f;
    t = first_not_above(t, 0.001f);
    // The result is ten times the share of band cells at or above t: 60 cells of 600 give 1.0.
    int count = 0;
    for (int i = 0; i < ring; ++i)
        if (energy[i] >= t)
            ++count;
    *out = 10.0f * static_cast<float>(count) / static_cast<float>(ring);
    return 0;
}

int copy_floats(const float* source, float* destination, const int* count)
{
    if (!source || !destination || !count || *count < 0)
        return -1;
    // memmove allows the ranges to overlap, and a count of 0 copies nothing.
    std::memmove(destination, source, static_cast<std::size_t>(*count) * sizeof(float));
    return 0;
}
