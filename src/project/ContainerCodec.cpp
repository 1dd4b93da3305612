// SPDX-License-Identifier: MIT
#include "project/ContainerCodec.h"

#include "platform/FileSync.h"
#include "project/AssetManager.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentMap>
#include <QtEndian>

#include <vector>

const QString ContainerCodec::ManifestName = QStringLiteral("manifest.json");
const QString ContainerCodec::LogName = QStringLiteral("operations.log");
const QString ContainerCodec::ThumbnailName = QStringLiteral("thumbnail.png");
const QString ContainerCodec::AssetsFolder = QStringLiteral("assets");

namespace {

const QString Magic = QStringLiteral("VESK-V1");
constexpr quint32 NullLength = 0xFFFFFFFFu;
// Entry names are short relative paths; a longer name is damage, not a name.
constexpr quint32 MaxNameBytes = 8192;
// How much of the container the walk reads at a time.
constexpr qint64 WindowSize = 1 << 20;
// The unit of reading and writing entry data: large enough that the disk
// sees long sequential transfers.
constexpr qint64 CopyChunk = 4 << 20;
// Entries up to this size are read whole and checked before anything is
// written; larger ones are checked while they are copied.
constexpr qint64 WholeEntryLimit = 4 << 20;
// Asset entries are written by the thread pool in batches of about this
// many bytes (or BatchEntries entries), each batch with a handle of its own.
constexpr qint64 BatchBytes = 16 << 20;
constexpr int BatchEntries = 256;
// Warnings of one kind name this many entries; the rest are counted.
constexpr int WarningsPerKind = 20;

const QString AssetsPrefix = QStringLiteral("assets/");

// A writer keeps the limits a reader applies, so that its container unpacks whole.
const ProjectLimits WriterLimits;

// The hash an entry under "assets/" must carry: "assets/xx/yy/<hash>" with
// xx and yy its first four digits; empty when the name is not of that form.
QString assetHashOfEntry(const QString &name)
{
    const QString relative = name.mid(AssetsPrefix.size());
    const QString hash = relative.section(QLatin1Char('/'), -1);
    if (!AssetManager::isValidHash(hash) || AssetManager::relativePath(hash) != relative)
        return QString();
    return hash;
}

bool isCoreName(const QString &name)
{
    return name == ContainerCodec::ManifestName || name == ContainerCodec::LogName
        || name == ContainerCodec::ThumbnailName;
}

// The name of a file a board is made of: the manifest, the log, the
// thumbnail or an asset under its hash.
bool isBoardName(const QString &name)
{
    return isCoreName(name) || (name.startsWith(AssetsPrefix) && !assetHashOfEntry(name).isEmpty());
}

// One entry as the walk finds it: its name and where its data lies.
struct EntryPlace
{
    QString name;
    qint64 offset = 0; // of the data in the container
    qint64 size = 0;
};

struct Entry
{
    QString name;
    QString target; // cleaned absolute path inside the output folder
    QString assetHash; // expected SHA-256 of the data, for entries under "assets/"
    qint64 offset = 0;
    qint64 size = 0;
};

// Walks the entries of a container file by their lengths, reading no data:
// the magic and the entry count first, then each entry's name and where its
// data lies. The file is read a window at a time, so stepping over a million
// small entries costs a few reads. Every length is checked against the bytes
// that are really there, so a bogus length allocates nothing.
class EntryWalker
{
public:
    EntryWalker(const QString &path, FileWork::Progress *progress)
        : m_file(path)
        , m_path(path)
        , m_progress(progress)
    {
    }

    // Opens the file, checks the magic and reads the entry count, which must
    // lie in 0..maxCount. False, with a warning, otherwise.
    bool start(qint32 maxCount)
    {
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qWarning() << "ArchiveManager: Failed to open container:" << m_path << m_file.errorString();
            return false;
        }
        if (m_progress)
            m_progress->advance();
        if (m_file.isSequential()) {
            qWarning() << "ArchiveManager: Container is not a regular file:" << m_path;
            return false;
        }
        m_fileSize = m_file.size();
        quint32 magicLength = 0;
        bool isContainer = readU32(&magicLength) && magicLength == quint32(Magic.size() * 2) && available(magicLength);
        for (int i = 0; isContainer && i < Magic.size(); ++i)
            isContainer = qFromBigEndian<quint16>(at(2 * i)) == Magic.at(i).unicode();
        if (!isContainer) {
            qWarning() << "ArchiveManager: Not a Vesk container:" << m_path;
            return false;
        }
        m_pos += magicLength;
        quint32 count = 0;
        if (!readU32(&count))
            return damaged("no entry count");
        m_count = qint32(count);
        if (m_count < 0 || m_count > maxCount) {
            qWarning() << "ArchiveManager: Invalid entry count:" << m_count << "in" << m_path;
            return false;
        }
        return true;
    }

