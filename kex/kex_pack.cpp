// Templates: packing into and reading from the template buffer, the checks
// on a caller's template, the 2-bit map body, the patch codec and the search
// block of TYPE 3.
#include "kex_engine.h"
#include "kex_wide.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Turns the engine's reference features into a template byte image and back, and checks a caller's
// template before it is loaded. pack_template writes the type's body after the header and then the
// header fields every type shares. For TYPE 3, build_search_block must already have written the
// patch body, the patch origin and the search data. unpack_template reverses the header and
// decodes each body into t.ref_map, except TYPE 3, whose patch body waits for decode_loaded_body.
// The patch codec stores one 9-bit codebook entry per 5 x 5 cell patch, and rebuilds a map by
// pasting entries, filtering, smoothing along the orientation field and normalising.
constexpr float kInvSqrt2 = 0.70710677f;
// Side of a patch in cells; one codebook entry covers 25 cells.
constexpr int kPatch = 5;

// Keeps only the low 8 bits, so a header coordinate above 255 wraps (256 becomes 0); the header
// holds one byte per coordinate.
std::uint8_t low_byte(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

int clamp_byte(int v) { return std::clamp(v, 0, 255); }

// Copies n floats byte for byte in the machine's order, so the byte offset needs no float
// alignment.
void put_floats(std::uint8_t* at, const float* v, int n) { std::memcpy(at, v, static_cast<std::size_t>(n) * sizeof(float)); }
void get_floats(const std::uint8_t* at, float* v, int n) { std::memcpy(v, at, static_cast<std::size_t>(n) * sizeof(float)); }

// Bounded copy of 16: the characters up to the first NUL, the rest NUL; the
// last byte is always the terminator.
void copy_name(char* to, const char* from)
{
    int i = 0;
    for (; i < KEX_NAME_BYTES - 1 && from[i] != '\0'; ++i)
        to[i] = from[i];
    for (; i < KEX_NAME_BYTES; ++i)
        to[i] = '\0';
}

// The patch area of a template: 5 patch_cols x 5 patch_rows cells.
bool patch_area_fits(int x0, int y0, int cols, int rows, int a, int b)
{
    // True when the origin is non-negative, both patch counts are positive and the whole 5 * cols
    // by 5 * rows area lies inside an a by b grid; e.g. x0 = 10 with 4 columns needs a >= 30.
    return x0 >= 0 && y0 >= 0 && cols > 0 && rows > 0 && x0 + kPatch * cols <= a && y0 + kPatch * rows <= b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Geometry

int rotate_window(const float* src, float* dst, int w, int h, float cx, float cy, float angle_deg, float scale)
{
    // Null grids, empty sizes, a zero scale or a non-finite centre return -1 before dst is
    // touched.
    if (!src || !dst || w <= 0 || h <= 0 || !(scale != 0.0f) || !std::isfinite(cx) || !std::isfinite(cy))
        return -1;
    std::memset(dst, 0, grid_floats(w, h) * sizeof(float));
    const float a = angle_deg * 0.0174533f;
    const float ca = std::cos(a), sa = std::sin(a);
    const int icx = saturate_to_int(cx), icy = saturate_to_int(cy);
    // Only cells within 12 of the integer centre are resampled; the rest of dst stays 0 from the
    // memset.
    const int xa = std::max(icx - 12, 0), xb = std::min(icx + 12, w - 1);
    const int ya = std::max(icy - 12, 0), yb = std::min(icy + 12, h - 1);
    // A centre far outside the grid leaves an empty window and returns success with dst all zero;
    // e.g. cx = -20 gives xa = 0 and xb = -8.
    if (xb < xa || yb < ya)
        return 0;
    // The column terms once (the same products as per cell), padded for the
    // row kernel; cells whose position lies outside stay 0.
    constexpr int kSide = 25;  // cells within 12 of the centre
    // At most 25 columns (xb - xa <= 24), which is what kSide sizes the column arrays for.
    const int n = xb - xa + 1;
    alignas(64) float column_c[kSide + kex_wide::kResamplePad] = {};
    alignas(64) float column_s[kSide + kex_wide::kResamplePad] = {};
    for (int x = xa; x <= xb; ++x) {
        const float dx = static_cast<float>(x) - cx;
        column_c[x - xa] = ca * dx;
        column_s[x - xa] = sa * dx;
    }
    int missed[kSide];
    // Rows ya..yb are written from column xa of dst, with rows w + 2 floats apart and sample
    // positions bounded by w - 1 and h - 1.
    kex_wide::resample_rows(src, w + 2, static_cast<float>(w - 1), static_cast<float>(h - 1), column_c, column_s, n, cx,
                            cy, ca, sa, scale, scale, ya, yb + 1, true, dst + xa, missed);
    return 0;
}

// ---------------------------------------------------------------------------
// TYPE 0: 2-bit cells, four to a byte, the first in the low bits

int encode_quantised(std::uint8_t* body)
{
    const KexEngineState& s = kex_state();
    const int a = s.ref_grid_width, b = s.ref_grid_height;
    if (!body || !s.tmpl.ref_map)
        return -1;
    // The body is cleared first because cells are OR-ed into it.
    std::memset(body, 0, static_cast<std::size_t>(a) * b / 4);
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) {
            const float v = grid_cell(s.tmpl.ref_map, a, x, y);
            // Scales by sqrt 2 and shifts by 2 before clamping to levels 0..3, so large values
            // saturate; e.g. v = -2 gives -0.83, which clamps to level 0.
            const int q = std::clamp(saturate_to_int(v * 1.4142135f + 2.0f), 0, 3);
            const int n = y * a + x;
            // Cell n goes to byte n / 4 at bit 2 * (n % 4); e.g. cell 6 sets bits 4 and 5 of byte
            // 1.
            body[n / 4] = static_cast<std::uint8_t>(body[n / 4] | (q << (2 * (n % 4))));
        }
    return 0;
}

int decode_quantised(const std::uint8_t* body)
{
    const KexEngineState& s = kex_state();
    const int a = s.ref_grid_width, b = s.ref_grid_height;
    float* map = s.tmpl.ref_map;
    if (!body || !map)
        return -1;
    std::memset(map, 0, grid_floats(a, b) * sizeof(float));
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x) {
            const int n = y * a + x;
            const int q = (body[n / 4] >> (2 * (n % 4))) & 3;
            // Levels 0..3 map back to -1.06, -0.35, 0.35 and 1.06, which are 1/sqrt 2 apart and
            // symmetric about 0.
            grid_cell(map, a, x, y) = static_cast<float>(q) * 0.70710677f - 1.0606601f;
        }
    return 0;
}

