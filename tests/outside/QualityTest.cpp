// Quality of the ridge extractor on generated prints of every class, taken along the
// program's road (analysis print, marker row, 180-degree turn, Bin_Scal, removal of the
// marker row, MakeMap, GetMap) with fixed seeds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "OutsideLibraries.h"
#include "printgen/PrintGenerator.h"

namespace tessa::test {
namespace {

using printgen::PrintClass;

// Each class is measured on 40 prints, and each print has its own fixed seed.
constexpr int kPrintsPerClass = 40;
// The mean measured period may differ from the generated one by at most 15% either way.
constexpr double kPeriodTolerance = 0.15;
// Distance in map pixels between the reported core and the nearest generated core.
constexpr double kCoreTolerancePx = 8.0;
constexpr double kRequiredShare = 0.90;
// The noise used by the noisy-print test in place of the PrintSpec default.
constexpr double kHeavyNoise = 18.0;
// Far below the 1024 contours the print check's clean-up can hold.
constexpr int kMaxContours = 400;

// Mean ridge period of a map, measured across the generated ridge direction: along the
// normal through sample points inside the finger, the distance between the first and the
// last entry into a ridge over the number of ridges between them.
double MeasuredPeriod(const std::vector<uint8_t>& map, const printgen::GeneratedPrint& p)
{
    double sum = 0;
    int count = 0;
    // The grid runs my 24..160 and mx 24..96 in steps of 8, which is 180 points kept at least 24
    // pixels inside the 128x192 map.
    for (int my = 24; my < 168; my += 8)
        for (int mx = 24; mx < 104; mx += 8) {
            // The picture point under this map point (the inverse of PictureToMapPoint).
            const double px = p.width - (mx + 0.5) * p.width / 128.0 - 0.5;
            const double py = (my + 0.5) * p.height / 192.0 - 0.5;
            const int ix = static_cast<int>(std::lround(px)), iy = static_cast<int>(std::lround(py));
            if (ix < 0 || iy < 0 || ix >= p.width || iy >= p.height || !p.fingerMask[iy * p.width + ix])
                continue;
            // Within 30 picture pixels of a core or delta the ridge direction turns too fast for a
            // straight walk, so those points are skipped.
            bool nearSingular = false;
            for (const auto* list : {&p.cores, &p.deltas})
                for (const printgen::Point& s : *list)
                    nearSingular = nearSingular || std::hypot(s.x - px, s.y - py) < 30.0;
            if (nearSingular)
                continue;
            const double theta = printgen::PictureToMapDirection(p.direction[iy * p.width + ix]);
            // (nx, ny) is perpendicular to the ridge direction (cos theta, sin theta), so the walk
            // crosses the ridges.
            const double nx = -std::sin(theta), ny = std::cos(theta);
            std::vector<bool> walk;
            // The walk takes 37 steps from -18 to +18 map pixels. Steps that leave the map are
            // dropped, and a ridge pixel is one whose value is 0.
            for (int t = -18; t <= 18; ++t) {
                const int x = static_cast<int>(std::lround(mx + t * nx)), y = static_cast<int>(std::lround(my + t * ny));
                if (x >= 0 && y >= 0 && x < 128 && y < 192)
                    walk.push_back(map[y * 128 + x] == 0);
            }
            // A walk with fewer than 3 ridge entries gives 0 and is left out of the mean.
            const double spacing = printgen::MeanEntrySpacing(walk, 3);
            if (spacing > 0) {
                sum += spacing;
                ++count;
            }
        }
    // Returns 0 when no sample point gave a spacing.
    return count ? sum / count : 0;
}

// Pieces of ridge (8-connected) plus enclosed holes (4-connected): the contours the
// print check's clean-up traces, whose table holds 1024.
int ContourCount(const std::vector<uint8_t>& map)
{
    // There are two passes: ridge pixels (0) are joined 8-connected and background pixels (255)
    // 4-connected. Any other value belongs to neither pass.
    const int w = printgen::kMapWidth, h = printgen::kMapHeight;
    std::vector<int> label(map.size(), 0);
    int count = 0;
    std::vector<int> stack;
    for (int want : {0, 255}) {
        const bool ridge = want == 0;
        for (size_t start = 0; start < map.size(); ++start) {
            if (map[start] != want || label[start])
                continue;
            bool touchesBorder = false;
            // A pixel is labelled before it is pushed, so each pixel enters the stack once. The
            // explicit stack avoids deep recursion on large pieces.
            label[start] = 1;
            stack.push_back(static_cast<int>(start));
            while (!stack.empty()) {
                const int k = stack.back();
                stack.pop_back();
                const int x = k % w, y = k / w;
                touchesBorder = touchesBorder || x == 0 || y == 0 || x == w - 1 || y == h - 1;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Background skips the diagonals to stay 4-connected, and every pass skips
                        // the centre pixel.
                        if ((!ridge && dx && dy) || (!dx && !dy))
                            continue;
                        const int xx = x + dx, yy = y + dy;
                        if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                            continue;
                        const size_t kk = static_cast<size_t>(yy) * w + xx;
                        if (map[kk] == want && !label[kk]) {
                            label[kk] = 1;
                            stack.push_back(static_cast<int>(kk));
                        }
                    }
            }
            // Every ridge piece counts, but a background piece counts only when it does not reach
            // the map border, that is when it is an enclosed hole. A ridge ring around one white
            // pixel therefore gives 2.
            count += ridge || !touchesBorder;
        }
    }
    return count;
}

struct ClassFigures {
    double periodRatio = 0;  // mean measured / generated period
    double coreShare = 0;    // share with the core found within the tolerance
    double classShare = 0;   // share with the right class
    // The error is summed only over prints with cores but divided by all 40, so an arch gives 0.
    double meanCoreError = 0;
    double meanContours = 0;
    int maxContours = 0;
};

ClassFigures Measure(const OutsideLibraries& libs, PrintClass cls, double noise)
{
    ClassFigures f;
    int coreHits = 0, classHits = 0, withPeriod = 0;
    double ratioSum = 0, errorSum = 0;
    for (int i = 0; i < kPrintsPerClass; ++i) {
        printgen::PrintSpec spec;
        spec.cls = cls;
        // Seeds are 1000 * (class + 1) + i, so each class takes its own run of 40 seeds.
        spec.seed = 1000u * (static_cast<uint32_t>(cls) + 1) + static_cast<uint32_t>(i);
        spec.noise = noise;
        const printgen::GeneratedPrint p = printgen::GeneratePrint(spec);
        // The picture is reduced to the 128x192 map rows through Bin_Scal, and MakeMap and GetMap
        // then run on those rows.
        const MapRun run = RunMakeMap(libs, printgen::PictureToMapRows(p.pixels, p.width, p.height, libs.Scaler()),
                                      printgen::kMapWidth, printgen::kMapHeight);
        const double period = MeasuredPeriod(run.map, p);
        const int contours = ContourCount(run.map);
        f.meanContours += contours / static_cast<double>(kPrintsPerClass);
        f.maxContours = std::max(f.maxContours, contours);
        if (period > 0) {
            // The generated period is converted to map pixels first. For example, a period of 9.39
            // picture pixels at width 192 becomes 9.39 * 128 / 192 = 6.26 map pixels.
            ratioSum += period / (p.periodPx * 128.0 / p.width);
            ++withPeriod;
        }
        classHits += run.record.patternClass == printgen::ExpectedPatternClass(cls);
        // best stays at 1e9 when the print has no cores, and such prints add neither a hit nor an
        // error.
        double best = 1e9;
        for (const printgen::Point& c : p.cores) {
            const printgen::Point m = printgen::PictureToMapPoint(c, p.width, p.height);
            best = std::min(best, std::hypot(m.x - run.record.coreX, m.y - run.record.coreY));
        }
        if (!p.cores.empty()) {
            coreHits += best <= kCoreTolerancePx;
            errorSum += best;
        }
    }
    f.periodRatio = withPeriod ? ratioSum / withPeriod : 0;
    // The share counts all prints, so an arch with no cores scores 0. This is why the core check
    // below skips Arch.
    f.coreShare = static_cast<double>(coreHits) / kPrintsPerClass;
    f.meanCoreError = errorSum / kPrintsPerClass;
    f.classShare = static_cast<double>(classHits) / kPrintsPerClass;
    return f;
}

void CheckClass(PrintClass cls, double noise)
{
    OutsideLibraries libs;
    // Without every entry point bound the measurement cannot run, so the test stops here.
    ASSERT_TRUE(libs.Ready());
    const ClassFigures f = Measure(libs, cls, noise);
    std::printf("[quality] %-11s noise %4.1f  prints %d  period ratio %.3f  class right %5.1f%%  core within %.0f px "
                "%5.1f%% (mean error %.2f px)  contours mean %.0f max %d\n",
                printgen::PrintClassName(cls), noise, kPrintsPerClass, f.periodRatio, 100 * f.classShare,
                kCoreTolerancePx, 100 * f.coreShare, f.meanCoreError, f.meanContours, f.maxContours);
    ::testing::Test::RecordProperty("period_ratio", std::to_string(f.periodRatio));
    ::testing::Test::RecordProperty("class_share", std::to_string(f.classShare));
    ::testing::Test::RecordProperty("core_share", std::to_string(f.coreShare));
    EXPECT_NEAR(f.periodRatio, 1.0, kPeriodTolerance);
    EXPECT_GE(f.classShare, kRequiredShare);
    if (cls != PrintClass::Arch) {
        EXPECT_GE(f.coreShare, kRequiredShare);
    }
    // Stays well under the 1024 contours that the print check's clean-up table holds.
    EXPECT_LT(f.maxContours, kMaxContours);
}

class RidgeQuality : public ::testing::TestWithParam<PrintClass> {};

// Runs at the noise a default PrintSpec carries.
TEST_P(RidgeQuality, PeriodCoreAndClassOnGeneratedPrints) { CheckClass(GetParam(), printgen::PrintSpec{}.noise); }

// The same figures on prints with much more sensor noise.
TEST_P(RidgeQuality, PeriodCoreAndClassOnNoisyPrints) { CheckClass(GetParam(), kHeavyNoise); }

INSTANTIATE_TEST_SUITE_P(AllClasses, RidgeQuality,
                         ::testing::Values(PrintClass::Arch, PrintClass::LeftLoop, PrintClass::RightLoop,
                                           PrintClass::Whorl, PrintClass::DoubleLoop),
                         [](const auto& info) {
                             // Test parameter names may hold only letters, digits and underscores,
                             // so the hyphen is removed from class names.
                             std::string n = printgen::PrintClassName(info.param);
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

}  // namespace
}  // namespace tessa::test
