#include "image/AlignedArray.h"
#include "image/FastMemory.h"
#include "image/PictureGuard.h"
#include "image/ScanNormalize.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

namespace {

// Source and destination blocks as the image code allocates them (32-byte aligned).
struct Blocks {
    explicit Blocks(int bytes)
    {
        src.Resize(bytes);
        dst.Resize(bytes);
        std::memset(src.data, 0x5A, bytes);
    }
    CAlignedArray<uint8_t> src, dst;
};

void BM_FastCopySse(benchmark::State& state)
{
    Blocks b(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        FastCopySse(b.dst.data, b.src.data, b.dst.PayloadBytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Memcpy(benchmark::State& state)
{
    Blocks b(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::memcpy(b.dst.data, b.src.data, b.dst.PayloadBytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_FastFillSse(benchmark::State& state)
{
    Blocks b(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        FastFillSse(b.dst.data, 0, b.dst.PayloadBytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Memset(benchmark::State& state)
{
    Blocks b(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::memset(b.dst.data, 0, b.dst.PayloadBytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

#define SIZES Arg(4096)->Arg(73728)->Arg(4 << 20)
BENCHMARK(BM_FastCopySse)->SIZES;
BENCHMARK(BM_Memcpy)->SIZES;
BENCHMARK(BM_FastFillSse)->SIZES;
BENCHMARK(BM_Memset)->SIZES;

// A 192 x 288 scan of another sensor field to the normalised scan and on to the
// 256 x 288 analysis print.
void BM_NormaliseScanToAnalysisPrint(benchmark::State& state)
{
    CDibImage scan;
    scan.Create(192, 288, 8);
    for (size_t i = 0; i < scan.PixelBytes(); ++i)
        GetImageBits(scan)[i] = static_cast<uint8_t>(i * 13);
    CDibImage normalised;
    std::array<uint8_t, kAnalysisPrintBytes> print{};
    for (auto _ : state) {
        normalised.Destroy();
        NormalizeScanWindow(scan, normalised, "COR");
        ResamplePrint(normalised, print);
        benchmark::DoNotOptimize(print.data());
    }
}
BENCHMARK(BM_NormaliseScanToAnalysisPrint);

// Dropping the transparent colour of a 16-bit RGB PNG made of `range(0)` bytes of empty
// "tRNS" chunks (12 bytes each): one pass, so the time per byte stays the same as the
// file grows.
void BM_DropTransparentColourOf16BitRgb(benchmark::State& state)
{
    const QByteArray header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x05\0\0\0\x03\x10\x02\0\0\0\0\0\0\0", 33);
    const QByteArray empty("\0\0\0\0tRNS\0\0\0\0", 12); // the checksum is not read
    QByteArray file = header;
    while (file.size() < state.range(0))
        file += empty;
    file += QByteArray("\0\0\0\0IEND\0\0\0\0", 12);
    for (auto _ : state) {
        QByteArray bytes = file;
        benchmark::DoNotOptimize(picture_guard::DropTransparentColourOf16BitRgb(bytes));
        if (bytes.size() != header.size() + 12)
            state.SkipWithError("chunks left");
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_DropTransparentColourOf16BitRgb)->Arg(1 << 20)->Arg(4 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

} // namespace
