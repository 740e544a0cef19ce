/*
 * Cleans a byte ridge map in place through a fixed series of stages, any of which CleanMapUpTo can
 * stop after: it empties a three-pixel frame, drops isolated ridge pixels, fills one-pixel holes,
 * traces the contour of every ridge region (rows first, then columns) into a table of starting
 * pairs, and peels those contours by removing removable pixels along them until a walk changes
 * nothing. Short contours met while tracing are filled by FillContour instead of being kept. Block
 * passes thin 2 x 2 ridge blocks before and after two repair rounds. Tracing, peeling and filling
 * keep temporary marks in the map's own bytes, distinct from the fill levels that count down from
 * 253.
 */
#include "clean_map.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <memory>

#include "repairs.h"

namespace lamel {

namespace {

// The ring position of each neighbour offset, indexed (dy + 1) * 3 + (dx + 1); the centre
// has none.
constexpr std::array<int, 9> kRingIndex = [] {
    // Every slot but the centre is overwritten by the ring position whose offset it holds; the
    // centre keeps -1, so a zero offset gives no position.
    std::array<int, 9> index{};
    index[4] = -1;
    for (int i = 0; i < 8; ++i)
        index[static_cast<size_t>((kRingDy[i] + 1) * 3 + (kRingDx[i] + 1))] = i;
    return index;
}();

}  // namespace

// Returns the first ridge pixel met stepping clockwise around c from just after a, or a itself
// when the ring holds no other ridge pixel; the contour walks call it with a as the previous pixel
// and c as the current one.
Pixel NextContourPixel(const RidgeMap& map, Pixel a, Pixel c)
{
    const int dx = a.x - c.x;
    const int dy = a.y - c.y;
    if (std::abs(dx) <= 1 && std::abs(dy) <= 1 && (dx != 0 || dy != 0)) {
        // A neighbour: the clockwise steps visit the ring in order after it. Turned so
        // that the ring position after the start is the top bit, the first ridge pixel
        // on the way is the first bit set (the start itself, now bit 0, left out).
        const int start = kRingIndex[(dy + 1) * 3 + (dx + 1)];
        const auto code = static_cast<uint8_t>(map.NeighbourCode(c.x, c.y));
        // The mask drops bit 0, which after the turn holds the start; zero left means no other
        // ridge neighbour.
        const auto ahead = static_cast<uint8_t>(std::rotl(code, start + 1) & 0xFE);
        if (ahead == 0)
            return a;
        // countl_zero counts ring steps past start + 1; e.g. start 6 with two leading zeros gives
        // (6 + 1 + 2) & 7 = 1, wrapping past position 7.
        const int i = (start + 1 + std::countl_zero(ahead)) & 7;
        return {c.x + kRingDx[i], c.y + kRingDy[i]};
    }
    // Any other start (a sentinel fed back in) gets the same clockwise steps, eight at most.
    Pixel p = a;
    // Each step moves p one pixel clockwise along the square around c that passes through it: down
    // the right side, left along the bottom, up the left side, right along the top.
    for (int step = 0; step < 8; ++step) {
        if (p.y <= c.y && p.x > c.x)
            ++p.y;
        else if (p.y > c.y && p.x >= c.x)
            --p.x;
        else if (p.y >= c.y && p.x < c.x)
            --p.y;
        else
            ++p.x;
        if (p == a)
            return a;
        if (map.IsRidge(p))
            return p;
    }
    return a;
}

// Picks, among the ridge neighbours of cur other than prev, one at Manhattan distance at least 2
// from prev, preferring edge neighbours of cur (distance 1) over corners (2); ties go to the first
// in row-major order, as only a strictly smaller distance replaces the best. With no candidate it
// returns {0, 0}.
Pixel NextRidgePixel(const RidgeMap& map, Pixel prev, Pixel cur)
{
    Pixel best{0, 0};
    int bestDistance = 99;
    for (int y = cur.y - 1; y <= cur.y + 1; ++y) {
        for (int x = cur.x - 1; x <= cur.x + 1; ++x) {
            const Pixel p{x, y};
            if (p == cur || p == prev || !map.IsRidge(p))
                continue;
            if (std::abs(x - prev.x) + std::abs(y - prev.y) < 2)
                continue;
            const int distance = std::abs(x - cur.x) + std::abs(y - cur.y);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = p;
            }
        }
    }
    return best;
}

