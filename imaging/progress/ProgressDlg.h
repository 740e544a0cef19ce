// The "Please wait..." window: a bar that fills in 22 seconds and starts over while the
// owner works, closing itself when the owner's state word becomes 2. The large form
// also shows the moving relief of the newest scanner frames. OK, Cancel, Enter, Esc and
// the close box only set a stop flag that the owner reads.
#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "progress/Relief.h"

class QProgressBar;
class QTimer;

namespace tessa {

class CReliefView;

class CProgressDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 22000;
    static constexpr int kTickMs = 100;

    // state: the owner's state word (null: the window never closes by itself);
    // small: the bar alone, else the large form with the relief.
    CProgressDlg(QWidget* parent, std::atomic<int>* state, bool small);
    ~CProgressDlg() override;

    // One frame for the relief, from the owner's worker. False for a frame of sides
    // the relief cannot take.
    bool AddFrame(const uint8_t* pixels, int width, int height);

    bool IsStopRequested() const { return m_stop.load(); }
    // Clears the stop flag; an owner does so before it starts a new worker.
    void ResetStop() { m_stop = false; }
    // False before showing: the compact layout without the relief.
    void Set3DView(bool on) { m_3dView = on; }
    bool Is3DView() const { return m_3dView; }

    // Milliseconds of a steady clock; tests drive it.
    using Clock = std::function<int64_t()>;
    static void SetClock(Clock clock);

    // The timers' work (also for tests): 1 watches the state word and moves the bar,
    // 2 makes the 3D device.
    void OnTimer(int id);
    int ProgressValue() const;
    QProgressBar* ProgressBar() const { return m_bar; }
    CReliefView* View() const { return m_view; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public slots:
    void accept() override;
    void reject() override;

signals:
    // The stop flag was set (GUI thread), for an owner that acts at once.
    void stopRequested();

private:
    void OnInitDialog();
    void OnStop();
    void Init3D();
    void ReleaseAll();

    std::atomic<bool> m_stop{false};
    std::atomic<int>* m_state;
    bool m_small;
    bool m_3dView = true;
    int64_t m_startTick = 0;
    bool m_closing = false;

    // The relief's objects: the worker renders with them, the GUI thread makes and
    // releases them.
    std::mutex m_3dLock;
    C3DCamera m_camera;
    CSurfaceRenderer m_renderer;
    CReliefHistory m_history;

    QProgressBar* m_bar = nullptr;
    CReliefView* m_view = nullptr;
    QTimer* m_timer1 = nullptr;
    QTimer* m_timer2 = nullptr;
};

// The view the relief is drawn in: a black frame until the first picture.
class CReliefView : public QWidget {
    Q_OBJECT
public:
    explicit CReliefView(QWidget* parent);
    void SetDevice(const CSoftDevice* device);
    // The last presented picture, shown at the next paint (any thread).
    void RequestRepaint();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::mutex m_lock;
    const CSoftDevice* m_device = nullptr;
};

}  // namespace tessa
