// The USB kind of the scanner control over the simulated scanner of the USB library
// linked into the test (one bus: libLM_usb.so is not loaded beside it), with the
// control's waits made short, while the object lives.
#pragma once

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

}  // namespace tessa::test
