// Engine state, its lifetime, the settings, the lookup tables and the
// template header accessors.
#include "kex_dll.h"
#include "kex_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

namespace {

// The one engine state that every function here reads and writes; kex_reset_state replaces it with
// a value-initialised copy.
KexEngineState g_state;

// These allocation counters cover only engine_alloc and engine_free. g_live_bytes counts the bytes
// callers asked for, without the size prefix.
long g_live_allocations = 0;
long g_allocation_count = 0;
std::size_t g_live_bytes = 0;
std::size_t g_peak_bytes = 0;
// When positive, counts down one step per engine_alloc call; the call that brings it to zero
// returns null.
int g_fail_countdown = 0;

// Every engine block carries its size in front, so that the live bytes can be
// counted; the prefix keeps the block's alignment (the transform plans rely on
// it being the same for every block).
constexpr std::size_t kSizePrefix = 64;

// Leaves the slot null when the allocation fails. Because every caller releases through the same
// slots, a partly failed setup can be undone by releasing every slot.
template <typename T>
bool alloc_into(T*& slot, std::size_t count)
{
    slot = static_cast<T*>(engine_alloc(count * sizeof(T)));
    return slot != nullptr;
}

template <typename T>
void release(T*& slot)
{
    engine_free(slot);
    slot = nullptr;
}

// Every work array of the state, so that allocation and release walk one list.
template <typename F>
void for_each_float_array(KexEngineState& s, F&& f)
{
    // The same walk serves allocation, clearing and release, so each lambda gets the slot by
    // reference together with its element count.
    ProbeFeatures& p = s.probe;
    for (float** a : {&p.probe_smooth, &p.probe_quad, &p.probe_clarity, &p.probe_amplitude,
                      &p.probe_mask, &p.probe_cos, &p.probe_sin})
        f(*a, KEX_MAX_GRID_CELLS);
    TemplateFeatures& t = s.tmpl;
    for (float** a : {&t.ref_map, &t.ref_cos, &t.ref_sin, &t.ref_c2, &t.ref_s2})
        f(*a, KEX_MAX_GRID_CELLS);
    for (float** a : {&p.block_c2, &p.block_s2, &p.block_mask})
        f(*a, KEX_BLOCK_MAP_CELLS);
    for (float*& a : t.search_maps)
        f(a, KEX_SEARCH_MAP_CELLS);
    for (float*& a : s.codebook)
        f(a, KEX_CODEBOOK_ENTRIES);
    AlignmentTables& at = s.tables;
    for (float** a : {&at.variant_angle, &at.variant_scale_x, &at.variant_scale_y})
        f(*a, KEX_VARIANTS);
    for (int i = 0; i < KEX_VARIANTS; ++i) {
        f(at.variant_dx[i], KEX_LATTICE_POINTS);
        f(at.variant_dy[i], KEX_LATTICE_POINTS);
    }
    for (float** a : {&at.phase_sin, &at.phase_cos})
        f(*a, KEX_PHASE_ENTRIES);
    f(s.match_area, match_area_floats());
    // The arena is sized in bytes but kept as a float array, so its count is KEX_WORK_ARENA_BYTES
    // divided by sizeof(float).
    f(s.arena_block, KEX_WORK_ARENA_BYTES / sizeof(float));
}

template <typename F>
void for_each_int_array(KexEngineState& s, F&& f)
{
    AlignmentTables& at = s.tables;
    for (int** a : {&at.point_x, &at.point_y})
        f(*a, KEX_LATTICE_POINTS);
    for (int** a : {&at.shift_x, &at.shift_y})
        f(*a, KEX_SHIFTS);
}

}  // namespace

// Defined with the transforms; makes the prepared plans and destroys all plans.
int prepare_fixed_plans();
void destroy_all_plans();

