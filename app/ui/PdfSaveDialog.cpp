/*
 * Builds the PDF save dialog: a path edit with a Browse button and Save and Cancel, plus a
 * listener that can fill in the path from outside and trigger the save. Save hands the path to the
 * caller's writer and closes the dialog only after the writer succeeds, recording the path that
 * RunPdfSaveDialog returns.
 */
#include "ui/PdfSaveDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/PdfSaveChannel.h"

namespace tessa {

QString RunPdfSaveDialog(QWidget* owner, const QString& suggestedPath, const PdfWriter& write)
{
    CPdfSaveDialog dialog(owner, suggestedPath, write);
    dialog.exec();
    // Empty unless a save succeeded, so a cancelled or closed dialog yields an empty path.
    return dialog.GetSavedPath();
}

QString CPdfSaveDialog::Title()
{
    return QStringLiteral("doPDF - Save PDF file");
}

CPdfSaveDialog::CPdfSaveDialog(QWidget* parent, const QString& suggestedPath, PdfWriter write)
    : QDialog(parent), m_write(std::move(write))
{
    setWindowTitle(Title());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Save the PDF file as:"), this));

    auto* row = new QHBoxLayout;
    m_edit = new QLineEdit(suggestedPath, this);
    m_edit->setMinimumWidth(360);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
    // Not auto-default, so Enter in the edit presses Save rather than Browse.
    browse->setAutoDefault(false);
    row->addWidget(m_edit, 1);
    row->addWidget(browse);
    layout->addLayout(row);

    auto* buttons = new QDialogButtonBox(this);
    m_saveButton = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    m_saveButton->setDefault(true);
    layout->addWidget(buttons);

    // Save stays disabled while the edit is empty; the check runs once now for the suggested path,
    // then on each edit.
    const auto updateSave = [this] { m_saveButton->setEnabled(!m_edit->text().isEmpty()); };
    updateSave();
    connect(m_edit, &QLineEdit::textChanged, this, updateSave);
    connect(browse, &QPushButton::clicked, this, &CPdfSaveDialog::OnBrowse);
    connect(m_saveButton, &QPushButton::clicked, this, &CPdfSaveDialog::Save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_listener = new CPdfSaveListener(this);
    connect(m_listener, &CPdfSaveListener::Received, this, &CPdfSaveDialog::OnReceived);
}

CPdfSaveDialog::~CPdfSaveDialog() = default;

QString CPdfSaveDialog::GetPath() const
{
    return m_edit->text();
}

bool CPdfSaveDialog::IsListening() const
{
    return m_listener->IsListening();
}

void CPdfSaveDialog::Save()
{
    const QString path = m_edit->text();
    // Once a path is saved, later calls (a Save click or a queued save from the listener) write
    // nothing again.
    if (path.isEmpty() || !m_write || !m_savedPath.isEmpty())
        return;
    // A failed write leaves the dialog open, with the path still editable, for another attempt.
    if (!m_write(path))
        return;
    m_savedPath = path;
    accept();
}

void CPdfSaveDialog::OnReceived(const QString& path, int command)
{
    m_edit->setText(path);
    m_edit->selectAll();
    // Saved from the event loop: the sender has had its answer, and a message box
    // that the write may show does not run inside the socket's handler.
    if (command == kPdfSaveCommand)
        QMetaObject::invokeMethod(this, &CPdfSaveDialog::Save, Qt::QueuedConnection);
}

void CPdfSaveDialog::OnBrowse()
{
    const QString path =
        QFileDialog::getSaveFileName(this, Title(), m_edit->text(), QStringLiteral("PDF files (*.pdf)"));
    if (!path.isEmpty())
        m_edit->setText(path);
}

}  // namespace tessa
