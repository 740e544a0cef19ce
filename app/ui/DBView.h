// The record list, left pane of the main window. For now an empty pane that the record
// list fills.
#pragma once

#include <QFrame>

namespace tessa {

class CTessaDoc;

class CDBView : public QFrame {
    Q_OBJECT
public:
    explicit CDBView(CTessaDoc* document, QWidget* parent = nullptr);
    CTessaDoc* GetDocument() const { return m_document; }

private:
    CTessaDoc* m_document;
};

}  // namespace tessa
