// Sensor geometry, frame re-layout, centre finding and raw frame rendering.
#include "kex_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace {

using KexSensor = KexTest;

// Builds a raw frame of raw_width x raw_height bytes for the sensor, every byte set to value.
std::vector<std::uint8_t> raw_frame(int sensor, std::uint8_t value = 0)
{
    const SensorGeometry* g = sensor_geometry(sensor);
    return std::vector<std::uint8_t>(static_cast<std::size_t>(g->raw_width) * g->raw_height, value);
}

TEST_F(KexSensor, ConfigureSetsGridSizesAndPatchGridForEveryType)
{
    // sensor: grid, patch grid, patch origin mode
    const struct {
        int gw, gh, pc, pr, mode;
    } rows[KEX_SENSOR_COUNT] = {
        {64, 128, 12, 21, 2}, {64, 128, 12, 21, 2}, {96, 96, 14, 18, 3}, {96, 96, 14, 18, 3},
        {96, 128, 14, 18, 2}, {96, 96, 14, 18, 0},  {64, 128, 12, 21, 2}, {64, 128, 12, 21, 2},
        {96, 96, 15, 16, 0},  {64, 128, 12, 21, 2}, {64, 128, 12, 21, 2}, {96, 96, 14, 18, 0},
        {64, 128, 12, 21, 2}, {96, 96, 14, 18, 3},  {96, 96, 15, 16, 0},  {96, 96, 15, 16, 0},
        {96, 96, 14, 18, 3},  {96, 96, 14, 18, 0},  {96, 96, 14, 18, 3},
    };
    // Every TYPE, every sensor and both sides must configure with the same reference-side results,
    // since the reference sizes come from ref_type.
    for (int type = 0; type < 4; ++type)
        for (int sensor = 0; sensor < KEX_SENSOR_COUNT; ++sensor)
            for (int side : {KEX_SIDE_PROBE, KEX_SIDE_REFERENCE}) {
                SCOPED_TRACE("type " + std::to_string(type) + " sensor " + std::to_string(sensor) + " side " +
                             std::to_string(side));
                kex_setcomp(type);
                state().ref_type = type;  // the reference side's TYPE, as a load sets it
                // The -1 sentinels reveal whether configure_sensor touched the patch grid; TYPE 0
                // and 1 must leave them.
                state().patch_cols = state().patch_rows = state().patch_origin_mode = -1;
                ASSERT_EQ(configure_sensor(sensor, side), 0);
                const auto& r = rows[sensor];
                const KexEngineState& s = state();
                EXPECT_EQ(s.ref_sensor, sensor);
                EXPECT_EQ(s.ref_grid_width, r.gw);
                EXPECT_EQ(s.ref_grid_height, r.gh);
                // Each grid row carries two extra cells. A 96 x 96 grid holds 98 x 96 = 9408
                // cells.
                EXPECT_EQ(s.ref_cells, (r.gw + 2) * r.gh);
                // TYPE 0's body is a quarter byte per grid cell, for example 96 x 96 / 4 = 2304.
                // TYPE 1 uses 836 bytes, and TYPE 2 and 3 use 284. Only TYPE 3 adds 2004 search
                // bytes, so a TYPE 3 template is 64 + 284 + 2004 = 2352 bytes.
                const int body[4] = {r.gw * r.gh / 4, 836, 284, 284};
                const int search[4] = {0, 0, 0, 2004};
                EXPECT_EQ(s.header_bytes, 64);
                EXPECT_EQ(s.body_bytes, body[type]);
                EXPECT_EQ(s.search_bytes, search[type]);
                EXPECT_EQ(s.template_bytes, 64 + body[type] + search[type]);
                if (type >= 2) {
                    EXPECT_EQ(s.patch_cols, r.pc);
                    EXPECT_EQ(s.patch_rows, r.pr);
                    EXPECT_EQ(s.patch_origin_mode, r.mode);
                } else {
                    EXPECT_EQ(s.patch_cols, -1) << "TYPE 0 and 1 leave the patch grid";
                }
            }
}

