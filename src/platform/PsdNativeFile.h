// SPDX-License-Identifier: MIT
#pragma once

#include "platform/PsdFile.h"

#include <QFile>

namespace psd {

// A document file on disk.
class NativeFile : public File
{
public:
    NativeFile() = default;
    ~NativeFile() override;

    bool OpenRead(const wchar_t *path) override;
    void Close() override;
    std::uint64_t GetSize() const override;
    bool Read(void *buffer, std::uint64_t count, std::uint64_t position) override;

private:
    // Opened through RegularFile::open, unbuffered.
    QFile m_file;
    // The size found at OpenRead; Read refuses any range past it, and it is 0 while closed.
    std::uint64_t m_size = 0;
};

} // namespace psd
