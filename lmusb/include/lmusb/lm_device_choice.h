// Which scanners a control talks to: the settings "UsbVendorId" and "UsbProductId"
// (hexadecimal text, "0x" allowed). Both valid: real scanners with those ids through
// libusb; otherwise the simulated bus.
#pragma once

#include "lmusb/lm_usb_device.h"

#include <cstdint>
#include <string>

namespace lmusb {

// 1 to 4 hex digits after an optional "0x", surrounding blanks allowed, value 1 to
// 0xFFFF.
bool ParseUsbId(const std::string& text, uint16_t* id);

// The device objects of a control for these setting texts.
LmTransportFactory ChooseTransport(const std::string& vendorText, const std::string& productText);

}  // namespace lmusb
