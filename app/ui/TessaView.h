// The card, right pane of the main window: shows the document's current record as a
// printable card and prints it. It holds the record's ten finger images, which the
// scan and analysis dialogs work on in place, and hands the display settings between
// record and document. Drawing, layout and report live in app/card without widgets;
// this window scrolls, times the redraws and takes the mouse.
#pragma once

#include <QAbstractScrollArea>
#include <QPageLayout>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "card/CardLayout.h"
#include "card/CardRecord.h"
#include "core/UlixFont.h"
#include "image/FingerImages.h"

class QMenu;
class QAction;
class QPrinter;

namespace tessa {

class CTessaDoc;

// Commands of the finger-type menu and the value each stores in "FP%i".
enum FingerTypeCommand : int {
    kCmdFingerTypeNone = 32799,  // "---": the stored type with every "+" removed
    kCmdFingerTypeA = 32802,
    kCmdFingerTypeC = 32803,
    kCmdFingerTypeWL = 32804,
    kCmdFingerTypeWR = 32805,
    kCmdFingerTypeLL = 32806,
    kCmdFingerTypeLR = 32807,
};

// Redraw delays: after a change of what is shown, and after a resize. Tests shorten them.
struct CardRedrawDelays {
    int afterChangeMs = 250;
    int afterResizeMs = 500;
};

class CTessaView : public QAbstractScrollArea, public CFingerImages {
    Q_OBJECT
public:
    explicit CTessaView(CTessaDoc* document, QWidget* parent = nullptr);
    ~CTessaView() override;
    CTessaDoc* GetDocument() const { return m_document; }

    // Shows the record of `folder` (full path; empty: none).
    void LoadRecord(const QString& folder);
    // Full path of the record the card shows; empty when none.
    QString GetRecordFolder() const { return m_record.folder; }
    const CCardRecord& GetRecord() const { return m_record; }

    // The ten finger images that the scan and analysis dialogs work on in place.
    CDibImage* GetFingerImage(int finger) override;
    void ClearFingerImages(int finger) override;

    // Commands the main window sends on to the card: print (with the print dialog),
    // print without dialog, print preview.
    void OnFilePrint();
    void OnFilePrintDirect();
    void OnFilePrintPreview();
    // Prints the card on `printer` as one page; a PDF printer writes a file whose path
    // the PDF save dialog asks for. False when nothing was printed.
    bool PrintCard(QPrinter& printer);
    // Draws the card on a printer's page (print and preview); false when the printer
    // could not be painted on.
    bool DrawOnPrinter(QPrinter& printer);
    // The preview's drawing: the preview pages, or, when the preview prints to the PDF
    // printer, the same way as PrintCard.
    void OnPreviewPaintRequested(QPrinter* printer);
    // Writes the card as a PDF file for `printer`'s page, whole or not at all; tells the
    // user when it could not.
    bool WritePdf(const QString& path, const QPrinter& printer);

    // The printer of the application (a printer of the card's own without one).
    QPrinter& GetPrinter();

    // Card size on screen from zoom, client size and paper; sets the scroll ranges.
    void UpdatePageSize();
    QSize GetPageSize() const { return m_pageSize; }
    // The screen layout of the card.
    CardLayout ComputeLayout();

    // The finger-type menu on finger d, and its commands on the finger it was opened on.
    void ShowFingerTypeMenu(int finger);
    void OnFingerType(int commandId);
    int GetClickedFinger() const { return m_clickedFinger; }

    // How often a record was loaded (tests of the update rules).
    int GetLoadCount() const { return m_loadCount; }
    bool IsRedrawPending() const { return m_redrawTimer.isActive(); }

    static void SetRedrawDelays(const CardRedrawDelays& delays);
    // Runs the finger-type menu; returns the chosen action (null: none). Tests script it.
    using MenuRunner = std::function<QAction*(QMenu& menu)>;
    static void SetMenuRunner(MenuRunner runner);
    // Runs the print dialog on the printer; true when the user chose to print.
    using PrintDialogRunner = std::function<bool(QPrinter& printer, QWidget* owner)>;
    static void SetPrintDialogRunner(PrintDialogRunner runner);
    // The PDF printer's save dialog ("doPDF ...", which "Tessa /printok <path>" also
    // fills): offers `suggestedPath`, calls `write` with the path chosen (true: written;
    // false: told, ask again) and returns the path written, empty when cancelled. Tests
    // replace it; an empty function restores the real dialog.
    using PdfSaveRunner = std::function<QString(QWidget* owner, const QString& suggestedPath,
                                                const std::function<bool(const QString&)>& write)>;
    static void SetPdfSaveRunner(PdfSaveRunner runner);

public slots:
    // The document changed: hint 1 reloads even the same record, hint 0 only another.
    void OnUpdate(QObject* sender, int hint);

signals:
    // A record was loaded; the document's display settings may have followed it.
    void RecordLoaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void RestartRedrawTimer(int ms);
    void OnRedrawTimer();
    CardPaper CurrentPaper();
    QPoint ScrollPosition() const;
    void ScrollTo(int x, int y);

    CUlixFont m_displayFont;  // keeps the private font added while the card lives
    CTessaDoc* m_document;
    CCardRecord m_record;
    std::vector<CardRect> m_fingerBoxes;  // print boxes of the last screen drawing
    int m_clickedFinger = -1;
    QPoint m_lastMouse;
    QSize m_pageSize;
    QTimer m_redrawTimer;
    int m_loadCount = 0;
    QPageLayout m_initialPageLayout;
    bool m_hasPrinters = false;
    bool m_pageChosen = false;
    std::unique_ptr<QPrinter> m_ownPrinter;
};

}  // namespace tessa
