// The ridge map as the clean-up sees it: rows of bytes, 255 empty, anything else a ridge
// pixel. Every access goes through RidgeMap, which reads outside the map as empty and
// drops writes outside it, so no walk over the map can leave its rows.
#pragma once

#include <stdint.h>

#include <bit>
#include <cstring>

namespace lamel {

constexpr uint8_t kEmpty = 255;

// The eight neighbours round a pixel, clockwise from N (N, NE, E, SE, S, SW, W, NW).
constexpr int kRingDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kRingDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

struct Pixel {
    int x = 0;
    int y = 0;
    friend bool operator==(Pixel, Pixel) = default;
};

class RidgeMap {
public:
    RidgeMap() = default;
    RidgeMap(uint8_t** rows, int width, int height)
        : rows_(rows)
        , width_(rows && width > 0 && height > 0 ? width : 0)
        , height_(rows && width > 0 && height > 0 ? height : 0)
    {
    }

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Inside(int x, int y) const
    {
        return static_cast<unsigned>(x) < static_cast<unsigned>(width_) &&
            static_cast<unsigned>(y) < static_cast<unsigned>(height_);
    }

    uint8_t At(int x, int y) const { return Inside(x, y) ? rows_[y][x] : kEmpty; }
    uint8_t At(Pixel p) const { return At(p.x, p.y); }
    void Put(int x, int y, uint8_t value)
    {
        if (Inside(x, y))
            rows_[y][x] = value;
    }
    void Put(Pixel p, uint8_t value) { Put(p.x, p.y, value); }
    bool IsRidge(int x, int y) const { return At(x, y) != kEmpty; }
    // Row y for callers that stay inside the map.
    const uint8_t* Row(int y) const { return rows_[y]; }
    bool IsRidge(Pixel p) const { return At(p) != kEmpty; }

    // The eight neighbours as bits, N the top bit (128) and then clockwise to NW (1).
    int NeighbourCode(int x, int y) const
    {
        if (x >= 1 && y >= 1 && x < width_ - 1 && y < height_ - 1) {
            const uint8_t* up = rows_[y - 1] + x;
            const uint8_t* mid = rows_[y] + x;
            const uint8_t* down = rows_[y + 1] + x;
            return (up[0] != kEmpty) << 7 | (up[1] != kEmpty) << 6 | (mid[1] != kEmpty) << 5 |
                (down[1] != kEmpty) << 4 | (down[0] != kEmpty) << 3 | (down[-1] != kEmpty) << 2 |
                (mid[-1] != kEmpty) << 1 | (up[-1] != kEmpty);
        }
        int code = 0;
        for (int i = 0; i < 8; ++i)
            code = (code << 1) | (IsRidge(x + kRingDx[i], y + kRingDy[i]) ? 1 : 0);
        return code;
    }

