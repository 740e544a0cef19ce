// Internal interface of the template engine: the process-wide state, the
// sensor geometry and the grid tools shared by every stage. The exported C
// functions (kex_dll.h) are thin wrappers over these.
#ifndef KEX_ENGINE_H
#define KEX_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <fftw3.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "templates and dump files are little-endian byte images");

// ---------------------------------------------------------------------------
// Constants

constexpr int KEX_SENSOR_COUNT = 19;

constexpr int KEX_TYPE_MAP2BIT = 0;
constexpr int KEX_TYPE_FOURIER = 1;
constexpr int KEX_TYPE_PATCHES = 2;
constexpr int KEX_TYPE_PATCHES_SEARCH = 3;

constexpr int KEX_HEADER_BYTES = 64;
constexpr int KEX_BODY_AREA_BYTES = 3072;
constexpr int KEX_SEARCH_BLOCK_BYTES = 2004;
constexpr int KEX_TEMPLATE_BUFFER_BYTES = KEX_HEADER_BYTES + KEX_BODY_AREA_BYTES + KEX_SEARCH_BLOCK_BYTES;
constexpr int KEX_FOURIER_BODY_BYTES = 836;
constexpr int KEX_PATCH_BODY_BYTES = 284;
// Reported unchanged by kex_getsizes; nothing in the engine uses it.
constexpr int KEX_GETSIZES_RESERVED = 856;

constexpr int KEX_MAX_GRID_CELLS = 12544;   // (96 + 2) x 128, the largest grid
constexpr int KEX_BLOCK_MAP_CELLS = 832;    // (24 + 2) x 32
constexpr int KEX_SEARCH_MAP_CELLS = 384;   // 16 x 24
constexpr int KEX_SEARCH_MAP_COUNT = 5;
constexpr int KEX_PATCH_PIXELS = 25;        // 5 x 5
constexpr int KEX_CODEBOOK_ENTRIES = 512;
constexpr int KEX_VARIANTS = 27;
constexpr int KEX_LATTICE_POINTS = 25;
constexpr int KEX_SHIFTS = 49;
constexpr int KEX_PHASE_ENTRIES = 256;
constexpr int KEX_MAX_BLOCKS = 36;
constexpr int KEX_CANDIDATES = 3;
constexpr int KEX_NAME_BYTES = 16;

enum KexSide { KEX_SIDE_PROBE = 0, KEX_SIDE_REFERENCE = 1 };

// ---------------------------------------------------------------------------
// Numeric helpers

// The one float-to-int conversion for values that may be NaN or out of range:
// truncates toward zero, saturates at the int limits, NaN gives 0.
int saturate_to_int(double v);

// ---------------------------------------------------------------------------
// Allocation: every engine buffer comes from here (SIMD-aligned, so that the
// prepared transform plans may run on it) and goes back through engine_free.

void* engine_alloc(std::size_t bytes);
void engine_free(void* p);  // ignores null
float* engine_alloc_floats(std::size_t count);
int* engine_alloc_ints(std::size_t count);

// Test hooks: make the n-th allocation from now fail (0 switches it off), and
// count the engine's live allocations and bytes (the peak since the last reset).
void engine_fail_allocation(int nth);
long engine_live_allocations();
long engine_allocation_count();
std::size_t engine_live_bytes();
std::size_t engine_peak_bytes();
void engine_reset_peak_bytes();

// ---------------------------------------------------------------------------
// Sensor geometry

struct SensorGeometry {
    int raw_width, raw_height;
    int raw_header_bytes;
    int work_width, work_height;
    int window_width, window_height;
    int grid_width, grid_height;
    float width_mm, height_mm;
    int patch_cols, patch_rows;
    int patch_origin_mode;  // bit 0: columns by the candidates, bit 1: rows
};

enum class CentreMethod { Gradient, BrightBlocks, Deviation, ImageCentre };

struct ForegroundRule {
    float fraction, cap, floor;
};

struct BlockGrid {
    int count, cols, rows;
    int step_x, step_y;
    int origin_x, origin_y;
    int window;
};

// Null for a sensor outside 0..18.
const SensorGeometry* sensor_geometry(int sensor);
CentreMethod sensor_centre_method(int sensor);
ForegroundRule sensor_foreground_rule(int sensor);
float sensor_clarity_factor(int sensor);
int sensor_fill_value(int sensor);
bool sensor_clears_spectrum_row0(int sensor);

// ---------------------------------------------------------------------------
// Template header (64 bytes, little-endian; accessed through byte offsets
// because a caller's template need not be aligned)

