#pragma once

// What the tests of kestrano-query, kestrano-master and their shared command
// line have in common: the programs run to their end, a master played by the
// test on 127.0.0.1, a real kestrano-master on a free port, and the datagrams
// and list files they speak.

#include <QByteArray>
#include <QNetworkDatagram>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QUdpSocket>

#include <functional>
#include <memory>

// The reply header, and the end marker that closes a list.
inline const QByteArray Header("\xFF\xFF\xFF\xFF\x66\x0A", 6);
inline const QByteArray Zero(6, '\0');

inline const char *const ListText =
    "# fixture\n"
    "10.0.0.1:1 region=0 secure=1 players=0 max=10 map=harbor\n"
    "10.0.0.2:2 region=3 linux=1 players=5 max=10 map=canyon2\n"
    "10.0.0.3:3 region=3 whitelisted=1 players=10 max=10 map=HARBOR\n"
    "10.0.0.4:4 region=7 secure=1 linux=1 players=3 max=0 map=old_mill\n"
    "10.0.0.5:5\n";

// The fixture's n-th server, 10.0.0.n:n, as a reply holds it.
QByteArray entry(int n);
// The fixture's n-th server as kestrano-query prints it.
QString line(int n);
quint16 freePort();
QString writeList(QTemporaryFile &file, const QByteArray &text);

struct Run
{
    int code = -1;
    QStringList lines;
    QString errors;
};

// A master played by the test: answers the n-th request (from 1) with what
// `replies` gives for it, on 127.0.0.1:port (0: a free port).
class FakeMaster : public QObject
{
public:
    using Replies = std::function<QList<QByteArray>(int n)>;

    explicit FakeMaster(Replies replies, quint16 port = 0);

    QUdpSocket socket;
    QNetworkDatagram lastRequest;
    int requests = 0;
    int delayMs = 0; // how long each answer takes

private:
    Replies m_replies;
};

// kestrano-master on a free port, stopped with SIGTERM.
class MasterProcess
{
public:
    MasterProcess(const QString &list, QStringList arguments,
                  const std::function<void(QProcess &)> &prepare = {});

    // Ends it as an operator would; its exit code.
    int stop();

    // Waits until its log holds text, the event loop going on meanwhile.
    bool waitForLog(const QString &text, int ms = 10000);
    // Waits until done() holds, reading the log meanwhile.
    bool waitUntil(const std::function<bool()> &done, int ms = 10000);

    quint16 port;
    QProcess process;
    QString log;
};

// Runs a program to its end, or for limitMs at most, while the event loop
// goes on serving peers; `prepare` may set the process up before it starts.
Run run(const QString &program, const QStringList &arguments,
        const std::function<void(QProcess &)> &prepare = {}, int limitMs = 30000);
// Has process's sends succeed sendsBeforeFailure times, then fail as when
// the route goes away (ENETUNREACH): a preloaded library replaces the call.
void failSends(QProcess &process, int sendsBeforeFailure);
// The system's environment, with library preloaded into the programs it is given to.
QProcessEnvironment preloading(const QString &library);
// kestrano-query asking the master on 127.0.0.1:port.
Run query(quint16 port, QStringList arguments);

// kestrano-master serving ListText two servers a page, with a budget no test reaches;
// it returns once the master serves the list.
std::unique_ptr<MasterProcess> startFixtureMaster(QTemporaryFile &list);

qint64 residentKiB(qint64 pid);

// A folder of the test's own (0700, as mktemp -d makes it) opened for all
// to pass through, as the folders of a list the service reads are, so that
// --check warns of nothing; whether it could be.
bool openToAll(const QTemporaryDir &folder);

// Writes text over the file at path, readable by all (mode 0644, whatever the
// umask), as a list the service reads is; whether it was written whole.
bool writeFile(const QString &path, const QByteArray &text);

// A list of count servers 10.N.N.N:27015 whose last octets start at first.
QByteArray manyServers(int count, int first = 0);

// One request for the page after seed, asked of the master on port; the
// page's lines.
QStringList page(quint16 port, const QByteArray &seed);

// A scrape of the metrics port on 127.0.0.1:port, as Prometheus asks: the
// whole answer, headers included, or nothing when none came.
QByteArray scrape(quint16 port);
