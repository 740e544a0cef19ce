// The application object: start and exit of the program, the command line, and the
// flags other parts of the program read (closing, remote analysis).
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

#include "core/AppFlags.h"
#include "shell/Cmdl.h"

class QPrinter;

namespace tessa {

class CMainFrame;
class CTessaView;
class CRecognitionLibraries;

class CTessaApp : public QObject {
    Q_OBJECT
public:
    // Built after the QApplication and before any window; one per process.
    explicit CTessaApp(QObject* parent = nullptr);
    ~CTessaApp() override;

    // False when the construction has ended the program (a recognition library or
    // entry point is missing and the user was told): no start follows.
    bool IsReady() const { return m_ready; }

    // The start: command line, settings, language texts, document and main window.
    // False ends the program (also when the command line asks for no window).
    bool InitInstance(const QStringList& arguments);
    // The exit after the main loop: the main window (and with it the document) goes,
    // then the language choice is stored.
    int ExitInstance();

    // Commands of the application.
    void OnAppAbout();
    bool OnFileNew();
    void OnFilePrintSetup();

    const CCmdl& GetCmdl() const { return m_cmdl; }
    CMainFrame* GetMainFrame() const;

    // Set when the main window is asked to close; the card draws nothing from then on
    // and the analysis run does not start.
    bool IsClosing() const { return IsAppClosing(); }
    void SetClosing(bool closing) { SetAppClosing(closing); }

    // When set, an analysis hands the record to the analysis server.
    bool IsRemoteAnalysis() const { return tessa::IsRemoteAnalysis(); }
    void SetRemoteAnalysis(bool remote) { tessa::SetRemoteAnalysis(remote); }

    // The card view, set by the card view itself; owner of the scan dialog.
    CTessaView* GetCardView() const { return m_cardView; }
    void SetCardView(CTessaView* view) { m_cardView = view; }

    // The printer every print and the print setup use.
    QPrinter& GetPrinter();

private:
    CCmdl m_cmdl;
    bool m_ready = true;
    bool m_languageLoaded = false;
    CTessaView* m_cardView = nullptr;
    QPointer<CMainFrame> m_mainFrame;
    std::unique_ptr<QPrinter> m_printer;
    std::unique_ptr<CRecognitionLibraries> m_libraries;
};

// The application object; null outside its life.
CTessaApp* GetTessaApp();

}  // namespace tessa
