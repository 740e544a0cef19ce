// Packing and loading templates: the 2-bit map, the patch codec, the search
// block, round trips of every TYPE, and templates the engine must refuse.
#include "kex_template_fixture.h"

#include <random>
#include <string>

namespace {

using tessa::printgen::PrintClass;

using KexPack = KexEngine;

// Writes ten chosen values into the first cells of row 0, packs the 96 x 96 map, reads the codes
// back, then decodes and expects each cell to hold its code's centre value. For example, 0.7 ×
// 1.4142135 + 2 = 2.99 truncates to 2, 0.71 gives 3.004 and so 3, and −0.7 gives 1.01 and so 1.
TEST_F(KexPack, MapCellsQuantiseToTwoBitsFourToAByte)
{
    // Sensor 3 gives the 96 x 96 probe grid that the row stride and body size below assume.
    ASSERT_EQ(configure_sensor(3, KEX_SIDE_PROBE), 0);
    float* map = state().tmpl.ref_map;
    // Zeroing the whole map makes every cell past the ten test values code 2, which the byte-4
    // check relies on.
    std::fill(map, map + state().ref_cells, 0.0f);
    // value: code (trunc(v x 1.4142135 + 2), clamped to 0..3)
    const struct {
        float v;
        int q;
    } rows[] = {{-1.4142135f, 0}, {0.0f, 2}, {0.7f, 2}, {0.71f, 3}, {-5.0f, 0}, {9.0f, 3},
                {-0.70710677f, 1}, {-0.7f, 1}, {std::nanf(""), 0}, {1e30f, 3}};
    const int n = static_cast<int>(sizeof rows / sizeof rows[0]);
    for (int i = 0; i < n; ++i)
        grid_cell(map, 96, i, 0) = rows[i].v;
    // The 0xEE fill shows that encode_quantised writes the bytes checked rather than leaving them
    // as they were.
    std::vector<std::uint8_t> body(96 * 96 / 4, 0xEE);
    ASSERT_EQ(encode_quantised(body.data()), 0);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ((body[i / 4] >> (2 * (i % 4))) & 3, rows[i].q) << "value " << rows[i].v;
    // Byte 4 holds cells 16 to 19, all zero.
    EXPECT_EQ(body[4], 2 | 2 << 2 | 2 << 4 | 2 << 6) << "zero cells code 2";
    ASSERT_EQ(decode_quantised(body.data()), 0);
    // Decoding maps codes 0..3 to −1.0607, −0.3536, 0.3536 and 1.0607, steps of 1/√2 centred on
    // zero, so a NaN or −5 comes back as −1.0607.
    for (int i = 0; i < n; ++i)
        EXPECT_FLOAT_EQ(grid_cell(map, 96, i, 0), rows[i].q * 0.70710677f - 1.0606601f);
}

// Packs KEX_MAX_PATCHES indices of 9 bits each into the patch body, checks the first bytes bit by
// bit, and expects an unpack to give the same indices back.
TEST_F(KexPack, PatchIndicesAreNineBitsColumnMajorMostSignificantFirst)
{
    std::vector<int> in(KEX_MAX_PATCHES);
    // Stride 37 modulo 512 spreads the indices over the full 9-bit range.
    for (int i = 0; i < KEX_MAX_PATCHES; ++i)
        in[i] = (i * 37 + 11) % 512;
    // 511 (all ones) followed by 1 makes the bit boundaries visible in bytes 0 to 2.
    in[0] = 511;
    in[1] = 1;
    std::vector<std::uint8_t> body(KEX_PATCH_BODY_BYTES, 0xEE);
    pack_patch_indices(in.data(), KEX_MAX_PATCHES, body.data());
    EXPECT_EQ(body[0], 0xFF);
    EXPECT_EQ(body[1], 0x80);  // 511's last bit, then 1's first seven bits
    EXPECT_EQ(body[2], 0x40 | (in[2] >> 3));  // 1's last two bits (0, 1), then the next index
    // 252 × 9 = 2268 bits, which is 283 bytes and four bits, so byte 283 uses only its high half.
    EXPECT_EQ(body[283] & 0x0F, 0) << "252 patches leave the last byte's low bits clear";
    std::vector<int> out(KEX_MAX_PATCHES);
    unpack_patch_indices(body.data(), KEX_MAX_PATCHES, out.data());
    EXPECT_EQ(out, in);

    // 240 patches (sensor 8): 270 bytes, then one zero byte in a build.
    const auto sp = kex_test::render_sensor_print(8, spec(PrintClass::LeftLoop, 5));
    // A TYPE 2 build is the header and the patch body only, 348 bytes in all.
    const auto t = build(8, 2, sp.working);
    ASSERT_EQ(t.size(), 348u);
    const std::uint8_t* b = t.data() + KEX_HEADER_BYTES;
    // 240 × 9 = 2160 bits fill exactly 270 bytes, so byte 270 is the first past the stream.
    EXPECT_EQ(b[270], 0);
    int nonzero = 0;
    for (int i = 0; i < 270; ++i)
        nonzero += b[i] != 0;
    // A real print's indices give mostly nonzero bytes, showing the stream was written and not
    // left zero.
    EXPECT_GT(nonzero, 200);
    for (int i = 271; i < KEX_PATCH_BODY_BYTES; ++i)
        EXPECT_EQ(b[i], 0) << i;
}

// For each sensor, places three candidates, encodes the patches and checks the origin the encoder
// chooses for the patch area. The table shows the origin held between 2 and the grid size less the
// area size less 3; e.g. for sensor 4's rows, 128 − 90 − 3 = 35.
TEST_F(KexPack, PatchOriginIsCentredOrSpansTheCandidatesWithinTheGrid)
{
    // sensor, candidate columns, candidate rows: origin
    const struct {
        int sensor, cx[3], cy[3], x0, y0;
    } rows[] = {
        {11, {0, 95, 50}, {0, 95, 50}, 13, 3},       // origin mode 0: centred
        {3, {40, 50, 60}, {30, 50, 70}, 15, 3},      // all three fit; rows lowered to 96 - 90 - 3
        {3, {10, 40, 90}, {50, 50, 50}, 2, 3},       // the third dropped, then raised to 2
        {3, {80, 10, 20}, {2, 50, 50}, 23, 2},       // only candidate 0, lowered to 96 - 70 - 3
        {4, {0, 95, 50}, {120, 10, 60}, 13, 35},     // rows only, lowered to 128 - 90 - 3
        {0, {0, 63, 30}, {10, 20, 125}, 2, 2},       // 64 x 128: centred columns, rows raised
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("sensor " + std::to_string(r.sensor));
        // TYPE 2 is set first, then the sensor is configured, then the block grid is set, then the
        // candidates; encode_patches is called in that order here.
        kex_setcomp(2);
        ASSERT_EQ(configure_sensor(r.sensor, KEX_SIDE_PROBE), 0);
        set_block_grid();
        auto& t = state().tmpl;
        for (int k = 0; k < 3; ++k) {
            t.tmpl_cand_x[k] = r.cx[k];
            t.tmpl_cand_y[k] = r.cy[k];
        }
        std::vector<std::uint8_t> body(KEX_PATCH_BODY_BYTES);
        int x0 = -1, y0 = -1;
        ASSERT_EQ(encode_patches(body.data(), &x0, &y0), 0);
        EXPECT_EQ(x0, r.x0);
        EXPECT_EQ(y0, r.y0);
    }
}

// For each codebook entry, uses the entry itself as the patch and its class's angle (class × π/8)
// as the orientation. The search must return that entry or the lowest-numbered identical entry of
// the same class, so ties go to the lower index.
TEST_F(KexPack, APatchEqualToAnEntryEncodesToTheFirstIdenticalEntryOfItsClass)
{
    const auto& cb = state().codebook;
    int exact = 0;
    for (int e = 0; e < KEX_CODEBOOK_ENTRIES; ++e) {
        float patch[KEX_PATCH_PIXELS];
        for (int px = 0; px < KEX_PATCH_PIXELS; ++px)
            patch[px] = cb[px][e];
        // Entries come 64 to a class, so e >> 6 is the class.
        const int o = e >> 6;
        const double t = o * 3.14159265358979 / 8;
        const int got = best_patch_entry(patch, static_cast<float>(std::cos(t)), static_cast<float>(std::sin(t)));
        int first = e;
        // Searches only within the class's own entries, from its first up to e.
        for (int f = 64 * o; f < e; ++f) {
            bool same = true;
            for (int px = 0; px < KEX_PATCH_PIXELS && same; ++px)
                same = cb[px][f] == cb[px][e];
            if (same) {
                first = f;
                break;
            }
        }
        EXPECT_EQ(got, first) << "entry " << e;
        exact += got == e;
    }
    // More than 440 entries returned as themselves requires most entries to be unique within their
    // class.
    EXPECT_GT(exact, 440);
    // An undefined orientation, (0, 1), searches class 4 only.
    float patch[KEX_PATCH_PIXELS];
    for (int px = 0; px < KEX_PATCH_PIXELS; ++px)
        patch[px] = cb[px][2 * 64 + 8 * 3 + 5];
    EXPECT_EQ(best_patch_entry(patch, 0.0f, 1.0f) >> 6, 4);
    // In these entries the six low bits split as 8 × frequency plus a remainder: 29 is frequency 3
    // of class 2.
    EXPECT_EQ(patch_orientation(2 * 64 + 8 * 3 + 5), 2);
    EXPECT_EQ(patch_orientation(5 * 64 + 7), 8) << "frequency 0 has no orientation";
}

// The class vectors that deblock_patches leaves, by its definition: each quad
// of patch centres spreads its corners' class vectors (spread_class_vector),
// the half patch along the area's edges copies the nearest spread row or
// column, and every cell of the area becomes a unit vector with its
// half-angle vector (0 stays 0; outside the area cos 0, sin 1).
struct ClassVectors {
    // Each vector has (w + 2) × h cells at row stride w + 2; cos starts at 0 and sin at 1, the
    // values cells outside the area keep.
    std::vector<float> c2, s2, cos, sin;
};

// Builds the expected result from the patch indices alone, independent of the map values
// deblock_patches is given.
ClassVectors class_vectors_by_definition(const std::vector<int>& indices, int cols, int rows, int w, int h, int x0,
                                         int y0)
{
    const std::size_t total = static_cast<std::size_t>(w + 2) * h;
    ClassVectors d{std::vector<float>(total, 0.0f), std::vector<float>(total, 0.0f), std::vector<float>(total, 0.0f),
                   std::vector<float>(total, 1.0f)};
    auto at = [&](std::vector<float>& m, int x, int y) -> float& {
        return m[static_cast<std::size_t>(y) * (w + 2) + x];
    };
    // Each patch covers 5 x 5 cells, so the area is 5 × cols wide and 5 × rows high.
    const int pw = 5 * cols, ph = 5 * rows;
    for (int i = 0; i + 1 < cols; ++i)
        for (int j = 0; j + 1 < rows; ++j) {
            float vc[4], vs[4];
            // Indices are column-major: patch (i, j) is at i × rows + j.
            const int corner[4] = {i * rows + j, i * rows + j + 1, (i + 1) * rows + j, (i + 1) * rows + j + 1};
            for (int c = 0; c < 4; ++c)
                patch_class_vector(patch_orientation(indices[corner[c]]), &vc[c], &vs[c]);
            // A quad's 5 x 5 cells start at the centre of its top-left patch, offset 2 in each
            // direction; quads for i up to cols − 2 reach x0 + pw − 4.
            for (int dy = 0; dy < 5; ++dy)
                for (int dx = 0; dx < 5; ++dx)
                    spread_class_vector(vc, vs, dx, dy, &at(d.c2, x0 + 5 * i + 2 + dx, y0 + 5 * j + 2 + dy),
                                        &at(d.s2, x0 + 5 * i + 2 + dx, y0 + 5 * j + 2 + dy));
        }
    // Rows are filled before columns, so the corner cells take the column copy of the already
    // filled edge rows.
    for (std::vector<float>* m : {&d.c2, &d.s2}) {
        // For 18 columns, pw = 90 and the spread cells run from x0 + 2 to x0 + 86, so x0, x0 + 1
        // and x0 + 87..x0 + 89 are copied.
        for (int x = x0 + 2; x <= x0 + pw - 3; ++x) {
            for (int y = y0; y <= y0 + 1; ++y)
                at(*m, x, y) = at(*m, x, y0 + 2);
            for (int y = y0 + ph - 3; y <= y0 + ph - 1; ++y)
                at(*m, x, y) = at(*m, x, y0 + ph - 4);
        }
        for (int y = y0; y < y0 + ph; ++y) {
            for (int x = x0; x <= x0 + 1; ++x)
                at(*m, x, y) = at(*m, x0 + 2, y);
            for (int x = x0 + pw - 3; x <= x0 + pw - 1; ++x)
                at(*m, x, y) = at(*m, x0 + pw - 4, y);
        }
    }
    for (int y = y0; y < y0 + ph; ++y)
        for (int x = x0; x < x0 + pw; ++x) {
            float& vc = at(d.c2, x, y);
            float& vs = at(d.s2, x, y);
            const float n = std::sqrt(vc * vc + vs * vs);
            // A zero vector sets cos and sin to 0 as well, unlike cells outside the area, which
            // keep (0, 1).
            if (n == 0.0f) {
                vc = vs = at(d.cos, x, y) = at(d.sin, x, y) = 0.0f;
                continue;
            }
            // The half-angle vector is taken from the unnormalised class vector, before the
            // division below.
            half_angle_vector(vc, vs, &at(d.cos, x, y), &at(d.sin, x, y));
            vc /= n;
            vs /= n;
        }
    return d;
}

// Runs deblock_patches on random input for four patch layouts and requires its four class-vector
// maps to equal the definition bit for bit, including the cells outside the area.
TEST_F(KexPack, DeblockingLeavesTheClassVectorsOfItsDefinition)
{
    ASSERT_EQ(configure_sensor(3, KEX_SIDE_PROBE), 0);
    constexpr int w = 96, h = 96;
    // Few classes (quads of the same corner classes again and again), all
    // nine (more kinds of quad than are kept at once), and areas one patch
    // wide or high (no quad: every cell keeps the vector 0).
    const struct {
        int cols, rows, x0, y0, classes;
    } cases[] = {{18, 18, 3, 2, 2}, {18, 19, 0, 0, 9}, {1, 6, 10, 4, 9}, {6, 1, 2, 7, 9}};
    // A fixed seed keeps the random map and indices the same on every run.
    std::mt19937 rng(3);
    std::vector<float> patched(static_cast<std::size_t>(w + 2) * h);
    for (float& v : patched)
        v = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows) + " patches");
        // Entry (k << 6) | 8 is of class k < 8; entry 0 of class 8 (none).
        std::vector<int> indices(static_cast<std::size_t>(c.cols) * c.rows);
        for (int& e : indices) {
            const int k = std::uniform_int_distribution<int>(0, c.classes - 1)(rng);
            // With 9 classes, the last draw (class 8) uses entry 0; with 2 classes the entries are
            // 8 and 72.
            e = k == c.classes - 1 && c.classes == 9 ? 0 : (k << 6) | 8;
        }
        // deblock_patches takes no patch counts as arguments, so they are passed through the
        // state.
        state().patch_cols = c.cols;
        state().patch_rows = c.rows;
        deblock_patches(patched.data(), state().tmpl.ref_map, w, h, 2, indices.data(), c.x0, c.y0);
        const ClassVectors d = class_vectors_by_definition(indices, c.cols, c.rows, w, h, c.x0, c.y0);
        const TemplateFeatures& t = state().tmpl;
        const std::size_t bytes = d.c2.size() * sizeof(float);
        // The cases share the state, so whole-buffer equality also requires each call to reset the
        // cells that an earlier area wrote.
        EXPECT_EQ(std::memcmp(t.ref_c2, d.c2.data(), bytes), 0);
        EXPECT_EQ(std::memcmp(t.ref_s2, d.s2.data(), bytes), 0);
        EXPECT_EQ(std::memcmp(t.ref_cos, d.cos.data(), bytes), 0);
        EXPECT_EQ(std::memcmp(t.ref_sin, d.sin.data(), bytes), 0);
    }
}

