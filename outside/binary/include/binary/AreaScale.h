// Scaling of an 8-bit image by area averaging: every destination pixel is the mean of the
// source over its exact footprint, partial pixels weighted by their covered part. Thin
// dark rows (the analysis marker) survive as darker rows instead of vanishing.
#pragma once

#include <cstdint>

namespace tessa::ridge {

constexpr int kMaxScaleSide = 16384;

// false (and nothing written) for null buffers or sides outside 1..kMaxScaleSide.
bool AreaScale(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh);

}  // namespace tessa::ridge
