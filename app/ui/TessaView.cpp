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

}  // namespace tessa
