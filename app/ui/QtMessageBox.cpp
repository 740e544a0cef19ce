/*
 * Maps the core message-box flags onto a Qt message box and back: the low four bits of the flags
 * pick the buttons, the next four the icon, and the pressed button becomes one of the core result
 * ids. ShowQtMessageBox builds the box, widens it for a long caption and runs it modally; without
 * a widget application, or off its thread, it prints the text to standard error and returns at
 * once.
 */
#include "ui/QtMessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QThread>

#include <cstdio>

#include "core/MessageBox.h"

namespace tessa {

QMessageBox::StandardButtons MessageBoxButtons(unsigned flags)
{
    // Unknown button codes fall back to a lone OK.
    switch (flags & 0xF) {
    case MbOkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MbYesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MbYesNo: return QMessageBox::Yes | QMessageBox::No;
    default: return QMessageBox::Ok;
    }
}

QMessageBox::Icon MessageBoxIcon(unsigned flags)
{
    switch (flags & 0xF0) {
    case MbIconError: return QMessageBox::Critical;
    case MbIconQuestion: return QMessageBox::Question;
    case MbIconWarning: return QMessageBox::Warning;
    case MbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int MessageBoxResultOf(QMessageBox::StandardButton button)
{
    // Any other button counts as OK.
    switch (button) {
    case QMessageBox::Yes: return IdYes;
    case QMessageBox::No: return IdNo;
    case QMessageBox::Cancel: return IdCancel;
    default: return IdOk;
    }
}

void FitMessageBoxToCaption(QMessageBox& box)
{
    // The box sizes itself to its text and buttons; a caption wider than those would be cut
    // in the title bar. A spacer across the layout's columns keeps the room for it (the box
    // recomputes its fixed size from the layout's minimum width).
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const QFontMetrics metrics(box.font());
    // Example: a caption 200 px wide with a 15 px line height reserves 200 + 90 = 290 px.
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 6 * metrics.height();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

int ShowQtMessageBox(const QString& text, const QString& caption, unsigned flags)
{
    const QMessageBox::StandardButtons buttons = MessageBoxButtons(flags);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || QThread::currentThread() != qApp->thread()) {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        // The printed fallback answers Yes when Yes is offered, otherwise OK, so a Yes/No question
        // is taken as Yes.
        return MessageBoxResultOf(buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
    }
    QMessageBox box(MessageBoxIcon(flags), caption.isEmpty() ? QStringLiteral("Tessivo") : caption, text, buttons,
                    QApplication::activeWindow());
    FitMessageBoxToCaption(box);
    return MessageBoxResultOf(static_cast<QMessageBox::StandardButton>(box.exec()));
}

}  // namespace tessa
