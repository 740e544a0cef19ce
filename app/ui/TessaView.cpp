/*
 * Implements the card pane. The document's Updated signal drives OnUpdate, which reloads the
 * record when the folder changed or the hint is nonzero, recomputes the page size and scroll
 * ranges, and arms a single-shot timer that repaints the viewport; any paint cancels that timer.
 * The mouse scrolls the card, opens the scan dialog on a double-clicked print box, and opens the
 * finger-type menu on a right-clicked box or label. Printing, preview and PDF output all draw the
 * same card. The menu and the print and PDF dialogs run through process-wide hooks, which replace
 * the real dialogs when set.
 */
#include "ui/TessaView.h"

#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScrollBar>
#include <QWheelEvent>

#include "card/CardPainter.h"
#include "core/AtomicFile.h"
#include "core/Paths.h"
#include "core/RecordStore.h"
#include "core/TessaDoc.h"
#include "ui/DialogEntries.h"
#include "ui/PaneStyle.h"
#include "ui/PdfSaveDialog.h"
#include "ui/TessaApp.h"
#include "ui/WaitCursor.h"

namespace tessa {
namespace {

// Shared by every view, so SetRedrawDelays changes the delays of all views at once.
CardRedrawDelays g_delays;

// Each hook is a function-local static; while it holds an empty function, the real menu or dialog
// runs.
CTessaView::MenuRunner& MenuRunnerHook()
{
    static CTessaView::MenuRunner runner;
    return runner;
}

CTessaView::PrintDialogRunner& PrintDialogHook()
{
    static CTessaView::PrintDialogRunner runner;
    return runner;
}

CTessaView::PdfSaveRunner& PdfSaveHook()
{
    static CTessaView::PdfSaveRunner runner;
    return runner;
}


// The menu's items in their order, with the type each stores.
struct FingerTypeItem {
    int commandId;
    const char* text;
};
// The array order is the menu order. Apart from "---", an item's text followed by "+" is the value
// stored, so each command id should appear only once.
constexpr FingerTypeItem kFingerTypeItems[] = {
    {kCmdFingerTypeNone, "---"}, {kCmdFingerTypeA, "A"},   {kCmdFingerTypeLL, "LL"}, {kCmdFingerTypeLR, "LR"},
    {kCmdFingerTypeWL, "WL"},    {kCmdFingerTypeWR, "WR"}, {kCmdFingerTypeC, "C"},
};

}  // namespace

// Registers itself as the application's card view. It also records whether any printer is
// installed and the starting page layout, which CurrentPaper later compares against to see whether
// the page was changed.
CTessaView::CTessaView(CTessaDoc* document, QWidget* parent) : QAbstractScrollArea(parent), m_document(document)
{
    StylePane(*this);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Window, Qt::white);
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(true);
    viewport()->setMouseTracking(true);
    // Always on, so that the client width, and with it the card, does not jump.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_redrawTimer.setSingleShot(true);
    connect(&m_redrawTimer, &QTimer::timeout, this, &CTessaView::OnRedrawTimer);

    if (CTessaApp* app = GetTessaApp())
        app->SetCardView(this);
    m_hasPrinters = !QPrinterInfo::availablePrinters().isEmpty();
    m_initialPageLayout = GetPrinter().pageLayout();
    if (m_document)
        connect(m_document, &CTessaDoc::Updated, this, &CTessaView::OnUpdate);

    // The first update, as the frame gives every new view.
    OnUpdate(nullptr, 0);
    // Runs even without a document, so the scroll ranges fit zoom 1 and the current paper.
    UpdatePageSize();
}

// Clears the application's pointer only while it still names this view, so a view that registered
// later stays registered.
CTessaView::~CTessaView()
{
    CTessaApp* app = GetTessaApp();
    if (app && app->GetCardView() == this)
        app->SetCardView(nullptr);
}

void CTessaView::SetRedrawDelays(const CardRedrawDelays& delays)
{
    g_delays = delays;
}

void CTessaView::SetMenuRunner(MenuRunner runner)
{
    MenuRunnerHook() = std::move(runner);
}

void CTessaView::SetPrintDialogRunner(PrintDialogRunner runner)
{
    PrintDialogHook() = std::move(runner);
}