    qint32 count() const { return m_count; }
    qint64 position() const { return m_pos; }
    qint64 fileSize() const { return m_fileSize; }

    // The next entry: its name (empty for a null one), and the offset and
    // size of its data, which the walk steps over. False, with a warning,
    // when the file is damaged there.
    bool next(EntryPlace *entry)
    {
        quint32 nameLength = 0;
        if (!readU32(&nameLength))
            return damaged("ends before an entry name");
        entry->name.clear();
        if (nameLength != NullLength) {
            if (nameLength % 2 != 0 || nameLength > MaxNameBytes)
                return damaged("invalid entry name length");
            if (!available(nameLength))
                return damaged("ends inside an entry name");
            entry->name.resize(nameLength / 2);
            QChar *name = entry->name.data();
            for (quint32 c = 0; c < nameLength / 2; ++c)
                name[c] = QChar(qFromBigEndian<quint16>(at(2 * c)));
            m_pos += nameLength;
        }
        quint32 dataLength = 0;
        if (!readU32(&dataLength))
            return damaged("ends before an entry's data");
        entry->size = dataLength == NullLength ? 0 : qint64(dataLength);
        entry->offset = m_pos;
        if (m_fileSize - m_pos < entry->size)
            return damaged("ends inside an entry's data");
        m_pos += entry->size;
        return true;
    }

    // Reads size bytes at offset; empty when they cannot be read.
    QByteArray read(qint64 offset, qint64 size)
    {
        QByteArray bytes;
        if (m_file.seek(offset))
            bytes = m_file.read(size);
        m_windowStart = -1;
        return bytes.size() == size ? bytes : QByteArray();
    }

private:
    // Whether the count bytes at the walk's position are in the window,
    // reading them when they are not; false when the file ends first.
    bool available(qint64 count)
    {
        if (m_fileSize - m_pos < count)
            return false;
        if (m_windowStart >= 0 && m_pos >= m_windowStart && m_pos + count <= m_windowStart + qint64(m_window.size()))
            return true;
        if (!m_file.seek(m_pos))
            return false;
        m_window = m_file.read(qMax(count, WindowSize));
        m_windowStart = m_pos;
        if (m_progress)
            m_progress->advance(m_window.size());
        return qint64(m_window.size()) >= count;
    }

    const char *at(qint64 index) const { return m_window.constData() + (m_pos - m_windowStart) + index; }

    bool readU32(quint32 *value)
    {
        if (!available(4))
            return false;
        *value = qFromBigEndian<quint32>(at(0));
        m_pos += 4;
        return true;
    }

    bool damaged(const char *what) const
    {
        qWarning() << "ArchiveManager: Damaged container:" << m_path << "-" << what;
        return false;
    }

    QFile m_file;
    QString m_path;
    FileWork::Progress *m_progress;
    qint64 m_fileSize = 0;
    qint64 m_pos = 0;
    QByteArray m_window;
    qint64 m_windowStart = -1;
    qint32 m_count = 0;
};

// Warnings about skipped entries: the first few of each kind name their
// entry, the rest are counted and told once at the end, so that a hostile
// container of a million bad names does not flood the log.
class SkipWarnings
{
public:
    // Counts the entry; true when its own warning is still to be written.
    bool take(const char *kind)
    {
        int &count = m_counts[QByteArray(kind)];
        return ++count <= WarningsPerKind;
    }

    void summarize() const
    {
        for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it) {
            if (it.value() > WarningsPerKind)
                qWarning().noquote() << QStringLiteral("ArchiveManager: %1 more entries skipped (%2)")
                                            .arg(it.value() - WarningsPerKind)
                                            .arg(QString::fromLatin1(it.key()));
        }
    }

private:
    QHash<QByteArray, int> m_counts;
};

// What writing one entry came to.
// Mismatch: written as it is, though its bytes differ from its hash.
enum class Written { Ok, Mismatch, Failed };

