#include "ui/TessaApp.h"

#include <QCoreApplication>
#include <QPageSetupDialog>
#include <QPrinter>

#include "encode/RecognitionLibraries.h"
#include "core/Language.h"
#include "shell/StartSteps.h"
#include "core/TessaDoc.h"
#include "ui/AboutDlg.h"
#include "ui/MainFrame.h"

namespace tessa {
namespace {

CTessaApp* g_app = nullptr;

}  // namespace

CTessaApp* GetTessaApp()
{
    return g_app;
}

CTessaApp::CTessaApp(QObject* parent) : QObject(parent)
{
    if (!g_app)
        g_app = this;
    // A new application starts open and local until its settings say otherwise.
    SetAppClosing(false);
    SetRemoteAnalysis(false);

    // The recognition libraries load before any window and stay until this object
    // goes; the loader has told the user what is missing when it throws.
    try {
        m_libraries = std::make_unique<CRecognitionLibraries>();
    } catch (const LibraryLoadError&) {
        m_ready = false;
    }
}

CTessaApp::~CTessaApp()
{
    delete m_mainFrame;
    if (g_app == this)
        g_app = nullptr;
}

bool CTessaApp::InitInstance(const QStringList& arguments)
{
    // Common controls, COM, OLE and control hosting have no counterpart here.
    m_cmdl.ParseCommandLine(arguments);
    if (CommandLineEndsStart(m_cmdl))
        return false;

    QCoreApplication::setOrganizationName(QStringLiteral("Voran"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessivo"));
    SetRemoteAnalysis(ReadRemoteAnalysisSetting());

    InitLanguage();
    m_languageLoaded = true;

    if (!OnFileNew())
        return false;
    m_mainFrame->show();
    m_mainFrame->update();
    return true;
}

bool CTessaApp::OnFileNew()
{
    if (m_mainFrame)
        return true;
    auto document = std::make_unique<CTessaDoc>();
    m_mainFrame = new CMainFrame(std::move(document));
    return m_mainFrame->IsCreated();
}

int CTessaApp::ExitInstance()
{
    // The document writes its settings when the main window takes it down.
    delete m_mainFrame;
    // A start that ended at the command line never read the language choice, so it
    // must not overwrite the stored one.
    if (m_languageLoaded)
        ShutdownLanguage();
    else
        ClearLanguage();
    m_languageLoaded = false;
    return 0;
}

void CTessaApp::OnAppAbout()
{
    CAboutDlg dialog(m_mainFrame);
    dialog.exec();
}

CMainFrame* CTessaApp::GetMainFrame() const
{
    return m_mainFrame;
}

QPrinter& CTessaApp::GetPrinter()
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>();
    return *m_printer;
}

void CTessaApp::OnFilePrintSetup()
{
    QPageSetupDialog dialog(&GetPrinter(), m_mainFrame);
    dialog.exec();
    if (CTessaDoc* document = GetTessaDoc())
        document->UpdateAllViews(nullptr, 0);
}

}  // namespace tessa
