// Matching: the geometric tools and index selections, the move onto another
// grid, the coarse alignment, and whole comparisons on generated prints (their
// scores, stop rule, repeatability, failures, dumps and evaluation logs).
#include "kex_match_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Geometry and selection

TEST_F(KexMatch, RotatePointPutsAPointWhereRotateGridMovesIt)
{
    // A lone bright cell of a 32 x 32 grid, turned about (16, 16): the peak of
    // the turned grid lies within a cell of rotate_point's answer.
    float* src = grid(32, 32);
    // Both grids are 32 x 32 cells, so the scans below step over 34 floats a row.
    float* dst = grid(32, 32);
    const int points[][2] = {{20, 16}, {9, 12}, {24, 25}, {16, 5}};
    // Both signs of each angle are tried, so a mistaken direction in either routine shows up.
    for (float angle : {-30.0f, -12.0f, -6.0f, 6.0f, 12.0f, 30.0f})
        for (const auto& pt : points) {
            // The whole source is cleared, spare columns included, so only the current point is
            // bright.
            std::fill(src, src + 34 * 32, 0.0f);
            at(src, 32, pt[0], pt[1]) = 1.0f;
            rotate_grid(src, dst, 32, 32, 16.0f, 16.0f, angle, 1.0f, 1.0f, 0);
            int best = 0;
            // The brightest float is found by scanning all 34 x 32 values. Its index divided and
            // taken modulo 34 gives row and column.
            for (int i = 1; i < 34 * 32; ++i)
                if (dst[i] > dst[best])
                    best = i;
            int x = pt[0], y = pt[1];
            // The point lies well inside the grid at these angles, so the call reports no
            // clamping.
            EXPECT_TRUE(rotate_point(&x, &y, 32, 32, 16, 16, 0.0f, 0.0f, angle, 1.0f, 1.0f));
            EXPECT_LE(std::abs(best % 34 - x), 1) << angle << " at " << pt[0] << "," << pt[1];
            EXPECT_LE(std::abs(best / 34 - y), 1) << angle << " at " << pt[0] << "," << pt[1];
        }
}

