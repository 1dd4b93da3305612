// SPDX-License-Identifier: MIT
#pragma once

#include "network/PeerInfo.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <list>

// The peers the broadcast discovery has heard, by device id, for a flood of
// announcements: finding a peer, hearing it again, adding one and choosing
// the one to go for a newcomer each take the same small work however full
// the table is. Peers are kept in two lists, trusted and untrusted, each
// from the peer heard least recently to the one heard last; a peer's trust
// is looked at whenever it is heard, and for all of them by reviewTrust.
class PeerTable
{
public:
    using TrustCheck = std::function<bool(const QString &id)>;

    int size() const { return int(m_index.size()); }
    bool contains(const QString &id) const { return m_index.contains(id); }

    // The peer heard again: its name, address, port and time, and it becomes
    // the one heard last. False, nothing changed, when it is not in the table.
    bool hear(const PeerInfo &peer, bool trusted);
    // A new peer, heard last; the caller has made room.
    void add(const PeerInfo &peer, bool trusted);
    // The table's entry for the id; null when there is none.
    const PeerInfo *find(const QString &id) const;

    // Takes out the peer that makes room for a newcomer: the untrusted one
    // heard least recently; when only trusted ones are left and the
    // newcomer is trusted, the one heard least recently of all. The id of the
    // peer taken out; empty when none may go.
    QString evictFor(bool trustedNewcomer);
    // Sorts the peers again by the trust check, after the trust changed.
    void reviewTrust(const TrustCheck &isTrusted);

    // Takes out the peers last heard before the cut-off, except those kept;
    // in the order first heard.
    QList<PeerInfo> takeSilentSince(const QDateTime &cutOff, const TrustCheck &keep);

    // Every peer in the order first heard.
    QList<PeerInfo> peers() const;
    void clear();

private:
    struct Entry
    {
        PeerInfo peer;
        quint64 added = 0; // the order first heard
        quint64 heard = 0; // the order last heard
        bool trusted = false;
    };
    using List = std::list<Entry>;

    List &listFor(bool trusted) { return trusted ? m_trusted : m_untrusted; }
    void remove(List::iterator entry);

    List m_untrusted;
    List m_trusted;
    QHash<QString, List::iterator> m_index;
    quint64 m_sequence = 0;
};
