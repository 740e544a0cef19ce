// The engine's working exports: enrolment, verification, 1:N search, the
// comparison of two templates and the drawing of a template.
#include "kex_dll.h"
#include "kex_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

// No C++ exception may leave the library: one that escapes the engine is a
// failure of the call.
template <typename F>
int guarded(F&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return -1;
    }
}

float largest_strength(const ProbeFeatures& p)
{
    return std::max({p.cand_strength[0], p.cand_strength[1], p.cand_strength[2]});
}

// A frame of too little quality is not compared.
bool comparable_quality(float quality) { return quality > 0.5f; }

bool same_grid_as_probe(const std::uint8_t* tmpl)
{
    const KexEngineState& s = kex_state();
    const SensorGeometry* g = sensor_geometry(tmpl[kex_header::SENSOR]);
    return g && g->grid_width == s.grid_width && g->grid_height == s.grid_height;
}

}  // namespace

int compare_with_probe(const std::uint8_t* tmpl, float* score)
{
    KexEngineState& s = kex_state();
    WorkScope scope;  // the load's buffers come from the work arena
    if (load_template(tmpl) != 0)
        return -1;
    if ((s.grid_width != s.ref_grid_width || s.grid_height != s.ref_grid_height) && adapt_geometry() != 0)
        return -1;
    return match_template(score);
}

namespace {

// The probe's maps as extracted, kept aside while a search compares templates
// that change them (adapt_geometry moves every map onto another grid; a TYPE 0
// or 1 template's orientation field writes its amplitude), so that every
// template meets the same probe whatever came before it.
class KeptProbe {
public:
    // Allocates the copy (filled later, by keep); false when it cannot.
    bool allocate()
    {
        for (int i = 0; i < kMaps; ++i)
            kept_[i] = scratch_.floats(floats(i));
        return scratch_.ok();
    }
    // Takes the probe as it stands, the first time only.
    void keep()
    {
        if (kept_once_)
            return;
        const KexEngineState& s = kex_state();
        width_ = s.grid_width;
        height_ = s.grid_height;
        cells_ = s.probe_cells;
        for (int i = 0; i < kMaps; ++i)
            std::memcpy(kept_[i], *map(i), floats(i) * sizeof(float));
        kept_once_ = true;
    }
    void restore()
    {
        if (!kept_once_)
            return;
        KexEngineState& s = kex_state();
        s.grid_width = width_;
        s.grid_height = height_;
        s.probe_cells = cells_;
        for (int i = 0; i < kMaps; ++i)
            std::memcpy(*map(i), kept_[i], floats(i) * sizeof(float));
    }

private:
    // The seven fine maps, then the three block maps.
    static constexpr int kMaps = 10, kFine = 7;
    static float** map(int i)
    {
        ProbeFeatures& p = kex_state().probe;
        float** maps[kMaps] = {&p.probe_smooth, &p.probe_quad, &p.probe_clarity, &p.probe_amplitude, &p.probe_mask,
                               &p.probe_cos,    &p.probe_sin,  &p.block_c2,      &p.block_s2,        &p.block_mask};
        return maps[i];
    }
    static std::size_t floats(int i) { return i < kFine ? KEX_MAX_GRID_CELLS : KEX_BLOCK_MAP_CELLS; }

    Scratch scratch_;
    float* kept_[kMaps] = {};
    int width_ = 0, height_ = 0, cells_ = 0;
    bool kept_once_ = false;
};

bool marked(const float* scores, int i) { return scores[i] < -0.5f; }

// TYPE 0, 1 and 2 mode: every marked template compared in full.
int search_each(const std::uint8_t* const* templates, int count, float* scores)
{
    KeptProbe probe;
    if (!probe.allocate())
        return -1;
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* t = templates[i];
        if (!marked(scores, i) || !t)
            continue;
        if (check_template(t) != 0) {
            scores[i] = 0.0f;
            continue;
        }
        if (changed)
            probe.restore();
        const int type = t[kex_header::TYPE];
        changed = type == KEX_TYPE_MAP2BIT || type == KEX_TYPE_FOURIER || !same_grid_as_probe(t);
        if (changed)
            probe.keep();
        float score = 0.0f;
        if (compare_with_probe(t, &score) != 0)
            return -1;
        scores[i] = score;
    }
    return 0;
}

