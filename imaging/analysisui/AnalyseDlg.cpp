#include "analysisui/AnalyseDlg.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QThread>

#include <new>
#include <thread>

#include "core/AppFlags.h"
#include "core/AtomicFile.h"
#include "core/CNumber.h"
#include "core/Language.h"
#include "core/MessageBox.h"
#include "core/RegString.h"
#include "core/TessaDoc.h"
#include "image/DibImage.h"
#include "image/ScanNormalize.h"
#include "interpret/AnalysisResults.h"
#include "progress/ProgressDlg.h"
#include "widgets/GrayImage.h"

namespace tessa {
namespace {

// The dialog's layout in pixels: two pixels per dialog unit of its template.
constexpr QSize kDialogSize{834, 582};
constexpr QRect kListRect{14, 14, 404, 328};
constexpr QRect kStartRect{294, 464, 116, 24};
constexpr QRect kExitRect{294, 498, 116, 28};
constexpr QRect kSaveAsRect{294, 536, 116, 28};
constexpr QRect kFaceRect{434, 14, 386, 554};
constexpr QRect kChartRect{282, 356, 138, 98};
// The views are placed below the list, each 128 x 192 pixels.
constexpr int kViewGap = 10;
constexpr int kPrintViewX = 10;
constexpr int kMapViewX = 148;
constexpr QSize kViewSize{128, 192};

int g_fingerPauseMs = CAnalyseDlg::kFingerPauseMs;

// A filter text "Description|pattern;pattern|...||" as save-file dialogs take it, in the
// form "Description (pattern pattern)".
QStringList NameFilters(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        QString patterns = parts[i + 1].trimmed();
        if (description.isEmpty() || patterns.isEmpty())
            continue;
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        filters << description.section(QLatin1Char('('), 0, 0).trimmed() + QStringLiteral(" (") + patterns +
                       QLatin1Char(')');
    }
    return filters;
}

}  // namespace

void CAnalyseDlg::SetFingerPause(int ms)
{
    g_fingerPauseMs = ms < 0 ? 0 : ms;
}

QRect CAnalyseDlg::FaceRect() { return kFaceRect; }
QRect CAnalyseDlg::ChartRect() { return kChartRect; }

CAnalyseDlg::CAnalyseDlg(QWidget* parent) : QDialog(parent)
{
    setFixedSize(kDialogSize);

    m_list = new QListWidget(this);
    m_list->setGeometry(kListRect);
    m_list->setSortingEnabled(false);
    m_list->setUniformItemSizes(true);

    m_startButton = new QPushButton(QStringLiteral("Start"), this);
    m_startButton->setGeometry(kStartRect);
    m_startButton->setAutoDefault(false);
    m_exitButton = new QPushButton(QStringLiteral("Exit"), this);
    m_exitButton->setGeometry(kExitRect);
    m_exitButton->setDefault(true);
    m_saveAsButton = new QPushButton(QStringLiteral("Save As..."), this);
    m_saveAsButton->setGeometry(kSaveAsRect);
    m_saveAsButton->setAutoDefault(false);
    m_saveAsButton->setEnabled(false);

    m_printView = new CGrayImage(Qt::black, this);
    m_printView->setGeometry(QRect(QPoint(15 * 2, 196 * 2), QSize(50 * 2, 68 * 2)));
    m_mapView = new CGrayImageEx(Qt::black, this);
    m_mapView->setGeometry(QRect(QPoint(85 * 2, 196 * 2), QSize(50 * 2, 68 * 2)));

    m_progress = new CProgressDlg(this, &m_remoteState, true);

    connect(m_startButton, &QPushButton::clicked, this, &CAnalyseDlg::OnStart);
    connect(m_saveAsButton, &QPushButton::clicked, this, &CAnalyseDlg::OnSaveAs);
    connect(m_exitButton, &QPushButton::clicked, this, &QDialog::accept);
}

CAnalyseDlg::~CAnalyseDlg()
{
    // The views must not keep pointers into the run's buffers once those go.
    m_printView->SetPixels(nullptr);
    m_mapView->SetPixels(nullptr);
}

