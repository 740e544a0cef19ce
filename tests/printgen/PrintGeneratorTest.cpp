// The synthetic print generator: reproducible, at the scanners' geometries, with the
// singular points and the loop direction it claims, and ridges at the period it claims;
// impressions of one finger; the tool's command line.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "printgen/AnalysisPath.h"
#include "printgen/PrintGenerator.h"
#include "printgen/ToolOptions.h"

namespace tessa::printgen {
namespace {

GeneratedPrint Make(PrintClass cls, uint32_t seed, Frame frame = {})
{
    PrintSpec spec;
    spec.cls = cls;
    spec.seed = seed;
    spec.frame = frame;
    return GeneratePrint(spec);
}

TEST(PrintGenerator, SameSeedSamePrintOtherSeedOtherPrint)
{
    // Seeds 5 and 5 must give identical pixels, and seed 6 different ones.
    const GeneratedPrint a = Make(PrintClass::Whorl, 5), b = Make(PrintClass::Whorl, 5), c = Make(PrintClass::Whorl, 6);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_NE(a.pixels, c.pixels);
}

TEST(PrintGenerator, FramesOfTheScannerKinds)
{
    struct Case {
        const char* kind;
        int w, h;
    };
    // An empty kind and a lower-case "cor" both fall back to the 192x288 frame of "LMUSB". COR,
    // FID and ZK each have their own larger window.
    for (const Case& c : {Case{"LMUSB", 192, 288}, Case{"", 192, 288}, Case{"COR", 305, 370}, Case{"FID", 313, 370},
                          Case{"ZK", 313, 370}, Case{"cor", 192, 288}}) {
        SCOPED_TRACE(c.kind);
        const GeneratedPrint p = Make(PrintClass::LeftLoop, 1, FrameForScanKind(c.kind));
        EXPECT_EQ(p.width, c.w);
        EXPECT_EQ(p.height, c.h);
        ASSERT_EQ(p.pixels.size(), static_cast<size_t>(c.w) * c.h);
        // Larger windows show the finger's outline on a light background.
        if (c.w > 192) {
            // In a larger window the top-left corner is background, so it must be light.
            EXPECT_GT(p.pixels[0], 180);
        }
    }
    Frame bad;
    bad.width = 0;
    // A frame with zero width gives no pixels at all.
    EXPECT_TRUE(Make(PrintClass::Arch, 1, bad).pixels.empty());
}

// Direction in which the ridges run away from a point radially (a loop's opening).
double OpeningDirection(const GeneratedPrint& p, const Point& core)
{
    std::complex<double> sum = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const double dx = x - core.x, dy = y - core.y, d = std::hypot(dx, dy);
            // Points on a ring 8 to 20 pixels from the core. Doubling theta makes a direction and
            // its reverse agree, and 2 theta minus the point's angle stays about constant around a
            // loop core. The summed unit vectors therefore point along the opening.
            if (d >= 8 && d <= 20)
                sum += std::polar(1.0, 2.0 * p.direction[y * p.width + x] - std::atan2(dy, dx));
        }
    return std::arg(sum);
}

TEST(PrintGenerator, LeftLoopsOpenToTheLeftWithTheDeltaOnTheRight)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        for (PrintClass cls : {PrintClass::LeftLoop, PrintClass::RightLoop}) {
            const GeneratedPrint p = Make(cls, seed);
            ASSERT_EQ(p.cores.size(), 1u);
            ASSERT_EQ(p.deltas.size(), 1u);
            // A negative cosine means the opening points towards smaller x, that is to the left.
            const double opening = std::cos(OpeningDirection(p, p.cores[0]));
            const bool left = cls == PrintClass::LeftLoop;
            EXPECT_EQ(opening < 0, left) << seed;
            // In a left loop the delta lies right of the core, and in a right loop it lies left.
            // In both it lies below the core, since y grows downwards.
            EXPECT_EQ(p.deltas[0].x > p.cores[0].x, left) << seed;
            EXPECT_GT(p.deltas[0].y, p.cores[0].y) << seed;
        }
    }
}

