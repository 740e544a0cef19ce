/*
 * Repairs a thinned ridge map in place. Ridge pixels are 0, the pixels drawn lines use; empty
 * pixels are kEmpty. Directions are radians in [0, 2π) from DirectionAngle, taken between a pixel
 * and where a short walk along its line ends. Pairs of directions are compared by wrapped
 * difference or by their distance from π. On top of these helpers the passes remove spurs, join
 * gaps between facing line ends, undo crossings and close adjacent forks, reattach ends to nearby
 * forks, rewire pairs of facing forks and cut bridges between ridges. After each edit a pass
 * re-thins the window round it through ThinWindow.
 */
#include "repairs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace lamel {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kSixtyDegrees = 1.047092831441478;
constexpr double kThirtyDegrees = 0.5235778316472749;
constexpr int kReach = 6;  // r of the repairs: 4 x 1.5 + 0.5

// Visits the pixels of the digital line from a to b; visit(pixel, isLast) returns false
// to stop early.
template <typename Visit>
void ForEachLinePixel(Pixel a, Pixel b, Visit visit)
{
    // The longer axis is stepped one pixel at a time and the other coordinate is rounded from the
    // line equation. From (0,0) to (4,2), m = 0.5 visits (0,0), (1,1), (2,1), (3,2), (4,2). When
    // |dy| <= |dx| and dx is 0, the two points coincide and only a is visited.
    const int dx = b.x - a.x;
    const int dy = b.y - a.y;
    if (std::abs(dy) <= std::abs(dx)) {
        if (a.x == b.x) {
            visit(a, true);
            return;
        }
        const float m = static_cast<float>(dy) / static_cast<float>(dx);
        const float c = static_cast<float>(a.y) - static_cast<float>(a.x) * m;
        const int step = dx > 0 ? 1 : -1;
        for (int x = a.x;; x += step) {
            const bool last = x == b.x;
            if (!visit(Pixel{x, static_cast<int>(m * static_cast<float>(x) + c + 0.5)}, last) || last)
                return;
        }
    }
    // Steep case: here |dy| > |dx|, so dy is never zero.
    const float m = static_cast<float>(dx) / static_cast<float>(dy);
    const float c = static_cast<float>(a.x) - static_cast<float>(a.y) * m;
    const int step = dy > 0 ? 1 : -1;
    for (int y = a.y;; y += step) {
        const bool last = y == b.y;
        if (!visit(Pixel{static_cast<int>(m * static_cast<float>(y) + c + 0.5), y}, last) || last)
            return;
    }
}

struct WalkEnd {
    Pixel prev;
    Pixel cur;
    bool cutShort = false;  // stopped by the walk limit while still on a line
};

// Walk from s through n with start count c0 and limit k.
WalkEnd Walk(const RidgeMap& map, Pixel s, Pixel n, int c0, int k)
{
    // The walk runs while cur is a plain line pixel (crossing number 2), at most k - c0 steps. If
    // n is itself an end or a junction, it returns at once with cur = n.
    WalkEnd w{s, n};
    int count = c0;
    while (count < k && CrossingNumber(map, w.cur) == 2) {
        ++count;
        const Pixel next = NextRidgePixel(map, w.prev, w.cur);
        w.prev = w.cur;
        w.cur = next;
    }
    w.cutShort = count >= k && CrossingNumber(map, w.cur) == 2;
    return w;
}

// Erases a line from prev through cur while cur is a line pixel; returns where it stopped
// (prev erased too unless the caller keeps it). Bounded: each step erases a ridge pixel.
WalkEnd EraseLine(RidgeMap& map, Pixel prev, Pixel cur)
{
    // Each step erases prev, never cur, so the returned prev (the last line pixel reached) and cur
    // both survive. The callers erase them as they need.
    const int limit = map.WalkLimit();
    for (int steps = 0; steps < limit && CrossingNumber(map, cur) == 2; ++steps) {
        const Pixel next = NextRidgePixel(map, prev, cur);
        map.Put(prev, kEmpty);
        prev = cur;
        cur = next;
    }
    return {prev, cur};
}

struct Neighbours {
    std::array<Pixel, 8> at{};
    int count = 0;
};

