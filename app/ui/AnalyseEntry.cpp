#include "ui/DialogEntries.h"

namespace tessa {

void RunAnalyseDialog(QWidget* /*owner*/, CFingerImages& /*images*/)
{
    // The analysis dialog is not part of this build yet.
}

}  // namespace tessa
