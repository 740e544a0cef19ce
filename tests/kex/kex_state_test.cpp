// Engine state: lifetime, settings, sizes, template header and its coding.
#include "kex_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Builds the string from exactly n bytes, so embedded NULs and the terminator take part in the
// comparison instead of ending the string early.
std::string bytes(const char* p, int n) { return std::string(p, static_cast<std::size_t>(n)); }

using KexState = KexTest;

// Covers the settings before any kex_init: no codebook, tables or probe buffers exist yet, and the
// template buffer is 5140 zero bytes.
TEST_F(KexState, StartsWithTheValuesAtLoad)
{
    const KexEngineState& s = state();
    EXPECT_EQ(s.comp_type, 0);
    EXPECT_EQ(s.rot_limit_deg, 30);
    EXPECT_EQ(s.early_reject, 0);
    EXPECT_FLOAT_EQ(s.stop_score, 10.0f);
    EXPECT_EQ(s.dump_enabled, 0);
    EXPECT_EQ(s.log_mode, 0);
    // Each name field is 16 bytes: 15 spaces, then a NUL in the last byte.
    EXPECT_EQ(bytes(s.probe_name, 16), std::string(15, ' ') + '\0');
    EXPECT_EQ(bytes(s.ref_name, 16), std::string(15, ' ') + '\0');
    EXPECT_FALSE(s.initialised);
    EXPECT_FALSE(s.codebook_built);
    EXPECT_FALSE(s.tables_built);
    EXPECT_EQ(s.probe.probe_smooth, nullptr);
    // ASSERT stops at the first nonzero byte, so a dirty buffer reports one failure instead of
    // thousands.
    for (std::uint8_t b : s.template_buffer)
        ASSERT_EQ(b, 0);
    EXPECT_EQ(sizeof s.template_buffer, 5140u);
}

TEST_F(KexState, InitAllocatesOnceAndFinishReleasesEverything)
{
    // Allocations are counted from this point on, so whatever the fixture has already allocated
    // does not enter the comparisons.
    const long before = engine_allocation_count();
    ASSERT_EQ(kex_init(), 0);
    const long first = engine_allocation_count() - before;
    EXPECT_GT(first, 0);
    EXPECT_TRUE(state().initialised && state().codebook_built && state().tables_built);
    EXPECT_NE(state().probe.probe_mask, nullptr);
    EXPECT_EQ(state().plan_count, 4);  // 64 x 32 and 32 x 32, both directions

    // A second kex_init on a live engine must return 0 without building anything again.
    ASSERT_EQ(kex_init(), 0);
    EXPECT_EQ(engine_allocation_count() - before, first) << "a second kex_init must not allocate";

    kex_setcomp(2);
    kex_setlim(45);
    // The settings are changed just before kex_finish so the checks after it can show that
    // finishing releases memory but keeps the settings.
    ASSERT_EQ(kex_finish(), 0);
    EXPECT_EQ(engine_live_allocations(), 0);
    EXPECT_FALSE(state().initialised || state().codebook_built || state().tables_built);
    EXPECT_EQ(state().tmpl.ref_map, nullptr);
    EXPECT_EQ(state().plan_count, 0);
    EXPECT_EQ(state().comp_type, 2) << "settings survive kex_finish";
    EXPECT_EQ(state().rot_limit_deg, 45);

    ASSERT_EQ(kex_init(), 0);
    // A fresh kex_init after kex_finish makes as many allocations as the first one did, so the
    // total since `before` is exactly twice `first`.
    EXPECT_EQ(engine_allocation_count() - before, 2 * first);
    EXPECT_TRUE(state().codebook_built && state().tables_built);
    // Entry [0][0] is cos 0 = 1 (see the codebook test), which shows the codebook was rebuilt
    // after it was freed.
    EXPECT_FLOAT_EQ(state().codebook[0][0], 1.0f);
}

