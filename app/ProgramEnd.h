#pragma once

// How a program with the window ends once its event loop is over, with the
// loop's code. On Wayland it ends at once: Qt 6.4's Wayland plugin may abort
// or hang while it takes the window and the display down (its own threads
// race the teardown), and nothing is left to save. Elsewhere it returns the
// code, for main to return after Qt's usual teardown (which on X11 hands
// the clipboard to the desktop's clipboard manager).
namespace ProgramEnd {

int after(int code);

} // namespace ProgramEnd