// NaN becomes 0 and values past either int limit clamp to that limit. Anything else is truncated
// toward zero, so 3.9 gives 3 and -3.9 gives -3.
int saturate_to_int(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Example of the test countdown: after engine_fail_allocation(3), the first two calls succeed and
// the third returns null. The countdown is then zero again, so later calls succeed.
void* engine_alloc(std::size_t bytes)
{
    if (g_fail_countdown > 0 && --g_fail_countdown == 0)
        return nullptr;
    // A zero-byte request still gets a real, distinct block, so engine_free can read its prefix.
    if (bytes == 0)
        bytes = 1;
    // Rejects sizes where adding the prefix would wrap around size_t.
    if (bytes > std::numeric_limits<std::size_t>::max() - kSizePrefix)
        return nullptr;
    // fftwf_malloc returns memory aligned for FFTW, and stepping past a 64-byte prefix keeps that
    // alignment for the caller.
    auto* block = static_cast<std::uint8_t*>(fftwf_malloc(bytes + kSizePrefix));
    if (!block)
        return nullptr;
    // The requested size sits in the first bytes of the prefix, and engine_free reads it back to
    // adjust g_live_bytes.
    std::memcpy(block, &bytes, sizeof bytes);
    ++g_live_allocations;
    ++g_allocation_count;
    g_live_bytes += bytes;
    g_peak_bytes = std::max(g_peak_bytes, g_live_bytes);
    return block + kSizePrefix;
}

void engine_free(void* p)
{
    if (!p)
        return;
    // Valid only for pointers that engine_alloc returned, since it steps back over the prefix that
    // engine_alloc wrote.
    auto* block = static_cast<std::uint8_t*>(p) - kSizePrefix;
    std::size_t bytes;
    std::memcpy(&bytes, block, sizeof bytes);
    --g_live_allocations;
    g_live_bytes -= bytes;
    fftwf_free(block);
}

float* engine_alloc_floats(std::size_t count)
{
    return static_cast<float*>(engine_alloc(count * sizeof(float)));
}

int* engine_alloc_ints(std::size_t count)
{
    return static_cast<int*>(engine_alloc(count * sizeof(int)));
}

// A negative or zero nth turns the injected failure off.
void engine_fail_allocation(int nth) { g_fail_countdown = nth > 0 ? nth : 0; }
long engine_live_allocations() { return g_live_allocations; }
long engine_allocation_count() { return g_allocation_count; }
std::size_t engine_live_bytes() { return g_live_bytes; }
std::size_t engine_peak_bytes() { return g_peak_bytes; }
// Lets a caller measure the peak of a later phase starting from the current live total.
void engine_reset_peak_bytes() { g_peak_bytes = g_live_bytes; }

KexEngineState& kex_state() { return g_state; }

float* Scratch::zeroed_floats(std::size_t n)
{
    float* p = floats(n);
    if (p)
        std::memset(p, 0, n * sizeof(float));
    return p;
}

namespace {

// Arena blocks keep the alignment the prepared transform plans were made for.
constexpr std::size_t kArenaAlign = 64;

// Rounds up to a multiple of 64: 100 bytes becomes 128, and 128 stays 128.
std::size_t aligned_size(std::size_t bytes) { return (bytes + kArenaAlign - 1) / kArenaAlign * kArenaAlign; }

// A span of the open arena, or null (no scope open, or too little room).
void* arena_take(std::size_t bytes, std::size_t* start)
{
    WorkArena& a = g_state.arena;
    // A zero-byte request still takes one 64-byte step, so every span has its own start.
    const std::size_t n = aligned_size(bytes == 0 ? 1 : bytes);
    // Comparing against the remaining room, rather than computing top + n, cannot overflow while
    // top stays within the arena.
    if (a.scopes <= 0 || !a.base || n > KEX_WORK_ARENA_BYTES - a.top)
        return nullptr;
    *start = a.top;
    a.top += n;
    if (a.top > a.high_water)
        a.high_water = a.top;
    return a.base + *start;
}

}  // namespace

void* Scratch::take(std::size_t bytes)
{
    // A full item list refuses even arena spans, and ok_ records the failure for the caller.
    if (count_ == kCapacity) {
        ok_ = false;
        return nullptr;
    }
    // A span continues this Scratch's own when nothing was taken above it
    // meanwhile; otherwise the heap serves, so that releases stay in order.
    std::size_t start = 0;
    const WorkArena& a = g_state.arena;
    void* p = nullptr;
    // Either this is the Scratch's first arena span, or the arena top still sits at its last end,
    // so the new span is contiguous with its earlier ones.
    if (!arena_used_ || a.top == arena_end_)
        p = arena_take(bytes, &start);
    if (p) {
        // arena_mark_ keeps the start of the first span, so the destructor can rewind over every
        // span at once.
        if (!arena_used_)
            arena_mark_ = start;
        arena_used_ = true;
        arena_end_ = a.top;
        return p;
    }
    // Heap blocks are remembered in items_ so the destructor can free them.
    p = engine_alloc(bytes);
    if (!p) {
        ok_ = false;
        return nullptr;
    }
    items_[count_++] = p;
    return p;
}

Scratch::~Scratch()
{
    for (int i = 0; i < count_; ++i)
        engine_free(items_[i]);
    // Handed back only from the top; a span below a live one returns when the
    // scope closes.
    WorkArena& a = g_state.arena;
    // Rewinds only when no later span sits above this Scratch's; otherwise the space comes back
    // when the last WorkScope closes.
    if (arena_used_ && a.top == arena_end_)
        a.top = arena_mark_;
}

// Scopes nest, and arena_take hands out nothing while the count is zero.
WorkScope::WorkScope() { ++g_state.arena.scopes; }

WorkScope::~WorkScope()
{
    WorkArena& a = g_state.arena;
    // Closing the outermost scope returns the whole arena at once. The clamp keeps an extra close
    // from driving the count negative.
    if (--a.scopes <= 0) {
        a.scopes = 0;
        a.top = 0;
    }
}

// ---------------------------------------------------------------------------
// Dump files

DumpFile::DumpFile(const char* name, const char* mode)
{
    // Once dump_enabled is cleared by any failure, later dump files are not even opened.
    if (!g_state.dump_enabled || !name || !mode)
        return;
    std::string path = KEX_DUMP_FOLDER;
    path += '/';
    path += name;
    file_ = std::fopen(path.c_str(), mode);
    // A failed open turns dumping off for the whole engine, not only for this file.
    if (!file_)
        g_state.dump_enabled = 0;
}

void DumpFile::write_bytes(const void* p, std::size_t n)
{
    if (!file_ || n == 0)
        return;
    // A short write also turns dumping off and closes the file, so later writes to this object do
    // nothing.
    if (std::fwrite(p, 1, n, file_) != n) {
        g_state.dump_enabled = 0;
        close();
    }
}

void DumpFile::write_int(int v)
{
    // Always writes exactly four bytes in host byte order, whatever the width of int.
    const std::int32_t x = v;
    write_bytes(&x, sizeof x);
}

void DumpFile::write_float(float v) { write_bytes(&v, sizeof v); }

void DumpFile::write_floats(const float* v, std::size_t n)
{
    if (v)
        write_bytes(v, n * sizeof(float));
}

void DumpFile::close()
{
    if (!file_)
        return;
    // A dump that could not be flushed is as good as a failed write.
    if (std::fclose(file_) != 0)
        g_state.dump_enabled = 0;
    file_ = nullptr;
}

void store_name(char* target, const char* name)
{
    // Bounded copy of 12: the name up to its NUL, NUL-filled to 12 positions;
    // positions 12..14 keep their characters and 15 stays the terminator.
    std::size_t i = 0;
    for (; i < 12 && name[i] != '\0'; ++i)
        target[i] = name[i];
    for (; i < 12; ++i)
        target[i] = '\0';
    target[KEX_NAME_BYTES - 1] = '\0';
}

std::uint8_t stretch_byte(float v, float lo, float factor)
{
    // The value is scaled so that lo maps to 0 and lo + 1/factor maps to 255, then clamped. With
    // lo 0 and factor 1, v 0.5 gives 127.5 and then 127.
    const int q = saturate_to_int((v - lo) * factor * 255.0f);
    return static_cast<std::uint8_t>(q < 0 ? 0 : (q > 255 ? 255 : q));
}

void kex_reset_state()
{
    // Unlike kex_finish, this also resets every setting, such as comp_type, the names and the dump
    // flags, to their initial values.
    free_engine_state();
    destroy_all_plans();
    g_state = KexEngineState{};
}

// ---------------------------------------------------------------------------
// Lifetime

int init_engine_state()
{
    KexEngineState& s = g_state;
    // A second call keeps the existing arrays and plans and still reports success.
    if (s.initialised)
        return 0;
    bool ok = true;
    // The allocation is evaluated before "&& ok", so every array is attempted even after one
    // fails. free_engine_state can then release whatever did succeed.
    for_each_float_array(s, [&](float*& a, int n) { ok = alloc_into(a, n) && ok; });
    for_each_int_array(s, [&](int*& a, int n) { ok = alloc_into(a, n) && ok; });
    if (ok)
        ok = prepare_fixed_plans() == 0;
    if (!ok) {
        free_engine_state();
        return -1;
    }
    // Maps start cleared so that nothing reads indeterminate values.
    for_each_float_array(s, [](float*& a, int n) { std::memset(a, 0, n * sizeof(float)); });
    // Hands the shared match_area to carve_match_area, which fills s.work.
    carve_match_area(s.match_area, s.work);
    s.arena = WorkArena{};
    // The arena hands out spans from arena_block, and its top and scope count start at zero.
    s.arena.base = reinterpret_cast<std::uint8_t*>(s.arena_block);
    s.initialised = true;
    return 0;
}

void free_engine_state()
{
    KexEngineState& s = g_state;
    for_each_float_array(s, [](float*& a, int) { release(a); });
    for_each_int_array(s, [](int*& a, int) { release(a); });
    s.work = MatchWork{};
    s.arena = WorkArena{};
    destroy_all_plans();
    s.initialised = false;
    // Clearing the built flags makes init_engine_tables rebuild the tables after the next init,
    // since their arrays were just released.
    s.codebook_built = false;
    s.tables_built = false;
}

void build_patch_codebook()
{
    KexEngineState& s = g_state;
    for (int e = 0; e < KEX_CODEBOOK_ENTRIES; ++e) {
        // The entry index packs three fields: bits 6 and up give o, bits 3..5 give f and bits 0..2
        // give p. For example, e 83 gives o 1, f 2 and p 3.
        const int o = e >> 6, f = (e >> 3) & 7, p = e & 7;
        const double t = o * 0.3926990875;
        const double cos_t = static_cast<float>(std::cos(t));
        const double sin_t = std::sin(t);
        // Each of the 25 positions of a 5x5 patch is its own row of the codebook, holding one
        // value per entry.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                s.codebook[y * 5 + x][e] = static_cast<float>(
                    std::cos(3.1415927 * (p * 0.25 + f * (x * cos_t + y * sin_t) * 0.125)));
    }
    s.codebook_built = true;
}