TEST_F(KexState, InitThatRunsOutOfMemoryLeavesNothingAndCanBeRetried)
{
    const long before = engine_allocation_count();
    ASSERT_EQ(kex_init(), 0);
    // `needed` is the number of allocations a full kex_init makes. The loop then fails each of
    // them in turn, from the first to the last.
    const int needed = static_cast<int>(engine_allocation_count() - before);
    // Finishing first means every injected run starts from a released engine.
    kex_finish();
    for (int nth = 1; nth <= needed; ++nth) {
        engine_fail_allocation(nth);
        // Whichever allocation fails, init must report -1, free everything it took, and leave the
        // flags and plan count at their empty values.
        EXPECT_EQ(kex_init(), -1) << "allocation " << nth;
        EXPECT_EQ(engine_live_allocations(), 0) << "allocation " << nth;
        EXPECT_FALSE(state().initialised);
        EXPECT_EQ(state().plan_count, 0);
        // Passing 0 disarms the injection, so the next pass (and the final retry) sees only the
        // failure it sets itself.
        engine_fail_allocation(0);
    }
    EXPECT_EQ(kex_init(), 0);
}

TEST_F(KexState, SetcompStoresOnlyTypesZeroToThree)
{
    const struct {
        int type, result, stored;
    } cases[] = {{3, 0, 3}, {4, 1, 3}, {-1, 1, 3}, {0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {100, 1, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(kex_setcomp(c.type), c.result) << c.type;
        EXPECT_EQ(state().comp_type, c.stored) << c.type;
    }
}

TEST_F(KexState, ThresholdLimitAndOutputSettings)
{
    // A nonzero threshold turns on early rejection. For 5 the stop score becomes 0.7, and 0
    // restores the default of 10.
    EXPECT_EQ(kex_setthresh(5), 0);
    EXPECT_EQ(state().early_reject, 1);
    EXPECT_FLOAT_EQ(state().stop_score, 0.7f);
    EXPECT_EQ(kex_setthresh(0), 0);
    EXPECT_EQ(state().early_reject, 0);
    EXPECT_FLOAT_EQ(state().stop_score, 10.0f);

    // The rotation limit is stored as given; a negative value is neither refused nor clamped.
    EXPECT_EQ(kex_setlim(-7), 0);
    EXPECT_EQ(state().rot_limit_deg, -7);

    // The two arguments go to dump_enabled and log_mode in that order.
    EXPECT_EQ(kex_setout(3, 1), 0);
    EXPECT_EQ(state().dump_enabled, 3);
    EXPECT_EQ(state().log_mode, 1);
}

TEST_F(KexState, SetnameIsABoundedCopyOfTwelve)
{
    // Selector 0 writes probe_name, and 7 and 1 below write ref_name. At most 12 bytes are copied
    // and the rest of those 12 are filled with NULs. Bytes 12 to 14 and the final NUL are never
    // written.
    EXPECT_EQ(kex_setname("ABC", 0), 0);
    // "ABC" takes 3 bytes and 9 NULs fill it to 12. The untouched spaces and the last NUL follow.
    EXPECT_EQ(bytes(state().probe_name, 16), std::string("ABC") + std::string(9, '\0') + "   " + '\0');
    EXPECT_EQ(bytes(state().ref_name, 16), std::string(15, ' ') + '\0');

    EXPECT_EQ(kex_setname("ABCDEFGHIJKLMNOPQRST", 7), 0);
    // The 20-character input is cut to its first 12 characters, with no terminator added inside
    // the 12.
    EXPECT_EQ(bytes(state().ref_name, 16), std::string("ABCDEFGHIJKL") + "   " + '\0');

    // Positions 12..14 keep what they held.
    state().ref_name[12] = 'x';
    EXPECT_EQ(kex_setname("Q", 1), 0);
    // "Q" plus 11 NULs fills the 12 written bytes, and the planted 'x' at 12 survives.
    EXPECT_EQ(bytes(state().ref_name, 16), std::string("Q") + std::string(11, '\0') + "x  " + '\0');

    // A null name is refused with -1.
    EXPECT_EQ(kex_setname(nullptr, 0), -1);
}

TEST_F(KexState, GetsizesReportsEverySensorAndType)
{
    // sensor: header bytes, raw size, grid
    const struct {
        // Each row gives the sensor's header byte count, raw width and height, and grid width and
        // height.
        int header, rw, rh, gw, gh;
    } expected[KEX_SENSOR_COUNT] = {
        {8, 329, 242, 64, 128},     {8, 329, 242, 64, 128},    {12, 96, 96, 96, 96},
        {8, 300, 300, 96, 96},      {15, 256, 384, 96, 128},   {1078, 224, 288, 96, 96},
        {1078, 512, 512, 64, 128},  {98, 512, 512, 64, 128},   {1078, 144, 144, 96, 96},
        {822, 256, 256, 64, 128},   {1078, 440, 440, 64, 128}, {12, 96, 96, 96, 96},
        {15, 291, 525, 64, 128},    {1078, 364, 361, 96, 96},  {1078, 128, 128, 96, 96},
        {1078, 128, 128, 96, 96},   {1078, 360, 361, 96, 96},  {1078, 224, 288, 96, 96},
        {1078, 300, 300, 96, 96},
    };
    // Every sensor is checked under every comp type, because the template size (output 3) depends
    // on the type while the other outputs do not.
    for (int type = 0; type < 4; ++type) {
        ASSERT_EQ(kex_setcomp(type), 0);
        for (int sensor = 0; sensor < KEX_SENSOR_COUNT; ++sensor) {
            // The outputs start at -9 so that any output the call fails to write shows up.
            int o[7] = {-9, -9, -9, -9, -9, -9, -9};
            ASSERT_EQ(kex_getsizes(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], sensor), 0);
            const auto& e = expected[sensor];
            // Type 0's size grows with the grid as gw*gh/4 + 64. Types 1 to 3 have fixed sizes.
            // The fifth output is 856 for every sensor and type.
            const int tmpl_bytes[4] = {e.gw * e.gh / 4 + 64, 900, 348, 2352};
            SCOPED_TRACE("sensor " + std::to_string(sensor) + " type " + std::to_string(type));
            EXPECT_EQ(o[0], e.header);
            EXPECT_EQ(o[1], e.rw);
            EXPECT_EQ(o[2], e.rh);
            EXPECT_EQ(o[3], tmpl_bytes[type]);
            EXPECT_EQ(o[4], 856);
            EXPECT_EQ(o[5], e.gw);
            EXPECT_EQ(o[6], e.gh);
            // A successful call also records the sensor as the probe sensor.
            EXPECT_EQ(state().probe_sensor, sensor);
        }
    }
    // Worked type 0 sizes: sensor 4 (96 x 128) is 3072 + 64 = 3136, sensor 0 (64 x 128) is 2048 +
    // 64 = 2112, and sensor 2 (96 x 96) is 2304 + 64 = 2368.
    kex_setcomp(0);
    int o[7];
    kex_getsizes(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], 4);
    EXPECT_EQ(o[3], 3136);
    kex_getsizes(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], 0);
    EXPECT_EQ(o[3], 2112);
    kex_getsizes(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], 2);
    EXPECT_EQ(o[3], 2368);
}

