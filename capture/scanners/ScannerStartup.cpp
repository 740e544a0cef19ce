#include "scanners/ScannerStartup.h"

#include "scanners/LMMultiScan.h"

namespace tessa {

void ProbeScannersAtStart(QWidget* frame)
{
    // Made and dropped again: reading and writing back "Scanner" turns kinds 0 to 2
    // into the USB scanner for good.
    CLMMultiScan scanner(frame);
    if (!IsZkEngineInstalled())
        return;
    CZkEngine& zk = scanner.GetZkEngine();
    zk.GetControl().Create(QLatin1String(kZkClassId), QString(), CZKFPEngX::kDisabled, 275, 31, 17, 25, frame,
                           kZkControlId);
    zk.Open();
    zk.Close();
}

}  // namespace tessa
