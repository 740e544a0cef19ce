/*
 * Runs generated prints through the program's own encoding path. Each picture becomes a 256x288
 * analysis print by window normalisation and resampling, EncodePrint turns it into a 128x192 map,
 * and the map is mirrored into the analysis's column order and traced. The first test checks
 * pattern family, ridge spacing against the generated period, and one-pixel-thin ridges. The
 * second test checks that a flat print is refused, both by EncodePrint and by Lamel's
 * FingerPrintCheck called directly. One CRecognitionLibraries object is created before the suite's
 * tests and deleted after them.
 */
#include <cmath>
#include <cstdio>
#include <map>
#include <span>

#include <QImage>
#include <gtest/gtest.h>

#include "core/TextFile.h"
#include "encode/EncodePrint.h"
#include "encode/RecognitionLibraries.h"
#include "image/DibImage.h"
#include "image/ScanNormalize.h"
#include "PatternFamily.h"
#include "library_loader.h"
#include "printgen/PrintGenerator.h"
#include "trace/FingerTrace.h"

using namespace tessa;
namespace pg = tessa::printgen;

namespace {

constexpr int kMapW = 128;
constexpr int kMapH = 192;
constexpr int kPrintsPerClass = 40;

// The analysis print of a generated picture, as the analysis run makes it with
// "ProcessImg" clear: normalised window, resampled print, marker row 144 blackened.
std::vector<uint8_t> AnalysisPrint(const pg::GeneratedPrint& print, bool marker = true)
{
    CDibImage scan;
    EXPECT_TRUE(scan.Create(print.width, print.height, 8));
    for (int y = 0; y < print.height; ++y)
        for (int x = 0; x < print.width; ++x)
            SetGrayPixel(scan, x, y, print.pixels[static_cast<size_t>(y) * print.width + x]);
    CDibImage normalised;
    // "LMUSB" is the scanner kind whose window normalisation is applied.
    NormalizeScanWindow(scan, normalised, QStringLiteral("LMUSB"));
    std::vector<uint8_t> bytes(kAnalysisPrintBytes);
    ResamplePrint(normalised, std::span<uint8_t, kAnalysisPrintBytes>(bytes.data(), kAnalysisPrintBytes));
    if (marker)
        std::fill_n(bytes.begin() + 144 * 256, 256, 0);
    return bytes;
}

// The map as the analysis keeps it: column x of the encoder's output at 127 - x.
std::vector<uint8_t> Mirrored(const std::vector<uint8_t>& map)
{
    std::vector<uint8_t> out(map.size());
    for (int y = 0; y < kMapH; ++y)
        for (int x = 0; x < kMapW; ++x)
            out[y * kMapW + (kMapW - 1 - x)] = map[y * kMapW + x];
    return out;
}

bool HasRidgeBlock(const std::vector<uint8_t>& map)
{
    // A 2x2 block of zero pixels means a ridge at least two pixels thick. The loops stop one short
    // of each edge so the block stays inside the map.
    for (int y = 0; y + 1 < kMapH; ++y)
        for (int x = 0; x + 1 < kMapW; ++x)
            if (!map[y * kMapW + x] && !map[y * kMapW + x + 1] && !map[(y + 1) * kMapW + x] &&
                !map[(y + 1) * kMapW + x + 1])
                return true;
    return false;
}

// With TESSA_DUMP_DIR set, the analysis print and the cleaned map are saved for looking.
void Dump(const char* name, const std::vector<uint8_t>& pixels, int width, int height)
{
    const QByteArray dir = qgetenv("TESSA_DUMP_DIR");
    // With the variable unset or empty, nothing is written.
    if (dir.isEmpty())
        return;
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        std::copy_n(pixels.data() + static_cast<size_t>(y) * width, width, image.scanLine(y));
    image.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

const char* Family(const std::string& type)
{
    return tessa::test::PatternFamily(type);
}

class Pipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() { libs = new CRecognitionLibraries(); }
    static void TearDownTestSuite()
    {
        delete libs;
        libs = nullptr;
    }
    static CRecognitionLibraries* libs;
};
CRecognitionLibraries* Pipeline::libs = nullptr;

}  // namespace

