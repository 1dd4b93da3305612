// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

class QString;

// Which file a path leads to, as the file system tells files apart: the
// device it lies on and its number there (its inode), links followed. A file
// keeps its identity when it is renamed or moved on its device and under
// every hard or symbolic link to it, so two paths lead to one file exactly
// when their identities are the same; a file written anew at a path (a save
// that replaces it) has another.
class FileIdentity
{
public:
    // No file: the same as no other.
    FileIdentity() = default;

    // The identity of the file or folder the path leads to now; invalid when
    // nothing is there, it cannot be asked for, or the platform gives none.
    static FileIdentity of(const QString &path);

    bool isValid() const { return m_valid; }
    // Whether both name one file; never for an invalid identity.
    bool isSameFile(const FileIdentity &other) const
    {
        return m_valid && other.m_valid && m_device == other.m_device && m_number == other.m_number;
    }

private:
    quint64 m_device = 0;
    quint64 m_number = 0;
    bool m_valid = false;
};
