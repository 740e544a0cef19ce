// The card, right pane of the main window. For now an empty pane that the card view
// fills; it registers itself with the application as the card view and already offers
// what the main window asks of it.
#pragma once

#include <QFrame>
#include <QString>

#include "image/FingerImages.h"

namespace tessa {

class CTessaDoc;

class CTessaView : public QFrame, public CFingerImages {
    Q_OBJECT
public:
    explicit CTessaView(CTessaDoc* document, QWidget* parent = nullptr);
    ~CTessaView() override;
    CTessaDoc* GetDocument() const { return m_document; }

    // Shows the record of `folder` (full path; empty: none).
    void LoadRecord(const QString& folder);
    // Full path of the record the card shows; empty when none.
    QString GetRecordFolder() const { return m_recordFolder; }

    // The ten finger images that the scan and analysis dialogs work on in place.
    CDibImage* GetFingerImage(int finger) override;
    void ClearFingerImages(int finger) override;

    // Commands the main window sends on to the card (print, print without dialog,
    // print preview).
    void OnFilePrint();
    void OnFilePrintDirect();
    void OnFilePrintPreview();

private:
    CTessaDoc* m_document;
    QString m_recordFolder;
    CDibImage m_fingerImages[10];
};

}  // namespace tessa
