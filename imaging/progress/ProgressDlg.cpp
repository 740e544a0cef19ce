/*
 * A modal wait dialog. A repeating timer sweeps the progress bar through one clock period and
 * watches a shared state, and the dialog accepts itself once that state reads 2. A single-shot
 * timer after each show sets up the renderer and camera for the relief view. AddFrame feeds frames
 * into the history and, when a device exists, re-renders and asks the view to repaint. m_3dLock
 * guards the renderer, camera and history, and the view's own lock guards the device it paints
 * from. Stop requests only set m_stop and emit stopRequested.
 */
#include "progress/ProgressDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>

#include <chrono>

#include "core/Language.h"

namespace tessa {
namespace {

int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

CProgressDlg::Clock& ClockFunction()
{
    // One clock serves all dialogs. SetClock replaces it, and an empty clock restores the steady
    // clock.
    static CProgressDlg::Clock clock = SteadyMs;
    return clock;
}

int64_t Now()
{
    return ClockFunction()();
}

// The forms' sizes in pixels (dialog units of the window font: 1.5 x 1.625 pixels).
constexpr int kWidth = 360;
constexpr int kSmallHeight = 49;
constexpr int kLargeHeight = 414;
constexpr int kCompactHeight = 70;

}  // namespace

void CProgressDlg::SetClock(Clock clock)
{
    ClockFunction() = clock ? std::move(clock) : Clock(SteadyMs);
}

CReliefView::CReliefView(QWidget* parent) : QWidget(parent) {}

void CReliefView::SetDevice(const CSoftDevice* device)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_device = device;
}

