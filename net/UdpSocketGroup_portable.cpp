/*
 * Serves a group of exactly one handler by putting a UdpEndpoint behind the group's interface. The
 * constructor gives the endpoint its settings and receiver, open() stores the handler and then
 * opens the endpoint, and from there each datagram goes through Private::answer() to the handler
 * and its replies go back out by the same endpoint. Open state, port and oversized count are read
 * from the endpoint, while the error text is kept here.
 */
#include "UdpSocketGroup.h"

#include "UdpEndpoint.h"

// One socket, read by a UdpEndpoint on its thread: each datagram is a batch
// of one, answered at once.
struct UdpSocketGroup::Private
{
    explicit Private(const Settings &settings)
        : settings(settings)
        , replies(1, settings.datagramSize)
    {
    }

    void answer(const Datagram &request);

    Settings settings;
    DatagramHandler *handler = nullptr;
    ReplyBatch replies;
    QString errorString;
    UdpEndpoint endpoint; // last, so that its thread ends before the rest goes
};

int UdpSocketGroup::mostHandlers()
{
    return 1;
}

int UdpSocketGroup::defaultHandlers()
{
    return 1;
}

UdpSocketGroup::UdpSocketGroup(const Settings &settings)
    : d(new Private(settings))
{
    d->endpoint.setBufferSize(settings.datagramSize);
    if (settings.longest > 0)
        d->endpoint.setExpectedShape(settings.firstByte, settings.shortest, settings.longest);
    d->endpoint.setReceiver([p = d.get()](const Datagram &datagram) { p->answer(datagram); });
}

UdpSocketGroup::~UdpSocketGroup()
{
    close();
}

bool UdpSocketGroup::open(const QHostAddress &address, quint16 port, const std::vector<DatagramHandler *> &handlers)
{
    // An open group stays as it is: the address, port and handlers of this call are ignored.
    if (isOpen())
        return true;
    if (handlers.size() != 1) {
        d->errorString = QStringLiteral("A group has one socket here");
        return false;
    }
    // Set before the endpoint opens, as answer() uses it without a check on the endpoint's thread.
    d->handler = handlers.front();
    d->errorString.clear();
    if (d->endpoint.open(address, port))
        return true;
    d->errorString = d->endpoint.errorString();
    return false;
}

void UdpSocketGroup::close()
{
    d->endpoint.close();
}

bool UdpSocketGroup::isOpen() const
{
    return d->endpoint.isOpen();
}

quint16 UdpSocketGroup::localPort() const
{
    return d->endpoint.localPort();
}

QString UdpSocketGroup::errorString() const
{
    return d->errorString;
}

quint64 UdpSocketGroup::oversizedCount() const
{
    return d->endpoint.oversizedCount();
}

// On the endpoint's thread.
void UdpSocketGroup::Private::answer(const Datagram &request)
{
    replies.clear();
    handler->answer({&request, 1}, replies);
    if (replies.size() == 0)
        return;
    // Each reply gets its outcome before sent() is called, and one that fails does not keep the
    // next from being sent.
    for (int i = 0; i < replies.size(); ++i) {
        const ReplyBatch::Reply &reply = replies.at(i);
        QString why;
        if (endpoint.send(reply.to, reply.port, QByteArrayView(replies.data(i), reply.size), reply.from, &why))
            replies.setSent(i);
        else
            replies.setFailed(i, why);
    }
    handler->sent(replies);
}