// TYPE 3 mode: only the prescreen's best are compared in full; every other
// score is 0. Nothing is written before all comparisons succeeded.
int search_prescreened(const std::uint8_t* const* templates, int count, float* scores)
{
    int chosen[KEX_PRESCREEN_FULL];
    const int n = search_prescreen(templates, count, scores, nullptr, nullptr, chosen);
    if (n < 0)
        return -1;
    float best[KEX_PRESCREEN_FULL] = {};
    for (int j = 0; j < n; ++j)
        if (compare_with_probe(templates[chosen[j]], &best[j]) != 0)
            return -1;
    std::fill(scores, scores + count, 0.0f);
    for (int j = 0; j < n; ++j)
        scores[chosen[j]] = best[j];
    return 0;
}

// The probe side takes template a's place in kex_tem_verify: its map as the
// smoothed ridges, its orientation, a fixed clarity, a mask over what the
// template describes and the block maps of its orientation.
int template_as_probe(const std::uint8_t* tmpl)
{
    KexEngineState& s = kex_state();
    ProbeFeatures& p = s.probe;
    TemplateFeatures& t = s.tmpl;
    const int type = tmpl[kex_header::TYPE];
    if (type == KEX_TYPE_PATCHES_SEARCH && decode_loaded_body() != 0)
        return -1;
    const int a = s.grid_width, b = s.grid_height;
    const std::size_t cells = grid_floats(a, b);
    Scratch scratch;
    float* quad = scratch.zeroed_floats(cells);
    float* cos_map = scratch.zeroed_floats(cells);
    float* sin_map = scratch.zeroed_floats(cells);
    float* c2 = scratch.zeroed_floats(cells);
    float* s2 = scratch.zeroed_floats(cells);
    if (!scratch.ok() || orientation_field(t.ref_map, a, b, quad, cos_map, sin_map, c2, s2) != 0)
        return -1;
    // The block maps take the doubled angle smoothed twice, as an extraction's.
    if (box_filter7(c2, a, b) != 0 || box_filter7(s2, a, b) != 0)
        return -1;
    std::memcpy(p.probe_smooth, t.ref_map, cells * sizeof(float));
    std::memcpy(p.probe_quad, quad, cells * sizeof(float));
    std::memcpy(p.probe_cos, cos_map, cells * sizeof(float));
    std::memcpy(p.probe_sin, sin_map, cells * sizeof(float));

    // The mask covers what the template describes, held within the grid: the
    // patch area of TYPE 2 and 3, the grid less a 2-cell border of TYPE 0 and 1.
    int x0 = 2, y0 = 2, x1 = a - 2, y1 = b - 2;
    if (type == KEX_TYPE_PATCHES || type == KEX_TYPE_PATCHES_SEARCH) {
        x0 = tmpl[kex_header::PATCH_X0];
        y0 = tmpl[kex_header::PATCH_Y0];
        x1 = std::min(x0 + 5 * s.patch_cols, a);
        y1 = std::min(y0 + 5 * s.patch_rows, b);
    }
    std::memset(p.probe_clarity, 0, cells * sizeof(float));
    std::memset(p.probe_mask, 0, cells * sizeof(float));
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) {
            grid_cell(p.probe_clarity, a, x, y) = 5.0f;
            grid_cell(p.probe_mask, a, x, y) = x >= x0 && x < x1 && y >= y0 && y < y1 ? 1.0f : 0.0f;
        }
    fill_block_maps(c2, s2);
    return 0;
}

// Output size of kex_temp_to_image from the probe side's geometry; false when
// the request cannot be met.
bool drawing_size(int mode, float* w_mm, float* h_mm, int* w, int* h)
{
    const KexEngineState& s = kex_state();
    const float fx = 2.0f * static_cast<float>(s.grid_width) / static_cast<float>(s.window_width);
    const float fy = 2.0f * static_cast<float>(s.grid_height) / static_cast<float>(s.window_height);
    const float e = static_cast<float>(s.work_width), f = static_cast<float>(s.work_height);
    if (mode == 0) {
        if (!std::isfinite(*w_mm) || !std::isfinite(*h_mm) || *w_mm <= 0.0f || *h_mm <= 0.0f)
            return false;
        *w = saturate_to_int((*w_mm / s.width_mm * e + 0.5f) * fx);
        *h = saturate_to_int((*h_mm / s.height_mm * f + 0.5f) * fy);
    } else if (mode == 1) {
        *w = saturate_to_int(e * fx);
        *h = saturate_to_int(f * fy);
        *w_mm = s.width_mm;
        *h_mm = s.height_mm;
    } else {
        *w = 2 * s.grid_width;
        *h = 2 * s.grid_height;
        *w_mm = static_cast<float>(s.window_width) * s.width_mm / e;
        *h_mm = static_cast<float>(s.window_height) * s.height_mm / f;
    }
    // An image of no pixels, or of more than an int can count, is no image.
    return *w > 0 && *h > 0 && static_cast<long long>(*w) * *h <= 0x7FFFFFFFLL;
}

}  // namespace

