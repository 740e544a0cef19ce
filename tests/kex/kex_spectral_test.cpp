// Spectral grid tools: transforms against a direct DFT, filters on plane
// waves, resampling, and the normalisations. Transform results are compared
// with tolerances.
#include "kex_fixture.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>

namespace {

using KexSpectral = KexTest;
using cd = std::complex<double>;
// Pi is kept in double so that the expected phases are computed more precisely than the float
// grids they are compared with.
const double kPi = 3.14159265358979323846;

// Fills the w cells of each row of w + 2 floats with uniform noise in [-1, 1) from a fixed seed
// and zeros the two trailing padding floats. Each run therefore repeats exactly, and the padding
// never adds to a sum.
void fill_random(float* g, int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w + 2; ++x)
            g[y * (w + 2) + x] = x < w ? d(rng) : 0.0f;
}

// cos(2 pi (k x / w + v y / h)) on the cells.
void plane_wave(float* g, int w, int h, int k, int v, float amplitude = 1.0f)
{
    // The phase is computed in double and only the final value is cast to float; padding floats
    // are zeroed as in fill_random.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w + 2; ++x)
            g[y * (w + 2) + x] =
                x < w ? amplitude * static_cast<float>(std::cos(2 * kPi * (double(k) * x / w + double(v) * y / h))) : 0.0f;
}

// Scans only the w by h cells, skipping the two padding floats per row; an all-zero grid gives 0.
float max_abs_cells(const float* g, int w, int h)
{
    float m = 0.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m = std::max(m, std::abs(g[y * (w + 2) + x]));
    return m;
}

// The comparison skips a band of border cells on every side, for checks where edge cells may
// legitimately differ. With border 0 every cell is compared, and a border of half the size or more
// compares nothing and gives 0.
float max_diff_cells(const float* a, const float* b, int w, int h, int border = 0)
{
    float m = 0.0f;
    for (int y = border; y < h - border; ++y)
        for (int x = border; x < w - border; ++x)
            m = std::max(m, std::abs(a[y * (w + 2) + x] - b[y * (w + 2) + x]));
    return m;
}

