/*
 * Turns a scanned print into the two fixed-size images used later: NormalizeScanWindow cuts the
 * centred window out of the scanner kind's sensor field and scales it to 192 x 288 grey, and
 * ResamplePrint samples any image into the 256 x 288 analysis print.
 */
#include "image/ScanNormalize.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr float kWindowWidthMm = 9.2f;
constexpr float kWindowHeightMm = 14.0f;
} // namespace

SensorField SensorFieldForKind(const QString& scanKind)
{
    if (scanKind == QLatin1String("COR"))
        return {14.6f, 18.0f};
    if (scanKind == QLatin1String("FID") || scanKind == QLatin1String("ZK"))
        return {15.0f, 18.0f};
    return {kWindowWidthMm, kWindowHeightMm};
}

void NormalizeScanWindow(const CDibImage& src, CDibImage& dst, const QString& scanKind)
{
    // dst is written while src is read, so when both are one image its content is first moved into
    // a local and the call repeats with two distinct images.
    if (&src == &dst) {
        CDibImage source = std::move(dst);
        NormalizeScanWindow(source, dst, scanKind);
        return;
    }
    if (src.IsNull()) {
        dst.Destroy();
        return;
    }
    const int w = src.GetWidth(), h = src.GetHeight();
    const SensorField field = SensorFieldForKind(scanKind);
    int ww = w, wh = h;
    // Window size in source pixels, the whole image for the 9.2 x 14 mm field; for "COR" at 300 x
    // 360, ww = round(300 * 9.2 / 14.6) = 189 and wh = round(360 * 14 / 18) = 280.
    if (field.widthMm != kWindowWidthMm || field.heightMm != kWindowHeightMm) {
        ww = static_cast<int>(std::lround(w * double(kWindowWidthMm) / double(field.widthMm)));
        wh = static_cast<int>(std::lround(h * double(kWindowHeightMm) / double(field.heightMm)));
    }
    if (ww == kNormalizedScanWidth && wh == kNormalizedScanHeight && w == kNormalizedScanWidth
        && h == kNormalizedScanHeight) {
        CopyImage(src, dst);
        return;
    }
    if (!EnsureImage(dst, kNormalizedScanWidth, kNormalizedScanHeight, 8))
        return;
    // Centring offsets: 55 and 40 for the example above.
    const int ox = (w - ww) / 2, oy = (h - wh) / 2;
    for (int y = 0; y < kNormalizedScanHeight; ++y)
        for (int x = 0; x < kNormalizedScanWidth; ++x)
            SetGrayPixel(dst, x, y,
                         GetGrayPixel(src, ox + x * ww / kNormalizedScanWidth, oy + y * wh / kNormalizedScanHeight));
}

bool ResamplePrint(const CDibImage& src, std::span<uint8_t, kAnalysisPrintBytes> out)
{
    if (src.IsNull()) {
        std::fill(out.begin(), out.end(), uint8_t{0});
        return false;
    }
    const int w = src.GetWidth(), h = src.GetHeight();
    const double rowStep = h / double(kAnalysisPrintHeight);
    const double columnStep = w * 0.00390625; // w / 256
    int columns[kAnalysisPrintWidth];
    // Columns are counted back from the right edge, so the last is always w - 1; for w = 512 (step
    // 2) they are 1, 3, ..., 511.
    for (int m = kAnalysisPrintWidth - 1, i = 0; m >= 0; --m, ++i)
        columns[i] = static_cast<int>((w - 1) - m * columnStep);
    const CGrayReader gray(src);
    size_t next = 0;
    for (int n = kAnalysisPrintHeight - 1; n >= 0; --n) {
        const int y = static_cast<int>(n * rowStep);
        for (const int x : columns)
            out[next++] = gray.At(x, y);
    }
    return true;
}
