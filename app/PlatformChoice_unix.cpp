#include "PlatformChoice.h"

#include <QByteArray>

#include <wayland-client.h>

#include <cstring>

namespace {

// Whether the Wayland compositor offers to draw its clients' title bars:
// Qt asks for that, where it is offered, through xdg-decoration.
bool compositorDrawsTitleBars(wl_display *display)
{
    bool offered = false;
    const wl_registry_listener listener = {
        [](void *data, wl_registry *, uint32_t, const char *interface, uint32_t) {
            if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
                *static_cast<bool *>(data) = true;
        },
        [](void *, wl_registry *, uint32_t) {},
    };
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &offered);
    // One round trip: the compositor has then announced every global it has.
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    return offered;
}

} // namespace

void PlatformChoice::apply()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    // Qt opens on Wayland only in a Wayland session.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qgetenv("XDG_SESSION_TYPE") != "wayland")
        return;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return;
    const bool nativeTitleBar = compositorDrawsTitleBars(display);
    wl_display_disconnect(display);
    // Wayland still, should the X server not answer.
    if (!nativeTitleBar)
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb;wayland"));
}
