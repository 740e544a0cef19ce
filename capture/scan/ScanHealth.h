// The pulse and health measurement of the scan dialog: "Health" (1204), "Health3D"
// (1205), the dialog's timer 5 and the restore of the USB scanner's settings when the
// dialog is left. The dialog owns one object and forwards those four events to it;
// the measurement itself is widget-free (health/HealthMeasurement.h), this object
// lends it the dialog's scanner, timer, button and the progress window.
#pragma once

#include <memory>

#include "health/HealthMeasurement.h"

namespace tessa {

class CFingerScanDlg;
class CProgressDlg;

class CScanHealth : private IHealthHost {
public:
    explicit CScanHealth(CFingerScanDlg& dialog);
    // Ends a measurement still running (callback removed, worker joined).
    ~CScanHealth() override;
    CScanHealth(const CScanHealth&) = delete;
    CScanHealth& operator=(const CScanHealth&) = delete;

    void OnHealth();    // command 1204
    void OnHealth3D();  // command 1205
    void OnTimer5();    // the dialog's timer 5, already killed
    void OnExit();      // "Exit", before the scanner control stops

    // The object of a dialog (null: none); for tests, which reach the measurement and
    // its progress window (large form) through it.
    static CScanHealth* Of(const CFingerScanDlg& dialog);
    CHealthMeasurement& Measurement() { return *m_measurement; }
    CProgressDlg& Progress() { return *m_progress; }

private:
    CLmUsbCtrl* UsbControl() override;
    bool SetFrameCallback(LmImageCallback callback, void* user) override;
    void StartTimer5(int ms) override;
    void SetWaitCursor(bool on) override;
    void SetHealthButton(bool checked, bool enabled) override;
    void RunProgress(bool with3D) override;
    bool IsStopRequested() override;
    void ResetStop() override;
    void AddReliefFrame(const uint8_t* pixels, int width, int height) override;
    QString HealthPath() override;
    void UpdateAllViews() override;

    CFingerScanDlg& m_dialog;
    std::unique_ptr<CHealthMeasurement> m_measurement;
    std::unique_ptr<CProgressDlg> m_progress;
    bool m_waitCursor = false;
};

}  // namespace tessa
