/*
 * While a CWaitCursor lives, the wait cursor overrides the normal one, but only when the running
 * application is a GUI one. WaitBlocking holds one while a local event loop runs for `ms`
 * milliseconds with user input excluded.
 */
#include "ui/WaitCursor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QCursor>
#include <QGuiApplication>
#include <QTimer>

namespace tessa {

CWaitCursor::CWaitCursor()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

CWaitCursor::~CWaitCursor()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::restoreOverrideCursor();
}

void WaitBlocking(int ms)
{
    // Zero or negative waits return at once, without a cursor change.
    if (ms <= 0)
        return;
    CWaitCursor wait;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace tessa
