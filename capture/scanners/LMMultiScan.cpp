#include "scanners/LMMultiScan.h"

#include "image/DibImage.h"

namespace tessa {

// Placeholder until the scanner control is built: no device of any kind opens.

CLMMultiScan::CLMMultiScan(QWidget* parent) : QWidget(parent) {}
CLMMultiScan::~CLMMultiScan() = default;

int CLMMultiScan::NormalizeKind()
{
    if (m_kind >= 0 && m_kind <= 2)
        m_kind = 3;
    return m_kind;
}

void CLMMultiScan::Start() {}
void CLMMultiScan::Stop() {}

void CLMMultiScan::SetKind(int kind)
{
    Stop();
    m_kind = kind;
    Start();
}

bool CLMMultiScan::HasSensorSwitch() const
{
    return m_kind == 0 || m_kind == 1 || m_kind == 3;
}

bool CLMMultiScan::GetSensorActive() { return false; }
void CLMMultiScan::SetSensorSwitch(bool) {}
bool CLMMultiScan::SetFrameCallback(LmImageCallback, void*) { return false; }

bool CLMMultiScan::Capture(CDibImage& target)
{
    target.Destroy();
    return false;
}

}  // namespace tessa
