/*
 * Answers from the text itself where it can; otherwise a detached thread works from copies and
 * reaches the object only through the shared return address, so it may outlast the object.
 */
#include "HostLookup.h"

#include "LiteralAddress.h"

#include <QHostInfo>

#include <thread>

HostLookup::HostLookup(QObject *parent)
    : QObject(parent)
    , m_returnAddress(std::make_shared<ReturnAddress>(this))
{
}

HostLookup::~HostLookup()
{
    forgetPending();
}

void HostLookup::forgetPending()
{
    m_returnAddress->forget();
    // Later lookups get a fresh address; threads already running keep the old one, which now leads
    // nowhere.
    m_returnAddress = std::make_shared<ReturnAddress>(this);
}

void HostLookup::lookUp(const QString &host, std::function<void(const QHostAddress &)> then)
{
    if (const QHostAddress literal = literalAddress(host); !literal.isNull()) {
        then(literal);
        return;
    }
    std::thread([returnAddress = m_returnAddress, lookup = m_function, host, then = std::move(then)] {
        const QHostAddress address = lookup(host);
        if (!address.isNull())
            returnAddress->post([then, address] { then(address); });
    }).detach();
}

QHostAddress HostLookup::resolve(const QString &host)
{
    const QHostAddress literal = literalAddress(host);
    return literal.isNull() ? lookupHost(host) : literal;
}

QHostAddress HostLookup::lookupHost(const QString &host)
{
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    // A host with only IPv6 addresses counts as unresolved, so lookUp() makes no call for it.
    return {};
}