void CTessaView::SetPdfSaveRunner(PdfSaveRunner runner)
{
    PdfSaveHook() = std::move(runner);
}

// Every call counts, even for the same folder. Without a document, the record's state, face and
// chart are dropped. The repaint is delayed rather than immediate; RecordLoaded lets listeners
// pick up display settings the record may have passed to the document.
void CTessaView::LoadRecord(const QString& folder)
{
    ++m_loadCount;
    if (m_document) {
        LoadCardRecord(m_record, folder, *m_document);
    } else {
        m_record.ClearRecordState();
        m_record.face.Destroy();
        m_record.chart.Destroy();
    }
    RestartRedrawTimer(g_delays.afterChangeMs);
    emit RecordLoaded();
}

// A finger outside 0 to kCardFingers-1 yields null rather than an image.
CDibImage* CTessaView::GetFingerImage(int finger)
{
    return finger >= 0 && finger < kCardFingers ? &m_record.fingerImages[finger] : nullptr;
}

void CTessaView::ClearFingerImages(int finger)
{
    m_record.ClearFingerImages(finger);
}

// A null sender counts as another party, so the first update reloads. Example: hint 0 on the same
// folder keeps the loaded record and only resizes; hint 1 reloads it.
void CTessaView::OnUpdate(QObject* sender, int hint)
{
    // The next drawing normalises the prints again with the current settings.
    m_record.ReleaseDisplayImages();
    if (sender != this && m_document) {
        CWaitCursor wait;
        if (m_record.folder != m_document->currentFolder || hint != 0)
            LoadRecord(m_document->currentFolder);
        UpdatePageSize();
    }
    RestartRedrawTimer(g_delays.afterChangeMs);
}

// Restarting drops a pending delay, so a burst of changes gives one repaint after the last of
// them; a negative delay becomes 0.
void CTessaView::RestartRedrawTimer(int ms)
{
    m_redrawTimer.start(std::max(0, ms));
}

// repaint draws at once instead of queuing another update.
void CTessaView::OnRedrawTimer()
{
    m_redrawTimer.stop();
    viewport()->repaint();
}

// Without an application object, a printer of this view's own is created on first use and kept.
QPrinter& CTessaView::GetPrinter()
{
    if (CTessaApp* app = GetTessaApp())
        return app->GetPrinter();
    if (!m_ownPrinter)
        m_ownPrinter = std::make_unique<QPrinter>();
    return *m_ownPrinter;
}

CardPaper CTessaView::CurrentPaper()
{
    // Qt always names a page, even with no printer at all. The card keeps its own
    // paper until a printer is installed or the page was changed in print setup.
    const QPageLayout layout = GetPrinter().pageLayout();
    // The flag never clears, so returning to the initial layout later still uses the printer's
    // page.
    if (!m_pageChosen && (m_hasPrinters || !(layout == m_initialPageLayout)))
        m_pageChosen = true;
    return m_pageChosen ? PaperFromPageLayout(layout) : kDefaultCardPaper;
}

// The scroll range is card size minus client size, never below 0; the page step is half the card
// and the single step an eighth, each at least 1. Example: an 800-wide card in a 600-wide client
// gives range 0..200, page step 400, single step 100.
void CTessaView::UpdatePageSize()
{
    const int zoom = m_document ? m_document->zoom : 1;
    m_pageSize = CardPageSize(zoom, viewport()->size(), CurrentPaper());
    const QSize client = viewport()->size();
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, std::max(0, m_pageSize.width() - client.width()));
    h->setPageStep(std::max(1, m_pageSize.width() / 2));
    h->setSingleStep(std::max(1, m_pageSize.width() / 8));
    v->setRange(0, std::max(0, m_pageSize.height() - client.height()));
    v->setPageStep(std::max(1, m_pageSize.height() / 2));
    v->setSingleStep(std::max(1, m_pageSize.height() / 8));
}

CardLayout CTessaView::ComputeLayout()
{
    // Without a document, the layout depends on the page size alone.
    if (!m_document)
        return ComputeCardLayout(m_pageSize.width(), m_pageSize.height(), false);
    return ComputeCardLayoutFor(m_record, *m_document, m_pageSize);
}

