/*
 * Turns socket and timer events into steps of a paged query. start() resolves the master and opens
 * the socket; after that a reply, an unreachable report or a passed deadline goes to m_paging with
 * the elapsed time, and follow() carries out the step that comes back, then sets the timer again
 * or ends the query. Every ending goes through finish(), where m_finished lets only the first one
 * count.
 */
#include "QueryClient.h"

// m_paging reads m_options, as the parameter has been moved from by then, so m_options must stay
// declared before it.
QueryClient::QueryClient(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_paging(m_options.paging)
{
    m_deadline.setSingleShot(true);
    // A coarse timer may fire a little early, and the query would only be
    // woken again for what remains.
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &QueryClient::onDeadline);
    connect(&m_endpoint, &TIdUDPServer::UDPRead, this, &QueryClient::onReply);
    connect(&m_endpoint, &TIdUDPServer::Unreachable, this, &QueryClient::onUnreachable);
    m_endpoint.setRepliesOnly(true);
    m_endpoint.setReportsUnreachable(true);
}

void QueryClient::start()
{
    m_master = HostLookup::resolve(m_options.host);
    if (m_master.isNull()) {
        m_error = tr("Host not found: %1").arg(m_options.host);
        finish(NetworkError);
        return;
    }
    if (!m_endpoint.open()) {
        m_error = m_endpoint.errorString();
        finish(NetworkError);
        return;
    }
    // Must run before the first elapsed(): m_paging's deadlines are counted on this clock.
    m_clock.start();
    follow(m_paging.start(m_clock.elapsed()));
}

void QueryClient::stop(Outcome outcome)
{
    finish(outcome);
}

void QueryClient::onReply(const QByteArray &data, const QHostAddress &, quint16)
{
    if (!m_finished)
        follow(m_paging.received(std::string_view(data.constData(), std::size_t(data.size())), m_clock.elapsed()));
}

void QueryClient::onUnreachable(const QHostAddress &address, quint16 port)
{
    if (!m_finished && address == m_master && port == m_options.port)
        follow(m_paging.unreachable(m_clock.elapsed()));
}

void QueryClient::onDeadline()
{
    if (!m_finished)
        follow(m_paging.deadlineReached(m_clock.elapsed()));
}

// Does what the query asks after an event: hands on the new entries, says
// why it waits, sends the request, and sets the timer for the next deadline.
void QueryClient::follow(const kestrano::PagedQuery::Step &step)
{
    if (!step.entries.empty())
        emit entriesFound(step.entries);
    if (m_finished) // the output may have failed
        return;
    if (step.retry > 0)
        emit waiting(step.retry, step.waitMs);
    if (!step.request.empty() && !m_endpoint.send(m_master, m_options.port, QByteArray::fromStdString(step.request))) {
        m_error = m_endpoint.errorString();
        m_paging.sendFailed();
    }
    using End = kestrano::PagedQuery::End;
    switch (m_paging.end()) {
    case End::Running:
        // Slots and sending take time: with a deadline at 3000 and the clock at 3010 the
        // difference is -10, which becomes 0 and fires on the next loop pass.
        m_deadline.start(int(std::max<qint64>(0, *m_paging.deadline() - m_clock.elapsed())));
        break;
    case End::Complete:
        finish(Complete);
        break;
    case End::NoReply:
        finish(NoReply);
        break;
    case End::SendFailed:
        finish(NetworkError);
        break;
    default:
        finish(Partial);
        break;
    }
}

void QueryClient::finish(Outcome outcome)
{
    if (m_finished)
        return;
    // Set before the signal, so that a slot calling stop() does not emit finished a second time.
    m_finished = true;
    m_deadline.stop();
    m_endpoint.close();
    emit finished(outcome);
}