void CReliefView::RequestRepaint()
{
    // Queued, so the update call is posted to the view's event loop instead of running in the
    // caller's thread.
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void CReliefView::paintEvent(QPaintEvent*)
{
    QImage picture;
    {
        // The image is fetched under the lock and painted after it is released.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_device)
            picture = m_device->PresentedImage();
    }
    QPainter painter(this);
    if (!picture.isNull()) {
        painter.drawImage(QPoint(0, 0), picture);
    } else {
        painter.fillRect(rect(), palette().window());
    }
    painter.setPen(Qt::black);
    // A one-pixel black frame on the widget's outermost rows and columns.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

CProgressDlg::CProgressDlg(QWidget* parent, std::atomic<int>* state, bool small)
    : QDialog(parent), m_state(state), m_small(small)
{
    setWindowTitle(QStringLiteral("Please wait..."));
    setModal(true);
    m_startTick = Now();
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_view = new CReliefView(this);
    if (small) {
        setFixedSize(kWidth, kSmallHeight);
        m_bar->setGeometry(11, 13, 339, 23);
        m_view->setGeometry(11, 11, 339, 24);
        // The small form keeps the view hidden and lays the bar where the view would begin.
        m_view->hide();
    } else {
        setFixedSize(kWidth, kLargeHeight);
        m_bar->setGeometry(11, 379, 339, 23);
        m_view->setGeometry(11, 11, 339, 364);
    }
    m_timer1 = new QTimer(this);
    m_timer1->setInterval(kTickMs);
    connect(m_timer1, &QTimer::timeout, this, [this] { OnTimer(1); });
    m_timer2 = new QTimer(this);
    // Timer 2 fires once, one tick after showing, to set up the relief view once the dialog is up.
    m_timer2->setSingleShot(true);
    m_timer2->setInterval(kTickMs);
    connect(m_timer2, &QTimer::timeout, this, [this] { OnTimer(2); });
}

CProgressDlg::~CProgressDlg()
{
    ReleaseAll();
}

void CProgressDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    OnInitDialog();
}

void CProgressDlg::OnInitDialog()
{
    // Runs on every show, so the flags and start tick reset and the bar starts again from 0.
    m_stop = false;
    m_closing = false;
    m_startTick = Now();
    m_bar->setRange(0, kPeriodMs);
    m_bar->setValue(0);
    m_timer1->start();
    m_timer2->start();
    // Without the relief view the dialog shrinks to 70 pixels high and the bar spans the width
    // with 10-pixel margins. A small dialog with the view keeps its constructor layout.
    if (!m_3dView) {
        // The bar alone: the window keeps its place and width.
        m_view->hide();
        setFixedSize(width(), kCompactHeight);
        m_bar->setGeometry(10, 10, width() - 20, 14);
    } else if (!m_small) {
        setFixedSize(kWidth, kLargeHeight);
        m_bar->setGeometry(11, 379, 339, 23);
        m_view->show();
    }
    setWindowTitle(GetLangText(2401));
}

void CProgressDlg::OnTimer(int id)
{
    if (id == 1) {
        if (m_state && m_state->load() == 2) {
            m_timer1->stop();
            m_timer2->stop();
            // m_closing is set before accepting so closeEvent lets the window go. QDialog::accept
            // is called directly because this class's accept only requests a stop.
            ReleaseAll();
            m_closing = true;
            QDialog::accept();
            return;
        }
        m_bar->setValue(ProgressValue());
    } else if (id == 2) {
        m_timer2->stop();
        Init3D();
    }
}

int CProgressDlg::ProgressValue() const
{
    const int64_t elapsed = Now() - m_startTick;
    // The second modulo keeps the value in 0..kPeriodMs - 1 when the clock steps back: an elapsed
    // time of -100 gives kPeriodMs - 100.
    return static_cast<int>(((elapsed % kPeriodMs) + kPeriodMs) % kPeriodMs);
}

void CProgressDlg::Init3D()
{
    std::lock_guard<std::mutex> guard(m_3dLock);
    // Without a device, AddFrame keeps recording the history but renders nothing.
    if (!m_renderer.CreateDevice(m_view->width(), m_view->height()))
        return;
    // The renderer takes the dialog's button colour before the first render.
    CSurfaceRenderer::SetSystemFaceColor(palette().button().color().rgb());
    if (!m_camera.SetDevice(m_renderer.GetDevice()) || !m_camera.ApplyProjection()) {
        m_renderer.ReleaseAll();
        return;
    }
    m_camera.UpdateBasis();
    m_renderer.Render();
    // The view gets the device only after the first render.
    m_view->SetDevice(m_renderer.GetDevice());
    m_view->update();
}

void CProgressDlg::ReleaseAll()
{
    std::lock_guard<std::mutex> guard(m_3dLock);
    // The view is detached first so that a paint cannot read a device while it is being released.
    if (m_view)
        m_view->SetDevice(nullptr);
    m_renderer.ReleaseAll();
}

bool CProgressDlg::AddFrame(const uint8_t* pixels, int width, int height)
{
    std::lock_guard<std::mutex> guard(m_3dLock);
    // The history is updated even without a device. A rejected frame returns false and renders
    // nothing.
    if (!m_history.AddFrame(pixels, width, height))
        return false;
    if (m_renderer.GetDevice()) {
        const CFloatImage& relief = m_history.Relief();
        m_renderer.SetSurface(relief.pixels.data, relief.width, relief.height);
        m_camera.Orbit(0.04f, true);
        m_camera.UpdateBasis();
        m_renderer.Render();
        m_view->RequestRepaint();
    }
    return true;
}

void CProgressDlg::OnStop()
{
    m_stop = true;
    // The dialog stays open; it only closes when the shared state reaches 2.
    emit stopRequested();
}

void CProgressDlg::accept()
{
    // OK, Cancel and Escape arrive through accept or reject and only request a stop.
    OnStop();
}

void CProgressDlg::reject()
{
    OnStop();
}

void CProgressDlg::closeEvent(QCloseEvent* event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    OnStop();
    // Ignored unless the timer is the one closing the dialog.
    event->ignore();
}

void CProgressDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Enter:
    case Qt::Key_Return:
        OnStop();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

}  // namespace tessa
