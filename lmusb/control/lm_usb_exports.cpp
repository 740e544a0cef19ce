// The two names libLM_usb.so exports.
#include "lmusb/lmusb_control.h"

// Both C entry points resolve through ControlFactory and DeviceCountFunction, which keeps the
// control code in its own unit.
extern "C" __attribute__((visibility("default"))) CLmUsbCtrl* LmUsbCreateControl(int interfaceVersion)
{
    return lmusb::ControlFactory()(interfaceVersion);
}

extern "C" __attribute__((visibility("default"))) int LmUsbGetDeviceCount()
{
    return lmusb::DeviceCountFunction()();
}
