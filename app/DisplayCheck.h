#pragma once

#include <QString>

// Whether the window has somewhere to appear, asked before Qt is started:
// without a display, Qt's platform plugin aborts the program with a message
// about reinstalling it, which helps no one.
namespace DisplayCheck {

// Why no window can be shown here, in one line; empty when one can.
QString missing();

} // namespace DisplayCheck
