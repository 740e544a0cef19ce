// Internal interface of the template engine: the process-wide state, the
// sensor geometry and the grid tools shared by every stage. The exported C
// functions (kex_dll.h) are thin wrappers over these.
#ifndef KEX_ENGINE_H
#define KEX_ENGINE_H

#include <cstddef>
#include <cstdint>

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
// count the engine's live allocations.
void engine_fail_allocation(int nth);
long engine_live_allocations();
long engine_allocation_count();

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

    // Template sizes for comp_type and the configured sensor.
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
};

KexEngineState& kex_state();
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

#endif