TEST_F(KexMatch, RotatePointShiftsAndClamps)
{
    int x = 10, y = 20;
    // tx, ty are subtracted: the matcher passes minus the coarse shift.
    EXPECT_TRUE(rotate_point(&x, &y, 96, 96, 30, 30, -5.0f, 3.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(x, 15);
    EXPECT_EQ(y, 17);
    x = 2;
    y = 90;
    // 2 - 10 = -8 is clamped to 0, and 90 + 20 = 110 to 95. A clamped point returns false.
    EXPECT_FALSE(rotate_point(&x, &y, 96, 96, 48, 48, 10.0f, -20.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 95);
    // Scales divide the distance from the centre.
    x = 58;
    y = 28;
    // x: (58 - 48) / 2 = 5, giving 53. y: (28 - 48) / 0.5 = -40, giving 8.
    EXPECT_TRUE(rotate_point(&x, &y, 96, 96, 48, 48, 0.0f, 0.0f, 0.0f, 2.0f, 0.5f));
    EXPECT_EQ(x, 53);
    EXPECT_EQ(y, 8);
}

TEST_F(KexMatch, RotateGridKeepsItsMarginAndReadsZeroBeyondTheSource)
{
    float* src = grid(32, 32, 1.0f);
    float* dst = grid(32, 32, 7.0f);
    // With a margin of 6, only cells 6 to 25 on each axis receive source values. Every other cell,
    // the spare columns included, is reset to 0 rather than keeping the 7.
    rotate_grid(src, dst, 32, 32, 16.0f, 16.0f, 0.0f, 1.0f, 1.0f, 6);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 34; ++x)
            EXPECT_EQ(at(dst, 32, x, y), x >= 6 && x < 26 && y >= 6 && y < 26 ? 1.0f : 0.0f) << x << "," << y;
    // Shrunk to half, the window reaches beyond the source: those cells fade to 0.
    rotate_grid(src, dst, 32, 32, 16.0f, 16.0f, 0.0f, 0.5f, 0.5f, 0);
    // The centre maps onto itself at any scale.
    EXPECT_EQ(at(dst, 32, 16, 16), 1.0f);
    // At half scale a corner cell reads far outside the 32 x 32 source, which counts as 0.
    EXPECT_EQ(at(dst, 32, 0, 0), 0.0f);
    EXPECT_EQ(at(dst, 32, 31, 16), 0.0f);
}

TEST_F(KexMatch, SelectionsAgreeWithNthElement)
{
    // A fixed seed keeps the drawn values, and any failure, repeatable.
    std::mt19937 rng(7);
    // Sizes include the single element and sizes that are not multiples of any obvious step.
    for (int n : {1, 2, 9, 27, 49, 200}) {
        std::vector<float> value(n);
        for (float& v : value)
            v = static_cast<float>(rng() % 7);  // many duplicates
        // k = 0 and k = n are the edges: nothing chosen and everything chosen.
        for (int k : {0, 1, n / 2, n - 1, n}) {
            if (k < 0)
                continue;
            for (bool largest : {false, true}) {
                std::vector<int> index(n);
                for (int i = 0; i < n; ++i)
                    index[i] = i;
                (largest ? select_largest : select_smallest)(k, n, index.data(), value.data());
                // Whatever is selected, the index array must remain a permutation of 0 to n - 1.
                std::vector<int> sorted_index = index;
                std::sort(sorted_index.begin(), sorted_index.end());
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(sorted_index[i], i) << "a permutation";
                if (k == 0)
                    continue;
                std::vector<float> expect = value;
                auto order = [&](float a, float b) { return largest ? a > b : a < b; };
                // nth_element gives the value that must sit at position k - 1, the last selected
                // slot.
                std::nth_element(expect.begin(), expect.begin() + (k - 1), expect.end(), order);
                EXPECT_EQ(value[index[k - 1]], expect[k - 1]) << n << " " << k << " " << largest;
                // The chosen values are compared as multisets. Duplicates let several index sets
                // be correct, so indices alone prove nothing.
                std::vector<float> chosen, reference;
                for (int i = 0; i < k; ++i)
                    chosen.push_back(value[index[i]]);
                std::vector<float> all = value;
                std::sort(all.begin(), all.end(), order);
                reference.assign(all.begin(), all.begin() + k);
                std::sort(chosen.begin(), chosen.end());
                std::sort(reference.begin(), reference.end());
                EXPECT_EQ(chosen, reference) << n << " " << k << " " << largest;
            }
        }
    }
}

TEST_F(KexMatch, SelectionsRankNotANumberLastAndZeroDoesNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float value[] = {nan, 3.0f, nan, -1.0f, 8.0f, 2.0f};
    int index[] = {0, 1, 2, 3, 4, 5};
    // k = 0 must leave the indices exactly as given.
    select_smallest(0, 6, index, value);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(index[i], i);
    // The four smallest are -1, 2, 3 and 8. The fourth is 8, which still ranks ahead of both NaNs.
    select_smallest(4, 6, index, value);
    EXPECT_EQ(value[index[3]], 8.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(std::isnan(value[index[i]]));
    // This call starts from the permutation the previous one left. The four largest are 8, 3, 2
    // and -1, so the fourth is -1.
    select_largest(4, 6, index, value);
    EXPECT_EQ(value[index[3]], -1.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(std::isnan(value[index[i]]));
}

TEST_F(KexMatch, CoarseAnglesFollowTheLimitUsedWithin0To180)
{
    int angles[KEX_MAX_ANGLES];
    // A limit of 0 yields the single angle 0.
    ASSERT_EQ(coarse_angles(0, angles), 1);
    EXPECT_EQ(angles[0], 0);
    // Angles step by 6 from -limit while they stay within the limit: -5, then 1, since 7 would
    // exceed 5.
    ASSERT_EQ(coarse_angles(5, angles), 2);
    EXPECT_EQ(angles[0], -5);
    EXPECT_EQ(angles[1], 1);
    // From -30 to 30 in steps of 6 gives 11 angles.
    ASSERT_EQ(coarse_angles(30, angles), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(angles[i], -30 + 6 * i);
    ASSERT_EQ(coarse_angles(-5, angles), 1) << "a negative limit tries angle 0";
    EXPECT_EQ(angles[0], 0);
    // A huge limit is held to 180, giving -180 to 180 in steps of 6: 61 angles.
    ASSERT_EQ(coarse_angles(1 << 30, angles), 61);
    EXPECT_EQ(angles[0], -180);
    EXPECT_EQ(angles[60], 180);
}

// ---------------------------------------------------------------------------
// adapt_geometry

TEST_F(KexMatch, AdaptGeometryCentresA64By128ProbeOnA96By96Grid)
{
    ASSERT_EQ(configure_sensor(0, KEX_SIDE_PROBE), 0);  // 64 x 128
    ProbeFeatures& p = state().probe;
    // Each cell gets a distinct value that encodes map, row and column. The +1 keeps every filled
    // cell non-zero, so zero padding stands apart.
    float* maps[] = {p.probe_smooth, p.probe_clarity, p.probe_amplitude, p.probe_mask,
                     p.probe_cos,    p.probe_sin,     p.probe_quad};
    for (int m = 0; m < 7; ++m)
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 64; ++x)
                at(maps[m], 64, x, y) = static_cast<float>(m * 100000 + y * 100 + x + 1);
    // Block maps hold 16 x 32 blocks with a row stride of 18.
    float* blocks[] = {p.block_c2, p.block_s2, p.block_mask};
    for (int m = 0; m < 3; ++m)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 16; ++x)
                blocks[m][y * 18 + x] = static_cast<float>(m * 10000 + y * 100 + x + 1);
    // Sensor 3 on the reference side sets the 96 x 96 target.
    ASSERT_EQ(configure_sensor(3, KEX_SIDE_REFERENCE), 0);  // 96 x 96
    ASSERT_EQ(adapt_geometry(), 0);
    EXPECT_EQ(state().grid_width, 96);
    EXPECT_EQ(state().grid_height, 96);
    // 96 x 96 cells plus the two spare columns per row.
    EXPECT_EQ(state().probe_cells, 98 * 96);
    for (int m = 0; m < 7; ++m)
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 98; ++x) {
                // 16 columns of zeros each side, probe rows 16..111.
                const float expect = x >= 16 && x < 80 ? static_cast<float>(m * 100000 + (y + 16) * 100 + (x - 16) + 1) : 0.0f;
                // The 64-wide probe gets (96 - 64) / 2 = 16 zero columns each side. Its 128 rows
                // are cropped to the middle 96, rows 16 to 111.
                ASSERT_EQ(at(maps[m], 96, x, y), expect) << m << " " << x << "," << y;
            }
    for (int m = 0; m < 3; ++m)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 26; ++x) {
                // Blocks are four cells, so the block maps shift by 4 in both axes and take a new
                // row stride of 26.
                const float expect = x >= 4 && x < 20 ? static_cast<float>(m * 10000 + (y + 4) * 100 + (x - 4) + 1) : 0.0f;
                ASSERT_EQ(blocks[m][y * 26 + x], expect) << m << " " << x << "," << y;
            }

    // Equal grids: nothing moves.
    const std::vector<float> before(p.probe_smooth, p.probe_smooth + KEX_MAX_GRID_CELLS);
    // The same 96 x 96 grid again, so the second adaptation has nothing to move.
    ASSERT_EQ(configure_sensor(18, KEX_SIDE_REFERENCE), 0);  // 96 x 96 as well
    ASSERT_EQ(adapt_geometry(), 0);
    // The maps are compared byte for byte with the copy taken before.
    EXPECT_EQ(0, std::memcmp(before.data(), p.probe_smooth, before.size() * sizeof(float)));
}

TEST_F(KexMatch, AdaptGeometryRefusesBeforeInitWithTheMapsUnchanged)
{
    ASSERT_EQ(configure_sensor(0, KEX_SIDE_PROBE), 0);
    ASSERT_EQ(configure_sensor(4, KEX_SIDE_REFERENCE), 0);
    // After kex_finish the adaptation refuses, and the grid stays at the probe's 64 x 128.
    kex_finish();
    EXPECT_EQ(adapt_geometry(), -1);
    EXPECT_EQ(state().grid_width, 64);
    EXPECT_EQ(state().grid_height, 128);
}

// ---------------------------------------------------------------------------
// Coarse alignment

TEST_F(KexMatch, CoarseAlignmentFindsATurnedAndMovedPrint)
{
    // The template's neighbourhood of candidate 0, turned 12 degrees about it
    // and moved (5, -3) cells, is found at +-12 +-6 degrees (rotate_window's
    // convention) and within a cell of the shift.
    const auto& sp = finger_a();
    // A type 2 template of finger a. Building it also leaves its candidate positions in the engine
    // state.
    const auto t = build(3, 2, sp.working);
    ASSERT_FALSE(t.empty());
    const int cand_x = state().tmpl.tmpl_cand_x[0], cand_y = state().tmpl.tmpl_cand_y[0];
    const int wcx = cx, wcy = cy;
    double px = 0, py = 0, ux = 0, uy = 0;
    // The candidate cell and its diagonal neighbour are converted to working pixels to measure one
    // cell's size.
    kex_test::grid_to_working(3, wcx, wcy, cand_x, cand_y, &px, &py);
    kex_test::grid_to_working(3, wcx, wcy, cand_x + 1, cand_y + 1, &ux, &uy);
    const double cell = ux - px;  // working pixels a cell (3 for sensor 3)
    for (double angle : {12.0, -12.0}) {
        SCOPED_TRACE("angle " + std::to_string(angle));
        // The working image is turned about the candidate and moved by 5 and -3 cells.
        const auto turned =
            kex_test::turn_working(sp.working, sp.work_width, sp.work_height, px, py, angle, 5 * cell, -3 * cell);
        ASSERT_EQ(extract(3, turned, 0, 2), 1);
        ASSERT_EQ(load_template(t.data()), 0);
        // Reloading the template must restore its own candidate 0, not one from the turned probe.
        ASSERT_EQ(state().tmpl.tmpl_cand_x[0], cand_x);
        set_block_grid();
        CoarseAlignment c;
        coarse_align(1, &c);
        EXPECT_GT(c.strength, 0.3f);
        // Six degrees is the step of coarse_angles, so the found angle may be off by one step.
        EXPECT_NEAR(c.angle, angle, 6.0);
        EXPECT_NEAR(c.dx, 5.0, 1.0);
        EXPECT_NEAR(c.dy, -3.0, 1.0);
        // Coarse alignment leaves the scale at 1 on both axes.
        EXPECT_EQ(c.scale_x, 1.0f);
        EXPECT_EQ(c.scale_y, 1.0f);
    }
}

// Template and probe maps for the coarse search, written by hand: a uniform
// orientation (so every block response is 1 and the search starts at block
// (1, 1)) and a blob off the candidate at (10, 10).
class KexCoarse : public KexMatch {
protected:
    void SetUp() override
    {
        KexMatch::SetUp();
        ASSERT_EQ(configure_sensor(3, KEX_SIDE_PROBE), 0);
        KexEngineState& s = state();
        // A type 2 reference is assumed, matching the templates used elsewhere for coarse tests.
        s.ref_type = 2;
        ProbeFeatures& p = s.probe;
        TemplateFeatures& t = s.tmpl;
        // Uniform orientation, full mask and clarity 5 everywhere leave the blob as the only
        // structure.
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                at(t.ref_c2, 96, x, y) = 1.0f;
                at(p.probe_mask, 96, x, y) = 1.0f;
                at(p.probe_clarity, 96, x, y) = 5.0f;
            }
        // 24 block rows of 26 floats, padding included.
        for (int i = 0; i < 26 * 24; ++i) {
            p.block_c2[i] = 1.0f;
            p.block_mask[i] = 1.0f;
        }
        // Every candidate sits at (10, 10), so each one searches the same window.
        for (int k = 0; k < KEX_CANDIDATES; ++k) {
            t.tmpl_cand_x[k] = 10;
            t.tmpl_cand_y[k] = 10;
        }
        set_block_grid();
    }
    // A Gaussian blob of height 10 at (x, y).
    static void blob(float* map, double x, double y)
    {
        // The blob's height is 10 at its centre and falls as exp(-d² / 1.5).
        for (int v = 0; v < 96; ++v)
            for (int u = 0; u < 96; ++u)
                at(map, 96, u, v) += static_cast<float>(10.0 * std::exp(-((u - x) * (u - x) + (v - y) * (v - y)) / 1.5));
    }
};

