// The pulse and health measurement from the USB scanner's live frames: the scanner
// is switched to a fast low-resolution stream, frames are collected for 20 seconds or
// more while the progress window runs, then the pulse analyser takes them all and
// "Health.txt" is written into the record's folder. Free of widgets: the scan dialog
// lends its scanner, its timer 5, its buttons and the progress window through
// IHealthHost.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

#include "health/HealthFrames.h"
#include "health/HealthRule.h"
#include "health/UsbSettings.h"
#include "lmusb/LmUsbCtrl.h"
#include "pulse/PulseAnalyzer.h"

namespace tessa {

// What the measurement needs of its dialog. Everything is called on the GUI thread
// except AddReliefFrame (the relief's worker).
class IHealthHost {
public:
    virtual ~IHealthHost() = default;
    // The USB control of the scanner area; null when none is open.
    virtual CLmUsbCtrl* UsbControl() = 0;
    // Installs or (null) removes the frame callback; removal returns only when no
    // call is in flight.
    virtual bool SetFrameCallback(LmImageCallback callback, void* user) = 0;
    // (Re)starts the dialog's timer 5, which calls EvaluateHealth.
    virtual void StartTimer5(int ms) = 0;
    virtual void SetWaitCursor(bool on) = 0;
    // "Health" (1204).
    virtual void SetHealthButton(bool checked, bool enabled) = 0;
    // Shows the progress window modally until the state word (State()) is 2; with3D
    // false: the compact layout, the bar alone.
    virtual void RunProgress(bool with3D) = 0;
    // The progress window's stop flag (OK, Cancel, Enter, Esc, the close box).
    virtual bool IsStopRequested() = 0;
    virtual void ResetStop() = 0;
    // One frame for the relief, on the worker.
    virtual void AddReliefFrame(const uint8_t* pixels, int width, int height) = 0;
    // The current record's "Health.txt".
    virtual QString HealthPath() = 0;
    // Every view of the document (no sender, hint 0): the card shows the new values.
    virtual void UpdateAllViews() = 0;
};

// The twenty estimates of a collection: every frame through the analyser (reset
// first) at the collection's frame rate.
HealthEstimates AnalyseHealthFrames(CPulseAnalyzer& analyzer, const std::vector<HealthFrame>& frames, float fps);

class CHealthMeasurement {
public:
    // Fewer frames are too few; from this many on the measurement waits for at least
    // kEnoughFrames, then evaluates.
    static constexpr int kFewestFrames = 300;
    static constexpr int kEnoughFrames = 1024;

    explicit CHealthMeasurement(IHealthHost& host);
    // Removes the callback, ends the worker and the measurement.
    ~CHealthMeasurement();
    CHealthMeasurement(const CHealthMeasurement&) = delete;
    CHealthMeasurement& operator=(const CHealthMeasurement&) = delete;

    // "Health" (false) and "Health3D" (true): runs the whole measurement; returns when
    // the progress window has closed.
    void StartHealth(bool with3D);
    // Timer 5 (already killed): evaluates, or waits two seconds more for frames.
    void EvaluateHealth();
    // The dialog is left: the scanner's settings go back when they are still kept.
    void OnExit();
    // The progress window was asked to close. At the session end nobody waits for the
    // result: the collection is abandoned at once, without a file or a message, the
    // window closes and then the scanner's settings go back. A stop the operator asks for
    // only ends the wait for more frames at the next evaluation.
    void OnStopRequested();

    std::atomic<int>& State() { return m_frames.State(); }
    CHealthFrames& Frames() { return m_frames; }
    const CHealthFrameWorker& Worker() const { return m_worker; }
    bool SettingsSaved() const { return m_settings.IsSaved(); }

private:
    // The common end: callback removed, button back, settings restored, worker left,
    // then done.
    void EndMeasurement();
    // No frame arrives any more; "Health" is back.
    void RemoveCallback();
    void RestoreUsbSettings();

    IHealthHost& m_host;
    CHealthFrames m_frames;
    CHealthFrameWorker m_worker;
    CPulseAnalyzer m_analyzer;
    CUsbSettingsKeeper m_settings;
    bool m_callbackInstalled = false;
    bool m_running = false;
    bool m_waiting = false;  // timer 5 re-armed for more frames
    int m_countAtWait = 0;
};

}  // namespace tessa
