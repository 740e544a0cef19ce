// Feature extraction on plane waves, generated prints, a blank frame and
// small block-map fixtures; the dumps; failures at every allocation.
#include "kex_template_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using tessa::printgen::PrintClass;
const double kPi = 3.14159265358979323846;

using KexFeatures = KexEngine;

TEST_F(KexFeatures, PlaneWavesGiveTheDirectionAcrossTheRidges)
{
    // Sensor 3 samples 3 working pixels a cell in both directions: a period
    // of 10 pixels is 0.3 cycles a cell, inside the band.
    for (double angle : {0.0, 0.4, 1.0, kPi / 2, 2.2, 2.9}) {
        SCOPED_TRACE("angle " + std::to_string(angle));
        // extract returns 1 on success; the engine's state then holds the probe maps read below.
        ASSERT_EQ(extract(3, kex_test::plane_wave(300, 300, angle, 10.0)), 1);
        const auto& p = state().probe;
        const int a = state().grid_width, b = state().grid_height;
        double worst = 0;
        int cells = 0;
        // Only cells at least 8 in from the grid's edges are checked, away from edge effects.
        for (int y = 8; y < b - 8; ++y)
            for (int x = 8; x < a - 8; ++x) {
                const float c = grid_cell(p.probe_cos, a, x, y), s = grid_cell(p.probe_sin, a, x, y);
                EXPECT_NEAR(c * c + s * s, 1.0, 1e-4);
                // Directions are kept with a non-negative cosine, that is within −π/2..π/2.
                EXPECT_GE(c, 0.0f);
                // Directions are lines: compare the doubled angles.
                const double d = std::remainder(2.0 * std::atan2(s, c) - 2.0 * angle, 2.0 * kPi) / 2.0;
                worst = std::max(worst, std::abs(d));
                ++cells;
            }
        EXPECT_GT(cells, 0);
        EXPECT_LT(worst, 0.05);
        EXPECT_GT(foreground, 80.0f);  // the mask keeps clear of the grid's edges
        EXPECT_GT(quality, 50.0f);
    }
}

TEST_F(KexFeatures, GeneratedFramesInTheRawLayoutReLayOutToTheWorkingImage)
{
    for (int sensor = 0; sensor < KEX_SENSOR_COUNT; ++sensor) {
        SCOPED_TRACE("sensor " + std::to_string(sensor));
        const SensorGeometry* g = sensor_geometry(sensor);
        // (i × 7919) mod 251 makes neighbouring pixels differ, so any misplaced byte shows.
        std::vector<std::uint8_t> working(g->work_width * g->work_height);
        for (std::size_t i = 0; i < working.size(); ++i)
            working[i] = static_cast<std::uint8_t>((i * 7919) % 251);
        std::vector<std::uint8_t> raw = kex_test::working_to_raw(sensor, working);
        ASSERT_EQ(raw.size(), static_cast<std::size_t>(g->raw_width) * g->raw_height);
        ASSERT_EQ(configure_sensor(sensor, KEX_SIDE_PROBE), 0);
        // relayout_frame rewrites the raw buffer in place; the working image then fills its first
        // work_width × work_height bytes.
        ASSERT_EQ(relayout_frame(raw.data()), 0);
        int wrong = 0;
        for (int y = 0; y < g->work_height; ++y)
            for (int x = 0; x < g->work_width; ++x)
                wrong += raw[y * g->work_width + x] != working[y * g->work_width + x];
        // Sensors 0 and 1: the last pixel of each odd column shares its byte.
        EXPECT_EQ(wrong, sensor <= 1 ? g->work_width / 2 : 0);
    }
    double w, h;
    kex_test::working_mm(7, &w, &h);
    EXPECT_NEAR(w, 20.0, 0.01);
    EXPECT_NEAR(h, 25.0, 0.01);
}

