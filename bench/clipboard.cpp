// Selects and copies a long results list and measures how long it takes
// until another program can read the whole text from the clipboard. Needs a
// real X server (Xvfb will do); the clipboard of the offscreen platform is
// not shared between programs.
//
//   clipboard [LINES]      prints the table (default 2,310,000 lines)
//
// Rows, each measured in this run: the window's list (TForm1), a stock
// QPlainTextEdit holding the same text (the list as it copied before it
// put plain text alone on the clipboard), and the same text set on the
// clipboard directly (the floor: what handing the text over costs).

#include "Unit1.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <functional>

namespace {

// The longest a reader waits for the whole text.
constexpr int ReadLimitMs = 300000;

QString serverLines(int count)
{
    QString text;
    text.reserve(qsizetype(count) * 18);
    for (int i = 0; i < count; ++i) {
        if (i)
            text += u'\n';
        text += QStringLiteral("10.%1.%2.%3:27015").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255);
    }
    return text;
}

// The reader: asks for the clipboard's text until it is whole.
int readClipboard(qsizetype expected)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ReadLimitMs) {
        if (QGuiApplication::clipboard()->text().size() == expected)
            return 0;
    }
    return 1;
}

// Milliseconds from the copy until a reader of its own has the whole text,
// or -1 when it never gets it. This process serves the clipboard meanwhile.
qint64 timeCopy(const std::function<void()> &copy, qsizetype expected)
{
    QGuiApplication::clipboard()->clear();
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    copy();
    QProcess reader;
    QEventLoop loop;
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    reader.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--read"), QString::number(expected)});
    loop.exec();
    const qint64 elapsed = clock.elapsed();
    return reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0 ? elapsed : -1;
}

// Shows the window and gives it the keyboard, as a click on it would.
bool showActive(QWidget *window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// Ctrl+A and Ctrl+C as a keyboard sends them, to the focused list.
void selectAllAndCopy(QWidget *list)
{
    list->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
}

void printRow(const char *name, qint64 ms, qint64 floorMs)
{
    if (ms < 0)
        std::printf("| %-34s | %10s | %7s |\n", name, "not read", "-");
    else
        std::printf("| %-34s | %10lld | %6.2fx |\n", name, ms, double(ms) / double(floorMs));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc == 3 && argv[1] == QByteArrayView("--read"))
        return readClipboard(QByteArray(argv[2]).toLongLong());
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "clipboard: needs an X server, e.g. xvfb-run -a %s\n", argv[0]);
        return 2;
    }
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 2310000;
    const QString text = serverLines(count);

    const qint64 floorMs = timeCopy([&] { QGuiApplication::clipboard()->setText(text); }, text.size());
    qint64 windowMs = -1;
    {
        TForm1 form;
        auto *memo = form.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
        memo->setPlainText(text);
        if (showActive(&form))
            windowMs = timeCopy([&] { selectAllAndCopy(memo); }, text.size());
    }
    qint64 stockMs = -1;
    {
        QPlainTextEdit stock;
        stock.setPlainText(text);
        if (showActive(&stock))
            stockMs = timeCopy([&] { selectAllAndCopy(&stock); }, text.size());
    }

    std::printf("Select all and copy of %d lines, until another program reads the whole text:\n\n", count);
    std::printf("| %-34s | %10s | %7s |\n", "copy", "ms", "vs floor");
    std::printf("|%s|%s|%s|\n", "------------------------------------", "------------", "----------");
    printRow("TForm1 (plain text only)", windowMs, floorMs);
    printRow("stock QPlainTextEdit (rich text)", stockMs, floorMs);
    printRow("clipboard setText (floor)", floorMs, floorMs);
    return 0;
}
