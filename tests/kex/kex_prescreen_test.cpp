// The search prescreen: the quadratic-form distance (loaded and straight from
// a template's bytes), the selection of the nearest, and the correlation of
// the search maps with the probe around the expected place.
#include "kex_match_fixture.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace {

using KexPrescreen = KexMatch;

TEST_F(KexPrescreen, ClaritiesOfOneOrLessLeaveTheScalarTerms)
{
    KexEngineState& s = state();
    s.ref_type = 3;
    ProbeFeatures& p = s.probe;
    TemplateFeatures& t = s.tmpl;
    // Template minus probe gives scalar differences 0.5, 0.25 and 0, and alignment differences
    // 0.2, 0.3 and 0.4, which are the five terms of d below.
    const float probe_scalars[3] = {1.0f, 2.0f, 0.0f}, tmpl_scalars[3] = {1.5f, 2.25f, 0.0f};
    const float probe_align[3] = {0.1f, 0.1f, 0.1f}, tmpl_align[3] = {0.3f, 0.4f, 0.5f};
    for (int i = 0; i < 3; ++i) {
        p.probe_search_scalars[i] = probe_scalars[i];
        t.search_scalars[i] = tmpl_scalars[i];
        p.probe_search_align[i] = probe_align[i];
        t.search_align[i] = tmpl_align[i];
        // Every probe clarity starts at 2, so in the first case only the template's clarities
        // decide which terms count.
        p.probe_search_clarity[i] = 2.0f;
    }
    // 1124.37 x 0.5^2 + 2 x 619.942 x 0.5 x 0.25 + 14681.2 x 0.25^2
    t.search_clarity[0] = 1.0f;
    // Template clarity 0 is exactly 1, so the alignment terms drop out. The distance is the 2 x 2
    // scalar block of m: 1124.37 x 0.25 + 2 x 619.942 x 0.125 + 14681.2 x 0.0625 = 281.0925 +
    // 154.9855 + 917.575 = 1353.653.
    t.search_clarity[1] = 0.5f;
    t.search_clarity[2] = 1.0f;
    EXPECT_NEAR(prescreen_distance(), 1353.653, 1e-3);
    // The probe's clarity counts the same way.
    for (float& c : t.search_clarity)
        c = 2.0f;
    // The template clarities now all pass 1, so the drop to the scalar terms comes only from the
    // probe's 0.9.
    for (float& c : p.probe_search_clarity)
        c = 0.9f;
    EXPECT_NEAR(prescreen_distance(), 1353.653, 1e-3);

    // All five terms once both clarities pass 1.
    for (float& c : p.probe_search_clarity)
        c = 1.5f;
    // The symmetric 5 x 5 weights. Rows and columns are scalar 0, scalar 1, then alignment 0 to 2.
    // The upper-left 2 x 2 block is the one used in the scalar-only case.
    const double m[5][5] = {{1124.37, 619.942, -59.4159, -32.9753, -47.2954},
                            {619.942, 14681.2, 211.652, 169.525, -18.7956},
                            {-59.4159, 211.652, 620.157, 78.3774, 56.3158},
                            {-32.9753, 169.525, 78.3774, 441.834, 38.9562},
                            {-47.2954, -18.7956, 56.3158, 38.9562, 627.995}};
    // The same differences as above, with the zero third scalar left out; the full distance is d'
    // m d.
    const double d[5] = {0.5, 0.25, 0.2, 0.3, 0.4};
    double expect = 0;
    for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 5; ++k)
            expect += d[r] * m[r][k] * d[k];
    EXPECT_NEAR(prescreen_distance(), expect, 1e-3);
    // A TYPE 2 reference has no search terms, and the distance reports -1 in place of a value.
    s.ref_type = 2;
    EXPECT_EQ(prescreen_distance(), -1.0f);
}