TEST_F(KexSensor, ProbeSideTakesTheWholeRowReferenceSideOnlyTheGrid)
{
    kex_setcomp(3);
    ASSERT_EQ(configure_sensor(7, KEX_SIDE_PROBE), 0);
    const KexEngineState& s = state();
    EXPECT_EQ(s.grid_width, 64);
    EXPECT_EQ(s.grid_height, 128);
    // The 64 x 128 grid with two extra cells per row gives 66 x 128 = 8448.
    EXPECT_EQ(s.ref_cells, 8448);
    EXPECT_EQ(s.probe_cells, 8448);
    EXPECT_EQ(s.body_bytes, 284);
    EXPECT_EQ(s.search_bytes, 2004);
    EXPECT_EQ(s.template_bytes, 2352);
    EXPECT_EQ(s.patch_cols, 12);
    EXPECT_EQ(s.patch_rows, 21);
    EXPECT_EQ(s.patch_origin_mode, 2);
    EXPECT_EQ(s.raw_pixels, 512 * 512);
    EXPECT_EQ(s.work_width, 384);
    EXPECT_EQ(s.work_height, 480);
    EXPECT_EQ(s.window_width, 192);
    EXPECT_EQ(s.window_height, 384);
    EXPECT_FLOAT_EQ(s.width_mm, 26.6666f);
    EXPECT_EQ(s.raw_header_bytes, 98);

    // A TYPE 0 template follows the reference sensor's grid: sensor 4's 96 x 128 gives 64 + 96 x
    // 128 / 4 = 3136 bytes. The probe on sensor 2 does not change that size.
    kex_setcomp(0);
    ASSERT_EQ(configure_sensor(2, KEX_SIDE_PROBE), 0);
    ASSERT_EQ(configure_sensor(4, KEX_SIDE_REFERENCE), 0);
    EXPECT_EQ(s.probe_sensor, 2);
    EXPECT_EQ(s.grid_width, 96);
    EXPECT_EQ(s.grid_height, 96);
    EXPECT_EQ(s.work_width, 96);
    EXPECT_EQ(s.ref_sensor, 4);
    EXPECT_EQ(s.ref_grid_width, 96);
    EXPECT_EQ(s.ref_grid_height, 128);
    EXPECT_EQ(s.template_bytes, 3136);

    // Out-of-range sensors return -1 and change neither side's sensor nor the template size.
    for (int bad : {-1, 19, 255}) {
        EXPECT_EQ(configure_sensor(bad, KEX_SIDE_PROBE), -1);
        EXPECT_EQ(s.probe_sensor, 2);
        EXPECT_EQ(s.ref_sensor, 4);
        EXPECT_EQ(s.template_bytes, 3136);
    }
}

TEST(KexSensorRules, PerSensorConstants)
{
    EXPECT_EQ(sensor_centre_method(0), CentreMethod::Gradient);
    EXPECT_EQ(sensor_centre_method(1), CentreMethod::BrightBlocks);
    for (int s : {6, 7, 9, 10, 12, 13, 15, 16})
        EXPECT_EQ(sensor_centre_method(s), CentreMethod::Deviation) << s;
    for (int s : {2, 3, 4, 5, 8, 11, 14, 17, 18})
        EXPECT_EQ(sensor_centre_method(s), CentreMethod::ImageCentre) << s;
    EXPECT_FLOAT_EQ(sensor_foreground_rule(3).cap, 8.0f);
    EXPECT_FLOAT_EQ(sensor_foreground_rule(17).floor, 4.0f);
    EXPECT_FLOAT_EQ(sensor_foreground_rule(14).fraction, 0.35f);
    EXPECT_FLOAT_EQ(sensor_clarity_factor(15), 0.75f);
    EXPECT_FLOAT_EQ(sensor_clarity_factor(3), 1.0f);
    EXPECT_EQ(sensor_fill_value(1), 0);
    EXPECT_EQ(sensor_fill_value(2), 128);
    // 14 and 15 differ only in the window; 5 and 17 share their geometry.
    const SensorGeometry *a = sensor_geometry(14), *b = sensor_geometry(15);
    EXPECT_EQ(a->window_width, 144);
    EXPECT_EQ(b->window_width, 96);
    EXPECT_EQ(a->grid_width, b->grid_width);
    EXPECT_EQ(0, std::memcmp(sensor_geometry(5), sensor_geometry(17), sizeof(SensorGeometry)));
}

