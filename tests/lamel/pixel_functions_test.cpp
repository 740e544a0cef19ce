// The shared pixel functions, the line and angle helpers, and the guarded map access.
#include <gtest/gtest.h>

#include <numbers>
#include <string>

#include "clean_map.h"
#include "map_text.h"
#include "repairs.h"

namespace lamel::test {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(RidgeMapAccess, OutsideReadsEmptyAndWritesAreDropped)
{
    TextMap t = TextMap::Parse({"###", "###", "###"});
    RidgeMap& m = t.Map();
    EXPECT_EQ(m.At(-1, 0), kEmpty);
    EXPECT_EQ(m.At(0, 3), kEmpty);
    EXPECT_EQ(m.At(1 << 30, -(1 << 30)), kEmpty);
    m.Put(-1, -1, 0);
    m.Put(3, 0, 0);
    EXPECT_EQ(t.Text(), "###\n###\n###\n");
    // A corner pixel sees its outside neighbours as empty.
    EXPECT_EQ(CrossingNumber(m, 0, 0), 1);
    EXPECT_EQ(CrossingNumber(m, 1, 1), 0);  // all eight set: no empty-to-ridge step
    // The (0, 0) sentinel of the walks, fed back in, reads nothing outside.
    EXPECT_EQ(NextContourPixel(m, {-1, -1}, {0, 0}), (Pixel{1, 0}));
    EXPECT_EQ(NextRidgePixel(m, {5, 5}, {-5, -5}), (Pixel{0, 0}));
}

TEST(CrossingNumber, CountsTheRunsRoundAPixel)
{
    struct Case {
        const char* name;
        std::initializer_list<const char*> picture;
        int expected;
    };
    const Case cases[] = {
        {"isolated", {"...", ".#.", "..."}, 0},
        {"line end", {"...", ".##", "..."}, 1},
        {"straight line", {"...", "###", "..."}, 2},
        {"bent line", {"#..", ".#.", "..#"}, 2},
        {"bifurcation", {".#.", "###", "..."}, 3},
        {"crossing", {".#.", "###", ".#."}, 4},
    };
    for (const Case& c : cases) {
        TextMap t = TextMap::Parse(c.picture);
        EXPECT_EQ(CrossingNumber(t.Map(), 1, 1), c.expected) << c.name;
    }
}

TEST(IsRemovable, KeepsEndsAndInteriorsAndPeelsEdges)
{
    struct Case {
        const char* name;
        std::initializer_list<const char*> picture;
        bool expected;
    };
    const Case cases[] = {
        {"line end (one neighbour)", {"...", ".##", "..."}, false},
        {"isolated", {"...", ".#.", "..."}, false},
        {"seven neighbours", {"###", "###", "##."}, false},
        {"eight neighbours", {"###", "###", "###"}, false},
        {"edge of a thick bar (one transition)", {"...", "###", "###"}, true},
        {"L corner S and W (code & 0xEE = 0x0A)", {"...", "##.", ".#."}, true},
        {"bridge between N and S", {".#.", ".#.", ".#."}, false},
        {"diagonal line pixel", {"#..", ".#.", "..#"}, false},
    };
    for (const Case& c : cases) {
        TextMap t = TextMap::Parse(c.picture);
        EXPECT_EQ(IsRemovable(t.Map(), 1, 1), c.expected) << c.name;
    }
}

TEST(NextContourPixel, StepsClockwiseToTheNextRidgePixel)
{
    TextMap t = TextMap::Parse({"...", ".#.", "#.#"});
    // From N clockwise: NE, E, SE (ridge).
    EXPECT_EQ(NextContourPixel(t.Map(), {1, 0}, {1, 1}), (Pixel{2, 2}));
    // From SE: S, SW (ridge).
    EXPECT_EQ(NextContourPixel(t.Map(), {2, 2}, {1, 1}), (Pixel{0, 2}));
    // From SW round to SE.
    EXPECT_EQ(NextContourPixel(t.Map(), {0, 2}, {1, 1}), (Pixel{2, 2}));
    TextMap alone = TextMap::Parse({"...", ".#.", "..."});
    EXPECT_EQ(NextContourPixel(alone.Map(), {0, 1}, {1, 1}), (Pixel{0, 1}));
}

// Ridge pixels are visited in raster order as the earlier visits left the map: a visit
// that adds a ridge pixel further on gets it visited, one that clears a pixel further on
// gets it skipped, also across the runs of empty pixels the scan passes at once.
TEST(ForEachRidgePixel, SeesWhatEarlierVisitsChanged)
{
    TextMap t = TextMap::Parse({
        "#...................#.......#..",
        "..........#.............##....#",
        "##########.....................",
    });
    RidgeMap& m = t.Map();
    std::string order;
    ForEachRidgePixel(m, 0, 0, m.Width() - 1, m.Height() - 1, [&](Pixel p) {
        order += std::to_string(p.x) + "," + std::to_string(p.y) + " ";
        if (p == Pixel{0, 0})
            m.Put(13, 0, 0);  // past the next eight, in a run of empties
        if (p == Pixel{13, 0})
            m.Put(20, 0, kEmpty);  // an existing ridge pixel further on goes
        if (p == Pixel{10, 1}) {
            m.Put(11, 1, 0);  // the very next pixel
            m.Put(3, 2, kEmpty);  // a later row
        }
        if (p == Pixel{0, 2})
            m.Put(30, 2, 0);  // the row's last pixel, beyond its last whole eight
    });
    EXPECT_EQ(order, "0,0 13,0 28,0 10,1 11,1 24,1 25,1 30,1 0,2 1,2 2,2 4,2 5,2 6,2 7,2 8,2 9,2 30,2 ");
}

TEST(LeadingRun, CountsEqualPixelsUpToTheFirstOtherWithinEight)
{
    TextMap t = TextMap::Parse({
        "..........#.",
        "###.#2######",
    });
    const RidgeMap& m = t.Map();
    const struct {
        int x, y;
        uint8_t value;
        int run;
    } cases[] = {
        {0, 0, kEmpty, 8}, {2, 0, kEmpty, 8}, {3, 0, kEmpty, 7}, {4, 0, 0, 0},
        {0, 1, 0, 3},      {3, 1, kEmpty, 1}, {4, 1, 0, 1},      {0, 1, kEmpty, 0},
        {5, 0, kEmpty, 0},   // the eight would pass the right edge
        {0, 2, kEmpty, 0},   // below the map
        {-1, 0, kEmpty, 0},  // left of it
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeadingRun(m, c.x, c.y, c.value), c.run) << c.x << "," << c.y;
}

TEST(NextRidgePixel, PrefersAFourNeighbourAndSkipsPixelsNextToPrev)
{
    // From W through the centre: E (4-neighbour) wins over NE and SE (diagonal).
    TextMap t = TextMap::Parse({"..#", "###", "..#"});
    EXPECT_EQ(NextRidgePixel(t.Map(), {0, 1}, {1, 1}), (Pixel{2, 1}));
    // Only a pixel next to prev is left: none.
    TextMap u = TextMap::Parse({"...", "##.", "#.."});
    EXPECT_EQ(NextRidgePixel(u.Map(), {0, 1}, {1, 1}), (Pixel{0, 0}));
    // A diagonal continuation.
    TextMap v = TextMap::Parse({"...", "##.", "..#"});
    EXPECT_EQ(NextRidgePixel(v.Map(), {0, 1}, {1, 1}), (Pixel{2, 2}));
}

TEST(DirectionAngle, ZeroDownQuarterLeftHalfUpThreeQuartersRight)
{
    EXPECT_DOUBLE_EQ(DirectionAngle({10, 10}, {10, 15}), 0.0);
    EXPECT_DOUBLE_EQ(DirectionAngle({10, 10}, {5, 10}), kPi / 2);
    EXPECT_DOUBLE_EQ(DirectionAngle({10, 10}, {10, 5}), kPi);
    EXPECT_DOUBLE_EQ(DirectionAngle({10, 10}, {15, 10}), 3 * kPi / 2);
    EXPECT_NEAR(DirectionAngle({10, 10}, {5, 15}), kPi / 4, 1e-12);
    EXPECT_NEAR(DirectionAngle({10, 10}, {15, 15}), 7 * kPi / 4, 1e-12);
    EXPECT_DOUBLE_EQ(ScaledDistance({0, 0}, {3, 4}), 0.515 * 5);
}

TEST(DrawMapLine, ShallowSteepAndSinglePoint)
{
    TextMap t(8, 6);
    DrawMapLine(t.Map(), {0, 0}, {7, 3}, 0);
    EXPECT_EQ(t.Text(), TextMap::Join({"##......", "..##....", "....##..", "......##", "........", "........"}));
    TextMap s(5, 6);
    DrawMapLine(s.Map(), {4, 5}, {0, 0}, 0);
    EXPECT_EQ(s.Text(), TextMap::Join({"#....", ".#...", "..#..", "..#..", "...#.", "....#"}));
    TextMap p(3, 3);
    DrawMapLine(p.Map(), {1, 1}, {1, 1}, 0);
    EXPECT_EQ(p.Text(), TextMap::Join({"...", ".#.", "..."}));
    // Off the map nothing is written.
    DrawMapLine(p.Map(), {-5, 1}, {7, 1}, 0);
    EXPECT_EQ(p.Text(), TextMap::Join({"...", "###", "..."}));
}

TEST(RayMeetsRidge, OnlyARidgeBeforeTheLastPixelCounts)
{
    TextMap t = TextMap::Parse({"#...#...#"});
    EXPECT_TRUE(RayMeetsRidge(t.Map(), {0, 0}, {8, 0}));   // meets the middle pixel
    EXPECT_FALSE(RayMeetsRidge(t.Map(), {0, 0}, {4, 0}));  // only b itself
    TextMap u = TextMap::Parse({"##......#"});
    EXPECT_FALSE(RayMeetsRidge(u.Map(), {0, 0}, {8, 0}));  // ridge right after a, no gap before it
}

}  // namespace
}  // namespace lamel::test
