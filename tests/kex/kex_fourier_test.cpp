// The Fourier block codec of TYPE 1: flag streams, coefficient codes, the
// rate control and its bound, and the decoder on hand-built bodies.
#include "kex_template_fixture.h"

#include <string>

namespace {

using tessa::printgen::PrintClass;
const float kPiF = 3.14159265f;

class KexFourier : public KexEngine {
protected:
    // The reference grid of `sensor` for TYPE 1, ref_map cleared.
    void grid_of(int sensor)
    {
        kex_setcomp(1);
        ASSERT_EQ(configure_sensor(sensor, KEX_SIDE_PROBE), 0);
        std::fill(state().tmpl.ref_map, state().tmpl.ref_map + KEX_MAX_GRID_CELLS, 0.0f);
    }
    // Bytes a body uses: its length field, stream and records.
    static int used_bytes(const std::uint8_t* body, int blocks)
    {
        const int l = body[0] << 8 | body[1];
        std::vector<std::uint8_t> flags(KEX_MAX_FLAGS);
        if (decode_flag_stream(body + 2, l, blocks * KEX_RING_POSITIONS, flags.data()) != 0)
            return -1;
        int n = 2 + l;
        for (int i = 0; i < blocks * KEX_RING_POSITIONS; ++i)
            n += flags[i];
        return n + 2 * blocks;
    }
};

TEST_F(KexFourier, RingHas362PositionsABlock)
{
    int n = 0;
    for (int i = 0; i < KEX_SPECTRUM_POSITIONS; ++i)
        n += fourier_ring_position(i);
    EXPECT_EQ(n, 362);
    EXPECT_FALSE(fourier_ring_position(5));      // row 0, column 5: 25
    EXPECT_TRUE(fourier_ring_position(6));       // 36
    EXPECT_FALSE(fourier_ring_position(16));     // 256
    EXPECT_TRUE(fourier_ring_position(31 * 17 + 6));  // row 31 is frequency -1: 37
}

TEST_F(KexFourier, GroupedFlagStreams)
{
    std::uint8_t flags[8] = {};
    // Bits after the mode bit: 1, 0, 1, 0, 0 are one group, second flag set.
    const std::uint8_t grouped[1] = {0x50};
    ASSERT_EQ(decode_flag_stream(grouped, 1, 4, flags), 0);
    EXPECT_EQ(std::vector<int>(flags, flags + 4), (std::vector<int>{0, 1, 0, 0}));
    // A single 0 bit: four 0 flags.
    std::fill(flags, flags + 8, 1);
    const std::uint8_t zero[1] = {0x00};
    ASSERT_EQ(decode_flag_stream(zero, 1, 4, flags), 0);
    EXPECT_EQ(std::vector<int>(flags, flags + 4), (std::vector<int>{0, 0, 0, 0}));

    std::uint8_t out[KEX_PLAIN_FLAG_STREAM_BYTES];
    const std::uint8_t one_group[4] = {0, 1, 0, 0};
    EXPECT_EQ(encode_flag_stream(one_group, 4, out), 1);
    EXPECT_EQ(out[0], 0x50);
    // Six flags: the last group is completed with zeros.
    const std::uint8_t six[6] = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(encode_flag_stream(six, 6, out), 1);
    EXPECT_EQ(out[0], 0x28);  // mode 0, an empty group, then 1 0 1 0 0
    // A group running past the stream is refused.
    const std::uint8_t cut[1] = {0x7F};
    EXPECT_EQ(decode_flag_stream(cut, 1, 8, flags), -1);
}

TEST_F(KexFourier, DenseFlagsSwitchToThePlainStream)
{
    std::vector<std::uint8_t> flags(KEX_MAX_FLAGS, 0), back(KEX_MAX_FLAGS);
    std::uint8_t out[KEX_PLAIN_FLAG_STREAM_BYTES];
    // 814 groups with a flag: 1086 + 4 x 814 = 4342 grouped bits, still grouped.
    for (int g = 0; g < 814; ++g)
        flags[4 * g + 3] = 1;
    EXPECT_EQ(encode_flag_stream(flags.data(), KEX_MAX_FLAGS, out), 4342 / 8 + 1);
    EXPECT_EQ(out[0] & 0x80, 0);
    ASSERT_EQ(decode_flag_stream(out, 4342 / 8 + 1, KEX_MAX_FLAGS, back.data()), 0);
    EXPECT_EQ(back, flags);
    // 815 reach 4346: one plain bit a flag, L = 544, the unused bits clear.
    flags[4 * 814 + 3] = 1;
    ASSERT_EQ(encode_flag_stream(flags.data(), KEX_MAX_FLAGS, out), 544);
    EXPECT_EQ(out[0] & 0x80, 0x80);
    ASSERT_EQ(decode_flag_stream(out, 544, KEX_MAX_FLAGS, back.data()), 0);
    EXPECT_EQ(back, flags);
    std::fill(flags.begin(), flags.end(), 1);
    ASSERT_EQ(encode_flag_stream(flags.data(), KEX_MAX_FLAGS, out), 544);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[543], 0x80) << "the last flag, then seven clear bits";
}

