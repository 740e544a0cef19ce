// Real scanners through libusb: the scanners with the configured vendor and product
// ids, indexed in bus and port order. One event thread per transport handles libusb's
// events and the hot-plug callbacks (which only record the change and queue the
// event); it delivers queued events to the handler outside the transport's lock.
#pragma once

#include "lmusb/lm_transport.h"

#include <memory>

namespace lmusb {

// A transport for scanners with these ids (never null; with no libusb, or nobody
// present, it simply has no scanners).
std::unique_ptr<LmTransport> MakeLibusbTransport(uint16_t vendorId, uint16_t productId);

}  // namespace lmusb
