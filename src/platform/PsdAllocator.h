// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// Our own reader of Photoshop documents (PSD, version 1). It stands in for the
// platform's PSD library and keeps that library's shape: an allocator, a file,
// a document made from the header, the merged image parsed into planes, and
// interleave helpers. Its names follow the library's naming, not ours, so the
// loader reads the same on every platform.
namespace psd {

// Where the reader takes its memory from. Every block the reader allocates it
// also frees through the same allocator.
class Allocator
{
public:
    virtual ~Allocator();

    // A block of at least size bytes aligned for any scalar type, or null when
    // the memory cannot be had; the reader then fails cleanly.
    virtual void *Allocate(std::size_t size) = 0;
    // Releases a block from Allocate; null is ignored.
    virtual void Free(void *block) = 0;
};

} // namespace psd
