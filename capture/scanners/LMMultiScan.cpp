/*
 * Keeps one device for each of three kinds (the USB control, the outside library's device and the
 * fingerprint engine) and acts on whichever the kind number picks. Start and Stop bracket a kind's
 * use, and SetKind is just Stop, a kind change, then Start. While started, a QTimer repaints every
 * previewMs, and paintEvent pulls a fresh frame from the current kind. Capture reads one frame
 * into a bitmap, and a USB frame also goes through the seam repair. The constructor reads and
 * normalises the kind, and the destructor writes it back.
 */
#include "scanners/LMMultiScan.h"

#include <QPaintEvent>
#include <QPainter>

#include <chrono>
#include <thread>

#include "image/DibImage.h"
#include "scanners/CaptureFrames.h"
#include "scanners/LmUsbLoader.h"
#include "scanners/ScannerKinds.h"

namespace tessa {
namespace {

// A zero or negative wait is skipped, so tests can set the waits to 0 to run without blocking.
void WaitOnGuiThread(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The USB control's current frame of width x height into picture.
bool ReadUsbFrame(CLmUsbCtrl& usb, CDibImage& picture, int width, int height)
{
    // ReadDeviceFrame sizes the bitmap before the control writes its gap-free rows; a false
    // GetImage leaves picture with no bitmap.
    return ReadDeviceFrame(picture, width, height,
                           [&](uint8_t* rows) { return usb.GetImage(rows, width, height); });
}

}  // namespace

CLMMultiScan::Timings& CLMMultiScan::GetTimings()
{
    // One Timings per process, shared by every control, so a test's change holds for all controls
    // made afterwards.
    static Timings timings;
    return timings;
}

CLMMultiScan::CLMMultiScan(QWidget* parent) : QWidget(parent)
{
    // A stored "1" becomes kind 3 here, and the destructor then writes "3" back.
    m_kind = ReadScannerSetting();
    NormalizeKind();
    connect(&m_timer, &QTimer::timeout, this, &CLMMultiScan::OnTimer);
}

CLMMultiScan::~CLMMultiScan()
{
    Stop();
    WriteScannerSetting(m_kind);
}

int CLMMultiScan::NormalizeKind()
{
    m_kind = NormalizeScannerKind(m_kind);
    return m_kind;
}

void CLMMultiScan::Start()
{
    // Stopping first means only the new kind's device is open, and calling Start twice does not
    // open a device twice.
    Stop();
    switch (m_kind) {
    case kKindLmUsb: OpenUsb(); break;
    case kKindMicroScan: StartMicroScan(); break;
    case kKindZk: m_zk.Open(); break;
    default: break;
    }
    // The timer also runs for kinds without a device; OnTimer repaints only for kinds 3, 4 and 5.
    m_timer.start(GetTimings().previewMs);
}

void CLMMultiScan::Stop()
{
    CloseUsb();
    StopMicroScan();
    m_zk.Close();
    m_timer.stop();
}

void CLMMultiScan::SetKind(int kind)
{
    Stop();
    m_kind = kind;
    Start();
}

void CLMMultiScan::OpenUsb()
{
    if (!m_usb) {
        // The library is probed once per process; without it m_usb stays empty, so the sensor and
        // capture calls give false.
        const LmUsbCreateControlFn factory = GetLmUsbFactory();
        if (!factory)
            return;  // no library: the kind stays inactive, silently
        m_usb.reset(factory(LMUSB_INTERFACE_VERSION));
        if (!m_usb)
            return;
    }
    const Timings& t = GetTimings();
    try {
        // The control's window is created at this widget's current size and then hidden, because
        // the preview is drawn by paintEvent.
        if (!m_usb->HasWindow())
            m_usb->CreateWindow(this, 0, 0, width(), height());
        m_usb->HideWindow();
        m_usb->Start(-1);
        WaitOnGuiThread(t.usbStepMs);
        m_usb->SetFormat(0);
        WaitOnGuiThread(t.usbStepMs);
        m_usb->SetPower(true);
        WaitOnGuiThread(t.usbStepMs);
    } catch (...) {
        // The control stays and is closed as usual.
    }
}

void CLMMultiScan::CloseUsb()
{
    if (!m_usb)
        return;
    // m_usb is emptied before the shutdown calls, and the control is deleted when usb goes out of
    // scope, after its window is gone.
    std::unique_ptr<CLmUsbCtrl> usb = std::move(m_usb);
    if (usb->HasWindow()) {
        if (usb->IsOpen()) {
            usb->Stop();
            WaitOnGuiThread(GetTimings().usbCloseMs);
        }
        usb->HideWindow();
        usb->DestroyWindow();
    }
}

bool CLMMultiScan::StartMicroScan() { return m_microScan.Start(); }

void CLMMultiScan::StopMicroScan() { m_microScan.Stop(); }

bool CLMMultiScan::HasSensorSwitch() const
{
    // Kinds 0 and 1 give true here as well, but SetSensorSwitch acts only for kind 3 with an open
    // control.
    return m_kind == kKindLm21 || m_kind == kKindCorona || m_kind == kKindLmUsb;
}

bool CLMMultiScan::GetSensorActive()
{
    return m_kind == kKindLmUsb && m_usb && m_usb->GetPwrOnSensor();
}

void CLMMultiScan::SetSensorSwitch(bool on)
{
    if (m_kind != kKindLmUsb || !m_usb || !m_usb->IsOpen())
        return;
    m_usb->SetPwrOnSensor(on);
    // Switching the power-on-finger mode off sets the power on explicitly.
    if (!on)
        m_usb->SetPower(true);
}

bool CLMMultiScan::SetFrameCallback(LmImageCallback fn, void* user)
{
    if (m_kind != kKindLmUsb)
        return false;
    // The USB scanner is opened on demand, so a callback can be installed before Start.
    if (!m_usb)
        OpenUsb();
    if (!m_usb)
        return false;
    m_usb->SetCallbackOnImage(fn, user);
    return true;
}

bool CLMMultiScan::Capture(CDibImage& target)
{
    // Releasing target first means every false return leaves it empty.
    target.Destroy();
    switch (m_kind) {
    case kKindLmUsb:
        if (!m_usb || !m_usb->IsOpen())
            return false;
        // No frame yet is no capture: a black image would be stored as the finger.
        if (!ReadUsbFrame(*m_usb, target, kUsbCaptureWidth, kUsbCaptureHeight))
            return false;
        // 512 bytes is a multiple of 4, so the bitmap has no row padding and its pixel memory is
        // the gap-free 512 x 288 frame that the repair expects; the repair's result is not used.
        RepairSeam(GetImageBits(target));
        return true;
    case kKindMicroScan:
        return m_microScan.ReadFrame(target);
    case kKindZk: {
        int width = 0, height = 0;
        // The first call, with a null buffer, only asks for the size; when there is no image both
        // sizes stay 0, and the result is whatever target ends up holding.
        m_zk.FetchImage(nullptr, &width, &height);
        if (uint8_t* bits = EnsureImage(target, width, height, 8))
            m_zk.FetchImage(bits, &width, &height);
        return !target.IsNull();
    }
    default:
        return false;
    }
}

void CLMMultiScan::RepairSeam(uint8_t* frame) { tessa::RepairSeam(frame); }

void CLMMultiScan::OnTimer()
{
    if (m_kind == kKindLmUsb || m_kind == kKindMicroScan || m_kind == kKindZk)
        repaint();
}

void CLMMultiScan::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    switch (m_kind) {
    case kKindLmUsb: PaintUsb(painter); break;
    case kKindMicroScan: PaintMicroScan(painter); break;
    case kKindZk: PaintZk(painter); break;
    default: break;
    }
}

void CLMMultiScan::DrawPicture(QPainter& painter, const CDibImage& picture)
{
    // Stretched over the whole window from its full size, without smoothing.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Drawing into rect() stretches the frame to the widget's size.
    painter.drawImage(rect(), picture.ToQImage());
}

void CLMMultiScan::PaintUsb(QPainter& painter)
{
    if (!m_usb)
        return;
    int width = 0, height = 0;
    m_usb->GetImageSize(&width, &height);
    // Blue marks a control that reports no frame size; black marks a frame that could not be read.
    if (width == 0 || height == 0) {
        painter.fillRect(rect(), QColor(0, 0, 255));
        return;
    }
    CDibImage picture;
    if (ReadUsbFrame(*m_usb, picture, width, height))
        DrawPicture(painter, picture);
    else
        painter.fillRect(rect(), Qt::black);
}

void CLMMultiScan::PaintMicroScan(QPainter& painter)
{
    // A device that has not started leaves the area unpainted.
    if (!m_microScan.IsStarted())
        return;
    CDibImage picture;
    if (m_microScan.ReadFrame(picture))
        DrawPicture(painter, picture);
}

void CLMMultiScan::PaintZk(QPainter& painter)
{
    // This is the image from the engine's last image event, so the preview stays still between
    // events.
    if (m_zk.HasImage())
        DrawPicture(painter, m_zk.GetImage());
    else
        painter.fillRect(rect(), Qt::black);
}

}  // namespace tessa
