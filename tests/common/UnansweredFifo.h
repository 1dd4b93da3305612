// SPDX-License-Identifier: MIT
#pragma once

// A FIFO that nobody writes to: whoever opens it to read waits for a writer
// that never comes, as a file on a share that stopped answering would hold
// its reader. When the object goes (or answer() is called), a writer opens
// it and goes at once, so that every reader still held gets an empty file
// and the test's process can end.

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Fixture {

class UnansweredFifo
{
public:
    explicit UnansweredFifo(const QString &path)
        : m_path(path)
        , m_made(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
    {
    }
    ~UnansweredFifo() { answer(); }
    UnansweredFifo(const UnansweredFifo &) = delete;
    UnansweredFifo &operator=(const UnansweredFifo &) = delete;

    bool isMade() const { return m_made; }
    QString path() const { return m_path; }

    // Lets the readers held now go with an empty file; true when any was held.
    bool answer()
    {
        if (!m_made)
            return false;
        // Fails at once, without a reader.
        const int writer = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            return false;
        ::close(writer);
        return true;
    }

private:
    QString m_path;
    bool m_made;
};

} // namespace Fixture
