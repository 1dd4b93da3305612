// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>

class QByteArray;

// The project's content-addressed store: every asset's bytes live once under
// root/xx/yy/<hash>, where <hash> is the SHA-256 of the bytes as 64 lower-case
// hex digits and xx, yy are its first four digits. Beside the files it keeps
// decoded pixmaps by hash so that an asset placed many times is decoded once.
//
// Hashes come from records on disk and from peers, so every call that takes a
// hash accepts only the exact 64-digit lower-case form; anything else names
// no asset (empty paths, no cache entry) and can never reach outside the root.
// GUI thread only.
class AssetManager : public QObject
{
    Q_OBJECT

public:
    struct StoreResult
    {
        QString hash;
        bool newlyWritten = false; // true only when this call wrote the file
        bool stored = false; // the bytes are in the store (now or from before)
        QString error; // why they are not, in the system's words where it gave them
    };

    // The cache is emptied whole when it holds more than this many pixmaps,
    // and before the pixels it holds would pass PixmapCacheBytes: the
    // board's pictures are held within the picture memory (PictureMemory),
    // which cannot take back what the cache keeps.
    static constexpr int PixmapCacheLimit = 500;
    static constexpr qint64 PixmapCacheBytes = qint64(64) << 20;

    enum class RootFolder { Create, CreateWhenStoring };
    // Whether a stored asset must survive a crash of the system: the
    // user's own project folder, as opposed to the private working copy of a
    // container, which the container file backs.
    enum class Durability { Synced, Unsynced };

    // Creates the root folder (with its parents); a failure shows up later.
    // With CreateWhenStoring nothing is created until an asset is stored.
    explicit AssetManager(const QString &rootPath, QObject *parent = nullptr);
    AssetManager(const QString &rootPath, RootFolder root, QObject *parent = nullptr);
    AssetManager(const QString &rootPath, RootFolder root, Durability durability, QObject *parent = nullptr);
    ~AssetManager() override;

    // Stores the bytes under their hash unless a file of the same size is
    // already there (and, for a damaged asset, unless the bytes are not the
    // true ones: the true bytes replace the damaged file, which then counts
    // as stored before, not as newly written). The file appears under its final name only once it is
    // complete (temporary file, rename); a synced store also forces every
    // byte to the disk first and the rename after it. The hash is returned
    // even when storing failed; newlyWritten tells whether the bytes are now
    // on disk because of this call.
    //
    // Reentrant: several threads may store at once (the same bytes too).
    StoreResult storeAsset(const QByteArray &bytes);
    // The same for bytes whose hash the caller has just computed.
    StoreResult storeAsset(const QByteArray &bytes, const QString &hash);

    static QString computeHash(const QByteArray &bytes);

    // The format word a record carries for a file suffix or format hint:
    // lower case, "jpg" as "jpeg".
    static QString normalizedFormat(const QString &format);
    // The mime type of a normalized format word: png, jpeg, gif and psd by
    // name, anything else "application/octet-stream".
    static QString mimeTypeOf(const QString &format);

    // Whether the text is a hash this store accepts: 64 lower-case hex digits.
    static bool isValidHash(const QString &hash);

    // "xx/yy/<hash>" below the root; empty for anything but a valid hash.
    static QString relativePath(const QString &hash);

    // root + "/" + relativePath; empty for an invalid hash. The file need not exist.
    QString assetPath(const QString &hash) const;

    bool hasAsset(const QString &hash) const;
    // Takes back an asset that a save which then failed had stored: deletes
    // its file and the fan-out folders it leaves empty. Nothing else in the
    // program deletes an asset.
    void removeAsset(const QString &hash);
    static bool ensureDirectory(const QString &path);

    // A null pixmap when nothing is cached under the hash.
    QPixmap cachedPixmap(const QString &hash) const;

    // Ignores invalid hashes and null pixmaps; replaces an earlier pixmap of
    // the same hash.
    void cachePixmap(const QString &hash, const QPixmap &pixmap);
    void clearCache();
    int cachedPixmapCount() const { return int(m_pixmapCache.size()); }

    QString rootPath() const { return m_rootPath; }

    // Assets whose stored bytes do not match their hash (a bit flipped on a
    // disk or in a copy), kept as they are: the picture shows as it decodes,
    // and every save keeps those bytes under their name, so that nothing of
    // the board is dropped. Storing the true bytes of such a hash replaces
    // the damaged ones (see storeAsset). Any thread.
    void setDamaged(const QString &hash);
    bool isDamaged(const QString &hash) const;
    QStringList damagedAssets() const;

private:
    QString m_rootPath;
    mutable QMutex m_damagedMutex;
    QSet<QString> m_damaged;
    Durability m_durability = Durability::Synced;
    QHash<QString, QPixmap> m_pixmapCache;
    qint64 m_pixmapCacheBytes = 0;
};