// ---------------------------------------------------------------------------
// Patch codec

int patch_orientation(int entry) { return (entry & 0x38) == 0 ? 8 : (entry >> 6) & 7; }

// Unit vector of orientation class cls, 45 degrees apart counter-clockwise from (1, 0) for classes
// 0..7; class 8, and any value outside 0..8, gives the zero vector.
void patch_class_vector(int cls, float* c2, float* s2)
{
    static const float kVectors[9][2] = {{1.0f, 0.0f},   {kInvSqrt2, kInvSqrt2},   {0.0f, 1.0f},
                                         {-kInvSqrt2, kInvSqrt2}, {-1.0f, 0.0f}, {-kInvSqrt2, -kInvSqrt2},
                                         {0.0f, -1.0f},  {kInvSqrt2, -kInvSqrt2},  {0.0f, 0.0f}};
    const int c = cls >= 0 && cls <= 8 ? cls : 8;
    *c2 = kVectors[c][0];
    *s2 = kVectors[c][1];
}

void pack_patch_indices(const int* indices, int count, std::uint8_t* body)
{
    // Nine bits per index, rounded up to whole bytes; e.g. 3 indices take 27 bits, so 4 bytes are
    // cleared before bits are OR-ed in.
    const int bytes = (count * 9 + 7) / 8;
    std::memset(body, 0, static_cast<std::size_t>(bytes));
    for (int n = 0; n < count; ++n)
        for (int bit = 0; bit < 9; ++bit)
            if ((indices[n] >> (8 - bit)) & 1) {
                const int at = n * 9 + bit;
                body[at / 8] = static_cast<std::uint8_t>(body[at / 8] | (0x80 >> (at % 8)));
            }
}

void unpack_patch_indices(const std::uint8_t* body, int count, int* indices)
{
    for (int n = 0; n < count; ++n) {
        int v = 0;
        for (int bit = 0; bit < 9; ++bit) {
            const int at = n * 9 + bit;
            // Reads the most-significant-first layout that pack_patch_indices writes, giving
            // 0..511 per entry.
            v = (v << 1) | ((body[at / 8] >> (7 - at % 8)) & 1);
        }
        indices[n] = v;
    }
}

int best_patch_entry(const float* patch, float cos_v, float sin_v)
{
    const KexEngineState& s = kex_state();
    // The angle is folded to 0..π, so opposite directions fall into the same group.
    float angle = std::atan2(sin_v, cos_v);
    if (angle < 0.0f)
        angle += 3.1415927f;
    // Scales 0..π to 0..8; e.g. π/4 gives l = 2.
    const float l = angle * 2.546479f;
    int best = 0;
    float best_ssd = 1e20f;
    for (int o = 0; o < 8; ++o) {
        const float d = std::abs(static_cast<float>(o) - l);
        // Only groups within 0.75 of l are searched, and the 7.25 bound lets group 0 also take l
        // near 8; e.g. l = 2.5 searches groups 2 and 3, and l = 7.6 searches 7 and 0.
        if (!(d <= 0.75f || d >= 7.25f))
            continue;
        // Group o owns entries 64 * o to 64 * o + 63; the smallest sum of squared differences
        // wins, and the first such entry wins a tie.
        for (int e = 64 * o; e < 64 * o + 64; ++e) {
            float ssd = 0.0f;
            for (int px = 0; px < KEX_PATCH_PIXELS; ++px) {
                const float diff = patch[px] - s.codebook[px][e];
                ssd += diff * diff;
            }
            if (ssd < best_ssd) {
                best_ssd = ssd;
                best = e;
            }
        }
    }
    return best;
}

