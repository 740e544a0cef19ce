// The 19 sensor types: geometry, frame re-layout, centre finding and the
// rendering of raw frames.
#include "kex_dll.h"
#include "kex_engine.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// raw, header, working, window, grid, mm, patch grid, patch origin mode
const SensorGeometry kSensors[KEX_SENSOR_COUNT] = {
    {329, 242, 8, 242, 329, 160, 240, 64, 128, 14.4f, 27.4f, 12, 21, 2},
    {329, 242, 8, 242, 329, 160, 240, 64, 128, 16.8f, 30.4f, 12, 21, 2},
    {96, 96, 12, 96, 96, 96, 96, 96, 96, 15.0f, 15.0f, 14, 18, 3},
    {300, 300, 8, 300, 300, 288, 288, 96, 96, 15.0f, 15.0f, 14, 18, 3},
    {256, 384, 15, 256, 384, 256, 384, 96, 128, 13.3333f, 20.0f, 14, 18, 2},
    {224, 288, 1078, 224, 288, 288, 288, 96, 96, 11.6667f, 15.0f, 14, 18, 0},
    {512, 512, 1078, 384, 480, 192, 384, 64, 128, 26.6666f, 26.6666f, 12, 21, 2},
    {512, 512, 98, 384, 480, 192, 384, 64, 128, 26.6666f, 26.6666f, 12, 21, 2},
    {144, 144, 1078, 128, 128, 144, 144, 96, 96, 13.3333f, 13.3333f, 15, 16, 0},
    {256, 256, 822, 256, 256, 128, 256, 64, 128, 20.0f, 20.0f, 12, 21, 2},
    {440, 440, 1078, 440, 440, 192, 384, 64, 128, 22.9167f, 22.9167f, 12, 21, 2},
    {96, 96, 12, 96, 96, 96, 96, 96, 96, 15.0f, 15.0f, 14, 18, 0},
    {291, 525, 15, 291, 525, 192, 384, 64, 128, 15.1563f, 27.3438f, 12, 21, 2},
    {364, 361, 1078, 364, 361, 288, 288, 96, 96, 18.802f, 18.802f, 14, 18, 3},
    {128, 128, 1078, 128, 128, 144, 144, 96, 96, 13.3333f, 13.3333f, 15, 16, 0},
    {128, 128, 1078, 128, 128, 96, 96, 96, 96, 13.3333f, 13.3333f, 15, 16, 0},
    {360, 361, 1078, 360, 361, 288, 288, 96, 96, 18.802f, 18.802f, 14, 18, 3},
    {224, 288, 1078, 224, 288, 288, 288, 96, 96, 11.6667f, 15.0f, 14, 18, 0},
    {300, 300, 1078, 300, 300, 288, 288, 96, 96, 15.0f, 15.0f, 14, 18, 3},
};

// The two-bit map packs four grid cells into each byte, so sensor 0's 64 x 128 grid gives 2048
// bytes; the other types have fixed body sizes.
int body_size(const SensorGeometry& g, int type)
{
    switch (type) {
    case KEX_TYPE_MAP2BIT: return g.grid_width * g.grid_height / 4;
    case KEX_TYPE_FOURIER: return KEX_FOURIER_BODY_BYTES;
    default: return KEX_PATCH_BODY_BYTES;
    }
}

bool valid_sensor(int sensor) { return sensor >= 0 && sensor < KEX_SENSOR_COUNT; }

bool sensor_in(int sensor, std::initializer_list<int> list)
{
    for (int s : list)
        if (s == sensor)
            return true;
    return false;
}

}  // namespace

// Null for any number outside the table.
const SensorGeometry* sensor_geometry(int sensor) { return valid_sensor(sensor) ? &kSensors[sensor] : nullptr; }

CentreMethod sensor_centre_method(int sensor)
{
    if (sensor == 0)
        return CentreMethod::Gradient;
    if (sensor == 1)
        return CentreMethod::BrightBlocks;
    // Sensors 2, 3, 4, 5, 8, 11, 14, 17 and 18, and any number outside the table, use the image
    // centre.
    if (sensor_in(sensor, {6, 7, 9, 10, 12, 13, 15, 16}))
        return CentreMethod::Deviation;
    return CentreMethod::ImageCentre;
}