TEST_F(KexState, GetsizesRefusesBadSensorsAndNullOutputsWithoutChanges)
{
    int o[7];
    // Sets probe_sensor to 3 so the refused calls below can be seen to leave it alone.
    ASSERT_EQ(kex_getsizes(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], 3), 0);
    // 19 lies one past the last sensor listed in the table above; the others are negative or far
    // out of range.
    for (int sensor : {19, -1, 1000, std::numeric_limits<int>::min()}) {
        int out[7] = {-5, -5, -5, -5, -5, -5, -5};
        EXPECT_EQ(kex_getsizes(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], sensor), -1);
        // A refused sensor leaves every output at its -5 fill.
        for (int v : out)
            EXPECT_EQ(v, -5);
        EXPECT_EQ(state().probe_sensor, 3);
    }
    // Each of the seven outputs is made null in turn, with an otherwise valid sensor 4. Every call
    // must fail before probe_sensor is changed.
    for (int missing = 0; missing < 7; ++missing) {
        int out[7] = {};
        int* p[7];
        for (int i = 0; i < 7; ++i)
            p[i] = i == missing ? nullptr : &out[i];
        EXPECT_EQ(kex_getsizes(p[0], p[1], p[2], p[3], p[4], p[5], p[6], 4), -1) << missing;
        EXPECT_EQ(state().probe_sensor, 3);
    }
}