void build_alignment_tables()
{
    AlignmentTables& t = g_state.tables;
    const float deg = 0.0174533f;
    for (int i = 0; i < KEX_VARIANTS; ++i) {
        // Index i selects one of three angles (i / 9), three x scales ((i % 9) / 3) and three y
        // scales (i % 3). Index 0 gives angle -6 with both scales 0.9, and index 13 gives angle 0
        // with both scales 1.0.
        t.variant_angle[i] = static_cast<float>((i / 9 - 1) * 6);
        t.variant_scale_x[i] = static_cast<float>((i % 9) / 3 - 1) * 0.1f + 1.0f;
        t.variant_scale_y[i] = static_cast<float>(i % 3 - 1) * 0.1f + 1.0f;
    }
    for (int j = 0; j < KEX_LATTICE_POINTS; ++j) {
        // Lattice points step by 4 from 8, five to a row, so j 7 gives x 16 and y 12.
        t.point_x[j] = (j % 5) * 4 + 8;
        t.point_y[j] = (j / 5) * 4 + 8;
    }
    for (int j = 0; j < KEX_SHIFTS; ++j) {
        // Shifts cover -3..3 in both axes, seven to a row, so j 0 gives (-3, -3) and j 24 gives
        // (0, 0).
        t.shift_x[j] = j % 7 - 3;
        t.shift_y[j] = j / 7 - 3;
    }
    for (int i = 0; i < KEX_VARIANTS; ++i) {
        const float a = t.variant_angle[i] * deg;
        const float sa = std::sin(a), ca = std::cos(a);
        const float sx = t.variant_scale_x[i], sy = t.variant_scale_y[i];
        for (int j = 0; j < KEX_LATTICE_POINTS; ++j) {
            // Coordinates are taken relative to 16. dx and dy are each point's displacement under
            // the variant's rotation and scaling, so index 13 (angle 0, scales 1.0) gives 0 for
            // every point.
            const float u = static_cast<float>(t.point_x[j] - 16);
            const float v = static_cast<float>(t.point_y[j] - 16);
            t.variant_dx[i][j] = v * sa * sy + u * ca * sx - u;
            t.variant_dy[i][j] = v * sy * ca - u * sa * sx - v;
        }
    }
    for (int k = 0; k < KEX_PHASE_ENTRIES; ++k) {
        // Entry k uses angle 4k times 6.2831855 / 256, so consecutive entries step four times as
        // far as a 256-step table would.
        const float a = static_cast<float>(4 * k) * 6.2831855f / 256.0f;
        t.phase_sin[k] = std::sin(a);
        t.phase_cos[k] = std::cos(a);
    }
    g_state.tables_built = true;
}

