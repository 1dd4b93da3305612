// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "MessageCapture.h"

#include "network/STUNClient.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

// The four fixed bytes that every STUN header carries after its type and length. They also mask
// the port and IPv4 address of an XOR-mapped value, and together with TransactionId they mask the
// IPv6 address.
const QByteArray Cookie = QByteArray::fromHex("2112a442");
// Twelve bytes, the size of a transaction id, so each header built here is 2 + 2 + 4 + 12 = 20
// bytes.
const QByteArray TransactionId = QByteArray::fromHex("0102030405060708090a0b0c");

// Writes the value big-endian, as on the wire: u16(0xD431) gives 0xD4 then 0x31.
QByteArray u16(quint16 value)
{
    QByteArray out(2, '\0');
    out[0] = char(value >> 8);
    out[1] = char(value & 0xFF);
    return out;
}

// Builds a type-length-value attribute and pads it with zeros to a multiple of four. The length
// field keeps the unpadded size, so a 5-byte value declares 5 but takes 4 + 5 + 3 = 12 bytes. A
// non-negative declaredLength overrides only the field, which lets rows describe a value that runs
// past the datagram.
QByteArray attribute(quint16 type, const QByteArray &value, int declaredLength = -1)
{
    QByteArray out = u16(type) + u16(quint16(declaredLength < 0 ? value.size() : declaredLength)) + value;
    while (out.size() % 4)
        out.append('\0');
    return out;
}

// The length field counts only the attribute bytes, not the 20-byte header. Type 0x0101 is the
// success response the parser accepts, and the other parameters let rows break the type, the
// cookie or the id.
QByteArray response(const QByteArray &attributes, quint16 type = 0x0101, const QByteArray &cookie = Cookie,
    const QByteArray &transactionId = TransactionId)
{
    return u16(type) + u16(quint16(attributes.size())) + cookie + transactionId + attributes;
}

// X-Port and X-Address of an IPv4 XOR-MAPPED-ADDRESS for the plain values.
QByteArray xorIPv4(quint32 address, quint16 port, quint8 family = 0x01)
{
    const quint32 x = address ^ 0x2112A442;
    return QByteArray(1, '\0') + char(family) + u16(port ^ 0x2112) + u16(quint16(x >> 16)) + u16(quint16(x & 0xFFFF));
}

// Same 8-byte layout as xorIPv4, without the masking, for the plain mapped-address attribute.
QByteArray mappedIPv4(quint32 address, quint16 port, quint8 family = 0x01)
{
    return QByteArray(1, '\0') + char(family) + u16(port) + u16(quint16(address >> 16))
        + u16(quint16(address & 0xFFFF));
}

// The IPv6 value uses family 0x02 and masks the port with the cookie's top half. Each of the 16
// address bytes is masked with the matching byte of the cookie followed by the transaction id, so
// the client can unmask it only with the id it sent.
QByteArray xorIPv6(const QHostAddress &address, quint16 port)
{
    const Q_IPV6ADDR plain = address.toIPv6Address();
    const QByteArray mask = Cookie + TransactionId;
    QByteArray out = QByteArray(1, '\0') + char(0x02) + u16(port ^ 0x2112);
    for (int i = 0; i < 16; ++i)
        out.append(char(plain[i] ^ quint8(mask.at(i))));
    return out;
}

// Packs a dotted quad into a host-order integer: ip(203, 0, 113, 7) is 0xCB007107.
constexpr quint32 ip(int a, int b, int c, int d)
{
    return quint32(a) << 24 | quint32(b) << 16 | quint32(c) << 8 | quint32(d);
}

// Lets the system pick a free loopback port, and the probe socket closes on return, so nothing is
// left bound there. The tests use that port as a server that gives no answer.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

// A STUN server on loopback, answering on the test's event loop.
class FakeServer : public QObject
{
public:
    // Silent never replies and Answer sends one success. The two ThenAnswer kinds first send a
    // reply the client must ignore, then the right one, from the same socket.
    enum Behaviour { Silent, Answer, WrongIdThenAnswer, WrongTypeThenAnswer };

    FakeServer(Behaviour behaviour, const QHostAddress &mapped, quint16 mappedPort)
        : m_behaviour(behaviour)
        , m_mapped(mapped)
        , m_mappedPort(mappedPort)
    {
        // Binding to port 0 gives each instance its own port. Datagrams arrive through readyRead,
        // so they are read only while the test's event loop runs.
        QVERIFY(m_socket.bind(QHostAddress(QHostAddress::LocalHost), 0));
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] { onReadyRead(); });
    }

    STUNClient::Server server() const { return { QStringLiteral("127.0.0.1"), m_socket.localPort() }; }
    QList<QByteArray> requests;

