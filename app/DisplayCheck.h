#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Starting Qt's platform plugin can fail: no display, or no plugin for the
// display there is. Qt then aborts the program with advice to reinstall it,
// which helps no one. From its construction until passed(), a DisplayCheck
// turns that failure into one line that says which display was tried and
// what is missing, and exit status 1. What Qt says on the way is held back
// meanwhile, and passed on once the plugin has started.
class DisplayCheck
{
public:
    DisplayCheck();
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck &) = delete;
    DisplayCheck &operator=(const DisplayCheck &) = delete;

    // The platform has started: Qt's messages go their usual way again.
    void passed();

    // Why no window can open, in one line, from what Qt said while its
    // platform plugins failed to start.
    static QString reason(const QStringList &messages);

private:
    struct Message
    {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    static void hold(QtMsgType type, const QMessageLogContext &context, const QString &text);

    static inline QtMessageHandler s_previous = nullptr;
    static inline QList<Message> s_held;
};