TEST_F(KexFeatures, WithoutTheComputeFlagExtractionStopsAfterTheForeground)
{
    ASSERT_EQ(configure_sensor(4, KEX_SIDE_PROBE), 0);
    auto& p = state().probe;
    // Seeds the smoothed map and the reference x with marks that show whether the extraction wrote
    // them.
    std::fill(p.probe_smooth, p.probe_smooth + state().probe_cells, 0.25f);
    p.ref_x = -5;
    const auto wave = kex_test::plane_wave(256, 384, 0.7, 11.0);
    int x = -1, y = -1, spare = 77;
    float fg = -1, q = -1;
    // With the compute flag 0, only the centre (128, 192), half the 256 × 384 frame, and the
    // foreground are written; quality stays −1 and the seeded values stay put.
    ASSERT_EQ(extract_features(wave.data(), 256, 384, &x, &y, &spare, &fg, &q, 0, 0, 0), 1);
    EXPECT_EQ(x, 128);
    EXPECT_EQ(y, 192);
    EXPECT_EQ(spare, 77) << "never written";
    EXPECT_GT(fg, 80.0f);
    EXPECT_EQ(q, -1.0f);
    EXPECT_EQ(p.probe_smooth[500], 0.25f);
    EXPECT_EQ(p.ref_x, -5);
    // With the flag set, quality follows too, yet the third output is still left alone.
    ASSERT_EQ(extract_features(wave.data(), 256, 384, &x, &y, &spare, &fg, &q, 1, 0, 0), 1);
    EXPECT_EQ(spare, 77);
    EXPECT_GT(q, 50.0f);
    // A null frame is refused with −1.
    EXPECT_EQ(extract_features(nullptr, 256, 384, &x, &y, &spare, &fg, &q, 1, 0, 0), -1);
}

double distance_to_nearest(const std::vector<tessa::printgen::Point>& cores, int sensor, int cx, int cy, int x, int y)
{
    // 1e9 when there are no cores, so such a print never counts as a hit.
    double best = 1e9;
    for (const auto& c : cores) {
        double gx, gy;
        // Cores are in working pixels; the helper maps them to grid cells about (cx, cy) so they
        // can be compared with the reference point.
        kex_test::working_to_grid(sensor, cx, cy, c.x, c.y, &gx, &gy);
        best = std::min(best, std::hypot(gx - x, gy - y));
    }
    return best;
}

TEST_F(KexFeatures, ReferencePointLiesAtTheCoreOfLoopsAndWhorlsAndMovesWithTheFinger)
{
    // The core search finds whorls every time and misses the odd loop (about
    // 1 in 15 of the generated ones, measured over 120): at least 3 of each
    // 4 loops. Shifts in working pixels: 12 and 9 pixels are 4 and 3 cells on
    // sensor 3, 4.5 and 3.4 on sensor 4.
    const int shift_x = 12, shift_y = -9;
    for (int sensor : {3, 4})
        for (PrintClass cls : {PrintClass::LeftLoop, PrintClass::RightLoop, PrintClass::Whorl}) {
            const std::string what = "sensor " + std::to_string(sensor) + " " + tessa::printgen::PrintClassName(cls);
            int hits = 0;
            for (unsigned seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(what + " seed " + std::to_string(seed));
                const auto sp = kex_test::render_sensor_print(sensor, spec(cls, seed));
                ASSERT_EQ(extract(sensor, sp.working), 1);
                const int rx = state().probe.ref_x, ry = state().probe.ref_y;
                // A seed counts as a hit when the reference point lies within 8.5 cells of a core;
                // only a hit on seed 2 goes on to the shifted render.
                if (distance_to_nearest(sp.cores, sensor, cx, cy, rx, ry) > 8.5 || seed != 2) {
                    hits += distance_to_nearest(sp.cores, sensor, cx, cy, rx, ry) <= 8.5;
                    continue;
                }
                ++hits;
                const auto moved = kex_test::render_sensor_print(sensor, spec(cls, seed), shift_x, shift_y);
                ASSERT_EQ(extract(sensor, moved.working), 1);
                double gx0, gy0, gx1, gy1;
                kex_test::working_to_grid(sensor, cx, cy, 0, 0, &gx0, &gy0);
                kex_test::working_to_grid(sensor, cx, cy, shift_x, shift_y, &gx1, &gy1);
                // Still at the moved core; it moves on the 4-cell block lattice,
                // give or take one block.
                const auto& p = state().probe;
                EXPECT_LE(distance_to_nearest(moved.cores, sensor, cx, cy, p.ref_x, p.ref_y), 8.5);
                // The reference point must move by the shift converted to grid cells; the
                // tolerance of 6 allows one 4-cell block either way.
                EXPECT_NEAR(p.ref_x - rx, gx1 - gx0, 6.0);
                EXPECT_NEAR(p.ref_y - ry, gy1 - gy0, 6.0);
            }
            EXPECT_GE(hits, cls == PrintClass::Whorl ? 4 : 3) << what;
        }
}

