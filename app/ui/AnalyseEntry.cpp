#include "ui/DialogEntries.h"

#include <array>

#include "analysisui/AnalyseDlg.h"
#include "core/TessaDoc.h"
#include "image/FingerImages.h"

namespace tessa {

void RunAnalyseDialog(QWidget* owner, CFingerImages& images)
{
    const CTessaDoc* doc = GetTessaDoc();
    std::array<CDibImage*, kFingerCount> card{};
    for (int i = 0; i < kFingerCount; ++i) {
        card[i] = images.GetFingerImage(i);
        // An image the card has not loaded yet is read from the record.
        if (card[i] && card[i]->IsNull() && doc)
            card[i]->Load(doc->GetFingerImagePath(i));
    }
    CAnalyseDlg dialog(owner);
    dialog.SetCardImages(card);
    dialog.exec();
}

}  // namespace tessa
