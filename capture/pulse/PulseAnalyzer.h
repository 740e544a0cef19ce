// Pulse rate from a finger on the scanner: ten regions of each frame (the whole frame
// and the cells of a 3 x 3 grid) give two series each, the region's mean grey value
// and the RMS deviation from it; each series keeps its last 512 values and reports
// its dominant frequency between 0.5 and 4 Hz.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "image/AlignedArray.h"

namespace tessa {

// One series with its spectrum estimate. Every series of the program shares one FFT
// plan and its buffers under one process-wide lock.
class CPulseSpectrum {
public:
    static constexpr int kDefaultSize = 512;

    CPulseSpectrum();
    ~CPulseSpectrum();
    CPulseSpectrum(const CPulseSpectrum&) = delete;
    CPulseSpectrum& operator=(const CPulseSpectrum&) = delete;

    // n values of 0, the oldest slot first; the shared plan follows n.
    void SetSize(int n);
    // Releases the ring and the working arrays; the series is empty until SetSize.
    void Clear();
    // Stores value (and rate, when not negative: values per second) and returns the
    // new peak in Hz.
    float AddSample(float value, float rate);
    float Compute();
    float FindPeak();

    int GetSize() const { return m_n; }
    float GetPeak() const;  // under the FFT lock

private:
    int m_n = 0;
    CAlignedArray<float> m_ring;
    int m_writeIndex = 0;
    float m_rate = 50.0f;
    float m_low = 0.5f;
    float m_high = 4.0f;
    std::vector<float> m_magnitude;
    std::vector<float> m_spectrum;
    std::vector<float> m_freq;
    float m_peak = 0.0f;
};

// The lock of the shared FFT state, every ring, rate and peak.
std::recursive_mutex& PulseFftLock();
// Destroys the shared plan and frees its buffers.
void ReleaseFftPlan();

enum class PulseSeries { Mean, Deviation };

class CPulseAnalyzer {
public:
    static constexpr int kRegionCount = 10;

    CPulseAnalyzer();
    ~CPulseAnalyzer();

    // Every series back to 512 zeros.
    void Reset();
    // pixels: width x height bytes, rows without gaps; the flags say the frame comes
    // turned (the regions keep meaning the same part of the finger). fps: frames per
    // second of the series, or negative to keep the last one.
    void AddFrame(const uint8_t* pixels, int width, int height, bool rotateX, bool rotateY, float fps);
    // 60 x the series' peak.
    float GetBpm(PulseSeries series, int region) const;

    struct Region {
        int x0, y0, x1, y1;  // x1, y1 exclusive
    };
    const Region& GetRegion(int i) const { return m_region[i]; }
    const std::vector<int32_t>& GetOffsets(int i) const { return m_offsets[i]; }

    void SetFrameSize(int width, int height);
    void BuildIndexLists(int width, int height, bool rotateX, bool rotateY);
    void UpdateGridRegions(const uint8_t* pixels, float fps);

private:
    CPulseSpectrum m_a[kRegionCount];
    CPulseSpectrum m_s[kRegionCount];
    Region m_region[kRegionCount]{};
    std::vector<int32_t> m_offsets[kRegionCount];
    int m_sizeGeneration = 0;
    int m_builtGeneration = -1;
    int m_lastWidth = 0;
    int m_lastHeight = 0;
    std::mutex m_lock;
};

std::vector<int32_t> BuildRegionIndex(int width, int height, bool rotateX, bool rotateY,
                                      CPulseAnalyzer::Region region);
float RegionMean(const uint8_t* pixels, const std::vector<int32_t>& offsets);
float RegionRms(const uint8_t* pixels, const std::vector<int32_t>& offsets, float mean);

}  // namespace tessa
