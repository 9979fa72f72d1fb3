#include "MetricsServer.h"

// Built where libmicrohttpd is not to be had: the figures are kept, but
// nothing serves them.
bool MetricsServer::isAvailable()
{
    return false;
}

bool MetricsServer::listen(const QHostAddress &, quint16)
{
    m_error = QStringLiteral("this build of kestrano-master has no HTTP server (libmicrohttpd was missing)");
    return false;
}

MetricsServer::~MetricsServer() = default;