// p's ridge neighbours in raster order, leaving out `skip`.
Neighbours RidgeNeighbours(const RidgeMap& map, Pixel p, Pixel skip = {-1000000, -1000000})
{
    Neighbours n;
    for (int y = p.y - 1; y <= p.y + 1; ++y)
        for (int x = p.x - 1; x <= p.x + 1; ++x) {
            const Pixel q{x, y};
            if (q != p && q != skip && map.IsRidge(q))
                n.at[static_cast<size_t>(n.count++)] = q;
        }
    return n;
}

Pixel FirstRidgeNeighbour(const RidgeMap& map, Pixel p)
{
    // An isolated pixel returns itself, so a walk from it goes nowhere and its angle is that of a
    // zero offset.
    const Neighbours n = RidgeNeighbours(map, p);
    return n.count > 0 ? n.at[0] : p;
}

// The last ridge pixel of p's 3 x 3 block in raster order (p itself counts); p when none.
Pixel LastRidgeInBlock(const RidgeMap& map, Pixel p)
{
    Pixel last = p;
    for (int y = p.y - 1; y <= p.y + 1; ++y)
        for (int x = p.x - 1; x <= p.x + 1; ++x)
            if (map.IsRidge(x, y))
                last = {x, y};
    return last;
}

double WalkAngle(const RidgeMap& map, Pixel from, Pixel through, int c0, int k)
{
    // Gives the chord direction from `from` to the pixel where the walk stopped, not a local
    // tangent.
    return DirectionAngle(from, Walk(map, from, through, c0, k).cur);
}

double WrappedDifference(double a, double b)
{
    // The result is the smaller way round, in [0, π]. For 0.1 and 6.2: |a - b| = 6.1, so 2π - 6.1
    // ≈ 0.18 is returned.
    double d = std::fabs(a - b);
    if (kTwoPi - d < d)
        d = kTwoPi - d;
    return d;
}

// A circular mean of two angles. For 0.2 and 6.0 the plain mean 3.1 lies on the wrong side, so π
// is added: about 6.24. reduceAtTwoPi maps exactly 2π to 0.
double PairMean(double a, double b, bool reduceAtTwoPi = false)
{
    const double d = std::fabs(a - b);
    if (d <= kTwoPi - d)
        return (a + b) / 2.0;
    double mean = (a + b) / 2.0 + kPi;
    if (mean > kTwoPi || (reduceAtTwoPi && mean == kTwoPi))
        mean -= kTwoPi;
    return mean;
}

struct BranchPair {
    int first = -1;
    int second = -1;
    int leftOut = -1;
    // 7.0 lies above any value a measure can return (they stay at or below π), so Found only holds
    // once some pair qualified.
    double value = 7.0;
    double mean = 0.0;
    bool Found() const { return first >= 0 && value < 6.5; }
};

// Tries (1, 2), (2, 3), (1, 3); `measure(a, b, index, best, d, mean)` gives d and the mean
// of a pair and whether it qualifies against the best so far.
template <typename Measure>
BranchPair ChoosePair(const double (&angle)[3], Measure measure)
{
    // Each row lists the two branches tried and, last, the one left out.
    static constexpr int kPairs[3][3] = {{0, 1, 2}, {1, 2, 0}, {0, 2, 1}};
    BranchPair best;
    for (int i = 0; i < 3; ++i) {
        const int a = kPairs[i][0];
        const int b = kPairs[i][1];
        double d = 0.0;
        double mean = 0.0;
        // The best value so far is passed in, so a later pair must beat every earlier qualifying
        // pair.
        if (measure(angle[a], angle[b], i, best.value, d, mean)) {
            best.first = a;
            best.second = b;
            best.leftOut = kPairs[i][2];
            best.value = d;
            best.mean = mean;
        }
    }
    return best;
}

// Angles of the first three branches of bifurcation b (walks with c0 and k).
bool BranchAngles(const RidgeMap& map, Pixel b, const Neighbours& branches, int c0, int k, double (&angle)[3])
{
    // Only the first three neighbours in raster order count; a pixel with more ridge neighbours
    // still has just three angles measured.
    if (branches.count < 3)
        return false;
    for (int j = 0; j < 3; ++j)
        angle[j] = WalkAngle(map, b, branches.at[static_cast<size_t>(j)], c0, k);
    return true;
}

