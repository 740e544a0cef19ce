#include "image/GreyFilters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

bool FitsBuffer(std::span<const uint8_t> pixels, int width, int height)
{
    return width > 0 && height > 0 && int64_t(width) * height <= int64_t(pixels.size());
}

int Clamp255(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 255)); }

// Working geometry of DetectCreaseRow: the print stretched to 512 x 288, top row
// first, and the 286-row image without the crease band.
constexpr int kWorkWidth = 512;
constexpr int kWorkHeight = 288;
constexpr int kBandRows = 2;
constexpr int kCutHeight = kWorkHeight - kBandRows; // 286
constexpr int kCreaseFirstRow = 108;
constexpr int kCreaseLastRow = 179;
constexpr int kBorderDepth = 40;
constexpr int kBrightLevel = 100;
constexpr int kRowBorderCount = 256;
constexpr int kColumnBorderCount = 144;
constexpr int kBoxHalfHeight = 20;
constexpr int kBoxHalfWidth = 40;
constexpr int kBoxRows = 2 * kBoxHalfHeight + 1;
constexpr int kBoxColumns = 2 * kBoxHalfWidth + 1;

// Searches `depth` lines from `first` in direction `step` (+1 or -1) for the first
// line at which the running count of bright pixels exceeds `threshold`; returns the
// line before it (seen from the search) or `first` when it is the first line;
// `first` when none is found.
template <typename BrightInLine>
int FindBorder(int first, int step, int threshold, BrightInLine brightInLine)
{
    int count = 0;
    for (int i = 0; i < kBorderDepth; ++i) {
        const int line = first + i * step;
        count += brightInLine(line);
        if (count > threshold)
            return line == first ? first : line - step;
    }
    return first;
}

} // namespace

void NormalizeContrast(std::span<uint8_t> pixels, ImageSize size)
{
    if (!FitsBuffer(pixels, size.width, size.height))
        return;
    const auto image = pixels.first(static_cast<size_t>(size.width) * size.height);
    const double n = double(image.size());
    uint64_t sum = 0;
    for (uint8_t p : image)
        sum += p;
    const double mean = double(sum) / n;
    const long roundedMean = std::lround(mean);
    if (roundedMean == 0)
        return;
    double variance = 0;
    for (uint8_t p : image)
        variance += (p - mean) * (p - mean);
    variance /= n;
    if (variance == 0)
        variance = 1;
    std::array<uint8_t, 256> map{};
    for (int p = 0; p < 256; ++p) {
        const long d = std::lround(std::sqrt((p - mean) * (p - mean) * 16384 / variance));
        const long sign = p > roundedMean ? 1 : -1;
        map[p] = static_cast<uint8_t>(Clamp255(127 + sign * d));
    }
    for (uint8_t& p : image)
        p = map[p];
}