ForegroundRule sensor_foreground_rule(int sensor)
{
    if (sensor_in(sensor, {0, 1}))
        return {0.4f, 15.0f, 5.0f};
    if (sensor == 2)
        return {0.3f, 15.0f, 8.0f};
    if (sensor == 3)
        return {0.3f, 8.0f, 3.0f};
    if (sensor == 5)
        return {0.4f, 10.0f, 2.0f};
    if (sensor_in(sensor, {8, 14, 15}))
        return {0.35f, 90.0f, 12.0f};
    if (sensor_in(sensor, {10, 11, 12}))
        return {0.4f, 15.0f, 7.0f};
    if (sensor_in(sensor, {13, 16, 18}))
        return {0.4f, 25.0f, 8.0f};
    if (sensor == 17)
        return {0.4f, 10.0f, 4.0f};
    // Any number outside the table also gets this rule.
    return {0.4f, 10.0f, 5.0f};  // 4, 6, 7, 9
}

float sensor_clarity_factor(int sensor) { return sensor_in(sensor, {8, 14, 15}) ? 0.75f : 1.0f; }

int sensor_fill_value(int sensor) { return sensor_in(sensor, {0, 1}) ? 0 : 128; }

bool sensor_clears_spectrum_row0(int sensor) { return sensor_in(sensor, {2, 3}); }

int configure_sensor(int sensor, int side)
{
    const SensorGeometry* g = sensor_geometry(sensor);
    if (!g)
        return -1;
    KexEngineState& s = kex_state();
    const int a = g->grid_width, b = g->grid_height;
    // The reference-side grid is set on both sides, so configuring the probe also makes the
    // reference describe this sensor. Rows hold a + 2 floats, so sensor 0 has (64 + 2) x 128 =
    // 8448 cells.
    s.ref_sensor = sensor;
    s.ref_grid_width = a;
    s.ref_grid_height = b;
    s.ref_cells = (a + 2) * b;
    // Only the probe side takes the raw, working and window sizes that frame relayout, centre
    // finding and rendering read.
    if (side == KEX_SIDE_PROBE) {
        s.probe_sensor = sensor;
        s.raw_width = g->raw_width;
        s.raw_height = g->raw_height;
        s.raw_pixels = g->raw_width * g->raw_height;
        s.work_width = g->work_width;
        s.work_height = g->work_height;
        s.window_width = g->window_width;
        s.window_height = g->window_height;
        s.width_mm = g->width_mm;
        s.height_mm = g->height_mm;
        s.raw_header_bytes = g->raw_header_bytes;
        s.grid_width = a;
        s.grid_height = b;
        s.probe_cells = (a + 2) * b;
        // The reference side now describes a template built from this probe.
        s.ref_type = s.comp_type;
    }
    // Sizes and patch grid of the TYPE this side describes: the probe side
    // builds comp_type, the reference side holds a loaded ref_type.
    const int type = s.ref_type;
    // On the reference side, ref_type must already hold the loaded template's type before this
    // call, because the sizes follow it.
    s.header_bytes = KEX_HEADER_BYTES;
    s.body_bytes = body_size(*g, type);
    s.search_bytes = type == KEX_TYPE_PATCHES_SEARCH ? KEX_SEARCH_BLOCK_BYTES : 0;
    // For the two-bit and Fourier types, the patch grid fields keep their earlier values.
    if (type == KEX_TYPE_PATCHES || type == KEX_TYPE_PATCHES_SEARCH) {
        s.patch_cols = g->patch_cols;
        s.patch_rows = g->patch_rows;
        s.patch_origin_mode = g->patch_origin_mode;
    }
    // A search-type template is header plus patch body plus search block; template_size gives the
    // same total without touching the state.
    s.template_bytes = s.header_bytes + s.body_bytes + s.search_bytes;
    return 0;
}

int template_size(int sensor, int type)
{
    const SensorGeometry* g = sensor_geometry(sensor);
    // Returns 0 for an unknown sensor or for a type outside the MAP2BIT to PATCHES_SEARCH range.
    if (!g || type < KEX_TYPE_MAP2BIT || type > KEX_TYPE_PATCHES_SEARCH)
        return 0;
    return KEX_HEADER_BYTES + body_size(*g, type) +
           (type == KEX_TYPE_PATCHES_SEARCH ? KEX_SEARCH_BLOCK_BYTES : 0);
}