int encode_patches(std::uint8_t* body, int* x0_out, int* y0_out)
{
    KexEngineState& s = kex_state();
    const TemplateFeatures& t = s.tmpl;
    const ProbeFeatures& p = s.probe;
    const int a = s.ref_grid_width, b = s.ref_grid_height;
    const int cols = s.patch_cols, rows = s.patch_rows;
    const int w = kPatch * cols, h = kPatch * rows;
    // Fails with -1 before writing anything unless the codebook is built, the patch count fits
    // KEX_MAX_PATCHES and the area fits the reference grid.
    if (!body || !x0_out || !y0_out || !t.ref_map || !s.codebook_built || cols <= 0 || rows <= 0 ||
        cols * rows > KEX_MAX_PATCHES || w > a || h > b)
        return -1;

    // Origin: centred, or spanning the candidates that fit in the area.
    auto place = [](const int* pos, int size, int grid, int centred) {
        // Tries the first three candidates, then two, then one, and centres the area on the first
        // set whose spread is under size, clamped to 2..grid - size - 3; e.g. size 20 with x = 30,
        // 40, 60 fails at three (spread 30), then at two gives (40 + 30 - 20) / 2 = 25.
        for (int n = 3; n >= 1; --n) {
            const int hi = *std::max_element(pos, pos + n), lo = *std::min_element(pos, pos + n);
            if (hi - lo < size)
                return std::min(std::max((hi + lo - size) / 2, 2), grid - size - 3);
        }
        return centred;
    };
    // Bit 0 of patch_origin_mode places x by the candidates and bit 1 places y; an axis whose bit
    // is clear stays centred.
    int x0 = (a - w) / 2, y0 = (b - h) / 2;
    if (s.patch_origin_mode & 1)
        x0 = place(t.tmpl_cand_x, w, a, x0);
    if (s.patch_origin_mode & 2)
        y0 = place(t.tmpl_cand_y, h, b, y0);
    // The chosen origin is checked against the grid before any cell is read.
    if (!patch_area_fits(x0, y0, cols, rows, a, b))
        return -1;

    int indices[KEX_MAX_PATCHES];
    float patch[KEX_PATCH_PIXELS];
    for (int i = 0; i < cols; ++i)
        for (int j = 0; j < rows; ++j) {
            const int px = x0 + kPatch * i, py = y0 + kPatch * j;
            for (int y = 0; y < kPatch; ++y)
                for (int x = 0; x < kPatch; ++x)
                    patch[y * kPatch + x] = grid_cell(t.ref_map, a, px + x, py + y);
            // Indices are stored column by column (i * rows + j), and each patch's group comes
            // from the probe orientation at its centre cell (px + 2, py + 2).
            indices[i * rows + j] =
                best_patch_entry(patch, grid_cell(p.probe_cos, a, px + 2, py + 2), grid_cell(p.probe_sin, a, px + 2, py + 2));
        }
    pack_patch_indices(indices, cols * rows, body);
    // The byte just past the packed bits is cleared when the patch body has room for it.
    const int used = (cols * rows * 9 + 7) / 8;
    if (used < KEX_PATCH_BODY_BYTES)
        body[used] = 0;

    // Blocks whose window lies mostly outside the patch area carry no value.
    const BlockGrid& g = s.block_grid;
    // Each block's 20 x 20 window is clipped to the patch area, but its mask sum is still divided
    // by the full 400, so a block keeps its value only with at least 300 masked cells inside the
    // area.
    for (int k = 0; k < std::min(g.count, KEX_MAX_BLOCKS); ++k) {
        const int bx = g.origin_x + (k % g.cols) * g.step_x, by = g.origin_y + (k / g.cols) * g.step_y;
        float sum = 0.0f;
        for (int y = std::max(by - 10, y0); y < std::min(by + 10, y0 + h); ++y)
            for (int x = std::max(bx - 10, x0); x < std::min(bx + 10, x0 + w); ++x)
                sum += grid_cell(p.probe_mask, a, x, y);
        if (sum / 400.0f < 0.75f)
            s.tmpl.tmpl_blocks[k] = 0.0f;
    }
    *x0_out = x0;
    *y0_out = y0;
    return 0;
}

void spread_class_vector(const float* vc, const float* vs, int dx, int dy, float* c2, float* s2)
{
    // u and v run 0..0.8 for offsets 0..4, so a quad's cells start at its first corner and stop
    // one cell before the next quad's.
    const float u = static_cast<float>(dx) * 0.2f, v = static_cast<float>(dy) * 0.2f;
    // The weights follow the corner order of deblock_patches, (i, j), (i, j + 1), (i + 1, j), (i +
    // 1, j + 1), with v along j and u along i; they always sum to 1.
    const float wt[4] = {(1.0f - u) * (1.0f - v), (1.0f - u) * v, u * (1.0f - v), u * v};
    float sc = 0.0f, ss = 0.0f;
    for (int c = 0; c < 4; ++c) {
        sc += wt[c] * vc[c];
        ss += wt[c] * vs[c];
    }
    *c2 = sc;
    *s2 = ss;
}

