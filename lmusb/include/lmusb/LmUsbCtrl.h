// The scanner control that libLM_usb.so exports: one object per started scanner,
// with a window that shows the live frame and gives the library its timers.
// The program loads the library by name on first use and makes controls through
// LmUsbCreateControl; nothing else is exported but LmUsbGetDeviceCount.
#pragma once

#include <QString>

#include <cstdint>

class QWidget;

// Raised whenever a member below changes; a library of another version refuses to
// make a control.
#define LMUSB_INTERFACE_VERSION 1

// Called once per frame on the library's acquisition thread with its frame lock
// held: pixels are width x height bytes, rows without gaps, valid during the call
// only. rotateX = rotateY = 1 asks the receiver to turn the frame by 180 degrees
// (the frame itself comes unturned). The result is ignored. A callback must not call
// a member that talks to the device.
typedef unsigned char (*LmImageCallback)(void* user, const uint8_t* pixels, int width, int height,
                                         int rotateX, int rotateY);

class CLmUsbCtrl {
public:
    // Stops the control when it still runs (the acquisition thread is joined), then
    // releases everything; the window goes with it.
    virtual ~CLmUsbCtrl() = default;

    // Window of the owner: created as a child of `parent` (not shown), hidden,
    // asked for, destroyed. Destroying the window stops the control.
    virtual bool CreateWindow(QWidget* parent, int x, int y, int width, int height) = 0;
    virtual void HideWindow() = 0;
    virtual bool HasWindow() const = 0;
    virtual QWidget* GetWindow() = 0;  // null without a window
    virtual void DestroyWindow() = 0;

    // Device.
    virtual bool Start(int deviceIndex) = 0;  // -1: device 0
    virtual void Stop() = 0;
    virtual bool IsOpen() = 0;
    virtual int GetCurrentDevice() = 0;

    // Frames. dst holds width x height bytes, the frame's first row first.
    virtual bool GetImage(unsigned char* dst, int width, int height) = 0;
    virtual bool GetImageSize(int* width, int* height) = 0;
    virtual void SetCallbackOnImage(LmImageCallback callback, void* user) = 0;
    virtual float GetFps() = 0;
    virtual bool SetSmooth(unsigned char depth) = 0;
    virtual unsigned char GetSmooth() = 0;

    // Settings; a setter is true once its request was sent.
    virtual bool SetExp(int value) = 0;
    virtual int GetExp() = 0;
    virtual bool SetBr(int value) = 0;
    virtual int GetBr() = 0;
    virtual bool SetFormat(int format) = 0;
    virtual int GetFormat() = 0;  // -1 on failure
    virtual bool SetPwrOnSensor(bool on) = 0;
    virtual bool GetPwrOnSensor() = 0;
    virtual bool SetPower(bool on) = 0;
    virtual bool GetPower() = 0;
    virtual bool GetSensor() = 0;
    virtual bool SetSleep(bool sleep) = 0;
    virtual bool IsSleep() = 0;
    virtual bool SetSpeed(int speed) = 0;
    virtual int GetSpeed() = 0;  // -1 on failure
    virtual bool SetLed(int led, bool on) = 0;
    virtual bool GetLed(int led) = 0;

    // Identity.
    virtual int GetVer(bool fresh) = 0;  // 0 on failure
    virtual bool SetVer(int version, int64_t key) = 0;
    virtual QString GetDeviceName() = 0;
    virtual bool SetDeviceName(const char* name, int64_t key) = 0;
    virtual bool WriteByte(int reg, unsigned char value, int64_t key) = 0;
    virtual unsigned char ReadByte(int reg) = 0;  // always 0
};

extern "C" {
// A new control, or null when `interfaceVersion` is not LMUSB_INTERFACE_VERSION.
// Delete it with delete.
CLmUsbCtrl* LmUsbCreateControl(int interfaceVersion);
// Scanners present now.
int LmUsbGetDeviceCount();
}

// The names the program looks up with dlsym.
#define LMUSB_CREATE_CONTROL_SYMBOL "LmUsbCreateControl"
#define LMUSB_DEVICE_COUNT_SYMBOL "LmUsbGetDeviceCount"
typedef CLmUsbCtrl* (*LmUsbCreateControlFn)(int interfaceVersion);
typedef int (*LmUsbGetDeviceCountFn)();