void set_block_grid()
{
    // Reads ref_sensor, so configure_sensor must run first; the last branch also takes any sensor
    // not listed.
    const int sensor = kex_state().ref_sensor;
    BlockGrid g;
    if (sensor == 4)
        g = {35, 5, 7, 15, 15, 18, 18, 20};
    else if (sensor_in(sensor, {5, 17}))
        g = {20, 4, 5, 13, 14, 28, 20, 20};
    else if (sensor_in(sensor, {8, 14}))
        g = {16, 4, 4, 15, 15, 26, 26, 20};
    else if (sensor_in(sensor, {0, 1, 6, 7, 9, 10, 12}))
        g = {24, 3, 8, 14, 13, 18, 18, 20};
    else
        g = {25, 5, 5, 15, 15, 18, 18, 20};  // 2, 3, 11, 13, 15, 16, 18
    kex_state().block_grid = g;
}

int relayout_frame(std::uint8_t* frame)
{
    KexEngineState& s = kex_state();
    if (!frame)
        return -1;
    const int sensor = s.probe_sensor;
    // The frames of sensors not listed are left as they are, and the call succeeds.
    if (!sensor_in(sensor, {0, 1, 4, 5, 6, 7, 8, 12, 17}))
        return 0;
    const int e = s.work_width, f = s.work_height, rw = s.raw_width;
    // The scratch buffer has raw_pixels bytes and receives the working image packed in rows of e,
    // so e x f must fit inside it.
    if (s.raw_pixels <= 0 || e * f > s.raw_pixels)
        return -1;
    auto* scratch = static_cast<std::uint8_t*>(engine_alloc(static_cast<std::size_t>(s.raw_pixels)));
    if (!scratch)
        return -1;
    std::memset(scratch, 0, static_cast<std::size_t>(s.raw_pixels));
    for (int y = 0; y < f; ++y) {
        std::uint8_t* row = scratch + static_cast<std::size_t>(y) * e;
        for (int x = 0; x < e; ++x) {
            long src;
            // Each case picks the source of working pixel (x, y). Sensors 0 and 1 transpose with a
            // mirror, reading line e - 1 - x (lines of f bytes) at position y, one further on odd
            // x. 4 and 5 mirror each row; 6 and 8 crop at fixed offsets; 7 crops with rows read
            // upward from 480; 12 turns by half a turn; 17 reverses the rows.
            switch (sensor) {
            case 0:
            case 1: src = static_cast<long>(e - 1 - x) * f + y + (x & 1); break;
            case 4:
            case 5: src = static_cast<long>(y) * rw + (e - 1 - x); break;
            case 6: src = static_cast<long>(30 + y) * rw + 67 + x; break;
            case 7: src = static_cast<long>(480 - y) * rw + 67 + x; break;
            case 8: src = static_cast<long>(8 + y) * rw + 8 + x; break;
            case 12: src = static_cast<long>(f - 1 - y) * rw + (e - 1 - x); break;
            default: src = static_cast<long>(f - 1 - y) * rw + x; break;  // 17
            }
            row[x] = frame[src];
        }
    }
    // Only the first e x f bytes of the frame are replaced; for cropping sensors the bytes beyond
    // keep their raw data.
    std::memcpy(frame, scratch, static_cast<std::size_t>(e) * f);
    engine_free(scratch);
    return 0;
}

float mean_of(const float* values, int n)
{
    if (n <= 0)
        return 0.0f;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += values[i];
    return static_cast<float>(sum / n);
}

float deviation_of(const float* values, int n)
{
    if (n <= 0)
        return 0.0f;
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += values[i];
        squares += static_cast<double>(values[i]) * values[i];
    }
    const double mean = sum / n;
    // Population deviation through the mean of the squares; rounding can make the bracket slightly
    // negative, which is read as 0. Example: 1 and 3 give 5 - 4 = 1, so the deviation is 1.
    const double bracket = squares / n - mean * mean;
    return bracket > 0.0 ? static_cast<float>(std::sqrt(bracket)) : 0.0f;
}

namespace {

constexpr int kHalfWidth = 120, kHalfHeight = 160;

// Spread of the squared distances from (px, py) to the edge points: smallest
// where the points lie on a ring around (px, py).
float ring_cost(const int* px_list, const int* py_list, int n, float* scratch, int px, int py)
{
    for (int i = 0; i < n; ++i) {
        const int dx = px_list[i] - px, dy = py_list[i] - py;
        scratch[i] = static_cast<float>(dx * dx + dy * dy);
    }
    return deviation_of(scratch, n);
}

// One direction of the hill climb: moves while the next position is strictly
// cheaper, within 0..limit - 1.
template <typename Cost>
int climb(int start, int limit, Cost cost)
{
    // The direction comes from the two neighbours, the lower one checked first; the walk then
    // continues while each step is strictly cheaper. With costs 5, 4, 3, 3 at positions 59 to 62
    // and a start at 60: 59 is not cheaper, 61 is, and 62 does not improve on 61, so the result is
    // 61.
    int p = start;
    float here = cost(p);
    int step = 0;
    if (p - 1 >= 0 && cost(p - 1) < here)
        step = -1;
    else if (p + 1 < limit && cost(p + 1) < here)
        step = 1;
    if (step == 0)
        return p;
    p += step;
    here = cost(p);
    while (p + step >= 0 && p + step < limit) {
        const float next = cost(p + step);
        if (!(next < here))
            break;
        p += step;
        here = next;
    }
    return p;
}

}  // namespace