void FlattenBackground(std::span<uint8_t> pixels, ImageSize size)
{
    const int w = size.width, h = size.height;
    if (!FitsBuffer(pixels, w, h))
        return;
    constexpr int kCols = 15, kRows = 20;
    std::vector<int> blockCol(w), blockRow(h);
    for (int x = 0; x < w; ++x)
        blockCol[x] = static_cast<int>(int64_t(x) * kCols / w);
    for (int y = 0; y < h; ++y)
        blockRow[y] = static_cast<int>(int64_t(y) * kRows / h);

    // Block means.
    std::array<std::array<uint64_t, kCols>, kRows> sums{};
    std::array<std::array<uint64_t, kCols>, kRows> counts{};
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = pixels.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            sums[blockRow[y]][blockCol[x]] += row[x];
            ++counts[blockRow[y]][blockCol[x]];
        }
    }
    int mean[kRows][kCols];
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            mean[r][c] = counts[r][c] ? static_cast<int>(sums[r][c] / counts[r][c]) : 0;

    // Means with a border ring, each border cell extrapolated from its quadrant's corner.
    int ext[kRows + 2][kCols + 2];
    for (int r = 0; r < kRows + 2; ++r) {
        for (int c = 0; c < kCols + 2; ++c) {
            if (r >= 1 && r <= kRows && c >= 1 && c <= kCols) {
                ext[r][c] = mean[r - 1][c - 1];
                continue;
            }
            const bool nearLeft = c - 1 < 7, nearTop = r - 1 < 10;
            const int cn = nearLeft ? 0 : kCols - 1, cx = nearLeft ? 1 : kCols - 2;
            const int rn = nearTop ? 0 : kRows - 1, rx = nearTop ? 1 : kRows - 2;
            ext[r][c] = Clamp255(2 * mean[rn][cn] - mean[rx][cx]);
        }
    }

    std::array<int, kCols> centreX{};
    std::array<int, kRows> centreY{};
    for (int bx = 0; bx < kCols; ++bx)
        centreX[bx] = static_cast<int>(int64_t(w) * bx / kCols + w / 30);
    for (int by = 0; by < kRows; ++by)
        centreY[by] = static_cast<int>(int64_t(h) * by / kRows + h / 40);

    for (int y = 0; y < h; ++y) {
        uint8_t* row = pixels.data() + size_t(y) * w;
        const int by = blockRow[y];
        const int vr = y >= centreY[by] ? by + 2 : by;
        const int64_t dy = std::abs(centreY[by] - y);
        for (int x = 0; x < w; ++x) {
            const int bx = blockCol[x];
            const int hc = x >= centreX[bx] ? bx + 2 : bx;
            const int64_t dx = std::abs(centreX[bx] - x);
            const int64_t a = ext[by + 1][bx + 1], b = ext[by + 1][hc];
            const int64_t c = ext[vr][bx + 1], d = ext[vr][hc];
            const int64_t v0 = a + (c - a) * dy * kRows / h;
            const int64_t v1 = b + (d - b) * dy * kRows / h;
            const int g = Clamp255(v0 + dx * (v1 - v0) * kCols / w);
            row[x] = static_cast<uint8_t>(Clamp255(2 * int64_t(row[x]) - 2 * g + 128));
        }
    }
}

void InvertImage(std::span<uint8_t> pixels, ImageSize size)
{
    if (!FitsBuffer(pixels, size.width, size.height))
        return;
    for (uint8_t& p : pixels.first(static_cast<size_t>(size.width) * size.height))
        p = static_cast<uint8_t>(255 - p);
}

PrintBorders FindPrintBorders(std::span<const int> work)
{
    PrintBorders b{0, kCutHeight - 1, 0, kWorkWidth - 1};
    if (work.size() < size_t(kCutHeight) * kWorkWidth)
        return b;
    auto brightInRow = [&](int r) {
        return int(std::count_if(work.begin() + r * kWorkWidth, work.begin() + (r + 1) * kWorkWidth,
                                 [](int v) { return v > kBrightLevel; }));
    };
    auto brightInColumn = [&](int c) {
        int n = 0;
        for (int r = 0; r < kCutHeight; ++r)
            n += work[size_t(r) * kWorkWidth + c] > kBrightLevel;
        return n;
    };
    b.top = FindBorder(0, +1, kRowBorderCount, brightInRow);
    b.bottom = FindBorder(kCutHeight - 1, -1, kRowBorderCount, brightInRow);
    b.left = FindBorder(0, +1, kColumnBorderCount, brightInColumn);
    b.right = FindBorder(kWorkWidth - 1, -1, kColumnBorderCount, brightInColumn);
    return b;
}