// Writes bytes into a temporary file beside the target and renames it into
// place. False, with a warning naming the entry, when that fails.
bool writeWhole(const Entry &entry, const QByteArray &bytes, QString *error)
{
    const QString folder = QFileInfo(entry.target).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the folder of %1").arg(entry.name);
        return false;
    }
    const QString tempPath = folder + QStringLiteral("/.tmp_") + QUuid::createUuid().toString(QUuid::WithBraces);
    QFile temp(tempPath);
    if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *error = temp.errorString();
        return false;
    }
    const bool written = FileSync::writeAll(temp, bytes, error);
    temp.close();
    if (!written || temp.error() != QFileDevice::NoError) {
        if (written)
            *error = temp.errorString();
        QFile::remove(tempPath);
        return false;
    }
    if (!FileSync::replaceFile(tempPath, entry.target)) {
        *error = QStringLiteral("cannot replace %1").arg(entry.name);
        QFile::remove(tempPath);
        return false;
    }
    return true;
}

// Copies one large entry from the container into a temporary file beside
// its target, checking an asset's hash on the way, and renames it into place
// (a damaged asset too).
Written copyLarge(QFile &container, const Entry &entry, FileWork::Progress *progress, QString *error)
{
    const QString folder = QFileInfo(entry.target).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the folder of %1").arg(entry.name);
        return Written::Failed;
    }
    const QString tempPath = folder + QStringLiteral("/.tmp_") + QUuid::createUuid().toString(QUuid::WithBraces);
    QFile temp(tempPath);
    if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *error = temp.errorString();
        return Written::Failed;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool ok = container.seek(entry.offset);
    QByteArray chunk;
    for (qint64 left = entry.size; ok && left > 0;) {
        chunk = container.read(qMin(left, CopyChunk));
        ok = !chunk.isEmpty() && FileSync::writeAll(temp, chunk);
        if (!entry.assetHash.isEmpty())
            hash.addData(chunk);
        left -= chunk.size();
        if (progress)
            progress->advance(chunk.size());
    }
    temp.close();
    if (!ok || temp.error() != QFileDevice::NoError) {
        *error = temp.error() != QFileDevice::NoError ? temp.errorString() : container.errorString();
        QFile::remove(tempPath);
        return Written::Failed;
    }
    if (!FileSync::replaceFile(tempPath, entry.target)) {
        *error = QStringLiteral("cannot replace %1").arg(entry.name);
        QFile::remove(tempPath);
        return Written::Failed;
    }
    const bool matches = entry.assetHash.isEmpty() || QString::fromLatin1(hash.result().toHex()) == entry.assetHash;
    return matches ? Written::Ok : Written::Mismatch;
}

// Writes one entry, checking an asset's bytes against its hash.
Written writeEntry(QFile &container, const Entry &entry, FileWork::Progress *progress, QString *error)
{
    if (entry.size > WholeEntryLimit)
        return copyLarge(container, entry, progress, error);
    QByteArray bytes;
    if (entry.size > 0) {
        if (container.seek(entry.offset))
            bytes = container.read(entry.size);
        if (bytes.size() != entry.size) {
            *error = container.errorString();
            return Written::Failed;
        }
    }
    if (progress)
        progress->advance(bytes.size());
    // A damaged asset is kept as it is: it is the board's all the same.
    const bool matches = entry.assetHash.isEmpty() || AssetManager::computeHash(bytes) == entry.assetHash;
    if (!writeWhole(entry, bytes, error))
        return Written::Failed;
    return matches ? Written::Ok : Written::Mismatch;
}

// The outcome of one batch of entries written by a worker.
struct BatchResult
{
    QStringList mismatched;
    QString failedEntry;
    QString error;
};

// Writes a run of entries with a container handle of its own; stops at the
// first failure to write.
BatchResult writeBatch(
    const QString &containerPath, const Entry *first, const Entry *last, FileWork::Progress *progress)
{
    BatchResult result;
    QFile container(containerPath);
    if (!container.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        result.failedEntry = first->name;
        result.error = container.errorString();
        return result;
    }
    for (const Entry *entry = first; entry != last; ++entry) {
        QString error;
        const Written written = writeEntry(container, *entry, progress, &error);
        if (written == Written::Mismatch) {
            result.mismatched.append(entry->name);
        } else if (written == Written::Failed) {
            result.failedEntry = entry->name;
            result.error = error;
            break;
        }
    }
    return result;
}

