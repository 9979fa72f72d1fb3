#include "Unit1.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrano"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kestrano 1.02"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRANO_VERSION));

    TForm1 Form1;
    if (const QString error = Form1.startupError(); !error.isEmpty()) {
        QMessageBox::critical(nullptr, QStringLiteral("Application Error"), error);
        return 1;
    }
    Form1.show();
    return application.exec();
}
