// SPDX-License-Identifier: MIT
#pragma once

// A folder seen through a file system of the test's own that stops answering
// on demand, as a network share that went away does: while it is held, every
// call that reaches it (a stat, an open, a read, a folder listing) waits until
// the share answers again or goes. It mirrors a real folder (read-only) and is
// served by FUSE from threads of this process; the mount is made in the
// process's own mount namespace (enterPrivateMounts, called before any thread
// starts), so nothing outside the test sees it.
//
// Needs root and /dev/fuse: isMounted() tells whether it is there (a test
// skips otherwise). When the object goes, the mount is taken away and every
// call still held fails at once, so that the test's threads end.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <linux/fuse.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Fixture {

class StalledShare
{
public:
    // Gives the process a mount namespace of its own; true when it has one.
    // Threads started afterwards share it: call it before the first.
    static bool enterPrivateMounts()
    {
        static const bool entered = [] {
            // A process that dumps core waits for all its threads first, one
            // held here included, and the share it serves itself is gone
            // then: it would never end. Without a dump it ends at once.
            ::prctl(PR_SET_DUMPABLE, 0);
            return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        return entered;
    }

    // Shows the folder backing at mountPoint (an empty folder).
    StalledShare(const QString &backing, const QString &mountPoint)
        : m_backing(QFile::encodeName(backing).toStdString())
        , m_mountPoint(QFile::encodeName(mountPoint).toStdString())
    {
        m_paths[FUSE_ROOT_ID] = m_backing;
        if (!enterPrivateMounts())
            return;
        m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fd < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
            return;
        const std::string options = "fd=" + std::to_string(m_fd)
            + ",rootmode=40000,user_id=" + std::to_string(::getuid()) + ",group_id=" + std::to_string(::getgid());
        if (::mount("vesktest", m_mountPoint.c_str(), "fuse.vesktest", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_mounted = true;
        m_reader = std::thread([this] { readRequests(); });
        m_answerer = std::thread([this] { answerRequests(); });
    }

    ~StalledShare()
    {
        if (m_mounted)
            ::umount2(m_mountPoint.c_str(), MNT_DETACH);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        if (m_wake[1] >= 0) [[maybe_unused]]
            const ssize_t woken = ::write(m_wake[1], "x", 1);
        if (m_reader.joinable())
            m_reader.join();
        if (m_answerer.joinable())
            m_answerer.join();
        // Closing the device ends the connection: calls still held fail.
        if (m_fd >= 0)
            ::close(m_fd);
        for (const int end : m_wake) {
            if (end >= 0)
                ::close(end);
        }
        for (const auto &open : m_files)
            ::close(open.second);
    }

    StalledShare(const StalledShare &) = delete;
    StalledShare &operator=(const StalledShare &) = delete;

    bool isMounted() const { return m_mounted; }

    // From now on calls wait, until answer() or, at the latest, ms from now:
    // a test whose code waits on the share without bound then ends, and
    // fails, instead of hanging.
    void hold(int atMostMs = 60000)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = true;
            m_heldUntil = Clock::now() + std::chrono::milliseconds(atMostMs);
        }
        m_changed.notify_all();
    }

    // Whether calls wait now.
    bool isHeld() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held && Clock::now() < m_heldUntil;
    }

    // Answers the calls waiting, and those to come.
    void answer() { answerEvery(0); }

    // Answers one call every ms milliseconds, as a share that barely answers.
    void answerEvery(int ms)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
            m_paceMs = ms;
        }
        m_changed.notify_all();
    }

    // Calls that reached the share and wait for it.
    int waiting() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_queue.size());
    }

    // Reads of file data answered so far.
    int readsAnswered() const { return m_reads.load(); }

