#include "CommandLine.h"
#include "DisplayCheck.h"
#include "KestranoVersion.h"
#include "ParentConsole.h"
#include "PlatformChoice.h"
#include "ProgramEnd.h"
#include "Unit1.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication::setApplicationName(QStringLiteral("kestrano"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRANO_VERSION));
    // Only what every program answers, before any display is needed: the
    // window itself takes no options.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lists the game servers a master server knows."));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Any option ends the run with a message; without one, the window opens.
    if (argc > 1)
        ParentConsole::attach();
    CommandLine::parseOrExit(parser, {}, arguments);

    PlatformChoice::apply();
    DisplayCheck displayCheck;
    QApplication application(argc, argv);
    displayCheck.passed();
    QApplication::setApplicationName(QStringLiteral("Kestrano"));
    QApplication::setApplicationDisplayName(QStringLiteral(KESTRANO_TITLE));
    // The desktop names the window after its entry (the Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("net.kestrano.Kestrano"));

    TForm1 Form1;
    if (const QString error = Form1.startupError(); !error.isEmpty()) {
        QMessageBox::critical(nullptr, QStringLiteral("Application Error"), error);
        return 1;
    }
    Form1.show();
    return ProgramEnd::after(application.exec());
}
