// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// Finds this device's public (server-reflexive) address and port by sending
// a STUN Binding Request (RFC 5389 message format) over UDP to public STUN
// servers, one after the other, until one answers with a mapped address.
//
// The query waits on the network: discoverPublicAddress blocks its thread
// and refuses to run on the GUI thread; discoverPublicAddressAsync runs it
// on Qt's global thread pool. Either way each attempt's socket lives on the
// thread that runs it, so a client may be used from any thread.
//
// Binding Request (20 bytes, big-endian):
//   0  2   message type 0x0001
//   2  2   message length 0
//   4  4   magic cookie 0x2112A442
//   8  12  transaction id, random, new for every server tried
class STUNClient : public QObject
{
    Q_OBJECT

public:
    struct MappedAddress
    {
        QHostAddress address;
        quint16 port = 0;
    };

    struct Server
    {
        QString host; // a host name or an address
        quint16 port = 0;
    };

    static constexpr quint32 MagicCookie = 0x2112A442;
    static constexpr int HeaderSize = 20;
    static constexpr int TransactionIdSize = 12;
    static constexpr int DefaultTimeoutMs = 2000;

    explicit STUNClient(QObject *parent = nullptr);

    // The public servers asked by default, in order: three on port 19302,
    // one on port 3478.
    static QList<Server> defaultServers();

    // The servers to ask, in order (the defaults until changed).
    QList<Server> servers() const { return m_servers; }
    void setServers(const QList<Server> &servers) { m_servers = servers; }

    // How long each server may take to be reached, and then to answer.
    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int milliseconds) { m_timeoutMs = milliseconds; }

    // Asks the servers in order and returns the first mapped address, or no
    // value when none gave one. Blocks for up to two timeouts per server.
    // On the GUI thread it logs a warning and returns no value at once: run
    // it on a worker thread or use discoverPublicAddressAsync.
    std::optional<MappedAddress> discoverPublicAddress() const;

    // The same query on Qt's global thread pool, with the servers and timeout
    // as they are now; the client may be destroyed while it runs.
    QFuture<std::optional<MappedAddress>> discoverPublicAddressAsync() const;

    // A Binding Request carrying the 12-byte transaction id.
    static QByteArray bindingRequest(const QByteArray &transactionId);

    // Reads a Binding Success Response to the request with this transaction
    // id: the first usable XOR-MAPPED-ADDRESS (IPv4 or IPv6) or
    // MAPPED-ADDRESS (IPv4) in datagram order. No value for a response under
    // 20 bytes, another message type, another magic cookie or transaction id,
    // an attribute that runs past the end, or no usable address attribute.
    // An address attribute whose length does not fit its family (8 bytes for
    // IPv4, 20 for IPv6) is skipped. Never reads outside the response.
    static std::optional<MappedAddress> parseResponse(const QByteArray &response, const QByteArray &transactionId);

private:
    static std::optional<MappedAddress> runQuery(const QList<Server> &servers, int timeoutMs);
    static std::optional<MappedAddress> askServer(const Server &server, int timeoutMs);

    QList<Server> m_servers;
    int m_timeoutMs = DefaultTimeoutMs;
};

Q_DECLARE_METATYPE(STUNClient::MappedAddress)