int find_centre_gradient(int* cx, int* cy, const float* half)
{
    if (!cx || !cy || !half)
        return -1;
    // Works on the 120 x 160 half-resolution sum image; the positions are doubled back to full
    // resolution at the end.
    const int w = kHalfWidth, h = kHalfHeight;
    const std::size_t cells = static_cast<std::size_t>(w) * h;
    float* box = engine_alloc_floats(cells);
    float* grad = engine_alloc_floats(cells);
    int* pts_x = engine_alloc_ints(cells);
    int* pts_y = engine_alloc_ints(cells);
    float* scratch = engine_alloc_floats(cells);
    int result = -1;
    if (box && grad && pts_x && pts_y && scratch) {
        std::memset(box, 0, cells * sizeof(float));
        // 5 x 5 box sums start 2 cells in from each edge, and the border of box stays 0.
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                float sum = 0.0f;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        sum += half[(y + dy) * w + x + dx];
                box[y * w + x] = sum;
            }
        float gmax = 0.0f;
        // Squared forward differences of the box sums; starting 4 cells in from the edges keeps
        // every neighbour inside the filled part of box.
        for (int y = 4; y < h - 4; ++y)
            for (int x = 4; x < w - 4; ++x) {
                const float s0 = box[y * w + x];
                const float dv = box[(y + 1) * w + x] - s0;
                const float dh = box[y * w + x + 1] - s0;
                const float g = dv * dv + dh * dh;
                grad[y * w + x] = g;
                if (g > gmax)
                    gmax = g;
            }
        int n = 0;
        // Edge points are cells above a quarter of the largest gradient; a flat image has a
        // largest gradient of 0 and so no points.
        for (int y = 4; y < h - 4; ++y)
            for (int x = 4; x < w - 4; ++x)
                if (grad[y * w + x] > gmax / 4.0f) {
                    pts_x[n] = x;
                    pts_y[n] = y;
                    ++n;
                }
        // The climb starts in the middle of the half grid: x is settled first with y held at 80,
        // then y with the new x, one pass each.
        int px = 60, py = 80;
        // Without edge points every cost is undefined: keep the start point.
        if (n > 0) {
            px = climb(px, w, [&](int p) { return ring_cost(pts_x, pts_y, n, scratch, p, py); });
            py = climb(py, h, [&](int p) { return ring_cost(pts_x, pts_y, n, scratch, px, p); });
        }
        *cx = 2 * px;
        *cy = 2 * py;
        result = 1;
    }
    engine_free(box);
    engine_free(grad);
    engine_free(pts_x);
    engine_free(pts_y);
    engine_free(scratch);
    return result;
}

namespace {

// Centroid of the qualifying blocks' centres; the image centre when none does.
void block_centroid(const bool* selected, int bw, int bh, int size, int e, int f, int* cx, int* cy)
{
    long sx = 0, sy = 0, count = 0;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx)
            if (selected[by * bw + bx]) {
                // Block centres are at size x index + size / 2, and the centroid division
                // truncates.
                sx += size * bx + size / 2;
                sy += size * by + size / 2;
                ++count;
            }
    if (count == 0) {
        *cx = e / 2;
        *cy = f / 2;
    } else {
        *cx = static_cast<int>(sx / count);
        *cy = static_cast<int>(sy / count);
    }
}

// Sum and sum of squares of one size x size block.
void block_sums(const std::uint8_t* image, int e, int bx, int by, int size, double* sum, double* squares)
{
    double s = 0.0, q = 0.0;
    for (int y = by * size; y < (by + 1) * size; ++y)
        for (int x = bx * size; x < (bx + 1) * size; ++x) {
            const double v = image[static_cast<std::size_t>(y) * e + x];
            s += v;
            q += v * v;
        }
    *sum = s;
    *squares = q;
}

}  // namespace

