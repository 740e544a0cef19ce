// The program's real message box behind tessa::ShowMessageBox.
#pragma once

#include <QMessageBox>
#include <QString>

namespace tessa {

QMessageBox::StandardButtons MessageBoxButtons(unsigned flags);
QMessageBox::Icon MessageBoxIcon(unsigned flags);
// The MessageBoxResult of the button that closed the box.
int MessageBoxResultOf(QMessageBox::StandardButton button);

// Makes `box` at least as wide as its caption needs beside the title bar's buttons.
void FitMessageBoxToCaption(QMessageBox& box);

// Shows a modal QMessageBox (caption "Tessivo" when empty). Without an application
// object, or off the GUI thread, the text goes to stderr and the first button answers.
int ShowQtMessageBox(const QString& text, const QString& caption, unsigned flags);

}  // namespace tessa