struct KexTemplateHeader {
    std::int32_t ID;
    std::int32_t EID;
    std::int32_t PASSWORD;
    std::uint8_t SENSOR;
    std::uint8_t TYPE;
    char NAME[16];
    std::uint8_t FINGER;
    std::uint8_t ADMINLEVEL;
    std::uint8_t SCHEDULE;
    std::uint8_t SECURITY;
    std::uint8_t BLOCKS[18];
    std::uint8_t STRENGTH;
    std::uint8_t REF_X;
    std::uint8_t REF_Y;
    std::uint8_t CAND_X[3];
    std::uint8_t CAND_Y[3];
    std::uint8_t PATCH_X0;
    std::uint8_t PATCH_Y0;
    std::uint8_t reserved;
};
static_assert(sizeof(KexTemplateHeader) == KEX_HEADER_BYTES);

namespace kex_header {
constexpr int ID = 0, EID = 4, PASSWORD = 8, SENSOR = 12, TYPE = 13, NAME = 14, FINGER = 30,
              ADMINLEVEL = 31, SCHEDULE = 32, SECURITY = 33, BLOCKS = 34, STRENGTH = 52, REF_X = 53,
              REF_Y = 54, CAND_X = 55, CAND_Y = 58, PATCH_X0 = 61, PATCH_Y0 = 62;
}

// BLOCKS: value 2k in the low nibble of byte 34 + k, 2k + 1 in the high one.
int encode_block_value(float v);    // 0..15
float decode_block_value(int q);
void write_header_blocks(std::uint8_t* header, const float* values, int count);
void read_header_blocks(const std::uint8_t* header, float* values, int count);
std::uint8_t encode_strength(float strength);
float decode_strength(std::uint8_t byte);

// ---------------------------------------------------------------------------
// Feature records (filled by extraction and template loading)

struct ProbeFeatures {
    float* probe_smooth = nullptr;
    float* probe_quad = nullptr;
    float* probe_clarity = nullptr;
    float* probe_amplitude = nullptr;
    float* probe_mask = nullptr;
    float* probe_cos = nullptr;
    float* probe_sin = nullptr;
    float* block_c2 = nullptr;
    float* block_s2 = nullptr;
    float* block_mask = nullptr;
    int ref_x = 0, ref_y = 0;
    float cand_strength[KEX_CANDIDATES] = {};
    int cand_x[KEX_CANDIDATES] = {};
    int cand_y[KEX_CANDIDATES] = {};
    float probe_search_scalars[3] = {};
    float probe_search_align[3] = {};
    float probe_search_zero[3] = {};
    float probe_search_clarity[3] = {};
};

struct TemplateFeatures {
    float* ref_map = nullptr;
    float* ref_cos = nullptr;
    float* ref_sin = nullptr;
    float* ref_c2 = nullptr;
    float* ref_s2 = nullptr;
    float tmpl_blocks[KEX_MAX_BLOCKS] = {};
    float tmpl_cand_strength[KEX_CANDIDATES] = {};
    int tmpl_cand_x[KEX_CANDIDATES] = {};
    int tmpl_cand_y[KEX_CANDIDATES] = {};
    int tmpl_ref_x = 0, tmpl_ref_y = 0;
    float search_ring[KEX_MAX_BLOCKS] = {};
    float* search_maps[KEX_SEARCH_MAP_COUNT] = {};
    float search_scalars[3] = {};
    float search_align[3] = {};
    float search_zero[3] = {};
    float search_clarity[3] = {};
};

struct AlignmentTables {
    float* variant_angle = nullptr;    // 27
    float* variant_scale_x = nullptr;  // 27
    float* variant_scale_y = nullptr;  // 27
    int* point_x = nullptr;            // 25
    int* point_y = nullptr;            // 25
    int* shift_x = nullptr;            // 49
    int* shift_y = nullptr;            // 49
    float* variant_dx[KEX_VARIANTS] = {};  // 27 x 25
    float* variant_dy[KEX_VARIANTS] = {};  // 27 x 25
    float* phase_sin = nullptr;        // 256
    float* phase_cos = nullptr;        // 256
};

// Transform plans, made once per kind and size and reused on any array from
// engine_alloc (same alignment, same in-place setting).
enum class FftKind { Forward2d, Backward2d, HalfComplexForward, HalfComplexBackward };

struct FftPlanEntry {
    FftKind kind = FftKind::Forward2d;
    int w = 0, h = 0;  // 1-D plans: length in w, h = 1
    fftwf_plan plan = nullptr;
};

