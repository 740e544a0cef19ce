// The cut-out dialog: the picture of an image file behind a fixed frame that stands
// for the scanner's 9.2 x 14 mm window. The operator drags the picture until the print
// sits in the frame and presses OK; the framed part becomes a 192 x 288 grey scan.
#pragma once

#include <QDialog>
#include <QImage>

#include "scan/CutOut.h"

class QPushButton;

namespace tessa {

class CDlgImgScan : public QDialog {
    Q_OBJECT
public:
    // Loads the picture at path; without a readable picture or with dpi <= 0 the
    // dialog holds no source and the caller does not show it.
    CDlgImgScan(QWidget* parent, const QString& path, int dpi);

    void SetTitle(const QString& title);
    bool HasSource() const { return m_cutOut.HasSource(); }
    // The cut-out of the last paint (or of OK); read after the dialog ended with OK.
    const CDibImage& Result() const { return m_cutOut.Result(); }
    CCutOut& CutOut() { return m_cutOut; }

    void accept() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CCutOut m_cutOut;
    QImage m_picture;  // the source as painted
    QPushButton* m_ok = nullptr;
    bool m_dragging = false;
    QPoint m_last;
};

}  // namespace tessa
