// The Fourier block codec of TYPE 1: the ridge map as quantised ring spectra
// of its 32 x 32 blocks, sized to the body by a threshold search.
#include "kex_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kN = KEX_FOURIER_BLOCK;
constexpr int kColumns = kN / 2 + 1;  // 17 complex values a spectrum row
constexpr float kFullScale = 2000.0f;
// Largest record area: every ring position of every block kept.
constexpr int kMaxRecordBytes = KEX_MAX_FOURIER_BLOCKS * (2 + KEX_RING_POSITIONS);

// Only whole blocks count; partial strips at the right and bottom edges are dropped. For example,
// a 96 x 100 grid gives 3 x 3 = 9 blocks.
int block_count(int a, int b) { return (a / kN) * (b / kN); }

// Bits are numbered from the top of each byte: bit 0 is the 0x80 bit of byte 0, and bit 9 is the
// 0x40 bit of byte 1.
int bit_at(const std::uint8_t* bytes, int bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }

// This only ever sets bits, so the buffer must start zeroed; encode_flag_stream and write_body
// clear theirs first.
void set_bit(std::uint8_t* bytes, int bit, int value)
{
    if (value)
        bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] | (0x80 >> (bit % 8)));
}

// Values are stored big-endian in 16 bits, high byte first, matching write_u16.
int read_u16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

void write_u16(std::uint8_t* p, int v)
{
    p[0] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    p[1] = static_cast<std::uint8_t>(v & 0xFF);
}

// Retained positions of each block, in block order, from the decoded flags.
int retained_in_block(const std::uint8_t* flags, int block)
{
    // Flags are laid out KEX_RING_POSITIONS per block in block order, which is the order run_pass
    // writes them.
    int n = 0;
    for (int i = 0; i < KEX_RING_POSITIONS; ++i)
        n += flags[block * KEX_RING_POSITIONS + i] ? 1 : 0;
    return n;
}

}  // namespace

// Position indexes a 32-row by 17-column half spectrum, row-major. Rows past 16 stand for negative
// frequencies, so v folds them back. For example, position 6 is row 0, k 6, d 36, and is kept.
// Position 5 gives d 25 and is not. Position 527 is row 31, so v is 1 and d is 1, and it is not
// kept.
bool fourier_ring_position(int position)
{
    if (position < 0 || position >= KEX_SPECTRUM_POSITIONS)
        return false;
    const int row = position / kColumns, k = position % kColumns;
    const int v = row <= kN / 2 ? row : kN - row;
    const float d = static_cast<float>(v * v + k * k);
    return 26.2144f < d && d < 256.0f;
}

// This floors into 8 equal bins over [m, 2000] and clamps, so a magnitude of exactly 2000 (which
// gives 8) lands in code 7. With m 1000, a magnitude of 1500 gives floor(500 * 8 / 1000) = 4.
int fourier_magnitude_code(float magnitude, float m)
{
    // A block keeping only its largest value has no span to code.
    const float span = kFullScale - m;
    // When no position, or only the largest, is kept, run_pass leaves m at 2000, so the span is 0.
    // The negated test also returns 0 for a NaN span.
    if (!(span > 0.0f))
        return 0;
    return std::clamp(saturate_to_int(std::floor((magnitude - m) * 8.0f / span)), 0, 7);
}

// The atan2 phase is coded into 0..31 with phase 0 at code 15; fourier_phase turns code 15 back
// into 0.
int fourier_phase_code(float phase) { return std::clamp(saturate_to_int(std::ceil(phase * 5.092958f)) + 15, 0, 31); }

float fourier_magnitude(int code, float m) { return m + static_cast<float>(code) * (kFullScale - m) * 0.14285715f; }

float fourier_phase(int code) { return static_cast<float>(code - 15) * 0.19634955f; }

