/*
 * Thins stair corners out of an encoded ridge map, counts ridge endings and branchings in a 0/1
 * skeleton, and turns per-line turning figures into votes and a pattern code. CleanBinaryPoints
 * and CountEndingsAndBranches both walk rows with NextWith, jumping from one ridge or skeleton
 * pixel to the next. Each such pixel is judged by neighbour helpers that read without bounds
 * checks, so they rely on the callers' border margins. CountPatternVotes sorts each RidgeLineInfo
 * by IsWhorlLike and fixed turn thresholds in multiples of pi, and PatternTypeFromVotes reads the
 * resulting counts.
 */
#include "trace/PatternVotes.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tessa {

namespace {

// Border skipped by CleanBinaryPoints, wider than the one pixel its neighbour reads need.
constexpr int kCleanMargin = 4;
// Border skipped by CountEndingsAndBranches; a branching zeroes all eight neighbours without
// bounds checks, so this must stay at least 1.
constexpr int kCountMargin = 10;
// Holds candidate corners between the two passes of CleanBinaryPoints; being non-zero, it already
// counts as empty to the neighbour tests.
constexpr uint8_t kCornerMark = 192;
// Final value of a removed corner pixel.
constexpr uint8_t kEmpty = 255;

constexpr double kPi = std::numbers::pi;

// Value of the neighbour of (x, y) in one of the eight directions; only the assert guards the
// bounds.
uint8_t NeighbourValue(const uint8_t* map, MapSize size, int x, int y, int direction)
{
    const IntPoint n = StepNeighbour({x, y}, direction);
    assert(n.x >= 0 && n.y >= 0 && n.x < size.width && n.y < size.height);
    return map[static_cast<std::size_t>(n.y) * size.width + n.x];
}

// The first x in [from, to] with row[x] == value, or to + 1 when there is none. Eight
// bytes are tested at once: a byte equal to value is a zero byte of word ^ value, and the
// lowest flag of the zero-byte test marks the first of them.
int NextWith(const uint8_t* row, int from, int to, uint8_t value)
{
    constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    int x = from;
    if constexpr (std::endian::native == std::endian::little) {
        // Whole words are read only while all eight bytes lie within [x, to]; big-endian builds
        // skip this, since there the lowest flag would not mark the first byte.
        for (; x + 8 <= to + 1; x += 8) {
            uint64_t word;
            std::memcpy(&word, row + x, sizeof word);
            const uint64_t t = word ^ (kOnes * value);
            // A byte's high bit is set when that byte of t is 0; a borrow can also flag a byte
            // above a real zero, but never one below it, so the lowest flag is exact.
            const uint64_t equal = (t - kOnes) & ~t & kHighs;
            if (equal)
                return x + std::countr_zero(equal) / 8;
        }
    }
    // Leftover bytes, or all of them on big-endian; stops at to + 1 when nothing matches, and
    // returns from unchanged when from is already past to.
    while (x <= to && row[x] != value)
        ++x;
    return x;
}

}  // namespace

void NeighbourStats(const uint8_t* map, MapSize size, int x, int y, int& zeros, int& transitions)
{
    bool isZero[8];
    for (int d = 0; d < 8; ++d)
        isZero[d] = NeighbourValue(map, size, x, y, d) == 0;
    zeros = 0;
    transitions = 0;
    // The count is cyclic, so transitions is always even: two ridge neighbours not adjacent in the
    // ring give zeros 2 and transitions 4, two adjacent ones give transitions 2.
    for (int d = 0; d < 8; ++d) {
        zeros += isZero[d] ? 1 : 0;
        transitions += isZero[d] != isZero[(d + 1) % 8] ? 1 : 0;
    }
}