// Puts 5 in every block value and encodes the patches. Block 0 must keep its value when 300 of its
// 400 window cells are both masked in and inside the patch area, and lose it at 299.
TEST_F(KexPack, BlocksMostlyOutsideThePatchAreaLoseTheirValue)
{
    // Sensor 11: patch area columns 13..82, rows 3..92; block 0 at (18, 18)
    // sees 15 x 20 of its window inside it.
    kex_setcomp(2);
    ASSERT_EQ(configure_sensor(11, KEX_SIDE_PROBE), 0);
    set_block_grid();
    auto& p = state().probe;
    auto& t = state().tmpl;
    // With all mask cells set, only the patch area limits the count.
    std::fill(p.probe_mask, p.probe_mask + state().probe_cells, 1.0f);
    std::vector<std::uint8_t> body(KEX_PATCH_BODY_BYTES);
    int x0, y0;
    std::fill(t.tmpl_blocks, t.tmpl_blocks + KEX_MAX_BLOCKS, 5.0f);
    ASSERT_EQ(encode_patches(body.data(), &x0, &y0), 0);
    EXPECT_EQ(t.tmpl_blocks[0], 5.0f) << "300 of 400 cells is enough";
    // Cell (20, 20) lies in block 0's window and in the patch area, taking the count to 299.
    grid_cell(p.probe_mask, 96, 20, 20) = 0.0f;
    ASSERT_EQ(encode_patches(body.data(), &x0, &y0), 0);
    EXPECT_EQ(t.tmpl_blocks[0], 0.0f) << "299 is not";
    // Shows the cleared cell changes block 0 and not every block.
    EXPECT_EQ(t.tmpl_blocks[12], 5.0f);
}

