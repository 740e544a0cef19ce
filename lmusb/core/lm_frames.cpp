/*
 * Smooths a stream of grey frames with a running mean over the last m_depth frames, and reduces
 * images by box averaging. The averager keeps a ring holding one past frame per row, per-pixel
 * 32-bit sums and an output image. Each frame's pixels are added to the sums, the ring slot's old
 * pixels are taken away, and the slot is overwritten. EnsureSize rebuilds and clears all the
 * history whenever the frame size or depth no longer match, and SetDepth frees everything so that
 * the next frame rebuilds it.
 */
#include "lmusb/lm_frames.h"

#include <algorithm>
#include <vector>

namespace lmusb {

const CByteImage& LmFrameAverager::Process(const CByteImage& frame)
{
    // With depth 1 or less, an empty frame or a failed allocation, the caller's own frame is
    // returned unchanged.
    if (m_depth <= 1 || frame.IsEmpty() || !EnsureSize(frame.width, frame.height))
        return frame;
    // n is the number of frames now in the window, capped at the depth. With depth 4, the third
    // frame gives n = 3. Its slot still holds the zeros left by EnsureSize, so subtracting it
    // takes nothing away.
    const int n = std::min(m_count + 1, m_depth);
    const size_t pixels = static_cast<size_t>(frame.width) * frame.height;
    uint8_t* slot = m_ring.rows[m_index];
    const uint8_t* in = frame.pixels.data;
    uint32_t* sums = m_sums.pixels.data;
    uint8_t* out = m_output.pixels.data;
    for (size_t p = 0; p < pixels; ++p) {
        // A 32-bit sum of at most depth values of 255 each cannot overflow for any int depth the
        // ring can hold.
        sums[p] = sums[p] - slot[p] + in[p];
        slot[p] = in[p];
        out[p] = static_cast<uint8_t>(sums[p] / static_cast<uint32_t>(n));
    }
    m_count = n;
    m_index = (m_index + 1) % m_depth;
    return m_output;
}

bool LmFrameAverager::EnsureSize(int width, int height)
{
    bool made = false;
    if (m_sums.width != width || m_sums.height != height) {
        made = true;
        if (!m_sums.Create(width, height))
            return false;
    }
    if (m_output.width != width || m_output.height != height) {
        made = true;
        if (!m_output.Create(width, height))
            return false;
    }
    // The ring stores each past frame as one row of width*height bytes, so that product must fit
    // in an int.
    if (static_cast<int64_t>(width) * height > INT32_MAX)
        return false;
    if (m_ring.width != width * height || m_ring.height != m_depth) {
        made = true;
        if (!m_ring.Create(width * height, m_depth))
            return false;
    }
    // A rebuilt buffer ends the old mean, so the sums and the ring are cleared together and the
    // count starts again.
    if (made) {
        // A buffer made anew restarts the mean; the others must start from zero too.
        m_sums.Create(width, height);
        m_ring.Create(width * height, m_depth);
        m_index = 0;
        m_count = 0;
    }
    return true;
}

void LmFrameAverager::Reset()
{
    m_sums.Free();
    m_output.Free();
    m_ring.Free();
    m_index = 0;
    m_count = 0;
}

void LmFrameAverager::SetDepth(int depth)
{
    Reset();
    m_depth = depth;
}

bool ReduceBoxAverage(const CByteImage& src, uint8_t* dst, int W, int H)
{
    const int w = src.width, h = src.height;
    // Only shrinking is allowed. Because W ≤ w and H ≤ h, every cell gets at least one source
    // pixel, so count is never zero below.
    if (!dst || src.IsEmpty() || W <= 0 || H <= 0 || W > w || H > h)
        return false;
    std::vector<uint32_t> sum(static_cast<size_t>(W) * H), count(sum.size());
    std::vector<int> cellX(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        cellX[x] = static_cast<int>(static_cast<int64_t>(x) * W / w);
    for (int y = 0; y < h; ++y) {
        const size_t row = static_cast<size_t>(static_cast<int64_t>(y) * H / h) * W;
        const uint8_t* p = src.rows[y];
        for (int x = 0; x < w; ++x) {
            sum[row + cellX[x]] += p[x];
            ++count[row + cellX[x]];
        }
    }
    for (size_t i = 0; i < sum.size(); ++i)
        dst[i] = static_cast<uint8_t>(std::min<uint32_t>(255, (sum[i] + count[i] / 2) / count[i]));
    return true;
}

}  // namespace lmusb
