#include "scanners/ScannerStartup.h"

#include "scanners/LMMultiScan.h"

namespace tessa {

void ProbeScannersAtStart(QWidget* frame)
{
    CLMMultiScan scanner(frame);
}

}  // namespace tessa
