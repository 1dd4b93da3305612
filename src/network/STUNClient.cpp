// SPDX-License-Identifier: MIT
#include "network/STUNClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QNetworkDatagram>
#include <QThread>
#include <QThreadPool>
#include <QUdpSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <sodium.h>

namespace {

// Message and attribute types as they appear big-endian in the header and in each attribute's type
// field. An address value is a reserved byte, the family byte, a 2-byte port and the address, so
// it is 1 + 1 + 2 + 4 = 8 bytes for IPv4 and 1 + 1 + 2 + 16 = 20 for IPv6.
constexpr quint16 BindingRequest = 0x0001;
constexpr quint16 BindingSuccess = 0x0101;
constexpr quint16 MappedAddressType = 0x0001;
constexpr quint16 XorMappedAddressType = 0x0020;
constexpr quint8 FamilyIPv4 = 0x01;
constexpr quint8 FamilyIPv6 = 0x02;
constexpr int IPv4ValueSize = 8;
constexpr int IPv6ValueSize = 20;

// Big-endian reads that answer zero for bytes past the end of the datagram.
class StunReader
{
public:
    // Keeps a reference, not a copy, so the reader must not outlive the byte array it was given;
    // parseResponse keeps both within one call.
    explicit StunReader(const QByteArray &data)
        : m_data(data)
    {
    }

    quint8 byteAt(qsizetype offset) const
    {
        // A negative or past-the-end offset reads as zero, so a field cut short by the datagram's
        // end yields zeros instead of reading outside the buffer.
        return offset >= 0 && offset < m_data.size() ? quint8(m_data.at(offset)) : 0;
    }
    // The first byte is the high one: bytes 0x01 0x01 give 0x0101, the Binding Success type.
    quint16 u16(qsizetype offset) const { return quint16((byteAt(offset) << 8) | byteAt(offset + 1)); }
    quint32 u32(qsizetype offset) const { return (quint32(u16(offset)) << 16) | u16(offset + 2); }

private:
    const QByteArray &m_data;
};

// False when no application object exists, so the blocking query is allowed on any thread before
// or without one.
bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

STUNClient::STUNClient(QObject *parent)
    : QObject(parent)
    , m_servers(defaultServers())
{
}

QList<STUNClient::Server> STUNClient::defaultServers()
{
    return {
        { QStringLiteral("stun.l.google.com"), 19302 },
        { QStringLiteral("stun1.l.google.com"), 19302 },
        { QStringLiteral("stun2.l.google.com"), 19302 },
        { QStringLiteral("stun.cloudflare.com"), 3478 },
    };
}

// Refuses the GUI thread before any socket is made, because askServer can block for two timeouts
// per server.
std::optional<STUNClient::MappedAddress> STUNClient::discoverPublicAddress() const
{
    if (onMainThread()) {
        qWarning() << "STUNClient: the blocking query does not run on the GUI thread";
        return std::nullopt;
    }
    return runQuery(m_servers, m_timeoutMs);
}

QFuture<std::optional<STUNClient::MappedAddress>> STUNClient::discoverPublicAddressAsync() const
{
    // runQuery is static and takes the server list and timeout as arguments copied into the task,
    // so the task never touches this object after the call returns.
    return QtConcurrent::run(QThreadPool::globalInstance(), &STUNClient::runQuery, m_servers, m_timeoutMs);
}

std::optional<STUNClient::MappedAddress> STUNClient::runQuery(const QList<Server> &servers, int timeoutMs)
{
    // Each server is tried in turn with a fresh socket; a failure at any step (unreachable, no
    // answer, nothing usable) moves on to the next, and the first mapped address ends the search.
    for (const Server &server : servers) {
        if (auto mapped = askServer(server, timeoutMs))
            return mapped;
    }
    return std::nullopt;
}

std::optional<STUNClient::MappedAddress> STUNClient::askServer(const Server &server, int timeoutMs)
{
    // Not bound beforehand: connecting binds a free port of whichever
    // protocol the server's address has, so IPv4 and IPv6 servers both work.
    QUdpSocket socket;
    // For a host name this resolves and connects, bounded by the timeout; this is the first of the
    // two timeouts a server may use.
    socket.connectToHost(server.host, server.port);
    if (!socket.waitForConnected(timeoutMs))
        return std::nullopt;

    // A new random id for every server, so a late answer meant for a server tried earlier fails
    // the id comparison in parseResponse.
    QByteArray transactionId(TransactionIdSize, Qt::Uninitialized);
    randombytes_buf(transactionId.data(), size_t(transactionId.size()));
    const QByteArray request = bindingRequest(transactionId);
    // A short write counts as failure: a partial header is not a request the server can read.
    if (socket.write(request) != request.size())
        return std::nullopt;

    // A stray datagram (a late answer to an earlier request, or noise) does
    // not end the attempt: the server keeps its whole time to answer.
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        // Waits only when nothing is queued, and always for the time left on the single deadline,
        // so stray datagrams cannot stretch one server's answer time past timeoutMs.
        if (!socket.hasPendingDatagrams()) {
            const qint64 remaining = deadline.remainingTime();
            if (remaining <= 0 || !socket.waitForReadyRead(int(remaining)))
                return std::nullopt;
        }
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            // An invalid datagram ends the attempt on this server, unlike a readable one that
            // merely fails to parse.
            if (!datagram.isValid())
                return std::nullopt;
            if (auto mapped = parseResponse(datagram.data(), transactionId))
                return mapped;
        }
        // Checked after draining the queue, since datagrams that were already waiting are read
        // without calling waitForReadyRead.
        if (deadline.hasExpired())
            return std::nullopt;
    }
}