int prepare_frame(const std::uint8_t* frame, int sensor, int build, int type, float* quality, float* strength)
{
    KexEngineState& s = kex_state();
    if (!frame || !quality || !strength || !s.initialised || configure_sensor(sensor, KEX_SIDE_PROBE) != 0)
        return -1;
    Scratch scratch;
    std::uint8_t* copy = scratch.bytes(static_cast<std::size_t>(s.raw_pixels));
    if (!scratch.ok())
        return -1;
    std::memcpy(copy, frame, static_cast<std::size_t>(s.raw_pixels));
    if (relayout_frame(copy) != 0)
        return -1;
    int cx = -1, cy = -1, spare = 0;
    float foreground = 0.0f, q = 0.0f;
    if (extract_features(copy, s.work_width, s.work_height, &cx, &cy, &spare, &foreground, &q, 1, build, type) != 1)
        return -1;
    *quality = q;
    *strength = largest_strength(s.probe);
    return 0;
}

int search_prescreen(const std::uint8_t* const* templates, int count, const float* marks, int* nearest,
                     int* nearest_count, int* chosen)
{
    if (!templates || !marks || !chosen || count < 0)
        return -1;
    NearestSelection selection;
    for (int i = 0; i < count; ++i) {
        float d;
        if (marked(marks, i) && templates[i] && template_prescreen_distance(templates[i], &d) == 0)
            selection.offer(i, d);
    }
    int near[KEX_PRESCREEN_KEEP];
    const int c1 = selection.take_sorted(near);
    if (nearest)
        std::copy(near, near + c1, nearest);
    if (nearest_count)
        *nearest_count = c1;

    float value[KEX_PRESCREEN_KEEP];
    for (int j = 0; j < c1; ++j) {
        WorkScope scope;
        if (load_template(templates[near[j]]) != 0)
            return -1;
        value[j] = 1.0f - correlation_prescore();
    }
    int order[KEX_PRESCREEN_KEEP];
    std::iota(order, order + c1, 0);
    const int c2 = std::min(c1, KEX_PRESCREEN_FULL);
    select_smallest(c2, c1, order, value);
    for (int j = 0; j < c2; ++j)
        chosen[j] = near[order[j]];
    return c2;
}

