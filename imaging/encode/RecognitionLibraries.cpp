/*
 * Keeps one process-wide set of the four recognition libraries, shared by every
 * CRecognitionLibraries object through a reference count. The first constructor opens each library
 * from the chosen folder and binds seven entry points; the last destructor closes them. Every
 * touch of the shared set happens under RecognitionLock, and EntryPoints hands out a copy. A
 * failed open or bind closes what was opened, takes back the count and throws.
 */
#include "encode/RecognitionLibraries.h"

#include <dlfcn.h>

#include "core/MessageBox.h"
#include "core/TextFile.h"
#include "library_loader.h"

namespace tessa {
namespace {

constexpr int kLibraryCount = 4;
const char* const kLibraryNames[kLibraryCount] = {"Binary", "Code", "Lamel", "Counter"};

struct LoadedSet {
    int references = 0;
    void* handles[kLibraryCount] = {};
    RecognitionEntryPoints entry;
    std::string folder;
};

LoadedSet& Set()
{
    static LoadedSet set;
    return set;
}

void CloseAll(LoadedSet& s)
{
    // Each handle is closed exactly once; closing a handle again is undefined here.
    for (void*& handle : s.handles) {
        if (handle)
            dlclose(handle);
        // Nulling the handle makes a second CloseAll on the same set do nothing.
        handle = nullptr;
    }
    // After an unload EntryPoints returns all-null pointers, which EncodePrint checks before any
    // call.
    s.entry = RecognitionEntryPoints{};
}

}  // namespace

std::recursive_mutex& RecognitionLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void CRecognitionLibraries::SetLibraryFolder(const std::string& folder)
{
    std::lock_guard<std::recursive_mutex> guard(RecognitionLock());
    Set().folder = folder;
    // A trailing slash is added once, so "lib" becomes "lib/" before a library name is joined to
    // it.
    if (!Set().folder.empty() && Set().folder.back() != '/')
        Set().folder += '/';
}

RecognitionEntryPoints CRecognitionLibraries::EntryPoints()
{
    std::lock_guard<std::recursive_mutex> guard(RecognitionLock());
    return Set().entry;
}

CRecognitionLibraries::CRecognitionLibraries()
{
    std::lock_guard<std::recursive_mutex> guard(RecognitionLock());
    LoadedSet& s = Set();
    // Post-increment: only the object that moves the count from 0 to 1 loads; later ones just
    // share.
    if (s.references++ != 0)
        return;

    const std::string folder = s.folder.empty() ? GetProgramFolder().toStdString() : s.folder;
    bool allLoaded = true;
    for (int i = 0; i < kLibraryCount; ++i) {
        s.handles[i] = OpenLibrary(folder, kLibraryNames[i]);
        // The loop keeps opening after a failure so that every missing library gets its own
        // message below.
        allLoaded = allLoaded && s.handles[i];
    }
    if (!allLoaded) {
        for (int i = 0; i < kLibraryCount; ++i) {
            if (!s.handles[i])
                ShowMessageBox(QStringLiteral("Can't load %1.dll").arg(QLatin1String(kLibraryNames[i])));
        }
        CloseAll(s);
        // With the count back where it was, a later constructor tries the whole load again.
        --s.references;
        throw LibraryLoadError("recognition library missing");
    }

    RecognitionEntryPoints& e = s.entry;
    // Handle indexes follow kLibraryNames: 0 "Binary", 1 "Code", 2 "Lamel", 3 "Counter".
    e.binScal = BindSymbol<TBinScalFn>(s.handles[0], "Bin_Scal");
    e.getCode = BindSymbol<TGetCodeFn>(s.handles[1], "GetCode");
    e.freeCode = BindSymbol<TFreeCodeFn>(s.handles[1], "FreeCode");
    e.fingerPrintCheck = BindSymbol<TFingerPrintCheckFn>(s.handles[2], "FingerPrintCheck");
    e.getMap = BindSymbol<TLamelGetMapFn>(s.handles[2], "GetMap");
    e.freeMap = BindSymbol<TFreeMapFn>(s.handles[2], "FreeMap");
    e.compare = BindSymbol<TCompareFn>(s.handles[3], "Compare");
    if (!e.binScal || !e.getCode || !e.freeCode || !e.fingerPrintCheck || !e.getMap || !e.freeMap || !e.compare) {
        ShowMessageBox(QStringLiteral("Invalid libraries"));
        CloseAll(s);
        --s.references;
        throw LibraryLoadError("recognition library entry point missing");
    }
}

CRecognitionLibraries::~CRecognitionLibraries()
{
    std::lock_guard<std::recursive_mutex> guard(RecognitionLock());
    LoadedSet& s = Set();
    if (--s.references == 0)
        CloseAll(s);
}

}  // namespace tessa
