/*
 * Exercises the ridge tracer from its small helpers up to the full analysis: direction steps,
 * Bresenham drawing, the pixel buffer, free-end search, single-ridge tracing, the pass loop of
 * AnalyseRidges and the polyline geometry applied to traced lines. Maps come from hand-drawn
 * sketches, seeded random noise, gapped grids and generated print-like skeletons. SetPixels and
 * TracerOf turn a tracer into a pixel list and build a tracer from a sketch. ReferencePasses
 * restates the pass loop in its slowest form, so comparing it with AnalyseRidges requires the real
 * loop to record the same lines in the same order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <set>

#include "SketchMaps.h"
#include "trace/RidgeTracer.h"

namespace tessa {
namespace {

using sketch::kPi;
using sketch::Sketch;

// Rows are scanned top to bottom and each row left to right, so the result is in row order, which
// the DrawLine cases list their pixels in.
std::vector<IntPoint> SetPixels(const CRidgeTracer& t, uint8_t value)
{
    std::vector<IntPoint> out;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x)
            if (t.At({x, y}) == value)
                out.push_back({x, y});
    return out;
}

// t.data is a vector, so the tracer holds its own copy of the sketch's 0/1 skeleton and tracing
// cannot alter the sketch.
CRidgeTracer TracerOf(const Sketch& s)
{
    CRidgeTracer t;
    t.SetImage(s.skeleton.data(), s.width, s.height);
    return t;
}

// The passes as plainly stated: all free ends from scratch, every trial run again.
IntPolylines ReferencePasses(const Sketch& s)
{
    // Each pass lists every pixel with exactly one neighbour, traces from each of them, keeps the
    // longest trial, and then raises that line's pixels by one before the next search.
    CRidgeTracer t = TracerOf(s);
    IntPolylines recorded;
    std::vector<IntPoint> starts;
    IntPolyline trial;
    IntPolyline best;
    // The 1000-pass cap matches the count that StopsAfterAThousandLines expects from
    // AnalyseRidges.
    for (int pass = 0; pass < 1000; ++pass) {
        // With no free end left the loop ends, so closed rings are never traced.
        if (!t.FindStartPixels(1, starts))
            break;
        best.clear();
        for (const IntPoint& p : starts) {
            t.TraceRidge(p.x, p.y, trial);
            // Only a strictly longer trial replaces best, so on equal length the earlier start in
            // row order wins; any other tie rule in AnalyseRidges would break the equality test
            // below.
            if (trial.size() > best.size())
                best = trial;
        }
        // Every trial failed or came back empty: stop rather than record nothing and search again.
        if (best.empty())
            break;
        // Recording changes the image that the next FindStartPixels and every later trial see, so
        // each pass depends on all the lines recorded before it.
        t.AddAlong(best, +1);
        recorded.push_back(best);
    }
    return recorded;
}

// ---------------------------------------------------------------------------
// Directions and pixel helpers

TEST(Directions, StepsFollowTheTableAndWrapModuloEight)
{
    // Direction d steps by steps[d]: 0 is one row down (+y), 2 is right, 4 is one row up and 6 is
    // left, with odd codes the diagonals between them.
    const IntPoint steps[8] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
    const IntPoint p{10, 20};
    for (int d = 0; d < 8; ++d) {
        const IntPoint expected{10 + steps[d].x, 20 + steps[d].y};
        // Codes outside 0..7, whether large or negative, must give the same step as d taken modulo
        // 8.
        for (int wrapped : {d, d + 8, d - 8, d + 800, d - 16})
            EXPECT_EQ(StepNeighbour(p, wrapped), expected) << "direction " << wrapped;
        const IntPoint opposite{10 - steps[d].x, 20 - steps[d].y};
        EXPECT_EQ(StepOpposite(p, d), opposite);
        EXPECT_EQ(StepOpposite(p, d - 8), opposite);
    }
    // Never the (0, 0) step, whatever the code.
    for (int d : {-1, 8, -9, 15, INT_MIN, INT_MAX})
        EXPECT_NE(StepNeighbour(p, d), p) << d;
    // Normalisation yields 0..7 for negative input too; INT_MIN is a multiple of 8, so it lands on
    // 0.
    EXPECT_EQ(NormaliseDirection(-1), 7);
    EXPECT_EQ(NormaliseDirection(INT_MIN), 0);
}

TEST(DrawLine, PlotsBresenhamPixelsWithBothEnds)
{
    struct Case {
        int x0, y0, x1, y1;
        std::vector<IntPoint> pixels;  // in row order
    };
    // Worked case: (0,0) to (3,1) has dx 3 and dy 1 and gives (0,0), (1,0), (2,1), (3,1). The
    // reversed case expects the same set, so the result does not depend on which end is given
    // first; the last case starts off the 6 x 5 canvas.
    const Case cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {1, 0, 2, 3, {{1, 0}, {1, 1}, {2, 2}, {2, 3}}},
        {2, 2, 2, 2, {{2, 2}}},
        {-2, 1, 2, 1, {{0, 1}, {1, 1}, {2, 1}}},  // outside pixels skipped
    };
    for (const Case& c : cases) {
        CRidgeTracer t;
        // Each case gets a fresh zeroed canvas, so value 7 marks only this line.
        t.Allocate(6, 5);
        t.DrawLine(c.x0, c.y0, c.x1, c.y1, 7);
        EXPECT_EQ(SetPixels(t, 7), c.pixels) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
        // Every pixel is either 7 or 0, so DrawLine writes no value other than the one it is
        // given.
        EXPECT_EQ(SetPixels(t, 7).size(), std::size_t(t.width * t.height) - SetPixels(t, 0).size());
    }
}

TEST(CRidgeTracerImage, AllocateClearsAndAddAlongCountsEveryAppearance)
{
    CRidgeTracer t;
    t.Allocate(4, 3);
    // data is indexed row by row, so index 5 is (1, 1) on a width-4 image.
    t.data[5] = 9;
    t.Allocate(4, 3);  // same size: reused, cleared
    EXPECT_EQ(SetPixels(t, 0).size(), 12u);
    // (1, 1) appears twice in the list and gets 3 added each time, giving 6.
    t.AddAlong({{1, 1}, {1, 1}, {2, 0}, {-1, 0}, {4, 1}}, 3);
    EXPECT_EQ(t.At({1, 1}), 6);
    EXPECT_EQ(t.At({2, 0}), 3);
    t.AddAlong({{2, 0}}, -4);  // modulo 256
    // 3 + (-4) = -1, stored in the uint8_t pixel as 255.
    EXPECT_EQ(t.At({2, 0}), 255);

    const uint8_t source[6] = {1, 2, 3, 4, 5, 6};
    // SetImage replaces both the size and the contents, here shrinking 4 x 3 to 3 x 2.
    t.SetImage(source, 3, 2);
    EXPECT_EQ(t.width, 3);
    EXPECT_EQ(t.height, 2);
    EXPECT_EQ(t.data, std::vector<uint8_t>(source, source + 6));
}

TEST(FindStartPixels, ListsFreeEndsInRowOrder)
{
    Sketch s(20, 20);
    s.Line(12, 2, 12, 6);  // ends (12, 2), (12, 6)
    s.Line(3, 4, 7, 4);    // ends (3, 4), (7, 4)
    s.Plot(0, 19);         // a lone pixel has no neighbour
    CRidgeTracer t = TracerOf(s);
    std::vector<IntPoint> starts;
    ASSERT_TRUE(t.FindStartPixels(1, starts));
    // (12, 2) in row 2 comes before both row-4 ends and (12, 6) comes last; the lone pixel at (0,
    // 19) has no neighbour, so it is not listed.
    EXPECT_EQ(starts, (std::vector<IntPoint>{{12, 2}, {3, 4}, {7, 4}, {12, 6}}));
    // The first argument is the neighbour count a start must have: 0 finds only the lone pixel.
    ASSERT_TRUE(t.FindStartPixels(0, starts));
    EXPECT_EQ(starts, (std::vector<IntPoint>{{0, 19}}));
    // No pixel has three neighbours here; the false result comes with the list emptied, not left
    // holding the earlier result.
    EXPECT_FALSE(t.FindStartPixels(3, starts));
    EXPECT_TRUE(starts.empty());
}

// ---------------------------------------------------------------------------
// TraceRidge

TEST(TraceRidge, FollowsAStraightRidgeAndUndoesItsMarks)
{
    Sketch s;
    s.Line(10, 10, 39, 10);
    CRidgeTracer t = TracerOf(s);
    IntPolyline out;
    // The 30-pixel run from (10, 10) to (39, 10), traced from its left end, comes out in order.
    ASSERT_TRUE(t.TraceRidge(10, 10, out));
    ASSERT_EQ(out.size(), 30u);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(out[i], (IntPoint{10 + i, 10}));
    EXPECT_EQ(t.data, s.skeleton);  // marks taken back

    EXPECT_FALSE(t.TraceRidge(9, 10, out));  // not a ridge pixel
    EXPECT_TRUE(out.empty());
    // Negative coordinates and empty pixels fail the same way as an off-ridge start.
    EXPECT_FALSE(t.TraceRidge(-1, 10, out));
    EXPECT_FALSE(t.TraceRidge(5, 5, out));
}

TEST(TraceRidge, HopsOverARecordedCrossing)
{
    Sketch s;
    s.Line(10, 50, 100, 50);
    s.Line(50, 20, 50, 90);
    CRidgeTracer t = TracerOf(s);
    // Line returns the horizontal's pixels, and AddAlong raises them to 2 as if an earlier pass
    // had recorded that line.
    t.AddAlong(s.Line(10, 50, 100, 50), +1);  // recorded in an earlier pass
    IntPolyline out;
    ASSERT_TRUE(t.TraceRidge(50, 20, out));
    // 71 points are (50, 20) through (50, 90); index 30 is the crossing, and index 31 shows the
    // trace keeps going straight down rather than turning onto the horizontal.
    ASSERT_EQ(out.size(), 71u);
    EXPECT_EQ(out[30], (IntPoint{50, 50}));
    EXPECT_EQ(out[31], (IntPoint{50, 51}));
    EXPECT_EQ(out.back(), (IntPoint{50, 90}));
    // The crossing reads 2 again after the trace, the value AddAlong left there.
    EXPECT_EQ(t.At({50, 50}), 2);  // the hop's mark was taken back too
}

TEST(TraceRidge, TurnsFromDirectionZeroToSevenWithoutLosingItsWay)
{
    // Straight down (direction 0), then down-left (direction 7 = 0 - 1).
    Sketch s;
    s.Line(20, 10, 20, 30);
    s.Line(20, 30, 10, 40);
    CRidgeTracer t = TracerOf(s);
    IntPolyline out;
    ASSERT_TRUE(t.TraceRidge(20, 10, out));
    // 21 points run down to (20, 30), then 10 diagonal steps reach (10, 40), giving 31, and index
    // 21 is the first diagonal pixel.
    ASSERT_EQ(out.size(), 31u);
    EXPECT_EQ(out[21], (IntPoint{19, 31}));
    EXPECT_EQ(out.back(), (IntPoint{10, 40}));
}

TEST(TraceRidge, TakesTheDMinusOneBranchOfAForkOnATie)
{
    Sketch s;
    s.Line(64, 150, 64, 100);  // stem, traced upwards: direction 4
    s.Line(64, 100, 44, 60);   // direction 5 side
    s.Line(64, 100, 84, 60);   // direction 3 side (4 - 1)
    CRidgeTracer t = TracerOf(s);
    IntPolyline out;
    // The branches are mirror images, so they tie; the stem from row 150 to row 100 fills indices
    // 0..50, and index 51 is the first pixel of the branch heading to (84, 60).
    ASSERT_TRUE(t.TraceRidge(64, 150, out));
    EXPECT_EQ(out[51], (IntPoint{65, 99}));
    EXPECT_EQ(out.back(), (IntPoint{84, 60}));
}

TEST(TraceRidge, ALosingTrialStillLowersItsBackPixel)
{
    // A branch that starts right beside a recorded line: its trials begin with the
    // recorded pixel behind the start, which each undo lowers by one.
    Sketch s;
    s.Line(10, 50, 100, 50);
    s.Line(50, 49, 50, 30);
    CRidgeTracer t = TracerOf(s);
    t.AddAlong(s.Line(10, 50, 100, 50), +1);
    IntPolyline out;
    ASSERT_TRUE(t.TraceRidge(50, 49, out));
    // 21 points: the recorded pixel (50, 50) in front, then the 20 branch pixels from row 49 up to
    // row 30.
    ASSERT_EQ(out.size(), 21u);
    EXPECT_EQ(out.front(), (IntPoint{50, 50}));
    EXPECT_EQ(out[1], (IntPoint{50, 49}));
    // (50, 50) was 2 after AddAlong and ends at 1, while its neighbour (49, 50), which no trial
    // began on, keeps 2.
    EXPECT_EQ(t.At({50, 50}), 1);
    EXPECT_EQ(t.At({49, 50}), 2);
}

TEST(TraceRidge, StopsAt65500Points)
{
    // A serpentine of 150 rows of 600 pixels.
    Sketch s(600, 300);
    // Even rows are full 600-pixel lines, and one pixel at the right end after even k and at the
    // left end after odd k links each row to the next. The result is one path of 150 * 600 + 149 =
    // 90149 pixels, far past the cap.
    for (int k = 0; k < 150; ++k) {
        s.Line(0, 2 * k, 599, 2 * k);
        if (k + 1 < 150)
            s.Plot(k % 2 == 0 ? 599 : 0, 2 * k + 1);
    }
    CRidgeTracer t = TracerOf(s);
    IntPolyline out;
    ASSERT_TRUE(t.TraceRidge(0, 0, out));
    // The path is longer than 65500 points, so the trace must stop at the cap; the upper bound
    // allows a few points past it.
    EXPECT_GE(out.size(), 65500u);
    EXPECT_LE(out.size(), 65503u);

    std::vector<RidgeLineInfo> infos;
    double spacing = -1;
    // Two lines: the capped first trace, which keeps its full length in TracedLines, and one more
    // pass over what it left.
    EXPECT_EQ(t.AnalyseRidges(s.skeleton.data(), s.width, s.height, infos, spacing), 2);
    EXPECT_GE(t.TracedLines()[0].size(), 65500u);
}

// ---------------------------------------------------------------------------
// AnalyseRidges

TEST(AnalyseRidges, AStraightRidgeIsTracedOnceAndNotRetained)
{
    Sketch s;
    s.Line(10, 10, 39, 10);
    // A copy is handed over because AnalyseRidges writes into the buffer: afterwards each ridge
    // pixel reads 201 and each empty one 0.
    std::vector<uint8_t> buffer = s.skeleton;
    CRidgeTracer t;
    std::vector<RidgeLineInfo> infos;
    double spacing = -1;
    EXPECT_EQ(t.AnalyseRidges(buffer.data(), s.width, s.height, infos, spacing), 1);
    ASSERT_EQ(t.TracedLines().size(), 1u);
    EXPECT_EQ(t.TracedLines()[0].size(), 30u);
    EXPECT_EQ(t.TracedLines()[0].front(), (IntPoint{10, 10}));
    EXPECT_TRUE(infos.empty());  // no turning: dropped as not curved
    EXPECT_TRUE(t.RetainedLines().empty());
    EXPECT_DOUBLE_EQ(spacing, 100.0);  // a lone line has no neighbour within 100 px
    for (std::size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], s.skeleton[i] ? 201 : 0) << i;
}

TEST(AnalyseRidges, AShortLineCountsButGivesNoInfo)
{
    Sketch s;
    s.Line(10, 10, 12, 10);
    CRidgeTracer t;
    std::vector<RidgeLineInfo> infos;
    double spacing = 0;
    EXPECT_EQ(t.AnalyseRidges(s.skeleton.data(), s.width, s.height, infos, spacing), 1);
    // Three pixels still count as a traced line, yet no RidgeLineInfo comes out of it.
    EXPECT_TRUE(infos.empty());
}

TEST(AnalyseRidges, ClosedRingsHaveNoFreeEnds)
{
    Sketch s;
    // Five concentric rings, radii 20 to 44 in steps of 6, each closed, so no pixel has exactly
    // one neighbour.
    for (int r = 20; r <= 44; r += 6)
        s.Arc(64, 96, r, 0, 2 * kPi);
    std::vector<uint8_t> buffer = s.skeleton;
    CRidgeTracer t;
    std::vector<RidgeLineInfo> infos;
    double spacing = -1;
    EXPECT_EQ(t.AnalyseRidges(buffer.data(), s.width, s.height, infos, spacing), 0);
    EXPECT_TRUE(infos.empty());
    // With no lines the spacing is 0, unlike the 100 that a lone line gives.
    EXPECT_EQ(spacing, 0.0);
    // The buffer is still rewritten, ridge pixels to 201, even though nothing was traced.
    for (std::size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], s.skeleton[i] ? 201 : 0) << i;
}

TEST(AnalyseRidges, RefusesNullOrEmptyInputAndTouchesNothing)
{
    CRidgeTracer t;
    std::vector<RidgeLineInfo> infos(1);
    double spacing = -1;
    // Null data, zero width and negative height each return 0 without touching infos, spacing or
    // the pixel.
    EXPECT_EQ(t.AnalyseRidges(nullptr, 128, 192, infos, spacing), 0);
    uint8_t pixel = 1;
    EXPECT_EQ(t.AnalyseRidges(&pixel, 0, 192, infos, spacing), 0);
    EXPECT_EQ(t.AnalyseRidges(&pixel, 1, -1, infos, spacing), 0);
    EXPECT_EQ(infos.size(), 1u);
    EXPECT_EQ(spacing, -1);
    EXPECT_EQ(pixel, 1);
}

TEST(AnalyseRidges, StopsAfterAThousandLines)
{
    Sketch s;
    // Two-pixel vertical dashes on a 3-pixel grid: 43 columns by 64 rows, 2752 separate lines, so
    // the 1000-line cap sets the count.
    for (int y = 0; y + 1 < s.height; y += 3)
        for (int x = 0; x < s.width; x += 3)
            s.Line(x, y, x, y + 1);
    CRidgeTracer t;
    std::vector<RidgeLineInfo> infos;
    double spacing = 0;
    EXPECT_EQ(t.AnalyseRidges(s.skeleton.data(), s.width, s.height, infos, spacing), 1000);
}

TEST(AnalyseRidges, PassesMatchThePlainRetraceOfEveryFreeEnd)
{
    std::vector<Sketch> maps;
    // Print-like maps with ridges 5 pixels apart, broken every 60 pixels of length.
    for (auto pattern : {sketch::Pattern::Loop, sketch::Pattern::Whorl, sketch::Pattern::Arch})
        maps.push_back(sketch::PrintLikeSkeleton(pattern, 5.0, 60));
    // A fixed seed keeps the noise and the grid gaps the same on every run.
    std::mt19937 random(17);
    for (int density : {15, 30, 45}) {
        Sketch s(64, 64);
        std::uniform_int_distribution<int> percent(0, 99);
        // Each pixel is set with probability density / 100.
        for (auto& v : s.skeleton)
            v = percent(random) < density ? 1 : 0;
        maps.push_back(s);
    }
    Sketch grid;  // crossings everywhere, with gaps
    for (int k = 4; k < 124; k += 5) {
        grid.Line(k, 4, k, 187);
        grid.Line(2, k, 125, k);
    }
    // About one pixel in 11 is cleared, opening gaps that give the grid free ends.
    for (auto& v : grid.skeleton)
        if (random() % 11 == 0)
            v = 0;
    maps.push_back(grid);

    for (std::size_t i = 0; i < maps.size(); ++i) {
        const IntPolylines expected = ReferencePasses(maps[i]);
        CRidgeTracer t;
        std::vector<uint8_t> buffer = maps[i].skeleton;
        std::vector<RidgeLineInfo> infos;
        double spacing = 0;
        EXPECT_EQ(t.AnalyseRidges(buffer.data(), maps[i].width, maps[i].height, infos, spacing),
                  static_cast<int>(expected.size()));
        // Same lines, in the same order and with the same points, as the plain retrace.
        EXPECT_TRUE(t.TracedLines() == expected) << "map " << i;
        // Requires enough lines in each map for the comparison to mean something.
        EXPECT_GT(expected.size(), 10u);
    }
}

// ---------------------------------------------------------------------------
// Polyline geometry

TEST(SmoothCorners, AveragesGentleBendsAndKeepsSharpCorners)
{
    IntPolyline gentle{{0, 0}, {-1, 0}, {-2, -1}, {-3, -1}};
    CRidgeTracer::SmoothCorners(gentle);
    // (-3 / 3, -1 / 3) truncates toward zero: (-1, 0); then (-6 / 3, -2 / 3) = (-2, 0)
    // from the unchanged input points.
    EXPECT_EQ(gentle, (IntPolyline{{0, 0}, {-1, 0}, {-2, 0}, {-3, -1}}));

    // The 90-degree corner at (2, 0) is left as it is.
    IntPolyline sharp{{0, 0}, {2, 0}, {2, 2}};
    CRidgeTracer::SmoothCorners(sharp);
    EXPECT_EQ(sharp, (IntPolyline{{0, 0}, {2, 0}, {2, 2}}));

    // Two points have no inner vertex, so nothing changes.
    IntPolyline two{{0, 0}, {5, 5}};
    CRidgeTracer::SmoothCorners(two);
    EXPECT_EQ(two, (IntPolyline{{0, 0}, {5, 5}}));
}

TEST(SmoothPolyline, AveragesOverWindowsThatShrinkAtTheEnds)
{
    FloatPolyline p{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {10, 0}};
    SmoothPolyline(p, 2);
    // The window radius at point i is min(i, n - 1 - i, w): p[3] averages indices 1..5 to (1 + 2 +
    // 3 + 4 + 10) / 5 = 4, p[4] only indices 3..5 to 17 / 3, and the two ends keep their values.
    const float expected[] = {0, 1, 2, 4, 17.0f / 3, 10};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(p[i].x, expected[i]) << i;

    FloatPolyline shortLine{{0, 0}, {1, 1}, {5, 0}};
    SmoothPolyline(shortLine, 2);  // fewer than 2w points: unchanged
    EXPECT_EQ(shortLine, (FloatPolyline{{0, 0}, {1, 1}, {5, 0}}));
}

TEST(ResamplePolyline, KeepsPointsFiveApartAndTheLast)
{
    auto straight = [](int n) {
        FloatPolyline p;
        for (int i = 0; i < n; ++i)
            p.push_back({float(i), 0});
        return p;
    };
    FloatPolyline p = straight(13);
    ResamplePolyline(p);
    // Of 13 points, 0, 5 and 10 are five apart and the last point, 12, is added; with 11 points
    // the last is 10 itself and is not repeated.
    EXPECT_EQ(p, (FloatPolyline{{0, 0}, {5, 0}, {10, 0}, {12, 0}}));
    p = straight(11);
    ResamplePolyline(p);
    EXPECT_EQ(p, (FloatPolyline{{0, 0}, {5, 0}, {10, 0}}));
    p = FloatPolyline{{0, 0}, {1, 0}, {2, 0}};
    ResamplePolyline(p);
    // Points all within 5 of the start are left alone, not thinned to the two ends.
    EXPECT_EQ(p.size(), 3u);
}

TEST(PolylineConversions, RoundHalfAwayFromZeroAndDropShort)
{
    // 0.5 goes to 1 and -0.5 to -1, and -2.5 to -3: halves go away from zero.
    EXPECT_EQ(RoundPolyline({{0.5f, -0.5f}, {1.49f, -2.5f}, {2.5f, -1.2f}}),
              (IntPolyline{{1, -1}, {1, -3}, {3, -1}}));
    EXPECT_EQ(ToFloatPolyline({{1, -2}}), (FloatPolyline{{1.0f, -2.0f}}));
    IntPolylines lines{{{0, 0}}, {{0, 0}, {1, 1}, {2, 2}}, {}, {{0, 0}, {1, 0}}};
    // Lines with fewer than 2 points, the empty one included, are removed and the rest keep their
    // order.
    DropShortPolylines(lines, 2);
    EXPECT_EQ(lines, (IntPolylines{{{0, 0}, {1, 1}, {2, 2}}, {{0, 0}, {1, 0}}}));
}

TEST(SplitAtReversals, SplitsWhereTheLineTurnsBack)
{
    // Out along y = 0 to x = 20, back along y = 1.
    const FloatPolyline hairpin{{0, 0}, {5, 0}, {10, 0}, {15, 0}, {20, 0}, {15, 1}, {10, 1}, {5, 1}, {0, 1}};
    FloatPolylines lines{hairpin};
    EXPECT_EQ(CRidgeTracer::SplitAtReversals(lines), 1);
    // The turn point (20, 0) lands in neither piece, and each piece keeps four points.
    EXPECT_EQ(lines, (FloatPolylines{{{0, 0}, {5, 0}, {10, 0}, {15, 0}}, {{15, 1}, {10, 1}, {5, 1}, {0, 1}}}));

    FloatPolyline shortTail = hairpin;
    shortTail.erase(shortTail.begin() + 7);  // the last piece keeps 3 points: dropped
    lines = {shortTail};
    EXPECT_EQ(CRidgeTracer::SplitAtReversals(lines), 2);
    EXPECT_EQ(lines.size(), 1u);

    // A repeated point has no direction: it splits too, the early piece kept whatever
    // its length.
    lines = {{{0, 0}, {1, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}};
    EXPECT_EQ(CRidgeTracer::SplitAtReversals(lines), 2);
    EXPECT_EQ(lines, (FloatPolylines{{{0, 0}}, {}, {{2, 0}, {3, 0}, {4, 0}, {5, 0}}}));

    lines = {{}};
    EXPECT_EQ(CRidgeTracer::SplitAtReversals(lines), 1);
    // An empty line is removed rather than kept as an empty entry.
    EXPECT_TRUE(lines.empty());
}

TEST(SumTurning, SignsAndSkipsZeroLengthSegments)
{
    const FloatPolyline corner{{0, 0}, {1, 0}, {1, 1}};  // right, then down the rows
    // y grows down the rows, so turning from right to down gives -pi/2 with the flag true and
    // +pi/2 with it false.
    EXPECT_DOUBLE_EQ(SumTurning(corner, 0, 2, true), -kPi / 2);
    EXPECT_DOUBLE_EQ(SumTurning(corner, 0, 2, false), kPi / 2);
    // Turning up the rows instead gives +pi/2 under the same flag.
    EXPECT_DOUBLE_EQ(SumTurning({{0, 0}, {1, 0}, {1, -1}}, 0, 2, true), kPi / 2);
    EXPECT_EQ(SumTurning(corner, 0, 1, false), 0.0);  // vertex 1 lies outside (0, 1)
    // The zero-length middle segment has no direction, so the corner across it adds no turn.
    EXPECT_EQ(SumTurning({{0, 0}, {1, 0}, {1, 0}, {1, 1}}, 0, 3, false), 0.0);
    EXPECT_EQ(SumTurning(corner, -5, 9, false), kPi / 2);  // bounds held to the line
}

TEST(KeepCurved, ComparesWithTheSinglePrecisionThreshold)
{
    // A right angle turns exactly pi/2, which is below pi/2 rounded to float.
    const FloatPolyline rightAngle{{0, 0}, {10, 0}, {10, 10}};
    const FloatPolyline wider{{0, 0}, {10, 0}, {9, 10}};
    // The third line is straight, turns 0 and is dropped as well.
    FloatPolylines lines{rightAngle, wider, {{0, 0}, {1, 0}, {2, 0}}};
    CRidgeTracer::KeepCurved(lines, static_cast<float>(kPi / 2));
    EXPECT_EQ(lines, (FloatPolylines{wider}));
}

TEST(MeanRidgeSpacing, MeasuresTheNearestOtherLine)
{
    // No lines give 0.
    EXPECT_EQ(CRidgeTracer::MeanRidgeSpacing({}), 0.0);
    auto row = [](int y, int x0, int x1) {
        FloatPolyline p;
        for (int x = x0; x <= x1; ++x)
            p.push_back({float(x), float(y)});
        return p;
    };
    EXPECT_DOUBLE_EQ(CRidgeTracer::MeanRidgeSpacing({row(10, 0, 40)}), 100.0);
    // Each point is measured to the nearest point of another line: rows 7 apart give 7.
    EXPECT_DOUBLE_EQ(CRidgeTracer::MeanRidgeSpacing({row(10, 0, 40), row(17, 0, 40)}), 7.0);
    // Beyond 100 pixels a point still counts 100.
    EXPECT_DOUBLE_EQ(CRidgeTracer::MeanRidgeSpacing({row(0, 0, 40), row(150, 0, 40)}), 100.0);
    // Points of the same line never count as neighbours, whatever their spacing.
    EXPECT_DOUBLE_EQ(CRidgeTracer::MeanRidgeSpacing({row(10, 0, 40), row(17, 0, 40), row(17, 0, 40)}),
                     (7.0 * 9 + 0 * 18) / 27);
}

TEST(DescribeRidge, MeasuresTurnsAxisAndShape)
{
    RidgeLineInfo info;
    // A stale value shows that DescribeRidge overwrites the turn fields rather than adding to
    // them.
    info.totalTurn = 9;
    CRidgeTracer::DescribeRidge(info, {{1, 1}, {4, 5}});
    EXPECT_EQ(info.pointCount, 2);
    // Two points: length 5 from the (3, 4) step, and no vertex to turn at.
    EXPECT_FLOAT_EQ(info.length, 5.0f);
    EXPECT_EQ(info.totalTurn, 0.0);
    EXPECT_EQ(info.absTurn, 0.0);
    EXPECT_EQ(info.axisAngle, 0.0);
    EXPECT_EQ(info.leftTurns + info.rightTurns, 0);

    // Right along the rows, then down: vertices 1 .. 3 are taken.
    CRidgeTracer::DescribeRidge(info, {{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {10, 15}});
    EXPECT_EQ(info.pointCount, 6);
    EXPECT_DOUBLE_EQ(info.totalTurn, -kPi / 2);
    EXPECT_DOUBLE_EQ(info.absTurn, kPi / 2);
    EXPECT_EQ(info.leftTurns, 3);  // straight vertices count on the cross >= 0 side
    EXPECT_EQ(info.rightTurns, 0);
    EXPECT_NEAR(info.axisAngle, std::acos(5 / std::sqrt(125.0)), 1e-6);
    EXPECT_EQ(info.maxWindowTurn, 0.0);  // too few points for a window
    // The centroid is the mean of all six points: x = 45 / 6 = 7.5 and y = 30 / 6 = 5.
    EXPECT_FLOAT_EQ(info.centroidX, 7.5f);
    EXPECT_FLOAT_EQ(info.centroidY, 5.0f);
    // Last point (10, 15) lies hypot(2.5, 10) from the centroid and first point (0, 0) lies
    // hypot(7.5, 5) from it; the gain is their difference.
    EXPECT_NEAR(info.radialGain, std::hypot(2.5, 10) - std::hypot(7.5, 5), 1e-5);
    // Five segments of length 5 each.
    EXPECT_FLOAT_EQ(info.length, 25.0f);
}

TEST(DescribeRidge, WindowTurnIsTheLargestRunOfFourToTwentyEightVertices)
{
    // A 40-gon circle traced twice round: any 28 consecutive vertices turn 28 * 2pi/40.
    FloatPolyline circle;
    // 81 points, i = 0..80, go twice round a 40-gon, so every vertex turns 2pi / 40.
    for (int i = 0; i <= 80; ++i)
        circle.push_back({float(50 + 30 * std::cos(2 * kPi * i / 40)), float(50 + 30 * std::sin(2 * kPi * i / 40))});
    RidgeLineInfo info;
    CRidgeTracer::DescribeRidge(info, circle);
    // The largest window holds 28 vertices: 28 * 2pi / 40.
    EXPECT_NEAR(info.maxWindowTurn, 28 * 2 * kPi / 40, 1e-4);
    EXPECT_NEAR(info.totalTurn, -(81 - 3) * 2 * kPi / 40, 1e-3);  // y down: clockwise
    EXPECT_EQ(info.rightTurns, 0);

    FloatPolyline small(circle.begin(), circle.begin() + 10);  // k < n - 4: windows of 4
    CRidgeTracer::DescribeRidge(info, small);
    // Ten points leave room only for windows of 4 vertices.
    EXPECT_NEAR(info.maxWindowTurn, 4 * 2 * kPi / 40, 1e-4);
}

}  // namespace
}  // namespace tessa
