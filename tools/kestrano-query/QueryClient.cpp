#include "QueryClient.h"

#include "Reply.h"
#include "ServerList.h"

#include <algorithm>

namespace {

// A master that does not answer is asked again after a wait that doubles
// each time, up to this, so that a busy master is not hammered.
constexpr int LongestBackoffMs = 30000;

// A port where nothing listens is asked again far sooner than a silent
// master: the system said so at once, and a master being restarted
// listens again within moments. The wait doubles from this, as after a
// silence, but from the time-out where that is shorter; with the defaults
// a port where nothing listens ends the run after 0.75 s.
constexpr int FirstRefusedWaitMs = 250;

} // namespace

QueryClient::QueryClient(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_silence.setSingleShot(true);
    m_silence.setInterval(m_options.timeoutMs);
    m_backoff.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, &QueryClient::onSilence);
    connect(&m_backoff, &QTimer::timeout, this, &QueryClient::request);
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
    request();
}

void QueryClient::request()
{
    const std::string datagram = kestrano::buildRequest(
        m_options.region, kestrano::filterText(m_options.filters), kestrano::entryText(m_seed));
    if (!m_endpoint.send(m_master, m_options.port, QByteArray::fromStdString(datagram))) {
        m_error = m_endpoint.errorString();
        finish(NetworkError);
        return;
    }
    m_silence.start();
}

void QueryClient::stop(Outcome outcome)
{
    finish(outcome);
}

void QueryClient::onReply(const QByteArray &data)
{
    if (m_finished)
        return;
    const std::string_view reply(data.constData(), data.size());
    if (!kestrano::isMasterReply(reply)) {
        ++m_ignored;
        return;
    }
    m_replied = true;
    const std::size_t count = kestrano::replyEntryCount(reply);
    std::vector<kestrano::ServerEntry> found;
    kestrano::ServerEntry last;
    bool ended = false;
    bool full = false;
    for (std::size_t i = 0; i < count && !ended && !full; ++i) {
        const kestrano::ServerEntry entry = kestrano::replyEntry(reply, i);
        ended = entry.isZero();
        full = !ended && m_seen.size() >= m_options.maxServers;
        if (ended || full)
            break;
        last = entry;
        if (m_seen.insert(entry))
            found.push_back(entry);
    }
    // A limit reached by the page's last entry stops the run here too: the
    // next page, or the silence after this one, would bring nothing it may keep.
    full = full || (!ended && m_seen.size() >= m_options.maxServers);
    if (found.empty() && !ended && !full) {
        // Not the page asked for: the silence that ends the wait goes on.
        ++m_ignored;
        return;
    }
    ++m_pages;
    m_complete = m_complete || ended;
    m_retry = 0;
    m_backoff.stop();
    if (!found.empty())
        emit entriesFound(found);
    if (m_finished) // the output may have failed
        return;

    // The end marker ends the run: nothing that comes later belongs to it.
    if (m_complete)
        finish(Complete);
    else if (full)
        finishPartial(StopReason::ServerLimit);
    else if (m_pages >= m_options.maxPages)
        finishPartial(StopReason::PageLimit);
    else if (!m_options.all)
        m_silence.start();
    else {
        m_seed = last;
        request();
    }
}

void QueryClient::onSilence()
{
    m_unreachable = false;
    if (!m_options.all && m_pages > 0)
        finish(Complete);
    else
        askAgainOrEnd(m_options.timeoutMs);
}

// Nothing listens on the master's port: one more attempt failed, only sooner.
// The system's word comes once a request, while the query waits for its answer.
void QueryClient::onUnreachable(const QHostAddress &address, quint16 port)
{
    if (m_finished || !m_silence.isActive() || address != m_master || port != m_options.port)
        return;
    m_unreachable = true;
    m_silence.stop();
    askAgainOrEnd(std::min(FirstRefusedWaitMs, m_options.timeoutMs));
}

// Asks again after a wait that starts at firstWaitMs and doubles with each
// retry, or ends the query once the retries are spent.
void QueryClient::askAgainOrEnd(int firstWaitMs)
{
    if (m_retry < m_options.retries) {
        const qint64 doubled = qint64(firstWaitMs) << std::min(m_retry, 20);
        const int delay = int(std::min<qint64>(doubled, LongestBackoffMs));
        ++m_retry;
        emit waiting(m_retry, delay);
        m_backoff.start(delay);
    } else if (m_replied && m_unreachable) {
        finishPartial(StopReason::MasterGone);
    } else if (m_replied) {
        finishPartial(m_pages > 0 ? StopReason::MasterSilent : StopReason::NoServers);
    } else {
        finish(NoReply);
    }
}

void QueryClient::finishPartial(StopReason reason)
{
    m_stopReason = reason;
    finish(Partial);
}

void QueryClient::finish(Outcome outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    m_silence.stop();
    m_backoff.stop();
    m_endpoint.close();
    emit finished(outcome);
}