TEST_F(KexCoarse, AnAngleWithoutSignalKeepsTheAlignmentFoundBefore)
{
    // The blob lies at (+8, +8) from the candidate: inside the energy square
    // (window rows and columns 6..24) unturned, outside it turned 30 degrees.
    TemplateFeatures& t = state().tmpl;
    // The same blob goes in template and probe at (18, 18), 8 cells right and down from the
    // candidate.
    blob(t.ref_map, 18, 18);
    blob(state().probe.probe_smooth, 18, 18);
    // The template's window around the candidate (10, 10): cell (u, v) is
    // map cell (u - 6, v - 6).
    float* window = grid(32, 32);
    float* turned = grid(32, 32);
    // Copying with an offset of 6 puts the candidate (10, 10) at the window centre (16, 16).
    for (int v = 6; v < 32; ++v)
        for (int u = 6; u < 32; ++u)
            at(window, 32, u, v) = at(t.ref_map, 96, u - 6, v - 6);
    // The energy of the turned window inside the 6 to 24 square, the region the coarse search
    // reads.
    auto energy = [&](float angle) {
        rotate_window(window, turned, 32, 32, 16, 16, angle, 1.0f);
        float e = 0;
        for (int v = 6; v <= 24; ++v)
            for (int u = 6; u <= 24; ++u)
                e += at(turned, 32, u, v) * at(turned, 32, u, v);
        return e;
    };
    // These two assertions check the fixture itself: signal unturned, none at 30 degrees.
    ASSERT_GT(energy(0), 20.0f);
    ASSERT_LE(energy(30), 20.0f) << "the fixture must lose its signal at the last angle";

    CoarseAlignment c;
    coarse_align(1, &c);
    // A later angle without signal must not replace the alignment found near 0.
    EXPECT_GT(c.strength, 0.2f) << "the last angle must not wipe out the alignment near 0";
    EXPECT_LE(std::abs(c.angle), 6.0f);
    EXPECT_LE(std::abs(c.dx), 1.0f);
    EXPECT_LE(std::abs(c.dy), 1.0f);

    // No signal at any angle: -1.
    std::fill(t.ref_map, t.ref_map + KEX_MAX_GRID_CELLS, 0.0f);
    // With no template signal at any angle, the strength is -1.
    coarse_align(1, &c);
    EXPECT_EQ(c.strength, -1.0f);
}