constexpr int KEX_PLAN_CACHE_SIZE = 48;

// ---------------------------------------------------------------------------
// Comparison records and work areas (matching, fine alignment, prescreen)

constexpr int KEX_WINDOW = 32;                                   // template window side
constexpr int KEX_WINDOW_FLOATS = (KEX_WINDOW + 2) * KEX_WINDOW;  // 1088
constexpr int KEX_WEIGHTS = 9;                                   // 3 x 3 block neighbourhood
constexpr int KEX_LOG_FLOATS = 8;                                // per block of the comparison log
constexpr int KEX_BEST_VARIANTS = 9;
constexpr int KEX_BEST_SHIFTS = 9;
constexpr int KEX_PRESCORE_COLS = 32, KEX_PRESCORE_ROWS = 64;
constexpr int KEX_PRESCORE_FLOATS = (KEX_PRESCORE_COLS + 2) * KEX_PRESCORE_ROWS;  // 2176
constexpr int KEX_ROTATION_LIMIT_MAX = 180;                      // degrees
constexpr int KEX_MAX_ANGLES = 2 * KEX_ROTATION_LIMIT_MAX / 6 + 1;  // 61

// Result of coarse_align for one candidate.
struct CoarseAlignment {
    float dx = 0.0f, dy = 0.0f;  // probe position minus candidate position, whole cells
    float angle = 0.0f;          // degrees, turning the template about the candidate
    float scale_x = 1.0f, scale_y = 1.0f;
    float strength = 0.0f;       // -1: no signal at any angle; 0: nothing qualified
};

// One block of a candidate's fine alignment, in processing order.
struct BlockRecord {
    int index = 0;         // block number in the block grid
    int x = 0, y = 0;      // centre, cells
    float distance = 0.0f; // from the candidate
    bool usable = false;
    int total_dx = 0, total_dy = 0;
    float angle = 0.0f;
    float scale_x = 1.0f, scale_y = 1.0f;      // clamped to [0.6, 1.5] for inheritance
    float chosen_sx = 1.0f, chosen_sy = 1.0f;  // as chosen
    float correlation = -1.0f;
    float block_value = 0.0f, evidence = 0.0f, ring = 0.0f, clarity = 0.0f, amplitude = 0.0f;
};

// The comparison's work areas: one block allocated by kex_init, carved up.
struct MatchWork {
    // Coarse alignment: template windows M, C2, S2 and the rotated R.
    float* window_m = nullptr;
    float* window_c2 = nullptr;
    float* window_s2 = nullptr;
    float* rotated = nullptr;
    float* response = nullptr;         // block response map (KEX_BLOCK_MAP_CELLS)
    float* position_scores = nullptr;  // scores of the last angle (dump only)
    float* padded_smooth = nullptr;    // probe_smooth with a zero margin
    double* mask_integral = nullptr;   // running sums of probe_mask
    float weight_a[KEX_WEIGHTS] = {}, weight_b[KEX_WEIGHTS] = {};
    // Fine alignment: probe windows P, Q, Ca, Sa (these two only at the lattice
    // points), template window T, G, G'.
    float* win_p = nullptr;
    float* win_q = nullptr;
    float* win_ca = nullptr;
    float* win_sa = nullptr;
    float* win_t = nullptr;
    float* win_g = nullptr;
    float* win_g2 = nullptr;
    float* score_table = nullptr;  // 27 x 49
    BlockRecord blocks[KEX_MAX_BLOCKS];
    float log[KEX_MAX_BLOCKS * KEX_LOG_FLOATS] = {};       // the candidate's
    float best_log[KEX_MAX_BLOCKS * KEX_LOG_FLOATS] = {};  // the comparison's
    bool best_log_valid = false;
    // Prescreen correlation: the kept probe window, its transform, the mask
    // window and five template maps; a call builds its probe window and mask
    // into the fresh pair first, and reuses the kept transform while they
    // equal the kept ones.
    float* prescore[8] = {};
    float* prescore_fresh_window = nullptr;
    float* prescore_fresh_mask = nullptr;
    bool prescore_cached = false;
};

// Work arena: one block from kex_init that the Scratch buffers of a comparison
// are carved from, last in first out. A request it cannot hold falls back to
// engine_alloc.
constexpr std::size_t KEX_WORK_ARENA_BYTES = 12 * KEX_MAX_GRID_CELLS * sizeof(float);

