// The host of the fingerprint engine (CZKFPEngX: a window standing for the engine's
// control, with the engine made from the registry) and the wrapper that the scanner
// control keeps (CZkEngine): open, close, and the engine's last image as an 8-bit grey
// bitmap for the preview and for captures.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "image/DibImage.h"
#include "scanners/ZkEngineApi.h"

namespace tessa {

// Window id and text the scan dialog and the main window create the control with.
inline constexpr int kZkControlId = 1040;
inline constexpr const char* kZkClassId = "{CA69969C-2F27-41D3-954D-A48B941C3BA7}";

class CZKFPEngX : public QObject {
    Q_OBJECT
public:
    enum Style : unsigned { kVisible = 1, kTabStop = 2, kDisabled = 4 };

    CZKFPEngX() = default;
    ~CZKFPEngX() override;  // destroys the window when it exists

    // Creates the control's window as a child of parent over the rectangle (left,
    // top, right, bottom; an inverted one gives an empty window) with that window id
    // as its object name, and the engine from the registry. The class name is not
    // used. False, without a window, when no engine is installed or one exists.
    bool Create(const QString& className, const QString& windowName, unsigned style, int left, int top, int right,
                int bottom, QWidget* parent, int id);
    bool HasWindow() const { return !m_window.isNull(); }
    QWidget* GetWindow() const { return m_window.data(); }
    void DestroyWindow();

    // A dispatch call on the engine; an invalid QVariant without one.
    QVariant Invoke(int dispatchId, ZkCall call, const QVariantList& args = {});
    // Property 50 as text.
    QString GetText50();

signals:
    // The engine's image event (id 8); its parameter points to a boolean the engine owns.
    void ImageEvent(bool* param);

private:
    QPointer<QWidget> m_window;
    std::unique_ptr<IZkEngine> m_engine;
};

class CZkEngine {
public:
    enum State { kClosed = 0, kOpen = 2 };

    CZkEngine() = default;
    ~CZkEngine();  // Close, the image released, the control's window destroyed
    CZkEngine(const CZkEngine&) = delete;
    CZkEngine& operator=(const CZkEngine&) = delete;

    // Starts the engine (method 26; 27 when it fails), sets sensor "10" and reads its
    // state; false without the control's window or when the engine does not start.
    bool Open();
    // Only marks the engine closed: no call, the window and the last image stay.
    bool Close();
    // The image event: the engine draws its image (sizes 1 to 4096 per side) into
    // the bitmap; other sizes leave the previous image.
    void OnImageReceived();
    // The last image's size and, with dst (the pixel memory of an 8-bit image of the
    // same size), its pixel memory; saves it as "1.bmp" in the current folder (a
    // failed write is ignored). width x height, 0 (and no file) without an image.
    int64_t FetchImage(uint8_t* dst, int* width, int* height);

    int GetState() const { return m_state; }
    bool HasImage() const { return !m_image.IsNull(); }
    const CDibImage& GetImage() const { return m_image; }
    CZKFPEngX& GetControl() { return m_control; }

private:
    int m_state = kClosed;
    CZKFPEngX m_control;
    CDibImage m_image;
};

}  // namespace tessa
