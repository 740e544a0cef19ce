#include "ui/DialogEntries.h"

namespace tessa {

void RunScanDialog(QWidget* /*owner*/, CFingerImages& /*images*/, int /*finger*/)
{
    // The scan dialog is not part of this build yet.
}

}  // namespace tessa