// Writes known search values into a TYPE 3 template, packs it and checks the bytes and floats of
// the search block, then reloads it and checks the decoded values.
TEST_F(KexPack, SearchBlockBytesAndFloats)
{
    const auto sp = kex_test::render_sensor_print(3, spec(PrintClass::Whorl, 4));
    ASSERT_EQ(build(3, 3, sp.working).size(), 2352u);
    auto& t = state().tmpl;
    const float values[] = {4.0f, -4.0f, 3.99f, 0.0f, -0.03f, 100.0f, -1e9f, 0.5f};
    // Map bytes are trunc(v × 32 + 128), clamped to 0..255: 0.5 gives 144, −0.03 gives 127.04 and
    // so 127, and 4.0 gives 256 and so 255.
    const int bytes[] = {255, 0, 255, 128, 127, 255, 0, 144};
    for (int i = 0; i < 8; ++i)
        t.search_maps[1][i] = values[i];
    for (int k = 0; k < 3; ++k) {
        t.search_scalars[k] = 1.5f + k;
        t.search_align[k] = 0.25f * k;
        t.search_zero[k] = 0.0f;
        t.search_clarity[k] = 7.0f + k;
    }
    t.search_ring[0] = 1.0f;
    t.search_ring[1] = 0.5f;
    t.search_ring[2] = -0.2f;
    ASSERT_EQ(pack_template(3), 0);
    const std::uint8_t* block = state().template_buffer + KEX_HEADER_BYTES + KEX_PATCH_BODY_BYTES;
    // Map 1's bytes start at offset 384 of the block.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(block[384 + i], bytes[i]) << values[i];
    float f[12];
    // The twelve floats at 1920 hold scalars, align, zero and clarity, three each in that order,
    // so f[4] is align[1] and f[9] is clarity[0].
    std::memcpy(f, block + 1920, sizeof f);
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_EQ(f[2], 3.5f);
    EXPECT_EQ(f[4], 0.25f);
    EXPECT_EQ(f[9], 7.0f);
    EXPECT_EQ(f[11], 9.0f);
    // Ring bytes follow at 1968 as trunc(v × 255), clamped: 1.0 gives 255, 0.5 gives 127.5 and so
    // 127, and −0.2 gives 0.
    EXPECT_EQ(block[1968], 255);
    EXPECT_EQ(block[1969], 127);
    EXPECT_EQ(block[1970], 0);

    std::vector<std::uint8_t> tmpl(state().template_buffer, state().template_buffer + 2352);
    // Clearing these fields makes the checks below see only what load_template restores.
    std::fill(t.search_maps[1], t.search_maps[1] + KEX_SEARCH_MAP_CELLS, 0.0f);
    std::fill(t.search_ring, t.search_ring + KEX_MAX_BLOCKS, 0.0f);
    std::fill(t.search_clarity, t.search_clarity + 3, 0.0f);
    ASSERT_EQ(load_template(tmpl.data()), 0);
    // Decoding is (byte − 128) / 32, so 255 gives 3.97 rather than 4, and 127 gives −0.03125.
    EXPECT_FLOAT_EQ(state().tmpl.search_maps[1][0], 127 * 0.03125f);
    EXPECT_FLOAT_EQ(state().tmpl.search_maps[1][4], -0.03125f);
    EXPECT_FLOAT_EQ(state().tmpl.search_ring[1], 127 * 0.003921569f);
    EXPECT_EQ(state().tmpl.search_clarity[2], 9.0f);
}

