/*
 * Applies the measurement's scanner settings and keeps the earlier ones: Save reads them and sets
 * the kept mark, and Restore sends them back and clears it.
 */
#include "health/UsbSettings.h"

namespace tessa {

void ApplyHealthUsbSettings(CLmUsbCtrl& control)
{
    control.SetBr(100);
    control.SetExp(40);
    control.SetPwrOnSensor(false);
    control.SetPower(true);
    control.SetFormat(2);
}

void CUsbSettingsKeeper::Save(CLmUsbCtrl* control)
{
    if (!control)
        return;
    m_brightness = control->GetBr();
    m_exposure = control->GetExp();
    m_powerOnSensor = control->GetPwrOnSensor() ? 1 : 0;
    m_format = control->GetFormat();
    m_saved = true;
}

bool CUsbSettingsKeeper::Restore(CLmUsbCtrl* control)
{
    if (!control || !m_saved)
        return false;
    control->SetBr(m_brightness);
    control->SetExp(m_exposure);
    control->SetPwrOnSensor(m_powerOnSensor != 0);
    if (m_format >= 0)
        control->SetFormat(m_format);
    // Cleared so that a later Restore sends nothing and returns false, and the caller then skips
    // its settle wait.
    m_saved = false;
    return true;
}

}  // namespace tessa
