// SPDX-License-Identifier: MIT
#pragma once

#include "platform/PsdAllocator.h"

namespace psd {

// The C heap.
class MallocAllocator : public Allocator
{
public:
    void *Allocate(std::size_t size) override;
    void Free(void *block) override;
};

} // namespace psd
