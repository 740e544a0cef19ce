#include "ui/DBView.h"

#include "ui/PaneStyle.h"

namespace tessa {

CDBView::CDBView(CTessaDoc* document, QWidget* parent) : QFrame(parent), m_document(document)
{
    StylePane(*this);
}

}  // namespace tessa
