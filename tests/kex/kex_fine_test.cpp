// Fine alignment and score: the processing order, the evidence and score
// formulas with their floors, clamps and thresholds, and the local search on
// small windows (known shifts, windows without energy).
#include "kex_match_fixture.h"

#include <cmath>
#include <limits>
#include <random>

namespace {

using KexFine = KexMatch;

// Types 0 to 2 share one threshold curve and type 3 has its own. The values stop changing from 15
// used blocks for types 0 to 2 (0.39) and from 16 for type 3 (0.61), which the sample at 30
// confirms.
TEST_F(KexFine, EarlyRejectionThresholdsPerType)
{
    struct Case {
        int used;
        float others, type3;
    };
    // Each case lists a used-block count, the threshold of types 0 to 2, then the threshold of
    // type 3. Four blocks give 0 to the first group, and five give 0.01.
    const Case cases[] = {{4, 0.0f, 0.13f}, {5, 0.01f, 0.17f}, {14, 0.37f, 0.53f}, {15, 0.39f, 0.57f},
                          {16, 0.39f, 0.61f}, {30, 0.39f, 0.61f}};
    for (const Case& c : cases) {
        // Types 0, 1 and 2 are checked against the same expected value.
        for (int type = 0; type < 3; ++type)
            EXPECT_NEAR(rejection_threshold(type, c.used), c.others, 1e-6) << "type " << type << " used " << c.used;
        EXPECT_NEAR(rejection_threshold(3, c.used), c.type3, 1e-6) << "used " << c.used;
    }
}

TEST_F(KexFine, CandidateScoreNeedsThreeBlocksAndIsClamped)
{
    // 25 blocks in the grid; the sums of 3 usable blocks.
    const double e = 2.1, r = 0.6, b = 12.0;
    // Worked: e/3 = 0.7; the ring term is -0.35 * exp(-0.16) ≈ -0.298; the block-value term is
    // -0.2 * exp(-1.6) ≈ -0.040; adding 0.115 gives about 0.476. The ring sum is divided by the 25
    // grid blocks, the other two sums by the 3 usable blocks.
    const double expect = e / 3 - 0.35 * std::exp(-6.6667 * r / 25) - 0.2 * std::exp(-0.4 * b / 3) + 0.115;
    // The same sums with only two usable blocks give 0 whatever their size.
    EXPECT_EQ(candidate_score(2.1f, 0.6f, 12.0f, 2, 25), 0.0f) << "two usable blocks";
    EXPECT_NEAR(candidate_score(2.1f, 0.6f, 12.0f, 3, 25), expect, 1e-6);
    // An evidence sum of 30 means 10 per block before the penalties, so the score is cut at the
    // upper bound 1.5.
    EXPECT_EQ(candidate_score(30.0f, 0.6f, 12.0f, 3, 25), 1.5f);
    // All-zero sums give 0 - 0.35 - 0.2 + 0.115 = -0.435 before the cut.
    EXPECT_EQ(candidate_score(0.0f, 0.0f, 0.0f, 3, 25), 0.0f) << "negative scores are cut to 0";
    // A NaN evidence sum comes out as 0, not NaN.
    EXPECT_EQ(candidate_score(std::numeric_limits<float>::quiet_NaN(), 0.6f, 12.0f, 3, 25), 0.0f);
    // Infinite evidence is clamped like any large value, to 1.5.
    EXPECT_EQ(candidate_score(std::numeric_limits<float>::infinity(), 0.6f, 12.0f, 3, 25), 1.5f);
    // The running score of the early rejection: the same terms.
    EXPECT_NEAR(running_score(2.1f, 0.6f, 12.0f, 3, 25), expect, 1e-6);
}

TEST_F(KexFine, BlockEvidenceAgainstTheExpectedCorrelations)
{
    // By hand for V 0.6, block value 4, ring 0.2, clarity 3, distance 10,
    // amplitude term 1.5.
    const double v = 0.6, a = 4, r = 0.2, c = 3, d = 10, z = 1.5;
    // Expected correlation of a genuine block. It falls with the ring value, rises with block
    // value and clarity, and shifts slightly with the distance from 30 and the amplitude term from
    // 2.
    const double t_true = 1.1 / (1 + std::sqrt(0.05 * r)) * 0.84 / (1 + 0.8 / (a * a)) / (1 + 0.8 / (c * c)) *
                          (1 + 0.0005 * (30 - d)) * (1 + 0.2 * (2 - z));
    // Expected correlation of an impostor block, built from the same inputs with its own
    // constants.
    const double t_false = (0.82 + std::exp(-5 * (r + 0.125))) * 0.42 / (1 + 1 / (a * a)) / (1 + 1 / (c * c)) *
                           (1 + 0.0025 * (30 - d)) * (1 + 0.275 * (2 - z));
    // Evidence is 3.6 times how much nearer V lies to the genuine expectation than to the impostor
    // one, in squared distance, plus 0.5.
    const double e = 3.6 * ((v - t_false) * (v - t_false) - (v - t_true) * (v - t_true)) + 0.5;
    EXPECT_NEAR(block_evidence(0.6f, 4.0f, 0.2f, 3.0f, 10.0f, 1.5f), e, 1e-5);
    // Floors: clarity and block value below 1 count as 1, ring below 0.01 as 0.01.
    EXPECT_EQ(block_evidence(0.6f, 0.3f, 0.2f, 3.0f, 10.0f, 1.5f), block_evidence(0.6f, 1.0f, 0.2f, 3.0f, 10.0f, 1.5f));
    EXPECT_EQ(block_evidence(0.6f, 4.0f, 0.2f, 0.2f, 10.0f, 1.5f), block_evidence(0.6f, 4.0f, 0.2f, 1.0f, 10.0f, 1.5f));
    EXPECT_EQ(block_evidence(0.6f, 4.0f, 0.0f, 3.0f, 10.0f, 1.5f), block_evidence(0.6f, 4.0f, 0.01f, 3.0f, 10.0f, 1.5f));
    // A poor correlation gives no evidence, never a negative one.
    EXPECT_EQ(block_evidence(-0.5f, 4.0f, 0.2f, 3.0f, 10.0f, 1.5f), 0.0f);
    // A NaN amplitude term makes both expectations NaN; the result is 0, not NaN.
    EXPECT_EQ(block_evidence(0.6f, 4.0f, 0.2f, 3.0f, 10.0f, std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST_F(KexFine, BlocksAtEqualDistancesKeepTheirGridOrder)
{
    // Sensor 3 on the probe side sets up the 5 x 5 grid that the expected order below assumes.
    ASSERT_EQ(configure_sensor(3, KEX_SIDE_PROBE), 0);
    set_block_grid();  // 5 x 5 blocks 15 cells apart from (18, 18)
    int order[KEX_MAX_BLOCKS];
    float distance[KEX_MAX_BLOCKS];
    // Block centres sit at 18, 33, 48, 63 and 78. The point (48, 48) is block 12, so the distances
    // that follow are 0, 15, sqrt(450), 30, sqrt(1125) and sqrt(1800). Within each tie the
    // expected list keeps the block indices ascending.
    ASSERT_EQ(block_order(48, 48, order, distance), 25);
    const int expect[25] = {12, 7, 11, 13, 17, 6, 8, 16, 18, 2, 10, 14, 22, 1, 3, 5, 9, 15, 19, 21, 23, 0, 4, 20, 24};
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(order[i], expect[i]) << i;
    // distance is indexed by block number, not by order position. Block 7, directly above the
    // centre, is 15 away, while position 7 of the order holds block 16.
    EXPECT_EQ(distance[7], 15.0f);
    // Block 24, the far corner at (78, 78), lies 30 cells off on both axes.
    EXPECT_EQ(distance[24], std::sqrt(1800.0f));
}

// Windows of the local search: 34 x 32 floats, 32 x 32 cells.
class KexLocal : public KexFine {
protected:
    // Each window is 32 x 32 cells stored as 34 x 32 floats, in the fixture's layout with two
    // spare columns.
    float* window(float value = 0.0f) { return grid(32, 32, value); }
    // Ridges with a slowly changing second pattern (no period to confuse a
    // shift with), moved by (shift_x, shift_y) cells.
    void ridges(float* w, double shift_x, double shift_y)
    {
        for (int v = 0; v < 32; ++v)
            for (int u = 0; u < 32; ++u) {
                // The shift is subtracted, so the whole pattern moves by +shift: P(u + 2, v - 1)
                // equals G(u, v).
                const double x = u - shift_x, y = v - shift_y;
                // The main ridge term repeats. The weaker 0.02 * x * y term changes its frequency
                // across the window, so no other shift reproduces the pattern.
                at(w, 32, u, v) = static_cast<float>(std::cos(0.9 * x + 0.5 * y) + 0.6 * std::cos(0.02 * x * y + 0.3 * x));
            }
    }
};

TEST_F(KexLocal, BestShiftFindsAKnownShift)
{
    float* g = window();
    float* p = window();
    ridges(g, 0, 0);
    ridges(p, 2, -1);  // P(u + 2, v - 1) = G(u, v)
    // Only G's inner 20 x 20 cells (6 to 25) keep signal, so every tried shift of up to 3 cells
    // compares cells that lie inside P.
    for (int v = 0; v < 32; ++v)
        for (int u = 0; u < 32; ++u)
            if (u < 6 || u > 25 || v < 6 || v > 25)
                at(g, 32, u, v) = 0.0f;
    const AlignmentTables& tab = state().tables;
    // Shifts of -3 to 3 on each axis map into a 7 x 7 table: shift(2, -1) = 2 * 7 + 5 = 19 and
    // shift(-3, 3) = 42.
    auto shift = [&](int sx, int sy) { return (sy + 3) * 7 + (sx + 3); };
    // The true shift appears at positions 2 and 3, so the result shows which of two equal scores
    // wins.
    const int shifts[] = {shift(0, 0), shift(1, 0), shift(2, -1), shift(2, -1), shift(-3, 3)};
    float r = 0;
    int position = -1;
    best_shift(p, g, shifts, 5, &r, &position);
    EXPECT_EQ(position, 2) << "the first of equal raw correlations";
    EXPECT_EQ(tab.shift_x[shifts[position]], 2);
    EXPECT_EQ(tab.shift_y[shifts[position]], -1);
    // A shifted copy of the pattern correlates to 1 once its energy is normalised.
    EXPECT_NEAR(r, 1.0, 1e-5);

    // Windows without energy: correlation 0 at list position 0.
    float* zero = window();
    // A probe window without energy gives no correlation and keeps list position 0.
    best_shift(zero, g, shifts, 5, &r, &position);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(r, 0.0f);
    // A template window without energy gives 0 as well.
    best_shift(p, zero, shifts, 5, &r, &position);
    EXPECT_EQ(r, 0.0f);
}

TEST_F(KexLocal, AffineSearchOnDegenerateWindowsStaysFinite)
{
    float* g = window();
    float* p = window();
    float* q = window();
    ridges(p, 0, 0);
    ridges(q, 1, 0);
    // One score for each variant and shift pair, laid out row by variant.
    float table[KEX_VARIANTS * KEX_SHIFTS];
    // Nine kept variants, each with nine kept shifts: 81 shift indices, row i holding those of
    // variants[i].
    int variants[9], shifts[81];
    // G without energy: every score 0 (not NaN).
    float* ca = window(0.7f);
    float* sa = window(-0.2f);
    // An all-zero G with non-zero direction amplitudes must still give exact zeros.
    affine_correlation_search(g, p, q, ca, sa, table, variants, shifts, 9, 9);
    for (float v : table)
        EXPECT_EQ(v, 0.0f);
    // Huge direction amplitudes of either sign: the phase index stays in the
    // table (negative D included) and the scores finite.
    ridges(g, 0, 0);
    // Magnitudes range from ordinary to near the float limit, in both signs.
    for (float amplitude : {-1e30f, -4e5f, -3.3f, 5e5f, 1e30f}) {
        std::fill(ca, ca + 34 * 32, amplitude);
        // sa is set to minus half of ca, so the two direction components have opposite signs.
        std::fill(sa, sa + 34 * 32, -amplitude * 0.5f);
        affine_correlation_search(g, p, q, ca, sa, table, variants, shifts, 9, 9);
        for (float v : table)
            ASSERT_TRUE(std::isfinite(v)) << amplitude;
        // Every kept variant must be in range and appear only once.
        bool seen[KEX_VARIANTS] = {};
        for (int i = 0; i < 9; ++i) {
            ASSERT_GE(variants[i], 0);
            ASSERT_LT(variants[i], KEX_VARIANTS);
            EXPECT_FALSE(seen[variants[i]]) << "nine different variants";
            seen[variants[i]] = true;
            for (int j = 0; j < 9; ++j) {
                // Every kept shift index must address a column of the table.
                ASSERT_GE(shifts[i * 9 + j], 0);
                ASSERT_LT(shifts[i * 9 + j], KEX_SHIFTS);
            }
        }
    }
}

TEST_F(KexLocal, AffineSearchKeepsTheNineBestVariantsWithTheirNineBestShifts)
{
    float* g = window();
    float* p = window();
    float* q = window();
    ridges(g, 0, 0);
    ridges(p, 1, -2);
    ridges(q, 2, -2);
    // Uniform direction amplitudes keep the variants' differences down to the pattern alone.
    float* ca = window(0.8f);
    float* sa = window(0.5f);
    float table[KEX_VARIANTS * KEX_SHIFTS];
    int variants[9], shifts[81];
    affine_correlation_search(g, p, q, ca, sa, table, variants, shifts, 9, 9);
    float maxima[KEX_VARIANTS];
    for (int v = 0; v < KEX_VARIANTS; ++v)
        maxima[v] = std::max(0.0f, *std::max_element(table + v * KEX_SHIFTS, table + (v + 1) * KEX_SHIFTS));
    float lowest_kept = 1e30f;
    bool kept[KEX_VARIANTS] = {};
    for (int i = 0; i < 9; ++i) {
        kept[variants[i]] = true;
        lowest_kept = std::min(lowest_kept, maxima[variants[i]]);
        const float* row = table + variants[i] * KEX_SHIFTS;
        float lowest_shift = 1e30f;
        bool kept_shift[KEX_SHIFTS] = {};
        for (int j = 0; j < 9; ++j) {
            kept_shift[shifts[i * 9 + j]] = true;
            lowest_shift = std::min(lowest_shift, row[shifts[i * 9 + j]]);
        }
        for (int m = 0; m < KEX_SHIFTS; ++m) {
            if (!kept_shift[m]) {
                // Any shift left out of a kept row scores no higher than the lowest shift kept in
                // that row. Ties may fall either way.
                EXPECT_LE(row[m], lowest_shift);
            }
        }
    }
    for (int v = 0; v < KEX_VARIANTS; ++v) {
        if (!kept[v]) {
            // Any variant left out peaks no higher than the weakest kept variant, again allowing
            // ties.
            EXPECT_LE(maxima[v], lowest_kept);
        }
    }
}

TEST_F(KexFine, AnAbandonedCandidateLeavesTheBestAlone)
{
    // The template comes from finger b and the probe from finger a, so the pair is an impostor
    // pair.
    const auto t = build(3, 2, finger_b().working);
    ASSERT_EQ(extract(3, finger_a_moved().working, 0, 2), 1);
    ASSERT_EQ(load_template(t.data()), 0);
    set_block_grid();
    CoarseAlignment c;
    coarse_align(1, &c);
    ASSERT_GT(c.strength, 0.0f) << "an impostor still aligns coarsely somewhere";
    state().early_reject = 1;
    // best holds the best score so far. 0.05 is high enough that an abandoned candidate could
    // visibly overwrite it.
    float score = -1, best = 0.05f;
    fine_match(1, &c, &score, &best);
    // A candidate that stops early leaves the running best untouched.
    EXPECT_EQ(best, 0.05f);
    EXPECT_LT(score, 0.39f) << "abandoned below a threshold";
    // With early rejection off the same candidate is scored in full, and best becomes the larger
    // of the two.
    state().early_reject = 0;
    fine_match(1, &c, &score, &best);
    EXPECT_GE(score, 0.0f);
    EXPECT_EQ(best, std::max(0.05f, score));
}

}  // namespace