bool IsStairCorner(const uint8_t* map, MapSize size, int x, int y)
{
    // Tests the odd directions 1, 3, 5 and 7, each with the two directions beside it.
    for (int d = 1; d < 8; d += 2) {
        if (NeighbourValue(map, size, x, y, d) != 0 && NeighbourValue(map, size, x, y, d - 1) == 0 &&
            NeighbourValue(map, size, x, y, d + 1) == 0)
            return true;
    }
    return false;
}

void CleanBinaryPoints(uint8_t* map, MapSize size)
{
    if (!map)
        return;
    const int w = size.width;
    const int h = size.height;
    auto at = [&](int x, int y) -> uint8_t& { return map[static_cast<std::size_t>(y) * w + x]; };
    // Marks are written at once: later pixels see a marked one as not a ridge.
    // Only ridge pixels are looked at; the scan goes from one to the next.
    const int last = w - 1 - kCleanMargin;
    // First pass, top to bottom: a pixel qualifies when its ridge neighbours form two separate
    // runs (transitions 4), 2 or 3 of them in all, and it sits on a stair corner.
    for (int y = kCleanMargin; y <= h - 1 - kCleanMargin; ++y) {
        const uint8_t* row = &at(0, y);
        for (int x = NextWith(row, kCleanMargin, last, 0); x <= last; x = NextWith(row, x + 1, last, 0)) {
            int zeros = 0;
            int transitions = 0;
            NeighbourStats(map, size, x, y, zeros, transitions);
            if (transitions == 4 && (zeros == 2 || zeros == 3) && IsStairCorner(map, size, x, y))
                at(x, y) = kCornerMark;
        }
    }
    // Second pass, in reverse order: each mark is removed (kEmpty) if the pixel is still a stair
    // corner in the map as it now stands, or else restored to ridge (0), which then counts as
    // ridge for the marks judged after it.
    for (int y = h - 1 - kCleanMargin; y >= kCleanMargin; --y) {
        for (int x = w - 1 - kCleanMargin; x >= kCleanMargin; --x) {
            if (at(x, y) == kCornerMark)
                at(x, y) = IsStairCorner(map, size, x, y) ? kEmpty : 0;
        }
    }
}

void InvertBinaryImage(uint8_t* pixels, MapSize size)
{
    if (!pixels || size.width <= 0 || size.height <= 0)
        return;
    const std::size_t count = static_cast<std::size_t>(size.width) * size.height;
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = pixels[i] == 0 ? 1 : 0;
}

void CountEndingsAndBranches(const uint8_t* skeleton, int width, int height, int& branches,
                             int& endings)
{
    endings = 0;
    branches = 0;
    // Images no larger than twice the margin have no counted area; both counts stay 0.
    if (!skeleton || width <= 2 * kCountMargin || height <= 2 * kCountMargin)
        return;
    // Counting branchings erases pixels, so the work is done on a copy and the caller's skeleton
    // is untouched.
    std::vector<uint8_t> copy(skeleton, skeleton + static_cast<std::size_t>(width) * height);
    auto at = [&](int x, int y) -> uint8_t& { return copy[static_cast<std::size_t>(y) * width + x]; };
    const int x1 = width - kCountMargin;
    const int y1 = height - kCountMargin;
    // Only skeleton pixels (1) are looked at; each scan goes from one to the next as the
    // pixels stand at that moment.
    for (int y = kCountMargin; y < y1; ++y) {
        const uint8_t* row = &at(0, y);
        // Endings are skeleton pixels with exactly one skeleton neighbour, counted before the
        // branching pass erases anything.
        for (int x = NextWith(row, kCountMargin, x1 - 1, 1); x < x1; x = NextWith(row, x + 1, x1 - 1, 1))
            if (CountNeighbours(copy.data(), width, height, x, y, 1) == 1)
                ++endings;
    }
    for (int y = kCountMargin; y < y1; ++y) {
        const uint8_t* row = &at(0, y);
        for (int x = NextWith(row, kCountMargin, x1 - 1, 1); x < x1; x = NextWith(row, x + 1, x1 - 1, 1)) {
            // Two neighbours or fewer is a line pixel or an ending; three or more is a branching.
            if (CountNeighbours(copy.data(), width, height, x, y, 1) <= 2)
                continue;
            ++branches;
            // One branching is counted once, not again from its neighbours.
            for (int d = 0; d < 8; ++d) {
                const IntPoint n = StepNeighbour({x, y}, d);
                // The centre keeps its 1; with the margin of 10 these writes stay inside the
                // image.
                at(n.x, n.y) = 0;
            }
        }
    }
}

