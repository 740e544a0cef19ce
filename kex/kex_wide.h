// The comparison's heaviest loops in vectors as wide as the processor offers
// (four, eight or sixteen floats, chosen once at run time). Every lane does
// exactly the operations of the plain four-lane form in the same order, and no
// operation is fused, so every path gives the same bits; only the number of
// lanes that run at once differs.
#ifndef KEX_WIDE_H
#define KEX_WIDE_H

#include "kex_engine.h"

namespace kex_wide {

enum class Path { Plain, Avx2, Avx512 };

// Whether this processor (and its system) runs a path; Plain always.
bool supported(Path path);
// The path in use: the widest supported, unless chosen.
Path active();
// Chooses a path (tests); false, with nothing changed, when not supported.
bool choose(Path path);

// Layouts of the local alignment of one block (the fine alignment):
constexpr int kVariantPad = 32;  // variants of a point or shift side by side, padded with zeros
constexpr int kShiftLanes = 8;   // the seven horizontal shifts of a vertical shift, and one unused

// Index into the phase table of a displacement: 128 + 256 x 0.0397877435288418
// x d rounded to nearest (ties to even), taken modulo 256 into 0..255.
int phase_index(float d);

// Phase factors k (cosine) and s (sine) of every lattice point j and variant
// v: the phase table at phase_index(dy[j][v] x sa[j] + dx[j][v] x ca[j]);
// the pad lanes (v >= 27) are 0. dx, dy, k, s: 25 x kVariantPad.
void phase_factors(const float* dx, const float* dy, const float* ca, const float* sa, const float* phase_cos,
                   const float* phase_sin, float* k, float* s);

// C and H of every shift and lattice point: sums over the 3 x 3 cells around
// the point (rows in order, columns in order) of G x P and G x Q shifted by
// the shift. c, h: 7 vertical shifts x 25 points x kShiftLanes (horizontal
// shift + 3; lane 7 unused). g, p, q: 34 x 32 windows; points from the tables.
void lattice_sums(const float* g, const float* p, const float* q, const int* point_x, const int* point_y, float* c,
                  float* h);

// The score table as rows of shifts: rows[m][v] = norm x sum over points j in
// order of (c x k[j][v] - h x s[j][v]), c and h those of shift m; maximum[v]:
// the largest row value above 0, else 0. rows: 49 x kVariantPad (lanes of
// variants 27.. unspecified), maximum: kVariantPad.
void score_rows(const float* c, const float* h, const float* k, const float* s, float norm, float* rows,
                float* maximum);

// Resampling (rotate_grid, rotate_window) of rows first_row .. end_row - 1:
// cell i < n of row y (written at dst[y x stride + i]) is bilinear between the
// four neighbours in src (rows `stride` floats apart) of the position
// (cx + (column_c[i] - sa (y - cy)) / scale_x, cy + (column_s[i] + ca (y - cy)) / scale_y).
// Positions must lie within [0, last_x) x [0, last_y) (no NaN): with
// zero_outside the cells of others are 0; without, the rows holding one are
// left untouched and listed in missed (as many as the rows), their count
// returned. n <= kResampleRowCells; column_c and column_s are read up to n
// rounded up to kResamplePad.
constexpr int kResampleRowCells = 96;
constexpr int kResamplePad = 16;
int resample_rows(const float* src, int stride, float last_x, float last_y, const float* column_c,
                  const float* column_s, int n, float cx, float cy, float ca, float sa, float scale_x, float scale_y,
                  int first_row, int end_row, bool zero_outside, float* dst, int* missed);

// The ninth and the tenth largest value of each of kSelectColumns columns of
// `count` values (10 <= count; columns[m * kSelectColumns + c] is value m of
// column c), as multisets: equal values count each. No NaN expected.
constexpr int kSelectColumns = 16;
void ninth_and_tenth(const float* columns, int count, float* ninth, float* tenth);

// The coarse search's 20 x 20 correlations of the template window r (rows
// r_stride apart) at kCoarsePositions consecutive positions of each of `rows`
// (1..kCoarseRows) rows: position x of row j at p + j p_stride + x, numbered
// j kCoarsePositions + x; rows p_stride apart. For the `count` positions
// listed in chosen, out[k] = the square_dot (kex_lanes) of r and position
// chosen[k]. Cells up to 14 beyond a row's 20 may be read.
constexpr int kCoarseWindow = 20;
constexpr int kCoarsePositions = 8;
constexpr int kCoarseRows = 4;
void window_dots(const float* r, int r_stride, const float* p, int p_stride, int rows, const int* chosen, int count,
                 float* out);

// For each of kThresholds thresholds t: the sum, in index order, of the n
// values at or above t (values >= 0: a value below adds +0, which changes
// no such sum).
constexpr int kThresholds = 16;
void sums_at_or_above(const float* values, int n, const float* thresholds, float* sums);

// Smoothing along the ridges (the patch decoder): for x_from <= x <
// x_from + count on row y of a w x h grid (rows w + 2 apart), out[x - x_from]
// = (grid(x, y) + the sums over k = 1..half_length of bilinear_sample at
// (x + k sin, y - k cos) and at (x - k sin, y + k cos)) / (2 half_length + 1),
// sin and cos the cell's in sin_row, cos_row (indexed by x). False, with
// part of out written, when a position is not a number (the caller then
// samples that row cell by cell).
bool smooth_along(const float* grid, int w, int h, const float* cos_row, const float* sin_row, int y, int x_from,
                  int count, int half_length, float* out);

// The coarse alignment's block response before its division: for every block
// (c, r), 1 <= c <= bw - 2, 1 <= r <= bh - 2, over its nine neighbours
// (c + 3 ox, r + 3 oy), ox then oy from -1 to 1, weight i = (ox + 1) x 3 +
// (oy + 1): sums[r][c] = the sum of valid x (weight_a[i] c2 + weight_b[i] s2)
// and counts[r][c] = the sum of valid. valid, c2 and s2 hold block (c, r) at
// [r + kBlockMargin][c + kBlockMargin]; all four arrays rows `pitch` apart.
// Lanes up to kResamplePad beyond bw - 2 of a row are read and written.
constexpr int kBlockMargin = 3;
void block_sums(const float* valid, const float* c2, const float* s2, int pitch, const float* weight_a,
                const float* weight_b, int bw, int bh, float* sums, float* counts);

}  // namespace kex_wide

#endif