struct WorkArena {
    std::uint8_t* base = nullptr;
    std::size_t top = 0;         // bytes in use
    std::size_t high_water = 0;  // most bytes ever in use (tests, sizing)
    int scopes = 0;              // open WorkScopes
};

// ---------------------------------------------------------------------------
// The engine's one state record

struct KexEngineState {
    // Settings (survive kex_finish).
    int comp_type = 0;
    int rot_limit_deg = 30;
    int early_reject = 0;
    float stop_score = 10.0f;
    int dump_enabled = 0;
    int log_mode = 0;
    char probe_name[KEX_NAME_BYTES] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', '\0'};
    char ref_name[KEX_NAME_BYTES] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                     ' ', ' ', ' ', ' ', ' ', ' ', ' ', '\0'};

    // Band limits of the band-pass filter, in cycles per cell.
    float band_low = 0.16f;
    float band_high = 0.5f;

    // Probe geometry (configure_sensor, probe side).
    int probe_sensor = 0;
    int raw_width = 0, raw_height = 0, raw_pixels = 0;
    int work_width = 0, work_height = 0;
    int window_width = 0, window_height = 0;
    float width_mm = 0.0f, height_mm = 0.0f;
    int raw_header_bytes = 0;
    int grid_width = 0, grid_height = 0, probe_cells = 0;

    // Reference side (both sides set it).
    int ref_sensor = 0;
    int ref_grid_width = 0, ref_grid_height = 0, ref_cells = 0;
    int patch_cols = 0, patch_rows = 0, patch_origin_mode = 0;
    BlockGrid block_grid = {};

    // TYPE of the template the reference side describes: the last one loaded,
    // or comp_type after a probe-side configuration (a build). comp_type itself
    // changes only through kex_setcomp.
    int ref_type = 0;

    // Template sizes for the configured sensor: the probe side's for comp_type,
    // the reference side's for ref_type.
    int header_bytes = KEX_HEADER_BYTES;
    int body_bytes = 0, search_bytes = 0, template_bytes = 0;

    ProbeFeatures probe;
    TemplateFeatures tmpl;
    AlignmentTables tables;
    float* codebook[KEX_PATCH_PIXELS] = {};  // one array of 512 entries per patch pixel

    std::uint8_t template_buffer[KEX_TEMPLATE_BUFFER_BYTES] = {};

    bool initialised = false;  // work arrays and prepared plans exist
    bool codebook_built = false;
    bool tables_built = false;

    FftPlanEntry plans[KEX_PLAN_CACHE_SIZE] = {};
    int plan_count = 0;

    // Comparison work areas and the arena, allocated with the work arrays.
    float* match_area = nullptr;
    float* arena_block = nullptr;
    MatchWork work;
    WorkArena arena;
};

KexEngineState& kex_state();
// kex_setname's copy into probe_name or ref_name: the name's first 12
// characters, NUL-filled to 12; positions 12..14 kept, 15 the terminator.
void store_name(char* target, const char* name);
// A value stretched to a byte: trunc((v - lo) x factor x 255) held in 0..255.
std::uint8_t stretch_byte(float v, float lo, float factor);
// Releases everything and returns the state to its values at load (tests).
void kex_reset_state();

int init_engine_state();   // 0, or -1 with nothing allocated
void free_engine_state();  // releases work arrays and plans, clears the marks
void init_engine_tables();
void build_patch_codebook();
void build_alignment_tables();

// ---------------------------------------------------------------------------
// Sensor geometry and frame preparation

int configure_sensor(int sensor, int side);
int relayout_frame(std::uint8_t* frame);
int find_centre(const std::uint8_t* image, int work_width, int work_height, int* cx, int* cy);
int find_centre_gradient(int* cx, int* cy, const float* half);  // half: 120 x 160
void set_block_grid();
float mean_of(const float* values, int n);
float deviation_of(const float* values, int n);

// ---------------------------------------------------------------------------
// Spectral grid tools. Grids are (w + 2) x h floats, row stride w + 2.

// dir > 0: forward real-to-complex, else backward; scaled by 1/(w h) unless
// no_norm. -1 for a bad size or when no plan can be made.
int fft2d_real(float* grid, int w, int h, int dir, int no_norm);
// 1-D half-complex transform of length n (dir > 0: R2HC, else HC2R), from in
// to out (both n floats, distinct); unnormalised.
int fft1d_halfcomplex(const float* in, float* out, int n, int dir);
int make_disc_mask(int* mask, float r, int w, int h);
int bandpass_filter(float* grid, int w, int h);
int spectral_gradient(const float* grid, float* out_x, float* out_y, int w, int h);
int resample_window_to_grid(const std::uint8_t* image, float* grid, int window_w, int window_h,
                            const int* cx, const int* cy);