TEST_F(KexFourier, CoefficientCodes)
{
    EXPECT_EQ(fourier_phase_code(kPiF), 31);
    EXPECT_NEAR(fourier_phase(31), kPiF, 1e-6);
    EXPECT_EQ(fourier_phase_code(-kPiF), 0);
    EXPECT_NEAR(fourier_phase(0), -15 * kPiF / 16, 1e-6);
    EXPECT_EQ(fourier_phase_code(0.0f), 15);
    EXPECT_EQ(fourier_phase_code(0.1f), 16);
    EXPECT_EQ(fourier_phase_code(std::nanf("")), 15);
    // magnitude, m: code
    EXPECT_EQ(fourier_magnitude_code(1500.0f, 1000.0f), 4);
    EXPECT_EQ(fourier_magnitude_code(2000.0f, 1000.0f), 7);
    EXPECT_EQ(fourier_magnitude_code(1000.0f, 1000.0f), 0);
    // A block that keeps only its largest value: no span, code 0.
    EXPECT_EQ(fourier_magnitude_code(2000.0f, 2000.0f), 0);
    EXPECT_EQ(fourier_magnitude_code(2000.0002f, 2000.0002f), 0);
    EXPECT_FLOAT_EQ(fourier_magnitude(7, 1000.0f), 1000.0f + 7 * 1000.0f * 0.14285715f);
}

TEST_F(KexFourier, AZeroMapKeepsNothingInFortyOnePasses)
{
    grid_of(0);  // 64 x 128: 8 blocks
    std::vector<std::uint8_t> body(KEX_FOURIER_BODY_BYTES, 0xEE);
    int passes = 0;
    ASSERT_EQ(encode_fourier_blocks(body.data(), KEX_FOURIER_BODY_BYTES, &passes), 0);
    EXPECT_EQ(passes, 41);
    EXPECT_EQ(body[0], 0);
    EXPECT_EQ(body[1], 91);  // 724 zero group bits
    for (int i = 2; i < 93; ++i)
        EXPECT_EQ(body[i], 0) << i;
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(body[93 + 2 * b], 0x07);
        EXPECT_EQ(body[94 + 2 * b], 0xD0);
    }
    for (int i = 109; i < KEX_FOURIER_BODY_BYTES; ++i)
        EXPECT_EQ(body[i], 0) << i;
    std::fill(state().tmpl.ref_map, state().tmpl.ref_map + KEX_MAX_GRID_CELLS, 5.0f);
    ASSERT_EQ(decode_fourier_blocks(body.data(), KEX_FOURIER_BODY_BYTES), 0);
    for (int i = 0; i < state().ref_cells; ++i)
        ASSERT_EQ(state().tmpl.ref_map[i], 0.0f) << i;
}

