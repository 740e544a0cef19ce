// The scanner area of the scan dialog: one control over the USB scanner, the outside
// scanner library and the fingerprint engine, with the live picture of whichever kind
// is chosen. The kind is kept in the setting "Scanner".
#pragma once

#include <QWidget>

#include "lmusb/LmUsbCtrl.h"

class CDibImage;

namespace tessa {

class CLMMultiScan : public QWidget {
    Q_OBJECT
public:
    // Kind from "Scanner" (4 when absent), kinds 0 to 2 read as 3; no device open.
    explicit CLMMultiScan(QWidget* parent = nullptr);
    // Closes every device and writes the kind back to "Scanner".
    ~CLMMultiScan() override;

    int GetKind() const { return m_kind; }
    int NormalizeKind();

    // Stop, then open the current kind's device and start the preview.
    void Start();
    // Closes every device and stops the preview; harmless twice.
    void Stop();
    // Stop, kind := kind, Start.
    void SetKind(int kind);

    bool HasSensorSwitch() const;
    bool GetSensorActive();
    void SetSensorSwitch(bool on);
    // Installs (fn) or removes (null) the USB frame callback; kind 3 only. Removal
    // returns only when no call is in flight.
    bool SetFrameCallback(LmImageCallback fn, void* user);
    // The USB control while one is open (for the health measurement's settings).
    CLmUsbCtrl* GetUsbControl() const { return m_usb; }

    // One image of the current kind into target (released first); true when target
    // holds an image.
    bool Capture(CDibImage& target);

protected:
    int m_kind = 4;
    CLmUsbCtrl* m_usb = nullptr;
};

}  // namespace tessa