bool all_finite(const float* m, int n)
{
    // Any NaN or infinity in the first n values makes this false.
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(m[i]))
            return false;
    return true;
}

TEST_F(KexFeatures, BlankFrameHasNoForegroundNoStrengthAndTheDefaultPoints)
{
    // sensor: reference point, candidate rows (column A/2 for all three)
    const struct {
        int sensor, ref_x, ref_y, cand_y[3];
    } rows[] = {{3, 48, 28, {48, 72, 24}}, {4, 48, 60, {64, 96, 32}}, {0, 32, 60, {64, 96, 32}}};
    const auto earlier = kex_test::render_sensor_print(3, spec(PrintClass::Whorl, 7));
    for (const auto& r : rows)
        for (std::uint8_t grey : {0, 128, 255}) {
            SCOPED_TRACE("sensor " + std::to_string(r.sensor) + " grey " + std::to_string(grey));
            const SensorGeometry* g = sensor_geometry(r.sensor);
            // An earlier print must leave nothing behind.
            ASSERT_EQ(extract(3, earlier.working), 1);
            ASSERT_GT(state().probe.cand_strength[2], 0.0f);
            // A frame of a single grey level: 0, 128 or 255.
            ASSERT_EQ(extract(r.sensor, std::vector<std::uint8_t>(g->work_width * g->work_height, grey)), 1);
            const auto& p = state().probe;
            EXPECT_EQ(foreground, 0.0f);
            EXPECT_EQ(quality, 0.0f);
            EXPECT_EQ(p.ref_x, r.ref_x);
            EXPECT_EQ(p.ref_y, r.ref_y);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(p.cand_strength[k], 0.0f) << k;
                EXPECT_EQ(p.cand_x[k], g->grid_width / 2) << k;
                EXPECT_EQ(p.cand_y[k], r.cand_y[k]) << k;
            }
            const int cells = state().probe_cells;
            for (const float* m : {p.probe_smooth, p.probe_quad, p.probe_clarity, p.probe_amplitude, p.probe_mask,
                                   p.probe_cos, p.probe_sin})
                EXPECT_TRUE(all_finite(m, cells));
            // The block maps are checked over their full fixed size, not just the probe cells.
            for (const float* m : {p.block_c2, p.block_s2, p.block_mask})
                EXPECT_TRUE(all_finite(m, KEX_BLOCK_MAP_CELLS));
            EXPECT_TRUE(all_finite(p.probe_search_scalars, 3));
        }
}

// Block-map fixtures of find_reference_points: 32 rows of 34 floats.
class KexCandidates : public KexFeatures {
protected:
    void SetUp() override
    {
        KexFeatures::SetUp();
        ASSERT_EQ(configure_sensor(3, KEX_SIDE_PROBE), 0);  // blocks 4..27 lie over the grid
        // c, s and valid start at zero: no block is valid until make_valid marks a region.
        c.assign(KEX_CORE_CELLS, 0.0f);
        s.assign(KEX_CORE_CELLS, 0.0f);
        valid.assign(KEX_CORE_CELLS, 0.0f);
    }
    void make_valid(int c0, int r0, int c1, int r1)
    {
        // Marks columns c0..c1 and rows r0..r1, both ends included.
        for (int r = r0; r <= r1; ++r)
            for (int col = c0; col <= c1; ++col)
                valid[r * KEX_CORE_STRIDE + col] = 1.0f;
    }
    // A 7 x 7 checkerboard of +-amp: the 7 x 7 variance peaks at its centre.
    void stamp(int col, int row, float amp)
    {
        // Writes only c, so s stays zero; the corners carry +amp, because dx + dy is even there.
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                c[(row + dy) * KEX_CORE_STRIDE + col + dx] = ((dx + dy) & 1) ? -amp : amp;
    }
    // The 49 cells hold 25 of +amp and 24 of −amp, so the mean is amp/49 and the variance amp² −
    // amp²/49². For amp 2 that is 4 − 4/2401 ≈ 3.9983.
    static float peak_variance(float amp) { return (49 * amp * amp - amp * amp / 49.0f) / 49.0f; }
    // The reference point at block (col, row).
    void reference_at(int col, int row)
    {
        // Block k sits at grid coordinate −16 + 4k, so block 4 is at 0 and block 27 at 92;
        // block_col and block_row undo this.
        state().probe.ref_x = -16 + 4 * col;
        state().probe.ref_y = -16 + 4 * row;
    }
    void run() { find_reference_points(c.data(), s.data(), valid.data()); }
    int block_col(int k) { return (state().probe.cand_x[k] + 16) / 4; }
    int block_row(int k) { return (state().probe.cand_y[k] + 16) / 4; }
    std::vector<float> c, s, valid;
};