void init_engine_tables()
{
    // The tables write into arrays that exist only after init_engine_state succeeds, so before
    // that nothing is built.
    if (!g_state.initialised)
        return;
    if (!g_state.codebook_built)
        build_patch_codebook();
    if (!g_state.tables_built)
        build_alignment_tables();
}

// ---------------------------------------------------------------------------
// Header field coding

int encode_block_value(float v)
{
    // The value is multiplied by 1.5, truncated and clamped to 0..15. For example, 4.0 gives 6,
    // which decodes to about 4.0, and 12.0 gives 18, which clamps to 15.
    const float q = v * 0.1f * 15.0f;
    const int n = saturate_to_int(q);
    return n < 0 ? 0 : (n > 15 ? 15 : n);
}

float decode_block_value(int q) { return static_cast<float>(q & 15) * 0.06666667f * 10.0f; }

void write_header_blocks(std::uint8_t* header, const float* values, int count)
{
    // Only the upper bound is clamped; a count of zero or less writes nothing.
    if (count > KEX_MAX_BLOCKS)
        count = KEX_MAX_BLOCKS;
    for (int i = 0; i < count; ++i) {
        // Two 4-bit values share each byte. Even indices take the low nibble and odd indices the
        // high one, and the other nibble is kept.
        std::uint8_t& b = header[kex_header::BLOCKS + i / 2];
        const int q = encode_block_value(values[i]);
        b = (i & 1) ? static_cast<std::uint8_t>((b & 0x0F) | (q << 4))
                    : static_cast<std::uint8_t>((b & 0xF0) | q);
    }
}