TEST_F(KexSensor, BlockGridPerReferenceSensor)
{
    const struct {
        int sensor, count, cols, rows, step_x, step_y, ox, oy;
    } cases[] = {{3, 25, 5, 5, 15, 15, 18, 18}, {4, 35, 5, 7, 15, 15, 18, 18}, {17, 20, 4, 5, 13, 14, 28, 20},
                 {14, 16, 4, 4, 15, 15, 26, 26}, {12, 24, 3, 8, 14, 13, 18, 18}, {16, 25, 5, 5, 15, 15, 18, 18}};
    for (const auto& c : cases) {
        // The block grid follows the reference sensor configured just before set_block_grid().
        // Every listed case uses a 20-cell block window and stays within KEX_MAX_BLOCKS.
        configure_sensor(c.sensor, KEX_SIDE_REFERENCE);
        set_block_grid();
        const BlockGrid& g = state().block_grid;
        EXPECT_EQ(g.count, c.count) << c.sensor;
        EXPECT_EQ(g.cols * g.rows, c.count) << c.sensor;
        EXPECT_EQ(g.cols, c.cols);
        EXPECT_EQ(g.rows, c.rows);
        EXPECT_EQ(g.step_x, c.step_x);
        EXPECT_EQ(g.step_y, c.step_y);
        EXPECT_EQ(g.origin_x, c.ox);
        EXPECT_EQ(g.origin_y, c.oy);
        EXPECT_EQ(g.window, 20);
        EXPECT_LE(g.count, KEX_MAX_BLOCKS);
    }
}

// Raw (row, column) that working pixel (x, y) comes from.
std::pair<int, int> expected_source(int sensor, int x, int y, int e, int f, int raw_width)
{
    // e and f are the working width and height. Sensors 4 and 5 mirror columns, 12 mirrors both
    // axes and 17 mirrors rows. Sensors 6, 7 and 8 cut an offset crop, and 7 also runs its rows
    // upward from 480.
    switch (sensor) {
    case 0:
    // For sensor 0, e = 242 and the raw row is 329 bytes wide. Working (1, 328) gives row 240 and
    // column 329, which wraps to row 241, column 0.
    case 1: {  // transposed, flipped, odd columns one further along
        int row = e - 1 - x, col = y + (x & 1);
        if (col == raw_width) {
            ++row;
            col = 0;
        }
        return {row, col};
    }
    case 4:
    case 5: return {y, e - 1 - x};
    case 6: return {30 + y, 67 + x};
    case 7: return {480 - y, 67 + x};
    case 8: return {8 + y, 8 + x};
    case 12: return {f - 1 - y, e - 1 - x};
    case 17: return {f - 1 - y, x};
    default: return {y, x};
    }
}

TEST_F(KexSensor, RelayoutMovesEveryPixelWhereItBelongs)
{
    for (int sensor = 0; sensor < KEX_SENSOR_COUNT; ++sensor) {
        SCOPED_TRACE("sensor " + std::to_string(sensor));
        ASSERT_EQ(configure_sensor(sensor, KEX_SIDE_PROBE), 0);
        const KexEngineState& s = state();
        // Two frames: one encodes the raw row of each byte, the other its column.
        std::vector<std::uint8_t> rows = raw_frame(sensor), cols = raw_frame(sensor);
        for (int r = 0; r < s.raw_height; ++r)
            for (int c = 0; c < s.raw_width; ++c) {
                rows[static_cast<std::size_t>(r) * s.raw_width + c] = static_cast<std::uint8_t>(r % 251);
                cols[static_cast<std::size_t>(r) * s.raw_width + c] = static_cast<std::uint8_t>(c % 251);
            }
        // The frames are re-laid out in place: the working image is read back from the start of
        // the same buffer.
        ASSERT_EQ(relayout_frame(rows.data()), 0);
        ASSERT_EQ(relayout_frame(cols.data()), 0);
        int wrong = 0;
        // Each sensor stops after five wrong pixels, so one systematic error does not flood the
        // output.
        for (int y = 0; y < s.work_height && wrong < 5; ++y)
            for (int x = 0; x < s.work_width && wrong < 5; ++x) {
                const auto [r, c] = expected_source(sensor, x, y, s.work_width, s.work_height, s.raw_width);
                const std::size_t i = static_cast<std::size_t>(y) * s.work_width + x;
                if (rows[i] != r % 251 || cols[i] != c % 251) {
                    ADD_FAILURE() << "pixel (" << x << "," << y << ") came from row " << int(rows[i]) << " col "
                                  << int(cols[i]) << ", expected " << r << "," << c;
                    ++wrong;
                }
            }
    }
}