// Gathers bytes into large blocks before they reach the file, so the
// container is written in one sequential pass of large writes.
class BlockWriter
{
public:
    BlockWriter(QFileDevice *file, FileWork::Progress *progress)
        : m_file(file)
        , m_progress(progress)
    {
        m_block.reserve(CopyChunk);
    }

    void appendU32(quint32 value)
    {
        char bytes[4];
        qToBigEndian(value, bytes);
        append(bytes, 4);
    }

    void appendName(const QString &name)
    {
        appendU32(quint32(name.size() * 2));
        for (const QChar c : name) {
            char bytes[2];
            qToBigEndian(c.unicode(), bytes);
            append(bytes, 2);
        }
    }

    void append(const char *data, qint64 size)
    {
        while (size > 0 && m_ok) {
            const qint64 room = CopyChunk - m_block.size();
            const qint64 part = qMin(room, size);
            m_block.append(data, part);
            data += part;
            size -= part;
            if (m_block.size() >= CopyChunk)
                flush();
        }
    }

    // Appends size bytes read from the file straight into the block.
    bool appendFrom(QFile &source, qint64 size)
    {
        while (size > 0 && m_ok) {
            const qint64 used = m_block.size();
            const qint64 part = qMin(CopyChunk - used, size);
            m_block.resize(used + part);
            const qint64 got = source.read(m_block.data() + used, part);
            if (got != part) {
                m_block.resize(used + qMax<qint64>(got, 0));
                return false;
            }
            size -= part;
            if (m_block.size() >= CopyChunk)
                flush();
        }
        return m_ok;
    }

    bool flush()
    {
        // Each call that returns is an answer, however slowly the medium
        // takes the block.
        if (m_ok && !m_block.isEmpty()) {
            m_ok = FileSync::writeAll(*m_file, m_block.constData(), m_block.size(), nullptr, [this](qint64 bytes) {
                if (m_progress)
                    m_progress->advance(bytes);
            });
        }
        m_block.resize(0);
        return m_ok;
    }

    bool ok() const { return m_ok; }

private:
    QFileDevice *m_file;
    FileWork::Progress *m_progress;
    QByteArray m_block;
    bool m_ok = true;
};

} // namespace

bool ContainerCodec::unpack(const QString &containerPath, const QString &outputDir)
{
    return unpack(containerPath, outputDir, Limits());
}

