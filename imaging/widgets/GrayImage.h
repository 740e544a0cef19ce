#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <cstdint>
#include <mutex>

// A control that paints an 8-bit image somebody else owns, stretched over the whole
// control without smoothing. The pixels are width bytes per row rounded up to a
// multiple of 4, bottom row first (the layout of CDibImage's pixel memory and of the
// analysis print). SetImageSize and SetPixels may be called from any thread; they
// do not repaint: call RequestRepaint (any thread) or update() (GUI thread).
// The owner keeps the pixels alive while the pointer is set and clears it
// (SetPixels(nullptr)) before freeing them; a thread that rewrites the pixels
// while they are shown holds its own lock around the writes.
// Without pixels or with a zero width or height the control shows its background.
class CGrayImageView : public QWidget {
public:
    void SetImageSize(int width, int height);
    void SetPixels(const uint8_t* pixels);
    // Repaints soon; from another thread the request is queued to the GUI thread.
    void RequestRepaint();

protected:
    CGrayImageView(const QList<QRgb>& colorTable, QColor background, QWidget* parent);
    void paintEvent(QPaintEvent* event) override;

private:
    std::mutex m_mutex; // guards the three fields below against painting
    int m_height = 0;
    int m_width = 0;
    const uint8_t* m_pixels = nullptr;
    const QList<QRgb> m_colorTable;
    const QColor m_background;
};

// Grey prints: entry i = (i, i, i) for 0..254, and 255 shown as (254, 254, 254).
class CGrayImage : public CGrayImageView {
public:
    explicit CGrayImage(QColor background = Qt::black, QWidget* parent = nullptr);
    static QList<QRgb> ColorTable();
};

// Ridge maps in the ridge-map palette (InitAnalysisPalette).
class CGrayImageEx : public CGrayImageView {
public:
    explicit CGrayImageEx(QColor background = Qt::black, QWidget* parent = nullptr);
    static QList<QRgb> ColorTable();
};
