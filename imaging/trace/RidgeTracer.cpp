/*
 * Traces the ridge lines of a 0/1 skeleton one at a time and reduces them to per-line turning
 * figures. In each pass, AnalyseRidges runs a trial trace from every free end pixel, keeps the
 * longest, raises its pixels for good and updates the list of ends. Trials are cached per start
 * pixel and invalidated through per-pixel lists of the trials that read them. The recorded lines
 * are then smoothed, measured for spacing, filtered, resampled, split at reversals and kept when
 * curved enough, and DescribeRidge fills a RidgeLineInfo for each. Finally the retained lines are
 * drawn into the caller's skeleton.
 */
#include "trace/RidgeTracer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

namespace tessa {

namespace {

// Upper bound on passes, and so on recorded lines, even if free ends keep appearing.
constexpr int kMaxPasses = 1000;
// Caps the points of one trial trace; TraceFrom's walk stops there.
constexpr std::size_t kMaxTracePoints = 65500;
constexpr std::size_t kReservedLines = 100;
constexpr std::size_t kReservedTracePoints = 500;
constexpr std::size_t kReservedPiecePoints = 2000;
// Recorded lines with fewer points are dropped before fine smoothing; SmoothPolyline with half
// window 10 needs at least 2 * 10 = 20 points.
constexpr std::size_t kMinTracedPoints = 20;
constexpr int kSmoothHalfWindow = 10;
constexpr std::size_t kMinPiecePoints = 5;
constexpr int kSpacingHalfWindow = 2;
constexpr float kResampleStep = 5.0f;
constexpr int kNoNeighbourSquared = 10000;  // a point without another line within 100 px
// Marks every original skeleton pixel in the output image; retained lines are drawn over it with
// kLinePixel.
constexpr uint8_t kSkeletonPixel = 201;
constexpr uint8_t kLinePixel = 1;

FloatPoint Minus(FloatPoint a, FloatPoint b) { return {a.x - b.x, a.y - b.y}; }
float Norm(FloatPoint v) { return std::sqrt(v.x * v.x + v.y * v.y); }
float Dot(FloatPoint a, FloatPoint b) { return a.x * b.x + a.y * b.y; }
float Cross(FloatPoint a, FloatPoint b) { return a.x * b.y - a.y * b.x; }

// The cosine is clamped because rounding can push it just past -1 or 1, where acos has no value.
double AngleBetween(FloatPoint u, FloatPoint v, float normProduct)
{
    const float c = Dot(u, v) / normProduct;
    return std::acos(std::clamp(static_cast<double>(c), -1.0, 1.0));
}

// Turning at vertex i as summed by SumTurning (0 when a segment is too short).
double VertexTurn(const FloatPolyline& p, std::size_t i, bool isSigned)
{
    const FloatPoint u = Minus(p[i], p[i - 1]);
    const FloatPoint v = Minus(p[i + 1], p[i]);
    const float normProduct = Norm(u) * Norm(v);
    // A zero-length segment has no direction, so that vertex adds nothing.
    if (normProduct < 1e-6f)
        return 0.0;
    const double angle = AngleBetween(u, v, normProduct);
    if (!isSigned)
        return angle;
    // A non-negative cross product gives a negative turn, the same sign rule DescribeRidge uses
    // for totalTurn.
    return Cross(u, v) >= 0.0f ? -angle : angle;
}

double IntDistance(IntPoint a, IntPoint b)
{
    const int dx = a.x - b.x;
    const int dy = a.y - b.y;
    return std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

// Smallest squared distance from q to any point of the other lines, capped.
// Points are bucketed in square cells so that only cells that can still beat the
// current best are visited; the result is the exact minimum.
class NearestOtherLine {
public:
    // Finds the bounding box of all points, then buckets each point with its line index into
    // 8-pixel cells counted from the box's corner; with no points the grid stays empty.
    explicit NearestOtherLine(const IntPolylines& lines)
    {
        bool any = false;
        for (const auto& line : lines) {
            for (const IntPoint& q : line) {
                if (!any) {
                    m_minX = m_maxX = q.x;
                    m_minY = m_maxY = q.y;
                    any = true;
                }
                m_minX = std::min(m_minX, q.x);
                m_maxX = std::max(m_maxX, q.x);
                m_minY = std::min(m_minY, q.y);
                m_maxY = std::max(m_maxY, q.y);
            }
        }
        if (!any)
            return;
        // E.g. x from 3 to 20 gives 17 / 8 + 1 = 3 columns.
        m_cols = (m_maxX - m_minX) / kCell + 1;
        m_rows = (m_maxY - m_minY) / kCell + 1;
        m_cells.assign(static_cast<std::size_t>(m_cols) * m_rows, {});
        for (std::size_t i = 0; i < lines.size(); ++i)
            for (const IntPoint& q : lines[i])
                m_cells[CellIndex(q)].push_back({q, static_cast<int>(i)});
    }

    // q must lie inside the bounding box, as every point of the lines does. The search starts from
    // the cap kNoNeighbourSquared and returns it when nothing nearer exists.
    int SquaredDistance(IntPoint q, int line) const
    {
        int best = kNoNeighbourSquared;
        const int cx = (q.x - m_minX) / kCell;
        const int cy = (q.y - m_minY) / kCell;
        for (int ring = 0;; ++ring) {
            // Every point in ring r or beyond lies more than (r - 1) * kCell away.
            const int reach = (ring - 1) * kCell;
            // Ring 1 has reach 0 and is always scanned. With the cap alone, ring 14 has reach 104
            // and 104 * 104 = 10816 >= 10000, so rings beyond 13 are never visited.
            if (ring > 0 && reach > 0 && reach * reach >= best)
                break;
            // Once the ring reaches past the grid on all four sides, nothing is left to scan.
            if (cx - ring < 0 && cy - ring < 0 && cx + ring >= m_cols && cy + ring >= m_rows)
                break;
            for (int gy = cy - ring; gy <= cy + ring; ++gy) {
                if (gy < 0 || gy >= m_rows)
                    continue;
                const bool edgeRow = gy == cy - ring || gy == cy + ring;
                // Top and bottom rows of the ring are scanned in full, other rows only at gx = cx
                // - ring and cx + ring; ring 0 is one edge row holding just the centre cell.
                for (int gx = cx - ring; gx <= cx + ring; gx += (edgeRow ? 1 : 2 * ring)) {
                    if (gx >= 0 && gx < m_cols)
                        ScanCell(m_cells[static_cast<std::size_t>(gy) * m_cols + gx], q, line, best);
                }
            }
        }
        return best;
    }

private:
    static constexpr int kCell = 8;
    struct Entry {
        IntPoint p;
        int line;
    };

    std::size_t CellIndex(IntPoint q) const
    {
        return static_cast<std::size_t>((q.y - m_minY) / kCell) * m_cols + (q.x - m_minX) / kCell;
    }

    static void ScanCell(const std::vector<Entry>& cell, IntPoint q, int line, int& best)
    {
        for (const Entry& e : cell) {
            // Points of the query's own line never count, so each line is measured against the
            // others only.
            if (e.line == line)
                continue;
            const int dx = e.p.x - q.x;
            const int dy = e.p.y - q.y;
            best = std::min(best, dx * dx + dy * dy);
        }
    }

    int m_minX = 0, m_maxX = 0, m_minY = 0, m_maxY = 0;
    int m_cols = 0, m_rows = 0;
    std::vector<std::vector<Entry>> m_cells;
};

}  // namespace

// Counts the eight neighbours equal to value, never the centre. Interior pixels use direct row
// pointers; border pixels go through StepNeighbour and skip neighbours outside the image.
int CountNeighbours(const uint8_t* image, int width, int height, int x, int y, uint8_t value)
{
    int count = 0;
    if (x > 0 && y > 0 && x + 1 < width && y + 1 < height) {
        const uint8_t* above = image + static_cast<std::size_t>(y - 1) * width + x;
        const uint8_t* row = above + width;
        const uint8_t* below = row + width;
        count = (above[-1] == value) + (above[0] == value) + (above[1] == value) +
                (row[-1] == value) + (row[1] == value) + (below[-1] == value) +
                (below[0] == value) + (below[1] == value);
        return count;
    }
    for (int d = 0; d < 8; ++d) {
        const IntPoint n = StepNeighbour({x, y}, d);
        if (n.x >= 0 && n.y >= 0 && n.x < width && n.y < height &&
            image[static_cast<std::size_t>(n.y) * width + n.x] == value)
            ++count;
    }
    return count;
}

FloatPolyline ToFloatPolyline(const IntPolyline& polyline)
{
    FloatPolyline out;
    out.reserve(polyline.size());
    for (const IntPoint& p : polyline)
        out.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
    return out;
}

IntPolyline RoundPolyline(const FloatPolyline& polyline)
{
    IntPolyline out;
    out.reserve(polyline.size());
    for (const FloatPoint& p : polyline)  // std::round rounds half away from zero
        out.push_back({static_cast<int>(std::round(p.x)), static_cast<int>(std::round(p.y))});
    return out;
}

// Centred moving average over up to 2 * halfWindow + 1 points. Near the ends the window shrinks
// symmetrically so it stays centred: with halfWindow 10, point 3 averages points 0 to 6, and both
// end points stay where they are.
void SmoothPolyline(FloatPolyline& polyline, int halfWindow)
{
    const int n = static_cast<int>(polyline.size());
    if (n < 2 * halfWindow || n == 0)
        return;
    // Results go to a separate buffer so that every average uses only unsmoothed input.
    FloatPolyline out(polyline.size());
    for (int i = 0; i < n; ++i) {
        int lo = i - halfWindow;
        int hi = i + halfWindow;
        if (i < halfWindow) {
            lo = 0;
            hi = 2 * i;
        } else if (i + halfWindow >= n) {
            lo = 2 * i - n + 1;
            hi = n - 1;
        }
        float sx = 0.0f;
        float sy = 0.0f;
        for (int k = lo; k <= hi; ++k) {
            sx += polyline[k].x;
            sy += polyline[k].y;
        }
        const float count = static_cast<float>(hi - lo + 1);
        out[i] = {sx / count, sy / count};
    }
    polyline.swap(out);
}

// Keeps the first point, then each point at least kResampleStep (5 px) from the last kept one,
// then the last point, which may end up nearer than 5 to its predecessor. Lines of under 4 points
// stay as they are.
void ResamplePolyline(FloatPolyline& polyline)
{
    if (polyline.size() < 4)
        return;
    FloatPolyline out;
    out.reserve(polyline.size() / 4 + 2);
    out.push_back(polyline.front());
    for (std::size_t i = 1; i < polyline.size(); ++i)
        if (Norm(Minus(polyline[i], out.back())) >= kResampleStep)
            out.push_back(polyline[i]);
    if (!(polyline.back() == out.back()))
        out.push_back(polyline.back());
    polyline.swap(out);
}

double SumTurning(const FloatPolyline& polyline, int from, int to, bool isSigned)
{
    const int n = static_cast<int>(polyline.size());
    double sum = 0.0;
    // Only vertices strictly between from and to that have a point on both sides are summed: i
    // from max(from + 1, 1) up to min(to, n - 1) - 1.
    for (int i = std::max(from + 1, 1); i < to && i < n - 1; ++i)
        sum += VertexTurn(polyline, static_cast<std::size_t>(i), isSigned);
    return sum;
}

// ---------------------------------------------------------------------------

void CRidgeTracer::Allocate(int w, int h)
{
    // Negative sizes become 0; the buffer is reallocated only when its size changes, and either
    // way it ends all 0.
    w = std::max(w, 0);
    h = std::max(h, 0);
    const std::size_t size = static_cast<std::size_t>(w) * h;
    if (w != width || h != height || data.size() != size) {
        data.assign(size, 0);
        width = w;
        height = h;
    } else {
        std::fill(data.begin(), data.end(), 0);
    }
}

void CRidgeTracer::SetImage(const uint8_t* source, int w, int h)
{
    Allocate(w, h);
    // With a null source the buffer stays all 0.
    if (source && !data.empty())
        std::memcpy(data.data(), source, data.size());
}

// Bresenham line, both ends included, with pixels outside the image skipped; the longer axis steps
// every time and e decides the other. E.g. (0,0) to (3,1): e starts at -1 and the pixels are
// (0,0), (1,0), (2,1), (3,1).
void CRidgeTracer::DrawLine(int x0, int y0, int x1, int y1, uint8_t value)
{
    const int dx = std::abs(x1 - x0);
    const int dy = std::abs(y1 - y0);
    const int sx = x1 >= x0 ? 1 : -1;
    const int sy = y1 >= y0 ? 1 : -1;
    int x = x0;
    int y = y0;
    auto plot = [&] {
        if (Inside({x, y}))
            At({x, y}) = value;
    };
    plot();
    if (dx < dy) {
        int e = 2 * dx - dy;
        for (int i = 0; i < dy; ++i) {
            if (e >= 0) {
                x += sx;
                e += 2 * (dx - dy);
            } else {
                e += 2 * dx;
            }
            y += sy;
            plot();
        }
    } else {
        int e = 2 * dy - dx;
        for (int i = 0; i < dx; ++i) {
            x += sx;
            if (e < 0) {
                e += 2 * dy;
            } else {
                y += sy;
                e += 2 * (dy - dx);
            }
            plot();
        }
    }
}

void CRidgeTracer::DrawPolyline(const IntPolyline& polyline)
{
    for (std::size_t i = 1; i < polyline.size(); ++i)
        DrawLine(polyline[i - 1].x, polyline[i - 1].y, polyline[i].x, polyline[i].y, kLinePixel);
}

// Each byte wraps modulo 256; a point listed twice is changed twice.
void CRidgeTracer::AddAlong(const IntPolyline& polyline, int value)
{
    for (const IntPoint& p : polyline)
        if (Inside(p))
            At(p) = static_cast<uint8_t>(At(p) + value);
}

// Scans in row order, so out comes sorted by y, then x; with wanted 1 the pixels found are free
// line ends.
bool CRidgeTracer::FindStartPixels(int wanted, std::vector<IntPoint>& out) const
{
    out.clear();
    const uint8_t* image = data.data();
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = image + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x)
            if (row[x] == 1 && CountNeighbours(image, width, height, x, y, 1) == wanted)
                out.push_back({x, y});
    }
    return !out.empty();
}

