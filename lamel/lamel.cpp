// The exported entry points of the print check: one print in, one cleaned ridge map and
// its singular points out. One set of module state; calls must not overlap.
#include <cstring>
#include <new>
#include <vector>

#include "clean_map.h"
#include "library_loader.h"
#include "middle_band.h"
#include "print_check.h"
#include "recognition_abi.h"

extern "C" {
TESSA_EXPORT int32_t FingerPrintCheck(
    TInpOutRec* record, tSFocus* focus, const uint8_t* image, int32_t* patternCode) noexcept;
TESSA_EXPORT uint8_t** GetMap(void) noexcept;
TESSA_EXPORT void FreeMap(void) noexcept;
}

namespace {

// height rows of width bytes in one block, with the table of row pointers the callers see.
class RowTable {
public:
    // The pixels form one block, and row y of the table points width * y bytes into it. The table
    // is rebuilt after assign, so the pointers are valid until the next Allocate or Release.
    void Allocate(int width, int height, uint8_t fill)
    {
        pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
        table_.resize(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            table_[static_cast<size_t>(y)] = pixels_.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    }
    void Release()
    {
        // Swapping with empty vectors frees the storage itself, not just the contents.
        std::vector<uint8_t>().swap(pixels_);
        std::vector<uint8_t*>().swap(table_);
    }
    // Null before the first allocation and after Release, so GetMap returns null then.
    uint8_t** Table() { return table_.empty() ? nullptr : table_.data(); }
    uint8_t* Pixels() { return pixels_.data(); }

private:
    std::vector<uint8_t> pixels_;
    std::vector<uint8_t*> table_;
};

// Kept between calls: the map must outlive FingerPrintCheck for GetMap to hand it out. The Binary
// entry points are used only while CheckPrint holds the library open, and ReleaseState clears them
// at the next call.
struct ModuleState {
    RowTable image;
    RowTable map;
    int32_t width = 0;
    int32_t height = 0;
    TBinScalFn binScal = nullptr;
    TMakeMapFn makeMap = nullptr;
    TBinaryGetMapFn getMap = nullptr;
};

ModuleState g_state;

// Binary for the span of one call: closed exactly once, on every return path.
class BinaryModule {
public:
    // The library named "Binary" is looked for in the folder of this module, which is located by
    // the address of FingerPrintCheck. handle_ is null when it does not open.
    BinaryModule()
        : handle_(tessa::OpenLibrary(tessa::ModuleFolderOf(reinterpret_cast<const void*>(&FingerPrintCheck)), "Binary"))
    {
    }
    ~BinaryModule()
    {
        if (handle_)
            dlclose(handle_);
    }
    BinaryModule(const BinaryModule&) = delete;
    BinaryModule& operator=(const BinaryModule&) = delete;
    void* Handle() const { return handle_; }

private:
    void* handle_;
};

// Binds Bin_Scal, MakeMap and GetMap in this order; reports the first one missing.
bool BindBinary(void* handle)
{
    g_state.binScal = tessa::BindSymbol<TBinScalFn>(handle, "Bin_Scal");
    if (!g_state.binScal) {
        tessa::ShowHostMessage("GetProcAddress 'Bin_Scal' -Error");
        return false;
    }
    g_state.makeMap = tessa::BindSymbol<TMakeMapFn>(handle, "MakeMap");
    if (!g_state.makeMap) {
        tessa::ShowHostMessage("GetProcAddress 'MakeMap' -Error");
        return false;
    }
    g_state.getMap = tessa::BindSymbol<TBinaryGetMapFn>(handle, "GetMap");
    if (!g_state.getMap) {
        tessa::ShowHostMessage("GetProcAddress 'GetMap' -Error");
        return false;
    }
    return true;
}

void ReleaseState()
{
    g_state.map.Release();
    g_state.image.Release();
    g_state.binScal = nullptr;
    g_state.makeMap = nullptr;
    g_state.getMap = nullptr;
}

// Only the low 16 bits are kept, read as signed: 70000 becomes 4464 and -1 stays -1.
void SetFocus(tSFocusEntry& entry, int32_t x, int32_t y)
{
    entry.x = static_cast<int16_t>(static_cast<uint16_t>(x & 0xFFFF));
    entry.y = static_cast<int16_t>(static_cast<uint16_t>(y & 0xFFFF));
}

void ReportSingularPoints(const TInpOutRec& record, tSFocus& focus, int32_t& patternCode)
{
    // The core position is always written. Its kind and the pattern code come from the first table
    // row matching the class, else the code stays 255 and the kind is left as it was. Delta
    // entries are written only when their X is not -1.
    SetFocus(focus.entry[0], record.coreX, record.coreY);
    struct ClassRow {
        int32_t patternClass;
        uint8_t coreKind;
        int32_t code;
    };
    static constexpr ClassRow kClasses[] = {{2, 4, 1}, {3, 2, 4}, {4, 2, 2}, {5, 1, 8}};
    patternCode = 255;
    for (const ClassRow& row : kClasses)
        if (row.patternClass == record.patternClass) {
            focus.entry[0].kind = row.coreKind;
            patternCode = row.code;
        }
    constexpr uint8_t kDeltaKind = 8;
    if (record.delta1X != -1) {
        SetFocus(focus.entry[1], record.delta1X, record.delta1Y);
        focus.entry[1].kind = kDeltaKind;
    }
    if (record.delta2X != -1) {
        SetFocus(focus.entry[2], record.delta2X, record.delta2Y);
        focus.entry[2].kind = kDeltaKind;
    }
}

int32_t CheckPrint(TInpOutRec* record, tSFocus* focus, const uint8_t* image, int32_t* patternCode)
{
    // Releasing first means a refused call leaves GetMap returning null instead of the previous
    // map.
    ReleaseState();
    if (!record || !focus || !image || !patternCode || !lamel::IsAcceptedSize(record->width, record->height))
        return lamel::kResultRefused;
    g_state.width = record->width;
    g_state.height = record->height;
    const int w = g_state.width;
    const int h = g_state.height;
    g_state.image.Allocate(w, h, 0);

    BinaryModule binary;
    if (!binary.Handle()) {
        tessa::ShowHostMessage("LoadLibrary-Error");
        return lamel::kResultBinaryUnusable;
    }
    if (!BindBinary(binary.Handle()))
        return lamel::kResultBinaryUnusable;

    g_state.map.Allocate(w, h, lamel::kEmpty);
    // The band is removed from this module's copy; the caller's image is never written.
    std::memcpy(g_state.image.Pixels(), image, static_cast<size_t>(w) * static_cast<size_t>(h));
    const bool band = lamel::RemoveMiddleBand(g_state.image.Table(), w, h);

    // Binary reads the rows owned by this module; they stay valid until the next ReleaseState.
    record->rows = g_state.image.Table();
    record->emptyValue = lamel::kEmpty;
    record->word13 = 0;
    g_state.makeMap(record);
    g_state.getMap(g_state.map.Table());
    // The band test is applied only after Binary has drawn the map, so a rejected print still
    // leaves its uncleaned map for GetMap.
    if (!band)
        return lamel::kResultRejected;

    // The map's own size, not the words Binary had in its hands, bounds the clean-up.
    lamel::CleanMap(g_state.map.Table(), w, h, 128.0f / static_cast<float>(w));
    ReportSingularPoints(*record, *focus, *patternCode);
    return 0;
}

}  // namespace

extern "C" {

int32_t FingerPrintCheck(TInpOutRec* record, tSFocus* focus, const uint8_t* image, int32_t* patternCode) noexcept
{
    try {
        return CheckPrint(record, focus, image, patternCode);
    } catch (const std::bad_alloc&) {
        // An allocation failure frees whatever was already allocated and reports the call as
        // refused.
        ReleaseState();
        return lamel::kResultRefused;
    }
}

uint8_t** GetMap(void) noexcept
{
    // The rows belong to this module and stay valid until the next FingerPrintCheck or FreeMap.
    return g_state.map.Table();
}

void FreeMap(void) noexcept
{
    ReleaseState();
}

}  // extern "C"
