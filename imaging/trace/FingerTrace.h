// One finger's ridge map, from the encoded map to its pattern type, in one call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trace/PatternVotes.h"
#include "trace/RidgeTracer.h"

namespace tessa {

// The map is 9.2 mm wide over its 128 columns.
inline constexpr double kMapMillimetresPerPixel = 9.2 * 0.0078125;

struct FingerTrace {
    int width = 0;
    int height = 0;
    // Ridge-map picture: 0 empty, 201 skeleton pixel, 1 retained smoothed line.
    // Empty when the map was refused (null or non-positive size).
    std::vector<uint8_t> picture;
    int endings = 0;
    int branches = 0;
    int tracedLines = 0;           // lines traced before any filtering
    IntPolylines lines;            // retained lines, as drawn into the picture
    std::vector<RidgeLineInfo> infos;  // one per retained line
    double spacing = 0.0;          // mean ridge spacing, pixels
    double spacingMm = 0.0;        // the same in mm
    RidgeVotes votes;
    std::string patternType;       // "A", "LL", "LR", "WL", "WR" or "C"; empty when refused
};

// Takes an encoded, cleaned ridge map (row-major, 0 = ridge, 255 = empty; the caller
// mirrors it first when it wants the analysis's orientation), thins its stair corners,
// counts endings and branchings, traces, votes and classifies it. The map is not changed.
FingerTrace TraceFingerMap(const uint8_t* map, int width, int height);
FingerTrace TraceFingerMap(const std::vector<uint8_t>& map, int width, int height);

}  // namespace tessa
