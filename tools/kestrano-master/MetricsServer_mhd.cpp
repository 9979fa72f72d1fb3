#include "MetricsServer.h"

#include "LogWriter.h"
#include "PrintableText.h"
#include "SocketAddress.h"

#include <microhttpd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// What one connection may cost, whoever is at the other end.
constexpr unsigned Connections = 16;
constexpr unsigned ConnectionsFromOneAddress = 4;
constexpr unsigned IdleSeconds = 10;
// The request line and headers must fit (a scraper's take a few hundred
// bytes); a larger request is refused.
constexpr std::size_t BytesAConnection = 32 * 1024;

const char *const Path = "/metrics";
const char *const TextFormat = "text/plain; version=0.0.4; charset=utf-8";

// What libmicrohttpd says when accept() fails for want of a descriptor
// with no connection open: it then tries again at once, and its thread
// would spin. The words are its only sign of that.
constexpr std::string_view NoDescriptorAtFirst = "Hit process or system resource limit at FIRST connection";
// What it says before, at each try.
constexpr std::string_view AcceptFailed = "Error accepting connection";

void logged(void *context, const char *format, va_list arguments)
{
    auto *server = static_cast<MetricsServer *>(context);
    const std::string_view words(format);
    if (words.starts_with(NoDescriptorAtFirst)) {
        server->waitForDescriptors();
        return;
    }
    if (words.starts_with(AcceptFailed) && server->isShort())
        return; // told already
    char line[256];
    std::vsnprintf(line, sizeof line, format, arguments);
    server->log(QByteArray(line).trimmed());
}

void connectionTold(void *server, MHD_Connection *, void **, MHD_ConnectionNotificationCode code)
{
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        static_cast<MetricsServer *>(server)->tookConnection();
}

// Queues the answer, with one more header when header is given.
MHD_Result reply(MHD_Connection *connection, unsigned status, const QByteArray &body, const char *type,
                 const char *header = nullptr, const char *value = nullptr)
{
    MHD_Response *response = MHD_create_response_from_buffer(std::size_t(body.size()),
                                                             const_cast<char *>(body.constData()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (header)
        MHD_add_response_header(response, header, value);
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// A body, or one on its way: the answer never waits for it, nor reads it.
bool hasBody(MHD_Connection *connection)
{
    const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return (length && QByteArray(length).trimmed() != "0")
        || MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
}

// Called once a request's headers are in; answers there and then, so that
// no request holds anything past its headers. A refused body is never
// read: the connection closes after the answer.
MHD_Result answer(void *server, MHD_Connection *connection, const char *url, const char *method,
                  const char *, const char *, std::size_t *, void **)
{
    const char *plain = "text/plain; charset=utf-8";
    if (hasBody(connection))
        return reply(connection, MHD_HTTP_CONTENT_TOO_LARGE, "A request here has no body.\n", plain,
                     MHD_HTTP_HEADER_CONNECTION, "close");
    if (qstrcmp(url, Path) != 0)
        return reply(connection, MHD_HTTP_NOT_FOUND, "The figures are at /metrics.\n", plain);
    if (qstrcmp(method, MHD_HTTP_METHOD_GET) != 0 && qstrcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET or HEAD only.\n", plain,
                     MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    return reply(connection, MHD_HTTP_OK, static_cast<const MetricsServer *>(server)->text(), TextFormat);
}

} // namespace

bool MetricsServer::listen(const QHostAddress &address, quint16 port)
{
    const sockaddr_in where = socketAddress(address.toIPv4Address(), port);
    m_daemon = MHD_start_daemon(
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG, port, nullptr, nullptr, &answer, this,
        MHD_OPTION_SOCK_ADDR, &where,
        MHD_OPTION_CONNECTION_LIMIT, Connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, ConnectionsFromOneAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, IdleSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, BytesAConnection,
        MHD_OPTION_EXTERNAL_LOGGER, &logged, this,
        MHD_OPTION_NOTIFY_CONNECTION, &connectionTold, this,
        MHD_OPTION_END);
    if (!m_daemon) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the HTTP server would not start");
        return false;
    }
    m_port = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
    m_serving = true;
    return true;
}

MetricsServer::~MetricsServer()
{
    {
        const std::lock_guard lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
}

void MetricsServer::waitForDescriptors()
{
    if (!m_short)
        m_log.post("kestrano-master: metrics: no descriptor left to take a connection; taking none for a second "
                   "at a time until one is free\n");
    m_short = true;
    std::unique_lock lock(m_stopMutex);
    m_stopped.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping; });
}

void MetricsServer::log(const QByteArray &line)
{
    const std::string shown = kestrano::printableText(std::string_view(line.constData(), std::size_t(line.size())));
    if (!m_serving) {
        m_error = QString::fromStdString(shown);
        return;
    }
    std::uint64_t heldBack = 0;
    if (!m_logLines.take(kestrano::LineBudget::Clock::now(), heldBack))
        return;
    const std::string more = heldBack > 0 ? " (" + std::to_string(heldBack) + " more such lines held back)" : "";
    m_log.post("kestrano-master: metrics: " + shown + more + "\n");
}
