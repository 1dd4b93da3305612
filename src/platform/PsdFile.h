// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace psd {

// A read-only source of a document's bytes, read at explicit positions.
class File
{
public:
    virtual ~File();

    // Opens the file at path (a null-terminated wide string) for reading,
    // closing any file opened before. False when it cannot be opened.
    virtual bool OpenRead(const wchar_t *path) = 0;
    // Closes the file; harmless when none is open.
    virtual void Close() = 0;
    // The size of the open file in bytes, 0 when none is open.
    virtual std::uint64_t GetSize() const = 0;
    // Reads exactly count bytes starting at position into buffer. False, with
    // the buffer's content unspecified, when the file holds fewer bytes there
    // or the read fails.
    virtual bool Read(void *buffer, std::uint64_t count, std::uint64_t position) = 0;
};

} // namespace psd