bool IsBifurcation(const RidgeMap& map, Pixel p)
{
    return map.IsRidge(p) && CrossingNumber(map, p) == 3;
}

bool IsLineEnd(const RidgeMap& map, Pixel p)
{
    return map.IsRidge(p) && CrossingNumber(map, p) == 1;
}

// Calls visit(b, branches, angles) for each bifurcation b of rows and columns 8 .. size - 9
// with the angles of its first three branches (walks with start count 0 and limit k).
template <typename Visit>
void ForEachFork(RidgeMap& map, int k, Visit visit)
{
    // Both the scan and the 8-pixel border come from the bounds given here; the crossing-number
    // test repeats for each pixel.
    ForEachRidgePixel(map, 8, 8, map.Width() - 9, map.Height() - 9, [&](Pixel b) {
        if (CrossingNumber(map, b) != 3)
            return;
        const Neighbours branches = RidgeNeighbours(map, b);
        double angle[3];
        if (BranchAngles(map, b, branches, 0, k, angle))
            visit(b, branches, angle);
    });
}

void ClearBlock(RidgeMap& map, Pixel c, int half)
{
    // half 2 clears a 5 x 5 square; half 3 would clear 7 x 7.
    for (int y = c.y - half; y <= c.y + half; ++y)
        for (int x = c.x - half; x <= c.x + half; ++x)
            map.Put(x, y, kEmpty);
}

void ThinAround(RidgeMap& map, Pixel c, int half)
{
    ThinWindow(map, c.x - half, c.y - half, c.x + half, c.y + half);
}

}  // namespace

void DrawMapLine(RidgeMap& map, Pixel a, Pixel b, uint8_t value)
{
    // Both end pixels are written. Value 0 draws a ridge and kEmpty erases one.
    ForEachLinePixel(a, b, [&](Pixel p, bool) {
        map.Put(p, value);
        return true;
    });
}

bool RayMeetsRidge(const RidgeMap& map, Pixel a, Pixel b)
{
    // previous starts at 0, the ridge value, so the ridge run leaving a is passed over. The first
    // step from an empty pixel onto a set one ends the walk, and it counts only if that pixel is
    // not b.
    uint8_t previous = 0;
    bool meets = false;
    ForEachLinePixel(a, b, [&](Pixel p, bool last) {
        const uint8_t v = map.At(p);
        if (previous == kEmpty && v != kEmpty) {
            meets = !last;
            return false;
        }
        previous = v;
        return true;
    });
    return meets;
}

// 0 points down (+y), π/2 left, π up and 3π/2 right. (1,1) gives 7π/4. (-1,1) first gives 2π +
// π/4, then is wrapped to π/4.
double DirectionAngle(Pixel a, Pixel b)
{
    const int dx = b.x - a.x;
    const int dy = b.y - a.y;
    if (dy > 0) {
        if (dx == 0)
            return 0.0;
        double angle = kTwoPi - std::atan(static_cast<double>(dx) / dy);
        if (angle > kTwoPi)
            angle -= kTwoPi;
        return angle;
    }
    if (dy < 0)
        return kPi - std::atan(static_cast<double>(dx) / dy);
    return dx < 0 ? kPi / 2.0 : 3.0 * kPi / 2.0;
}

double ScaledDistance(Pixel a, Pixel b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    return 0.515 * std::sqrt(dx * dx + dy * dy);
}