// Writes ref_map from pasted patches: class vectors are spread between patch centres into
// t.ref_c2, t.ref_s2, t.ref_cos and t.ref_sin, then each cell of the patch area away from the grid
// edges becomes the mean of 2 * half_length + 1 samples along a line set by ref_cos and ref_sin.
// Every other cell copies patched, and the four tmpl grids are overwritten as a side effect.
void deblock_patches(const float* patched, float* ref_map, int w, int h, int half_length, const int* indices, int x0,
                     int y0)
{
    KexEngineState& s = kex_state();
    TemplateFeatures& t = s.tmpl;
    const int cols = s.patch_cols, rows = s.patch_rows;
    const int pw = kPatch * cols, ph = kPatch * rows;
    float* c2 = t.ref_c2;
    float* s2 = t.ref_s2;
    const std::size_t total = grid_floats(w, h);
    // Cleared in full so that cells no quad reaches read 0.
    std::memset(c2, 0, total * sizeof(float));
    std::memset(s2, 0, total * sizeof(float));

    // Outside the area (0, 1); inside, a cell that nothing spreads to keeps
    // the vector 0, whose results are all 0.
    for (std::size_t i = 0; i < total; ++i) {
        t.ref_cos[i] = 0.0f;
        t.ref_sin[i] = 1.0f;
    }
    for (int y = y0; y < y0 + ph; ++y)
        for (int x = x0; x < x0 + pw; ++x)
            grid_cell(t.ref_sin, w, x, y) = 0.0f;

    // What a cell's spread class vector (vc, vs) gives: the vector made a
    // unit one (0 stays 0) and its half-angle vector.
    struct Finished {
        float c2 = 0.0f, s2 = 0.0f, cos_t = 0.0f, sin_t = 0.0f;
    };
    // A spread vector of length 0, e.g. when opposite class vectors cancel, gives all zeros
    // instead of a division by 0.
    auto finish = [](float vc, float vs) {
        Finished f;
        const float n = std::sqrt(vc * vc + vs * vs);
        if (n == 0.0f)
            return f;
        half_angle_vector(vc, vs, &f.cos_t, &f.sin_t);
        f.c2 = vc / n;
        f.s2 = vs / n;
        return f;
    };
    // A quad's cells follow from its four corner classes alone, and the same
    // classes come back often: the cells of recent ones are kept by classes.
    struct Quad {
        // -1 marks an empty slot, since class codes run 0..6560 (four base-9 digits).
        int classes = -1;
        Finished cell[kPatch * kPatch];
    };
    // 32 slots, matching the 5 bits the shift by 27 below leaves of the hash.
    constexpr int kQuads = 32;
    Quad known[kQuads];

    // Class vectors of neighbouring patch centres, spread bilinearly.
    for (int i = 0; i + 1 < cols; ++i)
        for (int j = 0; j + 1 < rows; ++j) {
            // The four patches around one quad, in the column-major order that encode_patches
            // wrote.
            const int corner[4] = {i * rows + j, i * rows + j + 1, (i + 1) * rows + j, (i + 1) * rows + j + 1};
            int classes = 0;
            for (int c = 0; c < 4; ++c)
                classes = classes * 9 + patch_orientation(indices[corner[c]]);  // 0..8
            // A multiplicative hash picks one slot; on a mismatch the slot is recomputed and
            // overwritten, so the results never depend on what was cached.
            Quad& q = known[(static_cast<unsigned>(classes) * 2654435761u) >> 27];
            if (q.classes != classes) {
                q.classes = classes;
                float vc[4], vs[4];
                for (int c = 0; c < 4; ++c)
                    patch_class_vector(patch_orientation(indices[corner[c]]), &vc[c], &vs[c]);
                for (int dy = 0; dy < kPatch; ++dy)
                    for (int dx = 0; dx < kPatch; ++dx) {
                        float sc, ss;
                        spread_class_vector(vc, vs, dx, dy, &sc, &ss);
                        q.cell[dy * kPatch + dx] = finish(sc, ss);
                    }
            }
            // Quads tile the cells from x0 + 2 through x0 + pw - 4 (and likewise in y) without
            // overlap, starting at offset +2 of each patch.
            for (int dy = 0; dy < kPatch; ++dy)
                for (int dx = 0; dx < kPatch; ++dx) {
                    const int x = x0 + kPatch * i + 2 + dx, y = y0 + kPatch * j + 2 + dy;
                    const Finished& f = q.cell[dy * kPatch + dx];
                    grid_cell(c2, w, x, y) = f.c2;
                    grid_cell(s2, w, x, y) = f.s2;
                    grid_cell(t.ref_cos, w, x, y) = f.cos_t;
                    grid_cell(t.ref_sin, w, x, y) = f.sin_t;
                }
        }
    // The half patch along the area's edges copies the nearest spread row or
    // column (its cells' results with it).
    for (float* m : {c2, s2, t.ref_cos, t.ref_sin}) {
        // The margin left unspread is two cells before x0 + 2 and three after x0 + pw - 4; rows
        // are copied first over the inner columns, then columns over every row, which also fills
        // the corners.
        for (int x = x0 + 2; x <= x0 + pw - 3; ++x) {
            for (int y = y0; y <= y0 + 1; ++y)
                grid_cell(m, w, x, y) = grid_cell(m, w, x, y0 + 2);
            for (int y = y0 + ph - 3; y <= y0 + ph - 1; ++y)
                grid_cell(m, w, x, y) = grid_cell(m, w, x, y0 + ph - 4);
        }
        for (int y = y0; y < y0 + ph; ++y) {
            for (int x = x0; x <= x0 + 1; ++x)
                grid_cell(m, w, x, y) = grid_cell(m, w, x0 + 2, y);
            for (int x = x0 + pw - 3; x <= x0 + pw - 1; ++x)
                grid_cell(m, w, x, y) = grid_cell(m, w, x0 + pw - 4, y);
        }
    }

    // Smoothing along the ridges hides the patch seams.
    std::memcpy(ref_map, patched, total * sizeof(float));
    // Smoothing stays at least l cells from the grid edges so that every sample position fits;
    // with l = 2 each cell averages five samples.
    const int l = half_length;
    const int xa = std::max(x0, l), xb = std::min(x0 + pw, w - l - 1);
    for (int y = std::max(y0, l); y < std::min(y0 + ph, h - l - 1); ++y) {
        // Rows are w + 2 floats apart, so this offset indexes the direction grids and ref_map
        // directly for the wide path.
        const std::size_t row = static_cast<std::size_t>(y) * (w + 2);
        // When the wide path returns true it has done the whole row; otherwise the scalar loop
        // below does it.
        if (xb > xa && kex_wide::smooth_along(patched, w, h, t.ref_cos + row, t.ref_sin + row, y, xa, xb - xa, l,
                                              ref_map + row + xa))
            continue;
        for (int x = xa; x < xb; ++x) {
            const float co = grid_cell(t.ref_cos, w, x, y), si = grid_cell(t.ref_sin, w, x, y);
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            float sum = grid_cell(patched, w, x, y);
            for (int k = 1; k <= l; ++k) {
                const float fk = static_cast<float>(k);
                // Samples step k cells along (sin, -cos) and its opposite, perpendicular to the
                // cell's (cos, sin) vector.
                sum += bilinear_sample(patched, w, h, fx + fk * si, fy - fk * co);
                sum += bilinear_sample(patched, w, h, fx - fk * si, fy + fk * co);
            }
            grid_cell(ref_map, w, x, y) = sum / static_cast<float>(2 * l + 1);
        }
    }
}