TEST(PrintGenerator, SingularPointsLieOnTheFinger)
{
    struct Case {
        PrintClass cls;
        size_t cores, deltas;
    };
    // An arch has no singular points, a loop has one core and one delta, and a whorl or double
    // loop has two of each.
    for (const Case& c : {Case{PrintClass::Arch, 0, 0}, Case{PrintClass::LeftLoop, 1, 1},
                          Case{PrintClass::Whorl, 2, 2}, Case{PrintClass::DoubleLoop, 2, 2}})
        for (uint32_t seed = 1; seed <= 10; ++seed) {
            const GeneratedPrint p = Make(c.cls, seed);
            EXPECT_EQ(p.cores.size(), c.cores);
            EXPECT_EQ(p.deltas.size(), c.deltas);
            for (const auto* list : {&p.cores, &p.deltas})
                for (const Point& s : *list) {
                    const int x = static_cast<int>(s.x), y = static_cast<int>(s.y);
                    // Each singular point must lie at least 16 pixels inside the window and on the
                    // finger mask.
                    ASSERT_TRUE(x >= 16 && y >= 16 && x < p.width - 16 && y < p.height - 16);
                    EXPECT_EQ(p.fingerMask[y * p.width + x], 1);
                }
        }
}

TEST(PrintGenerator, RidgesRunAtTheStatedPeriod)
{
    // Count dark runs across the ridges on horizontal lines through an arch's flat sides.
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        const GeneratedPrint p = Make(PrintClass::Arch, seed);
        // 0.45 * 192 / 9.2 comes to about 9.39 pixels, and the stated period must be within 5% of
        // it.
        EXPECT_NEAR(p.periodPx, 0.45 * 192 / 9.2, 0.05 * 0.45 * 192 / 9.2);
        double sum = 0;
        int n = 0;
        for (int x = 40; x < 150; x += 10) {
            double mean = 0;
            for (int y = 130; y < 260; ++y)
                mean += p.pixels[y * p.width + x];
            mean /= 130;
            std::vector<bool> walk;
            for (int y = 130; y < 260; ++y)
                walk.push_back(p.pixels[y * p.width + x] < mean - 10);
            const double theta = p.direction[195 * p.width + x];
            const double spacing = MeanEntrySpacing(walk, 4);
            if (spacing > 0) {
                // Ridges at angle theta cross a vertical line every period / |cos theta| pixels.
                // Multiplying by |cos theta|, taken at row 195, gives the spacing across the
                // ridges.
                sum += spacing * std::fabs(std::cos(theta));
                ++n;
            }
        }
        ASSERT_GT(n, 0);
        EXPECT_NEAR(sum / n, p.periodPx, 0.12 * p.periodPx) << seed;
    }
}

TEST(AnalysisPath, ResamplesTurnsAndMapsPoints)
{
    std::vector<uint8_t> picture(192 * 288);
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 192; ++x)
            picture[y * 192 + x] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
    // The 192x288 picture is widened to 256x288 and stored starting from its bottom-left and
    // ending at its top-right.
    const std::vector<uint8_t> print = ToAnalysisPrint(picture, 192, 288);
    ASSERT_EQ(print.size(), 256u * 288u);
    EXPECT_EQ(print.front(), picture[287 * 192 + 0]);   // bottom-left first
    EXPECT_EQ(print.back(), picture[0 * 192 + 191]);    // top-right last
    const std::vector<uint8_t> turned = TurnHalf(print);
    // TurnHalf is a 180-degree turn, so the last byte comes first.
    EXPECT_EQ(turned.front(), print.back());
    // Map frame: mirrored, two thirds of the picture.
    const Point centre = PictureToMapPoint({95.5, 143.5}, 192, 288);
    EXPECT_NEAR(centre.x, 63.5, 1e-9);
    EXPECT_NEAR(centre.y, 95.5, 1e-9);
    EXPECT_NEAR(PictureToMapPoint({0, 0}, 192, 288).x, 127.0, 0.5);
    // Mirroring the x axis turns a direction theta into pi - theta.
    EXPECT_NEAR(PictureToMapDirection(0.3), 3.14159265358979 - 0.3, 1e-9);
}

TEST(AnalysisPath, RemovesTheDarkMiddleRow)
{
    std::vector<uint8_t> img(128 * 192, 150);
    // Row 95 is the dark row, with a row of 100 above it and a row of 201 below. The function must
    // find row 95 and leave the value 150 there.
    std::fill_n(img.begin() + 95 * 128, 128, 40);
    for (int x = 0; x < 128; ++x) {
        img[94 * 128 + x] = 100;
        img[96 * 128 + x] = 201;
    }
    EXPECT_EQ(RemoveDarkMiddleRow(img, 128, 192), 95);
    EXPECT_EQ(img[95 * 128 + 5], 150);
}

}  // namespace
}  // namespace tessa::printgen

