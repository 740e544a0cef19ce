// The program's one way to show a message box. The windowed program installs a
// handler that shows a real box; tests install one that records the texts.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tessa {

// Buttons and icons, combined with '|'.
enum MessageBoxFlags : unsigned {
    MbOk = 0x0,
    MbOkCancel = 0x1,
    MbYesNoCancel = 0x3,
    MbYesNo = 0x4,
    MbIconError = 0x10,
    MbIconQuestion = 0x20,
    MbIconWarning = 0x30,
    MbIconInformation = 0x40,
};
// The button that closed the box.
enum MessageBoxResult : int { IdOk = 1, IdCancel = 2, IdYes = 6, IdNo = 7 };

using MessageBoxHandler = std::function<int(const QString& text, const QString& caption, unsigned flags)>;

// Shows text with the caption (the program's name when empty); returns the button.
// Without a handler the text goes to stderr and the first button is the answer. While
// the session ends nobody answers: the text goes to stderr, and a question is answered
// with Cancel, or No without Cancel.
int ShowMessageBox(const QString& text, const QString& caption = QString(), unsigned flags = MbOk);

// Installs a handler; returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Records every box shown while it lives and answers each with `answer`.
class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(int answer = IdOk);
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    QStringList texts;
    QStringList captions;
    int answer;

private:
    MessageBoxHandler m_previous;
};

}  // namespace tessa