    // Upper bound on the steps of any single walk over this map: a contour or ridge walk
    // that is still going after it has gone round in a cycle that misses its start.
    int WalkLimit() const { return 8 * width_ * height_ + 64; }

private:
    uint8_t** rows_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

namespace detail {

// Both neighbourhood tests depend only on the eight neighbours, so they are read from
// tables over the 256 neighbour codes (N the top bit).
constexpr int Bit(int code, int i)
{
    return (code >> (7 - i)) & 1;
}

constexpr int Transitions(int code)
{
    int count = 0;
    for (int i = 0; i < 8; ++i)
        if (Bit(code, i) == 0 && Bit(code, (i + 1) & 7) == 1)
            ++count;
    return count;
}

constexpr bool RemovableCode(int code)
{
    int count = 0;
    for (int i = 0; i < 8; ++i)
        count += Bit(code, i);
    if (count <= 1 || count >= 7)
        return false;
    if (Transitions(code) == 1)
        return true;
    const int m1 = code & 0xEE;
    const int m2 = code & 0xBB;
    const int m3 = code & 0xAA;
    return m1 == 0x0A || m1 == 0xA0 || m2 == 0x28 || m2 == 0x82 || m3 == 0x2A || m3 == 0xA2 || m3 == 0xA8 || m3 == 0x8A;
}

struct NeighbourTables {
    uint8_t crossing[256];
    bool removable[256];
    constexpr NeighbourTables()
        : crossing()
        , removable()
    {
        for (int code = 0; code < 256; ++code) {
            crossing[code] = static_cast<uint8_t>(Transitions(code));
            removable[code] = RemovableCode(code);
        }
    }
};

inline constexpr NeighbourTables kNeighbourTables;

}  // namespace detail

// Number of empty-to-ridge steps going once round the pixel: 0 isolated, 1 line end,
// 2 line pixel, 3 bifurcation, 4 or more crossing.
inline int CrossingNumber(const RidgeMap& map, int x, int y)
{
    return detail::kNeighbourTables.crossing[map.NeighbourCode(x, y)];
}
inline int CrossingNumber(const RidgeMap& map, Pixel p)
{
    return CrossingNumber(map, p.x, p.y);
}

// Steps `a` clockwise round `c` to the first ridge pixel; `a` when the ring has none.
Pixel NextContourPixel(const RidgeMap& map, Pixel a, Pixel c);

// The next pixel along a ridge line from `prev` through `cur`; (0, 0) when there is none.
Pixel NextRidgePixel(const RidgeMap& map, Pixel prev, Pixel cur);

// The thinning test: may this ridge pixel go without breaking or shortening its line?
inline bool IsRemovable(const RidgeMap& map, int x, int y)
{
    return detail::kNeighbourTables.removable[map.NeighbourCode(x, y)];
}
inline bool IsRemovable(const RidgeMap& map, Pixel p)
{
    return IsRemovable(map, p.x, p.y);
}

// How many of the eight pixels from (x, y) rightwards hold `value` before the first that
// does not (8: all of them), read at once. 0 when the eight are not all inside the map,
// and at most the whole-word answer (0 or 8) where the byte order does not allow more.
inline int LeadingRun(const RidgeMap& map, int x, int y, uint8_t value)
{
    if (y < 0 || y >= map.Height() || x < 0 || x + 8 > map.Width())
        return 0;
    uint64_t word;
    std::memcpy(&word, map.Row(y) + x, sizeof word);
    const uint64_t differ = word ^ (uint64_t{0x0101010101010101} * value);
    if (differ == 0)
        return 8;
    if constexpr (std::endian::native == std::endian::little)
        return std::countr_zero(differ) / 8;
    else
        return 0;
}

// Calls visit(Pixel) for every ridge pixel of rows y0..y1 and columns x0..x1 (clipped to
// the map) in raster order, reading each pixel as the visits before it left it.
template <typename Visit>
void ForEachRidgePixel(const RidgeMap& map, int x0, int y0, int x1, int y1, Visit visit)
{
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > map.Width() - 1 ? map.Width() - 1 : x1;
    y1 = y1 > map.Height() - 1 ? map.Height() - 1 : y1;
    for (int y = y0; y <= y1; ++y) {
        int x = x0;
        while (x <= x1) {
            // Empty pixels read eight at once are passed at once: no visit runs between
            // that read and where their own reads would have been.
            if (x + 8 <= x1 + 1) {
                const int run = LeadingRun(map, x, y, kEmpty);
                x += run;
                if (run == 8)
                    continue;
            }
            if (map.Row(y)[x] != kEmpty)
                visit(Pixel{x, y});
            ++x;
        }
    }
}

// Raster passes over rows y0..y1 and columns x0..x1 (clipped to the map), removing every
// ridge pixel that IsRemovable allows at once, until a pass removes nothing.
void ThinWindow(RidgeMap& map, int x0, int y0, int x1, int y1);

}  // namespace lamel
