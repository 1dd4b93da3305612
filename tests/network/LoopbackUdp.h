// SPDX-License-Identifier: MIT
#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QObject>
#include <QTest>
#include <QUdpSocket>

// A free UDP port on 127.0.0.1 at the time of the call.
inline quint16 freeUdpPort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    return probe.localPort();
}

// Sends the datagram to the loopback port from the given loopback address
// (any of 127.0.0.0/8), as a device there would, or one that forges it.
inline bool sendFrom(const QHostAddress &from, const QByteArray &datagram, quint16 port)
{
    QUdpSocket socket;
    return socket.bind(from, 0)
        && socket.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port) == datagram.size();
}

// A UDP socket on 127.0.0.1 that keeps every datagram it receives and sends
// datagrams to other loopback ports.
class UdpProbe : public QObject
{
public:
    UdpProbe()
    {
        QVERIFY(m_socket.bind(QHostAddress(QHostAddress::LocalHost), 0));
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams())
                received.append(m_socket.receiveDatagram().data());
        });
    }

    quint16 port() const { return m_socket.localPort(); }
    void send(const QByteArray &datagram, quint16 port)
    {
        QCOMPARE(
            m_socket.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port), qint64(datagram.size()));
    }

    QList<QByteArray> received;

private:
    QUdpSocket m_socket;
};
