// The scanner area of the scan dialog: one control over the USB scanner, the outside
// scanner library and the fingerprint engine, with the live picture of whichever kind
// is chosen. The kind is kept in the setting "Scanner".
//
// Everything runs on the GUI thread; only a frame callback installed with
// SetFrameCallback runs on the USB library's acquisition thread.
#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>

#include "lmusb/LmUsbCtrl.h"
#include "scanners/MicroScan.h"
#include "scanners/ZkEngine.h"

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
    CLmUsbCtrl* GetUsbControl() const { return m_usb.get(); }

    // One image of the current kind into target (released first); true when target
    // holds an image.
    bool Capture(CDibImage& target);

    // The fingerprint engine of kind 5; the scan dialog creates its control's window
    // and routes the engine's image event to OnImageReceived.
    CZkEngine& GetZkEngine() { return m_zk; }
    // The outside scanner library's device of kind 4.
    CMicroScan& GetMicroScan() { return m_microScan; }

    // Opens the USB scanner: probes the library once per process, makes a control,
    // a hidden child over this window, and starts it (start, format 0, power on, each
    // followed by a wait). Without the library nothing happens.
    void OpenUsb();
    // Stops the USB scanner (and waits for it), destroys its window and deletes it.
    void CloseUsb();
    bool StartMicroScan();
    void StopMicroScan();

    // The seam repair of a USB capture's pixel memory (512 x 288 bytes).
    static void RepairSeam(uint8_t* frame);

    // Waits and periods on the GUI thread; tests shorten them.
    struct Timings {
        int usbStepMs = 50;    // after each of start, format and power
        int usbCloseMs = 750;  // after stopping, before the control goes
        int previewMs = 50;    // preview redraw
    };
    static Timings& GetTimings();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnTimer();
    void PaintUsb(QPainter& painter);
    void PaintMicroScan(QPainter& painter);
    void PaintZk(QPainter& painter);
    void DrawPicture(QPainter& painter, const CDibImage& picture);

    int m_kind = 4;
    std::unique_ptr<CLmUsbCtrl> m_usb;
    CMicroScan m_microScan;
    CZkEngine m_zk;
    QTimer m_timer;  // the preview (timer 1)
};

}  // namespace tessa
