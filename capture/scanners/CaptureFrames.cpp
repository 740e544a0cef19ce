#include "scanners/CaptureFrames.h"

#include "image/DibImage.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tessa {

bool ReadDeviceFrame(CDibImage& image, int width, int height, const std::function<bool(uint8_t* rows)>& fill)
{
    if (!IsDeviceFrameSize(width, height)) {
        image.Destroy();
        return false;
    }
    uint8_t* bits = EnsureImage(image, width, height, 8);
    if (!bits)
        return false;
    bool filled = false;
    if (image.Stride() == width) {
        filled = fill(bits);
    } else {
        // Bitmap rows are padded to 4 bytes; the device's rows are not.
        std::vector<uint8_t> rows(static_cast<size_t>(width) * height);
        filled = fill(rows.data());
        if (filled)
            for (int y = 0; y < height; ++y)
                std::memcpy(bits + static_cast<size_t>(y) * image.Stride(), rows.data() + static_cast<size_t>(y) * width,
                            width);
    }
    if (!filled)
        image.Destroy();
    return filled;
}

namespace {

constexpr int kSeamFirstRow = 50;
constexpr int kSeamLastRow = 237;
constexpr int kSeamFirstColumn = 10;
constexpr int kSeamLastColumn = 501;
constexpr int kSeamBands = 6;
constexpr int kSeamBandWidth = (kSeamLastColumn - kSeamFirstColumn + 1) / kSeamBands;
constexpr int kSeamLongestRun = 3;

}  // namespace

int RepairSeam(uint8_t* frame)
{
    if (!frame)
        return -1;
    constexpr int w = kUsbCaptureWidth;
    // Sums of each band of the rows searched and of their two neighbours.
    std::array<std::array<int, kSeamBands>, kUsbCaptureHeight> sums{};
    for (int r = kSeamFirstRow - 1; r <= kSeamLastRow + 1; ++r) {
        const uint8_t* row = frame + static_cast<size_t>(r) * w;
        for (int k = 0; k < kSeamBands; ++k) {
            const uint8_t* p = row + kSeamFirstColumn + k * kSeamBandWidth;
            int sum = 0;
            for (int x = 0; x < kSeamBandWidth; ++x)
                sum += p[x];
            sums[r][k] = sum;
        }
    }

    // The run of rows a..b that keeps the smallest share of its neighbours' level in
    // its brightest band; every band has to be dark enough.
    int bestFirst = -1, bestLast = -1;
    int64_t bestShare = INT64_MAX;  // parts per ten thousand
    for (int a = kSeamFirstRow; a <= kSeamLastRow; ++a) {
        for (int b = a; b < a + kSeamLongestRun && b <= kSeamLastRow; ++b) {
            int64_t share = 0;  // the run's largest share, over the bands
            for (int k = 0; k < kSeamBands && share >= 0; ++k) {
                int run = 0;
                for (int r = a; r <= b; ++r)
                    run = std::max(run, sums[r][k]);
                const int around = std::min(sums[a - 1][k], sums[b + 1][k]);
                if (around - run < kSeamMinDrop * kSeamBandWidth
                    || int64_t(run) * 100 > int64_t(around) * kSeamSharePercent)
                    share = -1;
                else
                    share = std::max(share, int64_t(run) * 10000 / around);  // around > run here
            }
            if (share >= 0 && share < bestShare) {
                bestShare = share;
                bestFirst = a;
                bestLast = b;
            }
        }
    }
    if (bestFirst < 0)
        return -1;

    // Blend the rows above and below the run across the whole width.
    const uint8_t* above = frame + static_cast<size_t>(bestFirst - 1) * w;
    const uint8_t* below = frame + static_cast<size_t>(bestLast + 1) * w;
    const int steps = bestLast - bestFirst + 2;
    for (int r = bestFirst; r <= bestLast; ++r) {
        const int i = r - bestFirst + 1;
        uint8_t* row = frame + static_cast<size_t>(r) * w;
        for (int x = 0; x < w; ++x)
            row[x] = static_cast<uint8_t>((above[x] * (steps - i) + below[x] * i + steps / 2) / steps);
    }
    return bestFirst;
}

}  // namespace tessa
