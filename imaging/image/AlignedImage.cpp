/*
 * Implements the two 8-bit image operations: reversing the whole pixel buffer, and
 * nearest-neighbour resampling from a source into this image's existing size.
 */
#include "image/AlignedImage.h"

#include <algorithm>
#include <cstring>
#include <vector>

void CByteImage::Reverse()
{
    std::reverse(pixels.begin(), pixels.end());
}

void CByteImage::ResizeNearest(const CByteImage& src)
{
    if ((src.width == width && src.height == height) || src.width <= 0 || src.height <= 0) {
        Assign(src);
        return;
    }
    if (IsEmpty())
        return;
    std::vector<int> column(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        column[x] = static_cast<int>(static_cast<int64_t>(x) * src.width / width);
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = src.rows[static_cast<int>(static_cast<int64_t>(y) * src.height / height)];
        uint8_t* to = rows[y];
        if (src.width == width)
            std::memcpy(to, from, static_cast<size_t>(width));
        else
            for (int x = 0; x < width; ++x)
                to[x] = from[column[x]];
    }
}
