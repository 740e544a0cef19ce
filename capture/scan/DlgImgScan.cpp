/*
 * Shows the loaded picture behind the cut-out frame and lets the operator move it by dragging with
 * the left button. Each paint asks CCutOut::Update for the geometry of the current client size,
 * which also refreshes the cut-out result. The picture is drawn first and the frame outline on
 * top. Drags pass pixel deltas to CCutOut::Drag and repaint at once, and OK runs Update one more
 * time so the result matches the frame as it stands.
 */
#include "scan/DlgImgScan.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace tessa {
namespace {

// 341 x 278 dialog units of the 8-point dialog font.
constexpr int kInitialWidth = 512;
constexpr int kInitialHeight = 452;
const QColor kFrameColour(255, 64, 64);
constexpr int kFramePenWidth = 2;

}  // namespace

CDlgImgScan::CDlgImgScan(QWidget* parent, const QString& path, int dpi) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Img"));
    // paintEvent fills the whole client with white before drawing anything, so Qt need not erase
    // the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without the button end a drag whose release happened elsewhere.
    setMouseTracking(true);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setDefault(true);
    m_ok->move(7, 7);
    connect(m_ok, &QPushButton::clicked, this, &CDlgImgScan::accept);
    resize(kInitialWidth, kInitialHeight);
    // When loading fails, m_picture stays null and paintEvent draws only the white client and the
    // frame.
    if (m_cutOut.Load(path, dpi))
        m_picture = m_cutOut.Source().ToQImage();
}

void CDlgImgScan::SetTitle(const QString& title)
{
    setWindowTitle(title);
}

void CDlgImgScan::accept()
{
    // The result follows the frame as it stands, painted or not.
    m_cutOut.Update(width(), height());
    QDialog::accept();
}

void CDlgImgScan::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const CutOutRects r = m_cutOut.Update(width(), height());
    painter.fillRect(rect(), Qt::white);
    if (!m_picture.isNull() && r.picture.Width() > 0 && r.picture.Height() > 0) {
        // Without smooth transform each picture pixel is drawn as a plain block at the frame's
        // scale.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(r.picture.ToQRect(), m_picture);
    }
    QPen pen(kFrameColour, kFramePenWidth, Qt::DashDotLine);
    painter.setPen(pen);
    const QPoint corners[] = {{r.frame.left, r.frame.top},
                              {r.frame.right, r.frame.top},
                              {r.frame.right, r.frame.bottom},
                              {r.frame.left, r.frame.bottom},
                              {r.frame.left, r.frame.top}};
    // Five points, the last equal to the first, so the polyline closes the outline.
    painter.drawPolyline(corners, 5);
}

void CDlgImgScan::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The scheduled paint recomputes the geometry for the new size.
    update();
}

void CDlgImgScan::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QDialog::mousePressEvent(event);
    m_dragging = true;
    // The anchor from which the next move's delta is measured.
    m_last = event->position().toPoint();
}

void CDlgImgScan::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        m_dragging = false;
    if (!m_dragging)
        return;
    const QPoint at = event->position().toPoint();
    m_cutOut.Drag(at.x() - m_last.x(), at.y() - m_last.y());
    m_last = at;
    // repaint paints at once rather than queueing, so the picture and the result follow each move
    // before the next one arrives.
    repaint();
}

void CDlgImgScan::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

}  // namespace tessa
