/*
 * CZKFPEngX stands for the engine's control: a Qt widget whose lifetime bounds the engine made
 * with it. The engine's image event is re-emitted as the ImageEvent signal. CZkEngine drives it:
 * Open needs the control's window to exist already, OnImageReceived lets the engine draw into
 * m_image, and FetchImage and the preview read m_image.
 */
#include "scanners/ZkEngine.h"

#include <QDir>
#include <QImage>

#include <cstring>

#include "core/Paths.h"
#include "scanners/CaptureFrames.h"

namespace tessa {

CZKFPEngX::~CZKFPEngX() { DestroyWindow(); }

bool CZKFPEngX::Create(const QString& /*className*/, const QString& windowName, unsigned style, int left, int top,
                       int right, int bottom, QWidget* parent, int id)
{
    // A control holds at most one window and one engine, so a second Create gives false.
    if (HasWindow() || !IsZkEngineInstalled())
        return false;
    std::unique_ptr<IZkEngine> engine = CreateZkEngine();
    if (!engine)
        return false;
    m_engine = std::move(engine);
    // The engine's image event becomes the Qt signal, which the scan dialog routes to
    // OnImageReceived.
    m_engine->SetImageEventSink([this](bool* param) { emit ImageEvent(param); });

    m_window = new QWidget(parent);
    m_window->setObjectName(QString::number(id));
    m_window->setWindowTitle(windowName);
    // An inverted rectangle such as left 275, right 17 gives a width of 0 instead of a negative
    // one.
    m_window->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
    m_window->setEnabled(!(style & kDisabled));
    m_window->setFocusPolicy(style & kTabStop ? Qt::TabFocus : Qt::NoFocus);
    // Whoever destroys the window (its parent, for one) takes the engine with it.
    connect(m_window, &QObject::destroyed, this, [this] { m_engine.reset(); });
    m_window->setVisible(style & kVisible);
    return true;
}

void CZKFPEngX::DestroyWindow()
{
    // If the parent has already deleted the window, the QPointer is null and the delete does
    // nothing.
    delete m_window.data();
    m_engine.reset();
}

QVariant CZKFPEngX::Invoke(int dispatchId, ZkCall call, const QVariantList& args)
{
    return m_engine ? m_engine->Invoke(dispatchId, call, args) : QVariant();
}

QString CZKFPEngX::GetText50() { return Invoke(kZkText50, ZkCall::PropertyGet).toString(); }

CZkEngine::~CZkEngine()
{
    Close();
    m_image.Destroy();
    m_control.DestroyWindow();
}

bool CZkEngine::Open()
{
    if (!m_control.HasWindow()) {
        m_state = kClosed;
        return false;
    }
    const QVariant started = m_control.Invoke(kZkBeginEngine, ZkCall::Method);
    // Only a valid result of 0 counts as started; anything else ends the engine with method 27.
    if (!started.isValid() || started.toLongLong() != 0) {
        m_state = kClosed;
        m_control.Invoke(kZkEndEngine, ZkCall::Method);
        return false;
    }
    // The sensor index is passed as the text "10".
    m_control.Invoke(kZkSensorIndex, ZkCall::PropertyPut, {QStringLiteral("10")});
    // The engine's state is read as it always was; nothing here depends on it.
    m_control.Invoke(kZkMethod212, ZkCall::Method);
    m_control.GetText50();
    m_control.Invoke(kZkProperty37, ZkCall::PropertyGet);
    m_control.Invoke(kZkProperty54, ZkCall::PropertyGet);
    m_state = kOpen;
    return true;
}

bool CZkEngine::Close()
{
    // Only the state changes; the engine gets no call.
    m_state = kClosed;
    return true;
}

void CZkEngine::OnImageReceived()
{
    bool ok = false;
    const qlonglong w = m_control.Invoke(kZkImageWidth, ZkCall::PropertyGet).toLongLong(&ok);
    bool okH = false;
    const qlonglong h = m_control.Invoke(kZkImageHeight, ZkCall::PropertyGet).toLongLong(&okH);
    // Sizes come from outside: only a plausible one makes an image.
    if (!ok || !okH || w < 1 || h < 1 || w > kMaxDeviceSide || h > kMaxDeviceSide)
        return;
    const int width = static_cast<int>(w), height = static_cast<int>(h);
    if (!EnsureImage(m_image, width, height, 8))
        return;

    // The engine draws into a context that holds the bitmap's current picture.
    QImage context(width, height, QImage::Format_Grayscale8);
    // Rows are copied one at a time because the bitmap's rows may carry padding that the context
    // lacks.
    for (int y = 0; y < height; ++y)
        std::memcpy(context.scanLine(y), m_image.Row(y), width);
    m_control.Invoke(kZkPrintImage, ZkCall::Method, {ZkDeviceContext(&context), 0, 0, width, height});
    if (context.size() != QSize(width, height) || context.format() != QImage::Format_Grayscale8)
        return;  // the engine replaced the context's picture by something else
    for (int y = 0; y < height; ++y)
        std::memcpy(m_image.Row(y), context.constScanLine(y), width);
}

int64_t CZkEngine::FetchImage(uint8_t* dst, int* width, int* height)
{
    int dummyWidth = 0, dummyHeight = 0;
    // A null width or height pointer writes to a local variable instead.
    int& w = width ? *width : dummyWidth;
    int& h = height ? *height : dummyHeight;
    if (m_image.IsNull()) {
        w = 0;
        h = 0;
        return 0;
    }
    w = m_image.GetWidth();
    h = m_image.GetHeight();
    // dst must hold PixelBytes, which counts the bitmap's row padding.
    if (dst)
        std::memcpy(dst, m_image.PixelMemory(), m_image.PixelBytes());
    // The file is written on every call that has an image, including size-only queries, so one
    // kind-5 Capture writes it twice.
    m_image.Save(JoinPath(QDir::currentPath(), QStringLiteral("1.bmp")));
    // For example, a 256 x 360 image gives 92160.
    return static_cast<int64_t>(w) * h;
}

}  // namespace tessa
