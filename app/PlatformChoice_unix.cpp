#include "PlatformChoice.h"

#include <QByteArray>

#include <wayland-client.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// How long the compositor has to answer. One that is stopped (a nested
// compositor suspended with Ctrl+Z), or a stale socket that still accepts,
// never does; Qt would wait for it forever.
constexpr std::chrono::milliseconds AnswerTime{300};

enum class Compositor { DrawsTitleBars, LeavesThemToQt, Silent };

// Reads the compositor's events until done is set; false when the time is up
// first or the connection fails. Waits on the display's descriptor, never
// in a call that could block without a limit.
bool readUntil(wl_display *display, const bool &done, Clock::time_point deadline)
{
    while (!done) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        }
        wl_display_flush(display);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd descriptor{wl_display_get_fd(display), POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&descriptor, 1, int(left.count())) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR)
                continue;
            return false;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            return false;
    }
    return true;
}

// Whether the compositor offers to draw its clients' title bars (Qt asks
// for that, where it is offered, through xdg-decoration), or says nothing
// in time.
Compositor askCompositor(wl_display *display)
{
    bool offered = false;
    const wl_registry_listener registryListener = {
        [](void *data, wl_registry *, uint32_t, const char *interface, uint32_t) {
            if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
                *static_cast<bool *>(data) = true;
        },
        [](void *, wl_registry *, uint32_t) {},
    };
    bool answered = false;
    const wl_callback_listener syncListener = {
        [](void *data, wl_callback *, uint32_t) { *static_cast<bool *>(data) = true; },
    };
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &offered);
    // The compositor answers the sync once it has announced every global it has.
    wl_callback *sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &syncListener, &answered);
    const bool inTime = readUntil(display, answered, Clock::now() + AnswerTime);
    wl_callback_destroy(sync);
    wl_registry_destroy(registry);
    if (!inTime)
        return Compositor::Silent;
    return offered ? Compositor::DrawsTitleBars : Compositor::LeavesThemToQt;
}

// Whether the desktop is a Wayland one: its session says so, or says
// nothing of X11 while a compositor is named (one started from a text
// console leaves the session's type "tty"). Qt 6.4 takes a WAYLAND_DISPLAY
// left over in an X11 session for Wayland too.
bool waylandSession()
{
    const QByteArray type = qgetenv("XDG_SESSION_TYPE");
    if (type == "wayland")
        return true;
    return type != "x11" && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

void PlatformChoice::apply()
{
    // Without an X display there is nothing to choose: Qt's own choice stands.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    if (!waylandSession()) {
        // An X11 session's window goes to its X server, Wayland only should that fail.
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb;wayland"));
        return;
    }
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return;
    const Compositor compositor = askCompositor(display);
    wl_display_disconnect(display);
    if (compositor == Compositor::Silent) {
        // Qt would wait for this compositor as long as it is silent.
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
    } else if (compositor == Compositor::LeavesThemToQt) {
        // Wayland still, should the X server not answer.
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb;wayland"));
    }
}