void taper_edges(float* grid, int w, int h, int n);
int box_filter7(float* grid, int w, int h);
int normalise_local_contrast(float* grid, float* amp, int w, int h);
int normalise_rms(float* grid, int w, int h);
void histogram_normalise(float* grid, int w, int h);
int smooth_along_orientation(const float* in, float* out, const float* cos_map, const float* sin_map);
void grid_statistics(const float* grid, int w, int h, float* minimum, float* maximum, float* mean,
                     float* deviation);
int local_band_spectrum(int x, int y, float* out);
int copy_floats(const float* source, float* destination, const int* count);

// Unit vector (cos t, sin t), cos t >= 0, of the doubled-angle vector
// (c2, s2) ~ (cos 2t, sin 2t), not both 0; (0, 1) when the normalised c2 + 1
// is not above 0. In double precision: near horizontal ridges (c2 close to
// -1) single precision loses the vector's length.
void half_angle_vector(float c2, float s2, float* cos_t, float* sin_t);

// Bilinear sample at (x, y), the position held inside the w x h cells.
float bilinear_sample(const float* grid, int w, int h, float x, float y);

inline float& grid_cell(float* grid, int w, int x, int y)
{
    return grid[static_cast<std::size_t>(y) * (w + 2) + x];
}
inline float grid_cell(const float* grid, int w, int x, int y)
{
    return grid[static_cast<std::size_t>(y) * (w + 2) + x];
}
inline std::size_t grid_floats(int w, int h) { return static_cast<std::size_t>(w + 2) * h; }

// Owns the work buffers of one operation and frees them on every return path.
// While a WorkScope is open (a comparison), the buffers come from the work
// arena that kex_init allocated, so that a comparison allocates nothing; they
// go back when the Scratch ends.
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch();
    float* floats(std::size_t n) { return static_cast<float*>(take(n * sizeof(float))); }
    // Cleared floats: grids whose pad columns are read or dumped start defined.
    float* zeroed_floats(std::size_t n);
    int* ints(std::size_t n) { return static_cast<int*>(take(n * sizeof(int))); }
    std::uint8_t* bytes(std::size_t n) { return static_cast<std::uint8_t*>(take(n)); }
    bool ok() const { return ok_; }

private:
    void* take(std::size_t bytes);
    static constexpr int kCapacity = 24;
    void* items_[kCapacity] = {};
    int count_ = 0;
    bool ok_ = true;
    // The arena span this Scratch took: [arena_mark_, arena_end_).
    bool arena_used_ = false;
    std::size_t arena_mark_ = 0, arena_end_ = 0;
};

// Opens the arena for the Scratch buffers made until it closes (nests).
class WorkScope {
public:
    WorkScope();
    ~WorkScope();
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;
};

// ---------------------------------------------------------------------------
// Dump files: "finger/<name>" under the current working folder, which the
// engine never creates. Only while dump_enabled; a failed open or write
// switches dumping off and the work goes on. Closed on destruction.

constexpr const char* KEX_DUMP_FOLDER = "finger";

class DumpFile {
public:
    DumpFile(const char* name, const char* mode);
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;
    ~DumpFile() { close(); }
    bool active() const { return file_ != nullptr; }
    void write_int(int v);
    void write_float(float v);
    void write_floats(const float* v, std::size_t n);
    void close();

private:
    void write_bytes(const void* p, std::size_t n);
    std::FILE* file_ = nullptr;
};

// ---------------------------------------------------------------------------
// Feature extraction

// One working image to the probe's features (and, with build, a template of
// `type` in template_buffer; type must then be comp_type). 1, or -1.
int extract_features(const std::uint8_t* image, int work_width, int work_height, int* cx, int* cy,
                     int* spare, float* foreground, float* quality, int compute, int build, int type);
// Refines probe_mask from the local amplitude; the foreground percentage of n.
int foreground_area(const float* amp, int n, float* foreground);
// Orientation across the ridges of a w x h grid; the amplitude goes to
// probe_amplitude. quad may be null. 0, or -1 (outputs unchanged).
int orientation_field(const float* grid, int w, int h, float* quad, float* cos_map, float* sin_map,
                      float* c2, float* s2);
