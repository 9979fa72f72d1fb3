/*
 * Drives programs as child processes and speaks to a master over loopback UDP from either side.
 * List text goes to disk through writeList, a MasterProcess is started on that path, and page or
 * query then asks it for servers, while FakeMaster plays the master for a client under test. Calls
 * that wait through QTest keep the event loop running, which FakeMaster needs to answer; page and
 * scrape block without it, so they suit a peer in another process.
 */
#include "ToolTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>

using namespace Qt::StringLiterals;

// Four address bytes, then the port with its high byte first: n = 3 gives 0A 00 00 03 00 03. The
// length 3 is passed because the literal holds zero bytes, at which a plain C string would end.
QByteArray entry(int n)
{
    return QByteArray("\x0A\x00\x00", 3) + char(n) + char(0) + char(n);
}

QString line(int n)
{
    return u"10.0.0.%1:%1"_s.arg(n);
}

quint16 freePort()
{
    QUdpSocket probe;
    // Port 0 lets the system choose. The probe closes on return, which releases the number for the
    // caller to bind.
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

QString writeList(QTemporaryFile &file, const QByteArray &text)
{
    file.open();
    file.write(text);
    // Another process opens the list by name, so the text must have left this object's buffer
    // first. The file goes when the QTemporaryFile does, so the caller keeps it alive while the
    // path is in use.
    file.flush();
    // Readable by all, as a list the service reads is: a temporary file is made 0600.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return file.fileName();
}


Run run(const QString &program, const QStringList &arguments,
        const std::function<void(QProcess &)> &prepare, int limitMs)
{
    QProcess process;
    if (prepare)
        prepare(process);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return {};
    QElapsedTimer clock;
    clock.start();
    // Waiting in short steps of the event loop lets a FakeMaster in this thread answer the
    // program; a blocking wait would leave its requests unread.
    while (process.state() != QProcess::NotRunning && clock.elapsed() < limitMs)
        QTest::qWait(5);
    Run result;
    const bool ended = process.state() == QProcess::NotRunning;
    // A crash and a run past limitMs both give -1, with whatever was printed by then still
    // returned. A program still running is killed when process is destroyed.
    result.code = ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    result.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

void failSends(QProcess &process, int sendsBeforeFailure)
{
    QProcessEnvironment environment = preloading(QStringLiteral(KESTRANO_SEND_FAILURE));
    // With 2, two sends go out and the third fails; 0 fails the first, and a negative number fails
    // none.
    environment.insert(u"KESTRANO_SENDS_BEFORE_FAILURE"_s, QString::number(sendsBeforeFailure));
    process.setProcessEnvironment(environment);
}

QProcessEnvironment preloading(const QString &library)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LD_PRELOAD"_s, library);
    // Under AddressSanitizer the preloaded library comes before its runtime, which it allows when told.
    const QString sanitizer = environment.value(u"ASAN_OPTIONS"_s);
    // Options are separated by colons, so detect_leaks=0 becomes
    // detect_leaks=0:verify_asan_link_order=0 and the caller's own settings stay.
    environment.insert(u"ASAN_OPTIONS"_s, (sanitizer.isEmpty() ? QString() : sanitizer + u':')
                                              + u"verify_asan_link_order=0"_s);
    return environment;
}

Run query(quint16 port, QStringList arguments)
{
    arguments << u"--master"_s << u"127.0.0.1:%1"_s.arg(port);
    return run(QStringLiteral(KESTRANO_QUERY), arguments);
}


qint64 residentKiB(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &field : status.readAll().split('\n')) {
        // From "VmRSS:   1234 kB", mid(6) drops the name, trimming drops the padding, and the
        // first word is 1234. Without such a line, as when the process is gone, the result is 0.
        if (field.startsWith("VmRSS:"))
            return field.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}


bool openToAll(const QTemporaryDir &folder)
{
    return QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                    | QFile::ExeOther);
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size()
           && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

QByteArray manyServers(int count, int first)
{
    QByteArray text;
    // The index is spread over the last three octets: 300 gives 10.0.1.44. Addresses stay valid
    // and distinct for indexes from 0 up to 2^24 - 1.
    for (int i = first; i < first + count; ++i)
        text += u"10.%1.%2.%3:27015\n"_s.arg(i >> 16).arg((i >> 8) & 255).arg(i & 255).toLatin1();
    return text;
}

QStringList page(quint16 port, const QByteArray &seed)
{
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    client.writeDatagram(QByteArray("1\xFF", 2) + seed + QByteArray("\0\0", 2), QHostAddress::LocalHost, port);
    if (!client.waitForReadyRead(5000))
        return {u"no answer"_s};
    const QByteArray reply = client.receiveDatagram().data();
    QStringList lines;
    for (qsizetype at = 6; at + 6 <= reply.size(); at += 6) {
        const auto *b = reinterpret_cast<const unsigned char *>(reply.constData() + at);
        lines << u"%1.%2.%3.%4:%5"_s.arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]).arg(b[4] << 8 | b[5]);
    }
    return lines;
}

std::unique_ptr<MasterProcess> startFixtureMaster(QTemporaryFile &list)
{
    auto master = std::make_unique<MasterProcess>(writeList(list, ListText),
                                                  QStringList{u"--page"_s, u"2"_s, u"--rate"_s, u"100000"_s});
    // A request that comes before the list is served gets no answer.
    master->waitForLog(u"serving"_s);
    return master;
}

FakeMaster::FakeMaster(Replies replies, quint16 port) : m_replies(std::move(replies))
{
    socket.bind(QHostAddress::LocalHost, port);
    connect(&socket, &QUdpSocket::readyRead, this, [this] {
        // One signal can stand for several datagrams, so the queue is emptied each time.
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram request = socket.receiveDatagram();
            lastRequest = request;
            const QList<QByteArray> replies = m_replies(++requests);
            // Copies are captured because a delayed answer runs after this pass of the loop has
            // ended. An empty list of replies leaves the request unanswered.
            const auto answer = [this, request, replies] {
                for (const QByteArray &reply : replies)
                    socket.writeDatagram(request.makeReply(reply));
            };
            if (delayMs > 0)
                QTimer::singleShot(delayMs, this, answer);
            else
                answer();
        }
    });
}

MasterProcess::MasterProcess(const QString &list, QStringList arguments,
                             const std::function<void(QProcess &)> &prepare)
    : port(freePort())
{
    if (prepare)
        prepare(process);
    // Makes the wait below watch standard error, where the log goes. It consumes nothing, so the
    // start line is still there for waitUntil to add to log.
    process.setReadChannel(QProcess::StandardError);
    process.start(QStringLiteral(KESTRANO_MASTER),
                  QStringList{list, u"--listen"_s, u"127.0.0.1:%1"_s.arg(port)} + arguments);
    process.waitForReadyRead(10000); // its start line
}

int MasterProcess::stop()
{
    ::kill(pid_t(process.processId()), SIGTERM);
    process.waitForFinished(10000);
    // An end by the signal itself counts as a crash and gives -1, so an exit code here means the
    // program handled SIGTERM.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool MasterProcess::waitForLog(const QString &text, int ms)
{
    // The log is never cleared here, so text that came earlier matches at once.
    return waitUntil([&] { return log.contains(text); }, ms);
}

bool MasterProcess::waitUntil(const std::function<bool()> &done, int ms)
{
    return QTest::qWaitFor([&] {
        log += QString::fromLocal8Bit(process.readAllStandardError());
        return done();
    }, ms);
}

QByteArray scrape(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    // The last bytes can arrive together with the close, which ends the loop before they are read.
    return answer + socket.readAll();
}
