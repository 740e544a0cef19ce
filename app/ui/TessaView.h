// The card, right pane of the main window. For now an empty pane that the card view
// fills; it registers itself with the application as the card view.
#pragma once

#include <QFrame>

namespace tessa {

class CTessaDoc;

class CTessaView : public QFrame {
    Q_OBJECT
public:
    explicit CTessaView(CTessaDoc* document, QWidget* parent = nullptr);
    ~CTessaView() override;
    CTessaDoc* GetDocument() const { return m_document; }

private:
    CTessaDoc* m_document;
};

}  // namespace tessa