// The shapes include non-square grids with h smaller and larger than w, and sizes such as 96 that
// are not powers of two.
TEST_F(KexSpectral, TwoDimensionalTransformMatchesADirectDft)
{
    const int sizes[][2] = {{8, 6}, {4, 8}, {32, 64}, {32, 32}, {96, 128}};
    for (const auto& wh : sizes) {
        const int w = wh[0], h = wh[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        float* g = grid(w, h);
        // The seed is derived from the size so each shape gets its own reproducible noise; 8 by 6,
        // for example, uses seed 8006.
        fill_random(g, w, h, static_cast<unsigned>(w * 1000 + h));
        // The whole padded buffer is copied before the in-place forward transform overwrites it.
        std::vector<float> input(g, g + (w + 2) * h);
        ASSERT_EQ(fft2d_real(g, w, h, 1, 1), 0);
        // Row r holds vertical frequency r (r - h above h / 2), column c the
        // horizontal frequency c, as interleaved complex values.
        double worst = 0.0;
        // Direct DFT in double over every row but only columns 0 to w/2, the half that is stored
        // for real input. Rows above h/2 use r itself in the exponent, which equals the negative
        // frequency r - h modulo h.
        for (int r = 0; r < h; ++r)
            for (int c = 0; c <= w / 2; ++c) {
                cd sum = 0.0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        sum += double(input[y * (w + 2) + x]) *
                               std::polar(1.0, -2 * kPi * (double(c) * x / w + double(r) * y / h));
                // Bin (r, c) is read from floats 2c and 2c + 1 of row r. For c = w/2 this reaches
                // float w + 1, which is why each row carries two padding floats.
                const cd got(g[r * (w + 2) + 2 * c], g[r * (w + 2) + 2 * c + 1]);
                worst = std::max(worst, std::abs(got - sum));
            }
        // The bound grows with sqrt(w h) because float rounding in a sum of w h terms grows
        // roughly that way; for 32 by 64 it is about 4.5e-3.
        EXPECT_LT(worst, 1e-4 * std::sqrt(double(w) * h));
        // Backward is unnormalised: it gives w h times the input.
        ASSERT_EQ(fft2d_real(g, w, h, -1, 1), 0);
        // Only cell positions are compared; what the inverse leaves in the padding is not checked.
        for (int i = 0; i < (w + 2) * h; ++i)
            if (i % (w + 2) < w) {
                ASSERT_NEAR(g[i], input[i] * w * h, 1e-3 * w * h) << i;
            }
    }
}

TEST_F(KexSpectral, NormalisedRoundTripAndUnalignedGrids)
{
    const int w = 64, h = 32;
    float* g = grid(w, h);
    fill_random(g, w, h, 7);
    std::vector<float> input(g, g + (w + 2) * h);
    // With a last argument of 0 the forward result is divided by w h, so bin 0 holds the cell
    // mean.
    ASSERT_EQ(fft2d_real(g, w, h, 1, 0), 0);
    EXPECT_NEAR(g[0], 0.0, 0.1);  // mean of uniform noise, scaled by 1/(w h)
    // A scaled forward transform followed by an unscaled backward one is the identity, so the
    // cells come back within 1e-5.
    ASSERT_EQ(fft2d_real(g, w, h, -1, 1), 0);
    EXPECT_LT(max_diff_cells(g, input.data(), w, h), 1e-5);

    // A grid that does not start on the plans' alignment gives the same result.
    std::vector<float> big((w + 2) * h + 1);
    // Starting one float into the vector shifts the buffer by four bytes from the vector's own
    // allocation. The vector has one extra element to make room for the shifted copy.
    float* odd = big.data() + 1;
    std::memcpy(odd, input.data(), input.size() * sizeof(float));
    float* aligned = grid(w, h);
    std::memcpy(aligned, input.data(), input.size() * sizeof(float));
    ASSERT_EQ(fft2d_real(odd, w, h, 1, 0), 0);
    ASSERT_EQ(fft2d_real(aligned, w, h, 1, 0), 0);
    // The padding floats are compared too, since they hold the highest horizontal frequency.
    for (int i = 0; i < (w + 2) * h; ++i)
        ASSERT_NEAR(odd[i], aligned[i], 1e-6);

    // A null grid, a zero width and the odd width 7 are all rejected with -1.
    EXPECT_EQ(fft2d_real(nullptr, w, h, 1, 0), -1);
    EXPECT_EQ(fft2d_real(g, 0, h, 1, 0), -1);
    EXPECT_EQ(fft2d_real(g, 7, h, 1, 0), -1);
}

TEST_F(KexSpectral, PlansAreMadeOncePerSize)
{
    float* g = grid(96, 128);
    ASSERT_EQ(fft2d_real(g, 96, 128, 1, 0), 0);
    // plan_count in the fixture state counts the plans made. The first call makes the forward plan
    // and the next call adds the backward one. The repeated calls of the same size must add none,
    // giving after_first + 1 in total.
    const int after_first = state().plan_count;
    ASSERT_EQ(fft2d_real(g, 96, 128, -1, 1), 0);
    ASSERT_EQ(fft2d_real(g, 96, 128, 1, 0), 0);
    ASSERT_EQ(fft2d_real(g, 96, 128, -1, 1), 0);
    EXPECT_EQ(state().plan_count, after_first + 1);
}

TEST_F(KexSpectral, HalfComplexOrderMatchesADirectDft)
{
    // The lengths cover a power of two, an even non-power, an odd length and 288.
    for (int n : {16, 10, 9, 288}) {
        SCOPED_TRACE(n);
        std::vector<float> in(n), out(n), back(n);
        std::mt19937 rng(n);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (float& v : in)
            v = d(rng);
        // The transform is out of place, so in keeps the original samples for the direct sum.
        ASSERT_EQ(fft1d_halfcomplex(in.data(), out.data(), n, 1), 0);
        // r0, r1, ..., r(n/2), then i((n+1)/2 - 1) down to i1.
        for (int k = 0; k <= n / 2; ++k) {
            cd sum = 0.0;
            for (int x = 0; x < n; ++x)
                sum += double(in[x]) * std::polar(1.0, -2 * kPi * k * x / n);
            EXPECT_NEAR(out[k], sum.real(), 1e-4) << "r" << k;
            // For n = 10, r0 to r5 fill out[0..5] and i1 to i4 fill out[9] down to out[6]; r5 has
            // no imaginary slot. For n = 9, r0 to r4 fill out[0..4] and i1 to i4 fill out[8] down
            // to out[5].
            if (k > 0 && k < (n + 1) / 2) {
                EXPECT_NEAR(out[n - k], sum.imag(), 1e-4) << "i" << k;
            }
        }
        // The inverse is unscaled, so it returns n times the input.
        ASSERT_EQ(fft1d_halfcomplex(out.data(), back.data(), n, -1), 0);
        for (int x = 0; x < n; ++x)
            EXPECT_NEAR(back[x], in[x] * n, 1e-3 * n);
    }
}

TEST_F(KexSpectral, DiscMask)
{
    const int w = 64, h = 128, n = w / 2 + 1;
    // Prefilling with 7 makes any entry the function leaves unwritten fail the 0 or 1 checks.
    std::vector<int> mask(h * n, 7);
    ASSERT_EQ(make_disc_mask(mask.data(), 0.5f, w, h), 0);
    // With radius 0.5 on row 0, even j = 32 gives 32/64 = 0.5, which is still inside.
    for (int j = 0; j < n; ++j)
        EXPECT_EQ(mask[j], 1) << j;
    // Row 64 of 128 is vertical frequency 64/128 = 0.5, so only j = 0 lies on the disc.
    EXPECT_EQ(mask[64 * n], 1);
    for (int j = 1; j < n; ++j)
        EXPECT_EQ(mask[64 * n + j], 0) << j;

    // Against the definition: inside when (j/w)^2 + (v/h)^2 <= r^2.
    const float r = 0.16f;
    ASSERT_EQ(make_disc_mask(mask.data(), r, 32, 32), 0);
    int mismatches = 0;
    for (int row = 0; row < 32; ++row)
        for (int j = 0; j < 17; ++j) {
            // Rows up to 16 are non-negative frequencies; later rows stand for row - 32.
            const int v = row <= 16 ? row : row - 32;
            const double d = std::hypot(j / 32.0, v / 32.0);
            // Cells within 1e-6 of the radius are skipped because comparing float r with a double
            // distance could round either way.
            if (std::abs(d - r) < 1e-6)
                continue;
            mismatches += mask[row * 17 + j] != (d <= r ? 1 : 0);
        }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(KexSpectral, BandpassKeepsTheRingOnly)
{
    configure_sensor(4, KEX_SIDE_PROBE);  // keeps the zero vertical frequency row
    const int w = 96, h = 128;
    // A constant grid of 5 has only the zero frequency, which the filter must remove entirely.
    float* g = grid(w, h, 5.0f);
    ASSERT_EQ(bandpass_filter(g, w, h), 0);
    EXPECT_LT(max_abs_cells(g, w, h), 1e-5) << "constant grids vanish";

    float* wave = grid(w, h);
    float* expected = grid(w, h);
    const struct {
        int k, v;
        bool passes;
    } cases[] = {{24, 16, true}, {30, -40, true}, {4, 8, false}, {2, 0, false}, {48, 60, false}, {20, 0, true}};
    for (const auto& c : cases) {
        plane_wave(wave, w, h, c.k, c.v, 3.0f);
        // Passing waves must come through with unchanged amplitude and phase, and blocked ones
        // must vanish completely.
        plane_wave(expected, w, h, c.k, c.v, c.passes ? 3.0f : 0.0f);
        ASSERT_EQ(bandpass_filter(wave, w, h), 0);
        EXPECT_LT(max_diff_cells(wave, expected, w, h), 1e-4) << c.k << "," << c.v;
    }
}

TEST_F(KexSpectral, BandpassDropsHorizontalWavesForSensorsTwoAndThree)
{
    for (int sensor : {2, 3, 11}) {
        configure_sensor(sensor, KEX_SIDE_PROBE);
        const int w = 96, h = 96;
        float* g = grid(w, h);
        plane_wave(g, w, h, 30, 0);  // 0.31 cycles per cell, no vertical frequency
        ASSERT_EQ(bandpass_filter(g, w, h), 0);
        // Sensor 11 must pass the same horizontal wave at its full amplitude of 1.
        if (sensor == 11)
            EXPECT_NEAR(max_abs_cells(g, w, h), 1.0f, 1e-4);
        else
            EXPECT_LT(max_abs_cells(g, w, h), 1e-5) << sensor;
    }
}

TEST_F(KexSpectral, SpectralGradientGivesNegatedDerivatives)
{
    const int w = 32, h = 64;
    const struct {
        int k, v;
    } waves[] = {{5, -3}, {3, 7}, {0, 4}, {9, 0}};
    for (const auto& wave : waves) {
        float* g = grid(w, h);
        plane_wave(g, w, h, wave.k, wave.v);
        std::vector<float> copy(g, g + (w + 2) * h);
        float* gx = grid(w, h);
        float* gy = grid(w, h);
        ASSERT_EQ(spectral_gradient(g, gx, gy, w, h), 0);
        // Byte-wise comparison: the gradient must be computed without altering g.
        EXPECT_EQ(0, std::memcmp(copy.data(), g, copy.size() * sizeof(float))) << "input untouched";
        // -d/dx cos(phase) = (2 pi k / w) sin(phase), likewise for y.
        float worst = 0.0f;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double phase = 2 * kPi * (double(wave.k) * x / w + double(wave.v) * y / h);
                worst = std::max(worst, std::abs(at(gx, w, x, y) - float(2 * kPi * wave.k / w * std::sin(phase))));
                worst = std::max(worst, std::abs(at(gy, w, x, y) - float(2 * kPi * wave.v / h * std::sin(phase))));
            }
        EXPECT_LT(worst, 1e-4) << wave.k << "," << wave.v;
    }
}

TEST_F(KexSpectral, ResamplingScalesTheWindowOntoTheGrid)
{
    // The work arrays made by kex_init are needed; the work-array test shows resampling fails
    // without them.
    ASSERT_EQ(kex_init(), 0);
    configure_sensor(3, KEX_SIDE_PROBE);  // 300 x 300 image, 288 window, 96 x 96 grid
    const int e = 300, f = 300, a = 96, b = 96;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(e) * f);
    for (int y = 0; y < f; ++y)
        for (int x = 0; x < e; ++x)
            image[static_cast<std::size_t>(y) * e + x] =
                static_cast<std::uint8_t>(std::lround(128 + 100 * std::cos(2 * kPi * x / 12.0)));
    float* g = grid(a, b);
    const int cx = 150, cy = 150;
    // A 288 window centred on 150 starts at column 6, and 288/96 gives 3 pixels per cell.
    ASSERT_EQ(resample_window_to_grid(image.data(), g, 288, 288, &cx, &cy), 0);
    // The window starts at column 6; a period of 12 pixels becomes 4 cells.
    float worst = 0.0f;
    double sum = 0.0;
    for (int y = 4; y < b - 4; ++y)
        for (int x = 4; x < a - 4; ++x) {
            // The expected value carries no 128 offset, so the resampled grid must have the image
            // mean removed.
            const float expected = static_cast<float>(100 * std::cos(2 * kPi * (6 + 3 * x) / 12.0));
            worst = std::max(worst, std::abs(at(g, a, x, y) - expected));
            sum += at(g, a, x, y);
        }
    // A tolerance of 0.6 covers the 0.5 byte rounding plus interpolation slack.
    EXPECT_LT(worst, 0.6f) << "within the byte rounding of the image";
    // 88 is the width of the inner region, 96 less 4 cells on each side.
    EXPECT_NEAR(sum / (88.0 * 88.0), 0.0, 0.5);
    EXPECT_FLOAT_EQ(at(g, a, 0, 50), 0.0f) << "tapered edge";

    // The mask covers the grid less a 2-cell border.
    const float* mask = state().probe.probe_mask;
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) {
            const bool inside = x >= 2 && x < 94 && y >= 2 && y < 94;
            ASSERT_EQ(mask[y * (a + 2) + x], inside ? 1.0f : 0.0f) << x << "," << y;
        }
}

