/*
 * Builds the archive-folder dialog in code. One row holds a line edit, filled with the starting
 * path, and a Browse... button; Ok sits right-aligned below it. Ok stays disabled while the edit
 * is empty, and Browse replaces the text only when a folder is chosen. accept hands the edited
 * text to DecideArchiveFolder and stores the decided path only when that decision closes the
 * dialog.
 */
#include "ui/UserDBDirectoryDlg.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Language.h"
#include "shell/ArchiveFolder.h"
#include "ui/Desktop.h"

namespace tessa {
namespace {

// Text ids looked up through GetLangText for the caption, Browse... and Ok.
constexpr int kCaptionText = 2001;
constexpr int kBrowseText = 5103;
constexpr int kOkText = 5100;

}  // namespace

CUserDBDirectoryDlg::CUserDBDirectoryDlg(const QString& path, QWidget* parent) : QDialog(parent), m_path(path)
{
    setWindowTitle(GetLangText(kCaptionText));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    m_edit = new QLineEdit(path, this);
    m_edit->setMinimumWidth(360);
    m_browse = new QPushButton(GetLangText(kBrowseText), this);
    // Keeps Enter from pressing Browse... while it has focus, so that Enter goes to Ok, the
    // default button.
    m_browse->setAutoDefault(false);
    row->addWidget(m_edit, 1);
    row->addWidget(m_browse);
    layout->addLayout(row);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = new QPushButton(GetLangText(kOkText), this);
    m_ok->setDefault(true);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);

    connect(m_edit, &QLineEdit::textChanged, this, &CUserDBDirectoryDlg::UpdateOk);
    connect(m_browse, &QPushButton::clicked, this, &CUserDBDirectoryDlg::OnBrowse);
    connect(m_ok, &QPushButton::clicked, this, &CUserDBDirectoryDlg::accept);
    // Sets Ok for the starting path, because filling the edit in its constructor does not pass
    // through the textChanged connection.
    UpdateOk();
}

void CUserDBDirectoryDlg::UpdateOk()
{
    m_ok->setEnabled(!m_edit->text().isEmpty());
}

void CUserDBDirectoryDlg::OnBrowse()
{
    const QString chosen = BrowseForFolder(this, m_edit->text());
    if (!chosen.isEmpty())
        m_edit->setText(chosen);
    UpdateOk();
}

void CUserDBDirectoryDlg::accept()
{
    const ArchiveFolderDecision decision = DecideArchiveFolder(m_edit->text());
    // A decision that does not close leaves the dialog open with the text as typed and m_path
    // unchanged.
    if (!decision.close)
        return;
    m_path = decision.path;
    QDialog::accept();
}

}  // namespace tessa