// Clarity map and quality percentage of n; clears smooth outside the mask.
int ridge_quality(const float* grid, float* smooth, float* clarity, int n, float* quality);
// Block maps, reference point and candidates from the probe grid's maps.
// c2 and s2 are smoothed once more in place.
int block_orientation(float* c2, float* s2, const float* clarity);
// The matcher's block maps (block_c2, block_s2, block_mask) from the twice
// smoothed doubled-angle maps of the probe grid: every 4th cell, masked by
// probe_mask.
void fill_block_maps(const float* c2, const float* s2);

constexpr int KEX_CORE_BLOCKS = 32;                          // 32 x 32 blocks of 4 cells
constexpr int KEX_CORE_STRIDE = KEX_CORE_BLOCKS + 2;         // rows of 34 floats
constexpr int KEX_CORE_CELLS = KEX_CORE_BLOCKS * KEX_CORE_STRIDE;  // 1088

// Block arrays are 32 rows of 34 floats.
int locate_reference_point(const float* c, const float* s, const float* flags);
void find_reference_points(const float* c, const float* s, const float* valid);
// Template block values from probe_clarity and probe_mask on the block grid.
void compute_block_values();

// ---------------------------------------------------------------------------
// Geometry

int rotate_window(const float* src, float* dst, int w, int h, float cx, float cy, float angle_deg,
                  float scale);
// dst cleared (w at most 96); every cell with margin <= x < w - margin, margin <= y < h - margin
// samples src bilinearly at (cx + (cos a (x - cx) - sin a (y - cy)) / sx,
// cy + (sin a (x - cx) + cos a (y - cy)) / sy); cells beyond src read as 0.
void rotate_grid(const float* src, float* dst, int w, int h, float cx, float cy, float angle_deg,
                 float scale_x, float scale_y, int margin);
// Template point (x, y) to the probe: x := trunc(cx + (sin a (y - cy) + cos a (x - cx)) / sx
// - tx + 0.5), y likewise, each clamped into the grid; false when a clamp applied.
bool rotate_point(int* x, int* y, int w, int h, int cx, int cy, float tx, float ty, float angle_deg,
                  float scale_x, float scale_y);

// Quickselect (Hoare, median of three) on the index array: afterwards its
// first k entries index the k smallest (largest) of value[index[0..n-1]] and
// entry k - 1 the k-th. NaN values rank last; k <= 0 does nothing.
void select_smallest(int k, int n, int* index, const float* value);
void select_largest(int k, int n, int* index, const float* value);

// ---------------------------------------------------------------------------
// Matching: the loaded template (ref_type, TemplateFeatures) against the
// probe's features on the same grid

// Floats of the comparison work areas, and how they are laid out in them.
std::size_t match_area_floats();
void carve_match_area(float* area, MatchWork& work);

// Compares the probe with the template loaded last: *score in 0..1.5. 0, or -1
// when the engine is not initialised, the grids differ (adapt_geometry first),
// or a step fails (decoding a TYPE 3 body, orientation_field,
// local_band_spectrum); after -1 *score is unchanged.
int match_template(float* score);
// Moves the probe's maps onto the template's grid (the probe side keeps it
// until the next extraction). 0, or -1 with the maps unchanged.
int adapt_geometry();

// The coarse alignment's angle list for a rotation limit (used clamped to
// 0..180): -L, -L + 6, ... up to L. Returns the count (at most 61).
int coarse_angles(int limit_deg, int* angles);
// Coarse alignment of candidate 1..3; the template's orientation maps must be
// current (match_template computes a TYPE 0/1 template's once).
void coarse_align(int candidate, CoarseAlignment* out);
// Nine weight pairs of the 3 x 3 block neighbourhood (work.weight_a/_b) from
// the template's doubled-angle windows of w x h cells turned by angle_deg.
void reference_weights(const float* c2win, const float* s2win, int w, int h, int spacing, float angle_deg);
// The weights against the probe's block maps: the response map
// ((grid_width / 4 + 2) x grid_height / 4), its peak and the peak's cell.
void reference_response(float* response_map, float* peak, int* peak_x, int* peak_y);

// ---------------------------------------------------------------------------
// Fine alignment and score

// Candidate 1..3 after its coarse alignment: *score the candidate's score
// (with early rejection the running score it was abandoned at), *best raised
// to it when higher (with the candidate's comparison log).
void fine_match(int candidate, const CoarseAlignment* coarse, float* score, float* best);
// Nine variants (into variants) with nine shifts each (into shifts, 9 per
// variant) from the 27 x 49 score table over G and the probe windows.
void affine_correlation_search(const float* g, const float* p, const float* q, const float* ca, const float* sa,
                               float* score_table, int* variants, int* shifts, int variant_count,
                               int shift_count);