int find_centre(const std::uint8_t* image, int e, int f, int* cx, int* cy)
{
    if (!image || !cx || !cy || e <= 0 || f <= 0)
        return -1;
    const int sensor = kex_state().probe_sensor;
    switch (sensor_centre_method(sensor)) {
    case CentreMethod::Gradient: {
        // Gradient sensors keep a centre the caller already gave, with both coordinates
        // non-negative; kex_raw_to_image passes -1 to force a search.
        if (*cx >= 0 && *cy >= 0)
            return 1;
        // The half image needs 240 x 320 source pixels.
        if (e < 2 * kHalfWidth || f < 2 * kHalfHeight)
            return -1;
        float* half = engine_alloc_floats(static_cast<std::size_t>(kHalfWidth) * kHalfHeight);
        if (!half)
            return -1;
        // Each half-resolution cell is the sum of a 2 x 2 pixel block.
        for (int j = 0; j < kHalfHeight; ++j)
            for (int i = 0; i < kHalfWidth; ++i) {
                const std::uint8_t* p = image + static_cast<std::size_t>(2 * j) * e + 2 * i;
                half[j * kHalfWidth + i] = static_cast<float>(p[0] + p[1] + p[e] + p[e + 1]);
            }
        const int r = find_centre_gradient(cx, cy, half);
        engine_free(half);
        return r;
    }
    case CentreMethod::BrightBlocks:
    case CentreMethod::Deviation: {
        const bool bright = sensor_centre_method(sensor) == CentreMethod::BrightBlocks;
        // Only whole blocks count: with e = 242 and 16-pixel blocks, 15 blocks cover 240 columns
        // and the last 2 columns are ignored.
        const int size = bright ? 8 : 16;
        const int bw = e / size, bh = f / size, nb = bw * bh;
        if (nb <= 0) {
            *cx = e / 2;
            *cy = f / 2;
            return 1;
        }
        float* value = engine_alloc_floats(static_cast<std::size_t>(nb));
        bool* selected = static_cast<bool*>(engine_alloc(static_cast<std::size_t>(nb)));
        if (!value || !selected) {
            engine_free(value);
            engine_free(selected);
            return -1;
        }
        double total = 0.0;
        for (int by = 0; by < bh; ++by)
            for (int bx = 0; bx < bw; ++bx) {
                double sum, squares;
                block_sums(image, e, bx, by, size, &sum, &squares);
                float v;
                // A bright block takes its 8 x 8 mean, sum / 64; a deviation block takes the
                // sample deviation of its 256 pixels, (squares - sum^2 / 256) / 255.
                if (bright) {
                    v = static_cast<float>(sum * 0.015625);
                } else {
                    const double bracket = (squares - sum * sum * 0.00390625) * 0.003921569;
                    v = static_cast<float>(std::sqrt(bracket > 0.0 ? bracket : 0.0));
                }
                value[by * bw + bx] = v;
                total += v;
            }
        // Bright blocks qualify at a mean of 32 or above, deviation blocks at or above the average
        // block deviation; the centre is the centroid of the qualifying blocks.
        const float limit = bright ? 32.0f : static_cast<float>(total / nb);
        for (int i = 0; i < nb; ++i)
            selected[i] = value[i] >= limit;
        block_centroid(selected, bw, bh, size, e, f, cx, cy);
        engine_free(value);
        engine_free(selected);
        return 1;
    }
    case CentreMethod::ImageCentre:
        break;
    }
    *cx = e / 2;
    *cy = f / 2;
    return 1;
}

// ---------------------------------------------------------------------------
// Rendering of a raw frame