QPoint CTessaView::ScrollPosition() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void CTessaView::ScrollTo(int x, int y)
{
    horizontalScrollBar()->setValue(std::max(0, x));
    verticalScrollBar()->setValue(std::max(0, y));
}

// Drawing now makes the pending timed redraw needless. DrawCard also refills m_fingerBoxes, so
// double-click hits test against the last screen drawing.
void CTessaView::paintEvent(QPaintEvent*)
{
    m_redrawTimer.stop();
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::white);
    if (!m_document)
        return;
    const QPoint scroll = ScrollPosition();
    painter.translate(-scroll.x(), -scroll.y());
    DrawCard(painter, m_record, *m_document, m_pageSize, &m_fingerBoxes);
}

void CTessaView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdatePageSize();
    RestartRedrawTimer(g_delays.afterResizeMs);
}

void CTessaView::wheelEvent(QWheelEvent* event)
{
    const QPoint scroll = ScrollPosition();
    // The raw angle delta is used as pixels: one notch of +120 scrolls up 120 pixels, clamped at
    // 0.
    ScrollTo(scroll.x(), scroll.y() - event->angleDelta().y());
    event->accept();
}

void CTessaView::mouseMoveEvent(QMouseEvent* event)
{
    // Mouse tracking keeps m_lastMouse current while no button is held, so the first step of a
    // drag moves by the true distance. Example: dragging 10 pixels right lowers the scroll by 10,
    // so the card moves with the pointer.
    const QPoint point = event->position().toPoint();
    if (event->buttons() & Qt::LeftButton) {
        // The card follows the mouse.
        const QPoint scroll = ScrollPosition() + m_lastMouse - point;
        ScrollTo(scroll.x(), scroll.y());
    }
    m_lastMouse = point;
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CTessaView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Adding the scroll position turns the viewport point into card coordinates. A hit without
        // a current record swallows the click. After the dialog, hint 1 makes every view reload
        // the same record, so the new images show.
        const QPoint point = event->position().toPoint() + ScrollPosition();
        for (size_t finger = 0; finger < m_fingerBoxes.size(); ++finger) {
            if (!m_fingerBoxes[finger].Contains(point))
                continue;
            if (!m_document || !m_document->HasCurrentRecord())
                return;
            RunScanDialog(this, *this, static_cast<int>(finger));
            m_document->UpdateAllViews(nullptr, 1);
            return;
        }
    }
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void CTessaView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    // A fresh layout is computed instead of using m_fingerBoxes, because labels and map boxes
    // count as well; the first finger that matches wins. A right release that hits nothing is not
    // passed to the base class.
    const CardLayout layout = ComputeLayout();
    const QPoint point = event->position().toPoint() + ScrollPosition();
    for (int d = 0; d < kCardFingers; ++d) {
        if (layout.printBoxes[d].Contains(point) || layout.printLabels[d].Contains(point) ||
            layout.mapBoxes[d].Contains(point) || layout.mapLabels[d].Contains(point)) {
            ShowFingerTypeMenu(d);
            return;
        }
    }
}

void CTessaView::ShowFingerTypeMenu(int finger)
{
    // Set before the menu runs, because OnFingerType acts on this stored finger and not on a
    // parameter; each action carries its command id in its data.
    m_clickedFinger = finger;
    QMenu menu(QStringLiteral("FingerType"), this);
    for (const FingerTypeItem& item : kFingerTypeItems)
        menu.addAction(QString::fromLatin1(item.text))->setData(item.commandId);
    QAction* chosen = MenuRunnerHook() ? MenuRunnerHook()(menu) : menu.exec(QCursor::pos());
    if (chosen)
        OnFingerType(chosen->data().toInt());
}

