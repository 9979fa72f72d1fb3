#include "MasterServer.h"

#include "MasterRequest.h"
#include "Reply.h"
#include "Responder.h"

#include <QRandomGenerator>

#include <algorithm>

namespace {

// A thread's responder's settings, its key from the system's secure random
// source, so that no one outside can tell which networks share a budget.
// The budgets' table is shared out among the threads: each network reaches
// one thread only, so networks share a slot as often as in one table.
kestrano::Responder::Settings responderSettings(const MasterServer::Limits &limits, int threads, bool verbose)
{
    QRandomGenerator *random = QRandomGenerator::system();
    return {.pageSize = limits.pageSize,
            .perMinute = limits.perMinute,
            .prefixLength = limits.prefixLength,
            .key = {random->generate64(), random->generate64()},
            .budgetSlots = std::max<std::size_t>(kestrano::RateLimiter::DefaultSlots / std::size_t(threads), 1),
            .verbose = verbose};
}

} // namespace

// One thread of the master: its responder, and the decisions of its batch
// until the batch's replies are sent; on cache lines of its own, as only
// its thread writes its counts.
class alignas(64) MasterServer::Thread : public DatagramHandler
{
public:
    Thread(MasterServer &master, const kestrano::Responder::Settings &settings)
        : responder(settings, master.m_ceiling), m_master(master)
    {
    }

    // Respond to each request from the list of the moment, read once a batch.
    void answer(std::span<const Datagram> requests, ReplyBatch &replies) override
    {
        const auto served = m_master.served();
        const auto now = kestrano::Responder::Clock::now();
        m_answers.clear();
        for (const Datagram &request : requests) {
            auto decision = responder.respond(std::string_view(request.data, std::size_t(request.size)),
                                              {request.sender, request.senderPort}, now, served->servers.get());
            if (decision.outcome != kestrano::Responder::Outcome::Answered)
                m_master.log(decision.log);
            else if (replies.add(request, decision.page))
                m_answers.push_back(std::move(decision));
            else // cannot be: a batch holds a reply of the largest size a request
                m_master.log(responder.notSent({request.sender, request.senderPort}, "no room for the reply"));
        }
    }

    // Counts what went and logs it, or what the system would not send.
    void sent(const ReplyBatch &replies) override
    {
        for (int i = 0; i < replies.size(); ++i) {
            const ReplyBatch::Reply &reply = replies.at(i);
            const auto &decision = m_answers[std::size_t(i)];
            if (!reply.sent) {
                m_master.log(responder.notSent({reply.to, reply.port}, reply.failure.toStdString()));
                continue;
            }
            responder.sent(decision);
            m_master.log(decision.log);
        }
    }

    kestrano::Responder responder;

private:
    MasterServer &m_master;
    std::vector<kestrano::Responder::Decision> m_answers; // one a reply of the batch
};

MasterServer::MasterServer(const Limits &limits, int threads, bool verbose, LogWriter &log, QObject *parent)
    : QObject(parent)
    , m_served(std::make_shared<const kestrano::ServedList>())
    , m_ceiling(limits.maxSend)
    , m_log(log)
    // What cannot be a request is dropped in the kernel, where it can be, so
    // that a flood of junk never stands in the queue before a request.
    , m_group({int(kestrano::MaxDatagramSize), kestrano::RequestOpening, qint64(kestrano::ShortestMasterRequest),
               qint64(kestrano::MaxDatagramSize), limits.prefixLength})
{
    for (int i = 0; i < threads; ++i)
        m_threads.push_back(std::make_unique<Thread>(*this, responderSettings(limits, threads, verbose)));
}

MasterServer::~MasterServer() = default;

void MasterServer::serve(std::shared_ptr<const kestrano::ServedList> served)
{
    // The one replaced is released here, unless a thread still answers a
    // batch from it: then by that thread, as the batch ends.
    served = m_served.exchange(std::move(served));
}

bool MasterServer::listen(const QHostAddress &address, quint16 port)
{
    std::vector<DatagramHandler *> handlers;
    for (const auto &thread : m_threads)
        handlers.push_back(thread.get());
    return m_group.open(address, port, handlers);
}

void MasterServer::close()
{
    m_group.close();
}

kestrano::MasterCounts MasterServer::counts() const
{
    kestrano::MasterCounts counts;
    for (const auto &thread : m_threads)
        counts += thread->responder.counts();
    counts[kestrano::Count::Malformed] += m_group.oversizedCount();
    counts[kestrano::Count::LogDropped] += m_log.dropped();
    return counts;
}

void MasterServer::log(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines)
        m_log.post(line);
}
