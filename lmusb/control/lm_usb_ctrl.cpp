// CLmUsbCtrl over the Qt-free core: a QWidget that paints the last frame and runs the
// three window timers; device events reach it as queued calls on its thread.
#include "image/CpuFeatures.h"
#include "lmusb/lm_device_choice.h"
#include "lmusb/lm_usb_device.h"
#include "lmusb/lmusb_control.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <memory>
#include <type_traits>

// A callback given to SetCallbackOnImage passes to the device unchanged, and the build fails if
// the two callback types ever differ.
static_assert(std::is_same_v<LmImageCallback, lmusb::LmFrameCallback>, "one callback type on both sides");

namespace lmusb {

// Read from QSettings by TransportFromSettings as strings and passed to ChooseTransport.
const char* const kUsbVendorIdKey = "UsbVendorId";
const char* const kUsbProductIdKey = "UsbProductId";

namespace {

// The processor flags of the block copy are set when the library loads.
[[maybe_unused]] const bool s_cpuFlags = (InitCpuFlags(), true);

// Reads the settings again on every call, so CreateControl and CountDevices each use the values
// current at that moment.
LmTransportFactory TransportFromSettings()
{
    QSettings settings(QStringLiteral("Voran"), QStringLiteral("Tessivo"));
    return ChooseTransport(settings.value(QLatin1String(kUsbVendorIdKey)).toString().toStdString(),
                           settings.value(QLatin1String(kUsbProductIdKey)).toString().toStdString());
}

class LmUsbControl;

// A widget holding the three timers the core addresses as ids 1 to 3, which paints the device's
// shown frame; its destructor tells the owner the window is gone.
class LmUsbWindow : public QWidget {
public:
    LmUsbWindow(LmUsbControl* owner, QWidget* parent);
    ~LmUsbWindow() override;
    void SetTimer(int id, int realMs);
    void KillTimer(int id);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // The owner deletes this window in its own destructor, so the owner lives at least as long as
    // the window.
    LmUsbControl* m_owner;
    QTimer m_timers[3];
};

// Forwards the exported CLmUsbCtrl calls to one LmUsbDevice and serves as that device's LmHost.
// m_receiver lives on the thread that built the control, queued calls target it, and resetting it
// drops the calls not yet run.
class LmUsbControl : public CLmUsbCtrl, public LmHost {
public:
    // m_device is built from m_clock, which is declared and so initialised first; putting m_device
    // earlier would give it an empty pointer.
    LmUsbControl(LmTransportFactory transport, std::shared_ptr<LmClock> clock)
        : m_clock(std::move(clock)), m_receiver(std::make_unique<QObject>()),
          m_device(std::make_unique<LmUsbDevice>(std::move(transport), this, m_clock))
    {
    }

    // The device is stopped first, then the window goes and its destructor calls WindowGone, then
    // the queued lambdas that capture this are dropped, and the device goes last because the
    // window and those lambdas use it.
    ~LmUsbControl() override
    {
        m_device->Stop();
        DestroyWindow();
        m_receiver.reset();  // drops device events still queued
        m_device.reset();
    }

    LmUsbDevice& Device() { return *m_device; }

    // The window went (destroyed by us or by its parent): stop, as its OnDestroy does.
    void WindowGone()
    {
        m_device->Stop();
        m_device->SetWindowExists(false);
    }

    // --- window of the owner
    bool CreateWindow(QWidget* parent, int x, int y, int width, int height) override
    {
        // A second window is refused and the first one is left as it is.
        if (m_window)
            return false;
        m_window = new LmUsbWindow(this, parent);
        m_window->setGeometry(x, y, width, height);
        // Redraw paints only while the window is visible, so nothing is drawn until the window is
        // shown.
        m_window->hide();
        m_device->SetWindowExists(true);
        return true;
    }
    void HideWindow() override
    {
        if (m_window)
            m_window->hide();
    }
    // QPointer turns null when the widget is deleted, including deletion by its parent, so these
    // checks never see a deleted window.
    bool HasWindow() const override { return !m_window.isNull(); }
    QWidget* GetWindow() override { return m_window.data(); }
    // Deleting a null pointer does nothing, so this is a no-op when there is no window.
    void DestroyWindow() override { delete m_window.data(); }

    // --- device and frames
    bool Start(int deviceIndex) override { return m_device->Start(deviceIndex); }
    void Stop() override { m_device->Stop(); }
    bool IsOpen() override { return m_device->IsOpen(); }
    int GetCurrentDevice() override { return m_device->GetCurrentDevice(); }
    bool GetImage(unsigned char* dst, int width, int height) override { return m_device->GetImage(dst, width, height); }
    bool GetImageSize(int* width, int* height) override { return m_device->GetImageSize(width, height); }
    void SetCallbackOnImage(LmImageCallback callback, void* user) override
    {
        m_device->SetCallbackOnImage(callback, user);
    }
    float GetFps() override { return m_device->GetFps(); }
    bool SetSmooth(unsigned char depth) override { return m_device->SetSmooth(depth); }
    unsigned char GetSmooth() override { return m_device->GetSmooth(); }

