// A USB scanner control that only records what it is asked and answers the settings
// it was given.
#pragma once

#include <QString>
#include <QStringList>

#include "StubLmUsbCtrl.h"

namespace tessa::test {

// Stands in for the scanner's USB control: every Set and Get call except GetVer appends its name
// to calls, in call order, with a setter's argument and booleans written as 1 or 0, e.g.
// "SetPwrOnSensor(0)". Setters change nothing and return true. Getters answer the public fields,
// so a test sets brightness, exposure, powerOnSensor or format first, then compares calls with the
// sequence it expects.
class FakeUsbControl : public StubLmUsbCtrl {
public:
    int brightness = 60;
    int exposure = 25;
    bool powerOnSensor = true;
    int format = 0;  // -1: the status read fails
    QStringList calls;

    bool SetExp(int v) override { return Record(QStringLiteral("SetExp(%1)").arg(v)); }
    int GetExp() override { Record(QStringLiteral("GetExp")); return exposure; }
    bool SetBr(int v) override { return Record(QStringLiteral("SetBr(%1)").arg(v)); }
    int GetBr() override { Record(QStringLiteral("GetBr")); return brightness; }
    bool SetFormat(int v) override { return Record(QStringLiteral("SetFormat(%1)").arg(v)); }
    int GetFormat() override { Record(QStringLiteral("GetFormat")); return format; }
    bool SetPwrOnSensor(bool on) override { return Record(QStringLiteral("SetPwrOnSensor(%1)").arg(on ? 1 : 0)); }
    bool GetPwrOnSensor() override { Record(QStringLiteral("GetPwrOnSensor")); return powerOnSensor; }
    bool SetPower(bool on) override { return Record(QStringLiteral("SetPower(%1)").arg(on ? 1 : 0)); }
    int GetVer(bool) override { return 2; }

private:
    bool Record(const QString& call)
    {
        calls << call;
        return true;
    }
};

}  // namespace tessa::test