// Each group of 4 flags costs 1 bit when all are clear and 5 bits otherwise; flags past count read
// as 0. With 8 flags and only flag 5 set, grouped is 1 + 5 = 6. The result, grouped / 8 + 1 bytes,
// is exactly what the mode bit plus those bits need: 7 bits fit in 1 byte.
int encode_flag_stream(const std::uint8_t* flags, int count, std::uint8_t* out)
{
    if (!flags || !out || count < 0 || count > KEX_MAX_FLAGS)
        return -1;
    std::memset(out, 0, KEX_PLAIN_FLAG_STREAM_BYTES);
    const int groups = (count + 3) / 4;
    auto flag = [&](int i) { return i < count && flags[i] ? 1 : 0; };
    int grouped = 0;
    for (int g = 0; g < groups; ++g)
        grouped += (flag(4 * g) | flag(4 * g + 1) | flag(4 * g + 2) | flag(4 * g + 3)) ? 5 : 1;
    // Plain mode writes a mode bit of 1 and always takes the fixed KEX_PLAIN_FLAG_STREAM_BYTES.
    // Grouped mode keeps the mode bit 0 left by the memset.
    if (grouped >= KEX_MAX_FLAGS) {
        // Plain: the mode bit, then one bit a flag.
        set_bit(out, 0, 1);
        for (int i = 0; i < count; ++i)
            set_bit(out, 1 + i, flag(i));
        return KEX_PLAIN_FLAG_STREAM_BYTES;
    }
    int bit = 1;  // after the mode bit (0)
    for (int g = 0; g < groups; ++g) {
        const int any = flag(4 * g) | flag(4 * g + 1) | flag(4 * g + 2) | flag(4 * g + 3);
        set_bit(out, bit++, any);
        if (any)
            for (int j = 0; j < 4; ++j)
                set_bit(out, bit++, flag(4 * g + j));
    }
    return grouped / 8 + 1;
}

// Every read is checked against 8 * length bits, and a stream that ends early gives -1. In grouped
// mode, flags of the last group beyond count are read but not stored.
int decode_flag_stream(const std::uint8_t* stream, int length, int count, std::uint8_t* flags)
{
    if (!stream || !flags || length <= 0 || count < 0 || count > KEX_MAX_FLAGS)
        return -1;
    const int bits = 8 * length;
    if (bit_at(stream, 0)) {
        if (1 + count > bits)
            return -1;
        for (int i = 0; i < count; ++i)
            flags[i] = static_cast<std::uint8_t>(bit_at(stream, 1 + i));
        return 0;
    }
    int bit = 1;
    for (int i = 0; i < count; i += 4) {
        if (bit >= bits)
            return -1;
        const int any = bit_at(stream, bit++);
        if (any && bit + 4 > bits)
            return -1;
        for (int j = 0; j < 4; ++j) {
            const int f = any ? bit_at(stream, bit + j) : 0;
            if (i + j < count)
                flags[i + j] = static_cast<std::uint8_t>(f);
        }
        if (any)
            bit += 4;
    }
    return 0;
}

// The body is a u16 stream length l, then l stream bytes, then per block a u16 m and one byte per
// set flag. Bytes after the last block are allowed, since the encoder zero-fills to length.
int check_fourier_body(const std::uint8_t* body, int length, int blocks)
{
    if (!body || length < 2 || blocks <= 0 || blocks > KEX_MAX_FOURIER_BLOCKS)
        return -1;
    const int l = read_u16(body);
    if (l == 0 || l > length - 2)
        return -1;
    std::uint8_t flags[KEX_MAX_FLAGS];
    if (decode_flag_stream(body + 2, l, blocks * KEX_RING_POSITIONS, flags) != 0)
        return -1;
    int at = 2 + l;
    for (int b = 0; b < blocks; ++b) {
        at += 2 + retained_in_block(flags, b);
        if (at > length)
            return -1;
    }
    return 0;
}

