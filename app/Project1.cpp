#include "Unit1.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrano"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kestrano 1.02"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRANO_VERSION));
    // The window's font is MS Sans Serif; where it is missing, the nearest
    // narrow sans serif keeps the texts within their controls.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Arial")});

    TForm1 Form1;
    if (const QString error = Form1.startupError(); !error.isEmpty()) {
        QMessageBox::critical(nullptr, QStringLiteral("Application Error"), error);
        return 1;
    }
    Form1.show();
    return application.exec();
}
