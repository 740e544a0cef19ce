/*
 * Renders generated prints as a sensor delivers them, and provides coordinate and image helpers
 * for the extraction tests. render_sensor_print generates a picture on a working frame with a
 * 32-pixel margin, then place_on_sensor cuts out the working window at an offset of 32 minus the
 * shift, turns it for TipDown, moves cores and deltas into working coordinates and derives the raw
 * layout through working_to_raw. render_sensor_impression does the same on a frame without margin
 * at offset 0. An unknown sensor makes each entry point return empty results or leave its outputs
 * untouched, and working_frame relies on its callers to check the sensor first.
 */
#include "kex_test_support.h"

#include <algorithm>
#include <cmath>

namespace kex_test {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The print is drawn on a larger canvas and cut out, so that a shifted
// rendering shows the same finger.
constexpr int kMargin = 32;

// Row-major index y * width + x with no bounds check; callers keep x and y inside the image.
std::uint8_t& pixel(std::vector<std::uint8_t>& img, int width, int x, int y)
{
    return img[static_cast<std::size_t>(y) * width + x];
}

}  // namespace

// The outputs are zeroed first, so an unknown sensor yields 0 x 0 mm; for sensors 6, 7 and 8 the
// table's size is scaled by working over raw pixels, so 20 mm over 400 raw and 300 working pixels
// gives 15 mm.
void working_mm(int sensor, double* width_mm, double* height_mm)
{
    const SensorGeometry* g = sensor_geometry(sensor);
    *width_mm = *height_mm = 0;
    if (!g)
        return;
    *width_mm = g->width_mm;
    *height_mm = g->height_mm;
    if (sensor == 6 || sensor == 7 || sensor == 8) {
        *width_mm = g->width_mm * g->work_width / g->raw_width;
        *height_mm = g->height_mm * g->work_height / g->raw_height;
    }
}

namespace {

// The sensor print cut from a generated picture: working pixel (x, y) is picture
// pixel (x + ox, y + oy) of the picture as placed (turned by 180 degrees for TipDown).
SensorPrint place_on_sensor(int sensor, const tessa::printgen::GeneratedPrint& picture, int ox, int oy,
                            Placement placement)
{
    SensorPrint out;
    const SensorGeometry* g = sensor_geometry(sensor);
    // A picture too small for the window at this offset, or a negative offset, gives a default
    // SensorPrint with empty images and sensor 0.
    if (!g || picture.pixels.empty() || ox < 0 || oy < 0 || picture.width < g->work_width + ox ||
        picture.height < g->work_height + oy)
        return out;
    out.sensor = sensor;
    out.work_width = g->work_width;
    out.work_height = g->work_height;
    working_mm(sensor, &out.width_mm, &out.height_mm);
    // TipDown turns the whole picture before the offset is applied: with cw 100 and ox 32, working
    // column 0 reads picture column 100 - 1 - 32 = 67, and cores and deltas go through the same
    // turn.
    const bool turn = placement == Placement::TipDown;
    const int cw = picture.width, ch = picture.height;
    auto placed = [&](const tessa::printgen::Point& p) {
        return turn ? tessa::printgen::Point{cw - 1 - p.x, ch - 1 - p.y} : p;
    };
    out.working.resize(static_cast<std::size_t>(g->work_width) * g->work_height);
    for (int y = 0; y < g->work_height; ++y)
        for (int x = 0; x < g->work_width; ++x) {
            int u = x + ox, v = y + oy;
            if (turn) {
                u = cw - 1 - u;
                v = ch - 1 - v;
            }
            pixel(out.working, g->work_width, x, y) = picture.pixels[static_cast<std::size_t>(v) * cw + u];
        }
    // Cores and deltas are not clipped, so one outside the window keeps a negative or too large
    // working coordinate.
    for (const auto& c : picture.cores)
        out.cores.push_back({placed(c).x - ox, placed(c).y - oy});
    for (const auto& d : picture.deltas)
        out.deltas.push_back({placed(d).x - ox, placed(d).y - oy});
    // The raw layout is built from the finished working image, so both show the same finger.
    out.raw = working_to_raw(sensor, out.working);
    return out;
}

// The sensor's working image as a generator frame, with `margin` pixels around it.
tessa::printgen::Frame working_frame(int sensor, int margin)
{
    // Requires a known sensor, since g is dereferenced unchecked; both callers check
    // sensor_geometry first.
    const SensorGeometry* g = sensor_geometry(sensor);
    double width_mm = 0, height_mm = 0;
    working_mm(sensor, &width_mm, &height_mm);
    tessa::printgen::Frame f;
    f.width = g->work_width + 2 * margin;
    f.height = g->work_height + 2 * margin;
    // The millimetres grow with the pixel count so the pixel size stays the sensor's: a working
    // width of 256 with margin 32 gives 320 pixels and 1.25 times the working width in mm.
    f.widthMm = width_mm * f.width / g->work_width;
    f.heightMm = height_mm * f.height / g->work_height;
    return f;
}

}  // namespace

