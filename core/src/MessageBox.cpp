#include "core/MessageBox.h"

#include <cstdio>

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
    if (Handler())
        return Handler()(text, caption, flags);
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    switch (flags & 0xF) {
    case MbYesNo:
    case MbYesNoCancel:
        return IdYes;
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
