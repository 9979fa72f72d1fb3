#pragma once

#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

// A plain socket on 127.0.0.1 that plays the far side in the endpoints' tests.
class LoopbackPeer
{
public:
    LoopbackPeer() { socket.bind(QHostAddress::LocalHost, 0); }

    quint16 port() const { return socket.localPort(); }

    void sendTo(quint16 port, const QByteArray &data)
    {
        QCOMPARE(socket.writeDatagram(data, QHostAddress::LocalHost, port), qint64(data.size()));
    }

    QNetworkDatagram receive()
    {
        if (!socket.hasPendingDatagrams())
            socket.waitForReadyRead(5000);
        return socket.receiveDatagram();
    }

    QUdpSocket socket;
};
