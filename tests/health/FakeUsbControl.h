// A USB scanner control that only records what it is asked and answers the settings
// it was given.
#pragma once

#include <QString>
#include <QStringList>

#include "lmusb/LmUsbCtrl.h"

namespace tessa::test {

class FakeUsbControl : public CLmUsbCtrl {
public:
    int brightness = 60;
    int exposure = 25;
    bool powerOnSensor = true;
    int format = 0;  // -1: the status read fails
    QStringList calls;

    bool CreateWindow(QWidget*, int, int, int, int) override { return true; }
    void HideWindow() override {}
    bool HasWindow() const override { return false; }
    QWidget* GetWindow() override { return nullptr; }
    void DestroyWindow() override {}
    bool Start(int) override { return true; }
    void Stop() override {}
    bool IsOpen() override { return true; }
    int GetCurrentDevice() override { return 0; }
    bool GetImage(unsigned char*, int, int) override { return false; }
    bool GetImageSize(int*, int*) override { return false; }
    void SetCallbackOnImage(LmImageCallback, void*) override {}
    float GetFps() override { return 0.0f; }
    bool SetSmooth(unsigned char) override { return true; }
    unsigned char GetSmooth() override { return 0; }
    bool SetExp(int v) override { return Record(QStringLiteral("SetExp(%1)").arg(v)); }
    int GetExp() override { Record(QStringLiteral("GetExp")); return exposure; }
    bool SetBr(int v) override { return Record(QStringLiteral("SetBr(%1)").arg(v)); }
    int GetBr() override { Record(QStringLiteral("GetBr")); return brightness; }
    bool SetFormat(int v) override { return Record(QStringLiteral("SetFormat(%1)").arg(v)); }
    int GetFormat() override { Record(QStringLiteral("GetFormat")); return format; }
    bool SetPwrOnSensor(bool on) override { return Record(QStringLiteral("SetPwrOnSensor(%1)").arg(on ? 1 : 0)); }
    bool GetPwrOnSensor() override { Record(QStringLiteral("GetPwrOnSensor")); return powerOnSensor; }
    bool SetPower(bool on) override { return Record(QStringLiteral("SetPower(%1)").arg(on ? 1 : 0)); }
    bool GetPower() override { return true; }
    bool GetSensor() override { return true; }
    bool SetSleep(bool) override { return true; }
    bool IsSleep() override { return false; }
    bool SetSpeed(int) override { return true; }
    int GetSpeed() override { return 0; }
    bool SetLed(int, bool) override { return true; }
    bool GetLed(int) override { return false; }
    int GetVer(bool) override { return 2; }
    bool SetVer(int, int64_t) override { return false; }
    QString GetDeviceName() override { return QStringLiteral("FAKE"); }
    bool SetDeviceName(const char*, int64_t) override { return false; }
    bool WriteByte(int, unsigned char, int64_t) override { return false; }
    unsigned char ReadByte(int) override { return 0; }

private:
    bool Record(const QString& call)
    {
        calls << call;
        return true;
    }
};

}  // namespace tessa::test
