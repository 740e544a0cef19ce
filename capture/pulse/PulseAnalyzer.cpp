/*
 * Turns frames into pulse frequencies. CPulseAnalyzer maps its ten regions to lists of pixel
 * offsets and feeds each region's mean and RMS to two CPulseSpectrum series per frame. Each series
 * stores the sample, copies its ring oldest first into the one process-wide FFT buffer, runs the
 * shared plan, folds the result into a one-sided spectrum and takes a weighted peak inside its
 * band.
 */
#include "pulse/PulseAnalyzer.h"

#include <fftw3.h>

#include <cmath>

namespace tessa {
namespace {

// The shared transform: made by the first series, kept to the end of the process.
struct FftState {
    fftwf_plan plan = nullptr;
    fftwf_complex* in = nullptr;
    fftwf_complex* out = nullptr;
    int n = 0;
};

FftState& Fft()
{
    static FftState state;
    return state;
}

}  // namespace

std::recursive_mutex& PulseFftLock()
{
    // Never destroyed: series of objects that live until exit still take it.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

void ReleaseFftPlan()
{
    // The lock is recursive because SetSize already holds it when it calls here.
    std::lock_guard<std::recursive_mutex> guard(PulseFftLock());
    FftState& fft = Fft();
    if (fft.plan)
        fftwf_destroy_plan(fft.plan);
    fftwf_free(fft.in);
    fftwf_free(fft.out);
    fft = FftState{};
}

CPulseSpectrum::CPulseSpectrum()
{
    SetSize(kDefaultSize);
}

CPulseSpectrum::~CPulseSpectrum() = default;

void CPulseSpectrum::SetSize(int n)
{
    if (n == m_n)
        return;
    Clear();
    if (n <= 0)
        return;
    m_n = n;
    m_ring.Resize(n);
    m_magnitude.assign(n, 0.0f);
    m_spectrum.assign(n / 2, 0.0f);
    m_freq.assign(n / 2, 0.0f);

    std::lock_guard<std::recursive_mutex> guard(PulseFftLock());
    FftState& fft = Fft();
    // One plan serves every series. A series whose size no longer matches it is skipped by
    // Compute, which then returns that series' last peak.
    if (n != fft.n) {
        ReleaseFftPlan();
        fft.in = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
        fft.out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
        if (fft.in && fft.out)
            fft.plan = fftwf_plan_dft_1d(n, fft.in, fft.out, FFTW_FORWARD, FFTW_ESTIMATE);
        fft.n = n;
    }
}

void CPulseSpectrum::Clear()
{
    m_ring.Free();
    m_magnitude.clear();
    m_spectrum.clear();
    m_freq.clear();
    m_n = 0;
    m_writeIndex = 0;
}

float CPulseSpectrum::AddSample(float value, float rate)
{
    std::lock_guard<std::recursive_mutex> guard(PulseFftLock());
    if (rate >= 0.0f)
        m_rate = rate;
    // If the ring is empty or not allocated, the value is dropped and the last peak is returned
    // unchanged.
    if (m_n <= 0 || m_ring.count != m_n)
        return m_peak;
    m_ring.data[m_writeIndex] = value;
    m_writeIndex = (m_writeIndex + 1) % m_n;
    m_peak = Compute();
    return m_peak;
}

float CPulseSpectrum::Compute()
{
    std::lock_guard<std::recursive_mutex> guard(PulseFftLock());
    FftState& fft = Fft();
    if (m_n <= 0 || fft.n != m_n || !fft.plan)
        return m_peak;
    for (int k = 0; k < m_n; ++k) {
        fft.in[k][0] = m_ring.data[(m_writeIndex + k) % m_n];
        fft.in[k][1] = 0.0f;
    }
    for (int k = 0; k < m_n; ++k)
        fft.out[k][0] = fft.out[k][1] = 0.0f;
    fftwf_execute(fft.plan);
    for (int k = 0; k < m_n; ++k) {
        const float re = fft.out[k][0];
        const float im = fft.out[k][1];
        m_magnitude[k] = std::sqrt(re * re + im * im);
    }
    const int half = m_n / 2;
    m_spectrum[0] = m_magnitude[0];
    m_freq[0] = 0.0f;
    // d is the window's length in seconds, and bin k lies at k / d Hz. At 512 values and 50 per
    // second, d is 10.24, bin 5 is 0.49 Hz and bin 40 is 3.91 Hz.
    const float d = static_cast<float>(m_n) / m_rate;
    for (int k = 1; k < half; ++k) {
        // For a real input, bin n - k mirrors bin k, so their magnitudes add into one bin. Bin 0
        // has no mirror.
        m_spectrum[k] = m_magnitude[m_n - k] + m_magnitude[k];
        m_freq[k] = static_cast<float>(k) / d;
    }
    m_peak = FindPeak();
    return m_peak;
}

float CPulseSpectrum::FindPeak()
{
    const int half = m_n / 2;
    int a = -1;
    // Frequencies rise with i, so the scan stops at the first bin above the band. Only a strictly
    // larger value replaces a, so a tie keeps the lower bin.
    for (int i = 1; i < half; ++i) {
        if (m_freq[i] < m_low)
            continue;
        if (m_freq[i] > m_high)
            break;
        if (a < 0 || m_spectrum[i] > m_spectrum[a])
            a = i;
    }
    // The weighted mean needs both neighbours: a peak at the last bin (a slow rate
    // puts the whole band there) counts as none, like one below bin 2.
    if (a < 2 || a + 1 >= half)
        return 0.0f;
    const float den = m_spectrum[a - 1] + m_spectrum[a] + m_spectrum[a + 1];
    if (den == 0.0f)
        return 0.0f;
    // The magnitude-weighted mean of the three bins' frequencies can fall between bins: magnitudes
    // 1, 2 and 1 at 1.0, 1.1 and 1.2 Hz give 1.1 Hz.
    return (m_spectrum[a - 1] * m_freq[a - 1] + m_spectrum[a] * m_freq[a] + m_spectrum[a + 1] * m_freq[a + 1]) / den;
}

float CPulseSpectrum::GetPeak() const
{
    std::lock_guard<std::recursive_mutex> guard(PulseFftLock());
    return m_peak;
}

CPulseAnalyzer::CPulseAnalyzer()
{
    Reset();
}

CPulseAnalyzer::~CPulseAnalyzer() = default;

void CPulseAnalyzer::Reset()
{
    for (int i = 0; i < kRegionCount; ++i) {
        // Clear sets the size to 0, so SetSize, which skips an unchanged size, allocates a fresh
        // ring of zeros.
        m_a[i].Clear();
        m_a[i].SetSize(CPulseSpectrum::kDefaultSize);
        m_s[i].Clear();
        m_s[i].SetSize(CPulseSpectrum::kDefaultSize);
    }
}

void CPulseAnalyzer::AddFrame(const uint8_t* pixels, int width, int height, bool rotateX, bool rotateY, float fps)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A new size bumps the generation, and that forces the lists to be rebuilt. The turn flags are
    // read only then, so a change of flags alone keeps the old lists.
    if (width != m_lastWidth || height != m_lastHeight)
        SetFrameSize(width, height);
    if (m_sizeGeneration != m_builtGeneration)
        BuildIndexLists(width, height, rotateX, rotateY);
    UpdateGridRegions(pixels, fps);
}

float CPulseAnalyzer::GetBpm(PulseSeries series, int region) const
{
    if (region < 0 || region >= kRegionCount)
        return 0.0f;
    return 60.0f * (series == PulseSeries::Mean ? m_a[region] : m_s[region]).GetPeak();
}

void CPulseAnalyzer::SetFrameSize(int w, int h)
{
    m_region[0] = {0, 0, w, h};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Each cell is a sixth of the frame wide and tall, set a twelfth into its third. At
            // 512 x 144 the cells start at x 42, 212, 383 and y 12, 60, 108, and each is 85 x 24.
            const int x0 = (c * w) / 3 + (w / 6) / 2;
            const int y0 = (r * h) / 3 + (h / 6) / 2;
            m_region[1 + 3 * r + c] = {x0, y0, x0 + w / 6, y0 + h / 6};
        }
    }
    ++m_sizeGeneration;
    m_lastWidth = w;
    m_lastHeight = h;
}