// A probe configuration records its own TYPE as the reference TYPE. A reference configuration
// takes the template size and patch counts from ref_type and leaves the probe grid and comp_type
// alone.
TEST_F(KexPack, TheReferenceSideTakesItsSizesFromTheLoadedType)
{
    kex_setcomp(2);
    ASSERT_EQ(configure_sensor(2, KEX_SIDE_PROBE), 0);
    EXPECT_EQ(state().ref_type, 2) << "a probe describes a build of the enrolment TYPE";
    EXPECT_EQ(state().template_bytes, 348);
    state().ref_type = 0;
    ASSERT_EQ(configure_sensor(4, KEX_SIDE_REFERENCE), 0);
    // A TYPE 0 template is the 64-byte header plus the 2-bit map of sensor 4's 96 x 128 grid: 64 +
    // 3072.
    EXPECT_EQ(state().template_bytes, 64 + 96 * 128 / 4);
    EXPECT_EQ(state().grid_width, 96);
    EXPECT_EQ(state().grid_height, 96) << "the probe grid stays";
    state().ref_type = 3;
    ASSERT_EQ(configure_sensor(0, KEX_SIDE_REFERENCE), 0);
    EXPECT_EQ(state().template_bytes, 2352);
    EXPECT_EQ(state().patch_cols, 12);
    EXPECT_EQ(state().patch_rows, 21);
    EXPECT_EQ(state().comp_type, 2);
    // template_size must agree with the size the configuration sets, for each of these sensors and
    // TYPEs.
    for (int sensor : {0, 2, 4})
        for (int type = 0; type < 4; ++type) {
            kex_setcomp(type);
            ASSERT_EQ(configure_sensor(sensor, KEX_SIDE_PROBE), 0);
            EXPECT_EQ(template_size(sensor, type), state().template_bytes);
        }
    // An out-of-range sensor or TYPE gives 0.
    EXPECT_EQ(template_size(19, 0), 0);
    EXPECT_EQ(template_size(3, 4), 0);
}

