// SPDX-License-Identifier: MIT
#include "project/ContainerCodec.h"

#include "platform/FileSync.h"
#include "project/AssetManager.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QUuid>
#include <QtEndian>

#include <vector>

const QString ContainerCodec::ManifestName = QStringLiteral("manifest.json");
const QString ContainerCodec::LogName = QStringLiteral("operations.log");
const QString ContainerCodec::ThumbnailName = QStringLiteral("thumbnail.png");
const QString ContainerCodec::AssetsFolder = QStringLiteral("assets");

namespace {

const QString Magic = QStringLiteral("VESK-V1");
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_0;
constexpr quint32 NullLength = 0xFFFFFFFFu;
// Entry names are short relative paths; a longer name is damage, not a name.
constexpr quint32 MaxNameBytes = 8192;
constexpr qint64 CopyChunk = 1 << 20;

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

struct Entry
{
    QString name;
    QString target; // cleaned absolute path inside the output folder
    QString assetHash; // expected SHA-256 of the data, for entries under "assets/"
    qint64 offset = 0; // of the data in the container
    qint64 size = 0;
};

// Reads a 32-bit length field; false when the data ends before it.
bool readLength(QDataStream &in, quint32 *length)
{
    in >> *length;
    return in.status() == QDataStream::Ok;
}

// Copies one entry's bytes from the container into a temporary file beside
// its target and renames it into place, checking an asset's hash first.
// Returns false only for a failure to write; a hash mismatch skips the entry.
bool writeEntry(QFile &container, const Entry &entry)
{
    const QString folder = QFileInfo(entry.target).absolutePath();
    if (!QDir().mkpath(folder)) {
        qWarning() << "ArchiveManager: Failed to create folder for entry:" << entry.name;
        return false;
    }
    const QString tempPath = folder + QStringLiteral("/.tmp_") + QUuid::createUuid().toString(QUuid::WithBraces);
    QFile temp(tempPath);
    if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qWarning() << "ArchiveManager: Failed to write entry:" << entry.name << temp.errorString();
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool ok = container.seek(entry.offset);
    QByteArray chunk;
    for (qint64 left = entry.size; ok && left > 0;) {
        chunk = container.read(qMin(left, CopyChunk));
        ok = !chunk.isEmpty() && temp.write(chunk) == chunk.size();
        if (!entry.assetHash.isEmpty())
            hash.addData(chunk);
        left -= chunk.size();
    }
    ok = ok && temp.flush();
    temp.close();
    if (!ok || temp.error() != QFileDevice::NoError) {
        qWarning() << "ArchiveManager: Failed to write entry:" << entry.name << temp.errorString();
        QFile::remove(tempPath);
        return false;
    }
    if (!entry.assetHash.isEmpty() && QString::fromLatin1(hash.result().toHex()) != entry.assetHash) {
        qWarning() << "ArchiveManager: Asset does not match its hash, skipping:" << entry.name;
        QFile::remove(tempPath);
        return true;
    }
    if (!FileSync::replaceFile(tempPath, entry.target)) {
        qWarning() << "ArchiveManager: Failed to write entry:" << entry.name;
        QFile::remove(tempPath);
        return false;
    }
    return true;
}

// Writes one entry whose data is the whole content of a file, read in chunks.
bool writeFileEntry(QDataStream &out, const QString &name, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "ArchiveManager: Failed to read file for packing:" << path << file.errorString();
        return false;
    }
    const qint64 size = file.size();
    if (size > WriterLimits.maxEntrySize) {
        qWarning() << "ArchiveManager: File too large to pack:" << path << "(" << size << "bytes )";
        return false;
    }
    out << name << quint32(size);
    QByteArray chunk;
    qint64 left = size;
    while (left > 0) {
        chunk = file.read(qMin(left, CopyChunk));
        if (chunk.isEmpty())
            break;
        out.writeRawData(chunk.constData(), int(chunk.size()));
        left -= chunk.size();
    }
    if (left != 0 || !file.atEnd()) {
        qWarning() << "ArchiveManager: File changed or failed while packing:" << path;
        return false;
    }
    return true;
}

// Walks the entries of a container file by their lengths, reading no data:
// the magic and the entry count first, then each entry's name and where its
// data lies. Every length is checked against the bytes that are really
// there, so a bogus length allocates nothing.
class EntryWalker
{
public:
    EntryWalker(QFile &container, const QString &path)
        : m_container(container)
        , m_path(path)
        , m_in(&container)
    {
        m_in.setVersion(StreamVersion);
    }