void CRidgeTracer::Mark(IntPolyline& trace, IntPoint p)
{
    trace.push_back(p);
    ++At(p);
}

// One trial from `start` whose first step goes in `firstDirection`; leaves its marks.
// Returns whether it began with the (unmarked) back pixel.
bool CRidgeTracer::TraceFrom(IntPoint start, int firstDirection, IntPolyline& trace)
{
    trace.clear();
    const IntPoint first = StepNeighbour(start, firstDirection);
    const IntPoint back = StepOpposite(start, firstDirection);
    const bool hasBack = Inside(back) && Read(back) != 0;
    if (hasBack)
        trace.push_back(back);  // joins the line it came from, unmarked
    trace.push_back(start);
    trace.push_back(first);
    // Start and first step are raised like every later point, so TraceRidge's AddAlong(-1) undoes
    // them.
    ++At(first);
    ++At(start);

    IntPoint p = first;
    int d = NormaliseDirection(firstDirection);
    int kL = 0;
    int kR = 0;
    // Bend towards the side taken more often so far; the d - 1 side on a tie.
    auto turn = [&](IntPoint to, int newDirection, bool left) {
        Mark(trace, to);
        p = to;
        d = NormaliseDirection(newDirection);
        ++(left ? kL : kR);
    };
    // Each step prefers, in order: straight ahead; jumping over a visited pixel ahead onto a free
    // one; a one-step turn; hopping over a visited side pixel; a two-step turn. The walk ends when
    // none finds a free pixel or the trace reaches kMaxTracePoints.
    while (trace.size() < kMaxTracePoints) {
        const IntPoint a1 = StepNeighbour(p, d);
        if (IsFree(a1)) {
            Mark(trace, a1);
            p = a1;
            continue;
        }
        const IntPoint a2 = StepNeighbour(a1, d);
        if (IsVisited(a1) && IsFree(a2)) {  // a crossing already passed
            Mark(trace, a1);
            Mark(trace, a2);
            p = a2;
            continue;
        }
        const IntPoint l = StepNeighbour(p, d - 1);
        const IntPoint r = StepNeighbour(p, d + 1);
        const bool lFree = IsFree(l);
        const bool rFree = IsFree(r);
        if (lFree && (!rFree || kL >= kR)) {
            turn(l, d - 1, true);
            continue;
        }
        if (rFree) {
            turn(r, d + 1, false);
            continue;
        }
        // Both one-step sides are blocked: hop across a visited side pixel to the free one beyond
        // it, turning that way.
        const IntPoint ll = StepNeighbour(l, d - 1);
        const IntPoint rr = StepNeighbour(r, d + 1);
        if (IsFree(ll) && IsVisited(l)) {
            Mark(trace, l);
            turn(ll, d - 1, true);
        } else if (IsFree(rr) && IsVisited(r)) {
            Mark(trace, r);
            turn(rr, d + 1, false);
        }
        // Reached with or without a hop just made, from the direction as it now stands; a free
        // two-step pixel is taken, but the direction turns by only one step.
        const int e = d;
        const IntPoint l2 = StepNeighbour(p, e - 2);
        const IntPoint r2 = StepNeighbour(p, e + 2);
        const bool l2Free = IsFree(l2);
        const bool r2Free = IsFree(r2);
        if (l2Free && (!r2Free || kL >= kR))
            turn(l2, e - 1, true);
        else if (r2Free)
            turn(r2, e + 1, false);
        else
            break;
    }
    return hasBack;
}

