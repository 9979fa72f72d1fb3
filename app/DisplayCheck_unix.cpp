#include "DisplayCheck.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// What one platform plugin's failure means for the user.
QString failure(const QString &plugin, bool missing)
{
    if (plugin == u"wayland"_s) {
        const QString display = qEnvironmentVariable("WAYLAND_DISPLAY", u"wayland-0"_s);
        return missing ? u"the Wayland display %1 needs Qt's Wayland plugin (install qt6-wayland)"_s.arg(display)
                       : u"the Wayland display %1 does not answer"_s.arg(display);
    }
    if (plugin == u"xcb"_s) {
        if (missing)
            return u"the X display needs Qt's X11 plugin (install qt6-qpa-plugins)"_s;
        const QString display = qEnvironmentVariable("DISPLAY");
        return display.isEmpty() ? u"no X display is set (DISPLAY)"_s
                                 : u"the X display %1 does not answer"_s.arg(display);
    }
    return missing ? u"there is no Qt platform plugin \"%1\""_s.arg(plugin)
                   : u"Qt's platform plugin \"%1\" does not start"_s.arg(plugin);
}

// Whether the environment names a display or a platform at all.
bool displayNamed()
{
    for (const char *variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    return false;
}

} // namespace

// Qt names each plugin it tried, in order, as one it could not find (not
// installed) or could not load (found, but its display did not answer).
QString DisplayCheck::reason(const QStringList &messages)
{
    if (!displayNamed())
        return u"no display found: neither DISPLAY nor WAYLAND_DISPLAY is set. "
               "Run it on a desktop, or use kestrano-query."_s;
    static const QRegularExpression attempt(uR"re(Could not (find|load) the Qt platform plugin "([^"]*)")re"_s);
    QStringList failures;
    for (const QString &message : messages) {
        const QRegularExpressionMatch match = attempt.match(message);
        if (match.hasMatch())
            failures << failure(match.captured(2), match.captured(1) == u"find"_s);
    }
    if (failures.isEmpty())
        failures << u"Qt's platform plugin does not start"_s;
    return u"no window can open: %1. Use kestrano-query for the same list without a window."_s
        .arg(failures.join(u"; "_s));
}