TEST_F(KexCoarse, ReferenceWeightsTurnWithTheWindow)
{
    float* c2 = grid(32, 32, 0.5f);
    float* s2 = grid(32, 32, 0.25f);
    // The cell 10 cells right of and 10 above the centre (16, 16).
    at(c2, 32, 26, 6) = 3.0f;  // the unturned sample of (ox, oy) = (+1, -1)
    // At 0.05 degrees the sample still lands on the marked cell.
    reference_weights(c2, s2, 32, 32, 10, 0.05f);
    const MatchWork& wk = state().work;
    EXPECT_EQ(wk.weight_a[6], 3.0f);  // right column, top
    // The second weight reads s2 at the same cell, unchanged by so small a turn.
    EXPECT_EQ(wk.weight_b[6], 0.25f);
    EXPECT_EQ(wk.weight_a[4], 0.5f);
    reference_weights(c2, s2, 32, 32, 10, 90.0f);
    // Turned a quarter: (+1, -1) samples (16 + 10, 16 + 10), no longer the marked cell.
    const float a = 90.0f * 0.0174533f;
    // The weights are the (c2, s2) pair turned by the angle: a = cos * c2 + sin * s2, b = cos * s2
    // - sin * c2. At 90 degrees this gives about 0.25 and -0.5.
    EXPECT_NEAR(wk.weight_a[6], std::cos(a) * 0.5f + std::sin(a) * 0.25f, 1e-6);
    EXPECT_NEAR(wk.weight_b[6], std::cos(a) * 0.25f - std::sin(a) * 0.5f, 1e-6);
}

