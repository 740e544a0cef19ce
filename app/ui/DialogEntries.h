// The two dialogs that the main window and the card open on the card's ten finger
// images. Each runs modally and returns when it closes; the caller updates the views.
#pragma once

class QWidget;

namespace tessa {

class CFingerImages;

// The scan dialog ("Personal information") on the current record, with `finger` as the
// current finger.
void RunScanDialog(QWidget* owner, CFingerImages& images, int finger);

// The analysis dialog on the current record.
void RunAnalyseDialog(QWidget* owner, CFingerImages& images);

}  // namespace tessa
