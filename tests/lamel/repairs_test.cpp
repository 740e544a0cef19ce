// Each repair on a hand-drawn map, before and after.
#include <gtest/gtest.h>

#include <functional>

#include "map_text.h"
#include "repairs.h"

namespace lamel::test {
namespace {

// Takes the map by value, so the caller's TextMap is left as it was for building the expected
// text. The repair writes only into the copy.
std::string Repaired(TextMap map, const std::function<void(RidgeMap&)>& repair)
{
    repair(map.Map());
    return map.Text();
}

// A horizontal line in row 12 that turns down at x = 16, and a spur of `length` pixels
// rising diagonally from the corner.
TextMap LineWithSpur(int length)
{
    // Draws row 12 from x 3 to 16 and column 16 from row 13 to 20. The spur rises from (17, 11) to
    // (16 + length, 12 - length), so it has length pixels without the corner. With length 0 only
    // the bent line is left.
    TextMap t(30, 24);
    for (int x = 3; x <= 16; ++x)
        t(x, 12) = 0;
    for (int y = 13; y <= 20; ++y)
        t(16, y) = 0;
    for (int i = 1; i <= length; ++i)
        t(16 + i, 12 - i) = 0;
    return t;
}

TEST(RemoveSpurs, SevenPixelSpurAtAForkGoesWithTheForkCorner)
{
    TextMap spur = LineWithSpur(7);
    // After the spur the fork pixel is an L corner (W and S), which IsRemovable lets go.
    TextMap expected = LineWithSpur(0);
    // The corner (16, 12) goes with the spur, and the rest of the bent line stays.
    expected(16, 12) = kEmpty;
    // With limit 8, the 7-pixel spur falls below it.
    EXPECT_EQ(Repaired(spur, [](RidgeMap& m) { RemoveSpurs(m, 8); }), expected.Text());
}

TEST(RemoveSpurs, EightPixelSpurStays)
{
    TextMap spur = LineWithSpur(8);
    // Eight pixels reach the limit of 8, so the picture comes back unchanged. Together with the
    // test above, this fixes the boundary between 7 and 8.
    EXPECT_EQ(Repaired(spur, [](RidgeMap& m) { RemoveSpurs(m, 8); }), spur.Text());
}

TEST(RemoveSpurs, StraightSpurOnALineGoesAndTheLineStays)
{
    TextMap t(30, 24);
    // The line runs along row 15 from x 3 to 26. Column 16, rows 8 to 14, adds a 7-pixel spur that
    // meets it at (16, 15).
    for (int x = 3; x <= 26; ++x)
        t(x, 15) = 0;
    const std::string line = t.Text();
    for (int y = 8; y <= 14; ++y)
        t(16, y) = 0;
    // Once the spur is gone, (16, 15) has only its W and E neighbours, so it stays and the line
    // comes back whole.
    EXPECT_EQ(Repaired(t, [](RidgeMap& m) { RemoveSpurs(m, 8); }), line);
}

TEST(RemoveSpurs, FreeSegmentsUpToSevenPixelsDisappear)
{
    // Free segments on row 5 start at x 3. Those of 2 and 7 pixels must vanish completely, while 8
    // pixels stays.
    for (int length : {2, 7, 8}) {
        TextMap t(20, 10);
        for (int x = 3; x < 3 + length; ++x)
            t(x, 5) = 0;
        // A fresh 20 x 10 TextMap gives the all-empty picture.
        const std::string expected = length < 8 ? TextMap(20, 10).Text() : t.Text();
        EXPECT_EQ(Repaired(t, [](RidgeMap& m) { RemoveSpurs(m, 8); }), expected) << length;
    }
}

TEST(RemoveSpurs, ALimitBeyondTheListKeepsLongLines)
{
    // Draws a 97-pixel free line from x 3 to 99. Even at limit 500 it must come out unchanged.
    TextMap t(120, 10);
    for (int x = 3; x < 100; ++x)
        t(x, 5) = 0;
    EXPECT_EQ(Repaired(t, [](RidgeMap& m) { RemoveSpurs(m, 500); }), t.Text());
}

// The picture with 8 empty rows above and below, so its ends lie in the scanned rows.
TextMap PaddedBelowAndAbove(TextMap small)
{
    // Width stays the same. A 3-row picture becomes 19 rows, with its rows at 8..10.
    TextMap t(small.Width(), small.Height() + 16);
    for (int y = 0; y < small.Height(); ++y)
        for (int x = 0; x < small.Width(); ++x)
            t(x, y + 8) = small(x, y);
    return t;
}

TEST(JoinGaps, JoinsEndsFacingEachOtherOnly)
{
    struct Case {
        const char* name;
        std::initializer_list<const char*> before;
        std::initializer_list<const char*> after;
        // joins is what JoinGaps returns, the number of joins it made.
        int joins;
    };
    const Case cases[] = {
        {"facing across a 4-pixel gap",
            {
                "......................",
                "...#######....#######.",
                "......................",
            },
            {
                "......................",
                "...##################.",
                "......................",
            },
            1},
        {"pointing the same way",
            {
                "......................",
                "...#######............",
                "..........#######.....",
                "......................",
            },
            {
                "......................",
                "...#######............",
                "..........#######.....",
                "......................",
            },
            0},
        {"a ridge in between",
            {
                "......................",
                "...#######..#.#######.",
                "............#.........",
                "............#.........",
            },
            {
                "......................",
                "...#######..#.#######.",
                "............#.........",
                "............#.........",
            },
            0},
    };
    for (const Case& c : cases) {
        const TextMap t = PaddedBelowAndAbove(TextMap::Parse(c.before));
        const TextMap expected = PaddedBelowAndAbove(TextMap::Parse(c.after));
        // Starts at -1, so a lambda that never ran cannot pass as 0 joins.
        int joins = -1;
        // The window runs from (8, 8) to (W-9, H-9). For width 22 that is x 8..13. In the first
        // case only the left end (9, 9) lies in it, and the 4-pixel gap x 10..13 is filled.
        EXPECT_EQ(Repaired(t, [&](RidgeMap& m) { joins = JoinGaps(m, 8, 8, m.Width() - 9, m.Height() - 9); }),
            expected.Text())
            << c.name;
        EXPECT_EQ(joins, c.joins) << c.name;
    }
}

TEST(JoinGaps, ABetterSecondEndErasesTheFirstJoinWithItsEnds)
{
    // E = (10, 10); the end at (14, 8) comes first in raster order and is joined, then the
    // end at (16, 10), straight ahead, fits better: the first line goes, (14, 8) included.
    const TextMap t = TextMap::Parse({
        "............................",
        "............................",
        "............................",
        "............................",
        "............................",
        "............................",
        "............................",
        "............................",
        "..............#########.....",
        "............................",
        "..#########.....#########...",
        "............................",
        "............................",
        "............................",
        "............................",
        "............................",
        "............................",
        "............................",
    });
    int joins = -1;
    // The window is the single pixel (10, 10), so only the end E is looked at.
    EXPECT_EQ(Repaired(t, [&](RidgeMap& m) { joins = JoinGaps(m, 10, 10, 10, 10); }),
        TextMap::Join({
            "............................",
            "............................",
            "............................",
            "............................",
            "............................",
            "............................",
            "............................",
            "............................",
            "...............########.....",
            "............................",
            "..#######################...",
            "............................",
            "............................",
            "............................",
            "............................",
            "............................",
            "............................",
            "............................",
        }));
    // The erased first join does not count, so only one join is reported.
    EXPECT_EQ(joins, 1);
}

TEST(JoinGaps, IsolatedPixelIsDeleted)
{
    TextMap t(20, 20);
    // The lone pixel (10, 10) lies inside the window 8..11 and has to be removed. The count is not
    // checked here.
    t(10, 10) = 0;
    EXPECT_EQ(Repaired(t, [](RidgeMap& m) { JoinGaps(m, 8, 8, 11, 11); }), TextMap(20, 20).Text());
}

// The crossing loses its 5 x 5 centre; the first pair of arms met in raster order (up and
// down) is joined again; the line that would join left and right would cross it, so those
// two arms stay apart.
TEST(RepairCrossings, CrossingIsCutAndTheFirstPairRejoined)
{
    // The centre is (9, 8). The cut clears x 7..11 over rows 6..10. The vertical arm is redrawn
    // through rows 6..10, while the horizontal one keeps its gap at x 7..8 and 10..11.
    const TextMap t = TextMap::Parse({
        "...................",
        "...................",
        ".........#.........",
        ".........#.........",
        ".........#.........",
        ".........#.........",
        ".........#.........",
        ".........#.........",
        "...#############...",
        ".........#.........",
        ".........#.........",
        ".........#.........",
        ".........#.........",
        ".........#.........",
        ".........#.........",
        "...................",
        "...................",
    });
    EXPECT_EQ(Repaired(t, [](RidgeMap& m) { RepairCrossings(m); }),
        TextMap::Join({
            "...................",
            "...................",
            ".........#.........",
            ".........#.........",
            ".........#.........",
            ".........#.........",
            ".........#.........",
            ".........#.........",
            "...####..#..####...",
            ".........#.........",
            ".........#.........",
            ".........#.........",
            ".........#.........",
            ".........#.........",
            ".........#.........",
            "...................",
            "...................",
        }));
}

TEST(RemoveBridges, BridgeBetweenParallelRidgesIsCut)
{
    // Two lines run on rows 8 and 12 from x 3 to 22. Column 12, rows 9 to 11, makes a 3-pixel
    // bridge between them.
    TextMap t(26, 21);
    for (int x = 3; x <= 22; ++x)
        t(x, 8) = t(x, 12) = 0;
    const std::string parallel = t.Text();
    for (int y = 9; y <= 11; ++y)
        t(12, y) = 0;
    // Only the bridge goes. (12, 8) and (12, 12) stay, so both lines are whole.
    EXPECT_EQ(Repaired(t, [](RidgeMap& m) { RemoveBridges(m); }), parallel);
}

// Two forks joined by a short stem, opening away from each other, become two ridges.
TEST(RepairForkPairs, ForksJoinedByAStemBecomeTwoRidges)
{
    // The stem is row 8 from x 12 to 16. The left fork opens through (11, 7) and (11, 9), the
    // right one through (17, 7) and (17, 9). In the expected map the stem and these four pixels
    // are gone, and rows 6 and 10 run across the middle as two ridges.
    const TextMap t = TextMap::Parse({
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..#####..............######...",
        ".......####.......####........",
        "...........#.....#............",
        "............#####.............",
        "...........#.....#............",
        ".......####.......####........",
        "..#####..............######...",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
    });
    EXPECT_EQ(Repaired(t, [](RidgeMap& m) { RepairForkPairs(m); }),
        TextMap::Join({
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            "..#####...............#####...",
            ".......###############........",
            "..............................",
            "..............................",
            "..............................",
            ".......##############.........",
            "..#####..............######...",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
        }));
}

// A line ending just before a fork whose upper branch continues it: the branch's first
// pixels are cut from the fork and the line is drawn on to the branch.
TEST(RepairEnds, LooseEndTakesOverTheBranchItPointsAt)
{
    // The upper line on row 9 ends at (9, 9). The fork's upper branch begins at (11, 10). The fork
    // pixel (10, 11) joins row 11's line to both branches.
    const TextMap t = TextMap::Parse({
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..########....................",
        "...........##############.....",
        "...########...................",
        "...........##############.....",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
        "..............................",
    });
    // Row 9 now runs on to x 11 and the upper branch starts at x 12. The lower branch and the line
    // into the fork are unchanged.
    EXPECT_EQ(Repaired(t, [](RidgeMap& m) { RepairEnds(m); }),
        TextMap::Join({
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            "..##########..................",
            "............#############.....",
            "...########...................",
            "...........##############.....",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
        }));
}

TEST(Repairs, LeaveAnEmptyOrTinyMapAlone)
{
    for (int size : {0, 1, 3, 9}) {
        // Maps of 0, 1, 3 and 9 pixels square, filled with ridge. The test only requires every
        // repair to return.
        TextMap t(size, size, 0);
        RidgeMap& m = t.Map();
        RemoveSpurs(m, 8);
        // The window ends at size - 9: 0 for size 9 and -9 for size 0, so the window's end lies
        // before its start.
        JoinGaps(m, 8, 8, size - 9, size - 9);
        RepairCrossings(m);
        RepairEnds(m);
        RepairForkPairs(m);
        RemoveBridges(m);
    }
}

}  // namespace
}  // namespace lamel::test
