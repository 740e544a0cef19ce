/*
 * Carries a picture along the analysis road: it is resampled into the kAnalysisWidth x
 * kAnalysisHeight print with its rows taken bottom first, a marker row is blacked out, the whole
 * buffer is reversed (a 180-degree turn), scaled by the caller's scaler into the kMapWidth x
 * kMapHeight map and rid of its darkest middle row. PictureToMapPoint and PictureToMapDirection
 * carry picture coordinates and ridge angles into that map frame, where the columns end up
 * mirrored.
 */
#include "printgen/AnalysisPath.h"

#include <algorithm>
#include <cmath>

namespace tessa::printgen {

// Output row n samples picture row n * height / 288 and column m samples x = (width - 1) - m *
// width / 256; both loops count down, so the first output row is the picture's bottom while
// columns keep their left-to-right order. For a 288-row picture, row n is exactly picture row n. A
// short or empty picture gives an all-zero print.
std::vector<uint8_t> ToAnalysisPrint(const std::vector<uint8_t>& picture, int width, int height)
{
    std::vector<uint8_t> out(static_cast<size_t>(kAnalysisWidth) * kAnalysisHeight, 0);
    if (width <= 0 || height <= 0 || picture.size() < static_cast<size_t>(width) * height)
        return out;
    size_t k = 0;
    for (int n = kAnalysisHeight - 1; n >= 0; --n) {
        const int y = std::clamp(static_cast<int>(n * (height / 288.0)), 0, height - 1);
        for (int m = kAnalysisWidth - 1; m >= 0; --m) {
            const int x = std::clamp(static_cast<int>((width - 1) - m * (width * 0.00390625)), 0, width - 1);
            out[k++] = picture[static_cast<size_t>(y) * width + x];
        }
    }
    return out;
}

void AddMarkerRow(std::vector<uint8_t>& analysisPrint)
{
    if (analysisPrint.size() < static_cast<size_t>(kAnalysisWidth) * kAnalysisHeight)
        return;
    // The black row is drawn before the turn, so in the turned buffer it sits at row
    // kAnalysisHeight - 1 - kMarkerRow.
    std::fill_n(analysisPrint.begin() + static_cast<size_t>(kMarkerRow) * kAnalysisWidth, kAnalysisWidth, 0);
}

std::vector<uint8_t> TurnHalf(const std::vector<uint8_t>& image)
{
    return std::vector<uint8_t>(image.rbegin(), image.rend());
}

// Only rows within about a sixth of the height around the middle are searched, each averaged over
// its central 70 %, and the darkest one (the first on ties) becomes the mean of its neighbours.
// The range excludes the first and last rows, so both neighbours exist. Returns that row, or -1
// below 8 x 8.
int RemoveDarkMiddleRow(std::vector<uint8_t>& image, int width, int height)
{
    if (width < 8 || height < 8 || image.size() < static_cast<size_t>(width) * height)
        return -1;
    const int margin = static_cast<int>(width * 0.15f);
    const int reach = static_cast<int>(height * 0.166f);
    int best = -1;
    long bestMean = 0;
    for (int y = std::max(height / 2 - reach, 1); y <= std::min(height / 2 + reach, height - 2); ++y) {
        long sum = 0;
        for (int x = margin; x < width - margin; ++x)
            sum += image[static_cast<size_t>(y) * width + x];
        const long mean = sum / (width - 2 * margin);
        if (best < 0 || mean < bestMean) {
            best = y;
            bestMean = mean;
        }
    }
    uint8_t* row = image.data() + static_cast<size_t>(best) * width;
    for (int x = 0; x < width; ++x)
        row[x] = static_cast<uint8_t>((row[x - width] + row[x + width]) >> 1);
    return best;
}

std::vector<uint8_t> PictureToMapRows(const std::vector<uint8_t>& picture, int width, int height,
                                      const Scaler& scaler)
{
    std::vector<uint8_t> print = ToAnalysisPrint(picture, width, height);
    AddMarkerRow(print);
    std::vector<uint8_t> turned = TurnHalf(print);
    std::vector<uint8_t> map(static_cast<size_t>(kMapWidth) * kMapHeight, 0);
    scaler(turned.data(), map.data(), kAnalysisWidth, kAnalysisHeight, kMapWidth, kMapHeight);
    RemoveDarkMiddleRow(map, kMapWidth, kMapHeight);
    return map;
}

Point PictureToMapPoint(const Point& p, int width, int height)
{
    // The turn mirrors the columns; both axes shrink to the 128 x 192 frame.
    return {(width - p.x - 0.5) * kMapWidth / width - 0.5, (p.y + 0.5) * kMapHeight / height - 0.5};
}

double PictureToMapDirection(double theta)
{
    constexpr double kPi = 3.14159265358979323846;
    // Mirroring the columns sends theta to pi - theta; fmod folds pi itself to 0, so an angle of 0
    // stays 0.
    double t = std::fmod(kPi - theta, kPi);
    return t < 0 ? t + kPi : t;
}

}  // namespace tessa::printgen
