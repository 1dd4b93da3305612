// SPDX-License-Identifier: MIT
#include "network/GuardedSecret.h"

#include <sodium.h>

#include <cstring>

GuardedSecret::~GuardedSecret() { clear(); }

bool GuardedSecret::assign(const char *data, std::size_t size)
{
    clear();
    if (size == 0 || sodium_init() < 0)
        return false;
    void *memory = sodium_malloc(size);
    if (!memory)
        return false;
    std::memcpy(memory, data, size);
    m_data = memory;
    m_size = size;
    setReadable(false);
    return true;
}

void GuardedSecret::clear()
{
    if (!m_data)
        return;
    // sodium_free makes the area writable, wipes it and unmaps it.
    sodium_free(m_data);
    m_data = nullptr;
    m_size = 0;
}

QByteArray GuardedSecret::view() const
{
    if (!m_data)
        return {};
    return QByteArray::fromRawData(static_cast<const char *>(m_data), qsizetype(m_size));
}

void GuardedSecret::setReadable(bool readable) const
{
    if (!m_data)
        return;
    if (readable)
        sodium_mprotect_readonly(m_data);
    else
        sodium_mprotect_noaccess(m_data);
}
