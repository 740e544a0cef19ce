// The local run's compute for ten prints: normalise, resample, prepare, encode through
// the recognition libraries, mirror, clean, count, trace and vote, the report lines and
// the interpretation; no sleeps, redraws or file writes. Ten generated prints of mixed classes, "LMUSB".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "analysis/AnalysisRun.h"
#include "encode/EncodePrint.h"
#include "encode/RecognitionLibraries.h"
#include "image/DibImage.h"
#include "image/GreyFilters.h"
#include "image/ScanNormalize.h"
#include "interpret/Interpretation.h"
#include "trace/FingerTrace.h"
#include "printgen/GeneratedRecord.h"
#include "printgen/PrintGenerator.h"

namespace {

namespace pg = tessa::printgen;

// The ten generated prints, built once. Finger i gets class RecordFingerClasses()[i] and seed 500
// + i, so every run sees the same pixels; finger 3, for example, is seeded with 503. Each 8-bit
// image is filled row by row through Row(y), so the image's own row layout is kept.
struct TenPrints {
    TenPrints()
    {
        for (int i = 0; i < tessa::kFingerCount; ++i) {
            pg::PrintSpec spec;
            spec.cls = pg::RecordFingerClasses()[i];
            spec.seed = 500 + static_cast<uint32_t>(i);
            const pg::GeneratedPrint print = pg::GeneratePrint(spec);
            images[i].Create(print.width, print.height, 8);
            for (int y = 0; y < print.height; ++y)
                std::copy_n(print.pixels.data() + static_cast<size_t>(y) * print.width, print.width,
                            images[i].Row(y));
            // input stores pointers into `images`, so these prints must outlive every copy of
            // input; both benchmarks keep them in a static.
            input.images[i] = &images[i];
        }
        // The scan name is the one NormalizeScanWindow receives in the stage benchmark.
        input.scan = QStringLiteral("LMUSB");
    }
    CDibImage images[tessa::kFingerCount];
    tessa::AnalysisInput input;
};

// FNV-1a over everything the run gives, so that a speed-up can show it left every bit
// alone: the encoder's maps, the kept pictures, the lines and types, the raw counts and
// trait values, and the interpretation's score.
class Digest {
public:
    // One FNV-1a step per byte: xor the byte in, then multiply by the 64-bit FNV prime, wrapping
    // modulo 2^64.
    void Add(const void* data, std::size_t bytes)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i)
            m_hash = (m_hash ^ p[i]) * 0x100000001b3ull;
    }
    // Hashes the value's raw bytes, so the digest depends on the type's size and the machine's
    // byte order. It is used here on scalar fields.
    template <typename T>
    void AddValue(const T& value)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        Add(bytes, sizeof(T));
    }
    // The length goes in before the characters, so consecutive texts "ab", "c" and "a", "bc" hash
    // differently.
    void AddText(const QString& text)
    {
        AddValue(text.size());
        Add(text.utf16(), static_cast<std::size_t>(text.size()) * sizeof(char16_t));
    }
    uint64_t Value() const { return m_hash; }

private:
    uint64_t m_hash = 0xcbf29ce484222325ull;
};

// Only the first fingersDone fingers are hashed, so a run that stopped early adds fewer maps and
// counts. Each map is read back from the run at kMapBytes.
void AddResult(Digest& digest, const tessa::CAnalysisRun& run, const tessa::AnalysisResult& result,
               const tessa::Interpretation& interpretation)
{
    digest.AddValue(result.completed);
    digest.AddValue(result.failedFinger);
    for (int i = 0; i < result.fingersDone; ++i) {
        digest.Add(run.Map(i), tessa::kMapBytes);
        const tessa::FingerCounts& c = result.fingers[i];
        for (int value : {c.branches, c.endings, c.traceCount, c.descriptorCount, c.votes.loopLow, c.votes.loopHigh,
                          c.votes.whorlA, c.votes.whorlB, c.votes.archLike, c.votes.curvedWide, c.votes.other})
            digest.AddValue(value);
        for (float value : {c.votes.meanLength, c.votes.maxLength, c.votes.minLength})
            digest.AddValue(value);
        digest.AddValue(c.spacingMm);
        digest.AddText(result.types[i]);
    }
    digest.AddValue(result.spacingSum);
    for (const QString& line : result.lines)
        digest.AddText(line);
    digest.AddValue(interpretation.score);
}