int decode_patches(const std::uint8_t* body, int x0, int y0)
{
    KexEngineState& s = kex_state();
    TemplateFeatures& t = s.tmpl;
    const int a = s.ref_grid_width, b = s.ref_grid_height;
    const int cols = s.patch_cols, rows = s.patch_rows;
    // The origin comes from the header when loading, so it is checked against the grid before
    // anything is written.
    if (!body || !t.ref_map || !s.codebook_built || cols * rows > KEX_MAX_PATCHES ||
        !patch_area_fits(x0, y0, cols, rows, a, b))
        return -1;
    Scratch scratch;
    // Patches are pasted on a zeroed grid, so every cell outside the area starts at 0 for the
    // filter.
    float* patched = scratch.zeroed_floats(grid_floats(a, b));
    if (!scratch.ok())
        return -1;
    int indices[KEX_MAX_PATCHES];
    unpack_patch_indices(body, cols * rows, indices);
    for (int i = 0; i < cols; ++i)
        for (int j = 0; j < rows; ++j) {
            const int e = indices[i * rows + j];
            for (int y = 0; y < kPatch; ++y)
                for (int x = 0; x < kPatch; ++x)
                    grid_cell(patched, a, x0 + kPatch * i + x, y0 + kPatch * j + y) = s.codebook[y * kPatch + x][e];
        }
    // The pasted patches are band-passed first; deblock_patches then writes the smoothed result
    // into t.ref_map with half length 2.
    if (bandpass_filter(patched, a, b) != 0)
        return -1;
    deblock_patches(patched, t.ref_map, a, b, 2, indices, x0, y0);
    if (normalise_rms(t.ref_map, a, b) != 0)
        return -1;
    const int w = kPatch * cols, h = kPatch * rows;
    // Cells outside the patch area are zeroed last, after normalise_rms has already included them.
    for (int y = 0; y < b; ++y)
        for (int x = 0; x < a; ++x)
            if (y < y0 || y >= y0 + h || x < x0 || x >= x0 + w)
                grid_cell(t.ref_map, a, x, y) = 0.0f;
    return 0;
}

// ---------------------------------------------------------------------------
// Search block

