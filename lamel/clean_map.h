// Clean-up of the ridge map that Binary draws: a map of one-pixel-wide ridge lines.
#pragma once

#include <stdint.h>

#include "ridge_map.h"

namespace lamel {

// Capacity of the contour table; a map with more contours keeps its tracing marks and
// is returned without thinning or repairs.
constexpr int kMaxSegments = 1024;
// Positions FillContour remembers; its walk ends when they are used up.
constexpr int kFillListSize = 128;
// Contours shorter than this are filled instead of recorded.
constexpr int kShortContour = 15;

// The last step that CleanMapUpTo runs; the stages follow each other in this order.
enum class CleanStage { Frame, Specks, Holes, Contours, Thinning, Blocks, Repairs, All };

// Cleans the map in place (scale = 128 / width).
void CleanMap(uint8_t** rows, int width, int height, float scale);

// The clean-up stopped after `last`. Returns false when the contour table filled up
// (the clean-up then ends where it stood, as CleanMap does).
bool CleanMapUpTo(RidgeMap& map, float scale, CleanStage last);

// Fills the small region bounded by the contour next to the empty pixel `e`
// (modes 1 and 2 from the row pass, 3 and 4 from the column pass; others do nothing).
void FillContour(RidgeMap& map, Pixel e, int mode);

// Removes what is left of full 2 x 2 blocks in rows 3 .. lastRow.
void BlockPass(RidgeMap& map, int lastRow);

// Spur length limit for a map scale (8 for width 128).
int SpurLimit(float scale);

}  // namespace lamel
