// The About box: the program's name and version under a caption that counts the
// local analyses made so far.
#pragma once

#include <QDialog>

namespace tessa {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace tessa