TEST_F(KexSpectral, ResamplingMasksAndShapesPerSensor)
{
    ASSERT_EQ(kex_init(), 0);
    // Sensor 5: the window is wider than the image; 11 columns are cleared each side.
    configure_sensor(5, KEX_SIDE_PROBE);
    std::vector<std::uint8_t> image(224 * 288);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>((i * 31) % 256);
    float* g = grid(96, 96);
    int cx = 112, cy = 144;
    ASSERT_EQ(resample_window_to_grid(image.data(), g, 288, 288, &cx, &cy), 0);
    const float* mask = state().probe.probe_mask;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) {
            // The cleared band is symmetric, 11 columns on the left and 96 - 85 = 11 on the right.
            const bool inside = x >= 11 && x < 85 && y >= 2 && y < 94;
            ASSERT_EQ(mask[y * 98 + x], inside ? 1.0f : 0.0f) << x << "," << y;
            if (x < 11 || x >= 85) {
                ASSERT_EQ(at(g, 96, x, y), 0.0f) << x << "," << y;
            }
        }

    // Sensor 0: an elliptic footprint.
    configure_sensor(0, KEX_SIDE_PROBE);
    image.assign(242 * 329, 0);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>((i * 17) % 256);
    // This grid is 64 by 128, so the mask stride below becomes 66.
    g = grid(64, 128);
    cx = 121;
    cy = 164;
    ASSERT_EQ(resample_window_to_grid(image.data(), g, 160, 240, &cx, &cy), 0);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 64; ++x) {
            // The vertical scale 1/64 makes the ellipse span the full height. The horizontal scale
            // gives a semi-axis of about 45 cells, wider than the 32 available, so the border
            // rectangle trims the sides.
            const float u = (x - 32) * 0.0221f, v = (y - 64) * 0.015625f;
            const bool in_ellipse = u * u + v * v <= 1.0f;
            const bool in_rect = x >= 2 && x < 62 && y >= 2 && y < 126;
            ASSERT_EQ(mask[y * 66 + x], in_ellipse && in_rect ? 1.0f : 0.0f) << x << "," << y;
            // The grid must be zero only outside the ellipse; cells inside it but in the 2-cell
            // border are not checked here.
            if (!in_ellipse) {
                ASSERT_EQ(at(g, 64, x, y), 0.0f);
            }
        }
}

