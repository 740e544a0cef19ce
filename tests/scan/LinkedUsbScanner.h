// The USB kind of the scanner control over the simulated scanner of the USB library
// linked into the test (one bus: libLM_usb.so is not loaded beside it), with the
// control's waits made short, while the object lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lmusb/lmusb_control.h"
#include "lmusb/sim_bus.h"
#include "scanners/LMMultiScan.h"
#include "scanners/LmUsbLoader.h"

namespace tessa::test {

class LinkedUsbScanner {
public:
    LinkedUsbScanner() : m_saved(CLMMultiScan::GetTimings())
    {
        lmusb::SimBus::Instance().Reset();
        SetLmUsbLoaderForTesting([] { return lmusb::ControlFactory(); });
        CLMMultiScan::Timings& t = CLMMultiScan::GetTimings();
        t.usbStepMs = t.usbCloseMs = 1;
    }
    ~LinkedUsbScanner()
    {
        CLMMultiScan::GetTimings() = m_saved;
        SetLmUsbLoaderForTesting({});
        lmusb::SimBus::Instance().Reset();
    }
    LinkedUsbScanner(const LinkedUsbScanner&) = delete;
    LinkedUsbScanner& operator=(const LinkedUsbScanner&) = delete;

private:
    CLMMultiScan::Timings m_saved;
};

// Values of this request's control transfers on the simulated bus, in order.
inline std::vector<int> SentValues(uint8_t request)
{
    std::vector<int> values;
    for (const lmusb::SimTransfer& t : lmusb::SimBus::Instance().Log())
        if (t.kind == lmusb::SimTransfer::Control && t.Request() == request)
            values.push_back(t.Value());
    return values;
}

// The request's last two values on the bus: the measurement's one, then the kept one.
inline ::testing::AssertionResult SentThenRestored(uint8_t request, int measured, int kept)
{
    const std::vector<int> values = SentValues(request);
    if (values.size() >= 2 && values[values.size() - 2] == measured && values.back() == kept)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "request 0x" << std::hex << int(request) << std::dec << " sent with";
    for (const int value : values)
        failure << " " << value;
    return failure << "; wanted ... " << measured << " " << kept;
}

}  // namespace tessa::test