bool ContainerCodec::unpack(const QString &containerPath, const QString &outputDir, const Limits &limits,
    FileWork::Progress *progress, QStringList *damaged)
{
    if (damaged)
        damaged->clear();
    EntryWalker walker(containerPath, progress);
    if (!walker.start(limits.maxEntryCount))
        return false;

    // First pass: walk every entry by its lengths without reading any data,
    // so that nothing is written from a container that turns out damaged.
    // Only what a board is made of is kept: the manifest, the log, the
    // thumbnail and assets under their hash. Each of those is one entry: a
    // second entry of the same name (two logs, say) leaves no way to tell
    // which holds the board, so the container is damaged.
    const QString root = QDir::cleanPath(QDir(outputDir).absolutePath());
    const QString rootPrefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    std::vector<Entry> entries;
    QSet<QString> boardNames;
    SkipWarnings warnings;
    int notNeeded = 0;
    QString firstNotNeeded;
    EntryPlace place;
    for (qint32 i = 0; i < walker.count(); ++i) {
        if (!walker.next(&place))
            return false;
        const QString &name = place.name;
        if (isBoardName(name)) {
            if (boardNames.contains(name)) {
                warnings.summarize();
                qWarning() << "ArchiveManager: Damaged container:" << containerPath << "- two entries named" << name;
                return false;
            }
            boardNames.insert(name);
        }
        if (place.size > limits.maxEntrySize) {
            if (warnings.take("too large"))
                qWarning() << "ArchiveManager: Asset too large, skipping:" << name << "(" << place.size << "bytes )";
            continue;
        }
        if (name.isEmpty())
            continue;
        if (name.contains(QStringLiteral("..")) || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char(':'))
            || name.startsWith(QLatin1Char('\\'))) {
            if (warnings.take("path traversal"))
                qWarning() << "ArchiveManager: SECURITY VIOLATION - Blocked path traversal attempt:" << name;
            continue;
        }
        const QString target = QDir::cleanPath(QDir(root).absoluteFilePath(name));
        if (!target.startsWith(rootPrefix) || target.size() == rootPrefix.size()) {
            if (warnings.take("path escapes"))
                qWarning() << "ArchiveManager: SECURITY VIOLATION - Path escapes container:" << name;
            continue;
        }
        QString assetHash;
        if (name.startsWith(AssetsPrefix)) {
            assetHash = assetHashOfEntry(name);
            if (assetHash.isEmpty()) {
                if (warnings.take("not an asset path"))
                    qWarning() << "ArchiveManager: Not an asset path, skipping:" << name;
                continue;
            }
        } else if (!isCoreName(name)) {
            if (notNeeded++ == 0)
                firstNotNeeded = name;
            continue;
        }
        entries.push_back(Entry { name, target, assetHash, place.offset, place.size });
    }
    if (notNeeded > 0)
        qWarning() << "ArchiveManager: Skipped" << notNeeded
                   << "entries that no board needs, the first:" << firstNotNeeded;
    // The count names every entry and nothing follows the last: bytes after
    // it are an entry the count left out (or damage), which would open as a
    // missing picture and be gone from the file at the next save.
    if (walker.position() != walker.fileSize()) {
        warnings.summarize();
        qWarning() << "ArchiveManager: Damaged container:" << containerPath << "-"
                   << (walker.fileSize() - walker.position()) << "bytes after the last of its" << walker.count()
                   << "entries";
        return false;
    }
    qint64 total = 0;
    for (const Entry &entry : entries)
        total += entry.size;
    if (total > limits.maxTotalSize) {
        warnings.summarize();
        qWarning() << "ArchiveManager: Container unpacks to more than" << limits.maxTotalSize
                   << "bytes, refused:" << containerPath;
        return false;
    }

    // Second pass: write what passed. The few core files here; the assets,
    // whose bytes are checked against their names, on the thread pool.
    if (!QDir().mkpath(root)) {
        warnings.summarize();
        qWarning() << "ArchiveManager: Failed to create folder:" << root;
        return false;
    }
    std::vector<Entry> core;
    std::vector<Entry> assets;
    for (Entry &entry : entries)
        (entry.assetHash.isEmpty() ? core : assets).push_back(std::move(entry));

    std::vector<std::pair<const Entry *, const Entry *>> batches;
    if (!core.empty())
        batches.push_back({ core.data(), core.data() + core.size() });
    for (size_t first = 0; first < assets.size();) {
        size_t last = first;
        qint64 bytes = 0;
        while (last < assets.size() && (last == first || (bytes < BatchBytes && int(last - first) < BatchEntries)))
            bytes += assets[last++].size;
        batches.push_back({ assets.data() + first, assets.data() + last });
        first = last;
    }
    // Threads of the unpack's own: a container on a share that stops
    // answering holds them, not the threads the rest of the program needs.
    QThreadPool writers;
    writers.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
    const QList<BatchResult> results = QtConcurrent::blockingMapped(&writers, QList(batches.cbegin(), batches.cend()),
        [&containerPath, progress](const std::pair<const Entry *, const Entry *> &batch) {
            return writeBatch(containerPath, batch.first, batch.second, progress);
        });

    bool ok = true;
    for (const BatchResult &result : results) {
        for (const QString &name : result.mismatched) {
            if (warnings.take("hash mismatch"))
                qWarning() << "ArchiveManager: Asset does not match its hash, kept as it is:" << name;
            if (damaged)
                damaged->append(assetHashOfEntry(name));
        }
        if (!result.failedEntry.isEmpty()) {
            qWarning() << "ArchiveManager: Failed to write entry:" << result.failedEntry << result.error;
            ok = false;
        }
    }
    warnings.summarize();
    return ok;
}

QHash<QString, QByteArray> ContainerCodec::readAssets(
    const QString &containerPath, const QSet<QString> &hashes, FileWork::Progress *progress)
{
    QHash<QString, QByteArray> found;
    if (hashes.isEmpty())
        return found;
    const Limits limits;
    EntryWalker walker(containerPath, progress);
    if (!walker.start(limits.maxEntryCount))
        return found;
    EntryPlace place;
    for (qint32 i = 0; i < walker.count(); ++i) {
        if (!walker.next(&place))
            break;
        if (!place.name.startsWith(AssetsPrefix) || place.size > limits.maxEntrySize)
            continue;
        const QString hash = assetHashOfEntry(place.name);
        if (!hashes.contains(hash) || found.contains(hash))
            continue;
        const QByteArray bytes = walker.read(place.offset, place.size);
        if (bytes.size() == place.size && AssetManager::computeHash(bytes) == hash)
            found.insert(hash, bytes);
    }
    return found;
}

