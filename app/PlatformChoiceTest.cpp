#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace Qt::StringLiterals;

// The window started on an X display while WAYLAND_DISPLAY names a
// compositor that accepts and never answers (one stopped with Ctrl+Z, a
// stale socket): it must open on X, not wait for the compositor.
class PlatformChoiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opensBesideASilentCompositor_data();
    void opensBesideASilentCompositor();
};

namespace {

// A Unix socket that listens and never reads: the system accepts
// connections into its backlog, and nothing ever answers them.
class SilentCompositor
{
public:
    explicit SilentCompositor(const QString &path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        if (name.size() >= qsizetype(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), name.size());
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        listening = m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                    && ::listen(m_socket, 16) == 0;
    }
    ~SilentCompositor()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    SilentCompositor(const SilentCompositor &) = delete;
    SilentCompositor &operator=(const SilentCompositor &) = delete;

    bool listening = false;

private:
    int m_socket = -1;
};

} // namespace

void PlatformChoiceTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X display (run under xvfb-run)");
}

void PlatformChoiceTest::opensBesideASilentCompositor_data()
{
    QTest::addColumn<QString>("sessionType"); // XDG_SESSION_TYPE; empty: unset
    // Not asked: the session is X11's, though Qt would take Wayland first.
    QTest::newRow("an X11 session") << u"x11"_s;
    // Asked, with a time limit.
    QTest::newRow("a session of no type") << QString();
    QTest::newRow("a compositor started from a text console") << u"tty"_s;
    QTest::newRow("a Wayland session") << u"wayland"_s;
}

void PlatformChoiceTest::opensBesideASilentCompositor()
{
    QFETCH(QString, sessionType);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    SilentCompositor compositor(runtime.filePath(u"wayland-silent"_s));
    QVERIFY(compositor.listening);

    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.remove(u"QT_QPA_PLATFORM"_s);
    variables.remove(u"XDG_SESSION_TYPE"_s);
    if (!sessionType.isEmpty())
        variables.insert(u"XDG_SESSION_TYPE"_s, sessionType);
    variables.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    variables.insert(u"WAYLAND_DISPLAY"_s, u"wayland-silent"_s);
    variables.insert(u"QT_LOGGING_RULES"_s, u"qt.qpa.plugin=true"_s);
    QProcess window;
    window.setProcessEnvironment(variables);
    window.start(QStringLiteral(KESTRANO_WINDOW), QStringList());
    QVERIFY(window.waitForStarted());

    // The platform plugin has started once Qt says so; the window then opens.
    QByteArray said;
    const bool started = QTest::qWaitFor([&] {
        said += window.readAllStandardError();
        return said.contains("Successfully loaded Qt platform plugin") || window.state() == QProcess::NotRunning;
    }, 30000);
    window.kill();
    window.waitForFinished();
    QVERIFY2(started && said.contains("Successfully loaded Qt platform plugin \"xcb\""), said.constData());
    QVERIFY2(!said.contains("Attempting to load Qt platform plugin \"wayland\""), said.constData());
}

QTEST_GUILESS_MAIN(PlatformChoiceTest)
#include "PlatformChoiceTest.moc"
