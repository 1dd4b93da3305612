// SPDX-License-Identifier: MIT
#include "platform/PsdAllocator.h"

namespace psd {

Allocator::~Allocator() = default;

} // namespace psd
