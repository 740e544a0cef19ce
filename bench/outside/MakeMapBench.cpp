// MakeMap + GetMap per 128 x 192 print (goal: under 5 ms on one core), and Bin_Scal.
#include <benchmark/benchmark.h>

#include <vector>

#include "library_loader.h"
#include "printgen/AnalysisPath.h"
#include "printgen/PrintGenerator.h"

namespace {

using namespace tessa::printgen;

// Loads the library "Binary" from the folder of the module that holds Ready and binds Bin_Scal,
// MakeMap and GetMap. The benchmarks take a null pointer to mean the library is missing.
struct Binary {
    void* handle = nullptr;
    TBinScalFn binScal = nullptr;
    TMakeMapFn makeMap = nullptr;
    TBinaryGetMapFn getMap = nullptr;
    Binary()
    {
        handle = tessa::OpenLibrary(tessa::ModuleFolderOf(reinterpret_cast<const void*>(&Ready)), "Binary");
        binScal = tessa::BindSymbol<TBinScalFn>(handle, "Bin_Scal");
        makeMap = tessa::BindSymbol<TMakeMapFn>(handle, "MakeMap");
        getMap = tessa::BindSymbol<TBinaryGetMapFn>(handle, "GetMap");
    }
    // Used only for its address, which places the lookup in this module's folder.
    static bool Ready() { return true; }
};

// Built on the first call, then shared by every benchmark.
const Binary& Lib()
{
    static const Binary lib;
    return lib;
}

// Eight generated prints, seeds 1 to 8. The class is classes[seed % 4], so seed 1 is LeftLoop and
// seeds 4 and 8 are Arch. PictureToMapRows turns each print into map rows, with Bin_Scal doing the
// scaling.
std::vector<std::vector<uint8_t>> MapInputs()
{
    std::vector<std::vector<uint8_t>> inputs;
    const PrintClass classes[] = {PrintClass::Arch, PrintClass::LeftLoop, PrintClass::RightLoop, PrintClass::Whorl};
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        PrintSpec spec;
        spec.cls = classes[seed % 4];
        spec.seed = seed;
        const GeneratedPrint p = GeneratePrint(spec);
        inputs.push_back(PictureToMapRows(p.pixels, p.width, p.height,
            [](uint8_t* s, uint8_t* d, int sw, int sh, int dw, int dh) { Lib().binScal(&s, &d, sw, sh, dw, dh); }));
    }
    return inputs;
}

void BM_MakeMapGetMap(benchmark::State& state)
{
    const Binary& lib = Lib();
    if (!lib.makeMap) {
        state.SkipWithError("libBinary.so not found");
        return;
    }
    // The inputs are made before the timed loop, so print generation and scaling stay out of the
    // timing.
    std::vector<std::vector<uint8_t>> inputs = MapInputs();
    std::vector<uint8_t> map(kMapWidth * kMapHeight);
    std::vector<uint8_t*> rows(kMapHeight), mapRows(kMapHeight);
    for (int y = 0; y < kMapHeight; ++y)
        mapRows[y] = map.data() + y * kMapWidth;
    size_t next = 0;
    for (auto _ : state) {
        // Cycles through the eight inputs; `rows` is pointed at the current one each time.
        std::vector<uint8_t>& in = inputs[next++ % inputs.size()];
        for (int y = 0; y < kMapHeight; ++y)
            rows[y] = in.data() + y * kMapWidth;
        // Value-initialised, so any field not set here starts at zero.
        TInpOutRec rec{};
        rec.rows = rows.data();
        rec.width = kMapWidth;
        rec.height = kMapHeight;
        rec.emptyValue = 255;
        lib.makeMap(&rec);
        // GetMap comes after MakeMap in each iteration and fills the rows of `map`.
        lib.getMap(mapRows.data());
        benchmark::DoNotOptimize(map.data());
    }
}
BENCHMARK(BM_MakeMapGetMap)->Unit(benchmark::kMillisecond);

void BM_BinScal(benchmark::State& state)
{
    const Binary& lib = Lib();
    if (!lib.binScal) {
        state.SkipWithError("libBinary.so not found");
        return;
    }
    // A uniform gray source of the analysis size, scaled to the map size.
    std::vector<uint8_t> src(kAnalysisWidth * kAnalysisHeight, 120), dst(kMapWidth * kMapHeight);
    for (auto _ : state) {
        uint8_t* s = src.data();
        uint8_t* d = dst.data();
        lib.binScal(&s, &d, kAnalysisWidth, kAnalysisHeight, kMapWidth, kMapHeight);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_BinScal)->Unit(benchmark::kMicrosecond);

void BM_GeneratePrint(benchmark::State& state)
{
    uint32_t seed = 1;
    for (auto _ : state) {
        PrintSpec spec;
        spec.cls = PrintClass::Whorl;
        // A new seed each iteration, so every print is generated anew.
        spec.seed = seed++;
        benchmark::DoNotOptimize(GeneratePrint(spec).pixels.data());
    }
}
BENCHMARK(BM_GeneratePrint)->Unit(benchmark::kMillisecond);

}  // namespace