// Builds each TYPE, then loads it after changing the name and reference TYPE and clearing the map,
// and checks that the header, candidates, blocks and map come back.
TEST_F(KexPack, EveryTypeBuildsAndLoadsBack)
{
    // Correlation of the loaded map with the built one: first measured 0.967,
    // 0.862, 0.850 for TYPE 0, 1, 2 on this print. TYPE 3 decodes the very
    // map its build left behind.
    const double baseline[4] = {0.93, 0.80, 0.80, 1.0};
    const auto sp = kex_test::render_sensor_print(3, spec(PrintClass::LeftLoop, 2));
    kex_setname("F0001_1", 1);
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        const auto t = build(3, type, sp.working);
        ASSERT_EQ(static_cast<int>(t.size()), template_size(3, type));
        const int cells = state().ref_cells;
        const std::vector<float> built(state().tmpl.ref_map, state().tmpl.ref_map + cells);
        const TemplateFeatures before = state().tmpl;

        EXPECT_EQ(t[kex_header::SENSOR], 3);
        EXPECT_EQ(t[kex_header::TYPE], type);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data() + kex_header::NAME)), "F0001_1");
        // Byte 63 closes the header and is zero.
        EXPECT_EQ(t[63], 0);
        if (type < 2) {
            EXPECT_EQ(t[kex_header::PATCH_X0], 0);
            EXPECT_EQ(t[kex_header::PATCH_Y0], 0);
        }

        kex_setname("other", 1);
        // Maps 0 and 2 to 1, and 1 and 3 to 0, so the loaded TYPE always differs from what the
        // state held.
        state().ref_type = 1 - (type & 1);
        std::fill(state().tmpl.ref_map, state().tmpl.ref_map + cells, 0.0f);
        ASSERT_EQ(load_template(t.data()), 0);
        EXPECT_EQ(state().comp_type, type) << "a load leaves the enrolment TYPE";
        EXPECT_EQ(state().ref_type, type);
        EXPECT_EQ(state().ref_sensor, 3);
        EXPECT_EQ(state().template_bytes, static_cast<int>(t.size()));
        EXPECT_STREQ(state().ref_name, "F0001_1");
        const auto& after = state().tmpl;
        EXPECT_EQ(after.tmpl_ref_x, before.tmpl_ref_x);
        EXPECT_EQ(after.tmpl_ref_y, before.tmpl_ref_y);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(after.tmpl_cand_x[k], before.tmpl_cand_x[k]);
            EXPECT_EQ(after.tmpl_cand_y[k], before.tmpl_cand_y[k]);
        }
        // Candidate strength comes back within 1/128; only candidate 0 is compared.
        EXPECT_NEAR(after.tmpl_cand_strength[0], before.tmpl_cand_strength[0], 1.0 / 128);
        // Loaded block values are capped at 10 and come back within 0.67.
        for (int k = 0; k < KEX_MAX_BLOCKS; ++k)
            EXPECT_NEAR(after.tmpl_blocks[k], std::min(before.tmpl_blocks[k], 10.0f), 0.67) << k;
        if (type == 3) {
            // A TYPE 3 load leaves the patches undecoded, so the test decodes them from the
            // header's origin itself.
            ASSERT_EQ(decode_patches(t.data() + KEX_HEADER_BYTES, t[kex_header::PATCH_X0], t[kex_header::PATCH_Y0]), 0);
            for (int k = 0; k < KEX_MAX_BLOCKS; ++k)
                EXPECT_NEAR(after.search_ring[k], before.search_ring[k], 1.0 / 255) << k;  // truncated
        }
        if (type == 3)
            EXPECT_EQ(0, std::memcmp(after.ref_map, built.data(), built.size() * sizeof(float)));
        else
            EXPECT_GT(correlation(after.ref_map, built.data(), 96, 96), baseline[type]);
    }
}