// The first listed shift (shift numbers 0..48) with the largest positive raw
// correlation of P against G (list position 0 when none is positive) and its
// normalised correlation (0 when a window has no energy).
void best_shift(const float* p, const float* g, const int* shifts, int n, float* correlation, int* position);
// One block's local alignment on the work area's windows (win_t, win_p,
// win_q, win_ca, win_sa) around the estimate (angle, sx, sy) with its shift
// (kx, ky): the best correlation V and the angle, scales and shift that gave
// it; V 0 keeps the estimate, its shift counted again.
struct LocalChoice {
    float correlation = 0.0f;
    float angle = 0.0f, sx = 1.0f, sy = 1.0f;
    int shift_x = 0, shift_y = 0;
};
// Step by step: affine_correlation_search, then best_shift per variant in the
// order the search returns them.
void align_block_step_by_step(float angle, float sx, float sy, int kx, int ky, LocalChoice* out);
// By values: the same choice whenever the values decide it; false, with
// nothing decided, when equal values would leave it to the order of a
// selection (fine_match then goes step by step).
bool align_block_by_values(float angle, float sx, float sy, int kx, int ky, LocalChoice* out);
// The processing order of the blocks around candidate (cx, cy): nearest first,
// equal distances in block-grid order. Fills count block numbers.
int block_order(int cx, int cy, int* order, float* distance);
// Evidence of one usable block: V against the expected true and false
// correlations for block value a, ring value r, mean clarity c, distance d,
// amplitude term z (a, r, c raised to their floors first).
float block_evidence(float v, float a, float r, float c, float d, float z);
// Running score of the early rejection and its threshold for the TYPE.
float running_score(float evidence_sum, float ring_sum, float block_sum, int used, int block_count);
float rejection_threshold(int type, int used);
// Final score of a candidate (0 with fewer than 3 usable blocks, clamped to 0..1.5).
float candidate_score(float evidence_sum, float ring_sum, float block_sum, int used, int block_count);
// Appends the comparison log (block_count x 8 floats) to "true.dat" or
// "false.dat" by the names' first 7 and 5 characters; a failed open or write
// sets log_mode to 0.
void write_comparison_log(const float* log, int block_count);

// ---------------------------------------------------------------------------
// 1:N prescreen

constexpr int KEX_PRESCREEN_KEEP = 33;  // nearest by distance, then correlated
constexpr int KEX_PRESCREEN_FULL = 3;   // best correlated, then compared in full

// Quadratic-form distance of a TYPE 3 template's search features from the
// probe's; -1 when the loaded template is not TYPE 3.
float prescreen_distance();
// The same distance straight from a caller's template bytes, without loading
// or touching any state: 0 with *distance set when the template is loadable,
// TYPE 3 and on the probe's grid; -1 otherwise (it must not enter the
// selection).
int template_prescreen_distance(const std::uint8_t* tmpl, float* distance);
// FFT correlation of the loaded TYPE 3 template's five search maps with the
// probe around the expected position: 0 or more (0 over too little foreground).
float correlation_prescore();

// The `capacity` nearest (index, distance) pairs of a stream, in fixed memory.
// Equal distances keep the lower index; NaN ranks after every number.
class NearestSelection {
public:
    explicit NearestSelection(int capacity = KEX_PRESCREEN_KEEP);
    void offer(int index, float distance);
    int size() const { return size_; }
    // The kept indices, nearest first; returns their count.
    int take_sorted(int* indices) const;

private:
    bool before(int a, int b) const;  // heap slots: a nearer than b
    int capacity_;
    int size_ = 0;
    int index_[KEX_PRESCREEN_KEEP] = {};
    float distance_[KEX_PRESCREEN_KEEP] = {};
};

// The exports' frame preparation: the probe side configured for `sensor`, a
// copy of the raw frame re-laid out and extracted (build and type as for
// extract_features); the quality percentage and the largest candidate
// strength out. 0, or -1 with the outputs untouched.
int prepare_frame(const std::uint8_t* frame, int sensor, int build, int type, float* quality, float* strength);
// Loads a template and compares it with the probe's features, moving them onto
// the template's grid when it differs. 0, or -1.
int compare_with_probe(const std::uint8_t* tmpl, float* score);
// The TYPE 3 prescreen of a search over the probe extracted last: the marked
// (marks[i] < -0.5), non-null, comparable templates (TYPE 3 on the probe's
// grid) streamed into the selection of the 33 nearest (nearest first into
// `nearest` when not null, their count into *nearest_count), then the up to 3
// of those that correlate best into `chosen`. Returns how many were chosen, or
// -1 when a load fails.
int search_prescreen(const std::uint8_t* const* templates, int count, const float* marks, int* nearest,
                     int* nearest_count, int* chosen);

