// SPDX-License-Identifier: MIT
#include "network/GuardedSecret.h"

#include "network/GuardedMemory.h"

#include <cstring>

GuardedSecret::~GuardedSecret() { clear(); }

bool GuardedSecret::assign(const char *data, std::size_t size)
{
    clear();
    // This returns null for a size of zero, so empty bytes leave the secret empty and return
    // false; the clear above has already dropped the old secret either way.
    void *memory = GuardedMemory::allocate(size);
    if (!memory)
        return false;
    GuardedMemory::allowReadWrite(memory);
    std::memcpy(memory, data, size);
    m_data = memory;
    m_size = size;
    // The copy is locked again at once; only use() opens it, and then only for reading.
    setReadable(false);
    return true;
}

void GuardedSecret::clear()
{
    GuardedMemory::release(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

QByteArray GuardedSecret::view() const
{
    if (!m_data)
        return {};
    // fromRawData points into the guarded block without copying, so the view is valid only while
    // the block is readable and not yet released.
    return QByteArray::fromRawData(static_cast<const char *>(m_data), qsizetype(m_size));
}

void GuardedSecret::setReadable(bool readable) const
{
    if (readable)
        GuardedMemory::allowRead(m_data);
    else
        GuardedMemory::forbidAccess(m_data);
}
