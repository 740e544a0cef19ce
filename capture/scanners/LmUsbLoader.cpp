/*
 * Keeps the USB library's control factory in one process-wide Probe and runs the load once. The
 * state is -1 before the probe, 1 after a load that found the factory and 0 after a failed one.
 * Tests swap the loader and reset the probe.
 */
#include "scanners/LmUsbLoader.h"

#include "core/TextFile.h"
#include "library_loader.h"

namespace tessa {
namespace {

struct Probe {
    int state = -1;
    LmUsbCreateControlFn factory = nullptr;
    LmUsbLoader loader;
};

Probe& TheProbe()
{
    static Probe probe;
    return probe;
}

LmUsbCreateControlFn LoadLibraryFactory()
{
    void* module = OpenLibrary(GetProgramFolder().toStdString(), "LM_usb");
    if (!module)
        return nullptr;
    auto factory = BindSymbol<LmUsbCreateControlFn>(module, LMUSB_CREATE_CONTROL_SYMBOL);
    // Only a module that lacks the symbol is closed; a found factory keeps its library loaded.
    if (!factory)
        dlclose(module);  // not our library: let it go
    return factory;
}

}  // namespace

LmUsbCreateControlFn GetLmUsbFactory()
{
    Probe& probe = TheProbe();
    if (probe.state < 0) {
        // A non-empty test loader takes the place of loading the library from the program's
        // folder.
        probe.factory = probe.loader ? probe.loader() : LoadLibraryFactory();
        probe.state = probe.factory ? 1 : 0;
    }
    return probe.state == 1 ? probe.factory : nullptr;
}

int GetLmUsbProbe() { return TheProbe().state; }

void SetLmUsbLoaderForTesting(LmUsbLoader loader)
{
    Probe& probe = TheProbe();
    probe.loader = std::move(loader);
    probe.state = -1;
    probe.factory = nullptr;
}

}  // namespace tessa