bool ContainerCodec::pack(
    const QString &sourceDir, const QString &containerPath, QString *error, FileWork::Progress *progress)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QString source = QDir(sourceDir).absolutePath();
    struct Item
    {
        QString name;
        QString path;
        bool present;
        qint64 size;
    };
    std::vector<Item> items;
    for (const QString &name : { ManifestName, LogName }) {
        const QFileInfo info(source + QLatin1Char('/') + name);
        items.push_back({ name, info.filePath(), info.exists(), info.exists() ? info.size() : 0 });
    }
    const QFileInfo thumbnail(source + QLatin1Char('/') + ThumbnailName);
    if (thumbnail.isFile())
        items.push_back({ ThumbnailName, thumbnail.filePath(), true, thumbnail.size() });

    const QDir assets(source + QLatin1Char('/') + ContainerCodec::AssetsFolder);
    QStringList assetFiles;
    if (assets.exists()) {
        QDirIterator walk(assets.absolutePath(), QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext())
            assetFiles.append(assets.relativeFilePath(walk.next()));
        // A fixed order makes equal folders give equal containers.
        assetFiles.sort();
    }
    for (const QString &relative : std::as_const(assetFiles)) {
        const QFileInfo info(assets.absoluteFilePath(relative));
        items.push_back({ AssetsPrefix + relative, info.filePath(), true, info.size() });
    }

    // Refuse what unpacking would drop, rather than write a container that
    // silently loses part of the board when it is opened again.
    qint64 total = 0;
    for (const Item &item : items) {
        if (item.size > WriterLimits.maxEntrySize) {
            qWarning() << "ArchiveManager: File too large to pack:" << item.path << "(" << item.size << "bytes )";
            return fail(QStringLiteral("%1 is larger than a container entry may be").arg(item.name));
        }
        total += item.size;
    }
    if (qint64(items.size()) > WriterLimits.maxEntryCount || total > WriterLimits.maxTotalSize) {
        qWarning() << "ArchiveManager: Project too large to pack:" << source;
        return fail(QStringLiteral("the project is larger than a container may be"));
    }

    QSaveFile file(containerPath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "ArchiveManager: Failed to open container for writing:" << containerPath << file.errorString();
        return fail(file.errorString());
    }
    BlockWriter out(&file, progress);
    out.appendName(Magic);
    out.appendU32(quint32(items.size()));
    for (const Item &item : items) {
        out.appendName(item.name);
        if (!item.present) {
            out.appendU32(NullLength);
            continue;
        }
        QFile input(item.path);
        if (!input.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qWarning() << "ArchiveManager: Failed to read file for packing:" << item.path << input.errorString();
            file.cancelWriting();
            return fail(input.errorString());
        }
        // The size written before the data must be the size of the data.
        if (input.size() != item.size) {
            qWarning() << "ArchiveManager: File changed while packing:" << item.path;
            file.cancelWriting();
            return fail(QStringLiteral("%1 changed while it was saved").arg(item.name));
        }
        out.appendU32(quint32(item.size));
        if (!out.appendFrom(input, item.size)) {
            const QString why = out.ok() ? QStringLiteral("%1 could not be read").arg(item.name) : file.errorString();
            qWarning() << "ArchiveManager: Failed to pack:" << item.path << why;
            file.cancelWriting();
            return fail(why);
        }
    }
    // commit() does not notice when flushing the last bytes fails: flush
    // first and check. A save given up meanwhile puts nothing in place.
    bool committed = false;
    const bool flushed = out.flush() && file.flush();
    if (flushed && progress && !progress->commit([&file, &committed] { committed = file.commit(); })) {
        file.cancelWriting();
        return fail(QStringLiteral("the save was given up"));
    }
    if (flushed && !progress)
        committed = file.commit();
    if (!committed) {
        const QString why = file.errorString();
        qWarning() << "ArchiveManager: Failed to write container:" << containerPath << why;
        file.cancelWriting();
        return fail(why);
    }
    return true;
}