TEST_F(KexPrescreen, DistanceStraightFromTheBytesEqualsTheLoadedOne)
{
    const auto ta = build(3, 3, finger_a().working);
    const auto tb = build(3, 3, finger_b().working);
    // The probe comes from a moved capture of finger A on sensor 3. Both templates are then
    // measured against that one probe.
    ASSERT_EQ(extract(3, finger_a_moved().working, 0, 3), 1);
    for (const auto* t : {&ta, &tb}) {
        float direct = -1;
        ASSERT_EQ(template_prescreen_distance(t->data(), &direct), 0);
        ASSERT_EQ(load_template(t->data()), 0);
        // Exact equality holds because the byte path and the loaded path must give the same float,
        // not merely a close one.
        EXPECT_EQ(direct, prescreen_distance());
        EXPECT_GE(direct, 0.0f);
    }

    // Not comparable: never a distance.
    float d = 7.0f;
    const auto t2 = build(3, 2, finger_a().working);
    ASSERT_EQ(extract(3, finger_a_moved().working, 0, 3), 1);
    EXPECT_EQ(template_prescreen_distance(t2.data(), &d), -1) << "TYPE 2";
    auto broken = ta;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN written at the search-alignment offset after the header and patch body. The byte path
    // must refuse it just as the load would.
    std::memcpy(broken.data() + KEX_HEADER_BYTES + KEX_PATCH_BODY_BYTES + KEX_SEARCH_ALIGN, &nan, sizeof nan);
    EXPECT_EQ(template_prescreen_distance(broken.data(), &d), -1) << "refused by the load's checks";
    EXPECT_EQ(template_prescreen_distance(nullptr, &d), -1);
    auto other_grid = ta;
    // Sensor 4 has a 96 x 128 grid, and PATCH_Y0 is set so the template still passes
    // check_template. The probe from sensor 3 is 96 x 96, so the distance is refused because the
    // grids differ, not because the template is invalid.
    other_grid[kex_header::SENSOR] = 4;  // 96 x 128
    other_grid[kex_header::PATCH_Y0] = 20;
    EXPECT_EQ(check_template(other_grid.data()), 0);
    EXPECT_EQ(template_prescreen_distance(other_grid.data(), &d), -1) << "not on the probe's grid";
    EXPECT_EQ(d, 7.0f);
}

TEST_F(KexPrescreen, TheSelectionKeepsTheNearestInFixedMemory)
{
    std::mt19937 rng(5);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Sizes run from empty up to far past KEX_PRESCREEN_KEEP, so both the under-full and the
    // evicting cases are exercised.
    for (int n : {0, 10, 33, 34, 1000}) {
        std::vector<float> d(n);
        for (float& v : d)
            v = rng() % 50 == 0 ? nan : static_cast<float>(rng() % 40) * 0.5f;
        NearestSelection keep;
        for (int i = 0; i < n; ++i)
            keep.offer(i, d[i]);
        std::vector<int> order(n);
        for (int i = 0; i < n; ++i)
            order[i] = i;
        // A stable sort by distance gives the reference order. Ties stay in index order, and NaN
        // sorts after every number, so a NaN is kept only when too few real distances exist.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            if (std::isnan(d[a]) || std::isnan(d[b]))
                return !std::isnan(d[a]) && std::isnan(d[b]);
            return d[a] < d[b];
        });
        int kept[KEX_PRESCREEN_KEEP];
        const int count = keep.take_sorted(kept);
        // The selection returns min(n, KEX_PRESCREEN_KEEP) indices, nearest first.
        ASSERT_EQ(count, std::min(n, KEX_PRESCREEN_KEEP));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(kept[i], order[i]) << n << " " << i;
    }
    // Capacities given explicitly: 3 keeps only three, and 0 keeps nothing whatever is offered.
    NearestSelection three(3), none(0);
    for (int i = 0; i < 10; ++i) {
        // Index i is offered at distance 10 - i, so the three nearest are 9, 8 and 7 at distances
        // 1, 2 and 3.
        three.offer(i, static_cast<float>(10 - i));
        none.offer(i, 1.0f);
    }
    int kept[KEX_PRESCREEN_KEEP];
    ASSERT_EQ(three.take_sorted(kept), 3);
    EXPECT_EQ(kept[0], 9);
    EXPECT_EQ(kept[2], 7);
    EXPECT_EQ(none.size(), 0);
}

