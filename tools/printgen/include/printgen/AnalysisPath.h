// The way the analysis takes a normalised 192 x 288 scan to the rows that the ridge
// extractor sees, for tests that have to push generated prints along the same road:
// analysis print (256 x 288, bottom row first), dark marker row, 180-degree turn,
// scaling to 128 x 192 (by the caller's scaler), removal of the darkest middle row.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "printgen/PrintGenerator.h"

namespace tessa::printgen {

constexpr int kAnalysisWidth = 256;
constexpr int kAnalysisHeight = 288;
constexpr int kMapWidth = 128;
constexpr int kMapHeight = 192;
constexpr int kMarkerRow = 144;  // stored row the analysis blackens

// The 256 x 288 analysis print of a picture (top row first), bottom row first, sampling
// the picture as the analysis resampler does (nearest pixel, truncating).
std::vector<uint8_t> ToAnalysisPrint(const std::vector<uint8_t>& picture, int width, int height);

// Sets stored row kMarkerRow of an analysis print to 0.
void AddMarkerRow(std::vector<uint8_t>& analysisPrint);

// The buffer with its byte order reversed (the 180-degree turn).
std::vector<uint8_t> TurnHalf(const std::vector<uint8_t>& image);

// Replaces the darkest row of the middle sixth of a map-sized image by the mean of its
// neighbours, as the print check does with the marker; returns that row.
int RemoveDarkMiddleRow(std::vector<uint8_t>& image, int width, int height);

// Scaler with the signature of the extractor's Bin_Scal.
using Scaler = std::function<void(uint8_t* src, uint8_t* dst, int sw, int sh, int dw, int dh)>;

// The whole road from a 192 x 288 picture to the 128 x 192 rows handed to MakeMap.
std::vector<uint8_t> PictureToMapRows(const std::vector<uint8_t>& picture, int width, int height,
                                      const Scaler& scaler);

// Where a picture point lands in the extractor's 128 x 192 frame (mirrored, 2/3 scale),
// for a picture of width x height pixels.
Point PictureToMapPoint(const Point& p, int width, int height);
// Ridge direction of the picture, seen in the extractor's frame.
double PictureToMapDirection(double theta);

}  // namespace tessa::printgen