void read_header_blocks(const std::uint8_t* header, float* values, int count)
{
    if (count > KEX_MAX_BLOCKS)
        count = KEX_MAX_BLOCKS;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t b = header[kex_header::BLOCKS + i / 2];
        values[i] = decode_block_value((i & 1) ? b >> 4 : b & 15);
    }
}

std::uint8_t encode_strength(float strength)
{
    // Stored in steps of 1/128 with only the low eight bits kept, so 0.5 gives 64 and decodes back
    // to 0.5.
    return static_cast<std::uint8_t>(saturate_to_int(strength * 128.0f) & 0xFF);
}

float decode_strength(std::uint8_t byte) { return static_cast<float>(byte) * 0.0078125f; }

// ---------------------------------------------------------------------------
// Exports: lifetime and settings

extern "C" {

int kex_init(void)
{
    if (init_engine_state() != 0)
        return -1;
    init_engine_tables();
    return 0;
}

int kex_finish(void)
{
    free_engine_state();
    return 0;
}

int kex_setcomp(int type)
{
    // An out-of-range type returns 1 and leaves the current type as it was.
    if (type < KEX_TYPE_MAP2BIT || type > KEX_TYPE_PATCHES_SEARCH)
        return 1;
    g_state.comp_type = type;
    return 0;
}

int kex_setlim(int degrees)
{
    g_state.rot_limit_deg = degrees;
    return 0;
}

int kex_setthresh(int fast)
{
    g_state.early_reject = fast ? 1 : 0;
    // Fast mode turns on early rejection and lowers the stop score from 10.0 to 0.7.
    g_state.stop_score = fast ? 0.7f : 10.0f;
    return 0;
}

int kex_setout(int dump, int log)
{
    g_state.dump_enabled = dump;
    g_state.log_mode = log;
    return 0;
}

int kex_setname(const char* name, int which)
{
    if (!name)
        return -1;
    // A nonzero which stores the reference name, and zero stores the probe name.
    store_name(which ? g_state.ref_name : g_state.probe_name, name);
    return 0;
}

int kex_getsizes(int* raw_header_bytes, int* raw_width, int* raw_height, int* template_bytes,
                 int* reserved, int* grid_width, int* grid_height, int sensor)
{
    if (!raw_header_bytes || !raw_width || !raw_height || !template_bytes || !reserved ||
        !grid_width || !grid_height)
        return -1;
    // The sizes are read from the state, so they are fields that configure_sensor sets for the
    // probe side. Any null output or rejected sensor returns -1 before anything is written.
    if (configure_sensor(sensor, KEX_SIDE_PROBE) != 0)
        return -1;
    const KexEngineState& s = g_state;
    *raw_header_bytes = s.raw_header_bytes;
    *raw_width = s.raw_width;
    *raw_height = s.raw_height;
    *template_bytes = s.template_bytes;
    *reserved = KEX_GETSIZES_RESERVED;
    *grid_width = s.grid_width;
    *grid_height = s.grid_height;
    return 0;
}

// ---------------------------------------------------------------------------
// Exports: header accessors

}  // extern "C"

