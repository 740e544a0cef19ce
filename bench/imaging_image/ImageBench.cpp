#include "image/AlignedArray.h"
#include "image/DibImage.h"
#include "image/FastMemory.h"
#include "image/PictureGuard.h"
#include "image/ScanNormalize.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <zlib.h>

#include <array>
#include <cstring>
#include <map>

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

// Files of many tiny blocks before a small picture, `range(1)` MB of them: a GIF whose
// comment is made of one-byte sub-blocks, a 16-bit RGB PNG with empty ancillary chunks
// before its image data, and the same PNG with a transparent colour after them (held and
// rewritten). Loaded whole by CDibImage::Load, against the toolkit's reader alone on the
// same file: the checks should stay a small part of the load.
enum TinyBlocks { kGifSubBlocks, kPngChunks, kPngChunksThenTransparent };

QByteArray PngChunk(const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    const auto* bytes = reinterpret_cast<const Bytef*>(body.constData());
    const quint32 length = qToBigEndian(quint32(data.size()));
    const quint32 crc = qToBigEndian(quint32(crc32(0, bytes, uInt(body.size()))));
    return QByteArray(reinterpret_cast<const char*>(&length), 4) + body + QByteArray(reinterpret_cast<const char*>(&crc), 4);
}

QByteArray TinyBlocksFile(TinyBlocks shape, qsizetype bytes)
{
    if (shape == kGifSubBlocks) {
        // 8 x 6 on a two-colour table; the frame's codes are 3 bits wide: clear, then
        // pixels, a clear after every second one so that the width stays.
        QByteArray gif("GIF89a\x08\x00\x06\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);
        gif += QByteArray("!\xfe", 2) + QByteArray("\x01" "c", 2).repeated(bytes / 2) + QByteArray(1, '\0');
        gif += QByteArray(",\0\0\0\0\x08\x00\x06\x00\x00\x02", 11);
        QByteArray data;
        uint32_t accumulator = 4;
        int bits = 3;
        const auto put = [&](uint32_t code) {
            accumulator |= code << bits;
            for (bits += 3; bits >= 8; bits -= 8, accumulator >>= 8)
                data += char(accumulator);
        };
        for (int i = 0; i < 48; ++i) {
            put(uint32_t(i % 2));
            if (i % 2)
                put(4);
        }
        put(5);
        if (bits)
            data += char(accumulator);
        for (qsizetype at = 0; at < data.size(); at += 255)
            gif += char(std::min<qsizetype>(255, data.size() - at)) + data.mid(at, 255);
        return gif + QByteArray(1, '\0') + ';';
    }
    QImage picture(5, 3, QImage::Format_RGBX64);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            picture.setPixelColor(x, y, QColor(40 * x, 20 * y, 200 - 30 * x));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    QByteArray inserted = PngChunk("tEXt", {}).repeated(bytes / 12);
    if (shape == kPngChunksThenTransparent)
        inserted += PngChunk("tRNS", QByteArray("\x28\x28\x14\x14\xaa\xaa", 6));
    return png.insert(8 + 25, inserted); // after the signature and the header chunk
}

// The file of `shape` at `megabytes`, written once per run.
QString TinyBlocksPath(TinyBlocks shape, int megabytes)
{
    static QTemporaryDir dir;
    static std::map<std::pair<int, int>, QString> paths;
    QString& path = paths[{shape, megabytes}];
    if (path.isEmpty()) {
        path = dir.filePath(QStringLiteral("%1-%2").arg(shape).arg(megabytes));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(TinyBlocksFile(shape, qsizetype(megabytes) << 20)) < 0)
            path.clear();
    }
    return path;
}

// Runs `work` on the file of the state's shape and size; it says whether it went well.
template <typename Work>
void RunOnTinyBlocks(benchmark::State& state, Work work)
{
    const QString path = TinyBlocksPath(TinyBlocks(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        if (!work(path))
            state.SkipWithError("the picture was not read");
    state.SetBytesProcessed(state.iterations() * (state.range(1) << 20));
}

void BM_LoadTinyBlocks(benchmark::State& state)
{
    RunOnTinyBlocks(state, [](const QString& path) { return CDibImage().Load(path); });
}

void BM_ReaderAloneTinyBlocks(benchmark::State& state)
{
    RunOnTinyBlocks(state, [](const QString& path) {
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        QImage image;
        return reader.read(&image);
    });
}

// The checks alone: what Load adds to the reader's work. Only the PNG with a transparent
// colour is held.
void BM_PictureChecksTinyBlocks(benchmark::State& state)
{
    const auto expected = state.range(0) == kPngChunksThenTransparent ? picture_guard::Verdict::ReadHeld
                                                                      : picture_guard::Verdict::ReadFile;
    RunOnTinyBlocks(state, [expected](const QString& path) {
        QFile file(path);
        QByteArray held;
        return file.open(QIODevice::ReadOnly) && picture_guard::Judge(file, file.peek(64), held) == expected;
    });
}

#define TINY_BLOCKS ArgsProduct({{kGifSubBlocks, kPngChunks, kPngChunksThenTransparent}, {16, 100}})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_LoadTinyBlocks)->TINY_BLOCKS;
BENCHMARK(BM_ReaderAloneTinyBlocks)->TINY_BLOCKS;
BENCHMARK(BM_PictureChecksTinyBlocks)->TINY_BLOCKS;

} // namespace
