// Frame helpers of the scanner library: the running average over the last n frames
// and the box-average reduction that GetImage uses when shrinking.
#pragma once

#include "image/AlignedImage.h"

#include <cstdint>

namespace lmusb {

// 32-bit sums per pixel.
class CUIntImage : public CAlignedImage<uint32_t> {};

// Running mean of the last `depth` frames. Depth 0 or 1 passes frames unchanged; so
// does an averager that cannot hold its buffers.
class LmFrameAverager {
public:
    // The frame itself (depth <= 1 or no memory) or the mean of the frames held.
    const CByteImage& Process(const CByteImage& frame);
    // Forgets the frames held; the next frame starts a new mean.
    void Reset();
    void SetDepth(int depth);
    int Depth() const { return m_depth; }

private:
    bool EnsureSize(int width, int height);

    CUIntImage m_sums;
    CByteImage m_output;
    CByteImage m_ring;  // one frame per row, `depth` rows
    int m_depth = 0;
    int m_index = 0;
    int m_count = 0;
};

// Shrinks src (w x h) into dst (W x H, rows of W bytes, W <= w, H <= h): every source
// pixel (x, y) falls into cell (x * W / w, y * H / h); each cell gets the rounded mean
// of its pixels. False (dst untouched) for sizes that do not fit that rule.
bool ReduceBoxAverage(const CByteImage& src, uint8_t* dst, int W, int H);

}  // namespace lmusb