// ---------------------------------------------------------------------------
// Templates: packing, loading and the body codecs

constexpr int KEX_FOURIER_BLOCK = 32;
constexpr int KEX_RING_POSITIONS = 362;
constexpr int KEX_SPECTRUM_POSITIONS = 544;  // 32 rows x 17 columns
constexpr int KEX_MAX_FOURIER_BLOCKS = 12;
constexpr int KEX_MAX_FLAGS = KEX_MAX_FOURIER_BLOCKS * KEX_RING_POSITIONS;  // 4344
constexpr int KEX_PLAIN_FLAG_STREAM_BYTES = 544;
constexpr int KEX_MAX_PATCHES = 252;

// Search block behind a TYPE 3 body: five 16 x 24 maps of bytes, then these
// (byte offsets in the block): 3 scalars, 3 alignment values, 3 zeros and 3
// clarities (floats), 36 ring values (bytes).
constexpr int KEX_SEARCH_SCALARS = 1920;
constexpr int KEX_SEARCH_ALIGN = 1932;
constexpr int KEX_SEARCH_ZERO = 1944;
constexpr int KEX_SEARCH_CLARITY = 1956;
constexpr int KEX_SEARCH_RING = 1968;

// Template bytes of a sensor and TYPE; 0 when either is out of range.
int template_size(int sensor, int type);
int check_template(const std::uint8_t* tmpl);
int load_template(const std::uint8_t* tmpl);
// The patch body of the template in template_buffer (a TYPE 3 load reads only
// its search block) into ref_map and the orientation maps. 0, or -1.
int decode_loaded_body();
int unpack_template();
int pack_template(int type);

int encode_quantised(std::uint8_t* body);
int decode_quantised(const std::uint8_t* body);

int patch_orientation(int entry);
void patch_class_vector(int cls, float* c2, float* s2);
// The class vector of cell (dx, dy) of a quad of patch centres (5 cells
// apart), bilinear between its corners' vectors vc, vs: corners (0, 0),
// (0, 1), (1, 0), (1, 1), summed in that order.
void spread_class_vector(const float* vc, const float* vs, int dx, int dy, float* c2, float* s2);
void pack_patch_indices(const int* indices, int count, std::uint8_t* body);
void unpack_patch_indices(const std::uint8_t* body, int count, int* indices);
// Best codebook entry of the 5 x 5 patch (row-major 25 values) for the
// orientation across the ridges (cos, sin).
int best_patch_entry(const float* patch, float cos_v, float sin_v);
int encode_patches(std::uint8_t* body, int* x0, int* y0);
int decode_patches(const std::uint8_t* body, int x0, int y0);
void deblock_patches(const float* patched, float* ref_map, int w, int h, int half_length,
                     const int* indices, int x0, int y0);
// Probe search features, and with build the template's search block data and
// TYPE 3 body. 1, or -1.
int build_search_block(int build);

// Flag stream of the Fourier body: returns L (bytes), the stream written to
// out (up to 544 bytes, unused bits 0).
int encode_flag_stream(const std::uint8_t* flags, int count, std::uint8_t* out);
// Reads `count` flags from a stream of `length` bytes: 0, or -1 when they run
// past it.
int decode_flag_stream(const std::uint8_t* stream, int length, int count, std::uint8_t* flags);
// Ring mask of a block spectrum position (row x 17 + column).
bool fourier_ring_position(int position);
// A retained coefficient's byte: 3-bit magnitude code over the block's
// smallest retained magnitude m, 5-bit phase code; and what they decode to.
int fourier_magnitude_code(float magnitude, float m);
int fourier_phase_code(float phase);
float fourier_magnitude(int code, float m);
float fourier_phase(int code);
// Checks a TYPE 1 body of `blocks` blocks: 0 when decodable.
int check_fourier_body(const std::uint8_t* body, int length, int blocks);
// From ref_map; `passes` (may be null) receives the rate control's passes.
int encode_fourier_blocks(std::uint8_t* body, int length, int* passes = nullptr);
int decode_fourier_blocks(const std::uint8_t* body, int length);
// Bound on the rate control's passes: beyond it the threshold no longer moves.
constexpr int KEX_FOURIER_MAX_PASSES = 200;

#endif