TEST_F(KexSpectral, ResamplingNeedsTheWorkArrays)
{
    configure_sensor(3, KEX_SIDE_PROBE);
    std::vector<std::uint8_t> image(300 * 300, 1);
    float* g = grid(96, 96);
    const int c = 150;
    EXPECT_EQ(resample_window_to_grid(image.data(), g, 288, 288, &c, &c), -1) << "before kex_init";
    ASSERT_EQ(kex_init(), 0);
    EXPECT_EQ(resample_window_to_grid(nullptr, g, 288, 288, &c, &c), -1);
    EXPECT_EQ(resample_window_to_grid(image.data(), g, 288, 288, nullptr, &c), -1);
    // Each of the first five allocations is failed in turn and must be reported as -1, and the
    // failure switch is reset after each.
    for (int nth = 1; nth <= 5; ++nth) {
        engine_fail_allocation(nth);
        EXPECT_EQ(resample_window_to_grid(image.data(), g, 288, 288, &c, &c), -1) << nth;
        engine_fail_allocation(0);
    }
}

TEST_F(KexSpectral, TaperEdges)
{
    float* g = grid(8, 6, 1.0f);
    // The width 2 on an 8 by 6 grid of ones leaves only the inner cells at full value.
    taper_edges(g, 8, 6, 2);
    // Factors sin(i pi / 4)^2: 0 on the outer line, 0.5 on the next.
    EXPECT_FLOAT_EQ(at(g, 8, 0, 3), 0.0f);
    EXPECT_FLOAT_EQ(at(g, 8, 7, 3), 0.0f);
    EXPECT_NEAR(at(g, 8, 1, 3), 0.5f, 1e-6);
    // Row 4 is one line from the bottom edge at row 5, so it gets 0.5.
    EXPECT_NEAR(at(g, 8, 3, 4), 0.5f, 1e-6);
    // A corner cell takes the product of both factors, 0.5 times 0.5.
    EXPECT_NEAR(at(g, 8, 1, 1), 0.25f, 1e-6);
    EXPECT_FLOAT_EQ(at(g, 8, 3, 3), 1.0f);
    // g[8] is the first padding float of row 0, which holds 10 floats.
    EXPECT_FLOAT_EQ(g[8], 1.0f) << "padding untouched";
}

