// Ridge tracing of a finger's thinned ridge map: follows the skeleton's lines from
// their free ends, smooths and splits them, measures the ridge spacing and describes
// every retained curved line for the pattern votes.
#pragma once

#include <cstdint>
#include <vector>

namespace tessa {

struct IntPoint {
    int x = 0;
    int y = 0;
    bool operator==(const IntPoint&) const = default;
};

struct FloatPoint {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const FloatPoint&) const = default;
};

using IntPolyline = std::vector<IntPoint>;
using FloatPolyline = std::vector<FloatPoint>;
using IntPolylines = std::vector<IntPolyline>;
using FloatPolylines = std::vector<FloatPolyline>;

// Shape of one retained line; turns are in radians, with y pointing down the rows.
struct RidgeLineInfo {
    double totalTurn = 0.0;      // signed turning over vertices 1 .. n-3
    double absTurn = 0.0;        // unsigned turning over the same vertices
    double axisAngle = 0.0;      // main axis against the x axis, 0 .. pi
    double maxWindowTurn = 0.0;  // largest |signed turning| over 4 .. 28 consecutive vertices
    int leftTurns = 0;           // vertices with cross(u, v) >= 0
    int rightTurns = 0;          // vertices with cross(u, v) < 0
    int pointCount = 0;
    float centroidX = 0.0f;
    float centroidY = 0.0f;
    float radialGain = 0.0f;     // how far the line winds away from its centroid
    float length = 0.0f;

    bool IsWhorlLike() const;
};

struct RidgeVotes;

// Neighbourhood order shared by the tracer and the minutiae counts:
// 0 (0,+1), 1 (+1,+1), 2 (+1,0), 3 (+1,-1), 4 (0,-1), 5 (-1,-1), 6 (-1,0), 7 (-1,+1).
// Any integer is a direction: it is taken modulo 8.
inline int NormaliseDirection(int direction)
{
    return direction & 7;  // two's complement: the same as ((d % 8) + 8) % 8
}

inline IntPoint StepNeighbour(IntPoint point, int direction)
{
    static constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    static constexpr int kDy[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    const int d = NormaliseDirection(direction);
    return {point.x + kDx[d], point.y + kDy[d]};
}

inline IntPoint StepOpposite(IntPoint point, int direction)
{
    return StepNeighbour(point, direction + 4);
}

// Neighbours of (x, y) whose value is `value`, skipping those outside the image.
int CountNeighbours(const uint8_t* image, int width, int height, int x, int y, uint8_t value);

FloatPolyline ToFloatPolyline(const IntPolyline& polyline);
IntPolyline RoundPolyline(const FloatPolyline& polyline);
void SmoothPolyline(FloatPolyline& polyline, int halfWindow);
void ResamplePolyline(FloatPolyline& polyline);
template <class Polylines>
void DropShortPolylines(Polylines& polylines, std::size_t minimumPoints)
{
    std::erase_if(polylines, [minimumPoints](const auto& p) { return p.size() < minimumPoints; });
}
double SumTurning(const FloatPolyline& polyline, int from, int to, bool isSigned);

class CRidgeTracer {
public:
    // Work image, row-major; 0 empty, 1 free ridge pixel, 2 and more visited or recorded.
    std::vector<uint8_t> data;
    int width = 0;
    int height = 0;

    // The whole analysis of a 0/1 skeleton. Appends one info per retained line,
    // writes the mean ridge spacing (pixels), rewrites the skeleton as the picture
    // 0 empty / 201 skeleton / 1 retained line, and returns the number of lines traced.
    // A null skeleton or a non-positive size returns 0 and touches nothing.
    int AnalyseRidges(uint8_t* skeleton, int w, int h, std::vector<RidgeLineInfo>& infos,
                      double& spacing);

    // The lines of the last AnalyseRidges as traced, in the order recorded.
    const IntPolylines& TracedLines() const { return m_traced; }
    // The retained, smoothed lines of the last AnalyseRidges, as drawn into the picture.
    const IntPolylines& RetainedLines() const { return m_retained; }

    void Allocate(int w, int h);
    void SetImage(const uint8_t* source, int w, int h);
    void DrawLine(int x0, int y0, int x1, int y1, uint8_t value);
    void DrawPolyline(const IntPolyline& polyline);
    void AddAlong(const IntPolyline& polyline, int value);
    bool FindStartPixels(int wanted, std::vector<IntPoint>& out) const;
    bool TraceRidge(int startX, int startY, IntPolyline& out);

    static void SmoothCorners(IntPolyline& polyline);
    static int SplitAtReversals(FloatPolylines& polylines);
    static void KeepCurved(FloatPolylines& polylines, float threshold);
    static double MeanRidgeSpacing(const FloatPolylines& polylines);
    static void DescribeRidge(RidgeLineInfo& info, const FloatPolyline& polyline);
    static void CountPatternVotes(const std::vector<RidgeLineInfo>& lines, RidgeVotes& votes);

    bool Inside(IntPoint p) const { return p.x >= 0 && p.y >= 0 && p.x < width && p.y < height; }
    uint8_t& At(IntPoint p) { return data[static_cast<std::size_t>(p.y) * width + p.x]; }
    uint8_t At(IntPoint p) const { return data[static_cast<std::size_t>(p.y) * width + p.x]; }

private:
    uint8_t Read(IntPoint p) const
    {
        const std::size_t index = static_cast<std::size_t>(p.y) * width + p.x;
        if (m_tracking && m_readStamp[index] != m_readTrial) {
            m_readStamp[index] = m_readTrial;  // each pixel once per trial
            m_reads.push_back(static_cast<int>(index));
        }
        return data[index];
    }
    bool IsFree(IntPoint p) const { return Inside(p) && Read(p) == 1; }
    bool IsVisited(IntPoint p) const { return Inside(p) && Read(p) > 1; }
    void Mark(IntPolyline& trace, IntPoint p);
    bool TraceFrom(IntPoint start, int firstDirection, IntPolyline& trace);
    bool IsStart(IntPoint p) const;
    void UpdateStarts(const IntPolyline& changed, std::vector<uint8_t>& isStart,
                      std::vector<IntPoint>& starts) const;

    IntPolylines m_traced;
    IntPolylines m_retained;

    // Book-keeping of AnalyseRidges that lets a pass reuse a trial whose pixels did
    // not change since it ran (the trial would give the same trace again).
    struct Trial {
        bool valid = false;
        IntPolyline trace;
    };
    struct Reader {
        Trial* trial;
        int next;
    };
    void NoteReads(Trial& trial);
    void Changed(IntPoint p);

    bool m_tracking = false;             // inside AnalyseRidges
    mutable std::vector<int> m_reads;    // pixels the running trial reads, each once
    mutable std::vector<int> m_readStamp; // per pixel: the last trial that read it
    int m_readTrial = 0;                 // number of the running trial
    std::vector<int> m_readerHead;       // per pixel: first trial that read it, or -1
    std::vector<Reader> m_readers;
    bool m_trialHadBack = false;         // the last TraceRidge lowered a back pixel
    IntPolyline m_changed;               // pixels changed during this pass
};

}  // namespace tessa