TEST_F(KexSensor, RelayoutOfSensorZeroReadsTheNextRowAtTheOddColumnsLastPixel)
{
    configure_sensor(0, KEX_SIDE_PROBE);
    std::vector<std::uint8_t> frame = raw_frame(0);
    // Raw offset 240 x 329 + 329 is the first byte of raw row 241. It is the one case where an odd
    // column steps past the row end.
    frame[240 * 329 + 329] = 77;  // first byte of raw row 241
    ASSERT_EQ(relayout_frame(frame.data()), 0);
    // Working pixel (1, 328) lies at 328 x 242 + 1 in the 242-wide image.
    EXPECT_EQ(frame[328 * 242 + 1], 77);  // working pixel (1, 328)
}

// ---------------------------------------------------------------------------
// Centres

TEST_F(KexSensor, BrightBlockCentre)
{
    configure_sensor(1, KEX_SIDE_PROBE);
    const int e = 242, f = 329;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(e) * f, 0);
    int cx = -1, cy = -1;
    // A blank frame gives the image centre, 242 / 2 = 121 and 329 / 2 = 164.
    EXPECT_EQ(find_centre(image.data(), e, f, &cx, &cy), 1);
    EXPECT_EQ(cx, 121);
    EXPECT_EQ(cy, 164);

    // A bright square over blocks 10..11 x 20..21.
    for (int y = 160; y < 176; ++y)
        for (int x = 80; x < 96; ++x)
            image[static_cast<std::size_t>(y) * e + x] = 200;
    EXPECT_EQ(find_centre(image.data(), e, f, &cx, &cy), 1);
    // The 16 x 16 square spans x 80..95 and y 160..175. Its centre is (88, 168), which is where
    // the result lands.
    EXPECT_EQ(cx, 88);
    EXPECT_EQ(cy, 168);
}

TEST_F(KexSensor, DeviationCentreFindsTheTexturedPatch)
{
    configure_sensor(9, KEX_SIDE_PROBE);
    const int e = 256, f = 256;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(e) * f, 90);
    int cx = -1, cy = -1;
    EXPECT_EQ(find_centre(image.data(), e, f, &cx, &cy), 1);
    // With no block above the mean deviation, the result falls back to the middle of the 256 x 256
    // image.
    EXPECT_EQ(cx, 128) << "a flat image: every block is at the mean deviation";
    EXPECT_EQ(cy, 128);
    for (int y = 128; y < 160; ++y)
        for (int x = 64; x < 96; ++x)
            image[static_cast<std::size_t>(y) * e + x] = ((x / 3 + y / 3) & 1) ? 250 : 10;
    EXPECT_EQ(find_centre(image.data(), e, f, &cx, &cy), 1);
    EXPECT_EQ(cx, 80);
    EXPECT_EQ(cy, 144);
}

