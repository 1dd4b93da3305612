// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>

// The one place where secrets get and give back memory: libsodium's guarded
// allocations (sodium_malloc), with guard pages on both sides, locked out of
// swap and left out of core dumps. A block is zeroed when it is handed out
// and wiped before it is freed. Blocks start with no access at all; their
// owners open them only while they work on them. GUI thread only.
class GuardedMemory
{
public:
    // A zeroed block of the size, with no access; null when libsodium cannot
    // start or no guarded memory can be had.
    static void *allocate(std::size_t size);
    // Wipes the block and frees it; null does nothing.
    static void release(void *block, std::size_t size);

    static void allowReadWrite(void *block);
    static void allowRead(void *block);
    static void forbidAccess(void *block);

    // Guarded blocks alive in this process.
    static int liveBlocks();

    // Called twice with every block's bytes as it is released: as its owner
    // gave it back (Returned), and after the wipe, just before the block is
    // freed (Freed). An empty function stops the calls. For checks of the
    // wipe: what a block held, and that nothing of it is left.
    enum class ReleaseStage { Returned, Freed };
    using ReleaseWatcher = std::function<void(const unsigned char *bytes, std::size_t size, ReleaseStage stage)>;
    static void setReleaseWatcher(ReleaseWatcher watcher);

private:
    GuardedMemory() = delete;
};
