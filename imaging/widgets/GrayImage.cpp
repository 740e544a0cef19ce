/*
 * Paints 8-bit pixels owned by someone else through a Qt widget. The setters store the size and
 * pointer under the mutex, and RequestRepaint schedules update() on the widget's thread.
 * paintEvent then wraps the memory as an indexed image with the view's colour table, flips it
 * vertically and stretches it over the control. The two subclasses differ only in the colour table
 * they pass.
 */
#include "widgets/GrayImage.h"

#include "image/Dib.h"

#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QThread>

CGrayImageView::CGrayImageView(const QList<QRgb>& colorTable, QColor background, QWidget* parent)
    : QWidget(parent), m_colorTable(colorTable), m_background(background)
{
    // paintEvent fills the whole rect() on every path, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CGrayImageView::SetImageSize(int width, int height)
{
    std::lock_guard lock(m_mutex);
    m_width = width;
    m_height = height;
}

void CGrayImageView::SetPixels(const uint8_t* pixels)
{
    std::lock_guard lock(m_mutex);
    m_pixels = pixels;
}

void CGrayImageView::RequestRepaint()
{
    // update() belongs on the widget's own thread, so calls from other threads are queued there.
    if (QThread::currentThread() == thread())
        update();
    else
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void CGrayImageView::paintEvent(QPaintEvent*)
{
    // Holding the lock through the draw keeps the pointer and size from changing while Qt reads
    // the pixels.
    std::lock_guard lock(m_mutex);
    QPainter painter(this);
    if (!m_pixels || m_width <= 0 || m_height <= 0) {
        painter.fillRect(rect(), m_background);
        return;
    }
    // Rows are padded to a multiple of 4 bytes: a width of 301 gives a stride of 304.
    const qsizetype stride = (qsizetype(m_width) + 3) & ~qsizetype(3);
    // Wraps the owner's memory; the mirrored copy puts the first stored row at the bottom.
    QImage stored(m_pixels, m_width, m_height, stride, QImage::Format_Indexed8);
    stored.setColorTable(m_colorTable);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), stored.mirrored(false, true));
}

CGrayImage::CGrayImage(QColor background, QWidget* parent) : CGrayImageView(ColorTable(), background, parent) {}

QList<QRgb> CGrayImage::ColorTable()
{
    QList<QRgb> table(256);
    for (int i = 0; i < 255; ++i)
        table[i] = qRgb(i, i, i);
    table[255] = qRgb(254, 254, 254);
    return table;
}

CGrayImageEx::CGrayImageEx(QColor background, QWidget* parent) : CGrayImageView(ColorTable(), background, parent) {}

QList<QRgb> CGrayImageEx::ColorTable()
{
    RgbQuad palette[256];
    InitAnalysisPalette(palette);
    // qRgb makes every entry opaque; only the palette's red, green and blue are used.
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = qRgb(palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue);
    return table;
}
