// The four recognition libraries the program loads by name at start ("Binary", "Code",
// "Lamel", "Counter"), their entry points, and the one lock around every use of them.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

#include "recognition_abi.h"

namespace tessa {

// Re-entrant: an encoding pass holds it and its scaling step takes it once more.
std::recursive_mutex& RecognitionLock();

// Thrown when a library or an entry point is missing (after the user was told).
class LibraryLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bound entry points; all null while no library set is loaded.
struct RecognitionEntryPoints {
    TBinScalFn binScal = nullptr;
    TGetCodeFn getCode = nullptr;
    TFreeCodeFn freeCode = nullptr;
    TFingerPrintCheckFn fingerPrintCheck = nullptr;
    TLamelGetMapFn getMap = nullptr;
    TFreeMapFn freeMap = nullptr;
    TCompareFn compare = nullptr;
};

// The first live object loads and binds the libraries, the last one releases them.
class CRecognitionLibraries {
public:
    CRecognitionLibraries();
    ~CRecognitionLibraries();
    CRecognitionLibraries(const CRecognitionLibraries&) = delete;
    CRecognitionLibraries& operator=(const CRecognitionLibraries&) = delete;

    // The entry points of the loaded set (copy taken under the lock).
    static RecognitionEntryPoints EntryPoints();

    // The folder the libraries are loaded from; the program's folder when empty.
    static void SetLibraryFolder(const std::string& folder);
};

}  // namespace tessa
