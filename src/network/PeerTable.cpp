// SPDX-License-Identifier: MIT
#include "network/PeerTable.h"

#include <algorithm>
#include <utility>
#include <vector>

// Looks the peer up through the index, so the lists are never walked. The splice moves the entry
// to the end of its new list, or the end of the same list when its trust did not change. Because
// splice keeps the iterator valid, the index needs no update. entry->trusted is set only after the
// splice because listFor(entry->trusted) must still name the list the entry is in.
bool PeerTable::hear(const PeerInfo &peer, bool trusted)
{
    const auto found = m_index.constFind(peer.id);
    if (found == m_index.constEnd())
        return false;
    const List::iterator entry = *found;
    entry->peer = peer;
    entry->heard = ++m_sequence;
    // To the end of its list: heard last. The iterator stays valid.
    List &to = listFor(trusted);
    to.splice(to.end(), listFor(entry->trusted), entry);
    entry->trusted = trusted;
    return true;
}

// Expects the id not to be in the table yet. added and heard get the same sequence number, so a
// new peer is both the newest first heard and the last heard.
void PeerTable::add(const PeerInfo &peer, bool trusted)
{
    List &to = listFor(trusted);
    ++m_sequence;
    to.push_back(Entry { peer, m_sequence, m_sequence, trusted });
    m_index.insert(peer.id, std::prev(to.end()));
}

const PeerInfo *PeerTable::find(const QString &id) const
{
    const auto found = m_index.constFind(id);
    return found == m_index.constEnd() ? nullptr : &(*found)->peer;
}

QString PeerTable::evictFor(bool trustedNewcomer)
{
    // Each list runs from the peer heard least recently to the one heard last, so begin() is the
    // least recent. An untrusted newcomer never pushes out a trusted peer: with only trusted peers
    // left it gets an empty id.
    List::iterator victim;
    if (!m_untrusted.empty())
        victim = m_untrusted.begin();
    else if (trustedNewcomer && !m_trusted.empty())
        victim = m_trusted.begin();
    else
        return {};
    const QString id = victim->peer.id;
    remove(victim);
    return id;
}

void PeerTable::reviewTrust(const TrustCheck &isTrusted)
{
    // Rebuilds both lists from scratch: entries are moved out and sorted by heard, so each rebuilt
    // list is again in last-heard order. added, heard and m_sequence are kept as they were. A null
    // check leaves every peer untrusted.
    std::vector<Entry> entries;
    entries.reserve(m_index.size());
    for (List *list : { &m_untrusted, &m_trusted }) {
        for (Entry &entry : *list)
            entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.heard < b.heard; });
    clear();
    for (Entry &entry : entries) {
        entry.trusted = isTrusted && isTrusted(entry.peer.id);
        List &to = listFor(entry.trusted);
        to.push_back(std::move(entry));
        m_index.insert(to.back().peer.id, std::prev(to.end()));
    }
}

// next is taken before remove() because erasing invalidates entry. A null keep keeps nothing. The
// lost peers are sorted by added, so a peer first heard at sequence 3 comes before one first heard
// at 7, whichever list held it.
QList<PeerInfo> PeerTable::takeSilentSince(const QDateTime &cutOff, const TrustCheck &keep)
{
    std::vector<std::pair<quint64, PeerInfo>> lost;
    for (List *list : { &m_untrusted, &m_trusted }) {
        for (auto entry = list->begin(); entry != list->end();) {
            const auto next = std::next(entry);
            if (entry->peer.lastSeen < cutOff && !(keep && keep(entry->peer.id))) {
                lost.emplace_back(entry->added, entry->peer);
                remove(entry);
            }
            entry = next;
        }
    }
    std::sort(lost.begin(), lost.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<PeerInfo> peers;
    peers.reserve(qsizetype(lost.size()));
    for (auto &entry : lost)
        peers.append(std::move(entry.second));
    return peers;
}

QList<PeerInfo> PeerTable::peers() const
{
    // The lists are in last-heard order, so the entries of both are merged and sorted by added to
    // give first-heard order.
    std::vector<const Entry *> entries;
    entries.reserve(m_index.size());
    for (const List *list : { &m_untrusted, &m_trusted }) {
        for (const Entry &entry : *list)
            entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry *a, const Entry *b) { return a->added < b->added; });
    QList<PeerInfo> peers;
    peers.reserve(qsizetype(entries.size()));
    for (const Entry *entry : entries)
        peers.append(entry->peer);
    return peers;
}

void PeerTable::clear()
{
    m_index.clear();
    m_untrusted.clear();
    m_trusted.clear();
}

void PeerTable::remove(List::iterator entry)
{
    // The id is read for the index before the erase, while entry is still valid.
    m_index.remove(entry->peer.id);
    listFor(entry->trusted).erase(entry);
}
