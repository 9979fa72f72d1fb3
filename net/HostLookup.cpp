/*
 * Turns host texts into IPv4 addresses, on the spot for literal ones and through a lookup for
 * names. lookUp() runs the lookup on a detached thread that shares the return address, through
 * which the answer is queued to the owner's thread; resolve() does the same work in the caller's.
 */
#include "HostLookup.h"

#include "HostText.h"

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
    // Running threads keep the old, emptied return address, while later lookups get a new one.
    // forget() takes the lock that post() holds, so no thread is still posting when it returns.
    m_returnAddress->forget();
    m_returnAddress = std::make_shared<ReturnAddress>(this);
}

void HostLookup::lookUp(const QString &host, std::function<void(const QHostAddress &)> then)
{
    const kestrano::HostText read = kestrano::readHostText(host.toStdString());
    if (read.kind == kestrano::HostText::Kind::Refused)
        return;
    if (read.kind == kestrano::HostText::Kind::Address) {
        then(QHostAddress(read.address));
        return;
    }
    // The thread captures copies and never this, since it may outlive the object.
    std::thread([returnAddress = m_returnAddress, lookup = m_function, host, then = std::move(then)] {
        const QHostAddress address = lookup(host);
        if (!address.isNull())
            returnAddress->post([then, address] { then(address); });
    }).detach();
}

QHostAddress HostLookup::resolve(const QString &host)
{
    const kestrano::HostText read = kestrano::readHostText(host.toStdString());
    switch (read.kind) {
    case kestrano::HostText::Kind::Address:
        return QHostAddress(read.address);
    case kestrano::HostText::Kind::Refused:
        return {};
    case kestrano::HostText::Kind::Name:
        break;
    }
    return lookupHost(host);
}

QHostAddress HostLookup::lookupHost(const QString &host)
{
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return {};
}
