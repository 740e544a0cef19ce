// The wide kernels: kex_wide_kernels.inc compiled for four lanes (any
// processor), eight (AVX2) and sixteen (AVX-512), each in its own namespace,
// and called through the set chosen at first use.
#include "kex_wide.h"

#include "kex_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// Set only for GCC-compatible compilers on x86, where target attributes and the __builtin_cpu_*
// checks exist; without it only the plain set is compiled and every path resolves to it.
#define KEX_WIDE_X86 1
#endif
#if defined(__SSE2__) || defined(KEX_WIDE_X86)
// GCC's AVX-512 headers start some results from a deliberately undefined
// vector, which its flow analysis then reports as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

// Forced inlining, defined before the kernel source is included so that each set's copy can use
// it.
#define KEX_INLINE inline __attribute__((always_inline))

// Wide vectors pass only between inlined helpers of one set: no call passes them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kex_wide {
namespace {

// Short local names for the header's sizes, defined once here so that every included copy of the
// kernels sees the same values; a window row here is two cells wider than KEX_WINDOW.
constexpr int kStride = KEX_WINDOW + 2;
constexpr int kPoints = KEX_LATTICE_POINTS;
constexpr int kRowCells = kResampleRowCells;
constexpr int kSelectLanes = kSelectColumns;
constexpr int kCoarseSide = kCoarseWindow;
constexpr int kCoarseRowsAtOnce = kCoarseRows;
constexpr int kThresholdLanes = kThresholds;
constexpr int kBlockMarginCells = kBlockMargin;

// One pointer per public entry point, with the wrappers' parameter lists in the same order.
// kernels_for returns the address of a kernels object from each set's namespace, so each copy of
// the included source has to provide one of this type.
struct Kernels {
    void (*phase_factors)(const float*, const float*, const float*, const float*, const float*, const float*, float*,
                          float*);
    void (*lattice_sums)(const float*, const float*, const float*, const int*, const int*, float*, float*);
    void (*score_rows)(const float*, const float*, const float*, const float*, float, float*, float*);
    int (*resample_rows)(const float*, int, float, float, const float*, const float*, int, float, float, float, float,
                         float, float, int, int, bool, float*, int*);
    void (*ninth_and_tenth)(const float*, int, float*, float*);
    void (*window_dots)(const float*, int, const float*, int, int, const int*, int, float*);
    void (*sums_at_or_above)(const float*, int, const float*, float*);
    bool (*smooth_along)(const float*, int, int, const float*, const float*, int, int, int, int, float*);
    void (*block_sums)(const float*, const float*, const float*, int, const float*, const float*, int, int, float*,
                       float*);
};

namespace plain {
// Four lanes in both widths: the form compiled for whatever the build targets, which the wider
// sets must match bit for bit.
#define KEX_WIDE 4
#define KEX_NARROW 4
#include "kex_wide_kernels.inc"
#undef KEX_WIDE
#undef KEX_NARROW
}  // namespace plain

#if defined(KEX_WIDE_X86)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
// Compiled for AVX2 through a target attribute on just these functions, so the rest of the file
// still runs on processors without it; reached only when supported(Path::Avx2) is true.
#define KEX_WIDE 8
#define KEX_NARROW 8
#include "kex_wide_kernels.inc"
#undef KEX_WIDE
#undef KEX_NARROW
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
namespace avx512 {
// Sixteen lanes for the wide operations while the narrow ones stay at eight.
#define KEX_WIDE 16
#define KEX_NARROW 8
#include "kex_wide_kernels.inc"
#undef KEX_WIDE
#undef KEX_NARROW
}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// Maps a path to its set without checking the processor; both callers, widest and choose, pass
// only paths that supported() accepted.
const Kernels* kernels_for(Path path)
{
#if defined(KEX_WIDE_X86)
    if (path == Path::Avx512)
        return &avx512::kernels;
    if (path == Path::Avx2)
        return &avx2::kernels;
#endif
    (void)path;
    return &plain::kernels;
}

Path widest()
{
    if (supported(Path::Avx512))
        return Path::Avx512;
    if (supported(Path::Avx2))
        return Path::Avx2;
    return Path::Plain;
}

// Built on the first call to chosen(): both members start from widest(), so the first dispatch
// already uses the widest supported set.
struct Chosen {
    Path path = widest();
    const Kernels* kernels = kernels_for(path);
};

// A function-local static, so the processor is queried at first use rather than in static
// initialisation order, and the C++ runtime initialises it once even under concurrent first calls.
Chosen& chosen()
{
    static Chosen c;
    return c;
}

}  // namespace

