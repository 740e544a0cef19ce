// The outside scanner library "MicroScanDLL" as the scanner control uses it: loaded
// by name on the first start, its three entry points looked up at their first use
// and kept (process-wide), the library never released; one device handle per object.
#pragma once

#include <QString>

#include <cstdint>

class CDibImage;

namespace tessa {

class CMicroScan {
public:
    CMicroScan() = default;
    ~CMicroScan();  // Stop
    CMicroScan(const CMicroScan&) = delete;
    CMicroScan& operator=(const CMicroScan&) = delete;

    // Loads the library when needed and starts the device; false when the library or
    // "mssdll_Start" is missing, a device is already held, or no handle was given.
    bool Start();
    // Releases the device when one is held; the library stays loaded.
    void Stop();
    bool IsStarted() const { return m_handle != 0; }

    // mssdll_GetImage on this object's device; -1 when not started or the entry point
    // is missing.
    int64_t GetImage(uint8_t* buffer, int* width, int* height);

    // The device's current frame into image (8-bit grey, the device's first row at
    // GetImageBits): the size is asked first and must be a device frame size, the
    // frame is fetched into a buffer of that capacity and may have shrunk meanwhile.
    // False, with image released, when there is no frame.
    bool ReadFrame(CDibImage& image);

    // Loads `name` (libNAME.so) from `folder` instead of "MicroScanDLL" from the
    // program's folder; empty texts restore it. Entry points found so far are
    // forgotten (the libraries stay loaded). For tests.
    static void SetLibraryForTesting(const QString& folder, const QString& name);

private:
    int m_handle = 0;
};

}  // namespace tessa
