/*
 * Opens the modal scan dialog on one finger of `images`, but only while a document exists and has
 * a current record; otherwise nothing is shown.
 */
#include "ui/DialogEntries.h"

#include "core/TessaDoc.h"
#include "scan/FingerScanDlg.h"

namespace tessa {

void RunScanDialog(QWidget* owner, CFingerImages& images, int finger)
{
    const CTessaDoc* doc = GetTessaDoc();
    if (!doc || !doc->HasCurrentRecord())
        return;
    CFingerScanDlg dialog(owner);
    dialog.SetFingerImages(&images);
    dialog.SetCurrentFinger(finger);
    dialog.exec();
}

}  // namespace tessa
