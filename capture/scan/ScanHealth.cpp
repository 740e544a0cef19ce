/*
 * Connects the widget-free health measurement to the scan dialog by implementing its host
 * interface. Each host call is routed to the dialog's scanner control, timer and health button, or
 * to a progress window this object owns. Objects are registered per dialog so that Of can find
 * them. On destruction the measurement is destroyed before the progress window, and any wait
 * cursor still shown is restored.
 */
#include "scan/ScanHealth.h"

#include <QApplication>
#include <QCursor>
#include <QHash>
#include <QPushButton>

#include "core/TessaDoc.h"
#include "progress/ProgressDlg.h"
#include "scan/FingerScanDlg.h"
#include "scanners/LMMultiScan.h"

namespace tessa {
namespace {

constexpr int kHealthTimer = 5;

// Every dialog's measurement object (GUI thread only).
QHash<const CFingerScanDlg*, CScanHealth*>& Objects()
{
    // A function-local static map, filled by the constructor and emptied by the destructor, so Of
    // returns null once a dialog's object is gone.
    static QHash<const CFingerScanDlg*, CScanHealth*> objects;
    return objects;
}

}  // namespace

CScanHealth::CScanHealth(CFingerScanDlg& dialog)
    : m_dialog(dialog), m_measurement(std::make_unique<CHealthMeasurement>(static_cast<IHealthHost&>(*this)))
{
    // The large form; a measurement without the 3D view shrinks it to the bar.
    m_progress = std::make_unique<CProgressDlg>(&m_dialog, &m_measurement->State(), false);
    // The connection's context is the progress window, so it ends when that window is destroyed;
    // m_measurement is checked because the destructor resets it first.
    QObject::connect(m_progress.get(), &CProgressDlg::stopRequested, m_progress.get(), [this] {
        if (m_measurement)
            m_measurement->OnStopRequested();
    });
    Objects().insert(&m_dialog, this);
}

CScanHealth::~CScanHealth()
{
    // The measurement first: its worker draws into the progress window.
    m_measurement.reset();
    m_progress.reset();
    // Restores the override cursor if a measurement left it set, keeping Qt's cursor stack
    // balanced.
    SetWaitCursor(false);
    Objects().remove(&m_dialog);
}

CScanHealth* CScanHealth::Of(const CFingerScanDlg& dialog)
{
    return Objects().value(&dialog, nullptr);
}

void CScanHealth::OnHealth()
{
    m_measurement->StartHealth(false);
}

void CScanHealth::OnHealth3D()
{
    m_measurement->StartHealth(true);
}

void CScanHealth::OnTimer5()
{
    m_measurement->EvaluateHealth();
}

void CScanHealth::OnExit()
{
    m_measurement->OnExit();
}

CLmUsbCtrl* CScanHealth::UsbControl()
{
    return m_dialog.ScannerControl().GetUsbControl();
}

bool CScanHealth::SetFrameCallback(LmImageCallback callback, void* user)
{
    return m_dialog.ScannerControl().SetFrameCallback(callback, user);
}

void CScanHealth::StartTimer5(int ms)
{
    m_dialog.StartTimer(kHealthTimer, ms);
}

void CScanHealth::SetWaitCursor(bool on)
{
    // The flag makes repeated calls harmless: each setOverrideCursor is matched by exactly one
    // restoreOverrideCursor.
    if (on == m_waitCursor)
        return;
    m_waitCursor = on;
    if (on)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

void CScanHealth::SetHealthButton(bool checked, bool enabled)
{
    if (QPushButton* button = m_dialog.HealthButton()) {
        button->setChecked(checked);
        button->setEnabled(enabled);
    }
}

void CScanHealth::RunProgress(bool with3D)
{
    m_progress->Set3DView(with3D);
    // Runs the progress window modally; the 3D view is switched back on afterwards, so the next
    // run starts from the large form.
    m_progress->exec();
    m_progress->Set3DView(true);
}

bool CScanHealth::IsStopRequested()
{
    return m_progress->IsStopRequested();
}

void CScanHealth::ResetStop()
{
    m_progress->ResetStop();
}

void CScanHealth::AddReliefFrame(const uint8_t* pixels, int width, int height)
{
    m_progress->AddFrame(pixels, width, height);
}

QString CScanHealth::HealthPath()
{
    const CTessaDoc* doc = GetTessaDoc();
    return doc ? doc->GetHealthPath() : QString();
}

void CScanHealth::UpdateAllViews()
{
    m_dialog.UpdateAllViews();
}

}  // namespace tessa