bool RidgeLineInfo::IsWhorlLike() const
{
    const double t = std::abs(totalTurn);
    const int most = std::max(leftTurns, rightTurns);
    const int least = std::min(leftTurns, rightTurns);
    // E.g. totalTurn -5, absTurn 6, 10 left and 3 right turns: 5 > 4.71, 1.5 * 5 = 7.5 > 6 and 10
    // > 6, so the line is whorl-like.
    if (t > 3 * kPi / 2 && 1.5 * t > absTurn && most > 2 * least)
        return true;
    // Otherwise some window must turn at least 7pi/4 (about 5.50) while the whole line winds more
    // than a full circle.
    return maxWindowTurn >= 7 * kPi / 4 && absTurn > 2 * kPi;
}

void CRidgeTracer::CountPatternVotes(const std::vector<RidgeLineInfo>& lines, RidgeVotes& votes)
{
    votes = RidgeVotes();
    for (const RidgeLineInfo& line : lines) {
        const double t = std::abs(line.totalTurn);
        const double a = line.absTurn;
        const double m = line.maxWindowTurn;
        if (line.IsWhorlLike()) {
            // A zero product, e.g. radialGain 0, counts as whorlA.
            if (static_cast<double>(line.radialGain) * line.totalTurn < 0)
                ++votes.whorlB;
            else
                ++votes.whorlA;
        } else if ((m > 7 * kPi / 8 && a > 5 * kPi / 4) ||
                   (7 * kPi / 8 < t && t < 13 * kPi / 8 && a < 2 * kPi)) {
            // Loop-like lines are counted here; DescribeRidge gives axisAngle in [0, pi], so pi/2
            // splits that range in halves.
            if (line.axisAngle <= kPi / 2)
                ++votes.loopLow;
            else
                ++votes.loopHigh;
        } else if (3 * kPi / 8 < t && t < kPi && a < 3 * kPi / 2) {
            // Arch-like: net turn between 3pi/8 and pi with under 3pi/2 of winding.
            ++votes.archLike;
        } else if (t < 5 * kPi / 4 && a > 2 * kPi) {
            // Winds over a full circle while the net turn stays under 5pi/4; reached only after
            // the loop and arch tests fail.
            ++votes.curvedWide;
        } else {
            ++votes.other;
        }
    }
    // With no lines the length fields keep their zero defaults.
    if (lines.empty())
        return;
    votes.maxLength = lines.front().length;
    votes.minLength = lines.front().length;
    float sum = 0.0f;
    for (const RidgeLineInfo& line : lines) {
        votes.maxLength = std::max(votes.maxLength, line.length);
        votes.minLength = std::min(votes.minLength, line.length);
        sum += line.length;
    }
    votes.meanLength = sum / static_cast<float>(lines.size());
}

std::string PatternTypeFromVotes(const RidgeVotes& votes)
{
    // Whorl votes outrank loop votes, which outrank arch votes; a tie within a pair gives the
    // second code, e.g. whorlA 2 and whorlB 2 give "WL".
    if (votes.whorlA > 0 || votes.whorlB > 0)
        return votes.whorlA > votes.whorlB ? "WR" : "WL";
    if (votes.loopLow > 0 || votes.loopHigh > 0)
        return votes.loopLow > votes.loopHigh ? "LL" : "LR";
    if (votes.archLike > 0)
        return "A";
    // Also the result when every vote is in curvedWide or other.
    return "C";
}

}  // namespace tessa