// Clamps the window to the map, then sweeps it row by row until a sweep removes nothing; a pixel
// removed early in a sweep already counts as empty for the IsRemovable checks of later pixels, so
// the result depends on the scan order.
void ThinWindow(RidgeMap& map, int x0, int y0, int x1, int y1)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, map.Width() - 1);
    y1 = std::min(y1, map.Height() - 1);
    bool removed = true;
    while (removed) {
        removed = false;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (map.IsRidge(x, y) && IsRemovable(map, x, y)) {
                    map.Put(x, y, kEmpty);
                    removed = true;
                }
    }
}

// Truncates toward zero: scale 2 gives 4, scale 3 gives 2 (from 2.67), scale 0.5 gives 16.
int SpurLimit(float scale)
{
    return static_cast<int>(8.0 / scale);
}

namespace {

// Marks and values of the clean-up (see the table in clean_map.h's users).
constexpr uint8_t kRidge = 0;
// The marks 0 to 3 are what tracing and peeling read; kTouched and kFenced sit at the top of the
// byte range, and the fill levels counting down from kTouched stay between them and the marks.
constexpr uint8_t kConfirmed = 1;  // kept by the thinning; contour pixel visited by a fill
constexpr uint8_t kContour = 2;    // marked by the contour tracing
constexpr uint8_t kVisitedContour = 3;
constexpr uint8_t kTouched = 253;  // empty pixel touched by a fill walk
constexpr uint8_t kFenced = 254;   // empty pixel fenced by a fill
// Fill levels count down from kTouched; they stop above the mark values 0 to 3.
constexpr int kLowestFillLevel = 4;

// Eight directions in clockwise order with y growing downward: 0 is left, 2 up, 4 right, 6 down,
// the odd ones the corners between.
constexpr int kDirDx[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kDirDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
// Where the neighbour search restarts after a step in direction dir: one back after an edge step
// (even), two back after a corner step (odd), modulo 8; e.g. a step right (4) restarts at 3,
// up-right.
constexpr int kNextDirection[8] = {7, 7, 1, 1, 3, 3, 5, 5};

struct Segment {
    Pixel p0;
    Pixel p1;
};

// Fixed-capacity list of contour starting pairs. Stage writes the slot at count_ without counting
// it and only Commit keeps it, so an uncommitted entry is overwritten by the next Stage.
class SegmentTable {
public:
    bool Full() const { return count_ >= kMaxSegments; }
    int Count() const { return count_; }
    Segment& operator[](int i) { return entries_[static_cast<size_t>(i)]; }
    void Stage(Segment s) { entries_[static_cast<size_t>(count_)] = s; }  // only when not Full()
    void Commit() { ++count_; }

private:
    std::array<Segment, kMaxSegments> entries_{};
    int count_ = 0;
};

// Tracing starts at row and column 2 and the block pass reads two pixels around x = 3, so both see
// empty pixels there; it also keeps every traced pixel off x = 0, which PeelContours uses to mark
// finished entries.
void ClearFrame(RidgeMap& map)
{
    const int w = map.Width();
    const int h = map.Height();
    for (int y = 0; y < h; ++y) {
        const bool frameRow = y < 3 || y >= h - 3;
        for (int x = 0; x < w; ++x)
            if (frameRow || x < 3 || x >= w - 3)
                map.Put(x, y, kEmpty);
    }
}

// Scans the interior 3..size-4; a ridge pixel whose neighbour code is 0 has no ridge in its ring
// and is emptied.
void RemoveSpecks(RidgeMap& map)
{
    for (int y = 3; y <= map.Height() - 4; ++y)
        for (int x = 3; x <= map.Width() - 4; ++x) {
            if (!map.IsRidge(x, y))
                continue;
            if (map.NeighbourCode(x, y) == 0)
                map.Put(x, y, kEmpty);
        }
}

// A single pass in scan order: a pixel filled here already counts as ridge for later pixels, e.g.
// as the left neighbour of the pixel after it.
void FillSingleHoles(RidgeMap& map)
{
    for (int y = 3; y <= map.Height() - 4; ++y)
        for (int x = 3; x <= map.Width() - 4; ++x)
            if (!map.IsRidge(x, y) && map.IsRidge(x, y - 1) && map.IsRidge(x + 1, y) && map.IsRidge(x, y + 1) &&
                map.IsRidge(x - 1, y))
                map.Put(x, y, kRidge);
}

// State of the contour tracing that carries from pixel to pixel and from the row pass
// into the column pass.
struct TraceState {
    // previous is the value of the last pixel read, or the value TracePixel sets after a trace;
    // lastMark is the last contour mark passed or the start of the last trace, which lets an
    // entering trace tell that it closed onto a mark.
    uint8_t previous = kEmpty;
    Pixel lastMark{0, 0};
};

// Handles one pixel of the tracing. Returns false when the table is full at a transition.
bool TracePixel(RidgeMap& map, SegmentTable& table, TraceState& state, Pixel at, bool rowPass)
{
    const uint8_t v = map.At(at);
    // A contour mark records itself, so the ridge pixel after it is not taken as an entry
    // (previous is no longer kEmpty).
    if (v == kContour) {
        state.previous = kContour;
        state.lastMark = at;
    }
    const bool entering = state.previous == kEmpty && v == kRidge;
    const bool leaving = state.previous == kRidge && v == kEmpty;
    if (!entering && !leaving) {
        state.previous = v;
        return true;
    }
    if (table.Full())
        return false;
    const Pixel back = rowPass ? Pixel{at.x - 1, at.y} : Pixel{at.x, at.y - 1};
    // For an entry p0 is the first ridge pixel and e the empty one before it; for an exit p0 is
    // the last ridge pixel and e the empty one at `at`; p1 is the first ridge pixel clockwise
    // around p0 from e.
    const Pixel p0 = entering ? at : back;
    const Pixel e = entering ? back : at;
    const Pixel p1 = NextContourPixel(map, e, p0);
    state.previous = entering ? kContour : kEmpty;
    // Staged before the walk and committed only at the end, so the short contours that get filled
    // leave no entry.
    table.Stage({p0, p1});

    map.Put(p1, kContour);
    Pixel prev = p0;
    Pixel cur = p1;
    Pixel next = NextContourPixel(map, prev, cur);
    int length = 1;
    bool closed = false;
    const int limit = map.WalkLimit();
    // The walk ends when it would repeat its first step (cur back at p0 heading to p1) or after
    // WalkLimit steps.
    while (!(cur == p0 && next == p1) && length < limit) {
        ++length;
        map.Put(next, kContour);
        // An entering trace that runs over the last mark seen has closed around a region already
        // traced.
        if (entering && next == state.lastMark)
            closed = true;
        prev = cur;
        cur = next;
        next = NextContourPixel(map, prev, cur);
    }
    state.lastMark = p0;

    // Short contours are filled rather than kept: an exit with mode 1 (rows) or 3 (columns), a
    // closed entry with 2 or 4; previous is then reset to what the next pixel is compared against.
    if (leaving && length < kShortContour) {
        FillContour(map, e, rowPass ? 1 : 3);
        state.previous = kRidge;
    } else if (entering && closed && length < kShortContour) {
        FillContour(map, e, rowPass ? 2 : 4);
        state.previous = kContour;
    } else {
        table.Commit();
    }
    return true;
}

bool TraceContours(RidgeMap& map, SegmentTable& table)
{
    TraceState state;
    const int w = map.Width();
    const int h = map.Height();
    // Most pixels neither carry a mark nor make a transition: only the previous value moves.
    auto visit = [&](Pixel at, bool rowPass) {
        const uint8_t v = map.At(at);
        if (v != kContour && !(state.previous == kEmpty && v == kRidge) && !(state.previous == kRidge && v == kEmpty)) {
            state.previous = v;
            return true;
        }
        return TracePixel(map, table, state, at, rowPass);
    };
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3;) {
            // Pixels equal to the previous value (not a contour mark) change nothing: a run
            // of them read at once is passed at once.
            if (state.previous != kContour && x + 8 <= w - 2) {
                const int run = LeadingRun(map, x, y, state.previous);
                x += run;
                if (run == 8)
                    continue;
            }
            if (!visit({x, y}, true))
                return false;
            ++x;
        }
    // The column pass keeps the state left by the row pass rather than starting fresh.
    for (int x = 2; x <= w - 3; ++x)
        for (int y = 2; y <= h - 3; ++y)
            if (!visit({x, y}, false))
                return false;
    return true;
}

void PeelContours(RidgeMap& map, SegmentTable& table)
{
    // Entries with p0.x == 0 are finished; remaining counts the others, and the search for the
    // next live entry starts at i and wraps round, so the contours are peeled in turns.
    const int n = table.Count();
    int remaining = n;
    int i = 0;
    const int limit = map.WalkLimit();
    while (remaining > 0) {
        int found = -1;
        for (int k = i; k < n && found < 0; ++k)
            if (table[k].p0.x != 0)
                found = k;
        for (int k = 0; k < n && found < 0; ++k)
            if (table[k].p0.x != 0)
                found = k;
        i = found;
        Segment& entry = table[i];
        Pixel p0 = entry.p0;
        Pixel p1 = entry.p1;
        Pixel prev = p0;
        Pixel cur = p1;
        Pixel next = NextContourPixel(map, prev, cur);
        bool changed = false;
        int steps = 0;
        // Walks the contour once from its starting pair: each pixel not yet confirmed is emptied
        // if removable, else confirmed, so later walks leave it.
        while (!(cur == p0 && next == p1) && steps < limit) {
            ++steps;
            if (map.At(next) != kConfirmed) {
                if (IsRemovable(map, next)) {
                    map.Put(next, kEmpty);
                    changed = true;
                } else {
                    map.Put(next, kConfirmed);
                }
            }
            prev = cur;
            cur = next;
            next = NextContourPixel(map, prev, cur);
        }
        if (steps >= limit) {
            // The walk lost its starting pair (thinning removed it): the contour is done.
            entry.p0.x = 0;
            --remaining;
            ++i;
            continue;
        }
        // The loop never processes p1; if it is removed, the new start moves on to the pixel after
        // it.
        if (map.At(p1) != kConfirmed) {
            if (IsRemovable(map, p1)) {
                map.Put(p1, kEmpty);
                changed = true;
                const Pixel moved = NextContourPixel(map, cur, p1);
                p0 = p1;
                p1 = moved;
            } else {
                map.Put(p1, kConfirmed);
            }
        }
        // The start moves one pixel along the contour each turn; an entry is retired only after a
        // full walk that removed nothing.
        entry = {p1, NextContourPixel(map, p0, p1)};
        if (!changed) {
            entry.p0.x = 0;
            --remaining;
        }
        ++i;
    }
}

}  // namespace

