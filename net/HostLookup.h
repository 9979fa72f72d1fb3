#pragma once

#include "ReturnAddress.h"

#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>

// Turns host texts into IPv4 addresses. lookUp() never blocks its caller:
// a name goes to a detached thread of its own, so that neither a window nor
// the program's end waits for a lookup that does not answer (a thread pool,
// as QHostInfo::lookupHost uses, holds the process at exit). The answer
// comes back on the owner's thread; one still pending when the owner is
// destroyed is forgotten.
class HostLookup : public QObject
{
    Q_OBJECT

public:
    // Turns a host name into an IPv4 address, or a null one; may block.
    using Function = std::function<QHostAddress(const QString &host)>;

    explicit HostLookup(QObject *parent = nullptr);
    ~HostLookup() override;

    // Forgets the lookups still pending: their answers go nowhere.
    void forgetPending();

    // The lookup that lookUp() runs; lookupHost() unless set.
    void setFunction(Function function) { m_function = std::move(function); }

    // Calls then(address) on this object's thread: at once for "localhost"
    // and a dotted quad, once the lookup answers for a host name; never for
    // a name that does not resolve, nor for a number written otherwise than
    // as a dotted quad ("27010", "10.1", "127.0.0.010"), which names no
    // address anyone meant (kestrano::readHostText()).
    void lookUp(const QString &host, std::function<void(const QHostAddress &)> then);

    // The IPv4 address a host text stands for, by the same rule; null when
    // it does not resolve or is refused. Blocks for a host name.
    static QHostAddress resolve(const QString &host);
    // The system's lookup of a host name, its first IPv4 address; blocks.
    static QHostAddress lookupHost(const QString &host);

private:
    Function m_function = &HostLookup::lookupHost;
    std::shared_ptr<ReturnAddress> m_returnAddress; // shared with the lookup threads
};