extern "C" int kex_raw_to_image(const unsigned char* raw, unsigned char* out, int* out_width,
                                int* out_height, float* w_mm, float* h_mm, int sensor, int mode,
                                int contrast)
{
    if (!raw || !out || !out_width || !out_height || !w_mm || !h_mm)
        return -1;
    // Mode 0 sizes the output from the requested millimetres, mode 1 uses the working image, and
    // mode 2 uses the sensor window.
    if (mode < 0 || mode > 2)
        return -1;
    const SensorGeometry* g = sensor_geometry(sensor);
    if (!g)
        return -1;
    const int e = g->work_width, f = g->work_height;

    // Output size first, so that a bad request changes nothing.
    int w, h;
    float out_w_mm = *w_mm, out_h_mm = *h_mm;
    if (mode == 0) {
        if (!std::isfinite(*w_mm) || !std::isfinite(*h_mm) || *w_mm <= 0.0f || *h_mm <= 0.0f)
            return -1;
        // Example: sensor 2 (96 working pixels over 15 mm) asked for 10 mm gives 10 / 15 x 96 +
        // 0.5, so 64 pixels.
        w = saturate_to_int(*w_mm / g->width_mm * static_cast<float>(e) + 0.5f);
        h = saturate_to_int(*h_mm / g->height_mm * static_cast<float>(f) + 0.5f);
    } else if (mode == 1) {
        w = e;
        h = f;
        out_w_mm = g->width_mm;
        out_h_mm = g->height_mm;
    } else {
        w = g->window_width;
        h = g->window_height;
        // Mode 2 reports the window's millimetres at the working scale: sensor 0's 160 columns
        // give 160 x 14.4 / 242, about 9.52 mm.
        out_w_mm = static_cast<float>(w) * g->width_mm / static_cast<float>(e);
        out_h_mm = static_cast<float>(h) * g->height_mm / static_cast<float>(f);
    }
    // An image of no pixels, or of more than an int can count, is no image.
    if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > 0x7FFFFFFFLL)
        return -1;

    // This configures the engine's probe side as a side effect, which changes the global sizes and
    // the reference type for later calls.
    if (configure_sensor(sensor, KEX_SIDE_PROBE) != 0)
        return -1;
    KexEngineState& s = kex_state();
    auto* work = static_cast<std::uint8_t*>(engine_alloc(static_cast<std::size_t>(s.raw_pixels)));
    if (!work)
        return -1;
    // The caller's raw buffer must hold raw_width x raw_height bytes for the chosen sensor.
    std::memcpy(work, raw, static_cast<std::size_t>(s.raw_pixels));
    int cx = -1, cy = -1;
    // The outputs are written only after relayout and centre finding succeed.
    if (relayout_frame(work) != 0 || find_centre(work, e, f, &cx, &cy) < 0) {
        engine_free(work);
        return -1;
    }
    *out_width = w;
    *out_height = h;
    *w_mm = out_w_mm;
    *h_mm = out_h_mm;

    // Statistics of the relaid working image drive the contrast choice; the deviation divides by n
    // - 1.
    const long n = static_cast<long>(e) * f;
    int lo_px = 255, hi_px = 0;
    double sum = 0.0, squares = 0.0;
    for (long i = 0; i < n; ++i) {
        const int v = work[i];
        lo_px = v < lo_px ? v : lo_px;
        hi_px = v > hi_px ? v : hi_px;
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    const float mean = static_cast<float>(sum / n);
    const double bracket = (squares - n * (sum / n) * (sum / n)) / (n - 1);
    const float deviation = bracket > 0.0 ? static_cast<float>(std::sqrt(bracket)) : 0.0f;

    float lo, hi;
    // contrast -1 keeps 0 to 255; a positive value spans the mean plus or minus contrast
    // deviations; 0 or another negative value spans the darkest to the brightest pixel. An empty
    // span uses factor 1.
    if (contrast == -1) {
        lo = 0.0f;
        hi = 255.0f;
    } else if (contrast > 0) {
        lo = mean - static_cast<float>(contrast) * deviation;
        hi = mean + static_cast<float>(contrast) * deviation;
    } else {
        lo = static_cast<float>(lo_px);
        hi = static_cast<float>(hi_px);
    }
    const float factor = hi - lo > 0.0f ? 1.0f / (hi - lo) : 1.0f;

    const int fill = sensor_fill_value(sensor);
    // Pixels whose source falls outside the usable area keep the fill value: 0 for sensors 0 and
    // 1, 128 otherwise.
    std::memset(out, fill, static_cast<std::size_t>(w) * h);
    for (int j = 0; j < h; ++j) {
        // The output is centred on (cx, cy), and only source rows and columns 4 to size - 5 are
        // read. Example: f = 329, h = 240 and cy = 164 give sy = j + 44.
        const long sy = static_cast<long>(j) + (f - h) / 2 + cy - f / 2;
        if (!(3 < sy && sy < f - 4))
            continue;
        for (int k = 0; k < w; ++k) {
            const long sx = static_cast<long>(e - w) / 2 + k + cx - e / 2;
            if (!(3 < sx && sx < e - 4))
                continue;
            out[static_cast<std::size_t>(j) * w + k] = stretch_byte(work[sy * e + sx], lo, factor);
        }
    }
    engine_free(work);
    return 0;
}