// Walks the region beside e from the ridge pixel s, then floods the empty pixels enclosed by that
// walk with ridge. Each mode places s one step from e (left, right, up, down) and picks the first
// search direction; in the tracing calls s is the traced contour's start p0.
void FillContour(RidgeMap& map, Pixel e, int mode)
{
    Pixel s;
    int d;
    switch (mode) {
    case 1:
        s = {e.x - 1, e.y};
        d = 5;
        break;
    case 2:
        s = {e.x + 1, e.y};
        d = 1;
        break;
    case 3:
        s = {e.x, e.y - 1};
        d = 7;
        break;
    case 4:
        s = {e.x, e.y + 1};
        d = 3;
        break;
    default:
        return;
    }

    std::array<Pixel, kFillListSize> list;
    list.fill(s);
    int k = 0;
    int minX = s.x, maxX = s.x, minY = s.y, maxY = s.y;
    Pixel cur = s;
    // The walk also ends when its list is full: the regions it is meant for are far smaller.
    while (k + 1 < kFillListSize) {
        // Walked ridge and contour pixels get the marks 1 and 3, which the search below treats as
        // already visited and the first flood round restores.
        const uint8_t here = map.At(cur);
        if (here == kRidge)
            map.Put(cur, kConfirmed);
        else if (here == kContour)
            map.Put(cur, kVisitedContour);
        list[static_cast<size_t>(++k)] = cur;
        bool moved = false;
        bool ended = false;
        // Searches clockwise from d: the first ridge or contour neighbour is the next step and
        // widens the bounding box; empty neighbours passed on the way become kTouched and seed the
        // flood; any other value is stepped onto without widening the box, and reaching s there
        // ends the walk.
        for (int look = 0; look < 8; ++look) {
            const int dir = (d + look) & 7;
            const Pixel n{cur.x + kDirDx[dir], cur.y + kDirDy[dir]};
            const uint8_t v = map.At(n);
            if (v == kRidge || v == kContour) {
                d = kNextDirection[dir];
                minX = std::min(minX, n.x);
                maxX = std::max(maxX, n.x);
                minY = std::min(minY, n.y);
                maxY = std::max(maxY, n.y);
                cur = n;
                moved = true;
                break;
            }
            if (v == kTouched)
                continue;
            if (v == kEmpty) {
                // Only a pixel inside the map can be touched; outside stays "empty".
                if (map.Inside(n.x, n.y))
                    map.Put(n, kTouched);
                continue;
            }
            d = kNextDirection[dir];
            if (n == s) {
                ended = true;
                break;
            }
            cur = n;
            moved = true;
            break;
        }
        if (ended || !moved)
            break;
    }

    // Fences every empty pixel around the walked path, so the first flood round, which spreads
    // only into kEmpty, cannot pass beyond the path.
    for (int j = 0; j <= k; ++j) {
        const Pixel p = list[static_cast<size_t>(j)];
        for (int r = 0; r < 8; ++r) {
            const int x = p.x + kRingDx[r];
            const int y = p.y + kRingDy[r];
            if (map.Inside(x, y) && map.At(x, y) == kEmpty)
                map.Put(x, y, kFenced);
        }
    }

    // Each round turns the pixels at the current level into ridge and gives their empty neighbours
    // the next lower level, so pixels set in a round are processed only in the next. From 253 this
    // allows 249 spreading rounds (down to level 4) and a last round at 4 that spreads no more.
    int level = kTouched;
    int inset = 0;
    bool firstRound = true;
    bool changed = true;
    while (changed) {
        changed = false;
        const int current = level;
        // Spreading stops at the lowest level; the last pixels still turn into ridge.
        const bool spread = level - 1 >= kLowestFillLevel;
        if (spread)
            --level;
        for (int y = minY + inset; y <= maxY - inset; ++y)
            for (int x = minX + inset; x <= maxX - inset; ++x) {
                if (map.At(x, y) != current || !map.Inside(x, y))
                    continue;
                if (spread)
                    for (int r = 0; r < 8; ++r) {
                        const int nx = x + kRingDx[r];
                        const int ny = y + kRingDy[r];
                        if (map.Inside(nx, ny) && map.At(nx, ny) == kEmpty) {
                            map.Put(nx, ny, static_cast<uint8_t>(level));
                            changed = true;
                        }
                    }
                map.Put(x, y, kRidge);
            }
        // After the first round the fence is lifted and the walked pixels get back their ridge and
        // contour values.
        if (firstRound) {
            firstRound = false;
            for (int j = 0; j <= k; ++j) {
                const Pixel p = list[static_cast<size_t>(j)];
                for (int r = 0; r < 8; ++r) {
                    const int x = p.x + kRingDx[r];
                    const int y = p.y + kRingDy[r];
                    if (map.At(x, y) == kFenced)
                        map.Put(x, y, kEmpty);
                }
                if (map.At(p) == kConfirmed)
                    map.Put(p, kRidge);
                else if (map.At(p) == kVisitedContour)
                    map.Put(p, kContour);
            }
        }
        // The scanned box shrinks by one pixel on each side per round while its width and height
        // stay above one.
        if (minY + inset < maxY - inset && minX + inset < maxX - inset)
            ++inset;
    }
}

