// SPDX-License-Identifier: MIT
#include "platform/PsdNativeFile.h"

#include "platform/RegularFile.h"

#include <limits>

namespace psd {

NativeFile::~NativeFile() { Close(); }

bool NativeFile::OpenRead(const wchar_t *path)
{
    Close();
    if (!path)
        return false;
    // The reader asks for large blocks at known positions: Qt's own buffer
    // would only add a copy. A pipe or a device cannot be read at
    // positions, and is not even opened (its open could block).
    if (!RegularFile::open(m_file, QString::fromWCharArray(path), nullptr, QIODevice::Unbuffered))
        return false;
    const qint64 size = m_file.size();
    m_size = size > 0 ? std::uint64_t(size) : 0;
    return true;
}

void NativeFile::Close()
{
    if (m_file.isOpen())
        m_file.close();
    m_size = 0;
}

std::uint64_t NativeFile::GetSize() const { return m_size; }

bool NativeFile::Read(void *buffer, std::uint64_t count, std::uint64_t position)
{
    if (!m_file.isOpen() || position > m_size || count > m_size - position)
        return false;
    if (count == 0)
        return true;
    if (!m_file.seek(qint64(position)))
        return false;
    auto *target = static_cast<char *>(buffer);
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t wanted = count - done;
        const qint64 chunk = qint64(wanted < std::uint64_t(std::numeric_limits<qint64>::max())
                ? wanted
                : std::uint64_t(std::numeric_limits<qint64>::max()));
        const qint64 got = m_file.read(target + done, chunk);
        if (got <= 0)
            return false; // error, or the file shrank under us
        done += std::uint64_t(got);
    }
    return true;
}

} // namespace psd