// The block spectra are computed once. Then run_pass is repeated at a threshold moved by halving
// steps until the body fits with at most 3 bytes spare, or the pass limits stop the search.
int encode_fourier_blocks(std::uint8_t* body, int length, int* passes_out)
{
    KexEngineState& s = kex_state();
    const float* map = s.tmpl.ref_map;
    const int a = s.ref_grid_width, b = s.ref_grid_height;
    const int blocks = block_count(a, b);
    if (!body || !map || length < 2 || blocks <= 0 || blocks > KEX_MAX_FOURIER_BLOCKS)
        return -1;
    const int cols = a / kN;

    Scratch scratch;
    float* grid = scratch.floats(grid_floats(kN, kN));
    float* magnitude = scratch.floats(static_cast<std::size_t>(blocks) * KEX_SPECTRUM_POSITIONS);
    float* phase = scratch.floats(static_cast<std::size_t>(blocks) * KEX_SPECTRUM_POSITIONS);
    std::uint8_t* flags = scratch.bytes(KEX_MAX_FLAGS);
    std::uint8_t* stream = scratch.bytes(KEX_PLAIN_FLAG_STREAM_BYTES);
    std::uint8_t* records = scratch.bytes(kMaxRecordBytes);
    // This holds the latest fitting body, so a later pass that overflows does not lose it.
    std::uint8_t* fitted = scratch.bytes(static_cast<std::size_t>(length));
    if (!scratch.ok())
        return -1;

    // Block spectra: magnitudes scaled so that each block's largest is 2000.
    for (int blk = 0; blk < blocks; ++blk) {
        const int bx = (blk % cols) * kN, by = (blk / cols) * kN;
        // The FFT works in place, with rows kN + 2 floats apart holding 17 interleaved complex
        // values; this is the layout read at 183 and written in decode.
        std::memset(grid, 0, grid_floats(kN, kN) * sizeof(float));
        for (int y = 0; y < kN; ++y)
            for (int x = 0; x < kN; ++x)
                grid_cell(grid, kN, x, y) = grid_cell(map, a, bx + x, by + y);
        if (fft2d_real(grid, kN, kN, 1, 0) != 0)
            return -1;
        float* mag = magnitude + blk * KEX_SPECTRUM_POSITIONS;
        float* ph = phase + blk * KEX_SPECTRUM_POSITIONS;
        float largest = 0.0f;
        for (int i = 0; i < KEX_SPECTRUM_POSITIONS; ++i) {
            const float re = grid[(i / kColumns) * (kN + 2) + 2 * (i % kColumns)];
            const float im = grid[(i / kColumns) * (kN + 2) + 2 * (i % kColumns) + 1];
            mag[i] = std::sqrt(re * re + im * im);
            ph[i] = std::atan2(im, re);
            largest = std::max(largest, mag[i]);
        }
        // An all-zero block gets scale 0, so all its magnitudes stay 0.
        const float scale = largest > 0.0f ? kFullScale / largest : 0.0f;
        for (int i = 0; i < KEX_SPECTRUM_POSITIONS; ++i)
            mag[i] *= scale;
    }

    // One pass at threshold t: the body it gives and its room left.
    int stream_bytes = 0, record_bytes = 0;
    // For each block, m is the smallest kept ring magnitude (2000 when none is kept). Each kept
    // position packs its phase code in the low 5 bits and its magnitude code in the top 3.
    auto run_pass = [&](float t) {
        int nf = 0;
        record_bytes = 0;
        for (int blk = 0; blk < blocks; ++blk) {
            const float* mag = magnitude + blk * KEX_SPECTRUM_POSITIONS;
            const float* ph = phase + blk * KEX_SPECTRUM_POSITIONS;
            float m = kFullScale;
            for (int i = 0; i < KEX_SPECTRUM_POSITIONS; ++i)
                if (fourier_ring_position(i) && mag[i] >= t)
                    m = std::min(m, mag[i]);
            write_u16(records + record_bytes, std::clamp(saturate_to_int(m), 0, 0xFFFF));
            record_bytes += 2;
            for (int i = 0; i < KEX_SPECTRUM_POSITIONS; ++i) {
                if (!fourier_ring_position(i))
                    continue;
                const bool keep = mag[i] >= t;
                flags[nf++] = keep ? 1 : 0;
                if (!keep)
                    continue;
                records[record_bytes++] =
                    static_cast<std::uint8_t>(fourier_phase_code(ph[i]) + 32 * fourier_magnitude_code(mag[i], m));
            }
        }
        stream_bytes = encode_flag_stream(flags, nf, stream);
        // The result is the bytes left after records, stream and the 2-byte length prefix; a
        // negative value means the body is too big.
        return length - record_bytes - stream_bytes - 2;
    };
    auto write_body = [&](std::uint8_t* out) {
        std::memset(out, 0, static_cast<std::size_t>(length));
        write_u16(out, stream_bytes);
        std::memcpy(out + 2, stream, static_cast<std::size_t>(stream_bytes));
        std::memcpy(out + 2 + stream_bytes, records, static_cast<std::size_t>(record_bytes));
    };

    // Too big raises t so fewer positions are kept, and room to spare lowers it. For example, t
    // 1000 with room -5 moves to 1500 with step 250; then room 40 moves t to 1250 with step 125.
    float t = 1000.0f, d = 500.0f;
    bool have_fitted = false;
    int passes = 0, extra_roomy = 0, room = 0;
    for (;;) {
        room = run_pass(t);
        ++passes;
        if (room >= 0) {
            write_body(fitted);
            have_fitted = true;
        }
        t = room < 0 ? t + d : t - d;
        d = d / 2.0f;
        const bool go_on = room < 0 || (room > 3 && extra_roomy < 40);
        // The threshold stops moving long before the bound; a body that still
        // does not fit then never will.
        if (!go_on || passes >= KEX_FOURIER_MAX_PASSES)
            break;
        if (room > 3)
            ++extra_roomy;
    }
    if (passes_out)
        *passes_out = passes;
    if (have_fitted) {
        std::memcpy(body, fitted, static_cast<std::size_t>(length));
        return 0;
    }
    // Nothing fitted: a body that keeps no coefficient always does.
    run_pass(kFullScale * 2.0f);
    if (length - record_bytes - stream_bytes - 2 < 0)
        return -1;
    write_body(body);
    return 0;
}

