// The record list, left pane of the main window: the archive's records in two columns
// (date and name), sorted by date, name or compatibility with the current record. A
// click makes a record current (once per click, after a short delay); a double click
// or Enter opens its personal information, or in the compatibility order scores the
// list again against it.
#pragma once

#include <QTableWidget>
#include <QTimer>

#include <vector>

#include "shell/RecordList.h"

namespace tessa {

class CTessaDoc;

class CDBView : public QTableWidget {
    Q_OBJECT
public:
    explicit CDBView(CTessaDoc* document, QWidget* parent = nullptr);
    CTessaDoc* GetDocument() const { return m_document; }

    // The first update after the main window was made.
    void OnInitialUpdate();
    // A change of the document: every change made by another view rebuilds the list.
    void OnUpdate(QObject* sender, int hint);

    // Rebuilds the list from the archive, sorts it, selects the current record and
    // tells the other views.
    void Refresh();
    // item >= 0 makes the record at that index current; -1 takes the list's selection.
    void SelectItem(int item);
    // The first selected row; -1 when none.
    int GetSelectedItem() const;
    // A click is applied a moment after it (one change per click). A command or an
    // activation that comes first applies it at once, as the timer would, so that it
    // acts on the row the user chose. False when no change was waiting.
    bool ApplyPendingSelection();

    // Edit menu: a new record (made current), and deleting the selected one (the main
    // window has asked first).
    void OnNewRecord();
    void OnDeleteRecord();

    // Width that shows both columns whole.
    int ColumnsWidth() const;

    // The records in display order.
    const std::vector<DBListRecord>& Records() const { return m_records; }

signals:
    // The list asks the main window to run a command (personal information).
    void CommandRequested(int commandId);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetupColumns();
    int DateColumnWidth() const;
    void OnItemChanged();
    void OnItemActivate();
    // The record shown by a row, through the row's data; null for none.
    const DBListRecord* RecordOfRow(int row) const;
    void SelectRow(int row);

    CTessaDoc* m_document;
    std::vector<DBListRecord> m_records;
    int m_busy = 0;
    QTimer m_selectTimer;
};

}  // namespace tessa
