// The clean-up driver on hand-drawn maps: frame, specks, holes, contours, thinning by
// peeling, the block pass and the full contour table.
#include <gtest/gtest.h>

#include <algorithm>

#include "clean_map.h"
#include "map_text.h"

namespace lamel::test {
namespace {

// Takes the map by value, so the caller's map stays as it was. Runs the clean-up only up to the
// given stage and returns the text form, so each test can compare the result with a drawn picture.
std::string CleanedUpTo(TextMap map, CleanStage stage)
{
    // The factor 1.0f is passed unchanged in every test in this file.
    CleanMapUpTo(map.Map(), 1.0f, stage);
    return map.Text();
}

// Counts every pixel in the buffer equal to value. The tests use it to count the tracing mark 2
// and untouched ridge pixels 0.
int CountValue(const TextMap& map, uint8_t value)
{
    return static_cast<int>(std::count(map.Pixels().begin(), map.Pixels().end(), value));
}

TEST(CleanMap, FrameOfThreePixelsIsClearedFirst)
{
    // The map is 10 wide and 9 high, with every pixel set to 0. Clearing a 3-pixel frame leaves 10
    // - 6 = 4 columns by 9 - 6 = 3 rows, which the expected picture shows as the block at x 3..6,
    // y 3..5.
    TextMap t(10, 9, 0);
    EXPECT_EQ(CleanedUpTo(t, CleanStage::Frame),
        TextMap::Join({
            "..........",
            "..........",
            "..........",
            "...####...",
            "...####...",
            "...####...",
            "..........",
            "..........",
            "..........",
        }));
}

TEST(CleanMap, SpeckGoesAndSingleHoleIsFilled)
{
    // A lone speck sits at (4, 3), and a 3 x 3 ring has a one-pixel hole at (7, 6). By the Holes
    // stage the speck must be gone and the hole filled.
    const TextMap t = TextMap::Parse({
        "............",
        "............",
        "............",
        "....#.......",
        "............",
        "......###...",
        "......#.#...",
        "......###...",
        "............",
        "............",
        "............",
    });
    EXPECT_EQ(CleanedUpTo(t, CleanStage::Holes),
        TextMap::Join({
            "............",
            "............",
            "............",
            "............",
            "............",
            "......###...",
            "......###...",
            "......###...",
            "............",
            "............",
            "............",
        }));
}

TEST(CleanMap, ThickBarsAreThinnedToOnePixel)
{
    // Name, input map and expected text of one thinning case. The name is streamed into the
    // failure message.
    struct Case {
        const char* name;
        TextMap before;
        std::string after;
    };
    // Both bars are 16 pixels long. The two-thick bar thins to a staircase of 2 + 14 = 16 pixels
    // over two rows. The three-thick bar keeps only its middle row, shortened to x 5..18 (14
    // pixels).
    const Case cases[] = {
        {"two pixels thick",
            TextMap::Parse({
                "........................",
                "........................",
                "........................",
                "........................",
                "....################....",
                "....################....",
                "........................",
                "........................",
                "........................",
            }),
            TextMap::Join({
                "........................",
                "........................",
                "........................",
                "........................",
                "....##..................",
                "......##############....",
                "........................",
                "........................",
                "........................",
            })},
        {"three pixels thick",
            TextMap::Parse({
                "........................",
                "........................",
                "........................",
                "........................",
                "....################....",
                "....################....",
                "....################....",
                "........................",
                "........................",
                "........................",
            }),
            TextMap::Join({
                "........................",
                "........................",
                "........................",
                "........................",
                "........................",
                ".....##############.....",
                "........................",
                "........................",
                "........................",
                "........................",
            })},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CleanedUpTo(c.before, CleanStage::Thinning), c.after) << c.name;
}

// Left: two small holes (one met leaving the ridge, one met entering it again from the
// hole after the outer contour was marked) are filled and the objects thinned to lines.
// Right: a hole with a contour of 15 steps or more is kept, and its ring thinned.
TEST(CleanMap, SmallHolesAreFilledLargeHolesKeptAsRings)
{
    // Left upper object: rows 3..5, x 4..9, with a hole at x 5..6 of row 4. Left lower object:
    // rows 7..9, x 4..8, with a hole at x 6..7 of row 8. Right: a ring at x 15..24, rows 3..10,
    // around a 5 x 4 hole at x 18..22, rows 5..8.
    const TextMap t = TextMap::Parse({
        "..............................",
        "..............................",
        "..............................",
        "....######.....##########.....",
        "....#..###.....##########.....",
        "....######.....###.....##.....",
        "...............###.....##.....",
        "....#####......###.....##.....",
        "....##..#......###.....##.....",
        "....#####......##########.....",
        "...............##########.....",
        "..............................",
        "..............................",
        "..............................",
    });
    // A separate copy is stopped after the Contours stage so the fills can be seen before thinning
    // changes the pixels.
    TextMap traced = t;
    CleanMapUpTo(traced.Map(), 1.0f, CleanStage::Contours);
    for (int x : {5, 6})
        EXPECT_EQ(traced(x, 4), 0) << "hole met entering, x = " << x;
    for (int x : {6, 7})
        EXPECT_EQ(traced(x, 8), 0) << "hole met leaving, x = " << x;
    // The large hole's pixel keeps the empty value kEmpty rather than being filled with 0.
    EXPECT_EQ(traced(19, 6), kEmpty) << "the large hole stays open";

    // The filled objects become the short lines in rows 4 and 8. The right ring becomes a
    // one-pixel loop around the hole it kept.
    EXPECT_EQ(CleanedUpTo(t, CleanStage::Thinning),
        TextMap::Join({
            "..............................",
            "..............................",
            "..............................",
            "..............................",
            ".....####........######.......",
            "................#......#......",
            "................#......#......",
            "................#......#......",
            ".....###........#......#......",
            ".................######.......",
            "..............................",
            "..............................",
            "..............................",
            "..............................",
        }));
}

TEST(CleanMap, HoleLeftOfWhichTheRidgeIsUnmarkedIsFilledLeaving)
{
    // An 8-wide, 3-high bar with a two-pixel hole at x 5..6 of row 4. Only the contour stage is
    // run.
    TextMap t = TextMap::Parse({
        "..............",
        "..............",
        "..............",
        "...########...",
        "...##..####...",
        "...########...",
        "..............",
        "..............",
        "..............",
    });
    CleanMapUpTo(t.Map(), 1.0f, CleanStage::Contours);
    // Filling turns the hole's pixels into ridge value 0.
    EXPECT_EQ(t(5, 4), 0);
    EXPECT_EQ(t(6, 4), 0);
}

TEST(CleanMap, SmallObjectEnteredFromOutsideIsRecordedNotFilled)
{
    // A 3 x 2 block: each of its six pixels lies on its outer contour.
    TextMap t = TextMap::Parse({
        "............",
        "............",
        "............",
        "....###.....",
        "....###.....",
        "............",
        "............",
        "............",
    });
    CleanMapUpTo(t.Map(), 1.0f, CleanStage::Contours);
    EXPECT_EQ(CountValue(t, 2), 6);  // every pixel of its contour carries the tracing mark
    // No pixel is left at 0, so tracing marked the whole object and filled nothing into it.
    EXPECT_EQ(CountValue(t, 0), 0);
}

TEST(CleanMap, BlockPassRemovesTheUpperLeftPixelAndThinsRound)
{
    // A single 2 x 2 block at x 6..7, rows 3..4.
    TextMap t = TextMap::Parse({
        "............",
        "............",
        "............",
        "......##....",
        "......##....",
        "............",
        "............",
        "............",
    });
    // The second argument is 8 - 3 = 5 here. The pass clears the block's upper row and keeps both
    // pixels of the lower one.
    BlockPass(t.Map(), t.Height() - 3);
    EXPECT_EQ(t.Text(),
        TextMap::Join({
            "............",
            "............",
            "............",
            "............",
            "......##....",
            "............",
            "............",
            "............",
        }));
}

TEST(CleanMap, FullContourTableEndsTheCleanUpWithItsMarks)
{
    // 1380 separate 2 x 2 blocks: each is a recorded contour, more than the table holds.
    TextMap t(128, 192);
    // Blocks start every 4 pixels, leaving 2-pixel gaps: x 4..120 gives 30 columns and y 4..184
    // gives 46 rows, so 30 * 46 = 1380 blocks.
    for (int y = 4; y < 188; y += 4)
        for (int x = 4; x < 124; x += 4)
            t(x, y) = t(x + 1, y) = t(x, y + 1) = t(x + 1, y + 1) = 0;
    // A copy for the public entry, to compare both paths on the same input.
    TextMap viaEntry = t;
    // Returns false once the contour table is full, and the clean-up stops there.
    EXPECT_FALSE(CleanMapUpTo(t.Map(), 1.0f, CleanStage::All));
    EXPECT_EQ(CountValue(t, 2), kMaxSegments * 4);           // the recorded blocks keep their marks
    EXPECT_EQ(CountValue(t, 0), (1380 - kMaxSegments) * 4);  // the rest are untouched
    // The row-pointer entry with width 128 and height 192 must leave exactly the same pixels as
    // CleanMapUpTo with CleanStage::All.
    CleanMap(viaEntry.Rows(), 128, 192, 1.0f);
    EXPECT_EQ(viaEntry.Pixels(), t.Pixels());
}

TEST(CleanMap, FillContourIgnoresUnknownModesAndStaysInsideTheMap)
{
    // A 3 x 3 ring around one empty pixel.
    TextMap t = TextMap::Parse({"###", "#.#", "###"});
    const std::vector<uint8_t> before = t.Pixels();
    // Modes 0 and 5 leave every pixel as it was.
    FillContour(t.Map(), {1, 1}, 0);
    FillContour(t.Map(), {1, 1}, 5);
    EXPECT_EQ(t.Pixels(), before);
    // Next to the map's edge: the walk and its fence reach outside and write nothing there.
    for (int mode = 1; mode <= 4; ++mode) {
        // Each mode 1..4 starts once at the ridge pixel in the corner and once at the empty
        // opposite corner. The loop checks no values: it only has to finish.
        TextMap u = TextMap::Parse({"##.", "#..", "..."});
        FillContour(u.Map(), {0, 0}, mode);
        FillContour(u.Map(), {2, 2}, mode);
    }
}

}  // namespace
}  // namespace lamel::test