// Builds the same frame twice with a build, load and extract on another sensor and TYPE in
// between. The bytes must be identical, so no state from earlier calls may reach a build.
TEST_F(KexPack, TheSameFrameBuildsTheSameBytesWhateverCameBefore)
{
    const auto sp = kex_test::render_sensor_print(3, spec(PrintClass::RightLoop, 6));
    const auto other = kex_test::render_sensor_print(4, spec(PrintClass::Whorl, 9));
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        kex_reset_state();
        ASSERT_EQ(kex_init(), 0);
        const auto first = build(3, type, sp.working);
        ASSERT_FALSE(first.empty());
        // Another sensor, another TYPE, a load of that template in between.
        const auto between = build(4, (type + 1) % 4, other.working);
        ASSERT_FALSE(between.empty());
        ASSERT_EQ(load_template(between.data()), 0);
        ASSERT_EQ(extract(4, other.working), 1);
        EXPECT_EQ(build(3, type, sp.working), first);
    }
}

// Makes the first, second, third and later allocation of a load fail in turn until one load
// succeeds. Each failed load must give −1 and leave the live allocation count unchanged.
TEST_F(KexPack, AFailureAtAnyAllocationOfALoadGivesMinusOneAndLeaksNothing)
{
    const auto sp = kex_test::render_sensor_print(4, spec(PrintClass::Whorl, 12));
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        const auto t = build(4, type, sp.working);
        ASSERT_FALSE(t.empty());
        ASSERT_EQ(load_template(t.data()), 0);
        const std::vector<float> loaded(state().tmpl.ref_map, state().tmpl.ref_map + state().ref_cells);
        const long live = engine_live_allocations();
        int nth = 1;
        for (;; ++nth) {
            engine_fail_allocation(nth);
            const int r = load_template(t.data());
            // Disarms the failure before counting, so the count check itself is not affected.
            engine_fail_allocation(0);
            EXPECT_EQ(engine_live_allocations(), live) << nth;
            if (r == 0)
                break;
            EXPECT_EQ(r, -1);
            // Bounds the loop if a load keeps failing.
            ASSERT_LT(nth, 100);
        }
        EXPECT_EQ(nth > 1, type != 3) << "TYPE 3 loads only its search block";
        // The load that finally succeeds gives the same map as the first.
        EXPECT_EQ(0, std::memcmp(state().tmpl.ref_map, loaded.data(), loaded.size() * sizeof(float)));
    }
}

