#include "scan/ScanHealth.h"

#include "scan/FingerScanDlg.h"

namespace tessa {

// The measurement itself is not built yet: the buttons do nothing.

CScanHealth::CScanHealth(CFingerScanDlg& dialog) : m_dialog(dialog) {}
CScanHealth::~CScanHealth() = default;

void CScanHealth::OnHealth() {}
void CScanHealth::OnHealth3D() {}
void CScanHealth::OnTimer5() {}
void CScanHealth::OnExit() {}

}  // namespace tessa
