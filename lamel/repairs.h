// Repairs of the thinned ridge map: spurs, gaps, crossings, loose ends, fork pairs and
// bridges, with the line and angle helpers they share.
#pragma once

#include "ridge_map.h"

namespace lamel {

// Longest spur list RemoveSpurs can hold; a limit above kMaxSpurLimit cannot be served.
constexpr int kSpurListSize = 50;
constexpr int kMaxSpurLimit = kSpurListSize - 1;

// Sets the pixels of the digital line from a to b, both ends included.
void DrawMapLine(RidgeMap& map, Pixel a, Pixel b, uint8_t value);
// Does the line from a to b step from an empty pixel onto a ridge before its last pixel?
bool RayMeetsRidge(const RidgeMap& map, Pixel a, Pixel b);
// Direction from a to b in [0, 2 pi): 0 down, pi/2 left, pi up, 3 pi/2 right.
double DirectionAngle(Pixel a, Pixel b);
double ScaledDistance(Pixel a, Pixel b);

void RemoveSpurs(RidgeMap& map, int limit);
int JoinGaps(RidgeMap& map, int x0, int y0, int x1, int y1);
void RepairCrossings(RidgeMap& map);
void RepairEnds(RidgeMap& map);
void RepairForkPairs(RidgeMap& map);
void RemoveBridges(RidgeMap& map);

}  // namespace lamel
