// The USB scanner's settings around a measurement: those in force are kept, the
// measurement's fast low-resolution stream is set, and the kept ones go back after.
#pragma once

#include "lmusb/LmUsbCtrl.h"

namespace tessa {

// Brightness 100, exposure 40, power-on-finger mode off, power on, format 2
// (frames of 512 x 144).
void ApplyHealthUsbSettings(CLmUsbCtrl& control);

class CUsbSettingsKeeper {
public:
    // Reads the settings in force (nothing without a control).
    void Save(CLmUsbCtrl* control);
    // Sends the kept settings back when some were kept (false otherwise). A format
    // that could not be read is not sent: -1 would stop the scanner's frames.
    bool Restore(CLmUsbCtrl* control);
    bool IsSaved() const { return m_saved; }

private:
    int m_brightness = 0;
    int m_exposure = 0;
    int m_powerOnSensor = 0;
    int m_format = -1;
    bool m_saved = false;
};

}  // namespace tessa
