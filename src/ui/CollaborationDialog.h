// SPDX-License-Identifier: MIT
#pragma once

#include "network/PeerConnection.h"
#include "network/STUNClient.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class Vesk;

// The "Collaborate" dialog. "Invite (Host)" makes a share link for the open
// project: the public address found through STUN (asked on the global thread
// pool, answered through a future watcher), else a local address, with the
// port this device's network manager listens on. "Join (Peer)" checks a
// pasted link and connects to its host, expecting the device the link
// names. While the connection is made the join tab says so; once the
// handshake has proved the host to be that device, the host joins the
// project's trust list and the dialog reports success and closes (or says
// that the trust could not be saved, when settings.json cannot be
// written); a connection that fails (refused, unreachable, timed out,
// another device) is reported with its reason, at once when it fails at
// once, and trusts nobody.
class CollaborationDialog : public QDialog
{
    Q_OBJECT

public:
    CollaborationDialog(Vesk *core, QWidget *parent = nullptr);
    ~CollaborationDialog() override;

    // The STUN servers asked for the public address (the public defaults
    // until changed) and the time each may take.
    void setStunServers(const QList<STUNClient::Server> &servers) { m_stunServers = servers; }
    void setStunTimeout(int milliseconds) { m_stunTimeoutMs = milliseconds; }
    // The clock for link times, in seconds since the epoch (the system's
    // until changed).
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // A link for the file id, device id, address and port, made now.
    QString encodeLink(const QString &fileId, const QString &deviceId, const QString &address, quint16 port) const;
    // Reads a link made by encodeLink; false for a link that is not one, or
    // (after the "Expired" box) one that is no longer valid.
    bool decodeLink(const QString &link, QString &fileId, QString &deviceId, QString &address, quint16 &port);

    // The address a link carries when STUN gives none: the first non-loopback
    // address of an interface that is up, else 127.0.0.1.
    static QString localAddress();

    QLineEdit *linkEdit() const { return m_linkEdit; }
    QPushButton *generateButton() const { return m_generateButton; }
    QLabel *statusLabel() const { return m_statusLabel; }
    QLineEdit *joinEdit() const { return m_joinEdit; }
    QPushButton *joinButton() const { return m_joinButton; }
    QLabel *joinStatusLabel() const { return m_joinStatusLabel; }

    // What the user is told when a join's connection ends before it is secure.
    static QString joinFailureText(PeerConnection::EndReason reason);

private Q_SLOTS:
    void generateLink();
    void joinSession();

private:
    void setupUi();
    QWidget *createInviteTab();
    QWidget *createJoinTab();
    void onPublicAddressReady(const std::optional<STUNClient::MappedAddress> &mapped);
    void copyLink();
    void watchJoin(PeerConnection *connection, const QString &fileId, const QString &deviceId);
    void onJoinFailed(const QString &reason);
    void showWarning(const QString &title, const QString &text);
    qint64 now() const;

    QPointer<Vesk> m_core;
    QLineEdit *m_linkEdit = nullptr;
    QPushButton *m_generateButton = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLineEdit *m_joinEdit = nullptr;
    QPushButton *m_joinButton = nullptr;
    QLabel *m_joinStatusLabel = nullptr;

    QList<STUNClient::Server> m_stunServers;
    int m_stunTimeoutMs = STUNClient::DefaultTimeoutMs;
    std::function<qint64()> m_clock;
};
