// Shared pieces of the scanner tests: the "Scanner" setting, short waits, grabs.
#pragma once

#include <QColor>
#include <QImage>
#include <QSettings>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include "scanners/LMMultiScan.h"

namespace tessa::test {

inline QSettings ProgramSettingsForTest() { return QSettings(QStringLiteral("Voran"), QStringLiteral("Tessivo")); }

// Sets "Scanner" (a null text removes it).
inline void SetScannerValue(const QString& text)
{
    QSettings settings = ProgramSettingsForTest();
    if (text.isNull())
        settings.remove(QStringLiteral("Scanner"));
    else
        settings.setValue(QStringLiteral("Scanner"), text);
}

inline QVariant ScannerValue() { return ProgramSettingsForTest().value(QStringLiteral("Scanner")); }

// The scanner control's waits made short for the test's lifetime.
struct ShortWaits {
    CLMMultiScan::Timings saved = CLMMultiScan::GetTimings();
    ShortWaits() { CLMMultiScan::GetTimings() = {0, 0, 5}; }
    ~ShortWaits() { CLMMultiScan::GetTimings() = saved; }
};

// The widget as it paints now; saved as NAME.png under $TESSA_GRAB_DIR when set.
inline QImage GrabWidget(QWidget& widget, const QString& name)
{
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const QByteArray dir = qgetenv("TESSA_GRAB_DIR"); !dir.isEmpty())
        image.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

// True when every pixel of the image has that colour.
inline bool IsUniform(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != colour)
                return false;
    return true;
}

// What an empty scanner area shows: the widget's own background.
inline QImage EmptyGrab(QWidget& widget)
{
    QWidget plain;
    plain.resize(widget.size());
    return plain.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace tessa::test