void RemoveSpurs(RidgeMap& map, int limit)
{
    std::array<Pixel, kSpurListSize> list;
    // A walk from each line end, inside a one-pixel border, records up to `limit` pixels. A line
    // that reaches another end or a junction before that is erased.
    ForEachRidgePixel(map, 1, 1, map.Width() - 2, map.Height() - 2, [&](Pixel e) {
        if (CrossingNumber(map, e) != 1)
            return;
        int size = 0;
        list[static_cast<size_t>(size++)] = e;
        bool full = false;
        Pixel prev = e;
        Pixel cur = FirstRidgeNeighbour(map, e);
        // With limit 8 (width 128), an end followed by 5 line pixels and then a fork gives size 6.
        // Those six pixels are erased, and the fork too if IsRemovable allows it.
        int stopCrossing = CrossingNumber(map, cur);
        while (size < limit && stopCrossing == 2) {
            if (size == kSpurListSize) {
                full = true;  // longer than any limit the list can serve: keep it
                break;
            }
            list[static_cast<size_t>(size++)] = cur;
            const Pixel next = NextRidgePixel(map, prev, cur);
            prev = cur;
            cur = next;
            stopCrossing = CrossingNumber(map, cur);
        }
        // The far end is recorded too, so a short isolated line disappears completely.
        if (!full && stopCrossing == 1) {
            if (size == kSpurListSize)
                full = true;
            else
                list[static_cast<size_t>(size++)] = cur;
        }
        // A line that reached the limit counts as a real ridge and is left alone.
        if (full || size >= limit)
            return;
        for (int i = 0; i < size; ++i)
            map.Put(list[static_cast<size_t>(i)], kEmpty);
        if ((stopCrossing == 3 || stopCrossing == 4) && IsRemovable(map, cur))
            map.Put(cur, kEmpty);
    });
}

int JoinGaps(RidgeMap& map, int x0, int y0, int x1, int y1)
{
    const int w = map.Width();
    const int h = map.Height();
    int joins = 0;
    // Isolated pixels in the window are erased first. Each line end e then looks for another line
    // end f in a 13 x 13 window round it and draws a ridge line to the best one found.
    ForEachRidgePixel(map, x0, y0, x1, y1, [&](Pixel e) {
        const int x = e.x;
        const int y = e.y;
        const int crossing = CrossingNumber(map, e);
        if (crossing == 0)
            map.Put(e, kEmpty);
        if (crossing != 1)
            return;
        const int wy0 = std::max(y - kReach, 0), wy1 = std::min(y + kReach, h - 1);
        const int wx0 = std::max(x - kReach, 0), wx1 = std::min(x + kReach, w - 1);
        bool joined = false;
        double best = 0.0;
        Pixel previousF;
        const double aE = WalkAngle(map, e, FirstRidgeNeighbour(map, e), 0, kReach);
        for (int fy = wy0; fy <= wy1; ++fy)
            for (int fx = wx0; fx <= wx1; ++fx) {
                const Pixel f{fx, fy};
                if (f == e || !IsLineEnd(map, f))
                    continue;
                const double aF = WalkAngle(map, f, FirstRidgeNeighbour(map, f), 0, kReach);
                // f must point roughly back at e: |aE - aF| within sixty degrees of π. For aE 0.2
                // and aF 3.5 the deviation is about 0.16, so f passes.
                if (!(std::fabs(std::fabs(aE - aF) - kPi) < kSixtyDegrees))
                    continue;
                const double d3 = WrappedDifference(DirectionAngle(f, e), aE);
                // The direction from f to e must be within 90° of e's own line direction, so f
                // lies beyond e's free end, not alongside its line. Among the candidates, the
                // smallest d3 wins.
                if (!(d3 < kPi / 2.0) || (joined && !(d3 < best)))
                    continue;
                // A gap is never bridged through an existing ridge.
                if (RayMeetsRidge(map, e, f))
                    continue;
                // A better f replaces the earlier join: that line is erased and the count stays at
                // one join per end.
                if (joined) {
                    DrawMapLine(map, e, previousF, kEmpty);
                    --joins;
                }
                DrawMapLine(map, e, f, 0);
                best = d3;
                previousF = f;
                ++joins;
                joined = true;
                ThinWindow(map, wx0, wy0, wx1, wy1);
            }
    });
    return joins;
}

