// Start-up cost of the window: time from process start to its first paint
// and the resident memory once idle, against a bare Qt window holding the
// same widgets built in code, measured alternately in the same run.
//
//   startup            runs both, several times each, and prints the table
//   startup window|bare  starts one window and prints "painted", then its idle RSS in KiB

#include "ProcessStatus.h"
#include "Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// An odd count gives median() a true middle: of seven sorted values it takes index 7 / 2 = 3.
constexpr int Runs = 7;

// The window's widgets, built in code, without the UDP endpoint.
std::unique_ptr<QWidget> bareWindow()
{
    auto window = std::make_unique<QWidget>();
    window->resize(409, 241);
    // A widget built with a parent is owned by it, so the plain new here and below needs no
    // delete: destroying the window frees the whole tree.
    new QPlainTextEdit(window.get());
    for (const char *text : {"Start", "Exit", ">>"})
        new QPushButton(QString::fromLatin1(text), window.get());
    auto *panel = new QFrame(window.get());
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto *regions = new QComboBox(panel);
    regions->setEditable(true);
    for (const char *name : {"USA East", "USA West", "South America", "Europe", "Asia", "Australia",
                             "Middle East", "Africa", "All world"})
        regions->addItem(QString::fromLatin1(name));
    for (const char *text : {"Secure only", "Linux only", "NOT empty", "NOT full", "Empty", "Whitelisted"})
        new QCheckBox(QString::fromLatin1(text), panel);
    new QLineEdit(panel);
    auto *about = new QFrame(window.get());
    about->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    for (const char *text : {"Country", "Map", "Master server", "This tool was created by", "a", "b"})
        new QLabel(QString::fromLatin1(text), about);
    new QLineEdit(window.get());
    return window;
}

// Turns the watched window's first paint event into the "painted" line that measure() waits for,
// then reports memory and ends the event loop.
class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Later repaints must not print again or start a second timer, so only the first one
        // counts.
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            std::printf("painted\n");
            // Output to a pipe is buffered in full; without the flush "painted" would arrive only
            // at exit, and the 500 ms pause would be counted as paint time.
            std::fflush(stdout);
            QTimer::singleShot(500, [] {
                std::printf("%lld\n", (long long)processStatusKiB("VmRSS"));
                QCoreApplication::quit();
            });
        }
        // False passes the event on, so the window still paints itself.
        return false;
    }

private:
    bool m_seen = false;
};

int runChild(bool ours)
{
    std::unique_ptr<QWidget> window;
    if (ours)
        window = std::make_unique<TForm1>();
    else
        window = bareWindow();
    // Declared after the window, so it is destroyed first, and installed before show(), so the
    // first paint cannot slip by.
    FirstPaint watcher;
    window->installEventFilter(&watcher);
    window->show();
    return QApplication::exec();
}

struct Sample
{
    double paintMs = 0;
    qint64 rssKiB = 0;
};

Sample measure(const QString &program, const QString &kind)
{
    QElapsedTimer clock;
    QProcess child;
    // Started before the child, so that creating the process is part of the measured time.
    clock.start();
    child.start(program, {kind});
    Sample sample;
    // Each pass waits up to 10 s for more output. A child that fails, ends early or stays silent
    // ends the loop, and what was not read stays 0.
    while (child.waitForReadyRead(10000)) {
        if (sample.paintMs == 0 && child.canReadLine() && child.readLine().startsWith("painted"))
            sample.paintMs = clock.nsecsElapsed() / 1e6;
        // Not an else: when both lines arrive in one read, the same pass takes both.
        if (child.canReadLine()) {
            sample.rssKiB = child.readLine().trimmed().toLongLong();
            break;
        }
    }
    // Lets the child exit before QProcess is destroyed, which would kill it, and before the next
    // run starts.
    child.waitForFinished();
    return sample;
}

// Takes a copy, so sorting leaves the caller's order alone. The values must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int runAll(const QString &program)
{
    std::vector<double> paint[2], rss[2];
    for (int run = 0; run < Runs; ++run) {
        // Alternating the two kinds spreads a drift in machine load over both.
        for (int kind = 0; kind < 2; ++kind) {
            const Sample s = measure(program, kind == 0 ? QStringLiteral("window") : QStringLiteral("bare"));
            paint[kind].push_back(s.paintMs);
            rss[kind].push_back(s.rssKiB / 1024.0);
        }
    }
    std::printf("| window (median of %d) | first paint ms | vs bare | idle RSS MiB | vs bare |\n", Runs);
    std::printf("|---|---|---|---|---|\n");
    const char *names[] = {"TForm1", "bare widgets"};
    // Both rows divide by index 1, the bare window, so its own ratios print as 1.00x.
    for (int kind = 0; kind < 2; ++kind)
        std::printf("| %s | %.1f | %.2fx | %.1f | %.2fx |\n", names[kind], median(paint[kind]),
                    median(paint[kind]) / median(paint[1]), median(rss[kind]),
                    median(rss[kind]) / median(rss[1]));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // measure() starts this same executable with an argument; any first argument other than
    // "window" gives the bare one.
    if (arguments.size() > 1)
        return runChild(arguments.at(1) == QLatin1String("window"));
    return runAll(QCoreApplication::applicationFilePath());
}
