#pragma once

// Which of the desktop's displays the window opens on, chosen before Qt
// starts. On Wayland, Qt draws the window's title bar itself wherever the
// compositor does not offer to (GNOME, Weston), and its title bar has
// minimise and maximise boxes that the window does not ask for. There the
// window goes to the desktop's X server (XWayland) when one is running, whose
// window manager draws the close box only. The compositor is asked only in a
// Wayland session, and given a few hundred milliseconds to answer: one that
// does not, the window leaves for the X server. In an X11 session the
// window goes to X, whatever WAYLAND_DISPLAY says. The user's
// QT_QPA_PLATFORM always wins.
namespace PlatformChoice {

void apply();

} // namespace PlatformChoice