TEST_F(KexSensor, ImageCentreSensors)
{
    for (int sensor : {2, 3, 4, 5, 8, 11, 14, 17, 18}) {
        configure_sensor(sensor, KEX_SIDE_PROBE);
        const KexEngineState& s = state();
        std::vector<std::uint8_t> image(static_cast<std::size_t>(s.work_width) * s.work_height, 7);
        // The centre is overwritten with half the working size whatever the content, so the
        // starting (5, 5) does not survive.
        int cx = 5, cy = 5;
        EXPECT_EQ(find_centre(image.data(), s.work_width, s.work_height, &cx, &cy), 1);
        EXPECT_EQ(cx, s.work_width / 2) << sensor;
        EXPECT_EQ(cy, s.work_height / 2) << sensor;
    }
}

TEST_F(KexSensor, GradientCentreFindsARingAndKeepsTheStartOnABlankFrame)
{
    configure_sensor(0, KEX_SIDE_PROBE);
    const int e = 242, f = 329;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(e) * f, 0);
    int cx = -1, cy = -1;
    // On a blank frame the gradient method settles at (120, 160), not the (121, 164) that the
    // bright-block method gives for the same size.
    EXPECT_EQ(find_centre(image.data(), e, f, &cx, &cy), 1);
    EXPECT_EQ(cx, 120);
    EXPECT_EQ(cy, 160);

    // Entering with a centre keeps it.
    cx = 10;
    cy = 20;
    EXPECT_EQ(find_centre(image.data(), e, f, &cx, &cy), 1);
    EXPECT_EQ(cx, 10);
    EXPECT_EQ(cy, 20);

    const int ring_x = 134, ring_y = 178;
    for (int y = 0; y < f; ++y)
        for (int x = 0; x < e; ++x) {
            const double d = std::hypot(x - ring_x, y - ring_y);
            // A bright ring of radius 60 and half-width 10 around (134, 178) on a dark field. The
            // centre search must land within 4 pixels of it.
            image[static_cast<std::size_t>(y) * e + x] = std::abs(d - 60.0) < 10.0 ? 220 : 20;
        }
    cx = cy = -1;
    EXPECT_EQ(find_centre(image.data(), e, f, &cx, &cy), 1);
    EXPECT_NEAR(cx, ring_x, 4);
    EXPECT_NEAR(cy, ring_y, 4);
}

TEST_F(KexSensor, CentreSearchOutOfMemoryFails)
{
    configure_sensor(0, KEX_SIDE_PROBE);
    std::vector<std::uint8_t> image(242 * 329, 0);
    // Each of the first six allocations fails in turn, and the search must report -1 every time.
    // Passing 0 turns the failure injection off again.
    for (int nth = 1; nth <= 6; ++nth) {
        engine_fail_allocation(nth);
        int cx = -1, cy = -1;
        EXPECT_EQ(find_centre(image.data(), 242, 329, &cx, &cy), -1) << nth;
        engine_fail_allocation(0);
    }
}

// ---------------------------------------------------------------------------
// kex_raw_to_image

struct Rendered {
    // -3 and 0xAA are sentinels. They show whether the renderer wrote a size or any output byte;
    // the 600 x 600 buffer exceeds every image tested.
    int result = 0, w = -3, h = -3;
    float w_mm = 0.0f, h_mm = 0.0f;
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(600 * 600, 0xAA);
};

Rendered render(const std::vector<std::uint8_t>& raw, int sensor, int mode, int contrast, float w_mm = 0.0f,
                float h_mm = 0.0f)
{
    Rendered r;
    r.w_mm = w_mm;
    r.h_mm = h_mm;
    // w_mm and h_mm go in as the caller's size, which mode 0 uses, and come back as the rendered
    // size.
    r.result = kex_raw_to_image(raw.data(), r.out.data(), &r.w, &r.h, &r.w_mm, &r.h_mm, sensor, mode, contrast);
    return r;
}