// Edits the stored record in the archive, saves it, then reloads so the card shows the stored
// value. Example: "WL" on finger 3 stores "WL+" under "FP3"; "---" keeps the stored value minus
// every "+", so "WL+" becomes "WL". An unknown id, or a record that fails to load, changes
// nothing.
void CTessaView::OnFingerType(int commandId)
{
    const int i = m_clickedFinger;
    if (i < 0 || i >= kCardFingers || !m_document)
        return;
    const FingerTypeItem* item = nullptr;
    for (const FingerTypeItem& candidate : kFingerTypeItems)
        if (candidate.commandId == commandId)
            item = &candidate;
    if (!item)
        return;
    CRecordStore store(m_document->archiveRoot);
    if (!store.Load(PathFileName(m_document->currentFolder)))
        return;
    const QString key = QStringLiteral("FP%1").arg(i);
    QString value;
    if (commandId == kCmdFingerTypeNone)
        value = store.Get(key).remove(QLatin1Char('+'));
    else
        value = QString::fromLatin1(item->text) + QLatin1Char('+');
    store.Set(key, value);
    // The operator's choice would otherwise be lost without a word.
    SaveRecordOrTell(store);
    LoadRecord(m_document->currentFolder);
    RestartRedrawTimer(g_delays.afterChangeMs);
}

bool CTessaView::DrawOnPrinter(QPrinter& printer)
{
    if (!m_document)
        return false;
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // The card is drawn at the printer's page size in device pixels; the result is false when
    // begin or end fails.
    DrawCard(painter, m_record, *m_document, QSize(printer.width(), printer.height()));
    return painter.end();
}

bool CTessaView::WritePdf(const QString& path, const QPrinter& printer)
{
    if (!m_document)
        return false;
    QString reason;
    // On failure the user sees the reason from WriteCardPdf, and false lets the save dialog ask
    // for another path.
    if (WriteCardPdf(path, printer.pageLayout(), printer.resolution(), m_record, *m_document, &reason))
        return true;
    ShowFileError(path, true, reason);
    return false;
}

bool CTessaView::PrintCard(QPrinter& printer)
{
    if (!m_document)
        return false;
    // Output that is not PDF is drawn directly. For PDF, success means some path was written, and
    // a cancel returns an empty path, which gives false.
    if (printer.outputFormat() != QPrinter::PdfFormat)
        return DrawOnPrinter(printer);
    // The PDF printer asks where the file goes, starting from the printer's file name,
    // and the card is written there whole.
    const auto write = [this, &printer](const QString& path) { return WritePdf(path, printer); };
    const QString suggested = printer.outputFileName();
    const QString written = PdfSaveHook() ? PdfSaveHook()(this, suggested, write)
                                          : RunPdfSaveDialog(this, suggested, write);
    return !written.isEmpty();
}

void CTessaView::OnFilePrint()
{
    QPrinter& printer = GetPrinter();
    bool accepted;
    if (PrintDialogHook()) {
        accepted = PrintDialogHook()(printer, this);
    } else {
        QPrintDialog dialog(&printer, this);
        // The card is one page, so there is no page range to choose. Page size and redraw are
        // refreshed even when the dialog is cancelled.
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
        accepted = dialog.exec() == QDialog::Accepted;
    }
    if (accepted)
        PrintCard(printer);
    // The dialog may have changed the page.
    UpdatePageSize();
    RestartRedrawTimer(g_delays.afterChangeMs);
}

void CTessaView::OnFilePrintDirect()
{
    // Prints on the shared printer with its current settings and no dialog.
    PrintCard(GetPrinter());
}

void CTessaView::OnPreviewPaintRequested(QPrinter* printer)
{
    if (!printer)
        return;
    // The preview's pages are recorded by a picture engine; printing from the preview
    // to the PDF printer goes through its save dialog like every other PDF.
    const QPaintEngine* engine = printer->paintEngine();
    // Only a printer whose output is PDF and whose engine really is a PDF engine goes through
    // PrintCard; the preview's recorded pages take DrawOnPrinter.
    if (printer->outputFormat() == QPrinter::PdfFormat && engine && engine->type() == QPaintEngine::Pdf)
        PrintCard(*printer);
    else
        DrawOnPrinter(*printer);
}

void CTessaView::OnFilePrintPreview()
{
    // The preview works on the shared printer, so its page changes stay; size and redraw are
    // refreshed after it closes.
    QPrintPreviewDialog dialog(&GetPrinter(), this);
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, &CTessaView::OnPreviewPaintRequested);
    dialog.exec();
    UpdatePageSize();
    RestartRedrawTimer(g_delays.afterChangeMs);
}

}  // namespace tessa