// Runs one trial per free first direction and keeps the longest in out, the earliest direction
// winning ties. Afterwards the image is as before except for back pixels, each lowered once per
// trial that had one.
bool CRidgeTracer::TraceRidge(int startX, int startY, IntPolyline& out)
{
    out.clear();
    m_trialHadBack = false;
    const IntPoint start{startX, startY};
    // Only a pixel still at value 1 can start a trace.
    if (!Inside(start) || Read(start) != 1)
        return false;
    IntPolyline trace;
    trace.reserve(kReservedTracePoints);
    for (int d0 = 0; d0 < 8; ++d0) {
        if (!IsFree(StepNeighbour(start, d0)))
            continue;
        const bool hasBack = TraceFrom(start, d0, trace);
        // Undo the trial's marks; the unmarked back pixel loses 1 as well.
        AddAlong(trace, -1);
        if (hasBack) {
            m_trialHadBack = true;
            Changed(trace.front());
        }
        // After a swap, trace holds the previous best, which the next TraceFrom clears.
        if (trace.size() > out.size())
            out.swap(trace);
    }
    return out.size() >= 2;
}

// Prepends this trial to the reader list of every pixel index in m_reads. The lists are chained by
// index into m_readers, so the vector's growth cannot break them; the trial pointer stays valid
// because references to std::unordered_map elements survive later insertions.
void CRidgeTracer::NoteReads(Trial& trial)
{
    for (int index : m_reads) {
        m_readers.push_back({&trial, m_readerHead[static_cast<std::size_t>(index)]});
        m_readerHead[static_cast<std::size_t>(index)] = static_cast<int>(m_readers.size()) - 1;
    }
}

