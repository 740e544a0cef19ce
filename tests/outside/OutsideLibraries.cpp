/*
 * Loads the Binary, Code and Counter libraries from the folder that holds the test program and
 * binds six entry points from them. Scaler and RunMakeMap adapt those entry points to the buffers
 * the tests use. Ready reports whether every entry point was bound, and the destructor closes the
 * handles that were opened.
 */
#include "OutsideLibraries.h"

namespace tessa::test {

// Takes the folder of the module that contains this function's own code.
std::string ProgramFolder() { return ModuleFolderOf(reinterpret_cast<const void*>(&ProgramFolder)); }

OutsideLibraries::OutsideLibraries()
{
    const std::string folder = ProgramFolder();
    binary = OpenLibrary(folder, "Binary");
    code = OpenLibrary(folder, "Code");
    counter = OpenLibrary(folder, "Counter");
    binScal = BindSymbol<TBinScalFn>(binary, "Bin_Scal");
    makeMap = BindSymbol<TMakeMapFn>(binary, "MakeMap");
    getMap = BindSymbol<TBinaryGetMapFn>(binary, "GetMap");
    getCode = BindSymbol<TGetCodeFn>(code, "GetCode");
    freeCode = BindSymbol<TFreeCodeFn>(code, "FreeCode");
    compare = BindSymbol<TCompareFn>(counter, "Compare");
}

OutsideLibraries::~OutsideLibraries()
{
    // A handle that failed to open is null and is skipped.
    for (void* h : {binary, code, counter})
        if (h)
            dlclose(h);
}

printgen::Scaler OutsideLibraries::Scaler() const
{
    const TBinScalFn fn = binScal;
    // Bin_Scal takes the addresses of the source and destination pointers, hence &s and &d. The
    // function pointer is captured by value rather than this, but its library must stay loaded
    // while the scaler is used.
    return [fn](uint8_t* s, uint8_t* d, int sw, int sh, int dw, int dh) { fn(&s, &d, sw, sh, dw, dh); };
}

std::vector<uint8_t*> RowsOf(std::vector<uint8_t>& image, int width, int height)
{
    std::vector<uint8_t*> rows(height);
    for (int y = 0; y < height; ++y)
        rows[y] = image.data() + static_cast<size_t>(y) * width;
    return rows;
}

MapRun RunMakeMap(const OutsideLibraries& libs, std::vector<uint8_t> image, int width, int height)
{
    MapRun run;
    std::vector<uint8_t*> rows = RowsOf(image, width, height);
    // record.rows points into the local row table over the local image copy, and MakeMap reads the
    // rows during the call.
    run.record.rows = rows.data();
    run.record.width = width;
    run.record.height = height;
    run.record.emptyValue = 255;
    libs.makeMap(&run.record);
    // The map is filled with 255 so that any pixel GetMap leaves alone reads 255. It is sized
    // width x height to match the record given to MakeMap, because GetMap gets only the row
    // pointers.
    run.map.assign(static_cast<size_t>(width) * height, 255);
    std::vector<uint8_t*> mapRows = RowsOf(run.map, width, height);
    libs.getMap(mapRows.data());
    return run;
}

}  // namespace tessa::test
