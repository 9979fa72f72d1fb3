/*
 * Answers GET /metrics through Qt's HTTP server, with the text built anew from figures() at each
 * request.
 */
#include "MetricsServer.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>

bool MetricsServer::isAvailable()
{
    return true;
}

// A TCP server of its own, not QHttpServer::listen(), so that a failure has a reason.
bool MetricsServer::listen(const QHostAddress &address, quint16 port)
{
    auto *server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        m_error = server->errorString();
        delete server;
        return false;
    }
    // Read back from the socket, as a port of 0 leaves the choice to the system.
    m_port = server->serverPort();
    auto *http = new QHttpServer(this);
    http->route(QStringLiteral("/metrics"), QHttpServerRequest::Method::Get, [this] {
        return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                                   metricsText(figures()));
    });
    // The routes are in place before the listener is handed over.
    http->bind(server);
    return true;
}
