/*
 * Builds the main window around the document it owns: a splitter with the record list and the
 * card, and a menu bar, toolbar and shortcuts that share one action per command id. Every trigger
 * reaches Execute, which applies a click still pending in the list before dispatching to the
 * command's handler, and UpdateCommandStates then recomputes each action's enabled, checked and
 * visible state from the document. Document updates schedule that refresh for a later event-loop
 * turn, and menu texts follow the selected language.
 */
#include "ui/MainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

#include "core/AtomicFile.h"
#include "core/CNumber.h"
#include "core/Language.h"
#include "core/MessageBox.h"
#include "core/Paths.h"
#include "core/TessaDoc.h"
#include "scanners/ScannerStartup.h"
#include "shell/CommandRules.h"
#include "shell/MenuTable.h"
#include "shell/Questionnaire.h"
#include "shell/RecordEdits.h"
#include "shell/Waits.h"
#include "ui/DBView.h"
#include "ui/Desktop.h"
#include "ui/DialogEntries.h"
#include "ui/PaneStyle.h"
#include "ui/TessaApp.h"
#include "ui/TessaView.h"
#include "ui/ToolbarIcons.h"
#include "ui/UserDBDirectoryDlg.h"
#include "ui/WaitCursor.h"

namespace tessa {
namespace {

constexpr int kInitialWidth = 1000;
constexpr int kInitialHeight = 700;
constexpr int kFingerCount = 10;

// Language items form one contiguous block of command ids starting at kCmdLanguage0.
bool IsLanguageCommand(int commandId)
{
    return commandId >= kCmdLanguage0 && commandId < kCmdLanguage0 + kLanguageCommandCount;
}

// Keeps the toolbar's buttons that have no tool tip from showing their item's text.
class NoToolTip : public QObject {
public:
    using QObject::QObject;
    // Swallowing the ToolTip event stops Qt from showing the action's text as a default tip.
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::ToolTip; }
};

}  // namespace

CMainFrame::CMainFrame(std::unique_ptr<CTessaDoc> document, QWidget* parent)
    : QMainWindow(parent), m_document(std::move(document))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tessivo"));
    // Example: on a 1280x720 available area the window opens at 1000x700; on 800x600 it opens at
    // 800x600.
    QSize size(kInitialWidth, kInitialHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize());
    resize(size);

    if (!OnCreateClient())
        return;
    // Order matters: the toolbar looks up the actions that CreateActions registers, and
    // SetMenuTexts needs the menus it made.
    CreateActions();
    CreateToolBar();
    CreateAccelerators();
    // Made and dropped again: the scanner setting is set right, the engine tried once.
    ProbeScannersAtStart(this);
    SetMenuTexts();

    // Document changes only schedule a state refresh; the list's requests run like a key press,
    // through RunCommand's enable check.
    connect(m_document.get(), &CTessaDoc::Updated, this, &CMainFrame::ScheduleCommandUpdate);
    connect(GetListView(), &CDBView::CommandRequested, this, &CMainFrame::RunCommand);
    GetListView()->OnInitialUpdate();
    UpdateCommandStates();
}

CMainFrame::~CMainFrame()
{
    // The views go before the document they show.
    delete m_splitter;
    // Without this delete the splitter would be removed by QWidget's destructor, which runs after
    // the member m_document is already destroyed; clearing the pointer keeps GetPane from reaching
    // the deleted splitter meanwhile.
    m_splitter = nullptr;
    m_document.reset();
}

bool CMainFrame::OnCreateClient()
{
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* list = new CDBView(m_document.get(), splitter);
    auto* card = new CTessaView(m_document.get(), splitter);
    splitter->addWidget(list);
    splitter->addWidget(card);
    splitter->setChildrenCollapsible(false);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // The list starts wide enough for both of its columns.
    splitter->setSizes({std::max(kPaneWidth, list->ColumnsWidth()), kPaneWidth});
    setCentralWidget(splitter);
    m_splitter = splitter;
    return true;
}

QWidget* CMainFrame::GetPane(int row, int column) const
{
    // Only one row of panes exists; any column beyond the splitter's widgets gives null.
    if (!m_splitter || row != 0 || column < 0 || column >= m_splitter->count())
        return nullptr;
    return m_splitter->widget(column);
}

CDBView* CMainFrame::GetListView() const
{
    return qobject_cast<CDBView*>(GetPane(0, 0));
}

CTessaView* CMainFrame::GetCardView() const
{
    return qobject_cast<CTessaView*>(GetPane(0, 1));
}

QMenu* CMainFrame::GetMenu(int position) const
{
    return position >= 0 && position < kMenuCount ? m_menus[position] : nullptr;
}

