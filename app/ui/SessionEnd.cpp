#include "ui/SessionEnd.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "core/AppFlags.h"

namespace tessa {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The signal handler only writes a byte into this pipe; the notifier of the read end
// does the work on the GUI thread. Made once for the process.
std::atomic<int> g_writeEnd{-1};
int g_readEnd = -1;

void OnEndSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd.load(), &byte, 1);
    errno = saved;
}

bool MakePipe()
{
    if (g_readEnd >= 0)
        return true;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    g_readEnd = ends[0];
    g_writeEnd = ends[1];
    return true;
}

// Modal windows shown now: each runs its own event loop above the main loop.
int VisibleModalWindows()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isModal())
            ++count;
    }
    return count;
}

}  // namespace

CSessionEnd::CSessionEnd(QObject* parent) : QObject(parent)
{
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &CSessionEnd::Step);
    connect(qApp, &QCoreApplication::aboutToQuit, &m_retry, &QTimer::stop);
#if QT_CONFIG(sessionmanager)
    // The session manager's request to save: the session ends, nobody answers.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { Request(); });
#endif
}

CSessionEnd::~CSessionEnd()
{
    if (m_listening) {
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            if (m_taken[i])
                sigaction(kSignals[i], &m_previous[i], nullptr);
        }
    }
    SetSessionEnding(false);
}

bool CSessionEnd::Listen()
{
    if (m_listening)
        return true;
    if (!MakePipe())
        return false;
    // Stays on for the program's life: every later signal asks again.
    auto* notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &CSessionEnd::OnSignal);
    struct sigaction action {};
    action.sa_handler = &OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (sigaction(kSignals[i], nullptr, &m_previous[i]) != 0 || m_previous[i].sa_handler == SIG_IGN)
            continue;
        m_taken[i] = sigaction(kSignals[i], &action, nullptr) == 0;
    }
    m_listening = true;
    return true;
}

void CSessionEnd::OnSignal()
{
    char bytes[64];
    ssize_t count = 0;
    while ((count = ::read(g_readEnd, bytes, sizeof bytes)) > 0)
        m_signals += static_cast<int>(count);
    Request();
}

void CSessionEnd::Request()
{
    m_requested = true;
    SetSessionEnding(true);
    if (!m_retry.isActive())
        m_retry.start();
    Step();
}

void CSessionEnd::Step()
{
    // A menu or other popup may run its own loop without being a modal window, which
    // would keep the end waiting below until the user closes it: it goes first.
    for (QWidget* popup = QApplication::activePopupWidget(); popup;) {
        QWidget* const closed = popup;
        if (!closed->close() || (popup = QApplication::activePopupWidget()) == closed)
            break;
    }
    // Only in the event loop of the innermost window still shown: a window closed a moment
    // ago returns from its own loop first, so that the code which opened it finishes
    // before the next window goes.
    if (QThread::currentThread()->loopLevel() > VisibleModalWindows() + 1)
        return;
    if (QWidget* modal = QApplication::activeModalWidget()) {
        // The progress window refuses until its step has stopped: asked again at the
        // next retry.
        modal->close();
        return;
    }
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

}  // namespace tessa
