// The analysis dialog of the current record: the report list, the print and ridge map
// of the finger being analysed, the face and chart pictures, "Start", "Save As..." and
// "Exit". "Start" runs the local analysis on the GUI thread (or, in remote mode, hands the
// record to the analysis server); the run itself is CAnalysisRun, free of widgets.
#pragma once

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QStringList>

#include <array>
#include <atomic>

#include "analysis/AnalysisCommon.h"
#include "analysis/AnalysisRun.h"
#include "core/RecordStore.h"
#include "remote/RemoteAnalysis.h"

class CDibImage;
class CGrayImage;
class CGrayImageEx;
class QListWidget;
class QPushButton;

namespace tessa {

class CProgressDlg;

class CAnalyseDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAnalyseDlg(QWidget* parent = nullptr);
    ~CAnalyseDlg() override;

    // The card's ten finger images (finger 0 to 9), set by the opener before the dialog
    // is shown; not owned.
    void SetCardImages(const std::array<CDibImage*, kFingerCount>& images) { m_cardImages = images; }
    // The encoding pass of the run; the recognition libraries unless a test sets another.
    void SetEncoder(PrintEncoder encoder) { m_encoder = std::move(encoder); }

    // What opening does (once, at the first showing): views placed and emptied, texts,
    // a waiting remote result fetched, the stored report, pictures and questionnaire.
    void OnInitDialog();
    // "Start": the remote analysis in remote mode, else the local run.
    void OnStart();
    // "Save As...": the list to a text file the operator chooses.
    void OnSaveAs();
    // The list to `path` (UTF-8, CR LF), written whole; a failure is told. True when written.
    bool SaveListAs(const QString& path);

    void SetTexts();
    void ShowAnalysisText();
    void LoadFacePicture();
    void LoadChartPicture();
    void LoadTestResult();
    // m_types[i] without its hand mark "+".
    QString GetPatternType(int i) const;

    // Read by the tests and by the interpretation.
    QStringList ListLines() const;
    const CAnalysisRun& Run() const { return m_run; }
    const TestResult& TestValues() const { return m_test; }
    const QImage& FacePicture() const { return m_facePicture; }
    const QImage& ChartPicture() const { return m_chartPicture; }
    bool IsSaveAsEnabled() const;
    // The remote analysis's progress window and what it keeps of the server's result.
    CProgressDlg* Progress() const { return m_progress; }
    const CRemoteAnalysis& Remote() const { return m_remote; }
    // Rectangles of the face and the chart picture in the dialog.
    static QRect FaceRect();
    static QRect ChartRect();

    // The pause after each finger's redraw; tests set 0.
    static constexpr int kFingerPauseMs = 10;
    static void SetFingerPause(int ms);

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The save-file dialog; empty when the operator cancels. Tests replace it.
    virtual QString ChooseSavePath();

    // Remote analysis: "Start" in remote mode, and the fetch of a waiting result on
    // opening (for the record whose result is waiting only).
    void StartRemoteAnalysis();
    bool FetchRemoteResult();
    void UnpackRemoteResult();

private:
    void LoadPicture(QImage& picture, const QString& path);
    void RunAnalysis();
    void FinishRun();
    void ShowFinger(int finger, bool refused);
    void SyncList();
    // The list shows `lines`, the last one selected.
    void SyncList(const QStringList& lines);
    void RedrawNow();
    // The remote job of the current record; empty, or why there is none.
    QString PrepareRemoteJob(RemoteJob& job) const;
    void EndRunAfterError(const QString& what);

    QImage m_facePicture;
    QImage m_chartPicture;
    CAnalysisRun m_run;                 // prints, maps and the run's results
    TestResult m_test;                  // questionnaire values; absent: -10000
    CGrayImage* m_printView = nullptr;  // the print being analysed, 256 x 288
    CGrayImageEx* m_mapView = nullptr;  // its ridge map, 128 x 192
    std::array<CDibImage*, kFingerCount> m_cardImages{};
    CRecordStore m_store{QString()};
    QListWidget* m_list = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_exitButton = nullptr;
    QPushButton* m_saveAsButton = nullptr;
    PrintEncoder m_encoder;
    bool m_initialised = false;
    bool m_running = false;
    bool m_saveAsEnabledByRun = false;

    // The remote analysis: its state word (the worker writes 2 when it ends), the small
    // progress window that watches it, and the server's last result.
    std::atomic<int> m_remoteState{2};
    CProgressDlg* m_progress = nullptr;
    CRemoteAnalysis m_remote;
};

}  // namespace tessa
