// A USB control of the test tree in place of libLM_usb.so: it records every call in
// a shared log, serves a frame that the test sets, and keeps count of live controls.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <mutex>
#include <vector>

#include "StubLmUsbCtrl.h"

namespace tessa::test {

struct FakeUsbWorld {
    QStringList log;             // "Start(-1)", "SetFormat(0)", ...
    int created = 0;             // controls made so far
    int alive = 0;               // controls not yet deleted
    bool open = true;            // what IsOpen gives after Start
    bool pwrOnSensor = true;
    QString throwIn;             // member name that throws once
    // The frame: width x height bytes, first row first; empty = no frame yet.
    int frameWidth = 0;
    int frameHeight = 0;
    std::vector<uint8_t> frame;
    bool sizeKnown = true;       // GetImageSize gives the frame's size (else 0 x 0)
};

FakeUsbWorld& World();
void ResetWorld();

// The factory the loader hook hands out.
CLmUsbCtrl* CreateFakeControl(int interfaceVersion);

class FakeLmUsbCtrl : public StubLmUsbCtrl {
public:
    FakeLmUsbCtrl();
    ~FakeLmUsbCtrl() override;

    int Id() const { return m_id; }
    LmImageCallback Callback() const { return m_callback; }
    void* CallbackUser() const { return m_user; }

    bool CreateWindow(QWidget* parent, int x, int y, int width, int height) override;
    void HideWindow() override;
    bool HasWindow() const override { return !m_window.isNull(); }
    QWidget* GetWindow() override { return m_window.data(); }
    void DestroyWindow() override;

    bool Start(int deviceIndex) override;
    void Stop() override;
    bool IsOpen() override;

    bool GetImage(unsigned char* dst, int width, int height) override;
    bool GetImageSize(int* width, int* height) override;
    void SetCallbackOnImage(LmImageCallback callback, void* user) override;

    bool SetFormat(int format) override;
    bool SetPwrOnSensor(bool on) override;
    bool GetPwrOnSensor() override;
    bool SetPower(bool on) override;

private:
    void Log(const QString& entry);
    int m_id = 0;
    bool m_started = false;
    bool m_stopped = false;
    QPointer<QWidget> m_window;
    LmImageCallback m_callback = nullptr;
    void* m_user = nullptr;
};

}  // namespace tessa::test
