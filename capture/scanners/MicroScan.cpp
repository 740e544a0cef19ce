/*
 * Binds the outside scanner library through one process-wide Binding: the module loads on the
 * first Start, and each entry point is looked up at its first use. Each CMicroScan holds its own
 * device handle, where 0 means none, so GetImage and ReadFrame need a Start that succeeded.
 * ReadFrame asks for the size, fetches the frame into a buffer of that size, and copies it into
 * the bitmap through ReadDeviceFrame.
 */
#include "scanners/MicroScan.h"

#include "core/TextFile.h"
#include "image/DibImage.h"
#include "library_loader.h"
#include "microscan_abi.h"
#include "scanners/CaptureFrames.h"

#include <cstring>
#include <vector>

namespace tessa {
namespace {

struct Binding {
    QString folder;  // empty: the program's folder
    QString name = QStringLiteral("MicroScanDLL");
    void* module = nullptr;
    TMicroScanStartFn start = nullptr;
    TMicroScanGetImageFn getImage = nullptr;
    TMicroScanStopFn stop = nullptr;
};

Binding& TheBinding()
{
    static Binding binding;
    return binding;
}

bool LoadModule()
{
    Binding& b = TheBinding();
    if (!b.module) {
        // A test folder gets a '/' appended; the program's folder is passed as GetProgramFolder
        // gives it.
        const QString folder = b.folder.isEmpty() ? GetProgramFolder() : b.folder + QLatin1Char('/');
        // A failed load leaves module null, so the next Start tries to load again.
        b.module = OpenLibrary(folder.toStdString(), b.name.toStdString());
    }
    return b.module != nullptr;
}

// Looks an entry point up once; a missing one is looked for again next time.
template <typename Fn>
Fn EntryPoint(Fn& slot, const char* name)
{
    // The slot lives in the shared Binding, so every object reuses a symbol once it is found.
    if (!slot)
        slot = BindSymbol<Fn>(TheBinding().module, name);
    return slot;
}

}  // namespace

CMicroScan::~CMicroScan() { Stop(); }

bool CMicroScan::Start()
{
    if (!LoadModule() || m_handle != 0)
        return false;
    Binding& b = TheBinding();
    const auto start = EntryPoint(b.start, MICROSCAN_START_SYMBOL);
    if (!start)
        return false;
    // A handle of 0 counts as failure, which leaves IsStarted false.
    m_handle = start();
    return m_handle != 0;
}

void CMicroScan::Stop()
{
    if (m_handle == 0)
        return;
    Binding& b = TheBinding();
    const auto stop = EntryPoint(b.stop, MICROSCAN_STOP_SYMBOL);
    // Without the stop entry point the handle is kept, and the object still counts as started.
    if (!stop)
        return;
    stop(m_handle);
    m_handle = 0;
}

int64_t CMicroScan::GetImage(uint8_t* buffer, int* width, int* height)
{
    if (m_handle == 0)
        return -1;
    const auto getImage = EntryPoint(TheBinding().getImage, MICROSCAN_GETIMAGE_SYMBOL);
    if (!getImage)
        return -1;
    return getImage(m_handle, buffer, width, height);
}

bool CMicroScan::ReadFrame(CDibImage& image)
{
    int width = 0, height = 0;
    if (MicroScanFailed(GetImage(nullptr, &width, &height)) || !IsDeviceFrameSize(width, height)) {
        image.Destroy();
        return false;
    }
    // The frame may change between the two calls: fetch into a buffer of the size
    // asked, then keep what was actually delivered.
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height);
    int gotWidth = width, gotHeight = height;
    if (MicroScanFailed(GetImage(rows.data(), &gotWidth, &gotHeight)) || !IsDeviceFrameSize(gotWidth, gotHeight)
        || gotWidth > width || gotHeight > height) {
        image.Destroy();
        return false;
    }
    return ReadDeviceFrame(image, gotWidth, gotHeight, [&](uint8_t* dst) {
        std::memcpy(dst, rows.data(), static_cast<size_t>(gotWidth) * gotHeight);
        return true;
    });
}

void CMicroScan::SetLibraryForTesting(const QString& folder, const QString& name)
{
    Binding& b = TheBinding();
    // Resetting the whole Binding also drops the module pointer, so the next Start loads a library
    // again.
    b = Binding();
    b.folder = folder;
    if (!name.isEmpty())
        b.name = name;
}

}  // namespace tessa
