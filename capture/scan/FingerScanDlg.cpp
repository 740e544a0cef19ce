/*
 * Keeps its state in a CScanSession and mirrors it: ShowMembers copies session values into the
 * controls, the handlers write edits back or call session methods, and ShowControlStates applies
 * the states the session computes. The constructor builds the controls; OnInitDialog runs once, on
 * first show, to settle the scanner kind, load the record, fill the finger list and start the
 * scanner and the sensor poll. Deferred work runs on QTimers indexed by timer number, most of them
 * one-shot: the finger selection, the step to the next finger, preview redraw, focus and health.
 * Scans come from the scanner control (or a test source) or from a file cut out in CDlgImgScan.
 * AfterScan turns the session's result into preview, view and finger updates. The preview points
 * into a finger image's pixel memory, so it is cleared before anything that may free that memory.
 */
#include "scan/FingerScanDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/CNumber.h"
#include "core/Language.h"
#include "core/TessaDoc.h"
#include "image/FingerImages.h"
#include "scan/DlgImgScan.h"
#include "scan/ScanHealth.h"
#include "scan/ScanTimings.h"
#include "scanners/LMMultiScan.h"
#include "scanners/ScannerKinds.h"
#include "scanners/ZkEngine.h"
#include "widgets/GrayImage.h"