SensorPrint render_sensor_print(int sensor, const tessa::printgen::PrintSpec& spec, int shift_x, int shift_y,
                                Placement placement)
{
    // A shift beyond the margin would put the window off the canvas; a shift_x of 5 gives ox 27,
    // so the finger appears 5 pixels further right.
    if (!sensor_geometry(sensor) || std::abs(shift_x) > kMargin || std::abs(shift_y) > kMargin)
        return {};
    tessa::printgen::PrintSpec canvas_spec = spec;
    canvas_spec.frame = working_frame(sensor, kMargin);
    return place_on_sensor(sensor, tessa::printgen::GeneratePrint(canvas_spec), kMargin - shift_x, kMargin - shift_y,
                           placement);
}

SensorPrint render_sensor_impression(int sensor, const tessa::printgen::FingerMaster& finger, int impression,
                                     Placement placement)
{
    if (!sensor_geometry(sensor))
        return {};
    // The impression's own frame has no margin, so the whole picture is the working image.
    return place_on_sensor(sensor, finger.Impression(impression, working_frame(sensor, 0)), 0, 0, placement);
}

std::vector<std::uint8_t> working_to_raw(int sensor, const std::vector<std::uint8_t>& working)
{
    const SensorGeometry* g = sensor_geometry(sensor);
    // A working image of the wrong size gives an empty raw image.
    if (!g || working.size() != static_cast<std::size_t>(g->work_width) * g->work_height)
        return {};
    const int e = g->work_width, f = g->work_height, rw = g->raw_width, rh = g->raw_height;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(rw) * rh, 0);
    // Clamping makes raw pixels outside the working image repeat the nearest edge pixel, which
    // fills the borders of the cropping sensors.
    auto work = [&](int x, int y) {
        x = std::clamp(x, 0, e - 1);
        y = std::clamp(y, 0, f - 1);
        return working[static_cast<std::size_t>(y) * e + x];
    };
    // Raw pixel (column c, row r) from the working pixel that relayout_frame
    // reads it into.
    for (int r = 0; r < rh; ++r)
        for (int c = 0; c < rw; ++c) {
            std::uint8_t v;
            switch (sensor) {
            case 0:
            case 1: {
                // Raw row r holds working column x = e - 1 - r: its pixel y at
                // raw column y (even x) or y + 1 (odd x).
                const int x = e - 1 - r;
                // For an odd working column, raw column c holds working row c - 1, so raw column 0
                // repeats row 0 through the clamp.
                v = (x & 1) ? work(x, c - 1) : work(x, c);
                break;
            }
            case 4:
            case 5: v = work(e - 1 - c, r); break;
            // Sensors 6 and 8 are plain crops offset by (67, 30) and (8, 8); sensor 7 also reads
            // working row 480 - r, so its rows run bottom-up.
            case 6: v = work(c - 67, r - 30); break;
            case 7: v = work(c - 67, 480 - r); break;
            case 8: v = work(c - 8, r - 8); break;
            // Sensor 12 turns by 180 degrees, 17 flips vertically, and 4 and 5 mirror
            // horizontally; any other sensor is copied as is.
            case 12: v = work(e - 1 - c, f - 1 - r); break;
            case 17: v = work(c, f - 1 - r); break;
            default: v = work(c, r); break;
            }
            pixel(raw, rw, c, r) = v;
        }
    return raw;
}

