#include "DisplayCheck.h"

#include <QMutex>

#include <cstdio>
#include <cstdlib>

namespace {

// The plugin may speak from a thread of its own while it starts.
QMutex heldLock;

} // namespace

DisplayCheck::DisplayCheck()
{
    s_previous = qInstallMessageHandler(&DisplayCheck::hold);
}

DisplayCheck::~DisplayCheck()
{
    passed();
}

void DisplayCheck::passed()
{
    if (!s_previous)
        return;
    qInstallMessageHandler(s_previous);
    const QMutexLocker locker(&heldLock);
    for (const Message &message : std::as_const(s_held))
        s_previous(message.type, QMessageLogContext(nullptr, 0, nullptr, message.category.constData()),
                   message.text);
    s_held.clear();
    s_previous = nullptr;
}

// Qt's only fatal message while its application object starts is the one
// that no platform plugin could.
void DisplayCheck::hold(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QMutexLocker locker(&heldLock);
    if (type != QtFatalMsg) {
        s_held.append({type, QByteArray(context.category), text});
        return;
    }
    QStringList said;
    for (const Message &message : std::as_const(s_held))
        said << message.text;
    std::fprintf(stderr, "kestrano: %s\n", qPrintable(reason(said)));
    std::fflush(stderr);
    // Not exit(): the application object is half built, and its destructors must not run.
    std::_Exit(1);
}
