/*
 * Traces one finger's ridge map by copying it into the result's picture and running the steps on
 * that copy in order: clean, invert, count endings and branches, trace, vote and classify. Each
 * step fills its fields of the returned FingerTrace.
 */
#include "trace/FingerTrace.h"

namespace tessa {

FingerTrace TraceFingerMap(const uint8_t* map, int width, int height)
{
    FingerTrace result;
    if (!map || width <= 0 || height <= 0)
        return result;
    result.width = width;
    result.height = height;
    const MapSize size{width, height};
    // The product width * height is taken in size_t, so a 128 by 128 map copies 16384 bytes.
    result.picture.assign(map, map + static_cast<std::size_t>(width) * height);
    CleanBinaryPoints(result.picture.data(), size);
    InvertBinaryImage(result.picture.data(), size);
    CountEndingsAndBranches(result.picture.data(), width, height, result.branches, result.endings);

    CRidgeTracer tracer;
    result.tracedLines =
        tracer.AnalyseRidges(result.picture.data(), width, height, result.infos, result.spacing);
    result.lines = tracer.RetainedLines();
    // Example: one pixel is 9.2 / 128 = 0.071875 mm, so a spacing of 8 pixels gives 0.575 mm.
    result.spacingMm = result.spacing * kMapMillimetresPerPixel;
    CRidgeTracer::CountPatternVotes(result.infos, result.votes);
    result.patternType = PatternTypeFromVotes(result.votes);
    return result;
}

FingerTrace TraceFingerMap(const std::vector<uint8_t>& map, int width, int height)
{
    // A vector shorter than width * height is refused with an empty trace rather than read past
    // its end.
    if (width <= 0 || height <= 0 || map.size() < static_cast<std::size_t>(width) * height)
        return {};
    return TraceFingerMap(map.data(), width, height);
}

}  // namespace tessa
