#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The window started where no platform plugin can: no display that answers,
// or no plugin for the display there is. It must end with one line that
// names both, and exit status 1, never with Qt's abort.
class DisplayCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void endsWithOneLineWhereNoPluginStarts_data();
    void endsWithOneLineWhereNoPluginStarts();
};

namespace {

// A copy of the window whose Qt has only the platform plugins given: a
// qt.conf beside a program tells Qt where its plugins are.
bool installWindow(const QTemporaryDir &dir, const QStringList &plugins)
{
    const QString program = dir.filePath(u"kestrano"_s);
    if (!QFile::copy(QStringLiteral(KESTRANO_WINDOW), program))
        return false;
    QFile conf(dir.filePath(u"qt.conf"_s));
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    conf.write("[Paths]\nPlugins = " + dir.filePath(u"plugins"_s).toUtf8() + '\n');
    const QDir platforms(dir.filePath(u"plugins/platforms"_s));
    if (!platforms.mkpath(u"."_s))
        return false;
    const QDir system(QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/platforms"_s);
    for (const QString &plugin : plugins) {
        if (!QFile::link(system.filePath(plugin), platforms.filePath(plugin)))
            return false;
    }
    return true;
}

} // namespace

void DisplayCheckTest::endsWithOneLineWhereNoPluginStarts_data()
{
    // The environment as NAME=value pairs; every display is one that is not there.
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("plugins");
    QTest::addColumn<QString>("line");
    const QStringList both = {u"libqwayland-generic.so"_s, u"libqxcb.so"_s};
    const QString useQuery = u". Use kestrano-query for the same list without a window.\n"_s;
    QTest::newRow("Wayland without Qt's Wayland plugin, no X")
        << QStringList{u"WAYLAND_DISPLAY=wayland-7"_s} << QStringList{u"libqxcb.so"_s}
        << u"kestrano: no window can open: the Wayland display wayland-7 needs Qt's Wayland plugin "
           "(install qt6-wayland); no X display is set (DISPLAY)"_s + useQuery;
    QTest::newRow("a Wayland display that does not answer")
        << QStringList{u"WAYLAND_DISPLAY=wayland-7"_s} << both
        << u"kestrano: no window can open: the Wayland display wayland-7 does not answer; "
           "no X display is set (DISPLAY)"_s + useQuery;
    QTest::newRow("a Wayland session without WAYLAND_DISPLAY, and X without its plugin")
        << QStringList{u"XDG_SESSION_TYPE=wayland"_s, u"DISPLAY=:7013"_s} << QStringList()
        << u"kestrano: no window can open: the Wayland display wayland-0 needs Qt's Wayland plugin "
           "(install qt6-wayland); the X display needs Qt's X11 plugin (install qt6-qpa-plugins)"_s + useQuery;
    QTest::newRow("an X display that does not answer")
        << QStringList{u"DISPLAY=:7013"_s} << both
        << u"kestrano: no window can open: the X display :7013 does not answer"_s + useQuery;
    QTest::newRow("a platform that Qt does not have")
        << QStringList{u"QT_QPA_PLATFORM=nowhere"_s, u"DISPLAY=:7013"_s} << both
        << u"kestrano: no window can open: there is no Qt platform plugin \"nowhere\""_s + useQuery;
}

void DisplayCheckTest::endsWithOneLineWhereNoPluginStarts()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, plugins);
    QFETCH(QString, line);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(installWindow(dir, plugins));
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s,
                                    u"XDG_SESSION_TYPE"_s, u"QT_PLUGIN_PATH"_s, u"QT_QPA_PLATFORM_PLUGIN_PATH"_s})
        variables.remove(variable);
    // No Wayland display of this machine's is ever found.
    variables.insert(u"XDG_RUNTIME_DIR"_s, dir.path());
    for (const QString &pair : environment)
        variables.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));

    QProcess window;
    window.setProcessEnvironment(variables);
    window.start(dir.filePath(u"kestrano"_s), QStringList());
    QVERIFY(window.waitForFinished(30000));

    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromLocal8Bit(window.readAllStandardError()), line);
    QCOMPARE(window.exitCode(), 1);
    QVERIFY(window.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(DisplayCheckTest)
#include "DisplayCheckTest.moc"
