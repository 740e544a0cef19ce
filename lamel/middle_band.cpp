/*
 * Finds a dark horizontal band across the middle of the image by mean row brightness and removes
 * it by shifting neighbouring rows towards it. The darkest row near mid-height is chosen, refined
 * on 1-2-1 smoothed means, and accepted only if it sits close to the middle and is clearly darker
 * than the rows around it. Up to four neighbouring rows that are also dark are each overwritten by
 * moving the outer rows one step inwards. The band row then becomes the average of its two
 * neighbours.
 */
#include "middle_band.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace lamel {

namespace {

// Row k takes the contents of row `from` (contents, never the row pointers: each row is
// owned once).
void CopyRow(uint8_t** rows, int to, int from, int width)
{
    std::memcpy(rows[to], rows[from], static_cast<size_t>(width));
}

}  // namespace

bool RemoveMiddleBand(uint8_t** rows, int width, int height)
{
    if (rows == nullptr || width < 1 || height < 5)
        return false;
    const int w = width;
    const int h = height;

    // Only the central columns are averaged. Width 128 gives margin 19, so columns 19 .. 108 (90
    // columns) count. The divisor stays at least 1, because the margin never exceeds 15% of the
    // width.
    const int margin = static_cast<int>(static_cast<float>(w) * 0.15f);
    std::vector<int> r(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        int sum = 0;
        for (int x = margin; x <= w - 1 - margin; ++x)
            sum += rows[y][x];
        r[static_cast<size_t>(y)] = sum / (w - 2 * margin);
    }
    auto R = [&](int y) { return r[static_cast<size_t>(y)]; };

    const int half = h / 2;
    // Height 192 gives half 96 and e 31, so the darkest raw row is sought in rows 65 .. 127.
    const int e = static_cast<int>(static_cast<float>(h) * 0.166f);
    int c = std::max(half - e, 0);
    for (int y = c + 1; y <= std::min(half + e, h - 1); ++y)
        if (R(y) < R(c))
            c = y;

    std::vector<int> s(static_cast<size_t>(h));
    s[0] = R(0);
    s[static_cast<size_t>(h - 1)] = R(h - 1);
    for (int y = 1; y <= h - 2; ++y)
        s[static_cast<size_t>(y)] = (R(y - 1) + 2 * R(y) + R(y + 1)) / 4;
    const int refineFrom = std::max(c - 2, 0);
    const int refineTo = std::min(c + 2, h - 1);
    for (int y = refineFrom; y <= refineTo; ++y)
        if (s[static_cast<size_t>(y)] < s[static_cast<size_t>(c)])
            c = y;

    // Height 192 gives e2 15: the refined row must lie in rows 81 .. 111, or there is no band.
    const int e2 = static_cast<int>(static_cast<float>(h) * 0.166f * 0.5f);
    if (c < std::max(half - e2, 0) || c > std::min(half + e2, h - 1))
        return false;
    // The band's rows two above and below must lie inside the image.
    if (c < 2 || c > h - 3)
        return false;

    int n = 0;
    int sum = 0;
    for (int g = std::max(c - e, 0); g <= std::min(c + e, h - 1); ++g) {
        ++n;
        sum += R(g);
    }
    // n is never zero here, since the range always holds c. The remainder is added before
    // dividing, which nudges the mean upwards.
    const int mean = (sum + sum % n) / n;
    // The band must be at least 19% darker than the mean of its surroundings. With mean 200 the
    // limit is 162, so a row mean of 170 rejects the print.
    if (static_cast<int>(static_cast<float>(mean) * 0.81f) < R(c))
        return false;

    // Every test below reads r, the means taken before any row moved. For c - 2, rows 0 .. c - 3
    // move down by one and row 0 turns white (255). For c - 1, row 0 is simply duplicated into row
    // 1. The rows below the band are mirrored the same way upwards.
    const float t = 0.75f * static_cast<float>(mean);
    if (t > static_cast<float>(R(c - 2))) {
        for (int k = c - 2; k >= 1; --k)
            CopyRow(rows, k, k - 1, w);
        std::memset(rows[0], 255, static_cast<size_t>(w));
    }
    if (t > static_cast<float>(R(c - 1)))
        for (int k = c - 1; k >= 1; --k)
            CopyRow(rows, k, k - 1, w);
    if (t > static_cast<float>(R(c + 2))) {
        for (int k = c + 2; k <= h - 2; ++k)
            CopyRow(rows, k, k + 1, w);
        std::memset(rows[h - 1], 255, static_cast<size_t>(w));
    }
    if (t > static_cast<float>(R(c + 1)))
        for (int k = c + 1; k <= h - 2; ++k)
            CopyRow(rows, k, k + 1, w);

    // Runs after the shifts, so the new neighbours of the band row are averaged, not the original
    // ones.
    for (int x = 0; x < w; ++x)
        rows[c][x] = static_cast<uint8_t>((rows[c - 1][x] + rows[c + 1][x]) >> 1);
    return true;
}

}  // namespace lamel
