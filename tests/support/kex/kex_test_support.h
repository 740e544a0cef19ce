// Generated fingerprints as the template engine's sensors deliver them: a
// print rendered at a sensor's working size and millimetres, in the working
// layout the extraction sees and in the raw layout the exports take.
#ifndef KEX_TEST_SUPPORT_H
#define KEX_TEST_SUPPORT_H

#include "kex_engine.h"
#include "printgen/PrintGenerator.h"

#include <cstdint>
#include <vector>

namespace kex_test {

// Extent of a sensor's working image in millimetres (for the cropping sensors
// 6, 7 and 8 the table's millimetres describe the raw frame).
void working_mm(int sensor, double* width_mm, double* height_mm);

struct SensorPrint {
    int sensor = 0;
    int work_width = 0, work_height = 0;
    double width_mm = 0, height_mm = 0;
    std::vector<std::uint8_t> working;  // what extract_features sees
    std::vector<std::uint8_t> raw;      // what the exports take
    std::vector<tessa::printgen::Point> cores, deltas;  // working-image pixels
};

// How the finger lies in the working image. The engine's sensors deliver it
// tip down: its core model and core search look for the innermost ridge bend
// opening upwards. The generator draws the tip up.
enum class Placement { TipDown, TipUp };

// The print of `spec` (class, seed, period, noise; its frame is replaced)
// rendered at the sensor's working size and mm, moved by whole working pixels
// (shift_x to the right, shift_y down, at most 32). The same spec always gives
// the same finger, whatever the shift. TipDown turns the generated picture by
// 180 degrees.
SensorPrint render_sensor_print(int sensor, const tessa::printgen::PrintSpec& spec, int shift_x = 0,
                                int shift_y = 0, Placement placement = Placement::TipDown);

// Impression `impression` of a finger (printgen's FingerMaster) on a sensor: the
// finger's master pattern laid into the sensor's working size and mm with the
// impression's own placement, distortion, pressure, skin and noise.
SensorPrint render_sensor_impression(int sensor, const tessa::printgen::FingerMaster& finger, int impression,
                                     Placement placement = Placement::TipDown);

// Inverse of relayout_frame. Sensors 0 and 1 read one raw byte for two working
// pixels at the end of each odd column (the even column's wins); raw pixels
// outside a crop repeat the nearest working pixel.
std::vector<std::uint8_t> working_to_raw(int sensor, const std::vector<std::uint8_t>& working);

// Where a working-image pixel lands on the probe grid, for the sensor's window
// around the centre (cx, cy) as resample_window_to_grid places it.
void working_to_grid(int sensor, int cx, int cy, double px, double py, double* gx, double* gy);

// Inverse of working_to_grid: the working-image pixel under grid cell (gx, gy).
void grid_to_working(int sensor, int cx, int cy, double gx, double gy, double* px, double* py);

// The working image turned by angle_deg about pixel (px, py) and then moved
// by (dx, dy) pixels, by rotate_window's convention: output pixel q samples
// the input at p + R(q - d - p), R = [cos a, -sin a; sin a, cos a] (y down).
// Bilinear; samples beyond the image take the nearest edge pixel.
std::vector<std::uint8_t> turn_working(const std::vector<std::uint8_t>& image, int width, int height, double px,
                                       double py, double angle_deg, double dx, double dy);

// A plane wave: grey 128 + amplitude cos(2 pi (x cos t + y sin t) / period),
// t the direction across the ridges (working pixels, y down).
std::vector<std::uint8_t> plane_wave(int width, int height, double angle, double period, double amplitude = 100);

}  // namespace kex_test

#endif