TEST_F(KexCoarse, ReferenceResponseNeedsSixValidNeighbours)
{
    float* c2 = grid(32, 32, 1.0f);
    float* s2 = grid(32, 32, 0.0f);
    // With c2 at 1, s2 at 0 and no turn, every valid block responds with exactly 1.
    reference_weights(c2, s2, 32, 32, 10, 0.0f);
    ProbeFeatures& p = state().probe;
    // Only a band of blocks is valid: rows 4..6 keep 3 of the 9 neighbours.
    std::fill(p.block_mask, p.block_mask + 26 * 24, 0.0f);
    // A full-width band of block rows 4 to 6 gives each block inside it only three valid
    // neighbours.
    for (int r = 4; r <= 6; ++r)
        for (int c = 0; c < 24; ++c)
            p.block_mask[r * 26 + c] = 1.0f;
    // A 7 x 7 square of valid blocks, rows 10 to 16 and columns 8 to 14.
    for (int r = 10; r <= 16; ++r)
        for (int c = 8; c <= 14; ++c)
            p.block_mask[r * 26 + c] = 1.0f;
    float* map = state().work.response;
    float peak = 0;
    int px = -1, py = -1;
    reference_response(map, &peak, &px, &py);
    EXPECT_EQ(map[5 * 26 + 10], 0.0f) << "three neighbours are too few";
    EXPECT_EQ(map[13 * 26 + 11], 1.0f) << "all nine";
    EXPECT_EQ(map[10 * 26 + 11], 1.0f) << "six of nine";
    EXPECT_EQ(map[10 * 26 + 10], 0.0f) << "four of nine";
    EXPECT_EQ(peak, 1.0f);
    // The first of the equal peaks in row order: block (11, 10).
    EXPECT_EQ(px, 4 * 11);
    EXPECT_EQ(py, 4 * 10);
}

// ---------------------------------------------------------------------------
// Whole comparisons

TEST_F(KexMatch, EachTypeScoresItsOwnFingerHighAndAnotherLow)
{
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        const auto ta = build(3, type, finger_a().working);
        const auto tb = build(3, type, finger_b().working);
        ASSERT_FALSE(ta.empty());
        ASSERT_FALSE(tb.empty());
        // One probe of the moved finger is compared with both templates.
        ASSERT_EQ(extract(3, finger_a_moved().working, 0, type), 1);
        float genuine = -1, impostor = -1;
        ASSERT_EQ(compare(ta, &genuine), 0);
        ASSERT_EQ(compare(tb, &impostor), 0);
        EXPECT_GT(genuine, 0.9f);
        EXPECT_LT(impostor, 0.35f);
        // Scores stay within the 0 to 1.5 clamp of the candidate score.
        EXPECT_LE(genuine, 1.5f);
        EXPECT_GE(impostor, 0.0f);
    }
}

TEST_F(KexMatch, AComparisonScoresTheSameOnAFreshEngineAndAfterOthers)
{
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        const auto ta = build(3, type, finger_a().working);
        const auto tb = build(3, type, finger_b().working);
        ASSERT_EQ(extract(3, finger_a_moved().working, 0, type), 1);
        float first = -1, again = -1, other = -1;
        ASSERT_EQ(compare(ta, &first), 0);
        // A comparison with another template runs in between, to expose any state it leaves
        // behind.
        ASSERT_EQ(compare(tb, &other), 0);
        ASSERT_EQ(compare(ta, &again), 0);
        // Exact equality is required: nothing left from earlier comparisons may change the result.
        EXPECT_EQ(first, again);

        // A fresh engine: everything built and extracted anew.
        kex_reset_state();
        ASSERT_EQ(kex_init(), 0);
        const auto ta2 = build(3, type, finger_a().working);
        // The template bytes are identical on a fresh engine, so building depends on nothing
        // earlier.
        ASSERT_EQ(ta2, ta);
        ASSERT_EQ(extract(3, finger_a_moved().working, 0, type), 1);
        float fresh = -1;
        ASSERT_EQ(compare(ta2, &fresh), 0);
        EXPECT_EQ(fresh, first);
    }
}

TEST_F(KexMatch, TheStopScoreEndsAtTheFirstCandidateReachingIt)
{
    WorkingFolder folder;
    ASSERT_TRUE(folder.ok());
    // The finger folder must exist for dumps to be written.
    std::filesystem::create_directory("finger");
    const auto t = build(3, 2, finger_a().working);
    ASSERT_EQ(extract(3, finger_a_moved().working, 0, 2), 1);
    // One stage-1 record a candidate tried.
    const long record = 6 * 4 + 4L * (3 * 98 * 96 + 26 * 24 + 1 + KEX_WINDOW_FLOATS + 4);

    float all = -1, fast = -1;
    // The first setting of kex_setout turns dumps on.
    kex_setout(1, 0);
    ASSERT_EQ(compare(t, &all), 0);
    // Three records mean all three candidates were tried.
    EXPECT_EQ(WorkingFolder::file_size("finger/stage1.dat"), 3 * record);
    // A stop score of 1 ends the comparison at the first candidate that reaches it.
    kex_setthresh(1);
    ASSERT_EQ(compare(t, &fast), 0);
    // The file holds only this comparison's single record, so each comparison rewrites the dump
    // rather than appending to it.
    EXPECT_EQ(WorkingFolder::file_size("finger/stage1.dat"), record);
    EXPECT_GE(fast, 0.7f);
    EXPECT_GE(all, fast) << "the best of three";
    EXPECT_EQ(state().dump_enabled, 1);
}