int build_search_block(int build)
{
    // Fills the probe's search statistics from the probe grids. With build nonzero it also copies
    // them to the template, cuts the five turned search maps, writes the TYPE 3 patch body and
    // origin into the template buffer, replaces t.ref_map with its decoded form and computes the
    // ring values. It returns 1 on success and -1 on failure.
    KexEngineState& s = kex_state();
    ProbeFeatures& p = s.probe;
    TemplateFeatures& t = s.tmpl;
    const int a = s.grid_width, b = s.grid_height;
    const int rx = p.ref_x, ry = p.ref_y;
    auto masked = [&](int x, int y) { return grid_cell(p.probe_mask, a, x, y) > 0.5f; };

    // Amplitude statistics around the reference point.
    double n = 0.0, sum = 0.0, squares = 0.0;
    // A 48 x 48 window, ry - 24 to ry + 23, clipped to the grid; only cells whose mask exceeds 0.5
    // count.
    for (int y = std::max(ry - 24, 0); y < std::min(ry + 24, b); ++y)
        for (int x = std::max(rx - 24, 0); x < std::min(rx + 24, a); ++x)
            if (masked(x, y)) {
                const double v = grid_cell(p.probe_amplitude, a, x, y);
                n += 1.0;
                sum += v;
                squares += v * v;
            }
    // The sum > 0.01 guard also means at least one cell was counted, so n is never 0 in these
    // divisions; the second value is the population variance of the amplitude.
    p.probe_search_scalars[0] = sum > 0.01 ? static_cast<float>(n * 6.28 / sum) : 0.0f;
    p.probe_search_scalars[1] = sum > 0.01 ? static_cast<float>((squares - sum * sum / n) / n) : 0.0f;
    p.probe_search_scalars[2] = 0.0f;

    // How well the ridges above the reference point follow three slanted lines.
    for (int win = 0; win < 3; ++win) {
        // Three 16 x 16 windows in the 16 rows above ry, centred on columns rx - 16, rx and rx +
        // 16, each against the direction (d, 8) made unit length; e.g. d = -16 gives (-0.89,
        // 0.45).
        const int d = -16 + 16 * win;
        const float len = std::sqrt(static_cast<float>(d * d + 64));
        const float ux = static_cast<float>(d) / len, uy = 8.0f / len;
        float align = 0.0f, clarity = 0.0f;
        int count = 0;
        for (int y = std::max(ry - 16, 0); y < std::min(ry, b); ++y)
            for (int x = std::max(rx + d - 8, 0); x < std::min(rx + d + 8, a); ++x)
                if (masked(x, y)) {
                    align += std::abs(ux * grid_cell(p.probe_cos, a, x, y) - uy * grid_cell(p.probe_sin, a, x, y));
                    clarity += grid_cell(p.probe_clarity, a, x, y);
                    ++count;
                }
        // At least 90 masked cells, 35% of 256, are needed; with fewer, the neutral 0.5 and 1.0
        // are stored.
        const bool enough = static_cast<float>(count) > 89.6f;
        p.probe_search_align[win] = enough ? align / static_cast<float>(count) : 0.5f;
        p.probe_search_clarity[win] = enough ? clarity / static_cast<float>(count) : 1.0f;
        p.probe_search_zero[win] = 0.0f;
    }
    // A probe-only call stops here with 1 and leaves the template and the buffer untouched.
    if (!build)
        return 1;

    for (int k = 0; k < 3; ++k) {
        t.search_scalars[k] = p.probe_search_scalars[k];
        t.search_align[k] = p.probe_search_align[k];
        t.search_zero[k] = p.probe_search_zero[k];
        t.search_clarity[k] = p.probe_search_clarity[k];
    }

    // Five small maps around candidate 0, the template turned by -12..+12 degrees.
    const int ra = s.ref_grid_width, rb = s.ref_grid_height;
    // Candidate 0 is both the turning centre and the centre of the cut.
    const int cx = t.tmpl_cand_x[0], cy = t.tmpl_cand_y[0];
    Scratch scratch;
    const float angles[KEX_SEARCH_MAP_COUNT] = {-12.0f, -6.0f, 0.0f, 6.0f, 12.0f};
    const float* turned[KEX_SEARCH_MAP_COUNT] = {};
    for (int m = 0; m < KEX_SEARCH_MAP_COUNT; ++m) {
        // The 0-degree map is t.ref_map itself, read here before decode_patches replaces it below.
        if (angles[m] == 0.0f) {
            turned[m] = t.ref_map;
            continue;
        }
        // Scratch memory holds the turned grids until return; rotate_window fills only the 25 x 25
        // cells around the centre, which covers the 24 x 16 cut.
        float* g = scratch.floats(grid_floats(ra, rb));
        if (!g || rotate_window(t.ref_map, g, ra, rb, static_cast<float>(cx), static_cast<float>(cy), angles[m], 1.0f) != 0)
            return -1;
        turned[m] = g;
    }
    for (int m = 0; m < KEX_SEARCH_MAP_COUNT; ++m) {
        float* map = t.search_maps[m];
        std::memset(map, 0, KEX_SEARCH_MAP_CELLS * sizeof(float));
        // Rows cy - 12 to cy + 11 and columns cx - 8 to cx + 7 give a 24 x 16 cut, 16 floats per
        // row; cells beyond the grid, or in its last row and column, stay 0.
        for (int y = std::max(cy - 12, 0); y <= std::min(cy + 11, rb - 2); ++y)
            for (int x = std::max(cx - 8, 0); x <= std::min(cx + 7, ra - 2); ++x)
                map[(y - (cy - 12)) * 16 + (x - (cx - 8))] = grid_cell(turned[m], ra, x, y);
        float energy = 0.0f;
        for (int i = 0; i < KEX_SEARCH_MAP_CELLS; ++i)
            energy += map[i] * map[i];
        // Scales each map to a sum of squares of about 384, a mean square of 1 over the 24 x 16
        // cells; the 0.0001 leaves an all-zero map at 0 instead of dividing by 0.
        const float k = std::sqrt(384.0f / (0.0001f + energy));
        for (int i = 0; i < KEX_SEARCH_MAP_CELLS; ++i)
            map[i] *= k;
    }

    // The body, and the map a reader will decode from it.
    std::uint8_t* header = s.template_buffer;
    std::uint8_t* body = s.template_buffer + KEX_HEADER_BYTES;
    int x0 = 0, y0 = 0;
    // encode_patches reads the original t.ref_map, so it must run before decode_patches overwrites
    // that map with what a reader rebuilds.
    if (encode_patches(body, &x0, &y0) != 0)
        return -1;
    header[kex_header::PATCH_X0] = low_byte(x0);
    header[kex_header::PATCH_Y0] = low_byte(y0);
    if (decode_patches(body, x0, y0) != 0)
        return -1;

    // Blocks at or beyond g.count keep a ring value of 0.
    for (float& v : t.search_ring)
        v = 0.0f;
    const BlockGrid& g = s.block_grid;
    // Ring values are computed only after the decode above.
    for (int k = 0; k < std::min(g.count, KEX_MAX_BLOCKS); ++k) {
        const int bx = g.origin_x + (k % g.cols) * g.step_x, by = g.origin_y + (k / g.cols) * g.step_y;
        if (local_band_spectrum(bx, by, &t.search_ring[k]) != 0)
            return -1;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Packing and unpacking

int pack_template(int type)
{
    KexEngineState& s = kex_state();
    const TemplateFeatures& t = s.tmpl;
    std::uint8_t* header = s.template_buffer;
    std::uint8_t* body = s.template_buffer + KEX_HEADER_BYTES;
    // A failing encoder returns -1 before any header byte changes; TYPE 3 relies on
    // build_search_block having already filled the body and the patch origin.
    switch (type) {
    case KEX_TYPE_MAP2BIT:
        if (encode_quantised(body) != 0)
            return -1;
        break;
    case KEX_TYPE_FOURIER:
        if (encode_fourier_blocks(body, KEX_FOURIER_BODY_BYTES) != 0)
            return -1;
        break;
    case KEX_TYPE_PATCHES: {
        int x0 = 0, y0 = 0;
        if (encode_patches(body, &x0, &y0) != 0)
            return -1;
        header[kex_header::PATCH_X0] = low_byte(x0);
        header[kex_header::PATCH_Y0] = low_byte(y0);
        break;
    }
    case KEX_TYPE_PATCHES_SEARCH:
        break;  // the search block's build wrote the body
    default:
        return -1;
    }
    // The shared header fields are written after the body, and only candidate 0's strength is
    // stored.
    copy_name(reinterpret_cast<char*>(header + kex_header::NAME), s.ref_name);
    header[kex_header::STRENGTH] = encode_strength(t.tmpl_cand_strength[0]);
    header[kex_header::REF_X] = low_byte(t.tmpl_ref_x);
    header[kex_header::REF_Y] = low_byte(t.tmpl_ref_y);
    for (int k = 0; k < KEX_CANDIDATES; ++k) {
        header[kex_header::CAND_X + k] = low_byte(t.tmpl_cand_x[k]);
        header[kex_header::CAND_Y + k] = low_byte(t.tmpl_cand_y[k]);
    }
    write_header_blocks(header, t.tmpl_blocks, KEX_MAX_BLOCKS);
    header[kex_header::SENSOR] = low_byte(s.ref_sensor);
    header[kex_header::TYPE] = low_byte(type);

    if (type == KEX_TYPE_PATCHES_SEARCH) {
        std::uint8_t* block = body + KEX_PATCH_BODY_BYTES;
        // Maps are stored as v * 32 + 128 clamped to 0..255, so values from -4 to about 3.97 keep
        // 1/32 steps; e.g. 1.5 is stored as 176.
        for (int m = 0; m < KEX_SEARCH_MAP_COUNT; ++m)
            for (int i = 0; i < KEX_SEARCH_MAP_CELLS; ++i)
                block[m * KEX_SEARCH_MAP_CELLS + i] =
                    static_cast<std::uint8_t>(clamp_byte(saturate_to_int(t.search_maps[m][i] * 32.0f + 128.0f)));
        put_floats(block + KEX_SEARCH_SCALARS, t.search_scalars, 3);
        put_floats(block + KEX_SEARCH_ALIGN, t.search_align, 3);
        put_floats(block + KEX_SEARCH_ZERO, t.search_zero, 3);
        put_floats(block + KEX_SEARCH_CLARITY, t.search_clarity, 3);
        // Ring values in 0..1 become bytes 0..255, and unpack_template divides them by 255 again.
        for (int k = 0; k < KEX_MAX_BLOCKS; ++k)
            block[KEX_SEARCH_RING + k] = static_cast<std::uint8_t>(clamp_byte(saturate_to_int(t.search_ring[k] * 255.0f)));
    }
    return 0;
}

int unpack_template()
{
    KexEngineState& s = kex_state();
    TemplateFeatures& t = s.tmpl;
    const std::uint8_t* header = s.template_buffer;
    const std::uint8_t* body = s.template_buffer + KEX_HEADER_BYTES;
    // Sensor and type are read first: configure_sensor must accept the sensor before the reference
    // grid sizes below are read, and a type above TYPE 3 fails.
    s.ref_sensor = header[kex_header::SENSOR];
    s.ref_type = header[kex_header::TYPE];
    if (configure_sensor(s.ref_sensor, KEX_SIDE_REFERENCE) != 0 || s.ref_type > KEX_TYPE_PATCHES_SEARCH)
        return -1;
    copy_name(s.ref_name, reinterpret_cast<const char*>(header + kex_header::NAME));

    t.tmpl_ref_x = header[kex_header::REF_X];
    t.tmpl_ref_y = header[kex_header::REF_Y];
    // The header has only candidate 0's strength, so the other two are reset to 0.
    t.tmpl_cand_strength[0] = decode_strength(header[kex_header::STRENGTH]);
    t.tmpl_cand_strength[1] = t.tmpl_cand_strength[2] = 0.0f;
    for (int k = 0; k < KEX_CANDIDATES; ++k) {
        t.tmpl_cand_x[k] = header[kex_header::CAND_X + k];
        t.tmpl_cand_y[k] = header[kex_header::CAND_Y + k];
    }
    read_header_blocks(header, t.tmpl_blocks, KEX_MAX_BLOCKS);

    const int a = s.ref_grid_width, b = s.ref_grid_height;
    switch (s.ref_type) {
    case KEX_TYPE_MAP2BIT:
        // The 2-bit levels are band-passed and RMS-normalised after decoding, as decode_patches
        // does for patch bodies.
        if (decode_quantised(body) != 0 || bandpass_filter(t.ref_map, a, b) != 0 || normalise_rms(t.ref_map, a, b) != 0)
            return -1;
        break;
    case KEX_TYPE_FOURIER:
        if (decode_fourier_blocks(body, KEX_FOURIER_BODY_BYTES) != 0)
            return -1;
        break;
    case KEX_TYPE_PATCHES:
        if (decode_patches(body, header[kex_header::PATCH_X0], header[kex_header::PATCH_Y0]) != 0)
            return -1;
        break;
    default: {
        // Only the search block: the body is decoded when the template is compared.
        const std::uint8_t* block = body + KEX_PATCH_BODY_BYTES;
        // This reverses pack_template's scaling as (byte - 128) / 32; t.ref_map is left for
        // decode_loaded_body.
        for (int m = 0; m < KEX_SEARCH_MAP_COUNT; ++m)
            for (int i = 0; i < KEX_SEARCH_MAP_CELLS; ++i)
                t.search_maps[m][i] = static_cast<float>(block[m * KEX_SEARCH_MAP_CELLS + i] - 128) * 0.03125f;
        get_floats(block + KEX_SEARCH_SCALARS, t.search_scalars, 3);
        get_floats(block + KEX_SEARCH_ALIGN, t.search_align, 3);
        get_floats(block + KEX_SEARCH_ZERO, t.search_zero, 3);
        get_floats(block + KEX_SEARCH_CLARITY, t.search_clarity, 3);
        // 0.003921569 is 1/255, undoing the * 255 of packing.
        for (int k = 0; k < KEX_MAX_BLOCKS; ++k)
            t.search_ring[k] = static_cast<float>(block[KEX_SEARCH_RING + k]) * 0.003921569f;
        break;
    }
    }
    return 0;
}

int check_template(const std::uint8_t* tmpl)
{
    if (!tmpl)
        return -1;
    // Reads only the caller's bytes and no engine state; an unknown sensor or a type above TYPE 3
    // fails.
    const int sensor = tmpl[kex_header::SENSOR], type = tmpl[kex_header::TYPE];
    const SensorGeometry* g = sensor_geometry(sensor);
    if (!g || type > KEX_TYPE_PATCHES_SEARCH)
        return -1;
    const std::uint8_t* body = tmpl + KEX_HEADER_BYTES;
    switch (type) {
    case KEX_TYPE_FOURIER:
        // The body is checked against the number of whole blocks in the sensor's grid; e.g. width
        // 64 and height 48 with a block of 16 give 4 * 3 = 12.
        return check_fourier_body(body, KEX_FOURIER_BODY_BYTES,
                                  (g->grid_width / KEX_FOURIER_BLOCK) * (g->grid_height / KEX_FOURIER_BLOCK));
    case KEX_TYPE_PATCHES:
    case KEX_TYPE_PATCHES_SEARCH:
        // The stored patch origin must fit the sensor's grid, the same rule decode_patches applies
        // when loading.
        if (!patch_area_fits(tmpl[kex_header::PATCH_X0], tmpl[kex_header::PATCH_Y0], g->patch_cols, g->patch_rows,
                             g->grid_width, g->grid_height))
            return -1;
        if (type == KEX_TYPE_PATCHES_SEARCH) {
            // The twelve floats from the scalars offset must all be finite; a NaN or infinity
            // there rejects the template.
            float v[12];
            get_floats(body + KEX_PATCH_BODY_BYTES + KEX_SEARCH_SCALARS, v, 12);
            for (float f : v)
                if (!std::isfinite(f))
                    return -1;
        }
        return 0;
    // Other types in range pass without a body check.
    default:
        return 0;
    }
}

// Rebuilds t.ref_map from the patch body and origin already in the template buffer, the decode
// that unpack_template leaves out for TYPE 3.
int decode_loaded_body()
{
    const std::uint8_t* header = kex_state().template_buffer;
    return decode_patches(header + KEX_HEADER_BYTES, header[kex_header::PATCH_X0], header[kex_header::PATCH_Y0]);
}

int load_template(const std::uint8_t* tmpl)
{
    KexEngineState& s = kex_state();
    // An uninitialised engine or a failed check returns -1 before the buffer is overwritten.
    if (!s.initialised || check_template(tmpl) != 0)
        return -1;
    // Only the size for this sensor and type is copied; the rest of the buffer keeps its earlier
    // bytes.
    const int bytes = template_size(tmpl[kex_header::SENSOR], tmpl[kex_header::TYPE]);
    std::memcpy(s.template_buffer, tmpl, static_cast<std::size_t>(bytes));
    return unpack_template();
}
