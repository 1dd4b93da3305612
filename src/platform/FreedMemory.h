// SPDX-License-Identifier: MIT
#pragma once

// Memory the program has just freed in bulk (a whole board cleared) goes
// back to the system at once. With glibc the freed blocks of a large board
// otherwise stay behind as many scattered fragments that every allocation of
// the next board has to sort through, so that replacing a big board makes
// each of the new board's items slower to make than on a board of its own.
// Elsewhere the system's allocator looks after itself: a no-op.
namespace FreedMemory {

void release();

} // namespace FreedMemory