// ---------------------------------------------------------------------------
// Header accessors

struct Header {
    // The 64 header bytes start at 0x55, so any write outside the field being tested shows up.
    unsigned char b[64];
    Header() { std::memset(b, 0x55, sizeof b); }
};

// Together with the byte offsets the later tests use (ID 0, EID 4, PASSWORD 8, TYPE 13, ADMINLEVEL
// 31, SCHEDULE 32, SECURITY 33), this pins the header layout; NAME spans 16 bytes and BLOCKS 18.
TEST(KexHeader, FieldsSitAtTheirOffsets)
{
    EXPECT_EQ(offsetof(KexTemplateHeader, SENSOR), 12u);
    EXPECT_EQ(offsetof(KexTemplateHeader, NAME), 14u);
    EXPECT_EQ(offsetof(KexTemplateHeader, FINGER), 30u);
    EXPECT_EQ(offsetof(KexTemplateHeader, BLOCKS), 34u);
    EXPECT_EQ(offsetof(KexTemplateHeader, STRENGTH), 52u);
    EXPECT_EQ(offsetof(KexTemplateHeader, CAND_X), 55u);
    EXPECT_EQ(offsetof(KexTemplateHeader, CAND_Y), 58u);
    EXPECT_EQ(offsetof(KexTemplateHeader, PATCH_X0), 61u);
    EXPECT_EQ(offsetof(KexTemplateHeader, PATCH_Y0), 62u);
}

TEST(KexHeader, IntegerFieldsAreLittleEndianAtTheirOffsets)
{
    const struct {
        int (*set)(unsigned char*, int);
        int (*get)(const unsigned char*, int*);
        int offset;
    } fields[] = {{kex_set_template_ID, kex_get_template_ID, 0},
                  {kex_set_template_EID, kex_get_template_EID, 4},
                  {kex_set_template_PASSWORD, kex_get_template_PASSWORD, 8}};
    for (const auto& f : fields) {
        // 0x01020304 must be stored as 04 03 02 01 and -2 as FE FF FF FF. INT_MIN checks the sign
        // bit survives the round trip.
        for (int value : {0x01020304, -2, std::numeric_limits<int>::min()}) {
            Header h;
            EXPECT_EQ(f.set(h.b, value), 0);
            const auto u = static_cast<std::uint32_t>(value);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(h.b[f.offset + i], (u >> (8 * i)) & 0xFF);
            EXPECT_EQ(h.b[f.offset + 4], 0x55) << "neighbour untouched";
            int out = 0;
            EXPECT_EQ(f.get(h.b, &out), 0);
            EXPECT_EQ(out, value);
        }
    }
}