QByteArray STUNClient::bindingRequest(const QByteArray &transactionId)
{
    QByteArray request;
    request.reserve(HeaderSize);
    // The type goes high byte first (0x00, 0x01), then a zero message length, since the request
    // carries no attributes.
    request.append(char(BindingRequest >> 8)).append(char(BindingRequest & 0xFF));
    request.append('\0').append('\0');
    // The cookie goes most significant byte first, with shifts of 24, 16, 8 and 0.
    for (int shift = 24; shift >= 0; shift -= 8)
        request.append(char((MagicCookie >> shift) & 0xFF));
    // An id longer than 12 bytes is cut to 12; a shorter one is padded with zeros to the 20-byte
    // header, so an 8-byte id gives 16 bytes and then 4 zeros.
    request.append(transactionId.left(TransactionIdSize));
    request.append(QByteArray(HeaderSize - request.size(), '\0'));
    return request;
}

std::optional<STUNClient::MappedAddress> STUNClient::parseResponse(
    const QByteArray &response, const QByteArray &transactionId)
{
    // Shorter than a header: the type, cookie and id cannot all be present.
    if (response.size() < HeaderSize)
        return std::nullopt;
    const StunReader reader(response);
    // The header's message length is not used: the walk uses the datagram's
    // real size.
    if (reader.u16(0) != BindingSuccess || reader.u32(4) != MagicCookie
        || response.mid(8, TransactionIdSize) != transactionId)
        return std::nullopt;

    // Attributes begin right after the 20-byte header.
    qsizetype offset = HeaderSize;
    // Each pass needs 4 bytes for an attribute's type and length; 1 to 3 leftover bytes at the end
    // are ignored. A skipped attribute of length 5 moves the offset by (5 + 3) & ~3 = 8 past its
    // value.
    while (response.size() - offset >= 4) {
        const quint16 type = reader.u16(offset);
        const quint16 length = reader.u16(offset + 2);
        const qsizetype value = offset + 4;
        // One attribute that claims more bytes than remain rejects the whole response, even if a
        // usable address came later.
        if (value + length > response.size())
            return std::nullopt;
        // The family is the second byte of the value; the first is reserved. Requiring the exact
        // length for the family keeps every later read inside the value.
        const quint8 family = reader.byteAt(value + 1);
        const bool ipv4 = family == FamilyIPv4 && length == IPv4ValueSize;
        const bool ipv6 = family == FamilyIPv6 && length == IPv6ValueSize;
        if (type == XorMappedAddressType && (ipv4 || ipv6)) {
            // The port is XORed with the cookie's upper 16 bits; the IPv4 address is XORed with
            // the whole cookie.
            const quint16 port = reader.u16(value + 2) ^ quint16(MagicCookie >> 16);
            if (ipv4)
                return MappedAddress { QHostAddress(reader.u32(value + 4) ^ MagicCookie), port };
            // XORed with the cookie followed by the transaction id.
            const QByteArray mask = response.mid(4, 4 + TransactionIdSize);
            // The mask is bytes 4 to 19 of the response (4 cookie bytes plus 12 id bytes), already
            // checked against the cookie and this request's id, one mask byte per address byte.
            Q_IPV6ADDR address;
            for (int i = 0; i < 16; ++i)
                address[i] = reader.byteAt(value + 4 + i) ^ quint8(mask.at(i));
            return MappedAddress { QHostAddress(address), port };
        }
        // A plain MAPPED-ADDRESS is used only for IPv4; an IPv6 one falls through and is skipped
        // like any other attribute.
        if (type == MappedAddressType && ipv4)
            return MappedAddress { QHostAddress(reader.u32(value + 4)), reader.u16(value + 2) };
        // Anything else is skipped, its value padded to a multiple of 4.
        offset = value + ((length + 3) & ~3);
    }
    // The attributes ran out without a usable address.
    return std::nullopt;
}
