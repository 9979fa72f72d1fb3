#pragma once

#include "LogWriter.h"
#include "MasterCounts.h"
#include "RateLimiter.h"
#include "SendCeiling.h"
#include "ServedList.h"
#include "UdpSocketGroup.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

// A small master server: answers each request the Responder decides to
// answer, with the page it gives, from the address the request was sent
// to, and logs what it says to. Requests are refused or answered on the
// threads of a UdpSocketGroup, a batch at a time, where they arrive:
// nothing waits in a queue, and a flood of junk takes no room from other
// clients. Each thread has a socket and a Responder of its own, and every
// request of a network reaches the same thread, so a network has one
// budget; the threads share the list, read once a batch, and the ceiling
// on all replies. What it logs goes to the program's LogWriter: a log that
// is not read drops lines, and holds up no answer.
class MasterServer : public QObject
{
    Q_OBJECT

public:
    // How much it answers, and to whom.
    struct Limits
    {
        std::size_t pageSize = 0;
        int perMinute = 0;   // requests of one network
        int prefixLength = kestrano::RateLimiter::DefaultPrefix; // which addresses make a network
        std::uint64_t maxSend = 0; // bytes a second of all replies together
    };

    // Answers nothing, listening or not, until serve() gives it a list;
    // answers on `threads` threads, from 1 to UdpSocketGroup::mostHandlers();
    // logs to log, which outlives it.
    MasterServer(const Limits &limits, int threads, bool verbose, LogWriter &log, QObject *parent = nullptr);
    ~MasterServer() override; // where a thread's state is a whole type

    // Serves another list from each thread's next batch on; each request is
    // answered from one whole list, and the list and the facts of its loads
    // are taken together, as one value. The one replaced is freed once no
    // thread answers from it.
    void serve(std::shared_ptr<const kestrano::ServedList> served);
    // What it serves now, never null; safe from any thread.
    std::shared_ptr<const kestrano::ServedList> served() const { return m_served.load(); }
    // The list of served(), null before the first.
    std::shared_ptr<const kestrano::ServerIndex> servers() const { return served()->servers; }

    bool listen(const QHostAddress &address, quint16 port);
    // Stops answering: once it returns, no request is answered or logged,
    // and what was logged is written.
    void close();
    QString errorString() const { return m_group.errorString(); }
    // The port it answers on, once listening.
    quint16 port() const { return m_group.localPort(); }
    // What it has done since it started, every thread's counts summed. Safe
    // from any thread; each figure is read on its own, so two may be a
    // request apart.
    kestrano::MasterCounts counts() const;

private:
    class Thread;

    void log(const std::vector<std::string> &lines);

    // Swapped on the owner's thread, read by each thread once a batch and by scrapes.
    std::atomic<std::shared_ptr<const kestrano::ServedList>> m_served;
    kestrano::SendCeiling m_ceiling; // shared by every thread that answers
    LogWriter &m_log; // the threads' lines, written off them
    std::vector<std::unique_ptr<Thread>> m_threads;
    // Last, so that it is closed, and its threads ended, before anything
    // they touch is destroyed.
    UdpSocketGroup m_group;
};
