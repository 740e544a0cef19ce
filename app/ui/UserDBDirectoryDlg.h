// The archive-folder dialog ("Change archive folder..."): a path edit, Browse... and
// Ok. Ok decides as shell/ArchiveFolder.h says; the dialog closes only when that
// decision closes it.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace tessa {

class CUserDBDirectoryDlg : public QDialog {
    Q_OBJECT
public:
    explicit CUserDBDirectoryDlg(const QString& path, QWidget* parent = nullptr);

    // The path chosen, with its trailing '/', after Ok; else the starting path.
    QString GetPath() const { return m_path; }
    QLineEdit* GetEdit() const { return m_edit; }
    QPushButton* GetOkButton() const { return m_ok; }
    QPushButton* GetBrowseButton() const { return m_browse; }

    // Ok (also Enter).
    void accept() override;
    // Browse...: the desktop's folder dialog (ui/Desktop.h).
    void OnBrowse();

private:
    void UpdateOk();

    QString m_path;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_ok = nullptr;
};

}  // namespace tessa