TEST_F(KexSpectral, BoxFilterAveragesWithEdgeReplication)
{
    const int w = 32, h = 40;
    // A constant grid staying exactly 1 at the edges shows that edges are replicated rather than
    // padded with zeros.
    float* g = grid(w, h, 1.0f);
    ASSERT_EQ(box_filter7(g, w, h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_NEAR(at(g, w, x, y), 1.0f, 1e-6);

    g = grid(w, h);
    // An impulse of 49, or 7 by 7, gives exactly 1 in each of the 49 cells whose window covers it.
    at(g, w, 10, 20) = 49.0f;
    at(g, w, 0, 0) = 49.0f;
    ASSERT_EQ(box_filter7(g, w, h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float expected = (std::abs(x - 10) <= 3 && std::abs(y - 20) <= 3) ? 1.0f : 0.0f;
            // The corner impulse is replicated: it counts (4 - x)(4 - y) times near the corner.
            if (x <= 3 && y <= 3)
                expected += (4 - x) * (4 - y);
            ASSERT_NEAR(at(g, w, x, y), expected, 1e-5) << x << "," << y;
        }

    float* ok = grid(w, h, 2.0f);
    engine_fail_allocation(1);
    // The single allocation failure must be reported and must leave the grid unchanged.
    EXPECT_EQ(box_filter7(ok, w, h), -1);
    engine_fail_allocation(0);
    EXPECT_FLOAT_EQ(at(ok, w, 5, 5), 2.0f) << "unchanged on failure";
}

TEST_F(KexSpectral, Normalisations)
{
    const int w = 32, h = 32;
    float* g = grid(w, h, 0.0f);
    // An all-zero grid must stay zero rather than turn into a division by zero.
    ASSERT_EQ(normalise_rms(g, w, h), 0);
    EXPECT_EQ(max_abs_cells(g, w, h), 0.0f);

    g = grid(w, h, 2.0f);
    // The root mean square of a constant 2 is 2, so every cell becomes 1 with no mean subtracted.
    ASSERT_EQ(normalise_rms(g, w, h), 0);
    EXPECT_NEAR(at(g, w, 0, 0), 1.0f, 1e-5);
    EXPECT_NEAR(at(g, w, 16, 16), 1.0f, 1e-5);

    g = grid(w, h, 3.0f);
    float* amp = grid(w, h);
    // A constant 3 gives unit contrast, with the amplitude of 3 written to amp.
    ASSERT_EQ(normalise_local_contrast(g, amp, w, h), 0);
    EXPECT_NEAR(at(g, w, 7, 9), 1.0f, 1e-5);
    EXPECT_NEAR(at(amp, w, 7, 9), 3.0f, 1e-5);

    // A faint area is not blown up: the floor is 5 % of the strongest amplitude.
    g = grid(w, h, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(g, w, x, y) = x < 16 ? 10.0f * ((x + y) % 2 ? 1.0f : -1.0f) : 0.01f;
    ASSERT_EQ(normalise_local_contrast(g, amp, w, h), 0);
    // The strongest amplitude is 10, so the floor is 0.5, and the cell at 0.01 becomes 0.01/0.5 =
    // 0.02.
    EXPECT_NEAR(at(amp, w, 30, 5), 0.5f, 1e-5);
    EXPECT_NEAR(at(g, w, 30, 5), 0.02f, 1e-5);
}

TEST_F(KexSpectral, HistogramNormalisation)
{
    const int w = 16, h = 16;
    float* g = grid(w, h, 4.5f);
    histogram_normalise(g, w, h);
    EXPECT_FLOAT_EQ(at(g, w, 3, 3), 4.5f) << "constant grids stay";

    // Skewed values come out evenly spread, in the same order, with mean 0.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(g, w, x, y) = std::pow(static_cast<float>(y * w + x), 3.0f);
    histogram_normalise(g, w, h);
    double sum = 0.0;
    for (int i = 1; i < w * h; ++i) {
        EXPECT_LE(at(g, w, (i - 1) % w, (i - 1) / w), at(g, w, i % w, i / w));
        sum += at(g, w, i % w, i / w);
    }
    // The loop above started at index 1, so cell 0 is added here.
    sum += at(g, w, 0, 0);
    EXPECT_NEAR(sum, 0.0, 1e-2);
    EXPECT_NEAR(at(g, w, w - 1, h - 1) - at(g, w, 0, 0), 255.0f, 1e-3);
    // Cell (8, 8) is index 136, whose cube is only about 15 % of 255 cubed; a linear rescale would
    // put it near 39, so more than 100 proves the spreading.
    EXPECT_GT(at(g, w, 8, 8) - at(g, w, 0, 0), 100.0f) << "the crowded low values are spread";

    at(g, w, 2, 2) = std::nanf("");
    // Passes if the call completes; no values are checked afterwards.
    histogram_normalise(g, w, h);  // a NaN cell must not index outside the histogram
}

TEST_F(KexSpectral, SmoothingRunsAlongTheRidges)
{
    configure_sensor(3, KEX_SIDE_PROBE);
    const int w = 96, h = 96;
    float* in = grid(w, h);
    // 16 cycles over 96 cells gives a period of 6 across and a constant value down each column.
    plane_wave(in, w, h, 16, 0);  // ridges run vertically, period 6
    float* out = grid(w, h);
    // Grids of 1 and 0 select sampling down the columns, where the wave is constant.
    float* c = grid(w, h, 1.0f);
    float* s = grid(w, h, 0.0f);
    ASSERT_EQ(smooth_along_orientation(in, out, c, s), 0);
    // Every cell must match, border included.
    EXPECT_LT(max_diff_cells(in, out, w, h), 1e-5) << "samples along a ridge all agree";

    // Told that the ridges run across the wave, it averages the wave away.
    float* c2 = grid(w, h, 0.0f);
    float* s2 = grid(w, h, 1.0f);
    ASSERT_EQ(smooth_along_orientation(in, out, c2, s2), 0);
    float inner = 0.0f;
    // The inner region leaves out the copied border.
    for (int y = 2; y <= h - 4; ++y)
        for (int x = 2; x <= w - 4; ++x)
            inner = std::max(inner, std::abs(at(out, w, x, y)));
    EXPECT_LT(inner, 0.21f);  // (1 + 2 cos 60 + 2 cos 120) / 5 = 0.2
    EXPECT_FLOAT_EQ(at(out, w, 0, 0), at(in, w, 0, 0)) << "the border is copied";
}

TEST_F(KexSpectral, GridStatisticsIgnoreThePadding)
{
    const int w = 4, h = 3;
    // Padding filled with 1000 would show up in hi or shift the mean if it were read.
    float* g = grid(w, h, 1000.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(g, w, x, y) = static_cast<float>(y * w + x);
    float lo, hi, mean, dev;
    grid_statistics(g, w, h, &lo, &hi, &mean, &dev);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 11.0f);
    EXPECT_FLOAT_EQ(mean, 5.5f);
    // The squared deviations of 0 to 11 from 5.5 sum to 143, and 143/11 = 13.
    EXPECT_NEAR(dev, std::sqrt(13.0f), 1e-5);  // sample deviation of 0..11

    g = grid(w, h, 2.0f);
    grid_statistics(g, w, h, &lo, &hi, &mean, &dev);
    // A constant grid must give exactly zero deviation.
    EXPECT_EQ(dev, 0.0f);
}

TEST_F(KexSpectral, LocalBandSpectrumTellsAClearPatternFromNoise)
{
    // out starts at -1 so a write by the call can be seen.
    float out = -1.0f;
    EXPECT_EQ(local_band_spectrum(40, 40, &out), -1) << "before kex_init";
    ASSERT_EQ(kex_init(), 0);
    configure_sensor(3, KEX_SIDE_REFERENCE);
    const int w = 96, h = 96;
    float* map = state().tmpl.ref_map;
    std::memset(map, 0, sizeof(float) * (w + 2) * h);
    ASSERT_EQ(local_band_spectrum(40, 40, &out), 0);
    // An all-zero map gives exactly 0.
    EXPECT_EQ(out, 0.0f);

    // 24/96 in both directions puts the wave at radius 0.354 cycles per cell.
    plane_wave(map, w, h, 24, 24);  // 0.35 cycles per cell
    ASSERT_EQ(local_band_spectrum(48, 48, &out), 0);
    const float clear = out;
    fill_random(map, w, h, 3);
    ASSERT_EQ(local_band_spectrum(48, 48, &out), 0);
    const float noise = out;
    EXPECT_LT(clear, 0.2f) << "a few cells around one frequency";
    EXPECT_GT(noise, 1.0f) << "energy spread over dozens of the 362 ring cells";
    EXPECT_LE(noise, 10.0f);

    // Windows reaching past the map read zeros there.
    for (int p : {0, 95, -20, 200})
        EXPECT_EQ(local_band_spectrum(p, p, &out), 0);
    EXPECT_EQ(local_band_spectrum(40, 40, nullptr), -1);
}

TEST_F(KexSpectral, CopyFloats)
{
    const float src[4] = {1, 2, 3, 4};
    float dst[4] = {};
    const int three = 3;
    // The count is passed by pointer; only three floats are copied, so dst[3] keeps its 0.
    EXPECT_EQ(copy_floats(src, dst, &three), 0);
    EXPECT_EQ(dst[2], 3.0f);
    EXPECT_EQ(dst[3], 0.0f);
    // A null count is rejected with -1.
    EXPECT_EQ(copy_floats(src, dst, nullptr), -1);
}

}  // namespace