// range(0): "ProcessImg" clear (0) or set (1). The label is the digest of one run.
void BM_AnalysisRun(benchmark::State& state)
{
    // Kept static so that the libraries object and the prints are built on the first call and then
    // reused across both arguments and every repetition.
    static tessa::CRecognitionLibraries libraries;
    static const TenPrints prints;
    // A copy, so that each argument can set processImg without touching the shared prints.
    tessa::AnalysisInput input = prints.input;
    input.processImg = state.range(0) != 0;
    const tessa::PrintEncoder encoder = tessa::RecognitionEncoder();
    tessa::CAnalysisRun run;
    int encodings = 0;
    for (auto _ : state) {
        int calls = 0;
        // Wraps the real encoder to count calls; only the count from the last iteration becomes
        // the "encodings" counter.
        const tessa::PrintEncoder counted = [&](const std::vector<uint8_t>& print, std::vector<uint8_t>& map) {
            ++calls;
            encoder(print, map);
        };
        const tessa::AnalysisResult& result = run.Run(input, counted);
        if (!result.completed)
            state.SkipWithError("a print was refused twice");
        encodings = calls;
        // The interpretation gets an empty TestResult, so only the analysis result drives the
        // score.
        const tessa::Interpretation interpretation =
            tessa::Interpret(tessa::MakeInterpretInput(result, tessa::TestResult{}), result.lines);
        benchmark::DoNotOptimize(interpretation.score);
    }
    state.counters["encodings"] = encodings;

    // After timing, one more untimed run uses an encoder that hashes each map's size and bytes in
    // call order, followed by the result. The label then lets two builds be compared for identical
    // output.
    Digest digest;
    const tessa::PrintEncoder hashed = [&](const std::vector<uint8_t>& print, std::vector<uint8_t>& map) {
        encoder(print, map);
        digest.AddValue(map.size());
        digest.Add(map.data(), map.size());
    };
    const tessa::AnalysisResult& result = run.Run(input, hashed);
    AddResult(digest, run, result, tessa::Interpret(tessa::MakeInterpretInput(result, tessa::TestResult{}), result.lines));
    char label[32];
    // Sixteen zero-padded hex digits after "digest=" make 23 characters, which fit the 32-byte
    // buffer with its terminator.
    std::snprintf(label, sizeof label, "digest=%016llx", static_cast<unsigned long long>(digest.Value()));
    state.SetLabel(label);
}

// The stages one by one over the same ten prints, to see where the time goes:
// 0 normalise and resample, 1 crease search, 2 encoding, 3 tracing and voting.
void BM_AnalysisStage(benchmark::State& state)
{
    static tessa::CRecognitionLibraries libraries;
    static const TenPrints prints;
    const int stage = static_cast<int>(state.range(0));
    // Untimed setup: each print is normalised, resampled, has its marker row cleared and is
    // encoded. Stages 1 to 3 then time only their own step on ready inputs.
    std::vector<std::vector<uint8_t>> analysisPrints(tessa::kFingerCount), maps(tessa::kFingerCount);
    for (int i = 0; i < tessa::kFingerCount; ++i) {
        CDibImage normalised;
        NormalizeScanWindow(prints.images[i], normalised, prints.input.scan);
        analysisPrints[i].resize(kAnalysisPrintBytes);
        ResamplePrint(normalised, std::span<uint8_t, kAnalysisPrintBytes>(analysisPrints[i].data(), kAnalysisPrintBytes));
        // Clears the whole row kMarkerRow (kAnalysisPrintWidth bytes); the prints used by stages 1
        // and 2 carry that cleared row.
        std::fill_n(analysisPrints[i].begin() + tessa::kMarkerRow * kAnalysisPrintWidth, kAnalysisPrintWidth, 0);
        tessa::EncodePrint(analysisPrints[i], kAnalysisPrintWidth, kAnalysisPrintHeight, maps[i], tessa::kMapWidth,
                           tessa::kMapHeight);
    }
    std::vector<uint8_t> work, map;
    for (auto _ : state) {
        for (int i = 0; i < tessa::kFingerCount; ++i) {
            switch (stage) {
            case 0: {
                CDibImage normalised;
                NormalizeScanWindow(prints.images[i], normalised, prints.input.scan);
                work.resize(kAnalysisPrintBytes);
                ResamplePrint(normalised, std::span<uint8_t, kAnalysisPrintBytes>(work.data(), kAnalysisPrintBytes));
                break;
            }
            case 1:
                // Copied afresh each time so that every search starts from the same bytes,
                // whatever DetectCreaseRow leaves in work.
                work = analysisPrints[i];
                DetectCreaseRow(work, kAnalysisPrintWidth, kAnalysisPrintHeight, 0.05);
                break;
            case 2:
                tessa::EncodePrint(analysisPrints[i], kAnalysisPrintWidth, kAnalysisPrintHeight, map,
                                   tessa::kMapWidth, tessa::kMapHeight);
                break;
            default:
                // Fingers whose setup map came back empty are skipped rather than traced.
                if (!maps[i].empty())
                    benchmark::DoNotOptimize(tessa::TraceFingerMap(maps[i], tessa::kMapWidth, tessa::kMapHeight));
                break;
            }
            // Stages 2 and 3 leave work untouched; this only keeps the buffer observable.
            benchmark::DoNotOptimize(work.data());
        }
    }
}

}  // namespace

BENCHMARK(BM_AnalysisRun)->ArgName("processImg")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// DenseRange gives stages 0, 1, 2 and 3, so the default branch runs only for stage 3.
BENCHMARK(BM_AnalysisStage)->ArgName("stage")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
