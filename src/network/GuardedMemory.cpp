// SPDX-License-Identifier: MIT
#include "network/GuardedMemory.h"

#include <sodium.h>

#include <cstring>

namespace {

// Each successful allocate adds one and each release of a non-null block takes one away; it is a
// plain int changed without a lock, so the count holds only while callers keep to one thread.
int s_liveBlocks = 0;

// A function-local static is built on first use, so the watcher exists whenever a release happens,
// including during static destruction of other objects that release blocks.
GuardedMemory::ReleaseWatcher &releaseWatcher()
{
    static GuardedMemory::ReleaseWatcher watcher;
    return watcher;
}

} // namespace

void *GuardedMemory::allocate(std::size_t size)
{
    // A size of zero is refused before libsodium is touched. sodium_init returns a negative value
    // only on failure and may be called again after it has succeeded, so calling it on every
    // allocate is harmless.
    if (size == 0 || sodium_init() < 0)
        return nullptr;
    void *block = sodium_malloc(size);
    if (!block)
        return nullptr;
    // sodium_malloc fills the block with a marker, not zeros.
    std::memset(block, 0, size);
    // The block is handed out locked, so its owner must call allowReadWrite or allowRead before
    // touching it.
    sodium_mprotect_noaccess(block);
    ++s_liveBlocks;
    return block;
}

void GuardedMemory::release(void *block, std::size_t size)
{
    if (!block)
        return;
    // The block may still be locked, and both the wipe and the watcher need to reach its bytes.
    sodium_mprotect_readwrite(block);
    const ReleaseWatcher &watcher = releaseWatcher();
    const auto *bytes = static_cast<const unsigned char *>(block);
    if (watcher)
        watcher(bytes, size, ReleaseStage::Returned);
    // The wipe falls between the two watcher calls, so a check sees the same bytes before
    // (Returned) and after (Freed) they are zeroed.
    sodium_memzero(block, size);
    if (watcher)
        watcher(bytes, size, ReleaseStage::Freed);
    sodium_free(block);
    --s_liveBlocks;
}

void GuardedMemory::allowReadWrite(void *block)
{
    if (block)
        sodium_mprotect_readwrite(block);
}

void GuardedMemory::allowRead(void *block)
{
    if (block)
        sodium_mprotect_readonly(block);
}

void GuardedMemory::forbidAccess(void *block)
{
    if (block)
        sodium_mprotect_noaccess(block);
}

int GuardedMemory::liveBlocks() { return s_liveBlocks; }

void GuardedMemory::setReleaseWatcher(ReleaseWatcher watcher) { releaseWatcher() = std::move(watcher); }