    // --- settings
    bool SetExp(int value) override { return m_device->SetExp(value); }
    int GetExp() override { return m_device->GetExp(); }
    bool SetBr(int value) override { return m_device->SetBr(value); }
    int GetBr() override { return m_device->GetBr(); }
    bool SetFormat(int format) override { return m_device->SetFormat(format); }
    int GetFormat() override { return m_device->GetFormat(); }
    bool SetPwrOnSensor(bool on) override { return m_device->SetPwrOnSensor(on); }
    bool GetPwrOnSensor() override { return m_device->GetPwrOnSensor(); }
    bool SetPower(bool on) override { return m_device->SetPower(on); }
    bool GetPower() override { return m_device->GetPower(); }
    bool GetSensor() override { return m_device->GetSensor(); }
    bool SetSleep(bool sleep) override { return m_device->SetSleep(sleep); }
    bool IsSleep() override { return m_device->IsSleep(); }
    bool SetSpeed(int speed) override { return m_device->SetSpeed(speed); }
    int GetSpeed() override { return m_device->GetSpeed(); }
    bool SetLed(int led, bool on) override { return m_device->SetLed(led, on); }
    bool GetLed(int led) override { return m_device->GetLed(led); }

    // --- identity
    int GetVer(bool fresh) override { return m_device->GetVer(fresh); }
    bool SetVer(int version, int64_t key) override { return m_device->SetVer(version, key); }
    QString GetDeviceName() override { return QString::fromStdString(m_device->GetDeviceName()); }
    bool SetDeviceName(const char* name, int64_t key) override { return m_device->SetDeviceName(name, key); }
    bool WriteByte(int reg, unsigned char value, int64_t key) override { return m_device->WriteByte(reg, value, key); }
    unsigned char ReadByte(int reg) override { return m_device->ReadByte(reg); }

    // --- host of the core
    void SetTimer(int id, uint32_t ms) override
    {
        // The core's interval goes through the clock on the calling thread; the lambda captures
        // only the result.
        const int real = m_clock->RealMs(ms);
        OnOwnThread([this, id, real] {
            // A queued call may run after the window is gone, so the check sits inside the lambda.
            if (m_window)
                m_window->SetTimer(id, real);
        });
    }
    void KillTimer(int id) override
    {
        OnOwnThread([this, id] {
            if (m_window)
                m_window->KillTimer(id);
        });
    }
    void PostDeviceChange(const LmDeviceEvent& event) override
    {
        // Always queued, even when called on the receiver's thread, so OnDeviceChange never runs
        // inside the caller; the lambda holds its own copy of the event.
        QMetaObject::invokeMethod(m_receiver.get(), [this, event] { m_device->OnDeviceChange(event); },
                                  Qt::QueuedConnection);
    }
    void Redraw() override
    {
        // repaint paints at once instead of scheduling a paint.
        if (m_window && m_window->isVisible())
            m_window->repaint();
    }

private:
    // Timers belong to the window's thread; a setter called on another thread has its
    // timer set there.
    template <typename Fn>
    void OnOwnThread(Fn fn)
    {
        // On the receiver's thread fn runs at once, so the timer is set before SetTimer returns;
        // on any other thread it is queued.
        if (QThread::currentThread() == m_receiver->thread())
            fn();
        else
            QMetaObject::invokeMethod(m_receiver.get(), fn, Qt::QueuedConnection);
    }

    std::shared_ptr<LmClock> m_clock;
    std::unique_ptr<QObject> m_receiver;
    std::unique_ptr<LmUsbDevice> m_device;
    QPointer<LmUsbWindow> m_window;
};

LmUsbWindow::LmUsbWindow(LmUsbControl* owner, QWidget* parent) : QWidget(parent), m_owner(owner)
{
    // paintEvent covers the whole rectangle each time, either with the blue fill or with the
    // frame, so Qt need not erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    for (int i = 0; i < 3; ++i) {
        m_timers[i].setParent(this);
        // Timer index i fires OnTimerEvent(i + 1), the same id that SetTimer and KillTimer take.
        QObject::connect(&m_timers[i], &QTimer::timeout, this, [this, i] { m_owner->Device().OnTimerEvent(i + 1); });
    }
}

LmUsbWindow::~LmUsbWindow()
{
    for (QTimer& t : m_timers)
        t.stop();
    // Whatever deletes the window, the device stops.
    m_owner->WindowGone();
}

void LmUsbWindow::SetTimer(int id, int realMs)
{
    // Ids outside 1 to 3 are ignored, and start on a running timer restarts it with the new
    // interval.
    if (id >= 1 && id <= 3)
        m_timers[id - 1].start(realMs);
}

void LmUsbWindow::KillTimer(int id)
{
    if (id >= 1 && id <= 3)
        m_timers[id - 1].stop();
}

void LmUsbWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    CByteImage frame;
    if (!m_owner->Device().CopyShownFrame(frame)) {
        painter.fillRect(rect(), QColor(0, 0, 255));
        return;
    }
    // The frame's first row is drawn at the bottom; stretched by nearest neighbour.
    QImage image(frame.width, frame.height, QImage::Format_Grayscale8);
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(image.scanLine(frame.height - 1 - y), frame.rows[y], static_cast<size_t>(frame.width));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Drawing into rect() stretches the frame to the widget's current size.
    painter.drawImage(rect(), image);
}

CLmUsbCtrl* CreateControl(int interfaceVersion)
{
    // Any version other than LMUSB_INTERFACE_VERSION gives nullptr.
    if (interfaceVersion != LMUSB_INTERFACE_VERSION)
        return nullptr;
    // Each control gets a new transport built from the current settings, plus the default clock.
    return new LmUsbControl(TransportFromSettings(), DefaultClock());
}

int CountDevices()
{
    // The count uses a transport of its own, separate from any control already created.
    return LmUsbDevice::GetDeviceCount(TransportFromSettings());
}

}  // namespace

LmUsbCreateControlFn ControlFactory()
{
    return &CreateControl;
}

LmUsbGetDeviceCountFn DeviceCountFunction()
{
    return &CountDevices;
}

}  // namespace lmusb
