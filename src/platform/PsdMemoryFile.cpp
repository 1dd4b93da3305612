// SPDX-License-Identifier: MIT
#include "platform/PsdMemoryFile.h"

#include <cstring>

namespace psd {

MemoryFile::MemoryFile(const QByteArray &bytes)
    : m_bytes(bytes)
{
}

MemoryFile::~MemoryFile() = default;

// Always false: no path is opened, and the bytes given to the constructor stay readable.
bool MemoryFile::OpenRead(const wchar_t *) { return false; }

void MemoryFile::Close() { }

std::uint64_t MemoryFile::GetSize() const { return std::uint64_t(m_bytes.size()); }

bool MemoryFile::Read(void *buffer, std::uint64_t count, std::uint64_t position)
{
    const std::uint64_t size = GetSize();
    // Written as a subtraction so position + count cannot overflow: with 10 bytes, position 8 and
    // count 3 fail because 3 > 2.
    if (position > size || count > size - position)
        return false;
    if (count > 0)
        std::memcpy(buffer, m_bytes.constData() + position, size_t(count));
    return true;
}

} // namespace psd
