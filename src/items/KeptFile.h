// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <utility>

// A file this program writes aside and owns (a picture's pixels, or the
// bytes of the file a picture was read from): removed once the last one
// holding it lets it go. Held by std::shared_ptr; any thread.
class KeptFile
{
public:
    explicit KeptFile(QString path)
        : m_path(std::move(path))
    {
    }
    ~KeptFile();
    KeptFile(const KeptFile &) = delete;
    KeptFile &operator=(const KeptFile &) = delete;
    const QString &path() const { return m_path; }

private:
    const QString m_path;
};