// A probe of random unit-variance cells on the 96 x 96 grid with its
// reference point at (48, 48), and a TYPE 3 template whose candidate 0 is
// expected there, its five maps random but map 2 (0 degrees) cut from the
// probe with its top-left at window cell (s, t).
class KexCorrelation : public KexPrescreen {
protected:
    void SetUp() override
    {
        KexPrescreen::SetUp();
        // Sensor 3 on the probe side sets the 96 x 96 grid that the place() and edge arithmetic
        // assume.
        ASSERT_EQ(configure_sensor(3, KEX_SIDE_PROBE), 0);
        KexEngineState& s = state();
        s.ref_type = 3;
        std::mt19937 rng(9);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                at(s.probe.probe_smooth, 96, x, y) = normal(rng);
                at(s.probe.probe_mask, 96, x, y) = 1.0f;
            }
        for (int k = 0; k < KEX_SEARCH_MAP_COUNT; ++k)
            for (int i = 0; i < KEX_SEARCH_MAP_CELLS; ++i)
                s.tmpl.search_maps[k][i] = normal(rng);
        // The template's reference point and candidate 0 coincide at (30, 30). The expected place
        // for the map is therefore the probe's reference point (48, 48).
        s.probe.ref_x = s.probe.ref_y = 48;
        s.tmpl.tmpl_ref_x = s.tmpl.tmpl_ref_y = 30;
        s.tmpl.tmpl_cand_x[0] = s.tmpl.tmpl_cand_y[0] = 30;
    }
    // Map 2 := the probe's 16 x 24 cells under window cell (s, t), scaled
    // (with the probe) to 384 of energy.
    void place(int s, int t)
    {
        KexEngineState& st = state();
        // The search window is 32 x 64 cells with its top-left at the reference point minus (16,
        // 32). A 16 x 24 map fits at shifts s 0..16 and t 0..40. For example, place(8, 20) takes
        // x0 = 40 and y0 = 36, the centre shift.
        const int x0 = 48 - 16 + s, y0 = 48 - 32 + t;
        double e = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 16; ++x)
                e += std::pow(at(st.probe.probe_smooth, 96, x0 + x, y0 + y), 2);
        // The factor k brings the cut patch's sum of squares to 384, which is one per cell of 16 x
        // 24. Repeated calls rescale the probe again from its current values.
        const float k = static_cast<float>(std::sqrt(384.0 / e));
        // The whole probe buffer of 98 x 96 cells is scaled, not just the patch. The probe and map
        // 2 therefore stay identical under the peak.
        for (int i = 0; i < 98 * 96; ++i)
            st.probe.probe_smooth[i] *= k;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 16; ++x)
                st.tmpl.search_maps[2][y * 16 + x] = at(st.probe.probe_smooth, 96, x0 + x, y0 + y);
    }
    // Dumps on, into a temporary working folder's finger/.
    void start_dumps()
    {
        folder_ = std::make_unique<WorkingFolder>();
        ASSERT_TRUE(folder_->ok());
        std::filesystem::create_directory("finger");
        kex_setout(1, 0);
    }
    void TearDown() override
    {
        folder_.reset();
        KexPrescreen::TearDown();
    }
    std::unique_ptr<WorkingFolder> folder_;

    // The peak the last correlation reported in its dump: s - 8, t - 20, map + 1.
    static std::vector<std::int32_t> dumped_peak()
    {
        std::FILE* f = std::fopen("finger/ladata.dat", "rb");
        std::vector<std::int32_t> v(3);
        if (!f)
            return {};
        // The peak is read from the last 12 bytes, as three 32-bit ints. If the file is missing or
        // short, an empty vector is returned, and that fails any comparison with a real peak.
        std::fseek(f, -12, SEEK_END);
        const std::size_t n = std::fread(v.data(), 4, 3, f);
        std::fclose(f);
        return n == 3 ? v : std::vector<std::int32_t>{};
    }
};

TEST_F(KexCorrelation, IdenticalMapsAtTheExpectedPlacePeakThereNearOne)
{
    start_dumps();
    // Shift (8, 20) on map 2 is dumped as (0, 0, 3) by the s - 8, t - 20, map + 1 rule.
    place(8, 20);
    EXPECT_NEAR(correlation_prescore(), 1.0, 1e-3);
    EXPECT_EQ(dumped_peak(), (std::vector<std::int32_t>{0, 0, 3}));
    // Dump size: 4 ints, then five 384-cell maps, 2 ints, six 64 x 34 float arrays of 2176 each, 1
    // int and the 3-int peak. That comes to 16 + 7680 + 8 + 52224 + 4 + 12 = 59944 bytes.
    const long dump = 4 * 4 + 5 * 384 * 4 + 2 * 4 + 6 * 2176 * 4 + 4 + 3 * 4;
    EXPECT_EQ(WorkingFolder::file_size("finger/ladata.dat"), dump);
}

TEST_F(KexCorrelation, TheLastShiftIsSearchedAndNoFurther)
{
    start_dumps();
    // (16, 40) is the largest shift at which a 16 x 24 map fits in the 32 x 64 window. It is
    // dumped as (8, 20, 3).
    place(16, 40);
    EXPECT_NEAR(correlation_prescore(), 1.0, 1e-3);
    EXPECT_EQ(dumped_peak(), (std::vector<std::int32_t>{8, 20, 3}));
    // One cell beyond the last shift in both directions, the exact match lies outside the search.
    // The score falls and the reported peak stays within the last searched shift.
    place(17, 41);
    EXPECT_LT(correlation_prescore(), 0.6f);
    const auto peak = dumped_peak();
    ASSERT_EQ(peak.size(), 3u);
    EXPECT_LE(peak[0], 8);
    EXPECT_LE(peak[1], 20);
}

TEST_F(KexCorrelation, TooLittleForegroundUnderThePeakGivesZero)
{
    place(8, 20);
    KexEngineState& s = state();
    // 128 cells of the 384 under the map: not more than a third.
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
            at(s.probe.probe_mask, 96, x, y) = (y >= 36 && y < 44 && x >= 40 && x < 56) ? 1.0f : 0.0f;
    EXPECT_EQ(correlation_prescore(), 0.0f);
    // (40, 44) lies inside the footprint, so the foreground becomes 129 cells, just over a third.
    // The score then appears scaled by 384 / 129, about 2.977.
    at(s.probe.probe_mask, 96, 40, 44) = 1.0f;
    EXPECT_NEAR(correlation_prescore(), 384.0 / 129.0, 1e-2);
}