// Finds 2 x 2 ridge blocks by their top-left pixel in rows 3..lastRow, empties that pixel and then
// every removable ridge pixel in the 5 x 5 square around it. Steps: 1 past an empty pixel, 2 when
// the right neighbour is empty, 3 when the block's lower row is incomplete or after a block.
void BlockPass(RidgeMap& map, int lastRow)
{
    const int w = map.Width();
    for (int y = 3; y <= lastRow; ++y) {
        int x = 3;
        while (x < w - 3) {
            if (x + 8 <= w - 3) {
                // Empty pixels each step one on: a run of them read at once.
                const int run = LeadingRun(map, x, y, kEmpty);
                if (run > 0) {
                    x += run;
                    continue;
                }
            }
            if (!map.IsRidge(x, y)) {
                x += 1;
            } else if (!map.IsRidge(x + 1, y)) {
                x += 2;
            } else if (!map.IsRidge(x, y + 1) || !map.IsRidge(x + 1, y + 1)) {
                x += 3;
            } else {
                map.Put(x, y, kEmpty);
                for (int yy = y - 2; yy <= y + 2; ++yy)
                    for (int xx = x - 2; xx <= x + 2; ++xx)
                        if (map.IsRidge(xx, yy) && IsRemovable(map, xx, yy))
                            map.Put(xx, yy, kEmpty);
                x += 3;
            }
        }
    }
}

