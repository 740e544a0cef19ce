// From the encoded ridge map to counts and votes: corner thinning, the 0/1 skeleton,
// the counts of ridge endings and branchings, the votes of the traced lines and the
// finger's pattern type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trace/RidgeTracer.h"

namespace tessa {

struct MapSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Kinds of the traced lines of one finger.
struct RidgeVotes {
    int loopLow = 0;     // loop-like, axis within pi/2 of the x axis
    int loopHigh = 0;    // loop-like, steeper axis
    int whorlA = 0;      // whorl-like, radial gain and total turn not of opposite signs
    int whorlB = 0;      // whorl-like, radial gain and total turn of opposite signs
    int archLike = 0;
    int curvedWide = 0;  // winds a lot without a large net turn
    int other = 0;
    float meanLength = 0.0f;
    float maxLength = 0.0f;
    float minLength = 0.0f;
};

// Removes redundant stair-corner pixels from the lines of a map (0 = ridge, anything
// else empty), in place; pixels within 4 of the border never change.
void CleanBinaryPoints(uint8_t* map, MapSize size);

// For pixel (x, y): neighbours that are 0, and changes between 0 and non-0 going round
// the neighbours. No bounds check: the caller keeps a margin of one pixel.
void NeighbourStats(const uint8_t* map, MapSize size, int x, int y, int& zeros, int& transitions);

// True when some diagonal neighbour is non-0 while both neighbours beside it are 0.
// No bounds check: the caller keeps a margin of one pixel.
bool IsStairCorner(const uint8_t* map, MapSize size, int x, int y);

// 0 becomes 1, everything else 0.
void InvertBinaryImage(uint8_t* pixels, MapSize size);

// Endings and branchings of a 0/1 skeleton, counted at least 10 pixels inside the border.
void CountEndingsAndBranches(const uint8_t* skeleton, int width, int height, int& branches,
                             int& endings);

// "WR", "WL", "LL", "LR", "A" or "C".
std::string PatternTypeFromVotes(const RidgeVotes& votes);

}  // namespace tessa