namespace {

int set_int32(unsigned char* tmpl, int offset, int value)
{
    if (!tmpl)
        return -1;
    const std::int32_t v = value;
    // Copying through memcpy allows any offset, aligned or not, and stores the value in host byte
    // order.
    std::memcpy(tmpl + offset, &v, sizeof v);
    return 0;
}

int get_int32(const unsigned char* tmpl, int offset, int* value)
{
    if (!tmpl || !value)
        return -1;
    std::int32_t v;
    std::memcpy(&v, tmpl + offset, sizeof v);
    *value = v;
    return 0;
}

// A byte field limited to 0..limit: out-of-range values become `fallback`
// and are reported by -1, both when written and when read.
int set_limited(unsigned char* tmpl, int offset, int value, int limit, int fallback)
{
    if (!tmpl)
        return -1;
    // The value is masked to its low byte before the range test. For FINGER, 266 becomes 10 and
    // passes, while -1 becomes 255 and is stored as 10 with -1 returned.
    const int b = value & 0xFF;
    const bool in_range = b <= limit;
    tmpl[offset] = static_cast<unsigned char>(in_range ? b : fallback);
    return in_range ? 0 : -1;
}

int get_limited(const unsigned char* tmpl, int offset, int* value, int limit, int fallback)
{
    if (!tmpl || !value)
        return -1;
    const int b = tmpl[offset];
    const bool in_range = b <= limit;
    *value = in_range ? b : fallback;
    return in_range ? 0 : -1;
}

// SENSOR and TYPE are copied out as stored; a value beyond `limit` gives -1.
int get_checked(const unsigned char* tmpl, int offset, int* value, int limit)
{
    if (!tmpl || !value)
        return -1;
    *value = tmpl[offset];
    // Unlike get_limited, an out-of-range byte is still copied out, and only the return value
    // flags it.
    return *value > limit ? -1 : 0;
}

}  // namespace