extern "C" {

int kex_enroll(const unsigned char* frame, unsigned char* tmpl, float* quality, float* strength, int sensor)
{
    return guarded([&] {
        KexEngineState& s = kex_state();
        if (!s.initialised || !frame || !tmpl || !quality || !strength)
            return -1;
        float q = 0.0f, st = 0.0f;
        if (prepare_frame(frame, sensor, 1, s.comp_type, &q, &st) != 0)
            return -1;
        std::memcpy(tmpl, s.template_buffer, static_cast<std::size_t>(s.template_bytes));
        kex_set_template_ID(tmpl, 0);
        kex_set_template_EID(tmpl, 0);
        kex_set_template_PASSWORD(tmpl, 0);
        kex_set_template_NAME(tmpl, "NO NAME");
        kex_set_template_FINGER(tmpl, 10);
        kex_set_template_ADMINLEVEL(tmpl, 0);
        kex_set_template_SCHEDULE(tmpl, 0);
        kex_set_template_SECURITY(tmpl, 3);
        *quality = q;
        *strength = st;
        return 0;
    });
}

int kex_verify(const unsigned char* frame, const unsigned char* tmpl, float* quality, float* strength, float* score,
               int sensor)
{
    return guarded([&] {
        const KexEngineState& s = kex_state();
        if (!s.initialised || !frame || !quality || !strength || !score || check_template(tmpl) != 0)
            return -1;
        float q = 0.0f, st = 0.0f, sc = 0.0f;
        if (prepare_frame(frame, sensor, 0, s.comp_type, &q, &st) != 0)
            return -1;
        if (comparable_quality(q) && compare_with_probe(tmpl, &sc) != 0)
            return -1;
        *quality = q;
        *strength = st;
        *score = sc;
        return 0;
    });
}

int kex_search(const unsigned char* frame, const unsigned char** templates, int count, float* quality,
               float* strength, float* scores, int sensor)
{
    return guarded([&] {
        const KexEngineState& s = kex_state();
        if (!s.initialised || !frame || !templates || count <= 0 || !quality || !strength || !scores ||
            check_template(templates[0]) != 0)
            return -1;
        // The first template's TYPE decides the mode; the probe's search
        // features are extracted for it (the enrolment TYPE stays).
        const int mode = templates[0][kex_header::TYPE];
        float q = 0.0f, st = 0.0f;
        if (prepare_frame(frame, sensor, 0, mode, &q, &st) != 0)
            return -1;
        if (!comparable_quality(q))
            std::fill(scores, scores + count, 0.0f);
        else if ((mode == KEX_TYPE_PATCHES_SEARCH ? search_prescreened(templates, count, scores)
                                                  : search_each(templates, count, scores)) != 0)
            return -1;
        *quality = q;
        *strength = st;
        return 0;
    });
}

int kex_tem_verify(const unsigned char* a, const unsigned char* b, float* score)
{
    return guarded([&] {
        KexEngineState& s = kex_state();
        if (!s.initialised || !score || check_template(a) != 0 || check_template(b) != 0)
            return -1;
        // Template a becomes the probe: the probe side takes its sensor's
        // geometry, the probe name its NAME.
        if (configure_sensor(a[kex_header::SENSOR], KEX_SIDE_PROBE) != 0 || load_template(a) != 0)
            return -1;
        store_name(s.probe_name, s.ref_name);
        if (template_as_probe(a) != 0)
            return -1;
        float sc = 0.0f;
        if (compare_with_probe(b, &sc) != 0)
            return -1;
        *score = sc;
        return 0;
    });
}

int kex_temp_to_image(const unsigned char* tmpl, unsigned char* out, int* out_width, int* out_height, float* w_mm,
                      float* h_mm, int reserved, int mode, int contrast)
{
    (void)reserved;
    return guarded([&] {
        KexEngineState& s = kex_state();
        // The sizes come from the probe side: a sensor must have been
        // configured for a probe.
        if (!s.initialised || !out || !out_width || !out_height || !w_mm || !h_mm || mode < 0 || mode > 2 ||
            s.window_width <= 0 || s.window_height <= 0 || s.work_width <= 0 || s.work_height <= 0 ||
            check_template(tmpl) != 0)
            return -1;
        float mm_w = *w_mm, mm_h = *h_mm;
        int w = 0, h = 0;
        if (!drawing_size(mode, &mm_w, &mm_h, &w, &h))
            return -1;
        if (load_template(tmpl) != 0)
            return -1;
        if (s.ref_type == KEX_TYPE_PATCHES_SEARCH && decode_loaded_body() != 0)
            return -1;
        const TemplateFeatures& t = s.tmpl;

        const int ar = s.ref_grid_width, br = s.ref_grid_height;
        float lo, hi, mean, deviation;
        grid_statistics(t.ref_map, ar, br, &lo, &hi, &mean, &deviation);
        if (contrast > 0) {
            lo = mean - static_cast<float>(contrast) * deviation;
            hi = mean + static_cast<float>(contrast) * deviation;
        }
        const float factor = hi - lo > 0.0f ? 1.0f / (hi - lo) : 1.0f;

        *out_width = w;
        *out_height = h;
        *w_mm = mm_w;
        *h_mm = mm_h;
        const int ox = (w / 2 - ar) / 2, oy = (h / 2 - br) / 2;
        std::memset(out, 128, static_cast<std::size_t>(w) * h);
        for (int j = 0; j < h; ++j) {
            const float gy = 0.5f * static_cast<float>(j) - static_cast<float>(oy);
            if (!(gy >= 0.0f && gy < static_cast<float>(br - 1)))
                continue;
            for (int k = 0; k < w; ++k) {
                const float gx = 0.5f * static_cast<float>(k) - static_cast<float>(ox);
                if (gx >= 0.0f && gx < static_cast<float>(ar - 1))
                    out[static_cast<std::size_t>(j) * w + k] = stretch_byte(bilinear_sample(t.ref_map, ar, br, gx, gy), lo, factor);
            }
        }
        return 0;
    });
}

}  // extern "C"
