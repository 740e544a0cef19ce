#include "ui/MainFrame.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>

#include "core/Language.h"
#include "shell/MenuTable.h"
#include "core/TessaDoc.h"
#include "ui/DBView.h"
#include "ui/PaneStyle.h"
#include "ui/TessaApp.h"
#include "ui/TessaView.h"

namespace tessa {
namespace {

constexpr int kInitialWidth = 1000;
constexpr int kInitialHeight = 700;

bool IsLanguageCommand(int commandId)
{
    return commandId >= kCmdLanguage0 && commandId < kCmdLanguage0 + kLanguageCommandCount;
}

}  // namespace

CMainFrame::CMainFrame(std::unique_ptr<CTessaDoc> document, QWidget* parent)
    : QMainWindow(parent), m_document(std::move(document))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tessivo"));
    QSize size(kInitialWidth, kInitialHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize());
    resize(size);

    if (!OnCreateClient())
        return;
    CreateMenus();
    SetMenuTexts();
}

CMainFrame::~CMainFrame()
{
    // The views go before the document they show.
    delete m_splitter;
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
    splitter->setSizes({kPaneWidth, kPaneWidth});
    setCentralWidget(splitter);
    m_splitter = splitter;
    return true;
}

QWidget* CMainFrame::GetPane(int row, int column) const
{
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

void CMainFrame::CreateMenus()
{
    for (int position = 0; position < kMenuCount; ++position) {
        m_menus[position] = menuBar()->addMenu(QString());
        connect(m_menus[position], &QMenu::aboutToShow, this, [this, position] { UpdateMenuItems(position); });
    }
    for (const MenuItemDef& item : MainMenuItems()) {
        QMenu* menu = m_menus[item.menu];
        if (item.separatorBefore)
            menu->addSeparator();
        QAction* action = menu->addAction(QString());
        m_actions.insert(item.commandId, action);
        if (IsLanguageCommand(item.commandId)) {
            action->setCheckable(true);
            const int commandId = item.commandId;
            connect(action, &QAction::triggered, this, [this, commandId] { OnSelectLanguage(commandId); });
        }
    }

    // The commands of the application; the others are enabled as their parts land.
    for (const MenuItemDef& item : MainMenuItems()) {
        if (!IsLanguageCommand(item.commandId))
            m_actions[item.commandId]->setEnabled(false);
    }
    const auto wire = [this](int commandId, auto slot) {
        QAction* action = m_actions.value(commandId);
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, slot);
    };
    wire(kCmdExit, [this] { close(); });
    wire(kCmdAbout, [] {
        if (CTessaApp* app = GetTessaApp())
            app->OnAppAbout();
    });
    wire(kCmdPrintSetup, [] {
        if (CTessaApp* app = GetTessaApp())
            app->OnFilePrintSetup();
    });

    for (int position = 0; position < kMenuCount; ++position)
        UpdateMenuItems(position);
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
        if (item.menu == position && item.textId > 0)
            m_actions[item.commandId]->setText(GetLangText(item.textId));
    }
    if (position == kMenuView)
        OnUpdateLanguage();
}

void CMainFrame::OnUpdateLanguage()
{
    for (int k = 0; k < kLanguageCommandCount; ++k) {
        QAction* action = m_actions.value(kCmdLanguage0 + k);
        if (!action)
            continue;
        const bool offered = k < GetLanguageCount();
        action->setVisible(offered);
        if (offered) {
            action->setText(GetLanguageName(k));
            action->setChecked(k == GetCurrentLanguage());
        }
    }
}

void CMainFrame::OnSelectLanguage(int commandId)
{
    SelectLanguage(commandId - kCmdLanguage0);
    SetMenuTexts();
    for (int position = 0; position < kMenuCount; ++position)
        UpdateMenuItems(position);
    repaint();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (CTessaApp* app = GetTessaApp())
        app->SetClosing(true);
    event->accept();
}

}  // namespace tessa