TEST_F(KexCorrelation, AReferencePointAtTheGridEdgeReadsZeroBeyondIt)
{
    start_dumps();
    place(8, 20);
    const float inside = correlation_prescore();
    // Reference points in the first and last grid cell make the window reach past the grid on two
    // sides.
    for (int edge : {0, 95}) {
        state().probe.ref_x = state().probe.ref_y = edge;
        const float r = correlation_prescore();
        EXPECT_TRUE(std::isfinite(r));
        EXPECT_GE(r, 0.0f);
        EXPECT_LT(r, inside);
        // The kept window in the dump: zero where it reaches beyond the grid.
        std::FILE* f = std::fopen("finger/ladata.dat", "rb");
        ASSERT_NE(f, nullptr);
        std::vector<float> window(KEX_PRESCORE_FLOATS);
        // The first 64 x 34 array in the dump comes after the 4-int header, the five maps and 2
        // ints. Its rows hold 32 window cells followed by two unchecked cells.
        std::fseek(f, 4 * 4 + 5 * 384 * 4 + 2 * 4, SEEK_SET);
        ASSERT_EQ(std::fread(window.data(), 4, window.size(), f), window.size());
        std::fclose(f);
        for (int row = 0; row < 64; ++row)
            for (int col = 0; col < 32; ++col) {
                const int x = edge - 16 + col, y = edge - 32 + row;
                if (x < 0 || y < 0 || x >= 96 || y >= 96) {
                    ASSERT_EQ(window[row * 34 + col], 0.0f) << edge << ": " << col << "," << row;
                } else {
                    ASSERT_EQ(window[row * 34 + col], at(state().probe.probe_smooth, 96, x, y));
                }
            }
    }
}

TEST_F(KexCorrelation, TheProbeTransformIsReusedOnlyWhileTheProbeIsTheSame)
{
    place(8, 20);
    const float first = correlation_prescore();
    // Copies of a random map and of the matching map 2. Swapping them stands in for a different
    // template while the probe stays the same.
    std::vector<float> other(state().tmpl.search_maps[0], state().tmpl.search_maps[0] + KEX_SEARCH_MAP_CELLS);
    std::vector<float> mine(state().tmpl.search_maps[2], state().tmpl.search_maps[2] + KEX_SEARCH_MAP_CELLS);
    // Another template between: then this one again, the same.
    std::copy(other.begin(), other.end(), state().tmpl.search_maps[2]);
    const float between = correlation_prescore();
    std::copy(mine.begin(), mine.end(), state().tmpl.search_maps[2]);
    // The exact equality shows that the kept probe transform gives the same score as the first
    // computation.
    EXPECT_EQ(correlation_prescore(), first);
    EXPECT_LT(between, first);
    // A changed probe is transformed anew: as if nothing were kept.
    for (int i = 0; i < 98 * 96; ++i)
        state().probe.probe_smooth[i] = -state().probe.probe_smooth[i];
    const float changed = correlation_prescore();
    // Clearing the flag forces a fresh transform. An equal score shows the changed probe was
    // already transformed anew.
    state().work.prescore_cached = false;
    EXPECT_EQ(correlation_prescore(), changed);
    EXPECT_NE(changed, first);
}

TEST_F(KexPrescreen, GenuineTemplatesPrescoreAboveImpostors)
{
    const auto ta = build(3, 3, finger_a().working);
    const auto tb = build(3, 3, finger_b().working);
    // The probe is a moved capture of finger A. Template ta is the genuine one and tb the
    // impostor.
    ASSERT_EQ(extract(3, finger_a_moved().working, 0, 3), 1);
    ASSERT_EQ(load_template(ta.data()), 0);
    const float genuine = correlation_prescore();
    ASSERT_EQ(load_template(tb.data()), 0);
    const float impostor = correlation_prescore();
    // Real captures: the genuine score must pass 0.5 and beat the impostor by more than 0.2.
    EXPECT_GT(genuine, 0.5f);
    EXPECT_GT(genuine, impostor + 0.2f);
    // Only a TYPE 3 template has search maps to correlate.
    const auto t2 = build(3, 2, finger_a().working);
    ASSERT_EQ(extract(3, finger_a_moved().working, 0, 3), 1);
    ASSERT_EQ(load_template(t2.data()), 0);
    // A TYPE 2 template has no search maps, so the prescore is 0 rather than a failure code.
    EXPECT_EQ(correlation_prescore(), 0.0f);
}

}  // namespace
