/*
 * Shows the archive's records in a two-column table, the date or score and the name, and makes the
 * selected row the document's current record. Refresh rebuilds the rows from ListArchiveRecords
 * and SortRecords; a selection change restarts a single-shot timer whose timeout calls SelectItem,
 * which writes the chosen folder into the document and tells the other views. m_busy counts the
 * view's own work: while it is set, selection signals start no timer and SelectItem only notifies.
 * Each row's date cell carries the index of its entry in m_records.
 */
#include "ui/DBView.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QThread>

#include <algorithm>

#include "core/Paths.h"
#include "core/RecordStore.h"
#include "core/TessaDoc.h"
#include "shell/MenuTable.h"
#include "shell/RecordEdits.h"
#include "shell/Waits.h"
#include "ui/PaneStyle.h"
#include "ui/WaitCursor.h"

namespace tessa {
namespace {

constexpr int kDateColumnWidth = 130;
constexpr int kNameColumnWidth = 200;

}  // namespace

CDBView::CDBView(CTessaDoc* document, QWidget* parent) : QTableWidget(parent), m_document(document)
{
    resize(kPaneWidth, kPaneHeight);
    m_selectTimer.setSingleShot(true);
    // -1 keeps the row the selection model holds instead of choosing one.
    connect(&m_selectTimer, &QTimer::timeout, this, [this] { SelectItem(-1); });
    connect(this, &QTableWidget::itemSelectionChanged, this, &CDBView::OnItemChanged);
    connect(this, &QTableWidget::doubleClicked, this, &CDBView::OnItemActivate);
    if (m_document)
        connect(m_document, &CTessaDoc::Updated, this, &CDBView::OnUpdate);
    SetupColumns();
}

void CDBView::SetupColumns()
{
    setColumnCount(2);
    // Fixed texts in every language.
    setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("Name")});
    for (int column = 0; column < 2; ++column)
        horizontalHeaderItem(column)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Grows with the font; see DateColumnWidth.
    setColumnWidth(0, DateColumnWidth());
    setColumnWidth(1, kNameColumnWidth);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->hide();
    // One text line plus 6 pixels per row.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setSortingEnabled(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
}

int CDBView::DateColumnWidth() const
{
    // 130 pixels hold a full date in the small fonts the list was laid out for; in a
    // wider font the column grows so that a date, or a score with its values, shows whole.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    int width = kDateColumnWidth;
    // The widest date, and the widest score with its values; the grid line takes one more pixel.
    for (const char* widest : {"0000-00-00 00:00:00", "100.0 (-1.00,-1.00)"}) {
        option.text = QString::fromLatin1(widest);
        const QSize size = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
        width = std::max(width, size.width() + (showGrid() ? 1 : 0));
    }
    return width;
}

int CDBView::ColumnsWidth() const
{
    // Both columns plus the frame on either side.
    return DateColumnWidth() + kNameColumnWidth + 2 * frameWidth();
}

void CDBView::OnInitialUpdate()
{
    Refresh();
}

void CDBView::OnUpdate(QObject* sender, int /*hint*/)
{
    // The view's own UpdateAllViews names it as sender; refreshing then would rebuild the list it
    // just chose from.
    if (sender == this)
        return;
    Refresh();
}

const DBListRecord* CDBView::RecordOfRow(int row) const
{
    const QTableWidgetItem* cell = row >= 0 ? item(row, 0) : nullptr;
    if (!cell)
        return nullptr;
    const int index = cell->data(Qt::UserRole).toInt();
    // A cell without a valid index gives no record rather than a wrong one.
    return index >= 0 && static_cast<size_t>(index) < m_records.size() ? &m_records[static_cast<size_t>(index)]
                                                                         : nullptr;
}

