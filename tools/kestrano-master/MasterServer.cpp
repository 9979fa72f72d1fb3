#include "MasterServer.h"

#include "MasterRequest.h"
#include "Reply.h"

#include <QRandomGenerator>

namespace {

// Lines the log may hold while it is written: what -v logs of a few seconds
// of a busy master, a few hundred KiB at most.
constexpr std::size_t QueuedLogLines = 4096;

// The responder's settings, its key from the system's secure random source,
// so that no one outside can tell which networks share a budget.
kestrano::Responder::Settings responderSettings(const MasterServer::Limits &limits, bool verbose)
{
    QRandomGenerator *random = QRandomGenerator::system();
    return {.pageSize = limits.pageSize,
            .perMinute = limits.perMinute,
            .prefixLength = limits.prefixLength,
            .key = {random->generate64(), random->generate64()},
            .verbose = verbose};
}

} // namespace

MasterServer::MasterServer(const Limits &limits, bool verbose, QObject *parent)
    : QObject(parent)
    , m_served(std::make_shared<const kestrano::ServedList>())
    , m_ceiling(limits.maxSend)
    , m_responder(responderSettings(limits, verbose), m_ceiling)
    , m_log(QueuedLogLines)
{
    m_endpoint.setBufferSize(int(kestrano::MaxDatagramSize));
    // What cannot be a request is dropped in the kernel, where it can be, so
    // that a flood of junk never stands in the queue before a request.
    m_endpoint.setExpectedShape(kestrano::RequestOpening, qint64(kestrano::ShortestMasterRequest),
                                qint64(kestrano::MaxDatagramSize));
    m_endpoint.setReceiver([this](const UdpEndpoint::Datagram &datagram) { answer(datagram); });
}

void MasterServer::serve(std::shared_ptr<const kestrano::ServedList> served)
{
    // The one replaced is released here, by the swap's caller, not by a reader.
    served = m_served.exchange(std::move(served));
}

bool MasterServer::listen(const QHostAddress &address, quint16 port)
{
    return m_endpoint.open(address, port);
}

void MasterServer::close()
{
    m_endpoint.close();
    m_log.drain();
}

kestrano::MasterCounts MasterServer::counts() const
{
    kestrano::MasterCounts counts = m_responder.counts();
    counts[kestrano::Count::Malformed] += m_endpoint.oversizedCount();
    counts[kestrano::Count::LogDropped] += m_log.dropped();
    return counts;
}

// Runs on the endpoint's receive thread: respond, send, log.
void MasterServer::answer(const UdpEndpoint::Datagram &datagram)
{
    const kestrano::Responder::Source source{datagram.sender, datagram.senderPort};
    const auto served = this->served();
    const auto decision =
        m_responder.respond(std::string_view(datagram.data, std::size_t(datagram.size)), source,
                            kestrano::Responder::Clock::now(), served->servers.get());
    if (decision.outcome == kestrano::Responder::Outcome::Answered) {
        QString error;
        const QByteArrayView page(decision.page.data(), qsizetype(decision.page.size()));
        if (!m_endpoint.send(datagram.sender, datagram.senderPort, page, datagram.destination, &error)) {
            log(m_responder.notSent(source, error.toStdString()));
            return;
        }
        m_responder.sent(decision);
    }
    log(decision.log);
}

void MasterServer::log(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines)
        m_log.post(line);
}
