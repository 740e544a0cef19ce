// The PDF printer's save dialog: asks where a PDF goes, titled "doPDF ...". While it is
// open it also listens for "Tessa /printok <path>" (shell/PdfSaveChannel.h), which fills
// in the path and saves there as if Save had been pressed.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;
class QPushButton;

namespace tessa {

class CPdfSaveListener;

// Writes the PDF to `path`, whole or not at all, and tells the user when it could not;
// true when written.
using PdfWriter = std::function<bool(const QString& path)>;

// Shows the save dialog modally with `suggestedPath` in its path edit. Save calls
// `write` with the edit's path and closes the dialog once it succeeded; a failed write
// keeps the dialog open for another path. Returns the path written, empty when the
// dialog was cancelled.
QString RunPdfSaveDialog(QWidget* owner, const QString& suggestedPath, const PdfWriter& write);

class CPdfSaveDialog : public QDialog {
    Q_OBJECT
public:
    CPdfSaveDialog(QWidget* parent, const QString& suggestedPath, PdfWriter write);
    ~CPdfSaveDialog() override;

    QString GetPath() const;
    // The path written; empty until a save succeeded.
    QString GetSavedPath() const { return m_savedPath; }
    // False when another save dialog of this user holds the "/printok" socket.
    bool IsListening() const;

    // What Save does: nothing for an empty path, else write and close on success.
    void Save();

    // Title of every such dialog; "/printok" looks for this beginning.
    static QString Title();

private:
    void OnReceived(const QString& path, int command);
    void OnBrowse();

    PdfWriter m_write;
    QString m_savedPath;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_saveButton = nullptr;
    CPdfSaveListener* m_listener = nullptr;
};

}  // namespace tessa