TEST_F(KexMatch, RotationLimitsOutsideTheRangeStillCompare)
{
    const auto t = build(3, 2, finger_a().working);
    ASSERT_EQ(extract(3, finger_a_moved().working, 0, 2), 1);
    float at0 = -1, negative = -1, huge = -1;
    // A limit of 0 sets the baseline that the negative limit must reproduce.
    kex_setlim(0);
    ASSERT_EQ(compare(t, &at0), 0);
    kex_setlim(-5);
    EXPECT_EQ(state().rot_limit_deg, -5) << "stored as given";
    ASSERT_EQ(compare(t, &negative), 0);
    EXPECT_EQ(negative, at0) << "a negative limit tries angle 0";
    EXPECT_GT(negative, 0.9f);
    // The largest int is held to the ±180 range, as coarse_angles shows, and the genuine pair
    // still matches.
    kex_setlim(std::numeric_limits<int>::max());
    ASSERT_EQ(compare(t, &huge), 0);
    EXPECT_GT(huge, 0.9f);
}

TEST_F(KexMatch, RingValuesAreTheComparedTemplatesOwn)
{
    // A probe in which no candidate aligns: the ring values are still the
    // template's, not those of the template compared before.
    const auto t = build(3, 1, finger_a().working);
    // A flat grey image gives a probe in which no candidate aligns.
    ASSERT_EQ(extract(3, std::vector<std::uint8_t>(300 * 300, 128), 0, 1), 1);
    ASSERT_EQ(load_template(t.data()), 0);
    // Filling with 0.9 makes any ring value left unrecomputed visible.
    for (float& v : state().tmpl.search_ring)
        v = 0.9f;
    float score = -1;
    ASSERT_EQ(match_template(&score), 0);
    EXPECT_EQ(score, 0.0f);
    set_block_grid();
    const BlockGrid& g = state().block_grid;
    for (int k = 0; k < KEX_MAX_BLOCKS; ++k) {
        float expect = 0.0f;
        if (k < g.count) {
            // Block k sits at column k % cols and row k / cols of the block grid. Entries beyond
            // the grid count are expected to be 0.
            ASSERT_EQ(local_band_spectrum(g.origin_x + (k % g.cols) * g.step_x, g.origin_y + (k / g.cols) * g.step_y,
                                          &expect),
                      0);
        }
        EXPECT_EQ(state().tmpl.search_ring[k], expect) << k;
    }
}

TEST_F(KexMatch, DegenerateProbesGiveFiniteScores)
{
    const auto t = build(3, 2, finger_a().working);
    ASSERT_EQ(extract(3, finger_a_moved().working, 0, 2), 1);
    ProbeFeatures& p = state().probe;
    const std::size_t n = state().probe_cells;
    // Huge amplitudes (the phase index then runs far below 0 and above 255).
    for (float scale : {-1e30f, 1e30f, -3e5f}) {
        // Every probe amplitude is set to one extreme value, including negative ones.
        for (std::size_t i = 0; i < n; ++i)
            p.probe_amplitude[i] = scale;
        float score = -1;
        ASSERT_EQ(compare(t, &score), 0);
        EXPECT_TRUE(std::isfinite(score)) << scale;
        EXPECT_GE(score, 0.0f);
        EXPECT_LE(score, 1.5f);
    }
    // A probe without any ridge signal.
    for (float* m : {p.probe_smooth, p.probe_quad, p.probe_cos, p.probe_sin, p.probe_amplitude})
        std::fill(m, m + n, 0.0f);
    float score = -1;
    ASSERT_EQ(compare(t, &score), 0);
    // With all ridge maps at zero, the comparison still succeeds and scores exactly 0.
    EXPECT_EQ(score, 0.0f);
}

TEST_F(KexMatch, AComparisonRefusesWhatItCannotCompare)
{
    const auto t3 = build(3, 3, finger_a().working);
    ASSERT_EQ(extract(3, finger_a_moved().working, 0, 3), 1);
    float score = 5.0f;
    ASSERT_EQ(load_template(t3.data()), 0);
    // A null score pointer is refused.
    EXPECT_EQ(match_template(nullptr), -1);
    // A probe on another grid must be adapted first.
    ASSERT_EQ(configure_sensor(4, KEX_SIDE_REFERENCE), 0);
    // The reference side now describes sensor 4, so the probe's grid no longer matches. The
    // comparison refuses and leaves the score untouched.
    EXPECT_EQ(match_template(&score), -1);
    EXPECT_EQ(score, 5.0f);
    // A TYPE 3 body that no longer decodes (its patch area moved off the grid).
    ASSERT_EQ(load_template(t3.data()), 0);
    // Setting PATCH_X0 to 250 moves the patch area off the grid, so the body no longer decodes.
    state().template_buffer[kex_header::PATCH_X0] = 250;
    EXPECT_EQ(match_template(&score), -1);
    EXPECT_EQ(score, 5.0f);
    kex_finish();
    // After kex_finish every comparison is refused.
    EXPECT_EQ(match_template(&score), -1);
}

