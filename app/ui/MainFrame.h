// The program's only top-level window: the menu bar with its language texts, the
// toolbar, and the splitter of two panes, the record list on the left and the card on
// the right. It runs the commands of the menus, the toolbar and the keys, and keeps
// their enabled states and check marks in step with the document.
#pragma once

#include <QHash>
#include <QMainWindow>

#include <memory>

class QAction;
class QMenu;
class QSplitter;
class QToolBar;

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
    QToolBar* GetToolBar() const { return m_toolBar; }

    // The action of a command id (menu item, toolbar button and keys share it; null
    // when there is none), and the drop-down menu at a position of the menu bar.
    QAction* GetAction(int commandId) const { return m_actions.value(commandId); }
    QMenu* GetMenu(int position) const;

    // The menu bar's captions from the language texts 101, 201, 301 and 401.
    void SetMenuTexts();
    // The texts of one drop-down menu's items, as each opening of it sets them.
    void UpdateMenuItems(int position);
    // Selects language commandId - 32794 and renews the menus.
    void OnSelectLanguage(int commandId);

    // Enabled states, check marks and the language items, from the document.
    void UpdateCommandStates();
    // Runs a command as its key would: only when its rule enables it.
    void RunCommand(int commandId);

    // The commands.
    void OnChangeArchiveFolder();
    void OnFilePrint();
    void OnFilePrintPreview();
    void OnZoom(int step);
    void OnInversion();
    void OnContrast();
    void OnLeadership();
    void OnSort(int order);
    void OnNewRecord();
    void OnDeleteRecord();
    void OnAnalyse();
    void OnTestA();
    void OnPersonalInfo();
    // Opens the help file through the desktop (ui/Desktop.h).
    void OnHelp();

protected:
    void closeEvent(QCloseEvent* event) override;
    // The keypad's keys of the accelerators, where the platform's shortcuts miss them.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool OnCreateClient();
    void CreateActions();
    void CreateToolBar();
    void CreateAccelerators();
    // What a command does; the caller renews the states afterwards.
    void Execute(int commandId);
    void ScheduleCommandUpdate();
    // Toggles a display setting of the document and of the record the card shows.
    void ToggleDisplaySetting(int& field, const QString& key);
    // Repaints the window at once, the card included.
    void RedrawNow();

    std::unique_ptr<CTessaDoc> m_document;
    QSplitter* m_splitter = nullptr;
    QToolBar* m_toolBar = nullptr;
    QMenu* m_menus[4] = {};
    QHash<int, QAction*> m_actions;
    bool m_updatePending = false;
};

}  // namespace tessa
