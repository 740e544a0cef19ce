// The scanner control's implementation as a static library: what libLM_usb.so
// exports, for a program or test that links it directly (one copy of the core and of
// the simulated bus).
#pragma once

#include "lmusb/LmUsbCtrl.h"

#include <QWidget>

namespace lmusb {

// The same functions libLM_usb.so exports as LmUsbCreateControl / LmUsbGetDeviceCount.
LmUsbCreateControlFn ControlFactory();
LmUsbGetDeviceCountFn DeviceCountFunction();

// The settings that choose the device, read when a control is made.
extern const char* const kUsbVendorIdKey;   // "UsbVendorId"
extern const char* const kUsbProductIdKey;  // "UsbProductId"

}  // namespace lmusb
