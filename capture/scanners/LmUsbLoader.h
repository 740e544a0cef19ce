// The USB scanner library is loaded on the first use of the USB kind, once per
// process: libLM_usb.so from the program's folder and its control factory. When it
// does not load, the USB kind stays inactive and nobody is told.
#pragma once

#include <functional>

#include "lmusb/LmUsbCtrl.h"

namespace tessa {

// The factory of USB controls; null when the library or its factory is missing. The
// first call loads (the probe), later calls give the same answer; the library is
// never released.
LmUsbCreateControlFn GetLmUsbFactory();

// -1 before the probe, then 1 when the library loaded and 0 when not.
int GetLmUsbProbe();

// What the probe calls to load the library: gives the factory or null.
using LmUsbLoader = std::function<LmUsbCreateControlFn()>;
// Replaces the loader (an empty one restores loading libLM_usb.so) and forgets the
// probe, so that the next use of the USB kind probes again. For tests.
void SetLmUsbLoaderForTesting(LmUsbLoader loader);

}  // namespace tessa