namespace tessa::printgen {
namespace {

TEST(MeanEntrySpacing, MeasuresFromFirstToLastEntry)
{
    auto walk = [](const std::string& s) {
        std::vector<bool> w;
        // '#' marks a ridge pixel.
        for (char c : s)
            w.push_back(c == '#');
        return w;
    };
    struct Case {
        const char* walk;
        int minEntries;
        double spacing;
    };
    // A walk that starts inside a ridge has no entry at index 0. In ".##..##..##." the entries are
    // at 1, 5 and 9, giving (9 - 1) / 2 = 4. In "##..##...##" the entries are only 4 and 9, giving
    // 5 with two entries required and 0 with three. ".#.#" has entries at 1 and 3, giving 2.
    for (const Case& c : {Case{".##..##..##.", 3, 4.0}, Case{"##..##...##", 2, 5.0}, Case{"##..##...##", 3, 0.0},
                          Case{"", 2, 0.0}, Case{"....", 2, 0.0}, Case{".#.#", 1, 2.0}}) {
        SCOPED_TRACE(c.walk);
        EXPECT_DOUBLE_EQ(MeanEntrySpacing(walk(c.walk), c.minEntries), c.spacing);
    }
}

}  // namespace
}  // namespace tessa::printgen

namespace tessa::printgen {
namespace {

PrintSpec FingerSpec(PrintClass cls, uint32_t seed)
{
    PrintSpec spec;
    spec.cls = cls;
    spec.seed = seed;
    // A 300x300 window over 15 mm, which is the 20 pixels per millimetre used further on.
    spec.frame = {300, 300, 15.0, 15.0};
    return spec;
}

TEST(Impressions, TheSameSeedAndImpressionGiveTheSamePixels)
{
    const PrintSpec spec = FingerSpec(PrintClass::Whorl, 8);
    // Two masters built from the same spec must give the same impressions.
    const FingerMaster finger(spec), again(spec);
    const GeneratedPrint a = finger.Impression(2), b = again.Impression(2);
    ASSERT_EQ(a.width, 300);
    ASSERT_EQ(a.pixels.size(), 300u * 300u);
    EXPECT_EQ(a.pixels, b.pixels);
    // GenerateImpression must agree with FingerMaster::Impression.
    EXPECT_EQ(GenerateImpression(spec, 2).pixels, a.pixels);
    EXPECT_NE(finger.Impression(3).pixels, a.pixels);
    EXPECT_NE(FingerMaster(FingerSpec(PrintClass::Whorl, 9)).Impression(2).pixels, a.pixels);
    // Another window: the same finger at another scale.
    const GeneratedPrint coarse = finger.Impression(2, {96, 96, 15.0, 15.0});
    EXPECT_EQ(coarse.pixels.size(), 96u * 96u);
    // The period scales with the window. 96 pixels over the same 15 mm multiplied by 300 / 96
    // gives back the period at 300 pixels.
    EXPECT_NEAR(coarse.periodPx * 300 / 96, a.periodPx, 1e-9);
}

TEST(Impressions, ParametersVaryWithinTheirRanges)
{
    const PrintSpec spec = FingerSpec(PrintClass::LeftLoop, 3);
    double largest_turn = 0;
    int dry = 0, wet = 0;
    for (int k = 0; k < 300; ++k) {
        // 300 draws over seeds 3 to 32, with impressions 0 to 9 for each seed.
        const ImpressionParams p = ImpressionParamsFor(FingerSpec(PrintClass::LeftLoop, 3 + k / 10), k % 10);
        EXPECT_LE(std::fabs(p.rotationDeg), 20.0);
        EXPECT_LE(std::fabs(p.shiftXMm), 3.5);
        EXPECT_LE(std::fabs(p.shiftYMm), 4.0);
        EXPECT_GE(p.distortionMm, 0.1);
        EXPECT_LE(p.distortionMm, 0.5);
        EXPECT_GE(p.pressure, 0.0);
        EXPECT_LE(p.pressure, 1.0);
        EXPECT_LE(std::fabs(p.moisture), 1.0);
        EXPECT_GE(p.noise, 0.5 * spec.noise);
        EXPECT_LE(p.noise, 2.0 * spec.noise);
        largest_turn = std::max(largest_turn, std::fabs(p.rotationDeg));
        dry += p.moisture < -0.5;
        wet += p.moisture > 0.5;
    }
    // The draws must reach large turns and both dry and wet moisture, not only stay within their
    // bounds.
    EXPECT_GT(largest_turn, 15.0);
    EXPECT_GT(dry, 10);
    EXPECT_GT(wet, 10);
}

TEST(Impressions, EveryImpressionPlacesTheSameFinger)
{
    // The cores, taken back from the window into the finger's own frame (the
    // impression's turn and shift undone), agree to within its distortion.
    const PrintSpec spec = FingerSpec(PrintClass::Whorl, 11);
    const FingerMaster finger(spec);
    // 149.5 is the middle of a 300-pixel window.
    const double ppm = 20.0, centre = 149.5;
    std::vector<Point> first;
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const GeneratedPrint p = finger.Impression(k);
        const ImpressionParams ip = ImpressionParamsFor(spec, k);
        ASSERT_EQ(p.cores.size(), 2u);
        const double t = ip.rotationDeg * 3.14159265358979 / 180, c = std::cos(t), s = std::sin(t);
        for (size_t i = 0; i < p.cores.size(); ++i) {
            // Each pixel is taken to millimetres from the centre and the shift is removed. The
            // rotation by -t then undoes the turn, and every core must land within 1 mm of where
            // impression 0 put it.
            const double u = (p.cores[i].x - centre) / ppm - ip.shiftXMm, v = (p.cores[i].y - centre) / ppm - ip.shiftYMm;
            const Point f{c * u + s * v, -s * u + c * v};
            if (k == 0)
                first.push_back(f);
            else
                EXPECT_LT(std::hypot(f.x - first[i].x, f.y - first[i].y), 1.0);
            const int x = static_cast<int>(p.cores[i].x), y = static_cast<int>(p.cores[i].y);
            // A shift can carry a core out of the window, so only cores inside it are checked
            // against the mask.
            if (x >= 0 && y >= 0 && x < p.width && y < p.height) {
                EXPECT_EQ(p.fingerMask[y * p.width + x], 1);
            }
        }
    }
}

TEST(ToolOptions, OneParserForEveryMode)
{
    auto parse = [](std::vector<const char*> args, ToolOptions* o, std::string* error) {
        // Inserts the program name as argument zero.
        args.insert(args.begin(), "printgen");
        return ParseToolOptions(static_cast<int>(args.size()), args.data(), o, error);
    };
    ToolOptions o;
    std::string error;
    // An empty command line must give the defaults.
    ASSERT_TRUE(parse({}, &o, &error));
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(o.impressions, 0);
    EXPECT_EQ(o.out, ".");
    EXPECT_TRUE(o.record.empty());

    ASSERT_TRUE(parse({"--class", "whorl", "--seed", "42", "--count", "3", "--impressions", "4", "--kind", "COR",
                       "--no-finger", "--pgm", "--map", "--out", "/tmp/x"},
                      &o, &error));
    EXPECT_EQ(o.spec.cls, PrintClass::Whorl);
    EXPECT_EQ(o.spec.seed, 42u);
    EXPECT_EQ(o.count, 3);
    EXPECT_EQ(o.impressions, 4);
    EXPECT_EQ(o.spec.frame.width, FrameForScanKind("COR").width);
    EXPECT_FALSE(o.spec.finger);
    EXPECT_TRUE(o.pgm && o.map);
    EXPECT_EQ(o.out, "/tmp/x");

    ASSERT_TRUE(parse({"--dpi", "500", "--record", "archive", "--count", "0"}, &o, &error));
    // At 500 dpi the frame is 354x512 pixels.
    EXPECT_EQ(o.spec.frame.width, 354);  // 18 mm at 500 dpi
    EXPECT_EQ(o.spec.frame.height, 512);
    EXPECT_EQ(o.record, "archive");
    // A count of 0 is raised to 1.
    EXPECT_EQ(o.count, 1) << "at least one";

    for (const std::vector<const char*>& bad :
         {std::vector<const char*>{"--bogus"}, {"--seed"}, {"--class", "loop"}, {"--impressions", "0"},
          {"--impressions", "x"}, {"--dpi", "10"}, {"--dpi", "99999"}, {"--map", "--out"}}) {
        SCOPED_TRACE(bad[0]);
        o = ToolOptions{};
        o.count = 9;
        EXPECT_FALSE(parse(bad, &o, &error));
        EXPECT_FALSE(error.empty());
        // A refused line must leave the options exactly as they were.
        EXPECT_EQ(o.count, 9) << "nothing taken from a refused line";
    }
}

}  // namespace
}  // namespace tessa::printgen