private:
    // Records every request, then takes its transaction id from bytes 8 to 19, after type, length
    // and cookie, and echoes it so the reply matches. Replies go to the sender's address and port,
    // which is the client's own socket.
    void onReadyRead()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram request = m_socket.receiveDatagram();
            requests.append(request.data());
            const QByteArray id = request.data().mid(8, 12);
            const QByteArray body = attribute(0x0020, xorIPv4(m_mapped.toIPv4Address(), m_mappedPort));
            const auto send = [&](const QByteArray &datagram) {
                m_socket.writeDatagram(datagram, request.senderAddress(), quint16(request.senderPort()));
            };
            switch (m_behaviour) {
            case Silent:
                break;
            case WrongIdThenAnswer:
                send(response(attribute(0x0020, xorIPv4(ip(6, 6, 6, 6), 666)), 0x0101, Cookie, QByteArray(12, '\x77')));
                send(response(body, 0x0101, Cookie, id));
                break;
            case WrongTypeThenAnswer:
                // Same body and same id, but with the error type, which must not be taken as the
                // answer.
                send(response(body, 0x0111, Cookie, id));
                send(response(body, 0x0101, Cookie, id));
                break;
            case Answer:
                send(response(body, 0x0101, Cookie, id));
                break;
            }
        }
    }

    QUdpSocket m_socket;
    Behaviour m_behaviour;
    QHostAddress m_mapped;
    quint16 m_mappedPort;
};

using Result = std::optional<STUNClient::MappedAddress>;

} // namespace

class TestSTUNClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Checks four default servers and the two-second timeout; the hosts are only checked to be
    // non-empty.
    void defaults()
    {
        const STUNClient client;
        QCOMPARE(client.timeoutMs(), 2000);
        const QList<STUNClient::Server> servers = client.servers();
        QCOMPARE(servers.size(), 4);
        const QList<quint16> ports { 19302, 19302, 19302, 3478 };
        for (int i = 0; i < servers.size(); ++i) {
            QVERIFY(!servers[i].host.isEmpty());
            QCOMPARE(servers[i].port, ports[i]);
        }
    }

    void bindingRequest()
    {
        const QByteArray request = STUNClient::bindingRequest(TransactionId);
        // A request is a bare 20-byte header: type 0x0001, zero attribute length, the cookie, then
        // the id.
        QCOMPARE(request.toHex(), QByteArray("000100002112a442") + TransactionId.toHex());
    }

    void parseResponse_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QByteArray>("transactionId");
        QTest::addColumn<QString>("address"); // empty: no value
        QTest::addColumn<int>("port");

        const QByteArray xorAddress = attribute(0x0020, xorIPv4(ip(203, 0, 113, 7), 54321));
        const QByteArray plainAddress = attribute(0x0001, mappedIPv4(ip(198, 51, 100, 2), 40000));
        const QString xorText = QStringLiteral("203.0.113.7");
        const QString plainText = QStringLiteral("198.51.100.2");

        QTest::newRow("xor-mapped IPv4") << response(xorAddress) << TransactionId << xorText << 54321;
        // Nineteen bytes is one short of a full header, so the row expects no value.
        QTest::newRow("19 bytes") << response(xorAddress).left(19) << TransactionId << QString() << 0;
        // A complete header without attributes yields no address.
        QTest::newRow("header only") << response({}) << TransactionId << QString() << 0;
        QTest::newRow("wrong transaction id") << response(xorAddress) << QByteArray(12, '\x01') << QString() << 0;
        QTest::newRow("error response") << response(xorAddress, 0x0111) << TransactionId << QString() << 0;
        QTest::newRow("request type") << response(xorAddress, 0x0001) << TransactionId << QString() << 0;
        QTest::newRow("wrong cookie") << response(xorAddress, 0x0101, QByteArray::fromHex("2112a443")) << TransactionId
                                      << QString() << 0;
        // An all-zero address with port 0 still counts as a value.
        QTest::newRow("zero address") << response(attribute(0x0020, xorIPv4(0, 0))) << TransactionId
                                      << QStringLiteral("0.0.0.0") << 0;
        // The unused attribute declares 5 bytes and is padded to 8, so the address after it is
        // found only if the parser steps over the padding too.
        QTest::newRow("length-5 attribute padded to 8")
            << response(attribute(0x8022, QByteArray("abcde")) + xorAddress) << TransactionId << xorText << 54321;
        // An attribute that claims 40 bytes which are not there stops parsing before the address.
        // Placed after the address, as in the next row, it comes too late to matter.
        QTest::newRow("value past the end")
            << response(attribute(0x8022, QByteArray("abcd"), 40) + xorAddress) << TransactionId << QString() << 0;
        QTest::newRow("address then value past the end")
            << response(xorAddress + attribute(0x8022, QByteArray("abcd"), 40)) << TransactionId << xorText << 54321;
        // Twenty-two bytes is the header plus two of the attribute's four header bytes.
        QTest::newRow("attribute header cut short") << response(xorAddress).left(22) << TransactionId << QString() << 0;
        QTest::newRow("mapped-address only") << response(plainAddress) << TransactionId << plainText << 40000;
        // A plain attribute with family 0x02 is skipped, so a plain IPv6 address is never read.
        QTest::newRow("mapped-address IPv6 skipped")
            << response(attribute(0x0001, mappedIPv4(ip(1, 2, 3, 4), 1, 0x02) + QByteArray(12, '\0'))) << TransactionId
            << QString() << 0;
        QTest::newRow("xor-mapped IPv6") << response(attribute(0x0020, xorIPv6(QHostAddress("2001:db8::1:2"), 3478)))
                                         << TransactionId << QStringLiteral("2001:db8::1:2") << 3478;
        // When both kinds of attribute appear, the first one that parses wins, whatever its type.
        QTest::newRow("first usable wins: mapped first")
            << response(plainAddress + xorAddress) << TransactionId << plainText << 40000;
        QTest::newRow("first usable wins: xor first")
            << response(xorAddress + plainAddress) << TransactionId << xorText << 54321;
        QTest::newRow("unknown family skipped")
            << response(attribute(0x0020, xorIPv4(ip(9, 9, 9, 9), 9, 0x03)) + plainAddress) << TransactionId
            << plainText << 40000;
        // A value's length must match its family: exactly 8 bytes for IPv4 and 20 for IPv6. A
        // wrong size is skipped and parsing goes on to the next attribute.
        QTest::newRow("IPv4 value of 4 bytes skipped")
            << response(attribute(0x0020, xorIPv4(ip(9, 9, 9, 9), 9).left(4)) + plainAddress) << TransactionId
            << plainText << 40000;
        QTest::newRow("IPv4 value of 20 bytes skipped")
            << response(attribute(0x0020, xorIPv4(ip(9, 9, 9, 9), 9) + QByteArray(12, '\0')) + plainAddress)
            << TransactionId << plainText << 40000;
        QTest::newRow("IPv6 value of 8 bytes skipped")
            << response(attribute(0x0020, xorIPv6(QHostAddress("2001:db8::9"), 9).left(8)) + plainAddress)
            << TransactionId << plainText << 40000;
        QTest::newRow("empty attribute skipped")
            << response(attribute(0x0020, QByteArray()) + xorAddress) << TransactionId << xorText << 54321;
        // The header's length field is zeroed, yet the address is still found, because the parser
        // walks the datagram's own bytes.
        QTest::newRow("header length ignored")
            << response(xorAddress).replace(2, 2, u16(0)) << TransactionId << xorText << 54321;

        QFile sample(QStringLiteral(VESK_SOURCE_DIR "/tests/fixtures/network/rfc5769_sample_ipv4_response.bin"));
        QVERIFY2(sample.open(QIODevice::ReadOnly), qPrintable(sample.fileName()));
        const QByteArray bytes = sample.readAll();
        // The transaction id is taken from the sample's own bytes 8 to 19.
        QTest::newRow("RFC 5769 sample") << bytes << bytes.mid(8, 12) << QStringLiteral("192.0.2.1") << 32853;
    }

    void parseResponse()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QByteArray, transactionId);
        QFETCH(QString, address);
        QFETCH(int, port);
        const Result result = STUNClient::parseResponse(datagram, transactionId);
        // An empty address in a row means no value is expected.
        QCOMPARE(result.has_value(), !address.isEmpty());
        if (result) {
            QCOMPARE(result->address, QHostAddress(address));
            QCOMPARE(int(result->port), port);
        }
    }

    void queryAsksServersInTurn()
    {
        // Expected order: the silent server times out after the 1000 ms set below, the refused one
        // fails, answering wins, and last is never asked.
        FakeServer silent(FakeServer::Silent, {}, 0);
        const STUNClient::Server refused { QStringLiteral("127.0.0.1"), freeUdpPort() };
        FakeServer answering(FakeServer::Answer, QHostAddress("203.0.113.9"), 4242);
        FakeServer last(FakeServer::Answer, QHostAddress("203.0.113.10"), 1);

        auto client = std::make_unique<STUNClient>();
        client->setTimeoutMs(1000);
        client->setServers({ silent.server(), refused, answering.server(), last.server() });
        QFuture<Result> future = client->discoverPublicAddressAsync();
        // Dropping the client right after starting the query shows that the running query holds
        // all it needs.
        client.reset(); // the query does not need the client
        // Polled, because the fake servers answer only while QTRY spins this thread's event loop.
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 30000);

        const Result result = future.result();
        QVERIFY(result.has_value());
        QCOMPARE(result->address, QHostAddress("203.0.113.9"));
        QCOMPARE(result->port, quint16(4242));

        // One 20-byte request each up to the one that answered, each with
        // its own transaction id; the server after it was not asked.
        QTRY_COMPARE(silent.requests.size(), 1);
        QCOMPARE(answering.requests.size(), 1);
        QCOMPARE(last.requests.size(), 0);
        for (const QByteArray &request : { silent.requests[0], answering.requests[0] }) {
            QCOMPARE(request.size(), 20);
            QCOMPARE(request.left(8).toHex(), QByteArray("000100002112a442"));
        }
        // The bytes after the first 8 are the ids, and no two attempts share one.
        QVERIFY(silent.requests[0].mid(8) != answering.requests[0].mid(8));
    }

    void strayAnswersDoNotEndAnAttempt_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::newRow("wrong transaction id, then the answer") << int(FakeServer::WrongIdThenAnswer);
        QTest::newRow("error response, then the answer") << int(FakeServer::WrongTypeThenAnswer);
    }

    void strayAnswersDoNotEndAnAttempt()
    {
        QFETCH(int, behaviour);
        FakeServer server(FakeServer::Behaviour(behaviour), QHostAddress("192.0.2.77"), 5000);
        FakeServer next(FakeServer::Answer, QHostAddress("192.0.2.78"), 5001);
        STUNClient client;
        // The long timeout keeps the attempt open while the right answer follows the stray one.
        client.setTimeoutMs(5000);
        client.setServers({ server.server(), next.server() });
        QFuture<Result> future = client.discoverPublicAddressAsync();
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 30000);
        QVERIFY(future.result().has_value());
        QCOMPARE(future.result()->address, QHostAddress("192.0.2.77"));
        QCOMPARE(future.result()->port, quint16(5000));
        // Next being untouched shows that the stray reply neither failed the attempt nor moved the
        // query on to the next server.
        QCOMPARE(next.requests.size(), 0);
    }

    void noServerAnswers()
    {
        FakeServer silent(FakeServer::Silent, {}, 0);
        STUNClient client;
        client.setTimeoutMs(300);
        // Each server gets 300 ms. The silent one, listed twice, receives two requests with
        // different ids, and with no answer anywhere the result is empty.
        client.setServers({ silent.server(), { QStringLiteral("127.0.0.1"), freeUdpPort() }, silent.server() });
        QFuture<Result> future = client.discoverPublicAddressAsync();
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 30000);
        QVERIFY(!future.result().has_value());
        QTRY_COMPARE(silent.requests.size(), 2);
        QVERIFY(silent.requests[0] != silent.requests[1]);

        // An empty server list still gives a finished future, holding no value.
        client.setServers({});
        QFuture<Result> none = client.discoverPublicAddressAsync();
        QTRY_VERIFY_WITH_TIMEOUT(none.isFinished(), 30000);
        QVERIFY(!none.result().has_value());
    }

    void blockingQueryStaysOffTheGuiThread()
    {
        FakeServer server(FakeServer::Answer, QHostAddress("198.51.100.5"), 6000);
        STUNClient client;
        client.setServers({ server.server() });
        {
            MessageCapture capture;
            // On the thread running the test, the blocking call returns no value at once and logs
            // exactly one warning starting with "STUNClient:".
            QVERIFY(!client.discoverPublicAddress().has_value());
            QCOMPARE(capture.warningCount(QStringLiteral("STUNClient:")), 1);
        }
        // Lets the fake server read anything that had arrived, so a count of zero shows that
        // nothing was sent.
        QCoreApplication::processEvents();
        QCOMPARE(server.requests.size(), 0);

        // On a worker thread the same call asks the server.
        QFuture<Result> future = QtConcurrent::run([&client] { return client.discoverPublicAddress(); });
        // The worker blocks while the fake server answers on this thread, which QTRY keeps
        // polling.
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 30000);
        QVERIFY(future.result().has_value());
        QCOMPARE(future.result()->address, QHostAddress("198.51.100.5"));
        QCOMPARE(server.requests.size(), 1);
    }
};

VESK_TEST_MAIN(TestSTUNClient)
#include "tst_STUNClient.moc"