namespace {

int CountLineEnds(const RidgeMap& map, Pixel c, int half)
{
    int ends = 0;
    for (int y = c.y - half; y <= c.y + half; ++y)
        for (int x = c.x - half; x <= c.x + half; ++x)
            if (map.Inside(x, y) && IsLineEnd(map, {x, y}))
                ++ends;
    return ends;
}

// Clears the 5 x 5 centre round x, then joins the line ends of the 7 x 7 block in pairs
// as the raster meets them.
void PairUpEnds(RidgeMap& map, Pixel c)
{
    // The ends are paired in scan order, first with second and third with fourth; an odd end stays
    // unjoined.
    ClearBlock(map, c, 2);
    bool pending = false;
    Pixel first;
    for (int y = c.y - 3; y <= c.y + 3; ++y)
        for (int x = c.x - 3; x <= c.x + 3; ++x) {
            if (!map.Inside(x, y) || !IsLineEnd(map, {x, y}))
                continue;
            if (pending)
                DrawMapLine(map, first, {x, y}, 0);
            else
                first = {x, y};
            pending = !pending;
        }
    ThinAround(map, c, 3);
}

}  // namespace

void RepairCrossings(RidgeMap& map)
{
    const int w = map.Width();
    const int h = map.Height();
    // Each step back re-examines a few rows; a bounded number of them keeps two crossings
    // that keep redrawing each other from holding the scan forever.
    int rewindsLeft = w * h;
    Pixel remembered{0, 0};
    int y = 3;
    int x = 3;
    while (y <= h - 3) {
        if (x > w - 3) {
            ++y;
            x = 3;
            continue;
        }
        // Runs of empty pixels are skipped only where eight more columns still lie within w - 2;
        // nearer the edge, pixels are stepped one by one.
        if (x + 8 <= w - 2) {
            // Empty pixels are passed over; a run of them read at once.
            const int run = LeadingRun(map, x, y, kEmpty);
            if (run > 0) {
                x += run;
                continue;
            }
        }
        const Pixel p{x, y};
        ++x;
        if (!map.IsRidge(p))
            continue;
        const int crossing = CrossingNumber(map, p);
        if (crossing == 4) {
            ClearBlock(map, p, 2);
            JoinGaps(map, p.x - 3, p.y - 3, p.x + 3, p.y + 3);
            ThinAround(map, p, 3);
            continue;
        }
        if (crossing != 3)
            continue;
        Pixel b;
        bool found = false;
        for (int by = p.y - 1; by <= p.y + 1 && !found; ++by)
            for (int bx = p.x - 1; bx <= p.x + 1 && !found; ++bx)
                if (Pixel{bx, by} != p && IsBifurcation(map, {bx, by})) {
                    b = {bx, by};
                    found = true;
                }
        if (!found)
            continue;
        // Meeting the last handled fork, or its neighbour, again means the earlier rejoin brought
        // the crossing back. Pairing the ends then ends it without a further rewind.
        if (remembered == p || remembered == b) {
            PairUpEnds(map, p);
            continue;
        }
        remembered = p;
        ClearBlock(map, p, 2);
        const int joins = JoinGaps(map, p.x - 3, p.y - 3, p.x + 3, p.y + 3);
        if (joins < 2 && CountLineEnds(map, p, 3) > 1) {
            PairUpEnds(map, p);
            continue;
        }
        ThinAround(map, p, 2);
        // A rewind moves the scan back two rows and two columns, never below 3, so the redrawn
        // area is examined again.
        if (rewindsLeft > 0) {
            --rewindsLeft;
            x = std::max(p.x - 2, 3);
            y = std::max(p.y - 2, 3);
        }
    }
}

