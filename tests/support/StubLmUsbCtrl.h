// A scanner control that does nothing and agrees to everything: the fakes of the
// tests derive from it and replace only the members their tests watch.
#pragma once

#include <QString>

#include <cstdint>

#include "lmusb/LmUsbCtrl.h"

namespace tessa::test {

// Setters and device controls report success, image reads report failure and never store the
// callback, and no window is ever reported, so no frame reaches a caller unless a fake overrides
// these members.
class StubLmUsbCtrl : public CLmUsbCtrl {
public:
    // CreateWindow succeeds while HasWindow stays false and GetWindow stays null, so a caller that
    // checks for the window after creating it sees none.
    bool CreateWindow(QWidget*, int, int, int, int) override { return true; }
    void HideWindow() override {}
    bool HasWindow() const override { return false; }
    QWidget* GetWindow() override { return nullptr; }
    void DestroyWindow() override {}

    // IsOpen is true even before Start or after Stop, and the current device is always 0.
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

    // Every setter accepts any value, and the getters return fixed values, so a read-back never
    // reflects what was set.
    bool SetExp(int) override { return true; }
    int GetExp() override { return 0; }
    bool SetBr(int) override { return true; }
    int GetBr() override { return 0; }
    bool SetFormat(int) override { return true; }
    int GetFormat() override { return 0; }
    bool SetPwrOnSensor(bool) override { return true; }
    bool GetPwrOnSensor() override { return true; }
    bool SetPower(bool) override { return true; }
    bool GetPower() override { return true; }
    bool GetSensor() override { return true; }
    bool SetSleep(bool) override { return true; }
    bool IsSleep() override { return false; }
    bool SetSpeed(int) override { return true; }
    int GetSpeed() override { return 0; }
    bool SetLed(int, bool) override { return true; }
    bool GetLed(int) override { return false; }

    // A fixed identity: version 1 and name "fake"; writes report success and ReadByte gives 0.
    int GetVer(bool) override { return 1; }
    bool SetVer(int, int64_t) override { return true; }
    QString GetDeviceName() override { return QStringLiteral("fake"); }
    bool SetDeviceName(const char*, int64_t) override { return true; }
    bool WriteByte(int, unsigned char, int64_t) override { return true; }
    unsigned char ReadByte(int) override { return 0; }
};

}  // namespace tessa::test
