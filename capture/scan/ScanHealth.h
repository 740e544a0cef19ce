// The pulse and health measurement of the scan dialog: "Health" (1204), "Health3D"
// (1205), the dialog's timer 5 and the restore of the USB scanner's settings when the
// dialog is left. The dialog owns one object and forwards those four events to it.
#pragma once

namespace tessa {

class CFingerScanDlg;

class CScanHealth {
public:
    explicit CScanHealth(CFingerScanDlg& dialog);
    ~CScanHealth();
    CScanHealth(const CScanHealth&) = delete;
    CScanHealth& operator=(const CScanHealth&) = delete;

    void OnHealth();    // command 1204
    void OnHealth3D();  // command 1205
    void OnTimer5();    // the dialog's timer 5, already killed
    void OnExit();      // "Exit", before the scanner control stops

private:
    CFingerScanDlg& m_dialog;
};

}  // namespace tessa
