/*
 * Checks the building blocks of the pattern classification on small hand-made maps, where 0 marks
 * a ridge pixel and 255 the background. It covers the stair-corner clean-up and its neighbour
 * statistics, inversion to 0/1, the counting of endings and branches inside a border margin, the
 * sorting of each traced line into exactly one vote, and how vote totals pick the pattern type.
 * `Sketch` from SketchMaps.h draws the multi-pixel figures. `Line` builds a `RidgeLineInfo` with
 * only the fields that matter set, and `KindOf` turns the vote of one line into a `Kind`.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "SketchMaps.h"
#include "trace/PatternVotes.h"

namespace tessa {
namespace {

using sketch::kPi;
using sketch::Sketch;

// ---------------------------------------------------------------------------
// CleanBinaryPoints

struct Map {
    int w;
    int h;
    std::vector<uint8_t> px;
    // The map starts as all background (255). `At` indexes row by row, and the size_t cast keeps
    // large maps from overflowing int.
    Map(int width, int height) : w(width), h(height), px(std::size_t(width) * height, 255) {}
    uint8_t& At(int x, int y) { return px[std::size_t(y) * w + x]; }
    MapSize Size() const { return {w, h}; }
};

TEST(CleanBinaryPoints, RemovesStairCornersAndKeepsTheLineConnected)
{
    Map m(24, 24);
    // A staircase of four steps whose horizontal half-steps at (11,10), (12,11) and (13,12) are
    // the corners to be removed.
    const IntPoint stair[] = {{10, 10}, {11, 10}, {11, 11}, {12, 11}, {12, 12}, {13, 12}, {13, 13}, {14, 13}};
    for (const IntPoint& p : stair)
        m.At(p.x, p.y) = 0;
    CleanBinaryPoints(m.px.data(), m.Size());
    for (const IntPoint& p : stair) {
        const bool corner = p == IntPoint{11, 10} || p == IntPoint{12, 11} || p == IntPoint{13, 12};
        EXPECT_EQ(m.At(p.x, p.y), corner ? 255 : 0) << p.x << "," << p.y;
    }
    int ridge = 0;
    for (uint8_t v : m.px)
        ridge += v == 0;
    // The five pixels left still join diagonally, so the line stays 8-connected.
    EXPECT_EQ(ridge, 5);  // (10,10) (11,11) (12,12) (13,13) (14,13): 8-connected
}

TEST(CleanBinaryPoints, LeavesRunsAndTheBorderAlone)
{
    Map run(24, 24);
    for (int x = 5; x < 19; ++x)
        run.At(x, 12) = 0;
    const auto before = run.px;
    CleanBinaryPoints(run.px.data(), run.Size());
    EXPECT_EQ(run.px, before);

    // The pixels of this staircase all lie within the 4-pixel margin that the cleanup leaves
    // untouched.
    Map border(24, 24);  // a staircase within 4 pixels of the border
    const IntPoint stair[] = {{1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}, {4, 3}};
    for (const IntPoint& p : stair)
        border.At(p.x, p.y) = 0;
    const auto borderBefore = border.px;
    CleanBinaryPoints(border.px.data(), border.Size());
    EXPECT_EQ(border.px, borderBefore);
}

TEST(CleanBinaryPoints, LeavesNoMarksOnARandomMap)
{
    // A fixed seed keeps the random map, and so the test, reproducible.
    std::mt19937 random(5);
    Map m(40, 50);
    for (auto& v : m.px)
        v = random() % 2 ? 0 : 255;
    const auto before = m.px;
    CleanBinaryPoints(m.px.data(), m.Size());
    int removed = 0;
    for (int y = 0; y < m.h; ++y) {
        for (int x = 0; x < m.w; ++x) {
            const uint8_t was = before[std::size_t(y) * m.w + x];
            const uint8_t now = m.At(x, y);
            ASSERT_TRUE(now == 0 || now == 255);
            // The only change allowed is a ridge pixel turned into background.
            ASSERT_TRUE(now == was || (was == 0 && now == 255));
            // The outer 4 pixels on every side must stay as they were.
            if (x < 4 || y < 4 || x >= m.w - 4 || y >= m.h - 4) {
                ASSERT_EQ(now, was);
            }
            removed += now != was;
        }
    }
    EXPECT_GT(removed, 0);
}

TEST(NeighbourStats, CountsZerosAndChangesRoundTheNeighbours)
{
    Map m(5, 5);
    // Counting from this direction, 0 is the pixel below, 1 below-right, 5 above-left, 6 left and
    // 7 below-left.
    m.At(2, 3) = 0;  // direction 0
    m.At(3, 3) = 0;  // direction 1
    m.At(1, 1) = 0;  // direction 5
    int zeros = -1;
    int transitions = -1;
    NeighbourStats(m.px.data(), m.Size(), 2, 2, zeros, transitions);
    EXPECT_EQ(zeros, 3);
    // Going round the ring with ridge pixels at 0, 1 and 5, the state changes between 1 and 2, 4
    // and 5, 5 and 6, and 7 and 0: four changes.
    EXPECT_EQ(transitions, 4);
    EXPECT_FALSE(IsStairCorner(m.px.data(), m.Size(), 2, 2));

    m.At(1, 2) = 0;  // direction 6: 7 is empty between 6 and 0
    EXPECT_TRUE(IsStairCorner(m.px.data(), m.Size(), 2, 2));
}

TEST(InvertBinaryImage, ZeroBecomesOneAndAllElseZero)
{
    std::vector<uint8_t> px{0, 255, 1, 192, 0};
    InvertBinaryImage(px.data(), {5, 1});
    // Only 0 becomes 1, and every other value becomes 0, including an input 1.
    EXPECT_EQ(px, (std::vector<uint8_t>{1, 0, 0, 0, 1}));
}

// ---------------------------------------------------------------------------
// CountEndingsAndBranches

TEST(CountEndingsAndBranches, CountsInsideTheMargin)
{
    struct Case {
        const char* name;
        void (*draw)(Sketch&);
        int endings;
        int branches;
    };
    // A line starting at x = 5 counts only its other end, so that end lies inside the excluded
    // margin.
    const Case cases[] = {
        {"line", [](Sketch& s) { s.Line(20, 50, 40, 50); }, 2, 0},
        {"line from the margin", [](Sketch& s) { s.Line(5, 50, 40, 50); }, 1, 0},
        {"T", [](Sketch& s) { s.Line(20, 50, 60, 50); s.Line(40, 51, 40, 80); }, 3, 1},
        {"X", [](Sketch& s) { s.Line(20, 50, 60, 50); s.Line(40, 30, 40, 70); }, 4, 1},
        {"fork", [](Sketch& s) { s.Line(64, 150, 64, 100); s.Line(64, 100, 44, 60); s.Line(64, 100, 84, 60); }, 3, 1},
        {"ring", [](Sketch& s) { s.Arc(64, 96, 20, 0, 2 * kPi); }, 0, 0},
        {"two endings among parallels",
         [](Sketch& s) {
             s.Line(20, 40, 100, 40);
             s.Line(20, 46, 60, 46);  // ends at x = 60 in the middle
             s.Line(70, 46, 100, 46);
             s.Line(20, 52, 100, 52);
         },
         8, 0},
    };
    for (const Case& c : cases) {
        Sketch s;
        c.draw(s);
        const auto before = s.skeleton;
        int branches = -1;
        int endings = -1;
        CountEndingsAndBranches(s.skeleton.data(), s.width, s.height, branches, endings);
        EXPECT_EQ(endings, c.endings) << c.name;
        EXPECT_EQ(branches, c.branches) << c.name;
        // Counting must leave the skeleton unchanged.
        EXPECT_EQ(s.skeleton, before) << c.name;
    }
}

TEST(CountEndingsAndBranches, AMapTooSmallForTheMarginCountsNothing)
{
    // A 20 by 20 map leaves no inner area once the margin is excluded, so even this line counts
    // nothing.
    Sketch s(20, 20);
    s.Line(2, 10, 17, 10);
    int branches = -1;
    int endings = -1;
    CountEndingsAndBranches(s.skeleton.data(), s.width, s.height, branches, endings);
    EXPECT_EQ(endings, 0);
    EXPECT_EQ(branches, 0);
    // A null map gives zero counts.
    CountEndingsAndBranches(nullptr, 128, 192, branches, endings);
    EXPECT_EQ(endings + branches, 0);
}

// ---------------------------------------------------------------------------
// Votes and the pattern type

enum class Kind { WhorlA, WhorlB, LoopLow, LoopHigh, Arch, CurvedWide, Other };

// Votes for a single line and returns the one counter that rose. The counters are listed in `Kind`
// order so the index converts directly. A line with no vote leaves -1, which matches no `Kind`, so
// the comparison fails.
Kind KindOf(const RidgeLineInfo& info)
{
    RidgeVotes v;
    CRidgeTracer::CountPatternVotes({info}, v);
    const int counts[] = {v.whorlA, v.whorlB, v.loopLow, v.loopHigh, v.archLike, v.curvedWide, v.other};
    int kind = -1;
    for (int k = 0; k < 7; ++k) {
        EXPECT_LE(counts[k], 1);
        if (counts[k] == 1) {
            EXPECT_EQ(kind, -1) << "counted twice";
            kind = k;
        }
    }
    return static_cast<Kind>(kind);
}

// Fields not named in the designated initializer keep their default values.
RidgeLineInfo Line(double totalTurn, double absTurn, double maxWindowTurn = 0, int left = 0, int right = 0,
                   float radialGain = 0, double axisAngle = 0)
{
    return {.totalTurn = totalTurn, .absTurn = absTurn, .axisAngle = axisAngle, .maxWindowTurn = maxWindowTurn,
            .leftTurns = left, .rightTurns = right, .radialGain = radialGain};
}

TEST(CountPatternVotes, SortsEachLineIntoOneKind)
{
    struct Case {
        const char* name;
        RidgeLineInfo info;
        Kind kind;
    };
    // Several cases sit exactly on a threshold, or one ulp below it via `nextafter`, to fix which
    // side of each limit is inclusive. An axis of exactly pi/2 is still LoopLow, a turn of exactly
    // 7pi/8 is no loop, and one of exactly 3pi/8 is no arch.
    const Case cases[] = {
        {"whorl, gain against turn", Line(-5.0, 6.0, 0, 30, 10, 2.0f), Kind::WhorlB},
        {"whorl, gain with turn", Line(-5.0, 6.0, 0, 30, 10, -2.0f), Kind::WhorlA},
        {"whorl, no gain", Line(5.0, 6.0, 0, 10, 30, 0.0f), Kind::WhorlA},
        {"whorl by window", Line(0.0, 6.3, 7 * kPi / 4, 5, 5), Kind::WhorlA},
        {"window just short", Line(0.0, 6.3, std::nextafter(7 * kPi / 4, 0.0), 5, 5), Kind::LoopLow},
        {"turns too even for a whorl", Line(5.0, 6.0, 0, 20, 10), Kind::LoopLow},
        {"too much winding for a whorl", Line(5.0, 7.5, 0, 30, 0), Kind::Other},
        {"loop, steep axis", Line(3.0, 3.5, 2.0, 0, 0, 0, 2.0), Kind::LoopHigh},
        {"loop, axis exactly pi/2", Line(3.0, 3.5, 2.0, 0, 0, 0, kPi / 2), Kind::LoopLow},
        {"loop by window", Line(0.5, 4.0, 2.8, 0, 0, 0, 1.0), Kind::LoopLow},
        {"turn exactly 7pi/8 is no loop", Line(7 * kPi / 8, 3.0), Kind::Arch},
        {"arch", Line(-1.5, 2.0), Kind::Arch},
        {"turn exactly 3pi/8 is no arch", Line(3 * kPi / 8, 1.2), Kind::Other},
        {"curved wide", Line(1.0, 7.0, 1.0, 3, 3), Kind::CurvedWide},
        {"nearly straight", Line(0.2, 0.3), Kind::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KindOf(c.info), c.kind) << c.name;
}

TEST(CountPatternVotes, CollectsLengths)
{
    // Default lines fall into `other`. The lengths 3, 1 and 2 give a mean of 2, a maximum of 3 and
    // a minimum of 1.
    std::vector<RidgeLineInfo> lines(3);
    lines[0].length = 3;
    lines[1].length = 1;
    lines[2].length = 2;
    RidgeVotes v;
    // A preset count must be cleared, which shows the call resets the votes instead of adding to
    // them.
    v.loopLow = 9;
    CRidgeTracer::CountPatternVotes(lines, v);
    EXPECT_EQ(v.other, 3);
    EXPECT_EQ(v.loopLow, 0);
    EXPECT_FLOAT_EQ(v.meanLength, 2.0f);
    EXPECT_FLOAT_EQ(v.maxLength, 3.0f);
    EXPECT_FLOAT_EQ(v.minLength, 1.0f);

    // With no lines every field, the lengths included, must come back zero, as in a default
    // `RidgeVotes`.
    CRidgeTracer::CountPatternVotes({}, v);
    const RidgeVotes zero;
    EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0);
}

TEST(PatternTypeFromVotes, WhorlsThenLoopsThenArches)
{
    struct Case {
        RidgeVotes votes;
        const char* type;
    };
    // The arguments follow the member order of `RidgeVotes`: loopLow, loopHigh, whorlA, whorlB,
    // arch, curvedWide, other.
    auto votes = [](int loopLow, int loopHigh, int whorlA, int whorlB, int arch, int wide = 0, int other = 0) {
        return RidgeVotes{loopLow, loopHigh, whorlA, whorlB, arch, wide, other};
    };
    // Any whorl vote wins. It gives WR only when whorlA outnumbers whorlB, otherwise WL, so a tie
    // gives WL. Without whorls, loops give LL only when loopLow leads, and a tie gives LR. Arches
    // count only when both are absent. Curved-wide and other votes never change the fallback "C".
    const Case cases[] = {
        {votes(0, 0, 3, 1, 0), "WR"},   {votes(0, 0, 2, 2, 0), "WL"},  {votes(0, 0, 0, 1, 0), "WL"},
        {votes(5, 0, 0, 1, 9), "WL"},   {votes(2, 1, 0, 0, 0), "LL"},  {votes(1, 1, 0, 0, 0), "LR"},
        {votes(0, 1, 0, 0, 4), "LR"},   {votes(0, 0, 0, 0, 1), "A"},   {votes(0, 0, 0, 0, 0), "C"},
        {votes(0, 0, 0, 0, 0, 4, 7), "C"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PatternTypeFromVotes(c.votes), c.type)
            << c.votes.loopLow << c.votes.loopHigh << c.votes.whorlA << c.votes.whorlB << c.votes.archLike;
}

}  // namespace
}  // namespace tessa