// The setters keep the low 8 bits of the value and then range-check it. FINGER accepts up to 10:
// 266 becomes 10 and passes, while 11 and -1 (255) are stored as 10 and return -1. An out-of-range
// ADMINLEVEL is stored as 0 and SECURITY as 3. SCHEDULE has no limit, so 300 is stored as 44.
TEST(KexHeader, ByteFieldSettersClampAndReport)
{
    const struct {
        int (*set)(unsigned char*, int);
        int offset, value, stored, result;
    } cases[] = {
        {kex_set_template_FINGER, 30, 0, 0, 0},       {kex_set_template_FINGER, 30, 10, 10, 0},
        {kex_set_template_FINGER, 30, 11, 10, -1},    {kex_set_template_FINGER, 30, 266, 10, 0},
        {kex_set_template_FINGER, 30, -1, 10, -1},    {kex_set_template_ADMINLEVEL, 31, 4, 4, 0},
        {kex_set_template_ADMINLEVEL, 31, 5, 0, -1},  {kex_set_template_SCHEDULE, 32, 255, 255, 0},
        {kex_set_template_SCHEDULE, 32, 300, 44, 0},  {kex_set_template_SECURITY, 33, 5, 5, 0},
        {kex_set_template_SECURITY, 33, 6, 3, -1},    {kex_set_template_SECURITY, 33, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Header h;
        EXPECT_EQ(c.set(h.b, c.value), c.result) << c.offset << " " << c.value;
        EXPECT_EQ(h.b[c.offset], c.stored) << c.offset << " " << c.value;
        EXPECT_EQ(h.b[c.offset - 1], 0x55);
        EXPECT_EQ(h.b[c.offset + 1], 0x55);
    }
}

// Getters apply the same limits to stored bytes and report the fallback with -1. SENSOR (valid up
// to 18) and TYPE (up to 3) report the stored byte as it is while still returning -1. `out` starts
// at -7, which shows it is written even on failure.
TEST(KexHeader, ByteFieldGettersClampAndReport)
{
    const struct {
        int (*get)(const unsigned char*, int*);
        int offset, stored, reported, result;
    } cases[] = {
        {kex_get_template_FINGER, 30, 10, 10, 0},     {kex_get_template_FINGER, 30, 200, 10, -1},
        {kex_get_template_ADMINLEVEL, 31, 4, 4, 0},   {kex_get_template_ADMINLEVEL, 31, 9, 0, -1},
        {kex_get_template_SCHEDULE, 32, 250, 250, 0}, {kex_get_template_SECURITY, 33, 6, 3, -1},
        {kex_get_template_SECURITY, 33, 2, 2, 0},     {kex_get_template_SENSOR, 12, 18, 18, 0},
        {kex_get_template_SENSOR, 12, 19, 19, -1},    {kex_get_template_TYPE, 13, 3, 3, 0},
        {kex_get_template_TYPE, 13, 4, 4, -1},
    };
    for (const auto& c : cases) {
        Header h;
        h.b[c.offset] = static_cast<unsigned char>(c.stored);
        int out = -7;
        EXPECT_EQ(c.get(h.b, &out), c.result) << c.offset << " " << c.stored;
        EXPECT_EQ(out, c.reported) << c.offset << " " << c.stored;
    }
}

TEST(KexHeader, NameKeepsFifteenCharactersAndItsNeighbours)
{
    Header h;
    EXPECT_EQ(kex_set_template_NAME(h.b, "ABCDEFGHIJKLMNOPQRST"), 0);
    // The setter copies at most 15 characters and writes a NUL into the 16th byte of the field at
    // offset 14.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h.b + 14), 16), std::string("ABCDEFGHIJKLMNO") + '\0');
    EXPECT_EQ(h.b[13], 0x55);
    EXPECT_EQ(h.b[30], 0x55);
    char name[17];
    std::memset(name, 'z', sizeof name);
    EXPECT_EQ(kex_get_template_NAME(h.b, name), 0);
    EXPECT_STREQ(name, "ABCDEFGHIJKLMNO");
    // The getter copies exactly the 16-byte field, so the buffer needs 16 bytes.
    EXPECT_EQ(name[16], 'z') << "the getter writes 16 bytes";

    EXPECT_EQ(kex_set_template_NAME(h.b, "NO NAME"), 0);
    // A shorter name has the rest of the field cleared, so no characters of the previous name
    // remain.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h.b + 14), 16), std::string("NO NAME") + std::string(9, '\0'));

    // A stored name without terminator is cut at 15 on reading.
    std::memset(h.b + 14, 'A', 16);
    // Sixteen 'A's with no NUL still read back as a terminated 15-character string.
    EXPECT_EQ(kex_get_template_NAME(h.b, name), 0);
    EXPECT_EQ(std::string(name), std::string(15, 'A'));
}

TEST(KexHeader, NullPointersAreRefused)
{
    Header h;
    int v = 0;
    char name[16];
    // Every setter is refused a null header, and every getter either a null header or a null
    // output.
    for (auto set : {kex_set_template_ID, kex_set_template_EID, kex_set_template_PASSWORD, kex_set_template_FINGER,
                     kex_set_template_ADMINLEVEL, kex_set_template_SCHEDULE, kex_set_template_SECURITY})
        EXPECT_EQ(set(nullptr, 1), -1);
    for (auto get : {kex_get_template_ID, kex_get_template_EID, kex_get_template_PASSWORD, kex_get_template_SENSOR,
                     kex_get_template_TYPE, kex_get_template_FINGER, kex_get_template_ADMINLEVEL,
                     kex_get_template_SCHEDULE, kex_get_template_SECURITY}) {
        EXPECT_EQ(get(nullptr, &v), -1);
        EXPECT_EQ(get(h.b, nullptr), -1);
    }
    EXPECT_EQ(kex_set_template_NAME(nullptr, "A"), -1);
    EXPECT_EQ(kex_set_template_NAME(h.b, nullptr), -1);
    EXPECT_EQ(kex_get_template_NAME(nullptr, name), -1);
    EXPECT_EQ(kex_get_template_NAME(h.b, nullptr), -1);
}

// Each row is {value, 4-bit code, decoded value}. Code 15 stands for 10, so one step is 10/15 ≈
// 0.667: 0.7 encodes to 1 and decodes to 0.6666667. Negatives and NaN encode to 0. Values above
// 10, infinity included, encode to 15.
TEST(KexHeader, BlockAndStrengthCoding)
{
    const struct {
        float value;
        int code;
        float read;
    } blocks[] = {{10.0f, 15, 10.0f},  {0.7f, 1, 0.6666667f}, {-3.0f, 0, 0.0f}, {25.0f, 15, 10.0f},
                  {std::nanf(""), 0, 0.0f}, {std::numeric_limits<float>::infinity(), 15, 10.0f}};
    for (const auto& c : blocks) {
        EXPECT_EQ(encode_block_value(c.value), c.code) << c.value;
        EXPECT_FLOAT_EQ(decode_block_value(c.code), c.read) << c.value;
    }

    // Value 2k in the low nibble of byte 34 + k, 2k + 1 in the high nibble.
    unsigned char h[64] = {};
    const float values[5] = {10.0f, 0.7f, 0.0f, 10.0f, 0.7f};
    // Codes 15, 1, 0, 15, 1 pack as 15 | 1<<4 = 0x1F, 0 | 15<<4 = 0xF0, and then 1 alone in byte
    // 36, whose high nibble has no sixth value.
    write_header_blocks(h, values, 5);
    EXPECT_EQ(h[34], 0x1F);
    EXPECT_EQ(h[35], 0xF0);
    EXPECT_EQ(h[36], 0x01);
    float back[5];
    read_header_blocks(h, back, 5);
    EXPECT_FLOAT_EQ(back[1], 0.6666667f);
    EXPECT_FLOAT_EQ(back[3], 10.0f);

    // Strength is value x 128, truncated and kept to its low 8 bits: 0.5 gives 64, 0.999 gives
    // 127.87 and then 127, and 64 decodes back to 0.5.
    EXPECT_EQ(encode_strength(0.5f), 64);
    EXPECT_EQ(encode_strength(2.5f), 64) << "low 8 bits of 320";
    EXPECT_EQ(encode_strength(0.999f), 127);
    EXPECT_FLOAT_EQ(decode_strength(64), 0.5f);
}

TEST(KexNumeric, SaturatingConversion)
{
    // Truncation toward zero, NaN to 0, and clamping to the int limits for values beyond them,
    // infinities included.
    EXPECT_EQ(saturate_to_int(2.9), 2);
    EXPECT_EQ(saturate_to_int(-2.9), -2);
    EXPECT_EQ(saturate_to_int(std::nan("")), 0);
    EXPECT_EQ(saturate_to_int(1e30), std::numeric_limits<int>::max());
    EXPECT_EQ(saturate_to_int(-1e30), std::numeric_limits<int>::min());
    EXPECT_EQ(saturate_to_int(-std::numeric_limits<double>::infinity()), std::numeric_limits<int>::min());
}

// ---------------------------------------------------------------------------
// Tables built by kex_init

TEST_F(KexState, PatchCodebookHoldsCosinePatches)
{
    // Rows index the 25 pixels of a 5 x 5 patch (y*5 + x). Columns 0, 2 and 4 hold orientation 0,
    // frequency 0 at phases 0, 2 and 4; their values cos 0, cos pi/2 and cos pi make each phase
    // step pi/4.
    ASSERT_EQ(kex_init(), 0);
    float* const* cb = state().codebook;
    for (int px = 0; px < 25; ++px) {
        EXPECT_FLOAT_EQ(cb[px][0], 1.0f);          // o 0, f 0, p 0
        EXPECT_NEAR(cb[px][4], -1.0f, 1e-6);       // phase 4: cos(pi)
        EXPECT_NEAR(cb[px][2], 0.0f, 1e-6);        // phase 2: cos(pi/2)
    }
    // Orientation 0, frequency 4: cos(pi x / 2) along the row, constant down it.
    const int e = 8 * 4;
    // Frequency 4 at orientation 0 advances pi/2 per pixel along x: x = 1 gives 0, x = 2 gives -1,
    // and x = 3 gives 0, the same on every row.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_NEAR(cb[y * 5 + x][e], std::cos(3.1415927 * x * 0.5), 1e-6) << x << "," << y;
    // Orientation 4 (90 degrees), frequency 4: the same down the column.
    const int e90 = 64 * 4 + 8 * 4;
    // Turned by 90 degrees, the same wave runs down column 3. The looser tolerance allows for the
    // rounding of the turned coordinates.
    for (int y = 0; y < 5; ++y)
        EXPECT_NEAR(cb[y * 5 + 3][e90], std::cos(3.1415927 * y * 0.5), 1e-5) << y;
}

TEST_F(KexState, AlignmentTablesHoldVariantsPointsShiftsAndPhases)
{
    ASSERT_EQ(kex_init(), 0);
    const AlignmentTables& t = state().tables;
    // Only the variants the checks below rely on are pinned here: 13 with no turn and unit scales,
    // 14 with a y-scale of 1.1, and the angle and scale ends at 0 and 26.
    EXPECT_FLOAT_EQ(t.variant_angle[0], -6.0f);
    EXPECT_FLOAT_EQ(t.variant_angle[13], 0.0f);
    EXPECT_FLOAT_EQ(t.variant_angle[26], 6.0f);
    EXPECT_FLOAT_EQ(t.variant_scale_x[0], 0.9f);
    EXPECT_FLOAT_EQ(t.variant_scale_x[4], 1.0f);
    EXPECT_FLOAT_EQ(t.variant_scale_x[8], 1.1f);
    EXPECT_FLOAT_EQ(t.variant_scale_y[0], 0.9f);
    EXPECT_FLOAT_EQ(t.variant_scale_y[2], 1.1f);
    // The 25 lattice points run from 8 to 24 in steps of 4 (point 5 starts the second row, y =
    // 12). The 49 shifts cover -3..3 in x and y, with shift 10 at x = 10 % 7 - 3 = 0.
    EXPECT_EQ(t.point_x[0], 8);
    EXPECT_EQ(t.point_x[24], 24);
    EXPECT_EQ(t.point_y[5], 12);
    EXPECT_EQ(t.shift_x[0], -3);
    EXPECT_EQ(t.shift_y[48], 3);
    EXPECT_EQ(t.shift_x[10], 0);
    for (int j = 0; j < 25; ++j) {  // variant 13: no rotation, unit scales
        EXPECT_NEAR(t.variant_dx[13][j], 0.0f, 1e-6);
        EXPECT_NEAR(t.variant_dy[13][j], 0.0f, 1e-6);
    }
    // Variant 14: scale_y 1.1 only; point 24 at (8, 8) from the centre.
    EXPECT_NEAR(t.variant_dx[14][24], 0.0f, 1e-5);
    // Point 24 lies at (24, 24), which is (8, 8) from the centre. Scaling y by 1.1 moves it 8 x
    // 0.1 = 0.8 down and leaves x alone.
    EXPECT_NEAR(t.variant_dy[14][24], 0.8f, 1e-5);
    // The phase tables take 64 steps per turn: index 8 is pi/4, 16 is pi/2, 32 is pi and 64 is a
    // full turn.
    EXPECT_NEAR(t.phase_sin[16], 1.0f, 1e-6);
    EXPECT_NEAR(t.phase_cos[32], -1.0f, 1e-6);
    EXPECT_NEAR(t.phase_cos[64], 1.0f, 1e-6);
    EXPECT_NEAR(t.phase_sin[8], std::sqrt(0.5f), 1e-6);
}

}  // namespace
