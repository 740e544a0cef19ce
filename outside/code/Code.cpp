// The outside library "Code": a small print code block from a cleaned ridge map.
//
// Block layout, little-endian 16-bit words:
//   length in bytes (this word included), version (1), width, height,
//   entry count n, then n singular points (x, y, kind; an entry outside the map is
//   written as 0, 0, 0), then the minutiae count m and m minutiae (x, y, type: 1 ending,
//   3 branch) found by the crossing number of the map's ridge pixels.
#include <cmath>
#include <cstring>
#include <vector>

#include "recognition_abi.h"

namespace {

constexpr int kVersion = 1;
constexpr int kMaxSide = 4096;
constexpr int kMaxFocus = 6;
constexpr int kMaxMinutiae = 2000;  // keeps the block far below the 16-bit length limit

std::vector<uint8_t> g_block;

void Put(std::vector<uint8_t>& b, int v)
{
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    b.push_back(static_cast<uint8_t>(u & 0xFF));
    b.push_back(static_cast<uint8_t>(u >> 8));
}

bool Ridge(uint8_t* const* rows, int x, int y) { return rows[y][x] != 255; }

void AppendMinutiae(std::vector<uint8_t>& b, uint8_t* const* rows, int w, int h)
{
    static const int ring[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    std::vector<int> found;
    for (int y = 1; y + 1 < h && static_cast<int>(found.size()) < 3 * kMaxMinutiae; ++y)
        for (int x = 1; x + 1 < w && static_cast<int>(found.size()) < 3 * kMaxMinutiae; ++x) {
            if (!Ridge(rows, x, y))
                continue;
            int changes = 0;
            for (int k = 0; k < 8; ++k) {
                const bool a = Ridge(rows, x + ring[k][0], y + ring[k][1]);
                const bool c = Ridge(rows, x + ring[(k + 1) % 8][0], y + ring[(k + 1) % 8][1]);
                changes += a != c;
            }
            const int cn = changes / 2;
            if (cn == 1 || cn == 3) {
                found.push_back(x);
                found.push_back(y);
                found.push_back(cn);
            }
        }
    Put(b, static_cast<int>(found.size() / 3));
    for (int v : found)
        Put(b, v);
}

}  // namespace

extern "C" {

TESSA_EXPORT int32_t GetCode(uint8_t** rows, tSFocus* focus, int32_t focusCount, uint8_t* err, float scale,
                             int32_t width, int32_t height, uint8_t** codeOut) noexcept
{
    (void)scale;  // the map's scale does not change the block
    g_block.clear();
    if (codeOut)
        *codeOut = nullptr;
    auto fail = [&] {
        if (err)
            *err = 1;
        return 1;
    };
    if (!err || !codeOut || !rows || width < 3 || height < 3 || width > kMaxSide || height > kMaxSide ||
        focusCount < 0 || (focusCount > 0 && !focus))
        return fail();
    for (int y = 0; y < height; ++y)
        if (!rows[y])
            return fail();
    try {
        std::vector<uint8_t> b;
        Put(b, 0);
        Put(b, kVersion);
        Put(b, width);
        Put(b, height);
        const int n = focusCount < kMaxFocus ? focusCount : kMaxFocus;
        Put(b, n);
        for (int i = 0; i < n; ++i) {
            const tSFocusEntry& e = focus->entry[i];
            const bool inside = e.x >= 0 && e.y >= 0 && e.x < width && e.y < height && e.kind != 0;
            Put(b, inside ? e.x : 0);
            Put(b, inside ? e.y : 0);
            Put(b, inside ? e.kind : 0);
        }
        AppendMinutiae(b, rows, width, height);
        const auto length = static_cast<uint16_t>(b.size());
        b[0] = static_cast<uint8_t>(length & 0xFF);
        b[1] = static_cast<uint8_t>(length >> 8);
        g_block = std::move(b);
    } catch (...) {
        g_block.clear();
        return fail();
    }
    *codeOut = g_block.data();
    *err = 0;
    return 0;
}

TESSA_EXPORT void FreeCode(void) noexcept
{
    g_block.clear();
    g_block.shrink_to_fit();
}

}  // extern "C"
