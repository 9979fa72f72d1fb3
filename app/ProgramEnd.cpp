/*
 * Chooses by Qt's platform name how a finished run leaves.
 */
#include "ProgramEnd.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

int ProgramEnd::after(int code)
{
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return code;
    // _Exit() writes out no stdio buffers, so this must come first.
    std::fflush(nullptr);
    std::_Exit(code);
}
