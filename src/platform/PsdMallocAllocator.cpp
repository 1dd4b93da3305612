// SPDX-License-Identifier: MIT
#include "platform/PsdMallocAllocator.h"

#include <cstdlib>

namespace psd {

void *MallocAllocator::Allocate(std::size_t size)
{
    // malloc(0) may return null or a unique pointer; ask for one byte so a
    // null always means failure.
    return std::malloc(size == 0 ? 1 : size);
}

void MallocAllocator::Free(void *block) { std::free(block); }

} // namespace psd