// The state a refused load must leave alone.
struct Snapshot {
    // ref_map is a pointer, so the raw copy holds only its address; the map cells, up to
    // KEX_MAX_GRID_CELLS, are copied separately.
    explicit Snapshot(const KexEngineState& s)
    {
        raw.resize(sizeof s);
        std::memcpy(raw.data(), &s, sizeof s);
        map.assign(s.tmpl.ref_map, s.tmpl.ref_map + KEX_MAX_GRID_CELLS);
    }
    bool operator==(const Snapshot& o) const { return raw == o.raw && map == o.map; }
    std::vector<std::uint8_t> raw;
    std::vector<float> map;
};

// Changes one field of a good template at a time and requires both check_template and
// load_template to refuse it, with no byte of the state or the map changed.
TEST_F(KexPack, LoadRefusesHostileTemplatesAndChangesNothing)
{
    const auto sp = kex_test::render_sensor_print(3, spec(PrintClass::Whorl, 3));
    std::vector<std::vector<std::uint8_t>> good(4);
    for (int type = 0; type < 4; ++type)
        good[type] = build(3, type, sp.working);
    // A loaded reference in the state makes any change by a refused load visible.
    ASSERT_EQ(load_template(good[2].data()), 0);

    auto with = [&](int type, auto change) {
        std::vector<std::uint8_t> t = good[type];
        // Padding to the full buffer with zeros keeps reads past a template's own size inside the
        // vector.
        t.resize(KEX_TEMPLATE_BUFFER_BYTES, 0);
        change(t.data());
        return t;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The header offsets used are SENSOR 12, TYPE 13, NAME 14..29, PATCH_X0 61 and PATCH_Y0 62.
    // TYPE 1 holds a big-endian length L in bytes 64–65 with flags from 66, and TYPE 3's first
    // scalar and last clarity sit at 348 + 1920 and 348 + 1964.
    const struct {
        const char* what;
        std::vector<std::uint8_t> t;
    } rows[] = {
        {"SENSOR 19", with(0, [](std::uint8_t* t) { t[12] = 19; })},
        {"SENSOR 255", with(2, [](std::uint8_t* t) { t[12] = 255; })},
        {"TYPE 4", with(0, [](std::uint8_t* t) { t[13] = 4; })},
        {"PATCH_X0 255", with(2, [](std::uint8_t* t) { t[61] = 255; })},
        {"PATCH_X0 27", with(3, [](std::uint8_t* t) { t[61] = 27; })},  // 27 + 70 > 96
        {"PATCH_Y0 7", with(2, [](std::uint8_t* t) { t[62] = 7; })},    // 7 + 90 > 96
        {"L 835", with(1, [](std::uint8_t* t) { t[64] = 835 >> 8, t[65] = 835 & 255; })},
        {"L 0", with(1, [](std::uint8_t* t) { t[64] = t[65] = 0; })},
        {"all flags set", with(1, [](std::uint8_t* t) { std::memset(t + 66, 0xFF, 834); })},
        {"flags past L", with(1, [](std::uint8_t* t) { t[64] = 0, t[65] = 2, t[66] = 0x7F, t[67] = 0xFF; })},
        {"records past the body", with(1, [](std::uint8_t* t) { t[64] = 830 >> 8, t[65] = 830 & 255; })},
        {"NaN scalar", with(3, [](std::uint8_t* t) { const float v = std::nanf(""); std::memcpy(t + 348 + 1920, &v, 4); })},
        {"inf clarity", with(3, [&](std::uint8_t* t) { std::memcpy(t + 348 + 1964, &inf, 4); })},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(check_template(r.t.data()), -1);
        const Snapshot before(state());
        EXPECT_EQ(load_template(r.t.data()), -1);
        EXPECT_TRUE(Snapshot(state()) == before);
    }
    EXPECT_EQ(load_template(nullptr), -1);

    // A NAME of 16 characters without its NUL still gives a terminated name.
    auto named = with(0, [](std::uint8_t* t) { std::memset(t + 14, 'N', 16); });
    ASSERT_EQ(load_template(named.data()), 0);
    // The name is cut to 15 characters so that its terminator fits.
    EXPECT_EQ(std::string(state().ref_name), std::string(15, 'N'));
}

// Loads 400 templates of random bytes mixed with real ones. Each must either load with every map
// cell finite, or be refused with −1 and the state unchanged, and each outcome must occur more
// than 50 times.
TEST_F(KexPack, RandomBytesLoadOrAreRefusedWithoutHarm)
{
    const auto sp = kex_test::render_sensor_print(3, spec(PrintClass::LeftLoop, 8));
    std::vector<std::vector<std::uint8_t>> good(4);
    for (int type = 0; type < 4; ++type)
        good[type] = build(3, type, sp.working);
    std::mt19937 rng(20240611);
    int loaded = 0, refused = 0;
    for (int round = 0; round < 400; ++round) {
        // Random headers over real bodies, real headers over random bodies,
        // and a few bytes changed in a real template.
        std::vector<std::uint8_t> t(KEX_TEMPLATE_BUFFER_BYTES);
        for (auto& b : t)
            b = static_cast<std::uint8_t>(rng());
        const auto& base = good[rng() % 4];
        switch (round % 3) {
        case 0:
            std::copy(base.begin() + KEX_HEADER_BYTES, base.end(), t.begin() + KEX_HEADER_BYTES);
            // Sensors up to 20 and TYPEs up to 4 include values out of range.
            t[12] = static_cast<std::uint8_t>(rng() % 21);
            t[13] = static_cast<std::uint8_t>(rng() % 5);
            break;
        case 1:
            std::copy(base.begin(), base.begin() + KEX_HEADER_BYTES, t.begin());
            // For a TYPE 1 header, half the time a length under 120 is set, so that a short stream
            // is tried.
            if (t[13] == 1 && rng() % 2)
                t[64] = 0, t[65] = static_cast<std::uint8_t>(rng() % 120);  // a short stream
            break;
        default:
            std::copy(base.begin(), base.end(), t.begin());
            // Six random bytes of a real template are replaced; the same byte may be hit twice.
            for (int k = 0; k < 6; ++k)
                t[rng() % base.size()] = static_cast<std::uint8_t>(rng());
            break;
        }
        const Snapshot before(state());
        const int r = load_template(t.data());
        if (r == 0) {
            ++loaded;
            const int cells = state().ref_cells;
            for (int i = 0; i < cells; ++i)
                ASSERT_TRUE(std::isfinite(state().tmpl.ref_map[i])) << "round " << round;
        } else {
            ++refused;
            ASSERT_EQ(r, -1);
            ASSERT_TRUE(Snapshot(state()) == before) << "round " << round;
        }
    }
    EXPECT_GT(loaded, 50);
    EXPECT_GT(refused, 50);
}

}  // namespace