void CPulseAnalyzer::BuildIndexLists(int w, int h, bool rotateX, bool rotateY)
{
    m_builtGeneration = m_sizeGeneration;
    for (int i = 0; i < kRegionCount; ++i)
        m_offsets[i] = BuildRegionIndex(w, h, rotateX, rotateY, m_region[i]);
}

void CPulseAnalyzer::UpdateGridRegions(const uint8_t* pixels, float fps)
{
    for (int i = 0; i < kRegionCount; ++i) {
        float mean = 0.0f, rms = 0.0f;
        if (!m_offsets[i].empty() && pixels) {
            mean = RegionMean(pixels, m_offsets[i]);
            rms = RegionRms(pixels, m_offsets[i], mean);
        }
        m_a[i].AddSample(mean, fps);
        m_s[i].AddSample(rms, fps);
    }
}

std::vector<int32_t> BuildRegionIndex(int w, int h, bool rotateX, bool rotateY, CPulseAnalyzer::Region r)
{
    int x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1;
    if (x0 >= x1)
        x0 = x1 = 0;
    if (y0 >= y1)
        y0 = y1 = 0;
    else if (y0 < 0)
        y0 = 0;
    if (x0 < 0)
        x0 = 0;
    if (y1 > h)
        y1 = h;
    if (x1 > w)
        x1 = w;
    std::vector<int32_t> offsets;
    if (x1 <= x0 || y1 <= y0)
        return offsets;
    offsets.reserve(static_cast<size_t>(y1 - y0) * static_cast<size_t>(x1 - x0));
    for (int y = y0; y < y1; ++y) {
        // The offsets address the frame as it is stored. With rotateY at height 144, region row 12
        // reads stored row 131, and rotateX mirrors columns the same way.
        const int row = rotateY ? h - 1 - y : y;
        for (int x = x0; x < x1; ++x)
            offsets.push_back(row * w + (rotateX ? w - 1 - x : x));
    }
    return offsets;
}

float RegionMean(const uint8_t* pixels, const std::vector<int32_t>& offsets)
{
    if (offsets.empty())
        return 0.0f;
    int64_t sum = 0;
    for (int32_t o : offsets)
        sum += pixels[o];
    // Divided as floats: a pulse weaker than one grey level must not vanish in the mean.
    return static_cast<float>(sum) / static_cast<float>(offsets.size());
}

float RegionRms(const uint8_t* pixels, const std::vector<int32_t>& offsets, float mean)
{
    if (offsets.empty())
        return 0.0f;
    float s = 0.0f;
    for (int32_t o : offsets) {
        const float d = mean - static_cast<float>(pixels[o]);
        s += d * d;
    }
    return std::sqrt(s / static_cast<float>(offsets.size()));
}

}  // namespace tessa