TEST_F(KexCandidates, StrongestApartSlotsWithTheNearestToTheReferenceFirst)
{
    // Amplitudes close enough that a stamp's flank never beats another's peak.
    make_valid(4, 4, 27, 27);
    // The strongest, 3.0, at (10, 10), then 2.5 and 2.0.
    stamp(10, 10, 3.0f);
    stamp(22, 12, 2.5f);
    stamp(14, 22, 2.0f);
    reference_at(15, 23);  // nearest the weakest
    run();
    const auto& p = state().probe;
    // Slot 0 holds the candidate nearest the reference, here the weakest, at (14, 22).
    EXPECT_EQ(block_col(0), 14);
    EXPECT_EQ(block_row(0), 22);
    EXPECT_FLOAT_EQ(p.cand_strength[0], peak_variance(2.0f));
    EXPECT_EQ(block_col(1), 22);
    EXPECT_EQ(block_row(1), 12);
    EXPECT_FLOAT_EQ(p.cand_strength[1], peak_variance(2.5f));
    // Slot 2 was the strongest; it moved out of slot 0.
    EXPECT_EQ(block_col(2), 10);
    EXPECT_EQ(block_row(2), 10);
    EXPECT_FLOAT_EQ(p.cand_strength[2], peak_variance(3.0f));
}

TEST_F(KexCandidates, NoTwoSlotsWithinFourBlocks)
{
    make_valid(4, 4, 27, 27);
    stamp(12, 12, 3.0f);
    // Too near (12, 12) to take a slot beside it.
    stamp(14, 13, 2.5f);  // squared distance 5 from the first
    stamp(22, 22, 1.0f);
    reference_at(12, 12);
    run();
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            const int dx = block_col(i) - block_col(j), dy = block_row(i) - block_row(j);
            // The squared block distance must exceed 16, so candidates lie more than four blocks
            // apart.
            EXPECT_GT(dx * dx + dy * dy, 16) << i << " " << j;
        }
    EXPECT_EQ(block_col(0), 12);
    EXPECT_EQ(block_row(0), 12);
}

TEST_F(KexCandidates, EqualVariancesGoToTheFirstInScanOrder)
{
    make_valid(4, 4, 27, 27);
    stamp(10, 20, 2.0f);
    stamp(20, 10, 2.0f);
    reference_at(15, 15);  // as far from both: slot 0 stays
    run();
    // The scan reaches row 10 before row 20, so (20, 10) wins the tie for slot 0.
    EXPECT_EQ(block_col(0), 20);
    EXPECT_EQ(block_row(0), 10);
    EXPECT_EQ(block_col(1), 10);
    EXPECT_EQ(block_row(1), 20);
}

TEST_F(KexCandidates, ASlotWithoutAQualifyingBlockRepeatsThePreviousWithoutStrength)
{
    // Valid blocks 9 wide and 7 high: three inner blocks on one row, all
    // within four blocks of each other.
    make_valid(10, 10, 18, 16);
    // The 7 × 7 stamp fills columns 11..17 and rows 10..16 around block (14, 13).
    stamp(14, 13, 1.0f);
    reference_at(14, 13);
    // Leftover strengths that the run has to reset to 0.
    state().probe.cand_strength[1] = state().probe.cand_strength[2] = 0.5f;  // an earlier print's
    run();
    const auto& p = state().probe;
    EXPECT_GT(p.cand_strength[0], 0.0f);
    for (int k = 1; k < 3; ++k) {
        EXPECT_EQ(p.cand_x[k], p.cand_x[0]) << k;
        EXPECT_EQ(p.cand_y[k], p.cand_y[0]) << k;
        EXPECT_EQ(p.cand_strength[k], 0.0f) << k;
    }
}

