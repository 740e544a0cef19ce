#include "health/HealthMeasurement.h"

#include <chrono>
#include <thread>

#include "core/AppFlags.h"
#include "core/MessageBox.h"
#include "health/HealthFile.h"
#include "health/HealthRule.h"

namespace tessa {
namespace {

void Wait(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

HealthEstimates AnalyseHealthFrames(CPulseAnalyzer& analyzer, const std::vector<HealthFrame>& frames, float fps)
{
    analyzer.Reset();
    for (const HealthFrame& frame : frames)
        analyzer.AddFrame(frame.pixels.pixels.data, frame.pixels.width, frame.pixels.height, frame.rotateX != 0,
                          frame.rotateY != 0, fps);
    HealthEstimates estimates{};
    for (int i = 0; i < CPulseAnalyzer::kRegionCount; ++i) {
        estimates[2 * i] = analyzer.GetBpm(PulseSeries::Mean, i);
        estimates[2 * i + 1] = analyzer.GetBpm(PulseSeries::Deviation, i);
    }
    return estimates;
}

CHealthMeasurement::CHealthMeasurement(IHealthHost& host) : m_host(host) {}

CHealthMeasurement::~CHealthMeasurement()
{
    if (m_callbackInstalled)
        m_host.SetFrameCallback(nullptr, nullptr);
    m_frames.SetDone();
    m_worker.Join();
}

void CHealthMeasurement::StartHealth(bool with3D)
{
    CLmUsbCtrl* control = m_host.UsbControl();
    if (!control || m_running)
        return;
    m_running = true;
    const HealthTimings& timings = GetHealthTimings();

    m_host.SetWaitCursor(true);
    m_frames.StartCollecting();
    m_settings.Save(control);
    m_analyzer.Reset();
    m_waiting = false;
    m_countAtWait = 0;

    ApplyHealthUsbSettings(*control);
    Wait(timings.settleMs);

    m_host.SetFrameCallback(&CHealthFrames::FrameCallback, &m_frames);
    m_callbackInstalled = true;

    m_host.StartTimer5(timings.collectMs);
    m_host.SetHealthButton(true, false);
    m_host.SetWaitCursor(false);

    // A stop flag left from an earlier showing must not end this measurement.
    m_host.ResetStop();
    if (with3D)
        m_worker.Start(m_frames, [this](const uint8_t* pixels, int width, int height) {
            m_host.AddReliefFrame(pixels, width, height);
        });

    m_host.RunProgress(with3D);

    if (m_frames.State().load() != CHealthFrames::kDone) {
        // The window went without the evaluation: end the measurement without a file.
        m_frames.StopCollecting();
        EndMeasurement();
    } else if (m_settings.IsSaved()) {
        // Abandoned at the session end: the window did not wait for the scanner.
        RestoreUsbSettings();
    }
    m_running = false;
}

void CHealthMeasurement::EvaluateHealth()
{
    if (m_frames.State().load() != CHealthFrames::kCollecting)
        return;
    const int count = m_frames.Count();
    bool failed = count < kFewestFrames;
    if (count > kFewestFrames && count < kEnoughFrames) {
        // More frames are wanted, as long as they still come and the operator waits.
        const bool stalled = m_waiting && count == m_countAtWait;
        if (!stalled && !m_host.IsStopRequested()) {
            m_waiting = true;
            m_countAtWait = count;
            m_host.StartTimer5(GetHealthTimings().waitMs);
            return;
        }
        failed = true;
    }

    // Collecting ends here: no frame is appended after the list was taken.
    std::vector<HealthFrame> frames = m_frames.StopCollecting();
    const QString path = m_host.HealthPath();
    float fps = 0.0f;
    if (!failed) {
        const int n = static_cast<int>(frames.size());
        fps = HealthFrameRate(n, frames.front().tick, frames.back().tick);
        failed = fps <= 0.0f;
    }
    if (failed) {
        EndMeasurement();
        ShowMessageBox(QStringLiteral("Capture error!"), QStringLiteral("Error"), MbOk);
        return;
    }

    const HealthEstimates estimates = AnalyseHealthFrames(m_analyzer, frames, fps);
    frames.clear();
    SaveHealthFile(path, HealthText(estimates));

    m_host.UpdateAllViews();
    EndMeasurement();
}

void CHealthMeasurement::OnExit()
{
    if (m_settings.IsSaved())
        RestoreUsbSettings();
}

void CHealthMeasurement::OnStopRequested()
{
    if (!IsSessionEnding() || m_frames.State().load() != CHealthFrames::kCollecting)
        return;
    // The window closes first; the settings go back once it has (StartHealth), so that
    // the scanner's settle times do not keep it open.
    m_frames.StopCollecting();
    RemoveCallback();
    m_worker.Join();
    m_frames.SetDone();
}

void CHealthMeasurement::RemoveCallback()
{
    m_host.SetFrameCallback(nullptr, nullptr);
    m_callbackInstalled = false;
    m_host.SetHealthButton(false, true);
}

void CHealthMeasurement::EndMeasurement()
{
    RemoveCallback();
    RestoreUsbSettings();
    // The relief is not drawn while the progress window lets its device go.
    m_worker.Join();
    m_frames.SetDone();
}

void CHealthMeasurement::RestoreUsbSettings()
{
    if (m_settings.Restore(m_host.UsbControl()))
        Wait(GetHealthTimings().settleMs);
}

}  // namespace tessa