bool supported(Path path)
{
#if defined(KEX_WIDE_X86)
    // Prepares the processor data read by __builtin_cpu_supports, so the checks hold even when
    // called before constructors have run.
    __builtin_cpu_init();
    if (path == Path::Avx512)
        return __builtin_cpu_supports("avx512f");
    if (path == Path::Avx2)
        return __builtin_cpu_supports("avx2");
#endif
    return path == Path::Plain;
}

Path active() { return chosen().path; }

// Updates the path and its table together, so active() always names the set that the wrappers
// dispatch to.
bool choose(Path path)
{
    if (!supported(path))
        return false;
    chosen().path = path;
    chosen().kernels = kernels_for(path);
    return true;
}

// Computes in double from the float d. Worked: d = 10 gives 128 + 10.1857 x 10 = 229.857, index
// 230; d = -20 gives -75.71, rounded to -76, which the remainder step maps to -76 + 256 = 180.
int phase_index(float d)
{
    const double v = 128.0 + 256.0 * 0.0397877435288418 * static_cast<double>(d);
    int i = 0;
    // Below 2^30 the magic sum stays exact in a double and the result fits an int; larger
    // magnitudes and NaN (whose comparison is false) take the nearbyint branch, which rounds in
    // the current rounding mode.
    if (std::abs(v) < 1073741824.0) {
        // Adding and removing 1.5 x 2^52 rounds to nearest, ties to even.
        const double magic = 6755399441055744.0;
        // For v = 229.857 the sum is rounded to the nearest whole double at that magnitude, so
        // subtracting leaves 230.0 exactly; v = 2.5 gives 2, the even neighbour.
        i = static_cast<int>((v + magic) - magic);
    } else {
        i = saturate_to_int(std::nearbyint(v));
    }
    // The C++ remainder keeps the dividend's sign, so a negative index lands in -(entries - 1)..-1
    // and is lifted by one table length on the next line.
    i %= KEX_PHASE_ENTRIES;
    return i < 0 ? i + KEX_PHASE_ENTRIES : i;
}

void phase_factors(const float* dx, const float* dy, const float* ca, const float* sa, const float* phase_cos,
                   const float* phase_sin, float* k, float* s)
{
    // Every wrapper below only forwards to the set chosen at first use or by choose(); the lane
    // work and its bit-exact order live in the included kernels.
    chosen().kernels->phase_factors(dx, dy, ca, sa, phase_cos, phase_sin, k, s);
}

void lattice_sums(const float* g, const float* p, const float* q, const int* point_x, const int* point_y, float* c,
                  float* h)
{
    chosen().kernels->lattice_sums(g, p, q, point_x, point_y, c, h);
}

void score_rows(const float* c, const float* h, const float* k, const float* s, float norm, float* rows,
                float* maximum)
{
    chosen().kernels->score_rows(c, h, k, s, norm, rows, maximum);
}

int resample_rows(const float* src, int stride, float last_x, float last_y, const float* column_c,
                  const float* column_s, int n, float cx, float cy, float ca, float sa, float scale_x, float scale_y,
                  int first_row, int end_row, bool zero_outside, float* dst, int* missed)
{
    return chosen().kernels->resample_rows(src, stride, last_x, last_y, column_c, column_s, n, cx, cy, ca, sa, scale_x,
                                           scale_y, first_row, end_row, zero_outside, dst, missed);
}

void ninth_and_tenth(const float* columns, int count, float* ninth, float* tenth)
{
    chosen().kernels->ninth_and_tenth(columns, count, ninth, tenth);
}

void window_dots(const float* r, int r_stride, const float* p, int p_stride, int rows, const int* positions,
                 int count, float* out)
{
    chosen().kernels->window_dots(r, r_stride, p, p_stride, rows, positions, count, out);
}

void sums_at_or_above(const float* values, int n, const float* thresholds, float* sums)
{
    chosen().kernels->sums_at_or_above(values, n, thresholds, sums);
}

bool smooth_along(const float* grid, int w, int h, const float* cos_row, const float* sin_row, int y, int x_from,
                  int count, int half_length, float* out)
{
    return chosen().kernels->smooth_along(grid, w, h, cos_row, sin_row, y, x_from, count, half_length, out);
}

void block_sums(const float* valid, const float* c2, const float* s2, int pitch, const float* weight_a,
                const float* weight_b, int bw, int bh, float* sums, float* counts)
{
    chosen().kernels->block_sums(valid, c2, s2, pitch, weight_a, weight_b, bw, bh, sums, counts);
}

}  // namespace kex_wide
