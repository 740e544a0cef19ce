// The scan dialog "Personal information": the person's name, birth date and scan date,
// the scanner kind, the list of the ten fingers, the scanner's live picture and the
// current finger's image, the scans of each finger (several per finger reduced to the
// median one) and the pulse and health measurement. It works in place on the card's
// ten finger images and writes the record's values when it is left.
#pragma once

#include <QDialog>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

#include "scan/ScanSession.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class CGrayImage;

namespace tessa {

class CDlgImgScan;
class CLMMultiScan;
class CScanHealth;

class CFingerScanDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFingerScanDlg(QWidget* parent = nullptr);
    ~CFingerScanDlg() override;

    // Set by the caller before the dialog runs.
    void SetFingerImages(CFingerImages* images) { m_session.images = images; }
    void SetCurrentFinger(int finger) { m_session.currentFinger = finger; }

    // Fills the controls and opens the scanner; runs once, when the dialog is first
    // shown (or when called before).
    void OnInitDialog();

    // Handlers, public so that tests can drive them as the controls do.
    void LoadRecord();
    void ApplyScannerKind();
    void OnCurrentDate();
    void OnSensorSwitch();
    void OnScan();
    void OnLoadImage();
    void OnScanCountChange();
    void OnScanNumberFocus();
    void ResetScans();
    void OnExit();
    void UpdatePreview();
    // Every view of the document (no sender, hint 0), the preview kept off the finger
    // images meanwhile.
    void UpdateAllViews();
    void SchedulePreviewRedraw();
    void SetTexts();

    // Window timers by number (1 to 6) as the dialog uses them; one-shot timers kill
    // themselves in OnTimer.
    void StartTimer(int id, int milliseconds);
    void KillTimer(int id);
    bool IsTimerActive(int id) const;

    // The control of a dialog id (1013, 1037, 1002, ...); null for an unknown id.
    QWidget* Control(int id) const;
    CLMMultiScan& ScannerControl() const { return *m_scanner; }
    CGrayImage& Preview() const { return *m_preview; }
    QPushButton* HealthButton() const { return m_health; }
    QPushButton* Health3DButton() const { return m_health3D; }
    CScanSession& Session() { return m_session; }

    // Tests replace the scanner as the source of scans, the file question of
    // "Load..." and the modal run of the cut-out dialog (true: ended with OK).
    void SetCaptureSource(IScanSource* source) { m_sourceOverride = source; }
    void SetFileChooser(std::function<QString()> chooser) { m_chooseFile = std::move(chooser); }
    void SetCutOutRunner(std::function<bool(CDlgImgScan&)> runner) { m_runCutOut = std::move(runner); }

    void reject() override;  // Esc and the close box: OnExit

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void OnTimer(int id);
    void SelectNextFinger();
    void OnFingerSelection();
    void OnFingerListChanged();
    void OnKindClicked(int radioId);
    void OnNameChange();
    void OnBirthDateChange();
    void OnScanDateChange();
    void OnSensorTimer();
    // The fingerprint engine's image event (control 1040, event 8).
    void OnZkImage();
    void OnHealth();
    void OnHealth3D();
    // After a scan or a loaded image: preview, views, the step to the next finger.
    void AfterScan(CScanSession::ScanResult result);
    void ShowMembers();
    void ShowControlStates();
    void ClearPreview();

    CScanSession m_session;
    bool m_initialised = false;
    bool m_initRun = false;
    bool m_leaving = false;
    std::array<uint8_t, 64 * 64> m_placeholder{};

    QLineEdit* m_name = nullptr;           // 1013
    QDateTimeEdit* m_birth = nullptr;      // 1015
    QDateTimeEdit* m_scanDay = nullptr;    // 1016
    QDateTimeEdit* m_scanTime = nullptr;   // 1017
    QPushButton* m_current = nullptr;      // 1045
    QTableWidget* m_list = nullptr;        // 1037
    CLMMultiScan* m_scanner = nullptr;     // 1039
    CGrayImage* m_preview = nullptr;       // 1038
    QCheckBox* m_sensor = nullptr;         // 1024
    QLineEdit* m_scanNumber = nullptr;     // 1219
    QLineEdit* m_scanCount = nullptr;      // 1218
    QPushButton* m_scan = nullptr;         // 1002
    QPushButton* m_load = nullptr;         // 1003
    QLineEdit* m_dpi = nullptr;            // 1217
    QLabel* m_dpiLabel = nullptr;          // 1216
    QPushButton* m_exit = nullptr;         // 2
    QPushButton* m_health = nullptr;       // 1204
    QPushButton* m_health3D = nullptr;     // 1205
    QButtonGroup* m_kinds = nullptr;       // 1100 to 1106
    std::array<QLabel*, 3> m_labels{};     // 1211 to 1213

    std::array<QTimer, 7> m_timers;        // index = timer number, 0 unused
    std::unique_ptr<CScanHealth> m_healthMeasurement;
    std::unique_ptr<IScanSource> m_scannerSource;
    IScanSource* m_sourceOverride = nullptr;
    std::function<QString()> m_chooseFile;
    std::function<bool(CDlgImgScan&)> m_runCutOut;
};

}  // namespace tessa
