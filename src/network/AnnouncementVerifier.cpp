// SPDX-License-Identifier: MIT
#include "network/AnnouncementVerifier.h"

#include "network/PlainAddress.h"

#include <QHashFunctions>
#include <QtNumeric>

#include <limits>

namespace {

// The milliseconds from one time to another, saturated: a clock may be set
// anywhere, and a datagram may claim any time.
qint64 span(qint64 from, qint64 to)
{
    qint64 difference = 0;
    if (qSubOverflow(to, from, &difference))
        return to > from ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return difference;
}

} // namespace

AnnouncementVerifier::AnnouncementVerifier(const Options &options)
    : m_options(options)
    , m_devices(options.maxProven)
    , m_idsOfKeys(64)
    , m_proven(options.maxProven)
{
}

bool AnnouncementVerifier::takeCheck(qint64 nowMs)
{
    const double rate = qMax(0, m_options.maxChecksPerSecond);
    if (!m_started || nowMs < m_filledAt) {
        // Full at first; a clock set back starts the count again from there.
        m_bucket = m_started ? m_bucket : rate;
        m_filledAt = nowMs;
        m_started = true;
    }
    m_bucket = qMin(rate, m_bucket + double(qMin<qint64>(span(m_filledAt, nowMs), 1000)) * rate / 1000.0);
    m_filledAt = nowMs;
    if (m_bucket < 1.0) {
        ++m_deferred;
        return false;
    }
    m_bucket -= 1.0;
    return true;
}

QString AnnouncementVerifier::idOfKey(const AnnouncementProof &proof, qint64 nowMs)
{
    if (const auto *known = m_idsOfKeys.find(proof.publicKey))
        return known->value;
    const QString id = proof.deviceId();
    m_idsOfKeys.insert(proof.publicKey, nowMs, id);
    return id;
}

bool AnnouncementVerifier::proves(
    const QString &deviceId, quint16 port, const AnnouncementProof &proof, const QHostAddress &sender, qint64 nowMs)
{
    const auto *known = m_devices.find(deviceId);
    if (known ? known->value.key != proof.publicKey : idOfKey(proof, nowMs) != deviceId)
        return false;
    if (!proof.isFrom(sender))
        return false;
    // Older than what the device has proved already: a copy sent again.
    if (known && proof.timeMs < known->value.lastProofMs)
        return false;
    // A forger does not know the process's seed, so cannot make its
    // addresses fall on a proven one's number.
    const size_t sighting = qHashMulti(QHashSeed::globalSeed(), deviceId, plainAddress(sender), port);
    const auto *proven = m_proven.find(sighting);
    const qint64 interval = m_options.announceIntervalMs;
    if (proven && nowMs >= proven->time && span(proven->time, nowMs) < interval - interval / 4)
        return true;
    // The device's last proof, sent again, proves nothing new: only a later
    // one is worth a check.
    if (known && proof.timeMs == known->value.lastProofMs)
        return false;
    if (!takeCheck(nowMs))
        return false;
    ++m_checks;
    if (!proof.signatureHolds())
        return false;
    m_devices.insert(deviceId, nowMs, Proven { proof.publicKey, proof.timeMs });
    m_proven.insert(sighting, nowMs, true);
    return true;
}
