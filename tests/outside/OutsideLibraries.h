// The three recognition libraries, loaded by name from the test program's folder (the
// build's bin folder) the way the program loads them, with their entry points bound.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "library_loader.h"
#include "printgen/AnalysisPath.h"

namespace tessa::test {

struct OutsideLibraries {
    void* binary = nullptr;
    void* code = nullptr;
    void* counter = nullptr;
    TBinScalFn binScal = nullptr;
    TMakeMapFn makeMap = nullptr;
    TBinaryGetMapFn getMap = nullptr;
    TGetCodeFn getCode = nullptr;
    TFreeCodeFn freeCode = nullptr;
    TCompareFn compare = nullptr;

    OutsideLibraries();
    ~OutsideLibraries();
    OutsideLibraries(const OutsideLibraries&) = delete;
    OutsideLibraries& operator=(const OutsideLibraries&) = delete;

    bool Ready() const { return binScal && makeMap && getMap && getCode && freeCode && compare; }
    printgen::Scaler Scaler() const;
};

std::string ProgramFolder();

// Row pointers over a width x height buffer.
std::vector<uint8_t*> RowsOf(std::vector<uint8_t>& image, int width, int height);

struct MapRun {
    TInpOutRec record{};
    std::vector<uint8_t> map;  // what GetMap wrote into rows pre-filled with 255
};

// MakeMap on the image rows, then GetMap into a fresh map filled with 255.
MapRun RunMakeMap(const OutsideLibraries& libs, std::vector<uint8_t> image, int width, int height);

}  // namespace tessa::test
