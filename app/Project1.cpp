#include "Unit1.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication::setApplicationName(QStringLiteral("kestrano"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRANO_VERSION));
    // Only what every program answers, before any display is needed: the
    // window itself takes no options.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lists the game servers a master server knows."));
    parser.addHelpOption();
    parser.addVersionOption();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (parser.parse(arguments) && parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrano"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kestrano 1.02"));

    TForm1 Form1;
    if (const QString error = Form1.startupError(); !error.isEmpty()) {
        QMessageBox::critical(nullptr, QStringLiteral("Application Error"), error);
        return 1;
    }
    Form1.show();
    return application.exec();
}