// Loop prints give LL or LR, whorls WL or WR, arches A; the ridge spacing follows the
// generated period; the cleaned maps are one pixel thin.
TEST_F(Pipeline, GeneratedPrintsKeepTheirTypeFamilyAndSpacing)
{
    const std::pair<pg::PrintClass, const char*> classes[] = {
        {pg::PrintClass::Arch, "arch"},
        {pg::PrintClass::LeftLoop, "loop"},
        {pg::PrintClass::RightLoop, "loop"},
        {pg::PrintClass::Whorl, "whorl"},
    };
    for (const auto& [cls, family] : classes) {
        int accepted = 0, rightFamily = 0, thick = 0;
        std::map<std::string, int> types;
        double ratioSum = 0;
        for (int i = 0; i < kPrintsPerClass; ++i) {
            pg::PrintSpec spec;
            spec.cls = cls;
            // Every class uses the same seeds, 1000 to 1039.
            spec.seed = 1000 + static_cast<uint32_t>(i);
            const pg::GeneratedPrint print = pg::GeneratePrint(spec);
            std::vector<uint8_t> map;
            const std::vector<uint8_t> analysisPrint = AnalysisPrint(print);
            EncodePrint(analysisPrint, 256, 288, map, kMapW, kMapH);
            // EncodePrint leaves the map empty when it refuses a print. Such a print is not
            // counted as accepted, and the test expects all 40 to be accepted.
            if (map.empty())
                continue;
            ++accepted;
            thick += HasRidgeBlock(map);
            // The trace reads the map in the analysis's column order, so the map is mirrored
            // first.
            const std::vector<uint8_t> kept = Mirrored(map);
            const FingerTrace trace = TraceFingerMap(kept, kMapW, kMapH);
            // Only the first three prints of each class are dumped.
            if (i < 3) {
                const std::string stem = std::string(pg::PrintClassName(cls)) + "-" + std::to_string(i);
                Dump((stem + "-print").c_str(), analysisPrint, 256, 288);
                Dump((stem + "-map-" + trace.patternType).c_str(), kept, kMapW, kMapH);
            }
            ++types[trace.patternType];
            rightFamily += std::string(Family(trace.patternType)) == family;
            // The generated period is converted to millimetres through the frame's pixels per
            // millimetre, to compare with the traced spacing.
            const double periodMm = print.periodPx * spec.frame.widthMm / spec.frame.width;
            ratioSum += trace.spacingMm / periodMm;
        }
        std::string histogram;
        for (const auto& [type, count] : types)
            histogram += " " + type + ":" + std::to_string(count);
        const double meanRatio = accepted ? ratioSum / accepted : 0;
        std::printf("%-10s accepted %d/%d, family right %d, spacing/period %.3f, types%s\n",
                    pg::PrintClassName(cls), accepted, kPrintsPerClass, rightFamily, meanRatio, histogram.c_str());
        EXPECT_EQ(accepted, kPrintsPerClass) << pg::PrintClassName(cls);
        // 85% of 40 gives 34 prints.
        EXPECT_GE(rightFamily, kPrintsPerClass * 85 / 100) << pg::PrintClassName(cls) << histogram;
        EXPECT_NEAR(meanRatio, 1.0, 0.15) << pg::PrintClassName(cls);
        EXPECT_EQ(thick, 0) << pg::PrintClassName(cls);
    }
}

// Without the dark middle band the print check refuses the print.
TEST_F(Pipeline, PrintWithoutBandIsRejected)
{
    // The map starts non-empty so the check below shows that EncodePrint cleared it.
    std::vector<uint8_t> map(5, 1);
    // A uniform grey of 140 carries no dark band.
    EncodePrint(std::vector<uint8_t>(256 * 288, 140), 256, 288, map, kMapW, kMapH);
    EXPECT_TRUE(map.empty());

    void* lamel = OpenLibrary(GetProgramFolder().toStdString(), "Lamel");
    ASSERT_NE(lamel, nullptr);
    auto check = BindSymbol<TFingerPrintCheckFn>(lamel, "FingerPrintCheck");
    auto freeMap = BindSymbol<TFreeMapFn>(lamel, "FreeMap");
    ASSERT_TRUE(check && freeMap);
    // The library calls run under the recognition lock.
    std::lock_guard<std::recursive_mutex> guard(RecognitionLock());
    std::vector<uint8_t> uniform(kMapW * kMapH, 140);
    TInpOutRec record{};
    record.width = kMapW;
    record.height = kMapH;
    tSFocus focus{};
    int32_t code = 0;
    // The uniform map is expected to make the check answer 2.
    EXPECT_EQ(check(&record, &focus, uniform.data(), &code), 2);
    // FreeMap runs after the check and before the library is closed.
    freeMap();
    dlclose(lamel);
}