void CDBView::SelectRow(int row)
{
    setCurrentCell(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CDBView::Refresh()
{
    // Raised so that the selection changes the rebuild makes start no timer and SelectItem takes
    // its short path.
    ++m_busy;
    CWaitCursor wait;
    const QString wanted = m_document->currentFolder;
    m_records = ListArchiveRecords(m_document->archiveRoot, wanted);
    SortRecords(m_records, m_document->sort);

    setUpdatesEnabled(false);
    clearSelection();
    // Emptying first drops every old item before the new rows are made.
    setRowCount(0);
    setRowCount(static_cast<int>(m_records.size()));
    int selected = -1;
    for (int i = 0; i < static_cast<int>(m_records.size()); ++i) {
        DBListRecord& record = m_records[static_cast<size_t>(i)];
        auto* date = new QTableWidgetItem(ListDateColumnText(record, m_document->sort));
        // The rows follow the sorted order, so row, index and listItem are the same number.
        date->setData(Qt::UserRole, i);
        setItem(i, 0, date);
        setItem(i, 1, new QTableWidgetItem(record.name));
        record.listItem = i;
        record.index = i;
        if (record.isCurrent) {
            SelectRow(i);
            selected = i;
        }
    }
    if (selected >= 0)
        scrollToItem(item(selected, 0), QAbstractItemView::EnsureVisible);
    setUpdatesEnabled(true);

    // With no current record in the list, whatever row is still selected is used, or -1.
    if (selected < 0)
        selected = GetSelectedItem();
    // The document takes the listing's spelling of the folder; without a row its folder stays as
    // it was.
    if (const DBListRecord* record = RecordOfRow(selected))
        m_document->currentFolder = record->folderPath;
    // m_busy is still set here, so this only marks the row and tells the other views.
    SelectItem(selected);
    --m_busy;
}

void CDBView::SelectItem(int item)
{
    m_selectTimer.stop();
    // -1 leaves the marking to the selected row below.
    if (item >= 0) {
        for (size_t j = 0; j < m_records.size(); ++j) {
            m_records[j].isCurrent = static_cast<int>(j) == item;
            if (m_records[j].isCurrent)
                SelectRow(m_records[j].listItem);
        }
    }
    // Inside a Refresh the document's folder was already set there; only the other views need
    // telling.
    if (m_busy) {
        m_document->UpdateAllViews(this, 0);
        return;
    }
    // Blocks OnItemChanged while the rows are reselected below.
    m_busy = 1;
    const int selected = GetSelectedItem();
    const DBListRecord* chosen = RecordOfRow(selected);
    // No selected row leaves the document without a current folder.
    m_document->currentFolder = chosen ? chosen->folderPath : QString();
    for (DBListRecord& record : m_records) {
        record.isCurrent = record.listItem == selected;
        if (record.isCurrent)
            SelectRow(record.listItem);
    }
    m_document->UpdateAllViews(this, 0);
    --m_busy;
}

int CDBView::GetSelectedItem() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    // The smallest selected row; with single selection there is at most one.
    int first = -1;
    for (const QModelIndex& index : rows) {
        if (first < 0 || index.row() < first)
            first = index.row();
    }
    return first;
}

void CDBView::OnItemChanged()
{
    if (m_busy)
        return;
    // Each change restarts the timer, so a burst within selectionMs ends in one SelectItem.
    m_selectTimer.start(GetShellWaits().selectionMs);
}

bool CDBView::ApplyPendingSelection()
{
    // False when no selection is waiting.
    if (!m_selectTimer.isActive())
        return false;
    SelectItem(-1);
    return true;
}

void CDBView::OnItemActivate()
{
    // The activated row is made current first: the personal information opens on it,
    // and the compatibility order scores against it.
    ApplyPendingSelection();
    // In the compatibility order, activating a record rescores and reorders the list around it
    // instead of opening the personal information.
    if (m_document->sort == kSortByCompat)
        Refresh();
    else
        emit CommandRequested(kCmdPersonalInfo);
}

void CDBView::keyPressEvent(QKeyEvent* event)
{
    // Enter without a selected row keeps the table's own handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && GetSelectedItem() >= 0) {
        OnItemActivate();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void CDBView::OnNewRecord()
{
    const QString folder =
        CreateNewRecord(m_document->archiveRoot, m_document->inversion, m_document->processImg);
    if (folder.isEmpty())
        return;
    m_document->currentFolder = folder;
    Refresh();
    // Blocks after the list shows the record, so that a second new record gets a later second.
    WaitBlocking(GetShellWaits().newRecordMs);
}

void CDBView::OnDeleteRecord()
{
    const DBListRecord* record = RecordOfRow(GetSelectedItem());
    if (!record)
        return;
    const QString folder = record->folderPath;
    m_document->currentFolder = folder;
    const CRecordStore store(m_document->archiveRoot);
    // A folder that went from outside counts as deleted: the record is gone.
    FileFailure left;
    const bool deleted = DeleteRecordFolder(store, PathFileName(folder), &left);
    // What was deleted stays deleted, even when the delete stopped part-way: the list and
    // the card show what is left before the user hears of the rest.
    m_document->currentFolder.clear();
    // With the folder cleared, no record is current, and the selection falls back to the selected
    // row.
    Refresh();
    if (!deleted)
        TellRecordNotDeleted(folder, left);
}

}  // namespace tessa