private:
    struct Request
    {
        fuse_in_header header;
        std::vector<char> body;
    };

    void readRequests()
    {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
        for (;;) {
            // Woken by the device, or by the pipe when the share goes.
            pollfd ends[2] = { { m_fd, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
            if (::poll(ends, 2, -1) < 0 && errno != EINTR)
                break;
            if (ends[1].revents != 0)
                break;
            if ((ends[0].revents & POLLIN) == 0) {
                if (ends[0].revents != 0)
                    break;
                continue;
            }
            const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < ssize_t(sizeof(fuse_in_header)))
                break;
            Request request;
            std::memcpy(&request.header, buffer.data(), sizeof(fuse_in_header));
            request.body.assign(buffer.data() + sizeof(fuse_in_header), buffer.data() + got);
            if (request.header.opcode == FUSE_INIT) {
                // The mount needs its start answered, held or not.
                answerInit(request);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_queue.push_back(std::move(request));
            }
            m_changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        m_changed.notify_all();
    }

    void answerRequests()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_ending)
                return;
            if (m_held) {
                if (Clock::now() >= m_heldUntil)
                    m_held = false;
                else
                    m_changed.wait_until(lock, m_heldUntil);
                continue;
            }
            if (m_queue.empty()) {
                m_changed.wait(lock);
                continue;
            }
            if (m_paceMs > 0) {
                const int pace = m_paceMs;
                m_changed.wait_for(lock, std::chrono::milliseconds(pace),
                    [this, pace] { return m_ending || m_held || m_paceMs != pace; });
                if (m_ending || m_held || m_paceMs != pace)
                    continue;
            }
            Request request = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            handle(request);
            lock.lock();
        }
    }

    void reply(const fuse_in_header &in, int error, const void *data = nullptr, size_t size = 0)
    {
        if (in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET)
            return;
        fuse_out_header out {};
        out.len = uint32_t(sizeof(out) + (error == 0 ? size : 0));
        out.error = -error;
        out.unique = in.unique;
        std::vector<char> bytes(out.len);
        std::memcpy(bytes.data(), &out, sizeof(out));
        if (error == 0 && size > 0)
            std::memcpy(bytes.data() + sizeof(out), data, size);
        [[maybe_unused]] const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
    }

    void answerInit(const Request &request)
    {
        fuse_init_in in {};
        std::memcpy(&in, request.body.data(), std::min(request.body.size(), sizeof(in)));
        fuse_init_out out {};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = in.max_readahead;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = 1 << 20;
        out.time_gran = 1;
        reply(request.header, 0, &out, sizeof(out));
    }

    static void fill(fuse_attr *attr, const struct stat &st)
    {
        attr->ino = st.st_ino;
        attr->size = uint64_t(st.st_size);
        attr->blocks = uint64_t(st.st_blocks);
        attr->atime = uint64_t(st.st_atim.tv_sec);
        attr->mtime = uint64_t(st.st_mtim.tv_sec);
        attr->ctime = uint64_t(st.st_ctim.tv_sec);
        attr->atimensec = uint32_t(st.st_atim.tv_nsec);
        attr->mtimensec = uint32_t(st.st_mtim.tv_nsec);
        attr->ctimensec = uint32_t(st.st_ctim.tv_nsec);
        attr->mode = st.st_mode;
        attr->nlink = uint32_t(st.st_nlink);
        attr->uid = st.st_uid;
        attr->gid = st.st_gid;
        attr->blksize = 4096;
    }

    std::string pathOf(uint64_t node)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_paths.find(node);
        return found == m_paths.end() ? std::string() : found->second;
    }

    uint64_t nodeOf(const std::string &path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &known : m_paths) {
            if (known.second == path)
                return known.first;
        }
        const uint64_t node = m_nextNode++;
        m_paths[node] = path;
        return node;
    }

    void handle(const Request &request)
    {
        const fuse_in_header &in = request.header;
        const std::string path = pathOf(in.nodeid);
        switch (in.opcode) {
        case FUSE_LOOKUP: {
            const std::string child = path + "/" + std::string(request.body.data());
            struct stat st
            {
            };
            if (path.empty() || ::lstat(child.c_str(), &st) != 0)
                return reply(in, ENOENT);
            fuse_entry_out out {};
            out.nodeid = nodeOf(child);
            fill(&out.attr, st);
            out.attr.ino = out.nodeid;
            return reply(in, 0, &out, sizeof(out));
        }
        case FUSE_GETATTR: {
            struct stat st
            {
            };
            if (path.empty() || ::lstat(path.c_str(), &st) != 0)
                return reply(in, ENOENT);
            fuse_attr_out out {};
            fill(&out.attr, st);
            out.attr.ino = in.nodeid;
            return reply(in, 0, &out, sizeof(out));
        }
        case FUSE_OPEN: {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return reply(in, errno);
            fuse_open_out out {};
            out.fh = uint64_t(fd);
            // Every read reaches the share: none is answered from a cache.
            out.open_flags = FOPEN_DIRECT_IO;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_files[out.fh] = fd;
            }
            return reply(in, 0, &out, sizeof(out));
        }
        case FUSE_READ: {
            fuse_read_in read {};
            std::memcpy(&read, request.body.data(), sizeof(read));
            std::vector<char> data(read.size);
            const ssize_t got = ::pread(int(read.fh), data.data(), data.size(), off_t(read.offset));
            if (got < 0)
                return reply(in, errno);
            ++m_reads;
            return reply(in, 0, data.data(), size_t(got));
        }
        case FUSE_RELEASE: {
            fuse_release_in release {};
            std::memcpy(&release, request.body.data(), sizeof(release));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_files.erase(release.fh);
            }
            ::close(int(release.fh));
            return reply(in, 0);
        }
        case FUSE_OPENDIR: {
            fuse_open_out out {};
            return reply(in, 0, &out, sizeof(out));
        }
        case FUSE_READDIR: {
            fuse_read_in read {};
            std::memcpy(&read, request.body.data(), sizeof(read));
            std::vector<char> out;
            DIR *folder = ::opendir(path.c_str());
            if (!folder)
                return reply(in, errno);
            uint64_t index = 0;
            while (const dirent *entry = ::readdir(folder)) {
                if (index++ < read.offset)
                    continue;
                const size_t length = std::strlen(entry->d_name);
                const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + length);
                if (out.size() + size > read.size)
                    break;
                std::vector<char> record(size, 0);
                auto *dirent = reinterpret_cast<fuse_dirent *>(record.data());
                dirent->ino = entry->d_ino;
                dirent->off = index;
                dirent->namelen = uint32_t(length);
                dirent->type = entry->d_type;
                std::memcpy(record.data() + FUSE_NAME_OFFSET, entry->d_name, length);
                out.insert(out.end(), record.begin(), record.end());
            }
            ::closedir(folder);
            return reply(in, 0, out.data(), out.size());
        }
        case FUSE_RELEASEDIR:
        case FUSE_FLUSH:
        case FUSE_ACCESS:
        case FUSE_FSYNC:
        case FUSE_FSYNCDIR:
            return reply(in, 0);
        case FUSE_STATFS: {
            struct statvfs st
            {
            };
            ::statvfs(m_backing.c_str(), &st);
            fuse_statfs_out out {};
            out.st.blocks = st.f_blocks;
            out.st.bfree = st.f_bfree;
            out.st.bavail = st.f_bavail;
            out.st.files = st.f_files;
            out.st.ffree = st.f_ffree;
            out.st.bsize = uint32_t(st.f_bsize);
            out.st.namelen = uint32_t(st.f_namemax);
            out.st.frsize = uint32_t(st.f_frsize);
            return reply(in, 0, &out, sizeof(out));
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
            return;
        case FUSE_CREATE:
        case FUSE_MKNOD:
        case FUSE_MKDIR:
        case FUSE_WRITE:
        case FUSE_SETATTR:
        case FUSE_RENAME:
        case FUSE_RENAME2:
        case FUSE_UNLINK:
        case FUSE_RMDIR:
        case FUSE_LINK:
        case FUSE_SYMLINK:
            return reply(in, EROFS);
        default:
            return reply(in, ENOSYS);
        }
    }

    std::string m_backing;
    std::string m_mountPoint;
    int m_fd = -1;
    int m_wake[2] = { -1, -1 };
    bool m_mounted = false;
    std::thread m_reader;
    std::thread m_answerer;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    using Clock = std::chrono::steady_clock;

    std::deque<Request> m_queue;
    bool m_held = false;
    Clock::time_point m_heldUntil;
    bool m_ending = false;
    int m_paceMs = 0;
    std::map<uint64_t, std::string> m_paths;
    std::map<uint64_t, int> m_files;
    uint64_t m_nextNode = FUSE_ROOT_ID + 1;
    std::atomic<int> m_reads { 0 };
};