TEST_F(KexFourier, FlatSpectraEndAtTheBoundWithABodyKeepingNothing)
{
    // One unit cell a block: every magnitude is exactly 2000, so every ring
    // position stays at every threshold below 2000 and nothing ever fits.
    grid_of(4);  // 96 x 128: 12 blocks
    for (int by = 0; by < 128; by += 32)
        for (int bx = 0; bx < 96; bx += 32)
            grid_cell(state().tmpl.ref_map, 96, bx, by) = 1.0f;
    std::vector<std::uint8_t> body(KEX_FOURIER_BODY_BYTES, 0xEE);
    int passes = 0;
    ASSERT_EQ(encode_fourier_blocks(body.data(), KEX_FOURIER_BODY_BYTES, &passes), 0);
    EXPECT_EQ(passes, KEX_FOURIER_MAX_PASSES);
    EXPECT_EQ(body[0] << 8 | body[1], 4344 / 4 / 8 + 1);
    EXPECT_EQ(used_bytes(body.data(), 12), 2 + 136 + 24);
    EXPECT_EQ(check_fourier_body(body.data(), KEX_FOURIER_BODY_BYTES, 12), 0);

    // Half the blocks flat, half plain: the last pass that fitted is written.
    for (int by = 64; by < 128; ++by)
        for (int x = 0; x < 96; ++x)
            grid_cell(state().tmpl.ref_map, 96, x, by) = std::cos(0.6f * x + 0.3f * by);
    ASSERT_EQ(encode_fourier_blocks(body.data(), KEX_FOURIER_BODY_BYTES, &passes), 0);
    EXPECT_EQ(check_fourier_body(body.data(), KEX_FOURIER_BODY_BYTES, 12), 0);
    EXPECT_LE(used_bytes(body.data(), 12), KEX_FOURIER_BODY_BYTES);
    EXPECT_LE(passes, KEX_FOURIER_MAX_PASSES);
}

TEST_F(KexFourier, GeneratedMapsFillTheBody)
{
    for (int sensor : {0, 3, 4}) {
        SCOPED_TRACE("sensor " + std::to_string(sensor));
        const auto sp = kex_test::render_sensor_print(sensor, spec(PrintClass::Whorl, 11));
        const auto t = build(sensor, 1, sp.working);
        ASSERT_EQ(t.size(), 900u);
        const SensorGeometry* g = sensor_geometry(sensor);
        const int used = used_bytes(t.data() + KEX_HEADER_BYTES, (g->grid_width / 32) * (g->grid_height / 32));
        EXPECT_GE(used, 833);
        EXPECT_LE(used, 836);
    }
}

TEST_F(KexFourier, DecoderReadsAPlainStreamBody)
{
    // 12 blocks, each keeping ring position 6 (row 0, column 6) at full
    // magnitude and phase 0: vertical ridges of 6 cycles a block.
    grid_of(4);
    std::vector<std::uint8_t> body(KEX_FOURIER_BODY_BYTES, 0);
    body[0] = 544 >> 8;
    body[1] = 544 & 0xFF;
    std::uint8_t* stream = body.data() + 2;
    stream[0] = 0x80;  // plain
    int bit = 1;
    for (int blk = 0; blk < 12; ++blk)
        for (int i = 0; i < KEX_SPECTRUM_POSITIONS; ++i)
            if (fourier_ring_position(i)) {
                if (i == 6)
                    stream[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
                ++bit;
            }
    std::uint8_t* rec = body.data() + 2 + 544;
    for (int blk = 0; blk < 12; ++blk) {
        rec[3 * blk] = 1000 >> 8;
        rec[3 * blk + 1] = 1000 & 0xFF;
        rec[3 * blk + 2] = 7 * 32 + 15;
    }
    ASSERT_EQ(check_fourier_body(body.data(), KEX_FOURIER_BODY_BYTES, 12), 0);
    ASSERT_EQ(decode_fourier_blocks(body.data(), KEX_FOURIER_BODY_BYTES), 0);
    float* expected = grid(96, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 96; ++x)
            at(expected, 96, x, y) = std::cos(2 * 3.14159265f * 6 * x / 32);
    EXPECT_GT(correlation(state().tmpl.ref_map, expected, 96, 128), 0.9);

    // The same body with one more record byte than fits is refused.
    body[1] = static_cast<std::uint8_t>((544 + 255) & 0xFF);
    body[0] = (544 + 255) >> 8;
    std::fill(body.begin() + 2 + 544, body.end(), 0xFF);
    EXPECT_EQ(check_fourier_body(body.data(), KEX_FOURIER_BODY_BYTES, 12), -1);
    EXPECT_EQ(decode_fourier_blocks(body.data(), KEX_FOURIER_BODY_BYTES), -1);
}

}  // namespace
