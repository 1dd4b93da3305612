// SPDX-License-Identifier: MIT
#pragma once

// Files on a share that stopped answering, made of FIFOs in a folder of the
// test's: while the object lives, the picture road (PictureFile) opens the
// paths it names as plain files, the way a share's file is opened, and
// every other path through the regular-file check as always.
//
// - silent: its open never answers, as a share gone before the file was
//   reached.
// - halfStalled: answers its first bytes (a picture's header, say) to the
//   first open, then nothing more: the next read of it, and every later
//   open's first read, waits.
//
// When the object goes, the road opens every path the regular way again,
// and every file answers (with an empty rest), so that the readers held end
// and the test's process can.

#include "items/ImageItem.h"
#include "items/PictureFile.h"
#include "platform/RegularFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace Fixture {

class StalledFiles
{
public:
    explicit StalledFiles(const QString &folder)
        : m_folder(folder)
        , m_state(std::make_shared<State>())
    {
        const std::shared_ptr<State> state = m_state;
        PictureFile::setOpener([state](QFile &file, const QString &path) {
            {
                QMutexLocker lock(&state->mutex);
                ++state->opens[path];
                if (!state->fifos.contains(path))
                    return RegularFile::open(file, path);
            }
            // Outside the lock: this open (of a silent file) never returns.
            file.setFileName(path);
            return file.open(QIODevice::ReadOnly);
        });
    }

    ~StalledFiles()
    {
        PictureFile::setOpener({});
        QMutexLocker lock(&m_state->mutex);
        for (auto fifo = m_state->fifos.cbegin(); fifo != m_state->fifos.cend(); ++fifo) {
            // A writer that comes and goes lets the readers held go with an
            // empty rest; the file's own writer goes too.
            const int writer = ::open(QFile::encodeName(fifo.key()).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
            if (fifo.value() >= 0)
                ::close(fifo.value());
        }
    }
    StalledFiles(const StalledFiles &) = delete;
    StalledFiles &operator=(const StalledFiles &) = delete;

    // An empty path when the FIFO cannot be made.
    QString silent(const QString &name) { return make(name, nullptr); }
    QString halfStalled(const QString &name, const QByteArray &firstBytes) { return make(name, &firstBytes); }

    // count files of each kind, named "silent<i>.png" and "stalled<i>.png";
    // the half-stalled ones answer a picture's header (pictureHead). Paths
    // that could not be made are empty.
    QStringList silentPictures(int count)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths.append(silent(QStringLiteral("silent%1.png").arg(i)));
        return paths;
    }
    QStringList halfStalledPictures(int count)
    {
        const QByteArray head = pictureHead();
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths.append(halfStalled(QStringLiteral("stalled%1.png").arg(i), head));
        return paths;
    }

    // The first bytes of a picture file larger than what the road reads of
    // its header (PictureReader::HeaderBytes): the header answers, and the read
    // of the rest waits.
    static QByteArray pictureHead()
    {
        // Stored without compression, so that it is large.
        QImage stored(400, 400, QImage::Format_RGB32);
        stored.fill(Qt::darkRed);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        stored.save(&buffer, "PNG", 100);
        return png.size() > PictureReader::HeaderBytes ? png.left(PictureReader::HeaderBytes) : QByteArray();
    }

    // How many times the road has opened the path so far.
    int opens(const QString &path) const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->opens.value(path);
    }

private:
    struct State
    {
        QMutex mutex;
        // The FIFOs, with the descriptor that keeps a writer on each
        // (half-stalled ones), or -1.
        QHash<QString, int> fifos;
        QHash<QString, int> opens;
    };

    QString make(const QString &name, const QByteArray *firstBytes)
    {
        const QString path = QDir(m_folder).filePath(name);
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            return QString();
        int writer = -1;
        if (firstBytes) {
            // Read and write at once: the open does not wait for a reader,
            // and the FIFO keeps a writer (so its readers wait, never end).
            writer = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
            if (writer < 0)
                return QString();
            // Room for all the first bytes without a reader.
            if (::fcntl(writer, F_SETPIPE_SZ, int(firstBytes->size()) + 4096) < firstBytes->size()
                || ::write(writer, firstBytes->constData(), size_t(firstBytes->size())) != firstBytes->size()) {
                ::close(writer);
                return QString();
            }
        }
        QMutexLocker lock(&m_state->mutex);
        m_state->fifos.insert(path, writer);
        return path;
    }

    const QString m_folder;
    const std::shared_ptr<State> m_state;
};

} // namespace Fixture