// A pixel changed for good: every trial that read it must run again.
void CRidgeTracer::Changed(IntPoint p)
{
    if (!m_tracking || !Inside(p))
        return;
    // m_changed feeds UpdateStarts at the end of the pass; a pixel may appear in it more than
    // once.
    m_changed.push_back(p);
    int& head = m_readerHead[static_cast<std::size_t>(p.y) * width + p.x];
    // The list is detached afterwards, so a trial that runs again later registers anew.
    for (int r = head; r >= 0; r = m_readers[static_cast<std::size_t>(r)].next)
        m_readers[static_cast<std::size_t>(r)].trial->valid = false;
    head = -1;
}

bool CRidgeTracer::IsStart(IntPoint p) const
{
    // The same free-end test that FindStartPixels(1, ...) applies.
    return At(p) == 1 && CountNeighbours(data.data(), width, height, p.x, p.y, 1) == 1;
}

// Between passes only the pixels of the recorded line and the back pixels of the
// trials change (`changed`), so the free ends are re-examined around them alone; the
// list stays exactly what FindStartPixels(1, ...) would give, in the same row order.
void CRidgeTracer::UpdateStarts(const IntPolyline& changed, std::vector<uint8_t>& isStart,
                                std::vector<IntPoint>& starts) const
{
    std::vector<IntPoint> added;
    for (const IntPoint& c : changed) {
        // d = -1 stands for c itself; a pixel's start status depends only on it and its eight
        // neighbours, so a change at c can affect only these nine.
        for (int d = -1; d < 8; ++d) {
            const IntPoint q = d < 0 ? c : StepNeighbour(c, d);
            if (!Inside(q))
                continue;
            const std::size_t index = static_cast<std::size_t>(q.y) * width + q.x;
            const uint8_t now = IsStart(q) ? 1 : 0;
            if (now == isStart[index])
                continue;
            isStart[index] = now;
            if (now)
                added.push_back(q);
        }
    }
    auto flag = [&](IntPoint q) { return isStart[static_cast<std::size_t>(q.y) * width + q.x]; };
    // Removing entries keeps the row order, so without additions no sort is needed.
    std::erase_if(starts, [&](IntPoint q) { return !flag(q); });
    if (added.empty())
        return;
    for (const IntPoint& q : added)
        if (flag(q))
            starts.push_back(q);
    auto rowOrder = [](IntPoint a, IntPoint b) { return a.y != b.y ? a.y < b.y : a.x < b.x; };
    std::sort(starts.begin(), starts.end(), rowOrder);
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
}

