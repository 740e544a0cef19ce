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

#include "lmusb/LmUsbCtrl.h"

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

class FakeLmUsbCtrl : public CLmUsbCtrl {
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
    int GetCurrentDevice() override { return 0; }

    bool GetImage(unsigned char* dst, int width, int height) override;
    bool GetImageSize(int* width, int* height) override;
    void SetCallbackOnImage(LmImageCallback callback, void* user) override;
    float GetFps() override { return 0; }
    bool SetSmooth(unsigned char) override { return true; }
    unsigned char GetSmooth() override { return 0; }

    bool SetExp(int) override { return true; }
    int GetExp() override { return 0; }
    bool SetBr(int) override { return true; }
    int GetBr() override { return 0; }
    bool SetFormat(int format) override;
    int GetFormat() override { return 0; }
    bool SetPwrOnSensor(bool on) override;
    bool GetPwrOnSensor() override;
    bool SetPower(bool on) override;
    bool GetPower() override { return true; }
    bool GetSensor() override { return true; }
    bool SetSleep(bool) override { return true; }
    bool IsSleep() override { return false; }
    bool SetSpeed(int) override { return true; }
    int GetSpeed() override { return 0; }
    bool SetLed(int, bool) override { return true; }
    bool GetLed(int) override { return false; }

    int GetVer(bool) override { return 1; }
    bool SetVer(int, int64_t) override { return true; }
    QString GetDeviceName() override { return QStringLiteral("fake"); }
    bool SetDeviceName(const char*, int64_t) override { return true; }
    bool WriteByte(int, unsigned char, int64_t) override { return true; }
    unsigned char ReadByte(int) override { return 0; }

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
