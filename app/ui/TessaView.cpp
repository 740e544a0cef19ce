#include "ui/TessaView.h"

#include "ui/PaneStyle.h"
#include "ui/TessaApp.h"

namespace tessa {

CTessaView::CTessaView(CTessaDoc* document, QWidget* parent) : QFrame(parent), m_document(document)
{
    StylePane(*this);
    if (CTessaApp* app = GetTessaApp())
        app->SetCardView(this);
}

CTessaView::~CTessaView()
{
    CTessaApp* app = GetTessaApp();
    if (app && app->GetCardView() == this)
        app->SetCardView(nullptr);
}

void CTessaView::LoadRecord(const QString& folder)
{
    for (int i = 0; i < 10; ++i)
        ClearFingerImages(i);
    m_recordFolder = folder;
}

CDibImage* CTessaView::GetFingerImage(int finger)
{
    return finger >= 0 && finger < 10 ? &m_fingerImages[finger] : nullptr;
}

void CTessaView::ClearFingerImages(int finger)
{
    if (finger >= 0 && finger < 10)
        m_fingerImages[finger].Destroy();
}

void CTessaView::OnFilePrint() {}
void CTessaView::OnFilePrintDirect() {}
void CTessaView::OnFilePrintPreview() {}

}  // namespace tessa