// After validation, each block's spectrum is rebuilt from the codes, inverse-transformed and
// histogram-normalised into the map. The band-pass and RMS steps then run over the whole map.
int decode_fourier_blocks(const std::uint8_t* body, int length)
{
    KexEngineState& s = kex_state();
    float* map = s.tmpl.ref_map;
    const int a = s.ref_grid_width, b = s.ref_grid_height;
    const int blocks = block_count(a, b);
    if (!map || check_fourier_body(body, length, blocks) != 0)
        return -1;
    const int cols = a / kN;
    const int l = read_u16(body);

    Scratch scratch;
    float* grid = scratch.floats(grid_floats(kN, kN));
    std::uint8_t* flags = scratch.bytes(KEX_MAX_FLAGS);
    if (!scratch.ok() || decode_flag_stream(body + 2, l, blocks * KEX_RING_POSITIONS, flags) != 0)
        return -1;

    // Zeroing first leaves cells outside whole blocks at 0.
    std::memset(map, 0, grid_floats(a, b) * sizeof(float));
    int at = 2 + l, nf = 0;
    for (int blk = 0; blk < blocks; ++blk) {
        std::memset(grid, 0, grid_floats(kN, kN) * sizeof(float));
        const float m = static_cast<float>(read_u16(body + at));
        at += 2;
        for (int i = 0; i < KEX_SPECTRUM_POSITIONS; ++i) {
            // Short-circuiting advances nf only on ring positions, in the same order the encoder
            // wrote flags; swapping the two tests would misalign every later flag.
            if (!fourier_ring_position(i) || !flags[nf++])
                continue;
            // This undoes the packing at 215: the top 3 bits are the magnitude code and the low 5
            // bits the phase code.
            const int byte = body[at++];
            const float mag = fourier_magnitude(byte / 32, m);
            const float ph = fourier_phase(byte % 32);
            // Dropped and non-ring positions, DC included, stay at the zero from the memset.
            float* v = grid + (i / kColumns) * (kN + 2) + 2 * (i % kColumns);
            v[0] = mag * std::cos(ph);
            v[1] = mag * std::sin(ph);
        }
        if (fft2d_real(grid, kN, kN, -1, 1) != 0)
            return -1;
        histogram_normalise(grid, kN, kN);
        const int bx = (blk % cols) * kN, by = (blk / cols) * kN;
        for (int y = 0; y < kN; ++y)
            for (int x = 0; x < kN; ++x)
                grid_cell(map, a, bx + x, by + y) = grid_cell(grid, kN, x, y);
    }
    if (bandpass_filter(map, a, b) != 0 || normalise_rms(map, a, b) != 0)
        return -1;
    return 0;
}