    // Opens the file, checks the magic and reads the entry count, which must
    // lie in 0..maxCount. False, with a warning, otherwise.
    bool start(qint32 maxCount)
    {
        if (!m_container.open(QIODevice::ReadOnly)) {
            qWarning() << "ArchiveManager: Failed to open container:" << m_path << m_container.errorString();
            return false;
        }
        if (m_container.isSequential()) {
            qWarning() << "ArchiveManager: Container is not a regular file:" << m_path;
            return false;
        }
        m_fileSize = m_container.size();
        quint32 magicLength = 0;
        QByteArray magic;
        if (readLength(m_in, &magicLength) && magicLength == quint32(Magic.size() * 2))
            magic = m_container.read(magicLength);
        bool isContainer = magic.size() == Magic.size() * 2;
        for (int i = 0; isContainer && i < Magic.size(); ++i)
            isContainer = qFromBigEndian<quint16>(magic.constData() + 2 * i) == Magic.at(i).unicode();
        if (!isContainer) {
            qWarning() << "ArchiveManager: Not a Vesk container:" << m_path;
            return false;
        }
        m_in >> m_count;
        if (m_in.status() != QDataStream::Ok)
            return damaged("no entry count");
        if (m_count < 0 || m_count > maxCount) {
            qWarning() << "ArchiveManager: Invalid entry count:" << m_count << "in" << m_path;
            return false;
        }
        return true;
    }

    qint32 count() const { return m_count; }

    // The next entry: its name (empty for a null one), and the offset and
    // size of its data, which the walk steps over. False, with a warning,
    // when the file is damaged there.
    bool next(QString *name, qint64 *offset, qint64 *size)
    {
        quint32 nameLength = 0;
        if (!readLength(m_in, &nameLength))
            return damaged("ends before an entry name");
        name->clear();
        if (nameLength != NullLength) {
            if (nameLength % 2 != 0 || nameLength > MaxNameBytes)
                return damaged("invalid entry name length");
            if (m_fileSize - m_container.pos() < qint64(nameLength))
                return damaged("ends inside an entry name");
            const QByteArray bytes = m_container.read(nameLength);
            if (bytes.size() != qsizetype(nameLength))
                return damaged("ends inside an entry name");
            name->resize(nameLength / 2);
            for (quint32 c = 0; c < nameLength / 2; ++c)
                (*name)[c] = QChar(qFromBigEndian<quint16>(bytes.constData() + 2 * c));
        }
        quint32 dataLength = 0;
        if (!readLength(m_in, &dataLength))
            return damaged("ends before an entry's data");
        *size = dataLength == NullLength ? 0 : qint64(dataLength);
        *offset = m_container.pos();
        if (m_fileSize - *offset < *size)
            return damaged("ends inside an entry's data");
        if (!m_container.seek(*offset + *size))
            return damaged("cannot be read");
        return true;
    }

private:
    bool damaged(const char *what) const
    {
        qWarning() << "ArchiveManager: Damaged container:" << m_path << "-" << what;
        return false;
    }

    QFile &m_container;
    QString m_path;
    QDataStream m_in;
    qint64 m_fileSize = 0;
    qint32 m_count = 0;
};

} // namespace

bool ContainerCodec::unpack(const QString &containerPath, const QString &outputDir)
{
    return unpack(containerPath, outputDir, Limits());
}

bool ContainerCodec::unpack(const QString &containerPath, const QString &outputDir, const Limits &limits)
{
    QFile container(containerPath);
    EntryWalker walker(container, containerPath);
    if (!walker.start(limits.maxEntryCount))
        return false;

    // First pass: walk every entry by its lengths without reading any data,
    // so that nothing is written from a container that turns out damaged.
    const QString root = QDir::cleanPath(QDir(outputDir).absolutePath());
    const QString rootPrefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    std::vector<Entry> entries;
    qint64 total = 0;
    for (qint32 i = 0; i < walker.count(); ++i) {
        QString name;
        qint64 offset = 0;
        qint64 size = 0;
        if (!walker.next(&name, &offset, &size))
            return false;

        if (size > limits.maxEntrySize) {
            qWarning() << "ArchiveManager: Asset too large, skipping:" << name << "(" << size << "bytes )";
            continue;
        }
        if (name.isEmpty())
            continue;
        if (name.contains(QStringLiteral("..")) || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char(':'))
            || name.startsWith(QLatin1Char('\\'))) {
            qWarning() << "ArchiveManager: SECURITY VIOLATION - Blocked path traversal attempt:" << name;
            continue;
        }
        const QString target = QDir::cleanPath(QDir(root).absoluteFilePath(name));
        if (!target.startsWith(rootPrefix) || target.size() == rootPrefix.size()) {
            qWarning() << "ArchiveManager: SECURITY VIOLATION - Path escapes container:" << name;
            continue;
        }
        QString assetHash;
        if (name.startsWith(AssetsPrefix)) {
            assetHash = assetHashOfEntry(name);
            if (assetHash.isEmpty()) {
                qWarning() << "ArchiveManager: Not an asset path, skipping:" << name;
                continue;
            }
        }
        total += size;
        if (total > limits.maxTotalSize) {
            qWarning() << "ArchiveManager: Container unpacks to more than" << limits.maxTotalSize
                       << "bytes, refused:" << containerPath;
            return false;
        }
        entries.push_back(Entry { name, target, assetHash, offset, size });
    }
    const qint64 fileSize = container.size();
    if (container.pos() != fileSize)
        qWarning() << "ArchiveManager: Ignoring" << (fileSize - container.pos()) << "bytes after the last entry of"
                   << containerPath;

    // Second pass: write what passed.
    if (!QDir().mkpath(root)) {
        qWarning() << "ArchiveManager: Failed to create folder:" << root;
        return false;
    }
    for (const Entry &entry : entries) {
        if (!writeEntry(container, entry))
            return false;
    }
    return true;
}