TEST_F(KexSensor, RawToImageModeOneIsTheWorkingImageWithAFourPixelBorder)
{
    std::vector<std::uint8_t> raw = raw_frame(3);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<std::uint8_t>((i * 7) % 256);
    const Rendered r = render(raw, 3, 1, -1);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.w, 300);
    EXPECT_EQ(r.h, 300);
    EXPECT_FLOAT_EQ(r.w_mm, 15.0f);
    EXPECT_FLOAT_EQ(r.h_mm, 15.0f);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
            const bool border = x < 4 || y < 4 || x >= 296 || y >= 296;
            const std::size_t i = static_cast<std::size_t>(y) * 300 + x;
            // Mode 1 on sensor 3 keeps the 300 x 300 working pixels unchanged under contrast -1.
            // The outer 4 pixels are overwritten with 128.
            ASSERT_EQ(r.out[i], border ? 128 : raw[i]) << x << "," << y;  // contrast -1: identity
        }
    EXPECT_EQ(r.out[300 * 300], 0xAA) << "nothing written past the image";
}

TEST_F(KexSensor, RawToImageWindowAndPhysicalSizes)
{
    const std::vector<std::uint8_t> raw = raw_frame(5, 100);
    Rendered r = render(raw, 5, 2, 0);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.w, 288);
    EXPECT_EQ(r.h, 288);
    // Mode 2 on sensor 5 gives 288 x 288. The width scales as 288 x 11.6667 / 224 mm, while the
    // height comes out at 15 mm.
    EXPECT_FLOAT_EQ(r.w_mm, 288.0f * 11.6667f / 224.0f);
    EXPECT_FLOAT_EQ(r.h_mm, 15.0f);

    r = render(raw_frame(3, 50), 3, 0, 0, 7.5f, 15.0f);
    ASSERT_EQ(r.result, 0);
    // Sensor 3 in mode 0 turns the caller's 7.5 x 15 mm into 150 x 300 pixels, 20 pixels per
    // millimetre.
    EXPECT_EQ(r.w, 150);
    EXPECT_EQ(r.h, 300);
    EXPECT_FLOAT_EQ(r.w_mm, 7.5f) << "mode 0 leaves the caller's size";

    // Sensor 0 fills with 0 where there is no image.
    r = render(raw_frame(0, 90), 0, 2, 0);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.w, 160);
    EXPECT_EQ(r.h, 240);
    EXPECT_EQ(r.out[0], 0);
}

TEST_F(KexSensor, RawToImageStretchesContrast)
{
    // A ramp over the full byte range: contrast 0 stretches minimum to maximum.
    std::vector<std::uint8_t> raw = raw_frame(18);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            raw[static_cast<std::size_t>(y) * 300 + x] = static_cast<std::uint8_t>(x < 255 ? x : 255);
    raw[0] = 0;
    Rendered r = render(raw, 18, 1, 0);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.out[150 * 300 + 4], 4);
    EXPECT_GE(r.out[150 * 300 + 280], 254);

    // Narrow range 100..140 spread over 0..255.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            raw[static_cast<std::size_t>(y) * 300 + x] = static_cast<std::uint8_t>(100 + (x % 41));
    r = render(raw, 18, 1, 0);
    ASSERT_EQ(r.result, 0);
    int lo = 255, hi = 0;
    for (int x = 4; x < 296; ++x) {
        lo = std::min<int>(lo, r.out[150 * 300 + x]);
        hi = std::max<int>(hi, r.out[150 * 300 + x]);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_GE(hi, 254);

    // Contrast 1: one deviation either side; values beyond it are clamped.
    r = render(raw, 18, 1, 1);
    ASSERT_EQ(r.result, 0);
    // Column 41 x 4 = 164 holds 100 + 164 % 41 = 100 and column 204 holds 140. These are the
    // extremes, beyond one deviation of the mean, so they clamp to 0 and 255.
    EXPECT_EQ(r.out[150 * 300 + 41 * 4], 0);        // value 100, below mean - deviation
    EXPECT_EQ(r.out[150 * 300 + 41 * 4 + 40], 255);  // value 140, above mean + deviation
}