// Returns the number of recorded lines before any filtering; infos gets one entry per retained
// line, appended to what it already holds.
int CRidgeTracer::AnalyseRidges(uint8_t* skeleton, int w, int h, std::vector<RidgeLineInfo>& infos,
                                double& spacing)
{
    if (!skeleton || w <= 0 || h <= 0)
        return 0;
    SetImage(skeleton, w, h);
    m_traced.clear();
    m_retained.clear();

    IntPolylines& recorded = m_traced;
    recorded.reserve(kReservedLines);
    std::vector<IntPoint> starts;
    starts.reserve(kReservedLines);
    FindStartPixels(1, starts);
    // isStart mirrors starts per pixel, so UpdateStarts can tell which pixels flip.
    std::vector<uint8_t> isStart(data.size(), 0);
    for (const IntPoint& s : starts)
        isStart[static_cast<std::size_t>(s.y) * width + s.x] = 1;

    // Trials of earlier passes, by start pixel, are reused until a pixel that they
    // read changes; a trial that lowered a back pixel changed its own input and runs
    // again.
    std::unordered_map<int, Trial> trials;
    // Every pixel's reader list starts empty (-1); tracking is on only during the passes, so
    // Changed does nothing outside them.
    m_readerHead.assign(data.size(), -1);
    m_readStamp.assign(data.size(), 0);
    m_readTrial = 0;
    m_readers.clear();
    m_readers.reserve(data.size());
    m_tracking = true;
    IntPolyline best;
    best.reserve(kReservedTracePoints);
    for (int pass = 0; pass < kMaxPasses && !starts.empty(); ++pass) {
        m_changed.clear();
        const IntPolyline* longest = nullptr;
        for (const IntPoint& s : starts) {
            // Keyed by pixel index y * width + x; a start seen for the first time gets a
            // default-constructed Trial.
            Trial& t = trials[s.y * width + s.x];
            if (!t.valid) {
                m_reads.clear();
                ++m_readTrial;
                TraceRidge(s.x, s.y, t.trace);
                // A trial that lowered a back pixel changed its own input, so it is never cached
                // and runs again in the next pass.
                t.valid = !m_trialHadBack;
                if (t.valid)
                    NoteReads(t);
            }
            // The longest trace wins, the first in row order on ties; empty traces never win.
            if (t.trace.size() > (longest ? longest->size() : 0))
                longest = &t.trace;
        }
        // Every start traced to nothing, so no line can be recorded.
        if (!longest)
            break;
        // A copy, so re-running the owning trial in a later pass cannot alter it.
        best = *longest;
        // Raised by one for good; Changed then invalidates every cached trial that read one of
        // these pixels.
        AddAlong(best, +1);
        for (const IntPoint& p : best)
            Changed(p);
        recorded.push_back(best);
        UpdateStarts(m_changed, isStart, starts);
    }
    m_tracking = false;
    const int traced = static_cast<int>(recorded.size());

    FloatPolylines lines;
    lines.reserve(recorded.size());
    // Each line is taken by value, so recorded keeps its unsmoothed points.
    for (IntPolyline line : recorded) {
        SmoothCorners(line);
        lines.push_back(ToFloatPolyline(line));
    }
    // Spacing uses all recorded lines after corner smoothing, before any short ones are dropped.
    spacing = MeanRidgeSpacing(lines);

    DropShortPolylines(lines, kMinTracedPoints);
    for (FloatPolyline& line : lines) {
        SmoothPolyline(line, kSmoothHalfWindow);
        ResamplePolyline(line);
    }
    SplitAtReversals(lines);
    DropShortPolylines(lines, kMinPiecePoints);
    // Keeps the lines whose total unsigned turning reaches pi/2.
    KeepCurved(lines, static_cast<float>(std::numbers::pi / 2));

    for (const FloatPolyline& line : lines) {
        RidgeLineInfo info;
        DescribeRidge(info, line);
        infos.push_back(info);
        m_retained.push_back(RoundPolyline(line));
    }

    // Output: 0 background, kSkeletonPixel where the caller's skeleton was 1, and kLinePixel along
    // the retained lines, drawn last so they win.
    std::fill(data.begin(), data.end(), 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        if (skeleton[i] == 1)
            data[i] = kSkeletonPixel;
    for (const IntPolyline& line : m_retained)
        DrawPolyline(line);
    std::memcpy(skeleton, data.data(), data.size());
    return traced;
}

// A point with a gentle bend (chord a-b at least 0.75 of the path a-p-b) moves to the truncated
// integer mean of the three, reading neighbours from the unchanged input. E.g. (0,0),(1,1),(2,0):
// chord 2 against 0.75 * 2.83 = 2.12, so the corner stays.
void CRidgeTracer::SmoothCorners(IntPolyline& polyline)
{
    if (polyline.size() < 3)
        return;
    IntPolyline out = polyline;
    for (std::size_t i = 1; i + 1 < polyline.size(); ++i) {
        const IntPoint a = polyline[i - 1];
        const IntPoint p = polyline[i];
        const IntPoint b = polyline[i + 1];
        const double chord = IntDistance(a, b);
        const double legs = IntDistance(p, a) + IntDistance(p, b);
        if (chord >= 0.75 * legs)  // a gentle bend; sharp corners stay
            out[i] = {(a.x + b.x + p.x) / 3, (a.y + b.y + p.y) / 3};
    }
    polyline.swap(out);
}

// Cuts a line wherever consecutive segments turn by more than 90 degrees or one has zero length;
// the vertex at a cut joins neither piece. Pieces closed at a cut are kept at any size, but a
// line's last piece only with 4 or more points. The count adds cuts, empty lines and dropped last
// pieces.
int CRidgeTracer::SplitAtReversals(FloatPolylines& polylines)
{
    int count = 0;
    FloatPolylines pieces;
    pieces.reserve(polylines.size());
    for (const FloatPolyline& p : polylines) {
        const std::size_t n = p.size();
        if (n == 0) {  // nothing to split; counts as a dropped piece
            ++count;
            continue;
        }
        FloatPolyline piece;
        piece.reserve(kReservedPiecePoints);
        piece.push_back(p[0]);
        for (std::size_t f = 1; f + 1 < n; ++f) {
            const FloatPoint u = Minus(p[f], p[f - 1]);
            const FloatPoint v = Minus(p[f + 1], p[f]);
            const float normProduct = Norm(u) * Norm(v);
            // A zero-length segment has no direction: it splits like a reversal.
            if (normProduct != 0.0f && Dot(u, v) / normProduct >= 0.0f) {
                piece.push_back(p[f]);
                continue;
            }
            pieces.push_back(std::move(piece));
            ++count;
            piece = FloatPolyline();
            piece.reserve(kReservedPiecePoints);
        }
        piece.push_back(p[n - 1]);
        if (piece.size() < 4)
            ++count;
        else
            pieces.push_back(std::move(piece));
    }
    polylines.swap(pieces);
    return count;
}

void CRidgeTracer::KeepCurved(FloatPolylines& polylines, float threshold)
{
    std::erase_if(polylines, [threshold](const FloatPolyline& p) {
        return static_cast<double>(threshold) >
               SumTurning(p, 0, static_cast<int>(p.size()) - 1, false);
    });
}

// Mean, over all points, of the distance to the nearest point of another line after light
// smoothing (half window 2), resampling and rounding; each distance is capped at 100 px, and with
// no points the result is 0.
double CRidgeTracer::MeanRidgeSpacing(const FloatPolylines& polylines)
{
    IntPolylines lines;
    lines.reserve(polylines.size());
    for (FloatPolyline copy : polylines) {
        SmoothPolyline(copy, kSpacingHalfWindow);
        ResamplePolyline(copy);
        lines.push_back(RoundPolyline(copy));
    }
    const NearestOtherLine nearest(lines);
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const IntPoint& q : lines[i]) {
            sum += std::sqrt(static_cast<double>(nearest.SquaredDistance(q, static_cast<int>(i))));
            ++count;
        }
    }
    return count ? sum / static_cast<double>(count) : 0.0;
}