extern "C" {

// The caller's int32 fields, stored and returned unchanged.
#define KEX_INT32_FIELD(FIELD)                                                                     \
    int kex_set_template_##FIELD(unsigned char* tmpl, int value)                                   \
    {                                                                                              \
        return set_int32(tmpl, kex_header::FIELD, value);                                          \
    }                                                                                              \
    int kex_get_template_##FIELD(const unsigned char* tmpl, int* value)                            \
    {                                                                                              \
        return get_int32(tmpl, kex_header::FIELD, value);                                          \
    }

KEX_INT32_FIELD(ID)
KEX_INT32_FIELD(EID)
KEX_INT32_FIELD(PASSWORD)

int kex_get_template_SENSOR(const unsigned char* tmpl, int* value)
{
    return get_checked(tmpl, kex_header::SENSOR, value, KEX_SENSOR_COUNT - 1);
}

int kex_get_template_TYPE(const unsigned char* tmpl, int* value)
{
    return get_checked(tmpl, kex_header::TYPE, value, KEX_TYPE_PATCHES_SEARCH);
}

int kex_set_template_NAME(unsigned char* tmpl, const char* name)
{
    if (!tmpl || !name)
        return -1;
    // The field is cleared first, and at most KEX_NAME_BYTES - 1 characters are copied, so the
    // last byte always stays zero.
    std::memset(tmpl + kex_header::NAME, 0, KEX_NAME_BYTES);
    for (int i = 0; i < KEX_NAME_BYTES - 1 && name[i] != '\0'; ++i)
        tmpl[kex_header::NAME + i] = static_cast<unsigned char>(name[i]);
    return 0;
}

int kex_get_template_NAME(const unsigned char* tmpl, char* name)
{
    if (!tmpl || !name)
        return -1;
    // The caller's buffer must hold KEX_NAME_BYTES characters. The terminator is forced even if
    // the stored bytes lack one.
    std::memcpy(name, tmpl + kex_header::NAME, KEX_NAME_BYTES - 1);
    name[KEX_NAME_BYTES - 1] = '\0';
    return 0;
}

// Byte fields with their range and the value that replaces one outside it.
#define KEX_BYTE_FIELD(FIELD, LIMIT, FALLBACK)                                                     \
    int kex_set_template_##FIELD(unsigned char* tmpl, int value)                                   \
    {                                                                                              \
        return set_limited(tmpl, kex_header::FIELD, value, LIMIT, FALLBACK);                      \
    }                                                                                              \
    int kex_get_template_##FIELD(const unsigned char* tmpl, int* value)                            \
    {                                                                                              \
        return get_limited(tmpl, kex_header::FIELD, value, LIMIT, FALLBACK);                      \
    }

// Examples: SECURITY 9 is stored as 3 and returns -1. SCHEDULE's limit of 255 admits every masked
// byte, so it always stores the value and returns 0.
KEX_BYTE_FIELD(FINGER, 10, 10)
KEX_BYTE_FIELD(ADMINLEVEL, 4, 0)
KEX_BYTE_FIELD(SCHEDULE, 255, 0)
KEX_BYTE_FIELD(SECURITY, 5, 3)

}  // extern "C"