QHash<QString, QByteArray> ContainerCodec::readAssets(const QString &containerPath, const QSet<QString> &hashes)
{
    QHash<QString, QByteArray> found;
    if (hashes.isEmpty())
        return found;
    const Limits limits;
    QFile container(containerPath);
    EntryWalker walker(container, containerPath);
    if (!walker.start(limits.maxEntryCount))
        return found;
    for (qint32 i = 0; i < walker.count(); ++i) {
        QString name;
        qint64 offset = 0;
        qint64 size = 0;
        if (!walker.next(&name, &offset, &size))
            break;
        if (!name.startsWith(AssetsPrefix) || size > limits.maxEntrySize)
            continue;
        const QString hash = assetHashOfEntry(name);
        if (!hashes.contains(hash) || found.contains(hash))
            continue;
        const qint64 resume = container.pos();
        QByteArray bytes;
        if (container.seek(offset))
            bytes = container.read(size);
        if (bytes.size() == size && AssetManager::computeHash(bytes) == hash)
            found.insert(hash, bytes);
        if (!container.seek(resume))
            break;
    }
    return found;
}

bool ContainerCodec::pack(const QString &sourceDir, const QString &containerPath)
{
    const QString source = QDir(sourceDir).absolutePath();
    struct Item
    {
        QString name;
        QString path;
        bool present;
    };
    std::vector<Item> items;
    for (const QString &name : { ManifestName, LogName })
        items.push_back(
            { name, source + QLatin1Char('/') + name, QFileInfo::exists(source + QLatin1Char('/') + name) });
    if (QFileInfo(source + QLatin1Char('/') + ThumbnailName).isFile())
        items.push_back({ ThumbnailName, source + QLatin1Char('/') + ThumbnailName, true });

    const QDir assets(source + QLatin1Char('/') + ContainerCodec::AssetsFolder);
    QStringList assetFiles;
    if (assets.exists()) {
        QDirIterator walk(assets.absolutePath(), QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext())
            assetFiles.append(assets.relativeFilePath(walk.next()));
        // A fixed order makes equal folders give equal containers.
        assetFiles.sort();
    }
    for (const QString &relative : std::as_const(assetFiles))
        items.push_back({ AssetsPrefix + relative, assets.absoluteFilePath(relative), true });

    // Refuse what unpacking would drop, rather than write a container that
    // silently loses part of the board when it is opened again.
    qint64 total = 0;
    for (const Item &item : items) {
        const qint64 size = item.present ? QFileInfo(item.path).size() : 0;
        if (size > WriterLimits.maxEntrySize) {
            qWarning() << "ArchiveManager: File too large to pack:" << item.path << "(" << size << "bytes )";
            return false;
        }
        total += size;
    }
    if (qint64(items.size()) > WriterLimits.maxEntryCount || total > WriterLimits.maxTotalSize) {
        qWarning() << "ArchiveManager: Project too large to pack:" << source;
        return false;
    }

    QSaveFile file(containerPath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "ArchiveManager: Failed to open container for writing:" << containerPath << file.errorString();
        return false;
    }
    QDataStream out(&file);
    out.setVersion(StreamVersion);
    out << Magic << qint32(items.size());
    for (const Item &item : items) {
        if (!item.present) {
            out << item.name << QByteArray();
            continue;
        }
        if (!writeFileEntry(out, item.name, item.path)) {
            file.cancelWriting();
            return false;
        }
    }
    // The last small writes wait in the file's buffer, and commit() does not
    // notice when flushing them fails: flush first and check.
    if (out.status() != QDataStream::Ok || !file.flush() || !file.commit()) {
        qWarning() << "ArchiveManager: Failed to write container:" << containerPath << file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}
