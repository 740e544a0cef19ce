// Hand-drawn ridge maps through the whole finger trace: counts, traces, turns, votes
// and the pattern type.
#include <gtest/gtest.h>

#include <cmath>

#include "SketchMaps.h"
#include "trace/FingerTrace.h"

namespace tessa {
namespace {

using sketch::kPi;
using sketch::Sketch;

// Traces the sketch's map at the sketch's own size.
FingerTrace Trace(const Sketch& s)
{
    return TraceFingerMap(s.Map(), s.width, s.height);
}

// The picture holds 201 on the skeleton, 1 exactly where the retained lines are drawn.
void ExpectPicture(const FingerTrace& r, const Sketch& s)
{
    // Redraws the retained lines on an empty grid of the same size to know which pixels must read
    // 1.
    CRidgeTracer lines;
    lines.Allocate(s.width, s.height);
    for (const IntPolyline& line : r.lines)
        lines.DrawPolyline(line);
    ASSERT_EQ(r.picture.size(), s.skeleton.size());
    for (std::size_t i = 0; i < r.picture.size(); ++i) {
        const uint8_t expected = lines.data[i] ? 1 : (s.skeleton[i] ? 201 : 0);
        ASSERT_EQ(r.picture[i], expected) << "pixel " << i % s.width << "," << i / s.width;
    }
}

// One unbroken straight ridge has two free ends and is traced once. It is not retained, because it
// does not turn.
TEST(TraceFingerMap, StraightRidge)
{
    Sketch s;
    s.Line(10, 30, 39, 30);
    const FingerTrace r = Trace(s);
    // The result carries the map's dimensions, here those of a default Sketch.
    EXPECT_EQ(r.width, 128);
    EXPECT_EQ(r.height, 192);
    EXPECT_EQ(r.endings, 2);
    EXPECT_EQ(r.branches, 0);
    EXPECT_EQ(r.tracedLines, 1);
    EXPECT_TRUE(r.infos.empty());
    EXPECT_DOUBLE_EQ(r.spacing, 100.0);
    // With no votes at all the type falls back to "C".
    EXPECT_EQ(r.patternType, "C");
    ExpectPicture(r, s);
}

TEST(TraceFingerMap, RecurvingLoopLeansToItsType)
{
    struct Case {
        const char* name;
        double legAngle;  // where the open legs point
        const char* type;
        int turnSign;     // y runs down the rows
    };
    // Rows grow downwards, so pi/2 points down. Adding 0.5 tilts the legs to the left (the cosine
    // turns negative), and subtracting it tilts them to the right.
    const Case cases[] = {
        {"legs down and left", kPi / 2 + 0.5, "LL", -1},
        {"legs down and right", kPi / 2 - 0.5, "LR", +1},
    };
    for (const Case& c : cases) {
        Sketch s;
        s.Path(sketch::LoopSamples(64, 80, 15, 50, c.legAngle));
        const FingerTrace r = Trace(s);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.endings, 2);
        EXPECT_EQ(r.branches, 0);
        EXPECT_EQ(r.tracedLines, 1);
        ASSERT_EQ(r.infos.size(), 1u);
        const RidgeLineInfo& info = r.infos[0];
        // A half turn between the legs, taken from the upper leg's end.
        EXPECT_NEAR(std::abs(info.totalTurn), kPi, 0.2);
        EXPECT_EQ(info.totalTurn > 0 ? 1 : -1, c.turnSign);
        EXPECT_GT(c.turnSign > 0 ? info.rightTurns : info.leftTurns,
                  c.turnSign > 0 ? info.leftTurns : info.rightTurns);
        // Two 50-pixel legs plus a half circle of radius 15 come to about 147 pixels, with 12
        // pixels of slack for the drawn path.
        EXPECT_NEAR(info.length, 50 * 2 + kPi * 15, 12);
        ASSERT_EQ(r.lines.size(), 1u);
        // The trace starts at the upper end, since its first point has the smaller row.
        EXPECT_LT(r.lines[0].front().y, r.lines[0].back().y);
        EXPECT_EQ(r.votes.loopLow + r.votes.loopHigh, 1);
        EXPECT_EQ(r.patternType, c.type);
        ExpectPicture(r, s);
    }
}

// Five closed rings with radii 20 to 44 in steps of 6 have no endpoints.
TEST(TraceFingerMap, ClosedConcentricRingsCannotBeTraced)
{
    Sketch s;
    for (int radius = 20; radius <= 44; radius += 6)
        s.Arc(64, 96, radius, 0, 2 * kPi);
    const FingerTrace r = Trace(s);
    EXPECT_EQ(r.endings, 0);
    EXPECT_EQ(r.branches, 0);
    EXPECT_EQ(r.tracedLines, 0);  // no free line end to start from
    // With nothing traced there is no spacing to measure.
    EXPECT_EQ(r.spacing, 0.0);
    EXPECT_EQ(r.patternType, "C");
    ExpectPicture(r, s);
}

TEST(TraceFingerMap, OpenConcentricRingsAreWhorls)
{
    Sketch s;
    for (int radius = 20; radius <= 44; radius += 6)
        s.Arc(64, 96, radius, 0.3, 2 * kPi - 0.3);  // open on the right
    const FingerTrace r = Trace(s);
    EXPECT_EQ(r.endings, 10);
    EXPECT_EQ(r.branches, 0);
    EXPECT_EQ(r.tracedLines, 5);
    ASSERT_EQ(r.infos.size(), 5u);
    for (const RidgeLineInfo& info : r.infos) {
        EXPECT_GT(std::abs(info.totalTurn), 3 * kPi / 2);
        EXPECT_EQ(std::min(info.leftTurns, info.rightTurns), 0);
        EXPECT_TRUE(info.IsWhorlLike());
    }
    EXPECT_EQ(r.votes.whorlA + r.votes.whorlB, 5);
    EXPECT_EQ(r.patternType[0], 'W');
    // The expected spacing is the 6-pixel step between the radii.
    EXPECT_NEAR(r.spacing, 6.0, 0.2);
    ExpectPicture(r, s);
}

TEST(TraceFingerMap, SpiralsTellWhorlSidesByTheirWinding)
{
    struct Case {
        const char* name;
        double sense;  // +1: clockwise on the screen going out
        const char* type;
    };
    for (const Case& c : {Case{"clockwise", +1, "WL"}, Case{"anticlockwise", -1, "WR"}}) {
        Sketch s;
        std::vector<FloatPoint> samples;
        // The radius grows by 6 per full turn, from 12 to 24 over two turns sampled every 0.01
        // radian. A `sense` of +1 winds clockwise on screen because y grows downwards.
        for (double a = 0; a <= 4 * kPi; a += 0.01) {
            const double radius = 12 + 6 * a / (2 * kPi);
            samples.push_back({float(64 + radius * std::cos(c.sense * a)), float(96 + radius * std::sin(c.sense * a))});
        }
        s.Path(samples);
        const FingerTrace r = Trace(s);
        SCOPED_TRACE(c.name);
        ASSERT_EQ(r.infos.size(), 1u);
        // Traced from the inner end (first in row order): it winds outwards.
        EXPECT_GT(r.infos[0].radialGain, 5.0f);
        EXPECT_GT(std::abs(r.infos[0].totalTurn), 3 * kPi);
        // Clockwise on screen gives a negative total turn.
        EXPECT_EQ(r.infos[0].totalTurn < 0, c.sense > 0);
        EXPECT_EQ(r.patternType, c.type);
    }
}

TEST(TraceFingerMap, Arch)
{
    Sketch s;
    // An arc of 2 radians around the top of a circle of radius 60 turns about 2 radians, between
    // 3pi/8 and pi.
    s.Arc(64, 140, 60, -kPi / 2 - 1.0, -kPi / 2 + 1.0);
    const FingerTrace r = Trace(s);
    EXPECT_EQ(r.endings, 2);
    EXPECT_EQ(r.tracedLines, 1);
    ASSERT_EQ(r.infos.size(), 1u);
    EXPECT_GT(std::abs(r.infos[0].totalTurn), 3 * kPi / 8);
    EXPECT_LT(std::abs(r.infos[0].totalTurn), kPi);
    EXPECT_NEAR(r.infos[0].axisAngle, 0.0, 0.1);  // across the rows
    EXPECT_EQ(r.votes.archLike, 1);
    EXPECT_EQ(r.patternType, "A");
    ExpectPicture(r, s);
}

TEST(TraceFingerMap, ForkAndEnding)
{
    Sketch s;
    // A stem from (64,150) up to (64,100) splits there into branches ending at (44,60) and
    // (84,60).
    s.Line(64, 150, 64, 100);
    s.Line(64, 100, 44, 60);
    s.Line(64, 100, 84, 60);
    const FingerTrace r = Trace(s);
    EXPECT_EQ(r.endings, 3);
    EXPECT_EQ(r.branches, 1);
    // The left branch with the stem first (the earliest of the two longest traces),
    // then the rest of the right branch; neither turns enough to be retained.
    EXPECT_EQ(r.tracedLines, 2);
    EXPECT_TRUE(r.infos.empty());
    EXPECT_EQ(r.patternType, "C");

    CRidgeTracer t;
    // A copy is analysed because `AnalyseRidges` takes a writable pointer, while `s.skeleton` must
    // stay as drawn.
    std::vector<uint8_t> skeleton = s.skeleton;
    std::vector<RidgeLineInfo> infos;
    double spacing = 0;
    t.AnalyseRidges(skeleton.data(), s.width, s.height, infos, spacing);
    ASSERT_EQ(t.TracedLines().size(), 2u);
    // The first trace runs from the left tip through the fork down to the stem's end. The second
    // starts at the right tip.
    EXPECT_EQ(t.TracedLines()[0].front(), (IntPoint{44, 60}));
    EXPECT_EQ(t.TracedLines()[0].back(), (IntPoint{64, 150}));
    EXPECT_EQ(t.TracedLines()[1].front(), (IntPoint{84, 60}));
}

TEST(TraceFingerMap, SpacingOfParallelRidgesIsTheirPeriod)
{
    for (int period : {4, 6, 9}) {
        for (bool across : {true, false}) {
            Sketch s;
            if (across) {
                for (int y = 40; y <= 140; y += period)
                    s.Line(10, y, 117, y);
            } else {
                for (int x = 12; x <= 115; x += period)
                    s.Line(x, 20, x, 170);
            }
            const FingerTrace r = Trace(s);
            SCOPED_TRACE(testing::Message() << "period " << period << (across ? " across" : " down"));
            // Spacing should equal the drawing period in both orientations.
            EXPECT_DOUBLE_EQ(r.spacing, period);
            // The millimetre value is the pixel spacing scaled by 9.2/128, e.g. 0.2875 for a
            // period of 4.
            EXPECT_DOUBLE_EQ(r.spacingMm, period * 9.2 / 128);
            EXPECT_EQ(r.branches, 0);
            // Every parallel line is unbroken and traced once, so each trace accounts for two
            // endings.
            EXPECT_EQ(r.endings, 2 * r.tracedLines);
            EXPECT_EQ(r.patternType, "C");
        }
    }
}

TEST(TraceFingerMap, RefusesMissingOrShortMaps)
{
    // One row short of 128 by 192. Together with a null map, a zero width and a negative height,
    // each of these must give an empty result.
    const std::vector<uint8_t> tooShort(128 * 191, 255);
    for (const FingerTrace& r : {TraceFingerMap(nullptr, 128, 192), TraceFingerMap(tooShort, 128, 192),
                                 TraceFingerMap(tooShort, 0, 192), TraceFingerMap(tooShort, 128, -1)}) {
        EXPECT_TRUE(r.picture.empty());
        EXPECT_TRUE(r.patternType.empty());
        EXPECT_EQ(r.tracedLines, 0);
    }
    // A full-size map of only 255 has no ridge pixels, so the picture is all zero and the type is
    // the fallback "C".
    const FingerTrace empty = TraceFingerMap(std::vector<uint8_t>(128 * 192, 255), 128, 192);
    EXPECT_EQ(empty.picture, std::vector<uint8_t>(128 * 192, 0));
    EXPECT_EQ(empty.patternType, "C");
}

}  // namespace
}  // namespace tessa
