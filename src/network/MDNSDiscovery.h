// SPDX-License-Identifier: MIT
#pragma once

#include "network/AnnouncementProof.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUdpSocket>

#include <optional>

class SettingsManager;

// The multicast presence announcement of the network manager: sends a small
// presence datagram for this device to the multicast DNS group and port every
// 30 s and reports the presence datagrams of other devices. The payload is a
// record of our own, not DNS:
//
//   offset size
//   0      4    4, the length of the magic (QDataStream QByteArray)
//   4      4    "VESK"
//   8      4    16, the length of the tag
//   12     16   presence tag: 16 lower-case hex characters
//   28     2    the network manager's TCP port, big-endian
//
// The presence tag is the start of the SHA-256 of the device id followed by
// a salt that all Vesk devices share. Once a signer is set, the proof of the
// device follows (AnnouncementProof; the datagram stays far below 1024
// bytes); readers take the fields above and ignore it, this one included:
// its reports name a tag, not a device, and nothing connects by them.
// Datagrams over 1024 bytes, with another magic, a malformed tag, port 0 or
// this device's own tag are dropped; every other one is reported, repeats
// included. At most maxDatagramsPerTurn are read in one turn of the event
// loop: a flood waits in the socket's bounded buffer (the system drops
// what does not fit) and never holds the GUI thread.
//
// Announcing and listening follow the local discovery setting: while it is
// off, start binds and sends nothing, and turning it off stops a running
// announcer; turning it on again resumes a started one. GUI thread only.
class MDNSDiscovery : public QObject
{
    Q_OBJECT

public:
    // Where the announcer listens and sends; tests aim it at loopback.
    struct Options
    {
        QHostAddress bindAddress { QHostAddress::AnyIPv4 };
        quint16 bindPort = 5353; // 0: any free port
        // Joined when it is a multicast address; presence datagrams go there.
        QHostAddress group { QStringLiteral("224.0.0.251") };
        quint16 groupPort = 5353;
        int announceIntervalMs = 30000;
        int maxDatagramsPerTurn = 64;
        // The store holding the local discovery setting; null: the process-wide one.
        SettingsManager *settings = nullptr;
    };

    static constexpr int MaxDatagramSize = 1024;
    static constexpr int PresenceDatagramSize = 30;

    MDNSDiscovery(const QString &deviceId, QObject *parent = nullptr);
    MDNSDiscovery(const QString &deviceId, const Options &options, QObject *parent = nullptr);
    ~MDNSDiscovery() override;

    // Announces the TCP port from now on. Unless already running, binds the
    // socket, joins the group, sends one presence datagram at once and then
    // one every interval; a failed bind leaves the announcer silent. While
    // running only the announced port changes.
    void start(quint16 port);
    // Stops announcing and listening until the next start.
    void stop();
    // Signs the presence datagrams from now on (each with the address it
    // leaves from); an invalid signer: they go without a proof.
    void setSigner(const AnnouncementProof::Signer &signer) { m_signer = signer; }

    bool isRunning() const { return m_socket.state() == QAbstractSocket::BoundState; }
    quint16 port() const { return m_port; }
    // The UDP port the socket is bound to; 0 while not running.
    quint16 localPort() const { return isRunning() ? m_socket.localPort() : 0; }

    // The 16 lower-case hex characters that name the device in its datagrams.
    static QByteArray presenceTag(const QString &deviceId);
    static QByteArray presenceDatagram(const QString &deviceId, quint16 port);

    // What a presence datagram says: its tag and the TCP port it announces.
    struct Presence
    {
        QByteArray tag;
        quint16 port = 0;
    };
    // Reads one received datagram; no value for one over 1024 bytes, with
    // another magic, a truncated body, a malformed tag or port 0. Whether the
    // tag is this device's own is the caller's check. fieldsEnd, when given,
    // receives where the fields end (and a proof may begin).
    static std::optional<Presence> parsePresenceDatagram(const QByteArray &datagram, qsizetype *fieldsEnd = nullptr);

Q_SIGNALS:
    // A presence datagram of another device: its tag (in place of a device
    // id), the sender's address and the TCP port it announces.
    void peerDiscovered(const QString &deviceId, const QHostAddress &address, quint16 port);

private Q_SLOTS:
    void broadcastPresence();
    void onReadyRead();

private:
    bool discoveryAllowed() const;
    void open();
    void close();
    void onSettingsChanged();

    QString m_deviceId;
    quint16 m_port = 0;
    QUdpSocket m_socket;
    QTimer m_timer;
    Options m_options;
    QPointer<SettingsManager> m_settings;
    bool m_started = false;
    AnnouncementProof::Signer m_signer;
};
