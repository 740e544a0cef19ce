// The program's only top-level window: the menu bar with its language texts and the
// splitter of two panes, the record list on the left and the card on the right.
#pragma once

#include <QHash>
#include <QMainWindow>

#include <memory>

class QAction;
class QMenu;
class QSplitter;

namespace tessa {

class CDBView;
class CTessaDoc;
class CTessaView;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // Takes the document; it goes when the frame goes, after the views.
    explicit CMainFrame(std::unique_ptr<CTessaDoc> document, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // False when the panes could not be made.
    bool IsCreated() const { return m_splitter != nullptr; }

    CTessaDoc* GetDocument() const { return m_document.get(); }
    QSplitter* GetSplitter() const { return m_splitter; }
    // Pane (0, 0) is the record list, pane (0, 1) the card; null for any other.
    QWidget* GetPane(int row, int column) const;
    CDBView* GetListView() const;
    CTessaView* GetCardView() const;

    // The menu item of a command id (null when the menu has none), and the drop-down
    // menu at a position of the menu bar.
    QAction* GetAction(int commandId) const { return m_actions.value(commandId); }
    QMenu* GetMenu(int position) const;

    // The menu bar's captions from the language texts 101, 201, 301 and 401.
    void SetMenuTexts();
    // The texts of one drop-down menu's items, as each opening of it sets them.
    void UpdateMenuItems(int position);
    // The four language items: name, check mark, or hidden beyond the languages found.
    void OnUpdateLanguage();
    // Selects language commandId - 32794 and renews the menus.
    void OnSelectLanguage(int commandId);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool OnCreateClient();
    void CreateMenus();

    std::unique_ptr<CTessaDoc> m_document;
    QSplitter* m_splitter = nullptr;
    QMenu* m_menus[4] = {};
    QHash<int, QAction*> m_actions;
};

}  // namespace tessa