void CMainFrame::CreateActions()
{
    for (int position = 0; position < kMenuCount; ++position) {
        // Menus are made with empty captions; SetMenuTexts fills them, and each opening renews its
        // items' texts through UpdateMenuItems.
        m_menus[position] = menuBar()->addMenu(QString());
        connect(m_menus[position], &QMenu::aboutToShow, this, [this, position] { UpdateMenuItems(position); });
    }
    const auto wire = [this](int commandId, QAction* action) {
        m_actions.insert(commandId, action);
        // Language actions skip Execute and the refresh after it; OnSelectLanguage renews menus
        // and states itself.
        if (IsLanguageCommand(commandId))
            connect(action, &QAction::triggered, this, [this, commandId] { OnSelectLanguage(commandId); });
        else
            connect(action, &QAction::triggered, this, [this, commandId] {
                Execute(commandId);
                UpdateCommandStates();
            });
    };
    for (const MenuItemDef& item : MainMenuItems()) {
        QMenu* menu = m_menus[item.menu];
        if (item.separatorBefore)
            menu->addSeparator();
        // The action is stored under its command id, so the toolbar and the shortcuts reuse the
        // same QAction and share its enabled state.
        wire(item.commandId, menu->addAction(QString()));
    }
    // Contrast has a button and a key but no menu item.
    wire(kCmdContrast, new QAction(this));
    for (int position = 0; position < kMenuCount; ++position)
        UpdateMenuItems(position);
}

