#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "pulse/PulseAnalyzer.h"

using namespace tessa;

namespace {

constexpr double kPi = 3.14159265358979323846;

float FeedSine(CPulseSpectrum& series, double hz, double rate, int count, double dc = 0.0, double amplitude = 1.0)
{
    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
        peak = series.AddSample(static_cast<float>(dc + amplitude * std::sin(2 * kPi * hz * i / rate)),
                                static_cast<float>(rate));
    return peak;
}

}  // namespace

TEST(PulseSpectrum, PeakIsTheWeightedMeanOfThreeBins)
{
    const struct {
        double hz, rate, dc;
        double bpm;
    } cases[] = {
        {1.2, 50, 0, 70.95},            // bin 12.288 pulled to about 12.11 bins
        {1.2, 50, 128, 70.95},          // brightness with its level: the level stays in bin 0
        {1.171875, 50, 0, 70.31},       // bin-centred
        {1.0, 50, 0, 59.09},
        {1.5, 50, 0, 88.81},
        {6 * 50.0 / 512, 50, 0, 35.16},  // first in-band bin: bins 5 to 7 count
    };
    for (const auto& c : cases) {
        CPulseSpectrum series;
        const float peak = FeedSine(series, c.hz, c.rate, 512, c.dc, 3.0);
        EXPECT_NEAR(peak * 60.0, c.bpm, 0.1) << c.hz;
    }
}

TEST(PulseSpectrum, NoEnergyOrAPeakAtTheBandEdgesGivesZero)
{
    CPulseSpectrum zeros;
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(zeros.AddSample(0.0f, 50.0f), 0.0f);

    // At 7 values a second the band reaches the last bin; a peak there has no right
    // neighbour and counts as none (read under the sanitizers).
    CPulseSpectrum slow;
    EXPECT_EQ(FeedSine(slow, 255 * 7.0 / 512, 7.0, 512), 0.0f);

    // A zero rate makes every bin infinite: nothing in the band.
    CPulseSpectrum stopped;
    EXPECT_EQ(FeedSine(stopped, 1.2, 0.0, 16), 0.0f);
}

TEST(PulseAnalyzer, RegionsAreCentredSixthsOfTheFrame)
{
    CPulseAnalyzer analyzer;
    std::vector<uint8_t> frame(512 * 144, 100);
    analyzer.AddFrame(frame.data(), 512, 144, false, true, 50.0f);
    const int x0[3] = {42, 212, 383};
    const int y0[3] = {12, 60, 108};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const auto& region = analyzer.GetRegion(1 + 3 * r + c);
            EXPECT_EQ(region.x0, x0[c]);
            EXPECT_EQ(region.y0, y0[r]);
            EXPECT_EQ(region.x1 - region.x0, 85);
            EXPECT_EQ(region.y1 - region.y0, 24);
        }
    }
    // With rotateY the first cell lies on buffer rows 108 to 131.
    const auto& offsets = analyzer.GetOffsets(1);
    ASSERT_EQ(offsets.size(), 85u * 24u);
    int minRow = 1000, maxRow = -1;
    for (int32_t o : offsets) {
        minRow = std::min(minRow, o / 512);
        maxRow = std::max(maxRow, o / 512);
    }
    EXPECT_EQ(minRow, 108);
    EXPECT_EQ(maxRow, 131);
    EXPECT_EQ(analyzer.GetOffsets(0).size(), 512u * 144u);

    // A frame without width gives empty lists and zero samples, no reads.
    analyzer.AddFrame(nullptr, 0, 144, false, false, 50.0f);
    for (int i = 0; i < CPulseAnalyzer::kRegionCount; ++i)
        EXPECT_TRUE(analyzer.GetOffsets(i).empty());
}

TEST(PulseAnalyzer, MeanAndDeviationFollowAPulsingTexture)
{
    // A textured frame whose brightness and contrast swing at 1.2 Hz: every mean and
    // every deviation series sees the pulse.
    CPulseAnalyzer analyzer;
    std::vector<uint8_t> frame(96 * 48);
    for (int n = 0; n < 512; ++n) {
        const double gain = 1.0 + 0.03 * std::sin(2 * kPi * 1.2 * n / 50.0);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 96; ++x)
                frame[y * 96 + x] = static_cast<uint8_t>(std::lround(gain * (120 + 40 * (((x / 3) + (y / 2)) % 2))));
        analyzer.AddFrame(frame.data(), 96, 48, false, false, 50.0f);
    }
    for (int i = 0; i < CPulseAnalyzer::kRegionCount; ++i) {
        EXPECT_NEAR(analyzer.GetBpm(PulseSeries::Mean, i), 70.95, 1.0) << i;
        EXPECT_NEAR(analyzer.GetBpm(PulseSeries::Deviation, i), 70.95, 1.0) << i;
    }
    // Reset empties every ring: a black frame then leaves no energy anywhere.
    analyzer.Reset();
    std::fill(frame.begin(), frame.end(), 0);
    analyzer.AddFrame(frame.data(), 96, 48, false, false, 50.0f);
    EXPECT_EQ(analyzer.GetBpm(PulseSeries::Mean, 0), 0.0f);
}

// Frames whose brightness swings by less than a grey level: the pixels are dithered
// between two levels (every run of 16 pixels in a row holds each threshold once, so
// every region's mean is the brightness to a sixteenth of a level).
TEST(PulseAnalyzer, MeanSeriesKeepAPulseWeakerThanOneGreyLevel)
{
    const struct {
        double level, amplitude;
        double bpm;
    } cases[] = {
        {129.5, 0.4, 70.95},  // half-way between two levels, a few tenths of a level
        {129.5, 0.25, 70.95},
        {64.5, 0.4, 70.95},
        {129.5, 3.0, 70.95},  // several levels
    };
    constexpr int kWidth = 96, kHeight = 48;
    for (const auto& c : cases) {
        CPulseAnalyzer analyzer;
        std::vector<uint8_t> frame(kWidth * kHeight);
        for (int n = 0; n < 512; ++n) {
            const double brightness = c.level + c.amplitude * std::sin(2 * kPi * 1.2 * n / 50.0);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    frame[y * kWidth + x] =
                        static_cast<uint8_t>(std::floor(brightness + ((x + 3 * y) % 16 + 0.5) / 16));
            analyzer.AddFrame(frame.data(), kWidth, kHeight, false, false, 50.0f);
        }
        for (int i = 0; i < CPulseAnalyzer::kRegionCount; ++i)
            EXPECT_NEAR(analyzer.GetBpm(PulseSeries::Mean, i), c.bpm, 1.0)
                << "level " << c.level << " amplitude " << c.amplitude << " region " << i;
    }
    // The mean of two neighbouring levels lies between them.
    const uint8_t pixels[] = {129, 130};
    EXPECT_EQ(RegionMean(pixels, {0, 1}), 129.5f);
}

TEST(PulseAnalyzer, TwoAnalysersShareThePlanSafely)
{
    std::vector<uint8_t> frame(64 * 32, 7);
    auto feed = [&] {
        CPulseAnalyzer analyzer;
        for (int n = 0; n < 40; ++n)
            analyzer.AddFrame(frame.data(), 64, 32, n % 2 == 0, false, 50.0f);
        analyzer.GetBpm(PulseSeries::Deviation, 3);
    };
    std::thread a(feed), b(feed);
    a.join();
    b.join();
}
