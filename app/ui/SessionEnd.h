// The end of the desktop session (SIGTERM, SIGHUP, Ctrl+C, the session manager's
// request to save) ends the program the way the user's close would, without asking:
// what is dirty is still written, what cannot be written is said on stderr, and a
// window that cannot close yet (the progress window lets its step stop first) is asked
// again until the program has ended.
#pragma once

#include <QObject>
#include <QTimer>

#include <signal.h>

namespace tessa {

class CSessionEnd : public QObject {
    Q_OBJECT
public:
    // How often a close that a window refused is tried again; tests shorten it.
    static constexpr int kRetryMs = 50;

    explicit CSessionEnd(QObject* parent = nullptr);
    // Gives the signals back to the handlers they had and ends the session-end state.
    ~CSessionEnd() override;
    CSessionEnd(const CSessionEnd&) = delete;
    CSessionEnd& operator=(const CSessionEnd&) = delete;

    // SIGTERM, SIGHUP and SIGINT ask for the end, every time one arrives; so does the
    // session manager. A signal ignored when this is called stays ignored: a program
    // started with nohup or as a script's background job keeps running when its
    // terminal goes. False when the signals could not be taken over.
    bool Listen();

    // Starts the end (again): no message box waits for an answer from now on, and the
    // windows are closed from the innermost one out until the main loop has ended.
    void Request();
    bool IsRequested() const { return m_requested; }
    int Signals() const { return m_signals; }

private:
    void OnSignal();
    void Step();

    QTimer m_retry;
    bool m_requested = false;
    int m_signals = 0;
    bool m_listening = false;
    struct sigaction m_previous[3] {};
    bool m_taken[3] {};
};

}  // namespace tessa