// last names the final stage to run: reached(stage) is true once stage lies beyond it, and the
// function returns before that stage. It returns false only when the segment table fills during
// tracing, leaving the contour marks in the map and no peeling done.
bool CleanMapUpTo(RidgeMap& map, float scale, CleanStage last)
{
    auto reached = [last](CleanStage stage) { return stage > last; };
    ClearFrame(map);
    if (reached(CleanStage::Specks))
        return true;
    RemoveSpecks(map);
    if (reached(CleanStage::Holes))
        return true;
    FillSingleHoles(map);
    if (reached(CleanStage::Contours))
        return true;
    // The table is large (8 KB) and lives only for the tracing and the peeling.
    {
        auto table = std::make_unique<SegmentTable>();
        if (!TraceContours(map, *table))
            return false;
        if (reached(CleanStage::Thinning))
            return true;
        PeelContours(map, *table);
    }
    if (reached(CleanStage::Blocks))
        return true;
    BlockPass(map, map.Height() - 3);
    if (reached(CleanStage::Repairs))
        return true;
    const int spurLimit = SpurLimit(scale);
    for (int round = 0; round < 2; ++round) {
        RemoveSpurs(map, spurLimit);
        JoinGaps(map, 8, 8, map.Width() - 9, map.Height() - 9);
        RemoveSpurs(map, spurLimit);
        RepairCrossings(map);
        RepairEnds(map);
        RepairForkPairs(map);
        RemoveBridges(map);
    }
    if (reached(CleanStage::All))
        return true;
    // The final block pass stops one row earlier than the first.
    BlockPass(map, map.Height() - 4);
    return true;
}

void CleanMap(uint8_t** rows, int width, int height, float scale)
{
    // Missing or empty input leaves the rows untouched; whether the cleaning finished is not
    // reported.
    if (rows == nullptr || width <= 0 || height <= 0)
        return;
    RidgeMap map(rows, width, height);
    CleanMapUpTo(map, scale, CleanStage::All);
}

}  // namespace lamel
