// SPDX-License-Identifier: MIT
#pragma once

#include "network/AnnouncementProof.h"
#include "network/NetworkManager.h"
#include "network/NoiseSession.h"
#include "network/PeerConnection.h"
#include "network/TransportCipher.h"
#include "settings/CryptoUtils.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

// A device of a test: an Ed25519 key pair and its device id.
struct TestDevice
{
    CryptoUtils::KeyPair keys;
    QString id;

    static TestDevice make()
    {
        TestDevice device;
        device.keys = CryptoUtils::generateKeyPair();
        device.id = CryptoUtils::deviceIdFromPublicKey(device.keys.publicKey);
        return device;
    }

    // Signs announcements as the device.
    AnnouncementProof::Signer signer() const
    {
        const QByteArray secretKey = keys.privateKey;
        return { keys.publicKey,
            [secretKey](const QByteArray &message) { return CryptoUtils::sign(message, secretKey); } };
    }

    // What a forger can make: the device's public key (anyone can copy it)
    // with a signature of a key of its own.
    AnnouncementProof::Signer forgedSigner() const
    {
        const QByteArray forgerKey = CryptoUtils::generateKeyPair().privateKey;
        return { keys.publicKey,
            [forgerKey](const QByteArray &message) { return CryptoUtils::sign(message, forgerKey); } };
    }
};

// A network manager on 127.0.0.1 holding the device's keys; its presence
// announcements go to a loopback port (sink, by default nobody's).
inline std::unique_ptr<NetworkManager> makeManager(
    const TestDevice &device, quint16 sink = 9, NetworkManager::Options options = {})
{
    options.listenAddress = QHostAddress(QHostAddress::LocalHost);
    options.discovery.bindAddress = QHostAddress(QHostAddress::LocalHost);
    options.discovery.bindPort = 0;
    options.discovery.group = QHostAddress(QHostAddress::LocalHost);
    options.discovery.groupPort = sink;
    auto manager = std::make_unique<NetworkManager>(device.id, options);
    if (!manager->setKeyPair(device.keys.privateKey, device.keys.publicKey))
        return nullptr;
    return manager;
}

// One end of a peer connection driven by hand: the handshake session, the
// record cipher and a socket, so that a test can write exactly the bytes it
// wants and see exactly the bytes it gets.
class RawPeer
{
public:
    explicit RawPeer(const TestDevice &device)
        : m_socket(std::make_unique<QTcpSocket>())
    {
        m_noise.initialize(device.keys.privateKey, device.keys.publicKey);
        watch();
    }

    // The responder's end of an accepted socket.
    RawPeer(const TestDevice &device, QTcpSocket *accepted)
        : m_socket(accepted)
    {
        accepted->setParent(nullptr);
        m_noise.initialize(device.keys.privateKey, device.keys.publicKey);
        watch();
    }

    // Connects from the given loopback address (any of 127.0.0.0/8), so
    // that a test can play many hosts.
    bool connectTo(quint16 port, const QHostAddress &from = QHostAddress())
    {
        if (!from.isNull() && !m_socket->bind(from, 0))
            return false;
        m_socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        return QTest::qWaitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; }, 10000);
    }

    void write(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }

    // Waits for at least n received bytes and takes the first n.
    QByteArray take(int n)
    {
        if (!QTest::qWaitFor([&] { return m_received.size() >= n; }, 10000))
            return {};
        const QByteArray bytes = m_received.left(n);
        m_received.remove(0, n);
        return bytes;
    }

    // Runs the initiator's side up to writing message 3, which is returned
    // unwritten so the test can choose how it travels.
    QByteArray initiateUpToThird()
    {
        write(m_noise.writeMessage(QByteArray()));
        if (!m_noise.readMessage(take(PeerConnection::SecondMessageSize)))
            return {};
        const QByteArray third = m_noise.writeMessage(QByteArray());
        m_cipher.setKeys(m_noise.sendKey(), m_noise.receiveKey());
        return third;
    }

    bool initiate()
    {
        const QByteArray third = initiateUpToThird();
        write(third);
        return !third.isEmpty();
    }

    QByteArray record(const QByteArray &json) { return m_cipher.encryptRecord(json); }
    void sendJson(const QByteArray &json) { write(record(json)); }

    // The next record, decrypted: all the bytes that have arrived.
    QByteArray nextMessage()
    {
        if (!QTest::qWaitFor([this] { return !m_received.isEmpty(); }, 10000))
            return {};
        QByteArray plain;
        const QByteArray bytes = m_received;
        m_received.clear();
        if (!m_cipher.decryptRecord(bytes, &plain))
            return QByteArrayLiteral("<rejected>");
        return plain;
    }

    bool waitForDisconnect()
    {
        return QTest::qWaitFor([this] { return m_socket->state() == QAbstractSocket::UnconnectedState; }, 10000);
    }

    QTcpSocket *socket() const { return m_socket.get(); }
    NoiseSession &noise() { return m_noise; }
    QByteArray &received() { return m_received; }

private:
    void watch()
    {
        QObject::connect(
            m_socket.get(), &QTcpSocket::readyRead, m_socket.get(), [this] { m_received += m_socket->readAll(); });
    }

    std::unique_ptr<QTcpSocket> m_socket;
    NoiseSession m_noise;
    TransportCipher m_cipher;
    QByteArray m_received;
};

// A loopback port where nobody answers: a listener whose queue is full,
// so that the system drops every further attempt to connect unanswered, as
// an address where nothing lives would.
class UnansweredPort
{
public:
    UnansweredPort()
    {
        m_server.setListenBacklogSize(0);
        if (!m_server.listen(QHostAddress(QHostAddress::LocalHost), 0))
            return;
        m_server.pauseAccepting();
        m_filler.connectToHost(QHostAddress(QHostAddress::LocalHost), m_server.serverPort());
        m_filler.waitForConnected(10000);
    }

    // Whether the queue is full (its one place taken).
    bool isReady() const { return m_filler.state() == QAbstractSocket::ConnectedState; }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    QTcpSocket m_filler;
};

// The n-th loopback address of a block of 256 (127.0.<block>.<n + 1>).
inline QHostAddress loopbackHost(int block, int n)
{
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(block).arg(n + 1));
}

inline QByteArray manifestMessage(const QString &fileId, int maxSeq)
{
    QJsonObject manifest;
    manifest.insert(QStringLiteral("fileId"), fileId);
    manifest.insert(QStringLiteral("maxSeq"), maxSeq);
    manifest.insert(QStringLiteral("bloom"), QStringLiteral("AAE="));
    QJsonObject message;
    message.insert(QStringLiteral("type"), 2);
    message.insert(QStringLiteral("manifest"), manifest);
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}
