#include "DisplayCheck.h"

// On X11 and Wayland desktops the display is named by the environment;
// QT_QPA_PLATFORM chooses another platform (offscreen, vnc, ...) outright.
QString DisplayCheck::missing()
{
    for (const char *variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return {};
    }
    return QStringLiteral("no display found: neither DISPLAY nor WAYLAND_DISPLAY is set. "
                          "Run it on a desktop, or use kestrano-query.");
}