// Counts the turns the GUI thread's event loop takes while the share is
// held: none when something on the GUI thread waited on the share instead.
// A share in a temporary folder of its own that shows count files alike,
// "p0.<suffix>", "p1.<suffix>" and so on, each holding the same bytes; files
// of the test's own beside it (localPath) lie on the disk the folder is on.
class ShareOfFiles
{
public:
    ShareOfFiles(int count, const QString &suffix, const QByteArray &bytes)
    {
        const QString backing = m_folder.filePath(QStringLiteral("backing"));
        const QString mountPoint = m_folder.filePath(QStringLiteral("share"));
        m_written = m_folder.isValid() && QDir().mkpath(backing) && QDir().mkpath(mountPoint);
        for (int i = 0; m_written && i < count; ++i) {
            const QString name = QStringLiteral("p%1.%2").arg(i).arg(suffix);
            QFile file(backing + QLatin1Char('/') + name);
            m_written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
            m_paths.append(mountPoint + QLatin1Char('/') + name);
        }
        m_share = std::make_unique<StalledShare>(backing, mountPoint);
    }

    // Whether every file was written (before the share was mounted).
    bool isWritten() const { return m_written; }
    bool isMounted() const { return m_share->isMounted(); }
    StalledShare &share() { return *m_share; }
    // The files as the share shows them, in their order.
    const QStringList &paths() const { return m_paths; }
    QString localPath(const QString &name) const { return m_folder.filePath(name); }

private:
    // Goes last, after the share is taken away.
    QTemporaryDir m_folder;
    bool m_written = false;
    QStringList m_paths;
    std::unique_ptr<StalledShare> m_share;
};

class HeldTicks : public QObject
{
public:
    explicit HeldTicks(const StalledShare &share)
        : m_share(share)
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { m_count += m_share.isHeld() ? 1 : 0; });
        m_timer.start();
    }
    int count() const { return m_count; }

private:
    const StalledShare &m_share;
    QTimer m_timer;
    int m_count = 0;
};

} // namespace Fixture