void CAnalyseDlg::showEvent(QShowEvent* event)
{
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CAnalyseDlg::OnInitDialog()
{
    m_initialised = true;
    const int y = m_list->geometry().y() + m_list->geometry().height() + kViewGap;
    m_mapView->setGeometry(QRect(QPoint(kMapViewX, y), kViewSize));
    m_printView->setGeometry(QRect(QPoint(kPrintViewX, y), kViewSize));

    m_run.Clear();
    m_printView->SetImageSize(kAnalysisPrintWidth, kAnalysisPrintHeight);
    m_mapView->SetImageSize(kMapWidth, kMapHeight);

    SetTexts();

    if (IsRemoteAnalysis() && FetchRemoteResult())
        UnpackRemoteResult();

    ShowAnalysisText();
    LoadFacePicture();
    LoadChartPicture();
    LoadTestResult();
}

void CAnalyseDlg::SetTexts()
{
    setWindowTitle(GetLangText(2501));
    m_startButton->setText(GetLangText(5104));
    m_saveAsButton->setText(GetLangText(5105));
    m_exitButton->setText(GetLangText(2520));
}

void CAnalyseDlg::ShowAnalysisText()
{
    const CTessaDoc* doc = GetTessaDoc();
    QStringList lines;
    tessa::ShowAnalysisText(doc ? doc->GetAnalysePath() : QString(), lines);
    m_list->addItems(lines);
}

void CAnalyseDlg::LoadPicture(QImage& picture, const QString& path)
{
    picture = QImage();
    if (!path.isEmpty() && QFileInfo(path).isFile())
        picture.load(path);
    if (isVisible())
        repaint();
}

void CAnalyseDlg::LoadFacePicture()
{
    const CTessaDoc* doc = GetTessaDoc();
    LoadPicture(m_facePicture, doc ? doc->GetFacePath() : QString());
}

void CAnalyseDlg::LoadChartPicture()
{
    const CTessaDoc* doc = GetTessaDoc();
    LoadPicture(m_chartPicture, doc ? doc->GetImgAPath() : QString());
}

void CAnalyseDlg::LoadTestResult()
{
    const CTessaDoc* doc = GetTessaDoc();
    tessa::LoadTestResult(doc ? doc->GetTestArPath() : QString(), m_test);
}

QString CAnalyseDlg::GetPatternType(int i) const
{
    if (i < 0 || i >= kFingerCount)
        return {};
    return tessa::GetPatternType(m_run.Result().types[i]);
}

QStringList CAnalyseDlg::ListLines() const
{
    QStringList lines;
    for (int i = 0; i < m_list->count(); ++i)
        lines << m_list->item(i)->text();
    return lines;
}

bool CAnalyseDlg::IsSaveAsEnabled() const
{
    return m_saveAsButton->isEnabled();
}

void CAnalyseDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!m_facePicture.isNull()) {
        const QSize size = FitPictureSize(m_facePicture.size(), kFaceRect.size());
        painter.drawImage(QRect(kFaceRect.topLeft(), size), m_facePicture);
    } else {
        painter.fillRect(kFaceRect, Qt::white);
    }
    if (!m_chartPicture.isNull())
        painter.drawImage(kChartRect, m_chartPicture);
    else
        painter.fillRect(kChartRect, Qt::white);
}

void CAnalyseDlg::reject()
{
    // The run holds the GUI thread; only a message box shown from inside it lets events
    // through, and those must not close the dialog under the run.
    if (!m_running)
        QDialog::reject();
}

void CAnalyseDlg::OnStart()
{
    if (m_running)
        return;
    if (IsRemoteAnalysis()) {
        StartRemoteAnalysis();
        return;
    }
    // Nothing a step throws (out of memory) may cross the event loop: the run ends here
    // as after a refused print.
    try {
        RunAnalysis();
    } catch (const std::bad_alloc&) {
        EndRunAfterError(QStringLiteral("not enough memory"));
    } catch (const std::exception& e) {
        EndRunAfterError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        EndRunAfterError(QStringLiteral("an unexpected error"));
    }
}

void CAnalyseDlg::RunAnalysis()
{
    CTessaDoc* doc = GetTessaDoc();
    if (!doc)
        return;
    std::array<const CDibImage*, kFingerCount> images{};
    std::copy(m_cardImages.begin(), m_cardImages.end(), images.begin());
    AnalysisInput input;
    if (!PrepareAnalysisRun(*doc, m_store, images, input))
        return;

    m_list->clear();
    // While the run holds the GUI thread only a message box from inside it lets events
    // through: none of the buttons may act then. "Save As..." gets its state back unless
    // the run completed and enabled it.
    struct RunningGuard {
        CAnalyseDlg* dlg;
        bool saveAs;
        ~RunningGuard()
        {
            dlg->m_running = false;
            dlg->m_startButton->setEnabled(true);
            dlg->m_exitButton->setEnabled(true);
            dlg->m_saveAsButton->setEnabled(saveAs || dlg->m_saveAsEnabledByRun);
        }
    } guard{this, m_saveAsButton->isEnabled()};
    m_running = true;
    m_saveAsEnabledByRun = false;
    for (QPushButton* button : {m_startButton, m_exitButton, m_saveAsButton})
        button->setEnabled(false);
    // Every file the run could not write is told in one message at its end, while
    // the buttons are still held.
    FileErrorGather writeFailures;

    const AnalysisResult& result = m_run.Run(input, m_encoder ? m_encoder : RecognitionEncoder(),
                                             [this](int finger, bool refused) { ShowFinger(finger, refused); });
    if (result.completed)
        FinishRun();
}

void CAnalyseDlg::ShowFinger(int finger, bool refused)
{
    SyncList();
    if (refused) {
        m_mapView->SetPixels(nullptr);
        RedrawNow();
        return;
    }
    m_printView->SetPixels(m_run.Print(finger));
    m_mapView->SetPixels(m_run.Map(finger));
    RedrawNow();
    if (g_fingerPauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(g_fingerPauseMs));
}