void working_to_grid(int sensor, int cx, int cy, double px, double py, double* gx, double* gy)
{
    const SensorGeometry* g = sensor_geometry(sensor);
    if (!g)
        return;
    const int e = g->work_width, f = g->work_height;
    const int ww = g->window_width, wh = g->window_height;
    // The window is centred on (cx, cy) and pushed inside the image; x is clamped only when the
    // window is narrower than the image, y also when the heights are equal. With e 300, ww 200 and
    // cx 20, x0 goes from -80 to 0.
    int x0 = cx - ww / 2, y0 = cy - wh / 2;
    if (ww < e)
        x0 = std::clamp(x0, 0, e - ww);
    if (wh <= f)
        y0 = std::clamp(y0, 0, f - wh);
    *gx = (px - x0) * g->grid_width / ww;
    *gy = (py - y0) * g->grid_height / wh;
}

void grid_to_working(int sensor, int cx, int cy, double gx, double gy, double* px, double* py)
{
    const SensorGeometry* g = sensor_geometry(sensor);
    if (!g)
        return;
    // working_to_grid is affine: invert it through its origin and unit steps.
    double ox, oy, ux, uy;
    // The mapping is a scale and an offset per axis, so the images of pixels 0 and 1 give both,
    // and dividing by their difference inverts it; an unknown sensor returns before these calls.
    working_to_grid(sensor, cx, cy, 0, 0, &ox, &oy);
    working_to_grid(sensor, cx, cy, 1, 1, &ux, &uy);
    *px = (gx - ox) / (ux - ox);
    *py = (gy - oy) / (uy - oy);
}

std::vector<std::uint8_t> turn_working(const std::vector<std::uint8_t>& image, int width, int height, double px,
                                       double py, double angle_deg, double dx, double dy)
{
    // Assumes image holds width * height pixels; the output has the same size.
    std::vector<std::uint8_t> out(image.size());
    const double a = angle_deg * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    auto at = [&](int x, int y) {
        return static_cast<double>(image[static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * width +
                                         std::clamp(x, 0, width - 1)]);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Each output pixel removes the shift and the pivot, rotates, then adds the pivot
            // back; at angle 0 with dx 3, output x samples input x - 3, so the content moves 3
            // pixels right.
            const double u = x - dx - px, v = y - dy - py;
            const double sx = px + c * u - s * v, sy = py + s * u + c * v;
            const int ix = static_cast<int>(std::floor(sx)), iy = static_cast<int>(std::floor(sy));
            const double fx = sx - ix, fy = sy - iy;
            const double value = (at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx) * (1 - fy) +
                                 (at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx) * fy;
            // Rounded to the nearest integer and clamped to 0..255.
            pixel(out, width, x, y) = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
        }
    return out;
}

std::vector<std::uint8_t> plane_wave(int width, int height, double angle, double period, double amplitude)
{
    std::vector<std::uint8_t> img(static_cast<std::size_t>(width) * height);
    const double c = std::cos(angle), s = std::sin(angle);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The angle is in radians here, unlike turn_working's degrees; the default amplitude
            // 100 gives greys from 28 to 228, and any amplitude above 127 saturates.
            const double v = 128.0 + amplitude * std::cos(2.0 * kPi * (x * c + y * s) / period);
            pixel(img, width, x, y) = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    return img;
}

}  // namespace kex_test
