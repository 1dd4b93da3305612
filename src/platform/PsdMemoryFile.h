// SPDX-License-Identifier: MIT
#pragma once

#include "platform/PsdFile.h"

#include <QByteArray>

namespace psd {

// A document's bytes held in memory, read elsewhere (a decode thread that
// never waits for a file reads the document from here). OpenRead opens
// nothing: the bytes are the file.
class MemoryFile : public File
{
public:
    explicit MemoryFile(const QByteArray &bytes);
    ~MemoryFile() override;

    bool OpenRead(const wchar_t *path) override;
    void Close() override;
    std::uint64_t GetSize() const override;
    bool Read(void *buffer, std::uint64_t count, std::uint64_t position) override;

private:
    const QByteArray m_bytes;
};

} // namespace psd