void RepairEnds(RidgeMap& map)
{
    const int w = map.Width();
    const int h = map.Height();
    // Each line end inside an 8-pixel border looks for a fork within 13 x 13. It takes over one of
    // that fork's branches when two branches open towards the end and one of them points at it.
    ForEachRidgePixel(map, 8, 8, w - 9, h - 9, [&](Pixel e) {
        const int x = e.x;
        const int y = e.y;
        if (CrossingNumber(map, e) != 1)
            return;
        bool repaired = false;
        for (int by = y - kReach; by <= y + kReach && !repaired; ++by)
            for (int bx = x - kReach; bx <= x + kReach && !repaired; ++bx) {
                const Pixel b{bx, by};
                if (b == e || !IsBifurcation(map, b))
                    continue;
                // Start count 1 limits the walk from e to five steps. If that walk reaches b, e is
                // already on one of b's branches.
                const Pixel wEnd = Walk(map, e, FirstRidgeNeighbour(map, e), 1, kReach).cur;
                if (wEnd == b)
                    continue;
                const double aE = DirectionAngle(e, wEnd);
                const Neighbours branches = RidgeNeighbours(map, b);
                double angle[3];
                if (!BranchAngles(map, b, branches, 1, kReach, angle))
                    continue;
                const BranchPair pair =
                    ChoosePair(angle, [&](double a1, double a2, int index, double best, double& d, double& mean) {
                        mean = PairMean(a1, a2, index == 2);
                        d = WrappedDifference(a1, a2);
                        // The two branches must be within 90° of each other, and their mean must
                        // face e's line: within 45° of π from aE.
                        return d < kPi / 2.0 && d < best && std::fabs(std::fabs(aE - mean) - kPi) < kPi / 4.0;
                    });
                if (!pair.Found())
                    continue;
                double bestDistance = 100.0;
                WalkEnd nearest{};
                // Both paired branches are walked at most three steps from b; the one ending
                // nearest e is kept.
                for (int j = 0; j < branches.count; ++j) {
                    if (j == pair.leftOut)
                        continue;
                    const WalkEnd piece = Walk(map, b, branches.at[static_cast<size_t>(j)], 1, 4);
                    const double distance = ScaledDistance(piece.cur, e);
                    if (distance < bestDistance) {
                        bestDistance = distance;
                        nearest = piece;
                    }
                }
                // A distance of 100 means no branch was measured. Every measured one lies far
                // below 90 within these windows.
                if (bestDistance >= 90.0)
                    continue;
                const Pixel p = nearest.cur;
                const Pixel q = Walk(map, nearest.prev, p, 0, 4).cur;
                // Both the branch piece q to p and the gap p to e must run within thirty degrees
                // of e's direction, so the join continues e's line smoothly.
                if (WrappedDifference(DirectionAngle(q, p), aE) > kThirtyDegrees ||
                    WrappedDifference(DirectionAngle(p, e), aE) > kThirtyDegrees)
                    continue;
                // The branch is erased from p back towards the fork, and e is then joined to p by
                // a drawn line.
                const WalkEnd stop = EraseLine(map, p, nearest.prev);
                map.Put(stop.prev, kEmpty);
                DrawMapLine(map, e, p, 0);
                ThinWindow(
                    map, std::max(x - 12, 1), std::max(y - 12, 1), std::min(x + 12, w - 1), std::min(y + 12, h - 1));
                repaired = true;
            }
    });
}

void RepairForkPairs(RidgeMap& map)
{
    const int w = map.Width();
    const int h = map.Height();
    // Handles a fork b1 with a narrow V (two branches within sixty degrees) whose third branch,
    // followed for at most six steps, reaches a second fork b2. b2's other two branches must also
    // form a narrow V, facing the first within sixty degrees of π. The joining stem is then erased
    // and the four remaining branches are reconnected by two drawn lines.
    ForEachFork(map, kReach + 10, [&](Pixel b1, const Neighbours& branches1, const double(&angle)[3]) {
        const int x = b1.x;
        const int y = b1.y;
        const BranchPair pair = ChoosePair(angle, [](double a1, double a2, int, double best, double& d, double& mean) {
            mean = PairMean(a1, a2);
            d = WrappedDifference(a1, a2);
            return d < kSixtyDegrees && d < best;
        });
        if (!pair.Found())
            return;
        const WalkEnd stem = Walk(map, b1, branches1.at[static_cast<size_t>(pair.leftOut)], 0, kReach);
        const Pixel s2 = stem.prev;
        const Pixel b2 = stem.cur;
        if (CrossingNumber(map, b2) != 3)
            return;
        const Neighbours branches2 = RidgeNeighbours(map, b2, s2);
        if (branches2.count < 2)
            return;
        const double c1 = WalkAngle(map, b2, branches2.at[0], 0, kReach + 10);
        const double c2 = WalkAngle(map, b2, branches2.at[1], 0, kReach + 10);
        const double d2 = WrappedDifference(c1, c2);
        const double mean2 = PairMean(c1, c2);
        if (!(d2 <= kSixtyDegrees) || !(std::fabs(std::fabs(pair.mean - mean2) - kPi) <= kSixtyDegrees))
            return;
        // The contour neighbours on both sides of the stem are taken before anything is erased,
        // because they are found from the intact map.
        Pixel n1 = NextContourPixel(map, s2, b2);
        const WalkEnd back = Walk(map, b2, s2, 0, map.WalkLimit());
        if (back.cutShort)
            return;  // the stem never ends: leave this fork alone
        Pixel n2 = NextContourPixel(map, back.prev, back.cur);
        const WalkEnd stop = EraseLine(map, b2, s2);
        map.Put(stop.prev, kEmpty);
        map.Put(stop.cur, kEmpty);
        map.Put(n2, kEmpty);
        map.Put(n1, kEmpty);
        Pixel l1 = LastRidgeInBlock(map, b1);
        Pixel l2 = LastRidgeInBlock(map, b2);
        map.Put(l1, kEmpty);
        map.Put(l2, kEmpty);
        // (0,0) is taken as no next pixel; the point then stays where it was.
        auto onward = [&](Pixel from, Pixel& it) {
            const Pixel next = NextRidgePixel(map, from, it);
            if (next != Pixel{0, 0})
                it = next;
        };
        onward(b1, n2);
        onward(b1, l1);
        onward(b2, l2);
        onward(b2, n1);
        DrawMapLine(map, n2, l2, 0);
        DrawMapLine(map, l1, n1, 0);
        ThinWindow(map, std::max(x - 18, 0), std::max(y - 18, 0), std::min(x + 18, w - 1), std::min(y + 18, h - 1));
    });
}

