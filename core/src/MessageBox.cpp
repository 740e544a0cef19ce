/*
 * Routes every message box through one replaceable handler, or writes the text to stderr and
 * answers on its own when none is set or the session is ending. MessageBoxRecorder installs a
 * handler that records each text and caption and returns a fixed answer, then restores the
 * previous handler when it is destroyed.
 */
#include "core/MessageBox.h"

#include <cstdio>

#include "core/AppFlags.h"

namespace tessa {
namespace {

MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}

}  // namespace

int ShowMessageBox(const QString& text, const QString& caption, unsigned flags)
{
    const bool ending = IsSessionEnding();
    if (Handler() && !ending)
        return Handler()(text, caption, flags);
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    // At the session's end nobody answers: a question gets the answer that changes nothing.
    switch (flags & 0xF) {
    case MbOkCancel:
        return ending ? IdCancel : IdOk;
    case MbYesNo:
        return ending ? IdNo : IdYes;
    case MbYesNoCancel:
        return ending ? IdCancel : IdYes;
    default:
        return IdOk;
    }
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    MessageBoxHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

MessageBoxRecorder::MessageBoxRecorder(int answer_) : answer(answer_)
{
    // The lambda captures this, so the recorder must outlive any call made while it is installed.
    // Recorders restore correctly only when destroyed in reverse order of creation.
    m_previous = SetMessageBoxHandler([this](const QString& text, const QString& caption, unsigned) {
        texts << text;
        captions << caption;
        return answer;
    });
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    SetMessageBoxHandler(std::move(m_previous));
}

}  // namespace tessa