void CRidgeTracer::DescribeRidge(RidgeLineInfo& info, const FloatPolyline& p)
{
    info = RidgeLineInfo();
    const int n = static_cast<int>(p.size());
    if (n == 0)
        return;
    info.pointCount = n;
    float sx = 0.0f;
    float sy = 0.0f;
    for (const FloatPoint& q : p) {
        sx += q.x;
        sy += q.y;
    }
    const FloatPoint centroid{sx / static_cast<float>(n), sy / static_cast<float>(n)};
    info.centroidX = centroid.x;
    info.centroidY = centroid.y;

    // Adding each segment with the sign that lengthens the sum makes back-and-forth segments
    // reinforce, so axis follows the line's main direction whatever the direction of travel.
    FloatPoint axis{0.0f, 0.0f};
    // Vertices 1 to n - 3 feed the axis and the turn sums; vertex n - 2 is left out.
    for (int i = 1; i <= n - 3; ++i) {
        const FloatPoint u = Minus(p[i], p[i - 1]);
        const FloatPoint v = Minus(p[i + 1], p[i]);
        const FloatPoint plus{axis.x + v.x, axis.y + v.y};
        const FloatPoint minus{axis.x - v.x, axis.y - v.y};
        axis = Norm(plus) < Norm(minus) ? minus : plus;  // the sign that makes the axis grow

        const float normProduct = Norm(u) * Norm(v);
        double angle = 0.0;
        if (normProduct > 1e-7f) {
            angle = AngleBetween(u, v, normProduct);
            info.absTurn += angle;
        }
        // A vertex too short to measure still counts as a left or right turn, with angle 0.
        if (Cross(u, v) >= 0.0f) {
            info.totalTurn -= angle;
            ++info.leftTurns;
        } else {
            info.totalTurn += angle;
            ++info.rightTurns;
        }
    }

    // Windows cover vertices l + 1 .. k + l - 1; the per-vertex turns are summed in
    // the same order as SumTurning would, computed once.
    std::vector<double> turns(static_cast<std::size_t>(n), 0.0);
    for (int i = 1; i < n - 1; ++i)
        turns[i] = VertexTurn(p, static_cast<std::size_t>(i), true);
    // Window sizes k run from 5 to 29 and need n > k + 4; shorter lines keep maxWindowTurn at its
    // default.
    for (int k = 5; k < n - 4 && k < 30; ++k) {
        for (int l = 1; l < n - 2 - k; ++l) {
            double sum = 0.0;
            for (int i = l + 1; i < k + l && i < n - 1; ++i)
                sum += turns[i];
            info.maxWindowTurn = std::max(info.maxWindowTurn, std::abs(sum));
        }
    }

    const float axisLength = Norm(axis);
    // Set only when the axis is longer than 1; acos of the x part gives [0, pi], so the axis's
    // sign in y is lost.
    if (axisLength > 1.0f)
        info.axisAngle = std::acos(std::clamp(static_cast<double>(axis.x / axisLength), -1.0, 1.0));

    float radialGain = 0.0f;
    float length = 0.0f;
    for (int l = 1; l < n; ++l) {
        // The sum telescopes to the end point's distance from the centroid minus the start
        // point's, up to float rounding, so it is positive when the line ends farther out.
        radialGain += Norm(Minus(p[l], centroid)) - Norm(Minus(p[l - 1], centroid));
        length += Norm(Minus(p[l], p[l - 1]));
    }
    info.radialGain = radialGain;
    info.length = length;
}

}  // namespace tessa
