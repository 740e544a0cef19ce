/*
 * Fakes the USB scanner control for tests. Every instance writes its calls into one process-wide
 * FakeUsbWorld, which also holds the frame, the open and power flags and the created/alive
 * counters that tests read. CreateFakeControl gives a control only for the expected interface
 * version and null for any other. Through throwIn, Log can make one chosen call throw once after
 * it has been logged.
 */
#include "FakeLmUsbCtrl.h"

#include <stdexcept>

namespace tessa::test {

FakeUsbWorld& World()
{
    static FakeUsbWorld world;
    return world;
}

// Replaces the whole world, log and counters included, so each test starts from zero.
void ResetWorld() { World() = FakeUsbWorld(); }

CLmUsbCtrl* CreateFakeControl(int interfaceVersion)
{
    return interfaceVersion == LMUSB_INTERFACE_VERSION ? new FakeLmUsbCtrl : nullptr;
}

// Ids start at 1 and keep rising until ResetWorld, so each control made since the last reset can
// be told apart.
FakeLmUsbCtrl::FakeLmUsbCtrl() : m_id(++World().created) { ++World().alive; }

FakeLmUsbCtrl::~FakeLmUsbCtrl()
{
    Log(QStringLiteral("delete"));
    // The QPointer is null once the window is gone, whether through DestroyWindow or its parent,
    // and deleting null does nothing.
    delete m_window.data();
    --World().alive;
}

void FakeLmUsbCtrl::Log(const QString& entry)
{
    World().log.append(entry);
    // Only the part before "(" is compared, so throwIn "Start" matches "Start(-1)". It is cleared
    // before throwing, so it fires once.
    if (World().throwIn == entry.section(QLatin1Char('('), 0, 0)) {
        World().throwIn.clear();
        throw std::runtime_error("fake failure");
    }
}

bool FakeLmUsbCtrl::CreateWindow(QWidget* parent, int x, int y, int width, int height)
{
    Log(QStringLiteral("CreateWindow(%1,%2,%3,%4)").arg(x).arg(y).arg(width).arg(height));
    m_window = new QWidget(parent);
    m_window->setGeometry(x, y, width, height);
    return true;
}

void FakeLmUsbCtrl::HideWindow()
{
    Log(QStringLiteral("HideWindow"));
    if (m_window)
        m_window->hide();
}

void FakeLmUsbCtrl::DestroyWindow()
{
    Log(QStringLiteral("DestroyWindow"));
    delete m_window.data();
}

bool FakeLmUsbCtrl::Start(int deviceIndex)
{
    Log(QStringLiteral("Start(%1)").arg(deviceIndex));
    m_started = true;
    // m_started is set even when the world reports closed, so only IsOpen reflects a later
    // World().open change.
    return World().open;
}

void FakeLmUsbCtrl::Stop()
{
    Log(QStringLiteral("Stop"));
    m_stopped = true;
}

bool FakeLmUsbCtrl::IsOpen() { return m_started && !m_stopped && World().open; }

bool FakeLmUsbCtrl::GetImage(unsigned char* dst, int width, int height)
{
    const FakeUsbWorld& w = World();
    if (w.frame.empty() || !dst || width <= 0 || height <= 0)
        return false;
    // Nearest neighbour is enough for the program's side.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            dst[static_cast<size_t>(y) * width + x] =
                w.frame[static_cast<size_t>(y * w.frameHeight / height) * w.frameWidth + x * w.frameWidth / width];
    return true;
}

bool FakeLmUsbCtrl::GetImageSize(int* width, int* height)
{
    *width = World().sizeKnown ? World().frameWidth : 0;
    *height = World().sizeKnown ? World().frameHeight : 0;
    return true;
}

void FakeLmUsbCtrl::SetCallbackOnImage(LmImageCallback callback, void* user)
{
    Log(callback ? QStringLiteral("SetCallbackOnImage(fn)") : QStringLiteral("SetCallbackOnImage(null)"));
    m_callback = callback;
    m_user = user;
}

bool FakeLmUsbCtrl::SetFormat(int format)
{
    Log(QStringLiteral("SetFormat(%1)").arg(format));
    return true;
}

bool FakeLmUsbCtrl::SetPwrOnSensor(bool on)
{
    Log(QStringLiteral("SetPwrOnSensor(%1)").arg(on));
    World().pwrOnSensor = on;
    return true;
}

bool FakeLmUsbCtrl::GetPwrOnSensor() { return World().pwrOnSensor; }

bool FakeLmUsbCtrl::SetPower(bool on)
{
    Log(QStringLiteral("SetPower(%1)").arg(on));
    return true;
}

}  // namespace tessa::test