namespace tessa {

// One set of delays for every dialog in the process, built on first call; StartTimer calls read
// their milliseconds from it.
ScanTimings& ScanDialogTimings()
{
    static ScanTimings timings;
    return timings;
}

namespace {

// 315 x 294 dialog units of the 8-point dialog font.
constexpr int kDialogWidth = 472;
constexpr int kDialogHeight = 478;
// Must agree with the 64 * 64 size of m_placeholder, which UpdatePreview hands over as a 64 x 64
// image.
constexpr int kPlaceholderSide = 64;
constexpr uint8_t kPlaceholderGrey = 128;
// The radio of kind k has id kFirstRadio + k; OnKindClicked subtracts it back, so radio 1103 gives
// kind 3.
constexpr int kFirstRadio = 1100;
constexpr int kFingerCount = 10;

// Each number is an index into m_timers; index 0 is left unused and rejected by StartTimer.
enum TimerId { kTimerPreview = 1, kTimerSelection = 2, kTimerFocus = 3, kTimerNextFinger = 4, kTimerHealth = 5,
               kTimerSensor = 6 };

// The scanner control as the source of scans.
class ScannerControlSource : public IScanSource {
public:
    // Holds only a reference, so the scanner control must exist before this source is made and
    // must outlive it.
    explicit ScannerControlSource(CLMMultiScan& scanner) : m_scanner(scanner) {}
    bool Capture(CDibImage& target) override { return m_scanner.Capture(target); }

private:
    CLMMultiScan& m_scanner;
};

QDateTimeEdit* MakePicker(const QString& format, bool dropDown, QWidget* parent)
{
    auto* picker = new QDateTimeEdit(parent);
    picker->setDisplayFormat(format);
    picker->setCalendarPopup(dropDown);
    picker->setTimeSpec(Qt::LocalTime);
    return picker;
}

// An invalid time leaves the picker as it is. The blocker keeps this programmatic set from
// reaching OnBirthDateChange or OnScanDateChange, which would write the value back into the
// session.
void SetPicker(QDateTimeEdit* picker, const QDateTime& time)
{
    if (!time.isValid())
        return;
    const QSignalBlocker block(picker);
    picker->setDateTime(time);
}

// An unchanged text is not set again, so a field being typed into keeps its cursor and selection
// when ShowMembers runs.
void SetTextIfChanged(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}

// A language text in place of the resource's default; a missing text keeps the default.
template <typename Widget>
void SetLangText(Widget* widget, int id)
{
    const QString text = GetLangText(id);
    if (!text.isEmpty())
        widget->setText(text);
}

}  // namespace

CFingerScanDlg::CFingerScanDlg(QWidget* parent) : QDialog(parent)
{
    m_placeholder.fill(kPlaceholderGrey);
    BuildControls();
    // Made only after BuildControls, because it binds to the scanner control created there.
    m_scannerSource = std::make_unique<ScannerControlSource>(*m_scanner);
    m_healthMeasurement = std::make_unique<CScanHealth>(*this);
    m_session.kind = m_scanner->NormalizeKind();
    // Each timer reports its own number to OnTimer. The timers repeat by default, so the one-shot
    // ones stop themselves there, and timer 0 gets no connection.
    for (int id = 1; id < static_cast<int>(m_timers.size()); ++id)
        connect(&m_timers[id], &QTimer::timeout, this, [this, id] { OnTimer(id); });
}

CFingerScanDlg::~CFingerScanDlg()
{
    // Stops every timer before the members that their handlers use are destroyed.
    for (QTimer& timer : m_timers)
        timer.stop();
    // The preview never outlives the pixels it shows.
    m_preview->SetPixels(nullptr);
}

void CFingerScanDlg::BuildControls()
{
    setWindowTitle(QStringLiteral("Personal information"));
    resize(kDialogWidth, kDialogHeight);
    auto* top = new QVBoxLayout(this);

    auto* person = new QGridLayout;
    m_labels[0] = new QLabel(QStringLiteral("Name"), this);
    m_labels[1] = new QLabel(QStringLiteral("Date of birth"), this);
    m_labels[2] = new QLabel(QStringLiteral("Scan date"), this);
    m_name = new QLineEdit(this);
    m_birth = MakePicker(QStringLiteral("dd-MM-yyyy"), true, this);
    m_scanDay = MakePicker(QStringLiteral("dd-MM-yyyy"), true, this);
    m_scanTime = MakePicker(QStringLiteral("HH:mm:ss"), false, this);
    m_current = new QPushButton(QStringLiteral("Current"), this);
    person->addWidget(m_labels[0], 0, 0);
    person->addWidget(m_name, 0, 1, 1, 4);
    person->addWidget(m_labels[1], 1, 0);
    person->addWidget(m_birth, 1, 1);
    person->addWidget(m_labels[2], 2, 0);
    person->addWidget(m_scanDay, 2, 1);
    person->addWidget(m_scanTime, 2, 2);
    person->addWidget(m_current, 2, 3);
    person->setColumnStretch(4, 1);
    top->addLayout(person);

    auto* pictures = new QHBoxLayout;
    // The list has kFingerListRows rows. Only the rows named in kFingerRow stand for fingers;
    // OnInitDialog marks the others with -1.
    m_list = new QTableWidget(kFingerListRows, 1, this);
    m_list->horizontalHeader()->hide();
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab, Shift+Tab and Ctrl+Tab belong to the dialog; the arrow keys move the finger.
    m_list->setTabKeyNavigation(false);
    m_list->setShowGrid(true);
    m_list->setFixedWidth(150);
    m_scanner = new CLMMultiScan(this);
    m_scanner->setMinimumSize(130, 195);
    m_preview = new CGrayImage(Qt::black, this);
    m_preview->setMinimumSize(130, 195);
    pictures->addWidget(m_list);
    pictures->addWidget(m_scanner, 1);
    pictures->addWidget(m_preview, 1);
    top->addLayout(pictures, 1);

    auto* kindsBox = new QGroupBox(this);
    auto* kindsRow = new QHBoxLayout(kindsBox);
    m_kinds = new QButtonGroup(this);
    // One radio per scanner kind. ShowMembers, OnInitDialog and OnKindClicked reach these radios
    // as kFirstRadio + kind.
    for (int kind = 0; kind < kScannerKindCount; ++kind) {
        const ScannerKindInfo* info = GetScannerKindInfo(kind);
        auto* radio = new QRadioButton(QString::fromLatin1(info->name), kindsBox);
        m_kinds->addButton(radio, info->radioId);
        kindsRow->addWidget(radio);
    }
    kindsRow->addStretch();
    top->addWidget(kindsBox);

    auto* scanRow = new QHBoxLayout;
    m_sensor = new QCheckBox(QStringLiteral("Sensor is activated"), this);
    m_scanNumber = new QLineEdit(this);
    m_scanNumber->setReadOnly(true);
    m_scanNumber->setFixedWidth(36);
    m_scanCount = new QLineEdit(this);
    m_scanCount->setFixedWidth(36);
    // Digits only, and an empty text is allowed; the session parses and clamps the number.
    m_scanCount->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    m_scan = new QPushButton(QStringLiteral("Scan"), this);
    m_load = new QPushButton(QStringLiteral("Load..."), this);
    m_dpi = new QLineEdit(this);
    m_dpi->setFixedWidth(48);
    m_dpi->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    m_dpiLabel = new QLabel(QStringLiteral("dpi"), this);
    scanRow->addWidget(m_sensor);
    scanRow->addStretch();
    scanRow->addWidget(m_scanNumber);
    scanRow->addWidget(new QLabel(QStringLiteral("/"), this));
    scanRow->addWidget(m_scanCount);
    scanRow->addWidget(m_scan);
    scanRow->addWidget(m_load);
    scanRow->addWidget(m_dpi);
    scanRow->addWidget(m_dpiLabel);
    top->addLayout(scanRow);

    auto* bottomRow = new QHBoxLayout;
    m_health = new QPushButton(QStringLiteral("Health"), this);
    m_health->setCheckable(true);
    m_health3D = new QPushButton(QStringLiteral("Health3D"), this);
    m_health3D->setCheckable(true);
    m_exit = new QPushButton(QStringLiteral("Exit"), this);
    bottomRow->addWidget(m_health);
    bottomRow->addWidget(m_health3D);
    bottomRow->addStretch();
    bottomRow->addWidget(m_exit);
    top->addLayout(bottomRow);

    // Enter never closes this dialog: no button is a default one.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    setTabOrder(m_name, m_birth);

    // Each widget's object name is its dialog id in decimal, which is what Control(id) looks up.
    const std::pair<QWidget*, int> ids[] = {
        {m_name, 1013},     {m_birth, 1015},      {m_scanDay, 1016},  {m_scanTime, 1017}, {m_current, 1045},
        {m_list, 1037},     {m_scanner, 1039},    {m_preview, 1038},  {m_sensor, 1024},   {m_scanNumber, 1219},
        {m_scanCount, 1218}, {m_scan, 1002},      {m_load, 1003},     {m_dpi, 1217},      {m_dpiLabel, 1216},
        {m_exit, 2},        {m_health, 1204},     {m_health3D, 1205}, {m_labels[0], 1211}, {m_labels[1], 1212},
        {m_labels[2], 1213},
    };
    for (const auto& [widget, id] : ids)
        widget->setObjectName(QString::number(id));
    for (QAbstractButton* radio : m_kinds->buttons())
        radio->setObjectName(QString::number(m_kinds->id(radio)));

    // textEdited fires only for the user's typing and not for setText in ShowMembers, so writing
    // the session back to the controls does not loop.
    connect(m_name, &QLineEdit::textEdited, this, &CFingerScanDlg::OnNameChange);
    connect(m_birth, &QDateTimeEdit::dateTimeChanged, this, &CFingerScanDlg::OnBirthDateChange);
    connect(m_scanDay, &QDateTimeEdit::dateTimeChanged, this, &CFingerScanDlg::OnScanDateChange);
    connect(m_scanTime, &QDateTimeEdit::dateTimeChanged, this, &CFingerScanDlg::OnScanDateChange);
    connect(m_current, &QPushButton::clicked, this, &CFingerScanDlg::OnCurrentDate);
    connect(m_list, &QTableWidget::itemSelectionChanged, this, &CFingerScanDlg::OnFingerListChanged);
    connect(m_sensor, &QCheckBox::clicked, this, &CFingerScanDlg::OnSensorSwitch);
    connect(m_scanCount, &QLineEdit::textEdited, this, &CFingerScanDlg::OnScanCountChange);
    // The typed dpi goes into the session first; ApplyScannerKind then reshows the members and the
    // control states that depend on it.
    connect(m_dpi, &QLineEdit::textEdited, this, [this] {
        m_session.dpiText = m_dpi->text();
        ApplyScannerKind();
    });
    connect(m_scan, &QPushButton::clicked, this, &CFingerScanDlg::OnScan);
    connect(m_load, &QPushButton::clicked, this, &CFingerScanDlg::OnLoadImage);
    connect(m_exit, &QPushButton::clicked, this, &CFingerScanDlg::OnExit);
    connect(m_health, &QPushButton::clicked, this, &CFingerScanDlg::OnHealth);
    connect(m_health3D, &QPushButton::clicked, this, &CFingerScanDlg::OnHealth3D);
    connect(m_kinds, &QButtonGroup::idClicked, this, &CFingerScanDlg::OnKindClicked);
    // Lets eventFilter see the scan number field gaining focus.
    m_scanNumber->installEventFilter(this);
}

QWidget* CFingerScanDlg::Control(int id) const
{
    // findChild returns the first child with that object name, or null when none has it.
    return findChild<QWidget*>(QString::number(id));
}

void CFingerScanDlg::showEvent(QShowEvent* event)
{
    // Runs before the base showEvent, so the controls are filled when the dialog first appears;
    // m_initRun makes later shows skip it.
    OnInitDialog();
    QDialog::showEvent(event);
}

void CFingerScanDlg::OnInitDialog()
{
    if (m_initRun)
        return;
    m_initRun = true;

    // The fingerprint engine kind needs an installed engine and its control 1040.
    bool zkControl = false;
    // Reuses an engine control window if one already exists and creates it otherwise.
    // UniqueConnection keeps a single connection when the control was connected before.
    if (IsZkEngineInstalled()) {
        CZKFPEngX& control = m_scanner->GetZkEngine().GetControl();
        zkControl = control.HasWindow()
                    || control.Create(QLatin1String(kZkClassId), QString(), CZKFPEngX::kVisible, 0, 0, 0, 0, this,
                                      kZkControlId);
        if (zkControl)
            connect(&control, &CZKFPEngX::ImageEvent, this, &CFingerScanDlg::OnZkImage, Qt::UniqueConnection);
        // The scanner switches to the engine kind whenever the engine is installed, even when the
        // control could not be made; InitialScannerKind settles the session's kind below.
        m_scanner->SetKind(kKindZk);
    }
    if (!zkControl)
        m_kinds->button(kFirstRadio + kKindZk)->setEnabled(false);
    // These three kinds can never be picked here, and the fingerprint ID kind is also hidden.
    for (int kind : {kKindFingerId, kKindCorona, kKindLm21})
        m_kinds->button(kFirstRadio + kind)->setEnabled(false);
    m_kinds->button(kFirstRadio + kKindFingerId)->hide();
    m_session.kind = InitialScannerKind(m_session.kind, zkControl);

    LoadRecord();

    const QStringList rows = FingerListRowTexts();
    {
        // Filling the rows and selecting the current finger must not reach OnFingerListChanged.
        const QSignalBlocker block(m_list);
        for (int row = 0; row < kFingerListRows; ++row) {
            auto* item = new QTableWidgetItem(rows.value(row));
            // -1 marks a row that stands for no finger. Selecting such a row sets currentFinger to
            // -1, and the preview then shows the grey placeholder.
            item->setData(Qt::UserRole, -1);
            m_list->setItem(row, 0, item);
            m_list->setRowHeight(row, m_list->fontMetrics().height() + 2);
        }
        for (int j = 0; j < kFingerCount; ++j) {
            QTableWidgetItem* item = m_list->item(kFingerRow[static_cast<size_t>(j)], 0);
            item->setData(Qt::UserRole, j);
            if (j == m_session.currentFinger) {
                m_list->selectRow(kFingerRow[static_cast<size_t>(j)]);
                m_list->setCurrentItem(item);
            }
        }
    }

    // The scanner is started before its sensor state is read.
    m_scanner->Start();
    m_session.sensorCheck = m_scanner->GetSensorActive() ? 1 : 0;
    m_sensor->setEnabled(m_scanner->HasSensorSwitch());
    m_health->setEnabled(m_session.kind == kKindLmUsb);
    m_health3D->setEnabled(m_session.kind == kKindLmUsb);

    ResetScans();

    // Set only now: UpdatePreview, OnFingerListChanged and the focus filter do nothing until this
    // is true.
    m_initialised = true;
    UpdatePreview();
    SetTexts();
    // A repeating timer, since OnTimer does not kill it; it keeps the checkbox in step with the
    // hardware.
    StartTimer(kTimerSensor, ScanDialogTimings().sensorPoll);

    // Last, so the settled kind reaches the scanner and all members and control states are shown
    // from it.
    ApplyScannerKind();
    m_name->setFocus();
}

void CFingerScanDlg::LoadRecord()
{
    // Without a document the session keeps its values, and the controls still show them.
    if (const CTessaDoc* doc = GetTessaDoc())
        m_session.LoadRecord(*doc);
    ShowMembers();
}

void CFingerScanDlg::ShowMembers()
{
    SetTextIfChanged(m_name, m_session.name);
    SetPicker(m_birth, m_session.birth);
    SetPicker(m_scanDay, m_session.scanDate);
    SetPicker(m_scanTime, m_session.scanDate);
    if (QAbstractButton* radio = m_kinds->button(kFirstRadio + m_session.kind)) {
        radio->setChecked(true);
    } else if (QAbstractButton* checked = m_kinds->checkedButton()) {
        // A kind without a radio shows none checked.
        m_kinds->setExclusive(false);
        checked->setChecked(false);
        m_kinds->setExclusive(true);
    }
    m_sensor->setChecked(m_session.sensorCheck != 0);
    SetTextIfChanged(m_scanNumber, QString::number(m_session.cycle.currentScan));
    SetTextIfChanged(m_scanCount, m_session.cycle.scanCountText);
    SetTextIfChanged(m_dpi, m_session.dpiText);
}

void CFingerScanDlg::ShowControlStates()
{
    const ScanControlStates states = m_session.ControlStates();
    m_scan->setEnabled(states.scanEnabled);
    m_load->setVisible(states.fileControlsShown);
    m_dpi->setVisible(states.fileControlsShown);
    m_dpiLabel->setVisible(states.fileControlsShown);
    m_load->setEnabled(states.loadEnabled);
}

void CFingerScanDlg::ApplyScannerKind()
{
    // The kind must be set first, because the sensor state and switch read next belong to it.
    m_scanner->SetKind(m_session.kind);
    m_session.sensorCheck = m_scanner->GetSensorActive() ? 1 : 0;
    m_sensor->setEnabled(m_scanner->HasSensorSwitch());
    m_health->setEnabled(m_session.kind == kKindLmUsb);
    m_health3D->setEnabled(m_session.kind == kKindLmUsb);
    m_session.StoreKind();
    ShowMembers();
    ShowControlStates();
}

void CFingerScanDlg::OnKindClicked(int radioId)
{
    m_session.kind = radioId - kFirstRadio;
    ApplyScannerKind();
}

void CFingerScanDlg::OnCurrentDate()
{
    // The session is set directly and the pickers are updated with their signals blocked, so
    // OnScanDateChange does not run as well.
    const QDateTime now = QDateTime::currentDateTime();
    m_session.SetScanDate(now);
    SetPicker(m_scanDay, now);
    SetPicker(m_scanTime, now);
}

void CFingerScanDlg::OnNameChange()
{
    m_session.SetName(m_name->text());
}

void CFingerScanDlg::OnBirthDateChange()
{
    m_session.SetBirthDate(m_birth->dateTime());
}

void CFingerScanDlg::OnScanDateChange()
{
    // The scan moment joins the day picker's date with the time picker's time.
    m_session.SetScanDate(QDateTime(m_scanDay->date(), m_scanTime->time()));
}

void CFingerScanDlg::OnSensorSwitch()
{
    m_session.sensorCheck = m_sensor->isChecked() ? 1 : 0;
    // The box first asks for its new state, then shows what the scanner reports. If the switch is
    // refused, the box goes back.
    m_scanner->SetSensorSwitch(m_session.sensorCheck != 0);
    m_session.sensorCheck = m_scanner->GetSensorActive() ? 1 : 0;
    m_sensor->setChecked(m_session.sensorCheck != 0);
    // After the focusScan delay the Scan button takes the focus.
    StartTimer(kTimerFocus, ScanDialogTimings().focusScan);
}

void CFingerScanDlg::OnFingerListChanged()
{
    // Deferred: each change restarts the timer, so only the last selection made within the
    // listChange delay is handled.
    if (m_initialised)
        StartTimer(kTimerSelection, ScanDialogTimings().listChange);
}

void CFingerScanDlg::ClearPreview()
{
    m_preview->SetPixels(nullptr);
    m_preview->SetImageSize(0, 0);
}

void CFingerScanDlg::UpdatePreview()
{
    if (!m_initialised)
        return;
    const int f = m_session.currentFinger;
    // A negative finger shows the grey placeholder. Otherwise only a non-null 8-bit image is
    // shown, and anything else empties the preview.
    if (f < 0) {
        m_preview->SetPixels(m_placeholder.data());
        m_preview->SetImageSize(kPlaceholderSide, kPlaceholderSide);
    } else {
        // The session may hold no finger images, and then the preview is cleared.
        CDibImage* image = m_session.images ? m_session.images->GetFingerImage(f) : nullptr;
        if (image && !image->IsNull() && image->GetBPP() == 8) {
            m_preview->SetPixels(GetImageBits(*image));
            m_preview->SetImageSize(image->GetWidth(), image->GetHeight());
        } else {
            ClearPreview();
        }
    }
    // The preview is not repainted at once; the redraw is left to the preview timer.
    SchedulePreviewRedraw();
}

void CFingerScanDlg::UpdateAllViews()
{
    // A view may reload the card's finger images and so free the pixel memory that the
    // preview shows: the preview lets go of it first and takes the image anew after.
    ClearPreview();
    if (CTessaDoc* doc = GetTessaDoc())
        doc->UpdateAllViews(nullptr, 0);
    UpdatePreview();
}

void CFingerScanDlg::SchedulePreviewRedraw()
{
    StartTimer(kTimerPreview, ScanDialogTimings().previewRedraw);
}

void CFingerScanDlg::SetTexts()
{
    const QString title = GetLangText(2301);
    if (!title.isEmpty())
        setWindowTitle(title);
    SetLangText(m_current, 2310);
    SetLangText(m_labels[0], 2201);
    SetLangText(m_labels[1], 2202);
    SetLangText(m_labels[2], 2203);
    SetLangText(m_sensor, 2311);
    SetLangText(m_scan, 2312);
    SetLangText(m_exit, 2313);
    SetLangText(m_health, 2314);
    SetLangText(m_health3D, 2315);
    SetLangText(m_load, 2316);
    SetLangText(m_kinds->button(kFirstRadio + kKindFile), 2317);
}

void CFingerScanDlg::StartTimer(int id, int milliseconds)
{
    // Numbers outside 1 to 6 are ignored. Starting a running timer restarts it with the new
    // interval.
    if (id <= 0 || id >= static_cast<int>(m_timers.size()))
        return;
    m_timers[id].start(milliseconds);
}

void CFingerScanDlg::KillTimer(int id)
{
    if (id > 0 && id < static_cast<int>(m_timers.size()))
        m_timers[id].stop();
}

bool CFingerScanDlg::IsTimerActive(int id) const
{
    return id > 0 && id < static_cast<int>(m_timers.size()) && m_timers[id].isActive();
}

void CFingerScanDlg::OnTimer(int id)
{
    switch (id) {
    case kTimerPreview:
        // Each one-shot case stops its timer before acting, so the action may start it again.
        KillTimer(id);
        m_preview->repaint();
        break;
    case kTimerSelection:
        KillTimer(id);
        OnFingerSelection();
        break;
    case kTimerFocus:
        KillTimer(id);
        m_scan->setFocus();
        break;
    case kTimerNextFinger:
        KillTimer(id);
        SelectNextFinger();
        break;
    case kTimerHealth:
        KillTimer(id);
        m_healthMeasurement->OnTimer5();
        break;
    // The sensor timer is not stopped here and keeps polling.
    case kTimerSensor:
        OnSensorTimer();
        break;
    default:
        break;
    }
}

void CFingerScanDlg::OnFingerSelection()
{
    const QList<QTableWidgetItem*> selected = m_list->selectedItems();
    if (!selected.isEmpty()) {
        // Selecting the current finger's row again changes nothing.
        const int d = selected.first()->data(Qt::UserRole).toInt();
        if (d != m_session.currentFinger) {
            m_session.currentFinger = d;
            UpdatePreview();
        }
    }
    // The scan count starts over on every handled selection, even when the same finger is selected
    // again.
    ResetScans();
}

void CFingerScanDlg::SelectNextFinger()
{
    // Wraps around: after finger 9 comes finger 0.
    const int next = (m_session.currentFinger + 1) % kFingerCount;
    const int row = kFingerRow[static_cast<size_t>(next)];
    m_list->clearSelection();
    // Selecting the row fires OnFingerListChanged, which starts the selection timer with
    // listChange. The StartTimer call below restarts that same timer with nextFingerSelect, and
    // that delay is the one that holds.
    m_list->selectRow(row);
    m_list->setCurrentCell(row, 0);
    m_list->setFocus();
    StartTimer(kTimerSelection, ScanDialogTimings().nextFingerSelect);
}

void CFingerScanDlg::OnSensorTimer()
{
    // Only scanners with a sensor switch are polled, and the checkbox changes only when the state
    // differs.
    if (!m_scanner->HasSensorSwitch())
        return;
    const int active = m_scanner->GetSensorActive() ? 1 : 0;
    if (active != m_session.sensorCheck) {
        m_session.sensorCheck = active;
        m_sensor->setChecked(active != 0);
    }
}

void CFingerScanDlg::ResetScans()
{
    m_session.cycle.ResetScans();
    ShowMembers();
}

void CFingerScanDlg::OnScanCountChange()
{
    // The typed text is stored first, so the ShowMembers inside ApplyScannerKind writes back the
    // same text. When ApplyScanCount returns false, the controls are left as they are.
    m_session.cycle.scanCountText = m_scanCount->text();
    ApplyScannerKind();
    if (!m_session.ApplyScanCount())
        return;
    ShowMembers();
    // The clamped count is shown: the buttons follow it.
    ShowControlStates();
}

void CFingerScanDlg::OnScanNumberFocus()
{
    ResetScans();
    m_scan->setFocus();
}

void CFingerScanDlg::OnScan()
{
    // A test source, when set, replaces the scanner control.
    IScanSource& source = m_sourceOverride ? *m_sourceOverride : *m_scannerSource;
    // The session is given ClearPreview to call, so the preview can let go of the finger image's
    // pixels before the session changes them.
    AfterScan(m_session.Scan(source, [this] { ClearPreview(); }));
}

void CFingerScanDlg::OnLoadImage()
{
    const int f = m_session.currentFinger;
    // Only a row that stands for a finger can take a loaded image.
    if (f < 0 || f >= kFingerCount)
        return;
    QString path;
    // A test chooser replaces the file dialog, and an empty path means nothing was chosen.
    if (m_chooseFile) {
        path = m_chooseFile();
    } else {
        QFileDialog question(this);
        question.setFileMode(QFileDialog::ExistingFile);
        question.setAcceptMode(QFileDialog::AcceptOpen);
        question.setDefaultSuffix(QStringLiteral("bmp"));
        question.setNameFilters(FileDialogFilters(GetLangText(2318)));
        if (question.exec() == QDialog::Accepted && !question.selectedFiles().isEmpty())
            path = question.selectedFiles().first();
    }
    if (path.isEmpty())
        return;
    // Takes the dpi from the session's text. With no readable picture, or a dpi not above 0, the
    // cut-out has no source and nothing more happens.
    CDlgImgScan cutOut(nullptr, path, ReadInt(m_session.dpiText));
    cutOut.SetTitle(FingerTitle(f));
    if (!cutOut.HasSource())
        return;
    // Cancel, or an empty cut-out, leaves the finger unchanged.
    const bool accepted = m_runCutOut ? m_runCutOut(cutOut) : cutOut.exec() == QDialog::Accepted;
    if (!accepted || cutOut.Result().IsNull())
        return;
    AfterScan(m_session.TakeImage(cutOut.Result(), [this] { ClearPreview(); }));
}

void CFingerScanDlg::AfterScan(CScanSession::ScanResult result)
{
    using Result = CScanSession::ScanResult;
    // An ignored scan or one without an image changes nothing on screen.
    if (result == Result::Ignored || result == Result::NoImage)
        return;
    UpdatePreview();
    // Both a completed write and a failed one refresh the views; only a completed one goes on to
    // the next finger after the nextFinger delay.
    if (result == Result::Completed || result == Result::WriteFailed) {
        UpdateAllViews();
        // After a failed write the dialog stays on this finger.
        if (result == Result::Completed)
            StartTimer(kTimerNextFinger, ScanDialogTimings().nextFinger);
    }
    // Repaints the dialog, then shows the session's members, such as the new scan number.
    repaint();
    ShowMembers();
}

void CFingerScanDlg::OnZkImage()
{
    m_scanner->GetZkEngine().OnImageReceived();
}

void CFingerScanDlg::OnHealth()
{
    m_healthMeasurement->OnHealth();
}

void CFingerScanDlg::OnHealth3D()
{
    m_healthMeasurement->OnHealth3D();
}

void CFingerScanDlg::OnExit()
{
    // m_leaving makes the Exit button and reject (Esc, the close box) run the leaving steps only
    // once.
    if (m_leaving)
        return;
    m_leaving = true;
    m_healthMeasurement->OnExit();
    m_scanner->Stop();
    m_session.SaveIfDirty();
    for (QTimer& timer : m_timers)
        timer.stop();
    // Calls the base reject directly, not this class's override, so OnExit is not entered again.
    QDialog::reject();
}

void CFingerScanDlg::reject()
{
    OnExit();
}

void CFingerScanDlg::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter are consumed here so that they never close the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CFingerScanDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Focus entering the scan number field starts the scans over and sends the focus to Scan, but
    // only once the dialog is initialised.
    if (watched == m_scanNumber && event->type() == QEvent::FocusIn && m_initialised)
        OnScanNumberFocus();
    return QDialog::eventFilter(watched, event);
}

}  // namespace tessa
