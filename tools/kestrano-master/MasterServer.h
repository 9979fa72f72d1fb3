#pragma once

#include "LogWriter.h"
#include "MasterCounts.h"
#include "Responder.h"
#include "SendCeiling.h"
#include "ServedList.h"
#include "UdpEndpoint.h"

#include <QObject>

#include <atomic>
#include <memory>

// A small master server: answers each request the Responder decides to
// answer, with the page it gives, from the address the request was sent
// to, and logs what it says to. Requests are refused or answered on the
// endpoint's receive thread, where they arrive: nothing waits in a queue,
// and a flood of junk takes no room from other clients. What it logs is
// written on a thread of its own (LogWriter): a log that is not read drops
// lines, and holds up no answer.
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

    // Answers nothing, listening or not, until serve() gives it a list.
    MasterServer(const Limits &limits, bool verbose, QObject *parent = nullptr);

    // Serves another list from the next request on; each request is
    // answered from one whole list, and the list and the facts of its loads
    // are taken together, as one value.
    void serve(std::shared_ptr<const kestrano::ServedList> served);
    // What it serves now, never null; safe from any thread.
    std::shared_ptr<const kestrano::ServedList> served() const { return m_served.load(); }
    // The list of served(), null before the first.
    std::shared_ptr<const kestrano::ServerIndex> servers() const { return served()->servers; }

    bool listen(const QHostAddress &address, quint16 port);
    // Stops answering: once it returns, no request is answered or logged,
    // and what was logged is written.
    void close();
    QString errorString() const { return m_endpoint.errorString(); }
    // The port it answers on, once listening.
    quint16 port() const { return m_endpoint.localPort(); }
    // What it has done since it started. Safe from any thread; each figure
    // is read on its own, so two may be a request apart.
    kestrano::MasterCounts counts() const;

private:
    void answer(const UdpEndpoint::Datagram &datagram);
    void log(const std::vector<std::string> &lines);

    // Swapped on the owner's thread, read on the receive thread and by scrapes.
    std::atomic<std::shared_ptr<const kestrano::ServedList>> m_served;
    kestrano::SendCeiling m_ceiling; // shared by every thread that answers
    kestrano::Responder m_responder; // the receive thread's
    LogWriter m_log; // the receive thread's lines, written off it
    // Last, so that it is closed, and its receive thread ended, before
    // anything that thread touches is destroyed.
    UdpEndpoint m_endpoint;
};