TEST_F(KexMatch, AComparisonAllocatesNothing)
{
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        const auto t = build(3, type, finger_b().working);
        ASSERT_EQ(extract(3, finger_a_moved().working, 0, type), 1);
        ASSERT_EQ(load_template(t.data()), 0);
        // Only allocations made from here on are counted. Template loading and extraction happen
        // before.
        const long before = engine_allocation_count();
        float score = -1;
        ASSERT_EQ(match_template(&score), 0);
        // Two runs in a row check that the second needs no new allocation either.
        ASSERT_EQ(match_template(&score), 0);
        EXPECT_EQ(engine_allocation_count(), before);
        EXPECT_LT(state().arena.high_water, KEX_WORK_ARENA_BYTES);
        // A top of 0 means the work arena was fully released after the comparison.
        EXPECT_EQ(state().arena.top, 0u);
    }
}

TEST_F(KexMatch, AFailureAtAnyAllocationOfAFirstComparisonGivesMinusOne)
{
    // A TYPE 3 template of sensor 4 (96 x 128) against a probe of sensor 3 on a
    // fresh engine: the comparison decodes the body on a grid that no transform
    // was planned for yet.
    const auto sp4 = print(4, PrintClass::LeftLoop, 11);
    // Sensor 4's 96 x 128 grid differs from the probe's, so the comparison decodes on a new grid.
    const auto t = build(4, 3, sp4.working);
    ASSERT_FALSE(t.empty());
    kex_reset_state();
    ASSERT_EQ(kex_init(), 0);
    ASSERT_EQ(extract(3, finger_a_moved().working, 0, 3), 1);
    ASSERT_EQ(load_template(t.data()), 0);
    // The sensor 3 probe is moved onto the template's 96 x 128 grid before matching.
    ASSERT_EQ(adapt_geometry(), 0);
    const long live = engine_live_allocations();
    int nth = 1;
    float score = -1;
    // The nth allocation is failed, for n = 1, 2, and so on, until a comparison runs without
    // hitting one.
    for (;; ++nth) {
        engine_fail_allocation(nth);
        const int r = match_template(&score);
        engine_fail_allocation(0);
        // Each failed attempt must release whatever it had already allocated.
        EXPECT_EQ(engine_live_allocations(), live) << nth;
        if (r == 0)
            break;
        EXPECT_EQ(r, -1);
        // A failed comparison writes -1 into the score.
        EXPECT_EQ(score, -1.0f) << "no score on a failure";
        ASSERT_LT(nth, 100);
    }
    EXPECT_GT(nth, 1) << "the first use plans the 96 x 128 transforms";
    EXPECT_GE(score, 0.0f);
}

// ---------------------------------------------------------------------------
// Dumps and evaluation logs

TEST_F(KexMatch, ComparisonDumpsHaveTheirLengthsAndSwitchOffWithoutTheFolder)
{
    WorkingFolder folder;
    ASSERT_TRUE(folder.ok());
    const auto t = build(3, 2, finger_a().working);
    ASSERT_EQ(extract(3, finger_a_moved().working, 0, 2), 1);
    // This first comparison runs without the finger folder, so nothing is dumped.
    float quiet = -1;
    ASSERT_EQ(compare(t, &quiet), 0);

    std::filesystem::create_directory("finger");
    kex_setout(1, 0);
    float dumped = -1;
    ASSERT_EQ(compare(t, &dumped), 0);
    // Dumping must not change the score.
    EXPECT_EQ(dumped, quiet);
    const long cells = 98 * 96;
    // Two ints, the 96 x 96 grid size, then three float maps of 98 x 96 cells: 8 + 12 * 9408 =
    // 112904 bytes.
    const long head = 8 + 4 * 3 * cells;
    const long coarse = 4 + 7 * 4;
    // Worked total: each candidate adds 32 + 2168 = 2200 bytes, so the file is 112904 + 3 * 2200 =
    // 119504 bytes.
    const long fine = 4 + 36 * 10 * 4 + 4 + 36 * 5 * 4;
    // Every candidate of this pair aligns and is scored in full.
    EXPECT_EQ(WorkingFolder::file_size("finger/global.dat"), head + 3 * (coarse + fine));
    EXPECT_EQ(WorkingFolder::leading_ints("finger/global.dat", 2), (std::vector<std::int32_t>{96, 96}));

    // Removing the folder makes the next dump impossible to open.
    std::filesystem::remove_all("finger");
    float after = -1;
    ASSERT_EQ(compare(t, &after), 0);
    // The failed open switches dumping off, and the comparison still succeeds with the same score.
    EXPECT_EQ(state().dump_enabled, 0);
    EXPECT_EQ(after, quiet);
    EXPECT_FALSE(std::filesystem::exists("finger"));
}

