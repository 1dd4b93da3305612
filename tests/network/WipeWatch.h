// SPDX-License-Identifier: MIT
#pragma once

#include "network/GuardedMemory.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <algorithm>

// Watches the guarded blocks released while it lives: how many held one of
// the given secrets when their owner gave them back, and how many still
// held any byte when they went to the allocator. Together they show that
// the blocks wiped were the ones worth wiping.
class WipeWatch
{
public:
    WipeWatch()
    {
        GuardedMemory::setReleaseWatcher(
            [this](const unsigned char *bytes, std::size_t size, GuardedMemory::ReleaseStage stage) {
                const QByteArrayView block(bytes, qsizetype(size));
                if (stage == GuardedMemory::ReleaseStage::Returned) {
                    const bool held = std::any_of(m_secrets.cbegin(), m_secrets.cend(),
                        [&block](const QByteArray &secret) { return block.contains(secret); });
                    heldSecrets += held ? 1 : 0;
                    return;
                }
                ++freed;
                freedDirty += std::any_of(bytes, bytes + size, [](unsigned char b) { return b != 0; }) ? 1 : 0;
            });
    }
    ~WipeWatch() { GuardedMemory::setReleaseWatcher({}); }
    WipeWatch(const WipeWatch &) = delete;
    WipeWatch &operator=(const WipeWatch &) = delete;

    // A secret to look for in the blocks released from now on.
    void lookFor(const QByteArray &secret) { m_secrets.append(secret); }

    int freed = 0;
    int heldSecrets = 0;
    int freedDirty = 0;

private:
    QList<QByteArray> m_secrets;
};