int DetectCreaseRow(std::span<uint8_t> pixels, int width, int height, double clipFraction)
{
    if (!FitsBuffer(pixels, width, height))
        return -1;

    // The source column of every working column, and the working column of every
    // output column: one division each instead of one per pixel.
    std::vector<size_t> stretchColumn(kWorkWidth);
    for (int j = 0; j < kWorkWidth; ++j)
        stretchColumn[j] = size_t(int64_t(j) * width / kWorkWidth);
    std::vector<size_t> shrinkColumn(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i)
        shrinkColumn[i] = size_t(int64_t(i) * kWorkWidth / width);

    // 1. The picture top row first, stretched to 512 columns.
    std::vector<uint8_t> stretched(size_t(kWorkWidth) * kWorkHeight);
    for (int r = 0; r < kWorkHeight; ++r) {
        const uint8_t* source = pixels.data() + size_t(int64_t(height) * (kWorkHeight - 1 - r) / kWorkHeight) * width;
        uint8_t* to = stretched.data() + size_t(r) * kWorkWidth;
        for (int j = 0; j < kWorkWidth; ++j)
            to[j] = source[stretchColumn[j]];
    }

    // 2. The crease: the darkest row of the middle band, or the one above it when
    // that neighbour is darker than the one below.
    auto rowSum = [&](int r) {
        int64_t s = 0;
        for (int j = 0; j < kWorkWidth; ++j)
            s += stretched[size_t(r) * kWorkWidth + j];
        return s;
    };
    int k = kCreaseFirstRow;
    int64_t darkest = rowSum(k);
    for (int r = kCreaseFirstRow + 1; r <= kCreaseLastRow; ++r) {
        const int64_t s = rowSum(r);
        if (s < darkest) {
            darkest = s;
            k = r;
        }
    }
    if (rowSum(k - 1) < rowSum(k + 1))
        k = k - 1;

    // 3. Without the band rows k and k + 1.
    std::vector<int> work(size_t(kCutHeight) * kWorkWidth);
    for (int r = 0; r < kCutHeight; ++r) {
        const int from = r < k ? r : r + kBandRows;
        std::copy_n(stretched.begin() + ptrdiff_t(from) * kWorkWidth, kWorkWidth,
                    work.begin() + ptrdiff_t(r) * kWorkWidth);
    }

    // 4. Borders of the print.
    const PrintBorders b = FindPrintBorders(work);

    // 5. Local mean removal over a 41 x 81 box clipped at the borders: horizontal
    // running sums per row, then, row by row, a sliding sum of those over the box's
    // rows for every column at once (integer sums: the same as per-column prefixes).
    const int span = b.right - b.left + 1;
    // Only the rows and columns inside the borders are written and read.
    const std::unique_ptr<int[]> boxSum(new int[size_t(kCutHeight) * kWorkWidth]);
    std::vector<int> prefix(kWorkWidth + 1);
    std::vector<int> boxWidth(kWorkWidth, 0);
    for (int c = b.left; c <= b.right; ++c)
        boxWidth[c] = std::min(b.right, c + kBoxHalfWidth) - std::max(b.left, c - kBoxHalfWidth) + 1;
    for (int r = b.top; r <= b.bottom; ++r) {
        const int* row = work.data() + size_t(r) * kWorkWidth;
        int* sums = boxSum.get() + size_t(r) * kWorkWidth;
        prefix[b.left] = 0;
        for (int c = b.left; c <= b.right; ++c)
            prefix[c + 1] = prefix[c] + row[c];
        for (int c = b.left; c <= b.right; ++c) {
            const int c0 = std::max(b.left, c - kBoxHalfWidth), c1 = std::min(b.right, c + kBoxHalfWidth);
            sums[c] = prefix[c1 + 1] - prefix[c0];
        }
    }
    if (span > 0) {
        std::vector<int> columnSum(kWorkWidth, 0);
        // The columns whose box is whole: a run of them, maybe none.
        const int wholeFirst = std::min(b.left + kBoxHalfWidth, b.right + 1);
        const int wholeLast = b.right - kBoxHalfWidth;
        int r0 = b.top, r1 = b.top - 1;  // rows summed in columnSum, inclusive
        for (int r = b.top; r <= b.bottom; ++r) {
            const int want0 = std::max(b.top, r - kBoxHalfHeight), want1 = std::min(b.bottom, r + kBoxHalfHeight);
            for (; r1 < want1; ++r1) {
                const int* add = boxSum.get() + size_t(r1 + 1) * kWorkWidth;
                for (int c = b.left; c <= b.right; ++c)
                    columnSum[c] += add[c];
            }
            for (; r0 < want0; ++r0) {
                const int* drop = boxSum.get() + size_t(r0) * kWorkWidth;
                for (int c = b.left; c <= b.right; ++c)
                    columnSum[c] -= drop[c];
            }
            const int rows = want1 - want0 + 1;
            int* row = work.data() + size_t(r) * kWorkWidth;
            // The sums are not negative. Where the box is whole the divisor is a
            // constant, which the compiler turns into a multiplication.
            int c = b.left;
            if (rows == kBoxRows) {
                for (; c < wholeFirst; ++c)
                    row[c] -= columnSum[c] / (rows * boxWidth[c]);
                for (; c <= wholeLast; ++c)
                    row[c] -= static_cast<int>(static_cast<unsigned>(columnSum[c]) / unsigned(kBoxRows * kBoxColumns));
            }
            for (; c <= b.right; ++c)
                row[c] -= columnSum[c] / (rows * boxWidth[c]);
        }
    }

    // 6. Histogram inside the borders, clipped by clipFraction at each end.
    // Counted in four interleaved parts so that neighbouring equal values do not wait
    // on each other's increments.
    std::array<std::array<int64_t, 511>, 4> parts{};
    for (int r = b.top; r <= b.bottom; ++r) {
        const int* row = work.data() + size_t(r) * kWorkWidth;
        int c = b.left;
        for (; c + 3 <= b.right; c += 4)
            for (int p = 0; p < 4; ++p)
                ++parts[p][row[c + p] + 255];
        for (; c <= b.right; ++c)
            ++parts[0][row[c] + 255];
    }
    std::array<int64_t, 511> histogram{};
    for (int v = 0; v < 511; ++v)
        histogram[v] = parts[0][v] + parts[1][v] + parts[2][v] + parts[3][v];
    // The smallest and largest values: the outermost filled bins.
    int lo = 255, hi = -255;
    for (int v = -255; v <= 255; ++v)
        if (histogram[v + 255]) {
            lo = std::min(lo, v);
            hi = v;
        }
    const double threshold = double(int64_t(b.bottom - b.top + 1) * (b.right - b.left + 1)) * clipFraction;
    {
        int64_t accumulated = 0;
        int v = lo;
        while (v <= hi && accumulated < threshold)
            accumulated += histogram[v++ + 255];
        if (v < hi)
            lo = v;
    }
    {
        int64_t accumulated = 0;
        int v = hi;
        while (v >= lo && accumulated < threshold)
            accumulated += histogram[v-- + 255];
        if (v > lo)
            hi = v;
    }

    // 7 to 10. Shift lo to 0 and stretch hi to 255, back to 288 rows with the band
    // black, shrunk into the caller's buffer bottom row first. The stretch is per pixel,
    // so only the working pixels that the shrink picks are stretched.
    hi -= lo;
    const double factor = hi == 0 ? 256.0 : 255.0 / hi;
    for (int q = 0; q < height; ++q) {
        const int fromRow = static_cast<int>(int64_t(height - 1 - q) * kWorkHeight / height);
        uint8_t* row = pixels.data() + size_t(q) * width;
        if (fromRow >= k && fromRow < k + kBandRows) {
            std::fill_n(row, width, uint8_t(0));
            continue;
        }
        const int* from = work.data() + size_t(fromRow < k ? fromRow : fromRow - kBandRows) * kWorkWidth;
        for (int i = 0; i < width; ++i) {
            const int v = from[shrinkColumn[i]] - lo;
            row[i] = static_cast<uint8_t>(v < 0 ? 0 : std::min(255, static_cast<int>(v * factor)));
        }
    }
    return height - k - kBandRows;
}