TEST_F(KexFeatures, BlockValuesAreTheNinePointClarityMeanWhereTheMaskCoversThreeQuarters)
{
    ASSERT_EQ(configure_sensor(3, KEX_SIDE_PROBE), 0);
    set_block_grid();
    auto& p = state().probe;
    // a is the grid width used to index the maps.
    const int a = 96, cells = state().probe_cells;
    std::fill(p.probe_clarity, p.probe_clarity + cells, 0.0f);
    std::fill(p.probe_mask, p.probe_mask + cells, 1.0f);
    // Block 0 lies at (18, 18): its nine points (10..26 step 8) hold 1..9.
    int v = 1;
    for (int y = 10; y <= 26; y += 8)
        for (int x = 10; x <= 26; x += 8)
            grid_cell(p.probe_clarity, a, x, y) = static_cast<float>(v++);
    // Block 1 at (33, 18): its 20 x 20 window (23..42) covered 300 of 400.
    for (int y = 8; y < 28; ++y)
        for (int x = 23; x < 28; ++x)
            grid_cell(p.probe_mask, a, x, y) = 0.0f;
    // Block 1's centre is its only nonzero clarity point, so its nine-point mean is 9/9 = 1.
    grid_cell(p.probe_clarity, a, 33, 18) = 9.0f;
    // Block 2 at (48, 18): 299 of 400.
    for (int y = 8; y < 28; ++y)
        for (int x = 43; x < 48; ++x)
            grid_cell(p.probe_mask, a, x, y) = 0.0f;
    // One more masked cell inside block 2's window, columns 38..57 and rows 8..27, brings it to
    // 299 of 400, just short of three quarters.
    grid_cell(p.probe_mask, a, 50, 8) = 0.0f;
    grid_cell(p.probe_clarity, a, 48, 18) = 9.0f;
    state().tmpl.tmpl_blocks[30] = 7.0f;  // past the count: must be cleared
    compute_block_values();
    const auto& t = state().tmpl;
    // Block 0: (1 + 2 + … + 9) / 9 = 45/9 = 5.
    EXPECT_FLOAT_EQ(t.tmpl_blocks[0], 45.0f / 9.0f);
    EXPECT_FLOAT_EQ(t.tmpl_blocks[1], 1.0f);
    EXPECT_EQ(t.tmpl_blocks[2], 0.0f);
    EXPECT_EQ(t.tmpl_blocks[3], 0.0f);  // clarity 0 there
    for (int k = 25; k < KEX_MAX_BLOCKS; ++k)
        EXPECT_EQ(t.tmpl_blocks[k], 0.0f) << k;
}

// Runs in a fresh temporary working folder; back to the old one afterwards.
class KexDumps : public KexFeatures {
protected:
    void SetUp() override
    {
        KexFeatures::SetUp();
        folder_ = std::make_unique<WorkingFolder>();
        // The folder must be ready before any dump is written.
        ASSERT_TRUE(folder_->ok());
    }
    void TearDown() override
    {
        // Released first, so the old working folder is back before the base teardown runs.
        folder_.reset();
        KexFeatures::TearDown();
    }
    static long file_size(const char* path) { return WorkingFolder::file_size(path); }
    static int open_files()
    {
        // Counts the entries of /proc/self/fd; ".", ".." and the directory's own descriptor add a
        // constant, so only differences between counts matter.
        int n = 0;
        DIR* d = opendir("/proc/self/fd");
        while (d && readdir(d))
            ++n;
        if (d)
            closedir(d);
        return n;
    }
    std::unique_ptr<WorkingFolder> folder_;
};