void RemoveBridges(RidgeMap& map)
{
    const int w = map.Width();
    const int h = map.Height();
    // Handles a fork b whose two branches run nearly straight through: their directions lie less
    // than 90° from being opposite. Its third branch must reach another junction c within six
    // steps, where the ridge also runs through. That third branch is taken as a bridge between two
    // ridges: it is erased and both junctions are redrawn as straight ridges.
    ForEachFork(map, kReach, [&](Pixel b, const Neighbours& branches, const double(&angle)[3]) {
        const int x = b.x;
        const int y = b.y;
        const BranchPair pair = ChoosePair(angle, [](double a1, double a2, int, double best, double& d, double&) {
            // Here d is the deviation from a straight line: 0 when the two branches point exactly
            // opposite.
            d = std::fabs(std::fabs(a1 - a2) - kPi);
            return d < kPi / 2.0 && d < best;
        });
        if (!pair.Found())
            return;
        Pixel s1, s2;
        bool first = true;
        for (int j = 0; j < branches.count; ++j) {
            if (j == pair.leftOut)
                continue;
            if (first)
                s1 = branches.at[static_cast<size_t>(j)];
            s2 = branches.at[static_cast<size_t>(j)];
            first = false;
        }
        const WalkEnd bridge = Walk(map, b, branches.at[static_cast<size_t>(pair.leftOut)], 0, kReach);
        const Pixel r = bridge.prev;
        const Pixel c = bridge.cur;
        const int crossingC = CrossingNumber(map, c);
        if (crossingC <= 2)
            return;
        const Pixel n1 = NextContourPixel(map, r, c);
        // At a four-way junction one more contour step is taken, so n1 and n2 lie on opposite
        // sides of the bridge.
        Pixel n2 = NextContourPixel(map, n1, c);
        if (crossingC == 4)
            n2 = NextContourPixel(map, n2, c);
        const double c1 = WalkAngle(map, c, n1, 0, kReach);
        const double c2 = WalkAngle(map, c, n2, 0, kReach);
        if (!(std::fabs(std::fabs(c1 - c2) - kPi) <= kPi / 2.0))
            return;
        const WalkEnd stop = EraseLine(map, c, r);
        map.Put(stop.prev, kEmpty);
        map.Put(stop.cur, kEmpty);
        // The gaps s1 to s2 and n1 to n2 left by erasing are redrawn only when the walk ended away
        // from b.
        if (c != b) {
            DrawMapLine(map, s1, s2, 0);
            DrawMapLine(map, n1, n2, 0);
        }
        ThinWindow(map, std::max(x - 18, 3), std::max(y - 18, 1), std::min(x + 18, w - 1), std::min(y + 18, h - 1));
    });
}

}  // namespace lamel