TEST_F(KexSensor, RawToImageRefusesBadRequestsBeforeWritingAnything)
{
    const std::vector<std::uint8_t> raw = raw_frame(3, 60);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        int sensor, mode;
        float w_mm, h_mm;
    } cases[] = {
        {"mode 3", 3, 3, 15, 15},         {"mode -1", 3, -1, 15, 15},   {"sensor 19", 19, 1, 15, 15},
        {"sensor -1", -1, 1, 15, 15},     {"NaN width", 3, 0, nan, 15}, {"infinite height", 3, 0, 15, inf},
        {"zero width", 3, 0, 0, 15},      {"negative", 3, 0, 15, -2},   {"too small", 3, 0, 0.01f, 15},
        {"too large", 3, 0, 1e30f, 1e30f}, {"huge area", 3, 0, 1e6f, 1e6f},
    };
    for (const auto& c : cases) {
        // Sensor 11 is configured before each call. The check below shows that a refused render
        // leaves the configured probe sensor as it was.
        configure_sensor(11, KEX_SIDE_PROBE);
        const Rendered r = render(raw, c.sensor, c.mode, 0, c.w_mm, c.h_mm);
        EXPECT_EQ(r.result, -1) << c.what;
        EXPECT_EQ(r.w, -3) << c.what;
        EXPECT_EQ(r.h, -3) << c.what;
        EXPECT_EQ(r.out[0], 0xAA) << c.what;
        EXPECT_EQ(state().probe_sensor, 11) << c.what << ": nothing changed";
    }

    int w, h;
    float wm = 15, hm = 15;
    std::vector<std::uint8_t> out(300 * 300);
    // Each of the six pointers given as null on its own must be refused.
    EXPECT_EQ(kex_raw_to_image(nullptr, out.data(), &w, &h, &wm, &hm, 3, 1, 0), -1);
    EXPECT_EQ(kex_raw_to_image(raw.data(), nullptr, &w, &h, &wm, &hm, 3, 1, 0), -1);
    EXPECT_EQ(kex_raw_to_image(raw.data(), out.data(), nullptr, &h, &wm, &hm, 3, 1, 0), -1);
    EXPECT_EQ(kex_raw_to_image(raw.data(), out.data(), &w, nullptr, &wm, &hm, 3, 1, 0), -1);
    EXPECT_EQ(kex_raw_to_image(raw.data(), out.data(), &w, &h, nullptr, &hm, 3, 1, 0), -1);
    EXPECT_EQ(kex_raw_to_image(raw.data(), out.data(), &w, &h, &wm, nullptr, 3, 1, 0), -1);
}

TEST_F(KexSensor, RawToImageOutOfMemoryFails)
{
    const std::vector<std::uint8_t> raw = raw_frame(4, 60);
    // The first and then the second allocation fail in turn. With injection off, the same render
    // succeeds.
    for (int nth = 1; nth <= 2; ++nth) {
        engine_fail_allocation(nth);
        EXPECT_EQ(render(raw, 4, 1, 0).result, -1) << nth;
        engine_fail_allocation(0);
    }
    EXPECT_EQ(render(raw, 4, 1, 0).result, 0);
}

TEST_F(KexSensor, RawToImageNeedsNoInit)
{
    // No configure_sensor call comes first: every sensor renders from its geometry alone.
    for (int sensor = 0; sensor < KEX_SENSOR_COUNT; ++sensor) {
        const SensorGeometry* g = sensor_geometry(sensor);
        std::vector<std::uint8_t> raw = raw_frame(sensor);
        for (std::size_t i = 0; i < raw.size(); ++i)
            raw[i] = static_cast<std::uint8_t>((i * 13) % 251);
        Rendered r;
        // The buffer is exactly window_width x window_height plus one guard byte. The guard must
        // stay 0xAA, so mode 2 writes nothing past the window.
        r.out.assign(static_cast<std::size_t>(g->window_width) * g->window_height + 1, 0xAA);
        r.result = kex_raw_to_image(raw.data(), r.out.data(), &r.w, &r.h, &r.w_mm, &r.h_mm, sensor, 2, 2);
        EXPECT_EQ(r.result, 0) << sensor;
        EXPECT_EQ(r.w, g->window_width);
        EXPECT_EQ(r.h, g->window_height);
        EXPECT_EQ(r.out.back(), 0xAA) << sensor;
    }
}

}  // namespace