TEST_F(KexDumps, OneExtractionWritesRawAndRefOfTheirLengths)
{
    const auto sp = kex_test::render_sensor_print(3, spec(PrintClass::Whorl, 2));
    ASSERT_EQ(extract(3, sp.working), 1);
    // A copy of the probe from an extraction without dumps, for comparison once dumping has run.
    const auto quiet = state().probe;
    const std::vector<float> quiet_smooth(quiet.probe_smooth, quiet.probe_smooth + state().probe_cells);

    std::filesystem::create_directory("finger");
    // kex_setout(1, 0) switches dumping on; the files go into the finger folder, which has to
    // exist.
    kex_setout(1, 0);
    ASSERT_EQ(extract(3, sp.working, 1, 3), -1) << "a build must be of comp_type";
    kex_setcomp(3);
    ASSERT_EQ(extract(3, sp.working, 1, 3), 1);
    EXPECT_EQ(state().dump_enabled, 1);
    // With 98 × 96 = 9408: 72 + 44 × 9408 = 414024 and 26128 + 4 × 9408 = 63760.
    EXPECT_EQ(file_size("finger/raw.dat"), 72 + 44L * 98 * 96);
    EXPECT_EQ(file_size("finger/ref.dat"), 26128 + 4L * 98 * 96);
    EXPECT_EQ(file_size("finger/raw.dat"), 414024);
    EXPECT_EQ(file_size("finger/ref.dat"), 63760);
    // raw.dat starts with two 32-bit integers, both 96.
    EXPECT_EQ(WorkingFolder::leading_ints("finger/raw.dat", 2), (std::vector<std::int32_t>{96, 96}));

    // Without the folder dumping switches off and the features are the same.
    std::filesystem::remove_all("finger");
    ASSERT_EQ(extract(3, sp.working), 1);
    EXPECT_EQ(state().dump_enabled, 0);
    EXPECT_EQ(state().probe.ref_x, quiet.ref_x);
    EXPECT_EQ(state().probe.ref_y, quiet.ref_y);
    // Dumping must not change the features: the smoothed map matches the quiet run byte for byte.
    EXPECT_EQ(0, std::memcmp(state().probe.probe_smooth, quiet_smooth.data(), quiet_smooth.size() * sizeof(float)));
    // Extraction does not create the folder.
    EXPECT_FALSE(std::filesystem::exists("finger"));
}

TEST_F(KexDumps, AFailureAtAnyAllocationGivesMinusOneLeaksNothingAndClosesTheDumps)
{
    const auto sp = kex_test::render_sensor_print(4, spec(PrintClass::RightLoop, 3));
    std::filesystem::create_directory("finger");
    for (int type = 0; type < 4; ++type) {
        kex_setcomp(type);
        ASSERT_EQ(extract(4, sp.working, 1), 1);  // transform plans made
        // The template that a successful build of this type writes, kept to compare against after
        // the failures.
        const std::vector<std::uint8_t> good(state().template_buffer, state().template_buffer + state().template_bytes);
        // Baselines taken after a good run: live engine allocations and open descriptors.
        const long live = engine_live_allocations();
        const int files = open_files();
        int failures = 0;
        for (int nth = 1;; ++nth) {
            // Dumping is switched on again before every attempt, so each one also opens the dump
            // files.
            kex_setout(1, 0);
            // Fails the nth allocation of the next extraction; 0 turns injection off again before
            // the checks.
            engine_fail_allocation(nth);
            const int r = extract(4, sp.working, 1);
            engine_fail_allocation(0);
            EXPECT_EQ(engine_live_allocations(), live) << "type " << type << " allocation " << nth;
            EXPECT_EQ(open_files(), files) << "type " << type << " allocation " << nth;
            // The first nth at which extraction succeeds means every allocation before it has been
            // failed once.
            if (r == 1)
                break;
            EXPECT_EQ(r, -1);
            ++failures;
            // Stops a run-away loop if extraction never succeeds.
            ASSERT_LT(nth, 500);
        }
        // More than 10 distinct allocation points must have been exercised.
        EXPECT_GT(failures, 10) << "type " << type;
        // Once nothing fails, the build is as before.
        EXPECT_EQ(0, std::memcmp(state().template_buffer, good.data(), good.size())) << "type " << type;
    }
}

}  // namespace