class KexLogs : public KexMatch {
protected:
    void SetUp() override
    {
        KexMatch::SetUp();
        // The folder is created after the base setup and destroyed before the base teardown. The
        // working folder is therefore restored before the engine is reset and checked for leaks.
        folder_ = std::make_unique<WorkingFolder>();
        ASSERT_TRUE(folder_->ok());
    }
    void TearDown() override
    {
        folder_.reset();
        KexMatch::TearDown();
    }
    // A template of finger a named `name`, compared with the probe named `probe`.
    float compare_named(const char* probe, const char* name, const std::vector<std::uint8_t>& working)
    {
        std::vector<std::uint8_t> t = build(3, 2, finger_a().working);
        // The template carries its own name, and the probe's name is set separately below.
        EXPECT_EQ(kex_set_template_NAME(t.data(), name), 0);
        EXPECT_EQ(extract(3, working, 0, 2), 1);
        kex_setname(probe, 0);
        float score = -1;
        EXPECT_EQ(compare(t, &score), 0);
        return score;
    }
    std::unique_ptr<WorkingFolder> folder_;
};

TEST_F(KexLogs, PairsAreLoggedByTheirNames)
{
    // The second setting of kex_setout turns on evaluation logs.
    kex_setout(0, 1);
    // One record per comparison: a row of KEX_LOG_FLOATS floats for each of the 25 blocks.
    const long record = 25L * KEX_LOG_FLOATS * 4;  // 25 blocks on sensor 3
    // Names sharing the F0001 finger but differing in impression go to true.dat.
    EXPECT_GT(compare_named("F0001_1", "F0001_2", finger_a_moved().working), 0.0f);
    EXPECT_EQ(WorkingFolder::file_size("true.dat"), record);
    EXPECT_EQ(WorkingFolder::file_size("false.dat"), -1);
    // A different finger number goes to false.dat.
    EXPECT_GT(compare_named("F0001_1", "F0002_1", finger_a_moved().working), 0.0f);
    EXPECT_EQ(WorkingFolder::file_size("false.dat"), record);
    EXPECT_GT(compare_named("F0001_1", "F0001_1", finger_a_moved().working), 0.0f);
    EXPECT_GT(compare_named("F0001_1x", "F0001_1y", finger_a_moved().working), 0.0f);
    // Neither the identical names nor the pair differing only after "F0001_1" added a record.
    EXPECT_EQ(WorkingFolder::file_size("true.dat"), record) << "the same impression is not logged";
    EXPECT_EQ(WorkingFolder::file_size("false.dat"), record);

    // The records: 8 floats a block, the fifth 1 for a block that took part.
    std::vector<float> log(25 * KEX_LOG_FLOATS);
    std::FILE* f = std::fopen("true.dat", "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(log.data(), 4, log.size(), f), log.size());
    std::fclose(f);
    int used = 0;
    for (int b = 0; b < 25; ++b) {
        const float* r = &log[b * KEX_LOG_FLOATS];
        // A 1 in the fifth float marks a block that took part in the score.
        if (r[4] == 1.0f) {
            ++used;
            EXPECT_GE(r[0], 1.0f);  // mean clarity, raised to 1
            EXPECT_GE(r[1], 1.0f);  // block value
            EXPECT_GE(r[7], -1.0f);
        } else {
            for (int i = 0; i < KEX_LOG_FLOATS; ++i)
                EXPECT_EQ(r[i], 0.0f);
        }
    }
    // At least three blocks take part, the minimum the candidate score needs.
    EXPECT_GE(used, 3);
    // In processing order: nearest the candidate first.
    float last = 0.0f;
    // The sixth float never decreases along the used blocks, in the order they were written.
    for (int b = 0; b < 25; ++b)
        if (log[b * KEX_LOG_FLOATS + 4] == 1.0f) {
            EXPECT_GE(log[b * KEX_LOG_FLOATS + 5], last) << b;
            last = log[b * KEX_LOG_FLOATS + 5];
        }
}

TEST_F(KexLogs, NothingIsLoggedWhenNothingScoresAboveZero)
{
    kex_setout(0, 1);
    // A stop score of 1 is set. The impostor pair scores 0 here, so no record is written.
    kex_setthresh(1);
    EXPECT_EQ(compare_named("F0001_1", "F0002_1", finger_b().working), 0.0f);
    EXPECT_EQ(WorkingFolder::file_size("false.dat"), -1);
    // Writing nothing does not switch logging off.
    EXPECT_EQ(state().log_mode, 1);
}

TEST_F(KexLogs, ALogThatCannotBeOpenedSwitchesLoggingOff)
{
    // A directory named true.dat makes that log file impossible to open.
    std::filesystem::create_directory("true.dat");  // not openable as a file
    kex_setout(0, 1);
    const float logged = compare_named("F0001_1", "F0001_2", finger_a_moved().working);
    // A log that fails to open turns logging off for later comparisons.
    EXPECT_EQ(state().log_mode, 0);
    kex_setout(0, 0);
    // The score with logging off equals the score from the failed-log run.
    EXPECT_EQ(compare_named("F0001_1", "F0001_2", finger_a_moved().working), logged);
}

}  // namespace
