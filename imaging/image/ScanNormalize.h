#pragma once

#include "image/DibImage.h"

#include <QString>

#include <cstdint>
#include <span>

// The normalised scan: the 9.2 x 14 mm window of a print at 192 x 288 pixels.
constexpr int kNormalizedScanWidth = 192;
constexpr int kNormalizedScanHeight = 288;

// The analysis print that the encoding takes: 256 x 288 bytes, row-major, bottom row
// first (byte 0 is the left end of the bottom row).
constexpr int kAnalysisPrintWidth = 256;
constexpr int kAnalysisPrintHeight = 288;
constexpr int kAnalysisPrintBytes = kAnalysisPrintWidth * kAnalysisPrintHeight; // 73728

// Sensor field of a scanner kind (the record's "SCAN" value, compared exactly):
// "COR" 14.6 x 18 mm, "FID" and "ZK" 15 x 18 mm, any other 9.2 x 14 mm.
struct SensorField {
    float widthMm;
    float heightMm;
};
SensorField SensorFieldForKind(const QString& scanKind);

// Writes the normalised scan of src into dst: the centred 9.2 x 14 mm window of the
// sensor field scaled (nearest neighbour) to an 8-bit 192 x 288 grey image; a
// 192 x 288 source whose window is the whole image is copied exactly (size, depth,
// pixels). Without a bitmap in src, dst loses its bitmap (ResamplePrint then gives
// the all-black print). src and dst may be the same image.
void NormalizeScanWindow(const CDibImage& src, CDibImage& dst, const QString& scanKind);

// Writes the 256 x 288 analysis print of src into out, bottom row first, each byte
// the largest colour component of the nearest source pixel. Without a bitmap in src:
// 73728 zero bytes and false.
bool ResamplePrint(const CDibImage& src, std::span<uint8_t, kAnalysisPrintBytes> out);