void CAnalyseDlg::FinishRun()
{
    // The interpretation reads the questionnaire's values as they are now.
    LoadTestResult();
    const Interpretation result = Interpret(MakeInterpretInput(m_run.Result(), m_test), m_run.Result().lines);
    SyncList(result.lines);
    RedrawNow();
    CTessaDoc* doc = GetTessaDoc();
    if (!doc)
        return;
    // Report, keys, "Save As...", then the pictures; a failure keeps the old file.
    const ResultImages images = WriteAnalysisResults(result, m_store, ResultPaths::Of(*doc), [this] {
        m_saveAsEnabledByRun = true;
        m_saveAsButton->setEnabled(true);
    });
    m_facePicture = images.face;
    m_chartPicture = images.chart;
    doc->UpdateAllViews(nullptr, 0);
    RedrawNow();
}

void CAnalyseDlg::EndRunAfterError(const QString& what)
{
    SyncList();
    m_mapView->SetPixels(nullptr);
    RedrawNow();
    ShowMessageBox(QStringLiteral("The analysis stopped: %1.").arg(what), QString(), MbOk | MbIconError);
}

void CAnalyseDlg::SyncList()
{
    SyncList(m_run.Result().lines);
}

void CAnalyseDlg::SyncList(const QStringList& lines)
{
    while (m_list->count() > lines.size())
        delete m_list->takeItem(m_list->count() - 1);
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->text() != lines[i])
            m_list->item(i)->setText(lines[i]);
    }
    for (qsizetype i = m_list->count(); i < lines.size(); ++i)
        m_list->addItem(lines[i]);
    if (m_list->count() > 0)
        m_list->setCurrentRow(m_list->count() - 1);
}

void CAnalyseDlg::RedrawNow()
{
    // Synchronous: the run holds the GUI thread and pumps no events. The print and map
    // views paint opaquely, so a repaint of the dialog leaves them out: they are marked
    // first and drawn in the same pass.
    m_printView->update();
    m_mapView->update();
    repaint();
}

void CAnalyseDlg::OnSaveAs()
{
    const QString path = ChooseSavePath();
    if (!path.isEmpty())
        SaveListAs(path);
}

QString CAnalyseDlg::ChooseSavePath()
{
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    const QStringList filters = NameFilters(GetLangText(5001));
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

bool CAnalyseDlg::SaveListAs(const QString& path)
{
    const QStringList lines = ListLines();
    return WriteFileWholeOrTell(path, [&lines](QIODevice& out) {
        WriteReportLines(out, lines);
        return true;
    });
}

QString CAnalyseDlg::PrepareRemoteJob(RemoteJob& job) const
{
    const CTessaDoc* doc = GetTessaDoc();
    return tessa::PrepareRemoteJob(doc ? doc->archiveRoot : QString(), doc ? doc->currentFolder : QString(),
                                   ReadAnalysisServerSetting(), job);
}

void CAnalyseDlg::StartRemoteAnalysis()
{
    // What the worker needs is read here, on the GUI thread; it touches neither the
    // document nor the settings.
    RemoteJob job;
    const QString why = PrepareRemoteJob(job);
    if (!why.isEmpty()) {
        ShowMessageBox(why, QString(), MbOk | MbIconWarning);
        return;
    }
    m_running = true;
    m_remoteState = 0;
    MarkRemoteRequestPending(job.id, job.folder);
    // A stop pressed in an earlier run must not end this one.
    m_progress->ResetStop();
    RemoteOutcome outcome;
    std::thread worker([this, &job, &outcome] {
        // The window closes only through the state word: the worker writes 2 on every way out.
        try {
            outcome = m_remote.Run(job, [this] { return m_progress->IsStopRequested(); });
        } catch (const std::exception& e) {
            outcome = {RemoteEnd::Refused, QStringLiteral("The remote analysis stopped: %1.").arg(QString::fromLocal8Bit(e.what()))};
        }
        m_remoteState = 2;
    });
    m_progress->exec();  // closes itself once the state word is 2
    worker.join();
    m_running = false;
    if (outcome.end == RemoteEnd::Unpacked)
        MarkRemoteResultUnpacked();

    // The report is shown anew, not appended to the old one.
    m_list->clear();
    ShowAnalysisText();
    LoadFacePicture();
    LoadChartPicture();
    LoadTestResult();
    if (CTessaDoc* doc = GetTessaDoc())
        doc->UpdateAllViews(nullptr, 0);
    RedrawNow();
    // The old report stays on screen after a run without a new result: say why.
    if (!outcome.message.isEmpty())
        ShowMessageBox(outcome.message, QString(), MbOk | MbIconWarning);
}

bool CAnalyseDlg::FetchRemoteResult()
{
    RemoteJob job;
    if (!PrepareRemoteJob(job).isEmpty() || !IsRemoteResultPending(job.id, job.folder))
        return false;
    return m_remote.FetchRemoteResult(job, {}, job.timings.fetchMs);
}

void CAnalyseDlg::UnpackRemoteResult()
{
    RemoteJob job;
    // Only into the folder that sent the request.
    if (PrepareRemoteJob(job).isEmpty() && IsRemoteResultPending(job.id, job.folder) && m_remote.UnpackRemoteResult(job))
        MarkRemoteResultUnpacked();
}

}  // namespace tessa