void CMainFrame::CreateToolBar()
{
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolbar"));
    m_toolBar->setIconSize(QSize(kToolbarButtonSize, kToolbarButtonSize));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    auto* noToolTip = new NoToolTip(m_toolBar);
    for (const int commandId : ToolbarCommands()) {
        if (commandId == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* action = m_actions.value(commandId);
        action->setIcon(ToolbarIcon(commandId));
        // Menus show their items' check marks, not the toolbar's pictures.
        action->setIconVisibleInMenu(false);
        m_toolBar->addAction(action);
        // Buttons without a tip text get the filter, since a tool button otherwise shows its
        // action's text as a tip.
        if (const char* tip = ToolTipText(commandId))
            action->setToolTip(QString::fromLatin1(tip));
        else if (QWidget* button = m_toolBar->widgetForAction(action))
            button->installEventFilter(noToolTip);
    }
    addToolBar(Qt::TopToolBarArea, m_toolBar);
}

void CMainFrame::CreateAccelerators()
{
    for (const Accelerator& accelerator : Accelerators()) {
        auto* shortcut = new QShortcut(QKeySequence(accelerator.key), this);
        const int commandId = accelerator.commandId;
        // Each shortcut goes through RunCommand, so a key only runs a command its rule enables.
        connect(shortcut, &QShortcut::activated, this, [this, commandId] { RunCommand(commandId); });
    }
    // A key press that a shortcut took never arrives here; one that a shortcut missed does.
    qApp->installEventFilter(this);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses aimed at widgets inside this window are considered, so dialogs and other
    // windows keep their keys.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        // A non-zero command id means the key is one of the keypad accelerators; returning true
        // keeps the widget from also handling it.
        if (const int commandId = KeypadAcceleratorCommand(static_cast<QKeyEvent*>(event)->keyCombination())) {
            RunCommand(commandId);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::SetMenuTexts()
{
    // Captions only; the drop-down menus stay attached to their entries.
    for (int position = 0; position < kMenuCount; ++position) {
        if (m_menus[position])
            m_menus[position]->setTitle(GetLangText(kMenuCaptionTextIds[position]));
    }
    menuBar()->update();
}

void CMainFrame::UpdateMenuItems(int position)
{
    for (const MenuItemDef& item : MainMenuItems()) {
        if (item.menu != position)
            continue;
        QAction* action = m_actions.value(item.commandId);
        // Items with a text id take the current language's text; language items, which have none,
        // show each language's name instead.
        if (item.textId > 0)
            action->setText(GetLangText(item.textId));
        else if (IsLanguageCommand(item.commandId))
            action->setText(GetLanguageName(item.commandId - kCmdLanguage0));
    }
    // Opening a menu also refreshes the states so its items match the document at that moment.
    UpdateCommandStates();
}

void CMainFrame::UpdateCommandStates()
{
    // Clearing the flag lets the next document change schedule another refresh, even when this
    // call came directly.
    m_updatePending = false;
    if (!m_document)
        return;
    const CommandContext context = MakeCommandContext(*m_document);
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        const CommandState state = EvaluateCommand(it.key(), context);
        QAction* action = it.value();
        action->setCheckable(state.checkable);
        action->setChecked(state.checked);
        action->setEnabled(state.enabled);
        action->setVisible(state.visible);
    }
}

void CMainFrame::ScheduleCommandUpdate()
{
    // After every view has taken the change (the card may take display settings from
    // the record it loads).
    if (m_updatePending)
        return;
    m_updatePending = true;
    // A zero-delay timer on this window runs after the current updates finish and is dropped if
    // the window is destroyed first.
    QTimer::singleShot(0, this, &CMainFrame::UpdateCommandStates);
}

void CMainFrame::RunCommand(int commandId)
{
    // A record just clicked counts for the command's rule too.
    if (CDBView* list = GetListView())
        list->ApplyPendingSelection();
    // States are recomputed after that selection so the enabled check below sees the new record; a
    // disabled command is silently ignored.
    UpdateCommandStates();
    QAction* action = m_actions.value(commandId);
    if (action && action->isEnabled())
        action->trigger();
}

void CMainFrame::OnSelectLanguage(int commandId)
{
    // The index is the command's offset within the language block.
    SelectLanguage(commandId - kCmdLanguage0);
    SetMenuTexts();
    for (int position = 0; position < kMenuCount; ++position)
        UpdateMenuItems(position);
    RedrawNow();
}

void CMainFrame::RedrawNow()
{
    // The card paints its whole area itself, so a repaint of the window leaves it out.
    if (CTessaView* card = GetCardView())
        card->viewport()->update();
    repaint();
}

void CMainFrame::Execute(int commandId)
{
    // Menus, buttons and keys all come here: a click in the record list that is still
    // waiting is applied first, so that the command acts on the record the user chose.
    // The command runs only when its rule still allows it for that record.
    if (CDBView* list = GetListView(); list && list->ApplyPendingSelection()) {
        UpdateCommandStates();
        if (!EvaluateCommand(commandId, MakeCommandContext(*m_document)).enabled)
            return;
    }
    CTessaApp* app = GetTessaApp();
    switch (commandId) {
    case kCmdChangeArchive: OnChangeArchiveFolder(); break;
    case kCmdPrint:
    case kCmdPrintDirect: OnFilePrint(); break;
    case kCmdPrintPreview: OnFilePrintPreview(); break;
    case kCmdPrintSetup:
        if (app)
            app->OnFilePrintSetup();
        break;
    case kCmdExit: close(); break;
    case kCmdZoomIn: OnZoom(1); break;
    case kCmdZoomOut: OnZoom(-1); break;
    case kCmdInversion: OnInversion(); break;
    case kCmdLeadership: OnLeadership(); break;
    case kCmdSortByName: OnSort(kSortByName); break;
    case kCmdSortByDate: OnSort(kSortByDate); break;
    case kCmdSortByCompat: OnSort(kSortByCompat); break;
    case kCmdNewRecord: OnNewRecord(); break;
    case kCmdDeleteRecord: OnDeleteRecord(); break;
    case kCmdAnalyse: OnAnalyse(); break;
    case kCmdTestA: OnTestA(); break;
    case kCmdPersonalInfo: OnPersonalInfo(); break;
    case kCmdAbout:
        if (app)
            app->OnAppAbout();
        break;
    case kCmdHelp: OnHelp(); break;
    case kCmdContrast: OnContrast(); break;
    default: break;
    }
}

void CMainFrame::OnChangeArchiveFolder()
{
    CUserDBDirectoryDlg dialog(m_document->archiveRoot, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString root = dialog.GetPath();
    // Trailing slashes are dropped but a lone "/" is kept, e.g. "/data/archive//" becomes
    // "/data/archive" and "/" stays "/".
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    m_document->archiveRoot = root;
    // The current record belongs to the old archive: no command may act on it any more.
    m_document->currentFolder.clear();
    // With no sender the change counts as made by another view, so the record list rebuilds from
    // the new root.
    m_document->UpdateAllViews(nullptr, 1);
}

void CMainFrame::OnFilePrint()
{
    if (CTessaView* card = GetCardView())
        card->OnFilePrint();
}

void CMainFrame::OnFilePrintPreview()
{
    if (CTessaView* card = GetCardView())
        card->OnFilePrintPreview();
}

void CMainFrame::OnZoom(int step)
{
    // Example: zoom at kMaxZoom plus 1 stays at kMaxZoom, so repeated zoom-ins stop at the limit.
    m_document->zoom = std::clamp(m_document->zoom + step, kMinZoom, kMaxZoom);
    m_document->UpdateAllViews(nullptr, 0);
}

void CMainFrame::ToggleDisplaySetting(int& field, const QString& key)
{
    // Any non-zero value counts as on, so it toggles to 0; zero toggles to 1.
    const int value = field == 0 ? 1 : 0;
    CTessaView* card = GetCardView();
    const QString folder = card ? card->GetRecordFolder() : QString();
    // With no record on the card only the document's setting changes, and nothing is redrawn here.
    if (folder.isEmpty()) {
        field = value;
        return;
    }
    // The shown record carries the setting: it changes only when the record took it,
    // so that the button keeps matching the card (the user is told otherwise).
    if (!SetRecordValue(m_document->archiveRoot, folder, key, FormatC("%i", value)))
        return;
    field = value;
    // Reloading the record makes the card take the new setting from it before the views update.
    card->LoadRecord(folder);
    m_document->UpdateAllViews(nullptr, 0);
}

void CMainFrame::OnInversion()
{
    ToggleDisplaySetting(m_document->inversion, QStringLiteral("Inversion"));
}

void CMainFrame::OnContrast()
{
    ToggleDisplaySetting(m_document->processImg, QStringLiteral("ProcessImg"));
}

void CMainFrame::OnLeadership()
{
    // Leadership is a document-only flag; it only needs a repaint, not a view update or a record
    // write.
    m_document->leadership = m_document->leadership == 0 ? 1 : 0;
    RedrawNow();
}

void CMainFrame::OnSort(int order)
{
    if (m_document->sort == order)
        return;
    m_document->sort = order;
    m_document->UpdateAllViews(nullptr, 0);
}

void CMainFrame::OnNewRecord()
{
    if (CDBView* list = GetListView())
        list->OnNewRecord();
}

void CMainFrame::OnDeleteRecord()
{
    // The question is asked here, so the list's delete can assume the user agreed.
    if (ShowMessageBox(QStringLiteral("Delete current record?"), QStringLiteral("Delete"), MbYesNo | MbIconQuestion) !=
        IdYes)
        return;
    if (CDBView* list = GetListView())
        list->OnDeleteRecord();
}

void CMainFrame::OnAnalyse()
{
    CTessaView* card = GetCardView();
    if (!card)
        return;
    // All ten finger images must be present; one missing image stops the analysis with a warning.
    for (int finger = 0; finger < kFingerCount; ++finger) {
        const CDibImage* image = card->GetFingerImage(finger);
        if (!image || image->IsNull()) {
            ShowMessageBox(QStringLiteral("All of 10 fingerprints are need for analysing!"), QString(),
                           MbOk | MbIconWarning);
            return;
        }
    }
    RunAnalyseDialog(this, *card);
    // The dialog may have written to the record, so the card reloads it and every view updates.
    card->LoadRecord(card->GetRecordFolder());
    m_document->UpdateAllViews(nullptr, 1);
}

void CMainFrame::OnTestA()
{
    // The questionnaire is given a blocking pause of the shell's configured length to call when it
    // needs to wait.
    RunQuestionnaire(m_document->GetTestArPath(), [] { WaitBlocking(GetShellWaits().questionPauseMs); });
    // The card shows the questionnaire's values.
    if (CTessaView* card = GetCardView())
        card->viewport()->update();
}

void CMainFrame::OnPersonalInfo()
{
    if (!m_document->HasCurrentRecord())
        return;
    CTessaApp* app = GetTessaApp();
    // The application's card is preferred when it has one; otherwise this window's own card is
    // used.
    CTessaView* card = app && app->GetCardView() ? app->GetCardView() : GetCardView();
    if (!card)
        return;
    // The scan dialog opens on finger 0 and is owned by the card.
    RunScanDialog(card, *card, 0);
    m_document->UpdateAllViews(nullptr, 1);
}

void CMainFrame::OnHelp()
{
    // Without a program for it on the desktop the command would do nothing at all.
    const QString path = HelpFilePath();
    // First try the desktop; a false result leads to the checks below, which tell a missing file
    // from a missing viewer.
    if (OpenUrl(QUrl::fromLocalFile(path)))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowFileError(path, false, file.errorString());
        return;
    }
    // The file is there and readable: only the program is missing.
    const QString full = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    ShowMessageBox(QStringLiteral("No program to show \"%1\" was found.").arg(full), QString(), MbOk | MbIconError);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Marks the application as closing before the window accepts; WA_DeleteOnClose then deletes
    // the frame, and the destructor frees views and document.
    if (CTessaApp* app = GetTessaApp())
        app->SetClosing(true);
    event->accept();
}

}  // namespace tessa
