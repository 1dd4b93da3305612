// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "TestFiles.h"

#include "project/AssetManager.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QPixmap>

using Fixture::FileSizeLimit;
using Fixture::readFile;

namespace {

// Every file below a folder, hidden ones included, relative to it.
QStringList allFiles(const QString &root)
{
    QStringList files;
    // QDir::Hidden and QDir::System make dot-files and special entries count as well, so any
    // temporary file the store leaves behind would appear in a comparison; folders themselves are
    // never listed, so empty fan-out folders do not.
    QDirIterator walk(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext())
        files.append(QDir(root).relativeFilePath(walk.next()));
    // Sorting makes the result independent of traversal order, so it can be compared against a
    // literal QStringList.
    files.sort();
    return files;
}

QPixmap pixmap()
{
    // A small non-null pixmap for tests where only the cache's entry count matters.
    QPixmap picture(2, 2);
    picture.fill(Qt::red);
    return picture;
}

} // namespace

class TestAssetManager : public QObject
{
    Q_OBJECT

private:
    // Replaced by init() before every test, so each test starts with a fresh, empty temporary
    // folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The store lives one level below the temporary folder, so tests can check that AssetManager
    // creates it and allFiles(root()) sees only the store's files.
    QString root() const { return m_dir->filePath(QStringLiteral("assets")); }

private Q_SLOTS:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void constructorCreatesRoot()
    {
        // Three missing levels show that construction creates every parent, and rootPath() returns
        // the path exactly as given.
        const QString nested = m_dir->filePath(QStringLiteral("a/b/assets"));
        AssetManager store(nested);
        QVERIFY(QFileInfo(nested).isDir());
        QCOMPARE(store.rootPath(), nested);
    }

    void hashIsLowerCaseSha256()
    {
        // Fixed lowercase hexadecimal digests, including one for empty input, so even an empty
        // asset gets a valid name.
        QCOMPARE(AssetManager::computeHash("abc"),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QCOMPARE(AssetManager::computeHash(QByteArray()),
            QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }

    void sameBytesTwiceStoreOneFile()
    {
        AssetManager store(root());
        const QByteArray bytes("picture bytes");
        const AssetManager::StoreResult first = store.storeAsset(bytes);
        const AssetManager::StoreResult second = store.storeAsset(bytes);
        QCOMPARE(first.hash, AssetManager::computeHash(bytes));
        QVERIFY(first.newlyWritten);
        QVERIFY(first.stored);
        QCOMPARE(second.hash, first.hash);
        // The second call finds the existing file and writes nothing, so it reports the asset as
        // stored without claiming a new write.
        QVERIFY(!second.newlyWritten);
        QVERIFY(second.stored); // an earlier copy counts as stored

        const QString hash = first.hash;
        // Assets fan out by the first two hash characters and then the next two; for example, a
        // hash starting "abcd" lives at ab/cd/abcd….
        const QString relative = hash.left(2) + QLatin1Char('/') + hash.mid(2, 2) + QLatin1Char('/') + hash;
        // Exactly one file also shows that the second call left no temporary file beside it.
        QCOMPARE(allFiles(root()), QStringList { relative });
        QCOMPARE(store.assetPath(hash), root() + QLatin1Char('/') + relative);
        QCOMPARE(readFile(store.assetPath(hash)), bytes);
        QVERIFY(store.hasAsset(hash));
    }

    void differentBytesDifferentFiles()
    {
        AssetManager store(root());
        const QString a = store.storeAsset("one").hash;
        const QString b = store.storeAsset("two").hash;
        const QString empty = store.storeAsset(QByteArray()).hash;
        // Three distinct contents, the empty one included, give three files; the empty asset is a
        // zero-length file rather than being skipped.
        QCOMPARE(allFiles(root()).size(), 3);
        for (const QString &hash : { a, b, empty }) {
            QCOMPARE(
                AssetManager::relativePath(hash), QStringLiteral("%1/%2/%3").arg(hash.left(2), hash.mid(2, 2), hash));
            QVERIFY(store.hasAsset(hash));
        }
        QCOMPARE(readFile(store.assetPath(empty)), QByteArray());
    }

    void fileOfWrongSizeIsRewritten()
    {
        AssetManager store(root());
        const QByteArray bytes("the complete asset");
        const QString hash = AssetManager::computeHash(bytes);
        const QString path = store.assetPath(hash);
        // Only the fan-out folders are created, so the next step can place a truncated copy under
        // the final name.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        {
            QFile cut(path);
            QVERIFY(cut.open(QIODevice::WriteOnly));
            cut.write(bytes.left(5)); // what an interrupted write leaves
        }
        // The 5 bytes on disk differ from the 18 expected, so the existing file is not accepted as
        // a copy and is written again.
        const AssetManager::StoreResult result = store.storeAsset(bytes);
        QVERIFY(result.newlyWritten);
        QCOMPARE(readFile(path), bytes);
        // A count of one shows that the rewrite took over the final name and left no temporary
        // file.
        QCOMPARE(allFiles(root()).size(), 1);
    }

    void failedRenameLeavesNoTemporaryFile()
    {
        AssetManager store(root());
        const QByteArray bytes("blocked");
        const QString path = store.assetPath(AssetManager::computeHash(bytes));
        // A non-empty folder under the final name makes the rename fail.
        QVERIFY(QDir().mkpath(path));
        QFile blocker(path + QStringLiteral("/keep"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^AssetManager: Failed to rename temp file to final path: ")));
        // The temporary file is written, but the rename onto a non-empty folder fails.
        const AssetManager::StoreResult result = store.storeAsset(bytes);
        QCOMPARE(result.hash, AssetManager::computeHash(bytes));
        QVERIFY(!result.newlyWritten);
        QVERIFY(!result.stored);
        // The hash is still returned, but both flags are false and the store does not report the
        // asset.
        QVERIFY(!store.hasAsset(result.hash));
        const QString relative = QDir(root()).relativeFilePath(path);
        // Only the blocker's file remains, so the temporary file written before the failed rename
        // was removed.
        QCOMPARE(allFiles(root()), QStringList { relative + QStringLiteral("/keep") });
    }

    void unopenableTemporaryFileIsReported()
    {
        AssetManager store(root());
        const QByteArray bytes("no folder");
        const QString hash = AssetManager::computeHash(bytes);
        // A file where the first fan-out folder belongs.
        QFile blocker(root() + QLatin1Char('/') + hash.left(2));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^AssetManager: Failed to open temp file for writing: ")));
        const AssetManager::StoreResult result = store.storeAsset(bytes);
        QVERIFY(!result.newlyWritten);
        QVERIFY(!result.stored);
        // The store adds nothing beside the blocking file.
        QCOMPARE(allFiles(root()), QStringList { hash.left(2) });
    }

    void shortWriteIsNotStored()
    {
        AssetManager store(root());
        const QByteArray bytes(64 * 1024, 'x');
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^AssetManager: Failed to write temp file: ")));
        // Declared outside the block so the result outlives the FileSizeLimit, which is lifted
        // when its scope ends, before the retry below.
        AssetManager::StoreResult result;
        {
            FileSizeLimit full(4096);
            result = store.storeAsset(bytes);
        }
        QVERIFY(!result.newlyWritten);
        QVERIFY(!result.stored);
        QVERIFY(!store.hasAsset(result.hash));
        // An empty list shows that the partly written temporary file was removed.
        QCOMPARE(allFiles(root()), QStringList());
        // Once there is room again the same bytes are stored.
        QVERIFY(store.storeAsset(bytes).newlyWritten);
        QCOMPARE(readFile(store.assetPath(result.hash)), bytes);
    }

    // The "climbing", "slashes", "not hex" and "absolute" rows are all 64 characters long, so a
    // length check alone cannot reject them; only a check on each character can.
    void hostileHashesNameNothing_data()
    {
        QTest::addColumn<QString>("hash");
        const QString valid = AssetManager::computeHash("x");
        QTest::newRow("empty") << QString();
        QTest::newRow("four characters") << QStringLiteral("abcd");
        QTest::newRow("five characters") << QStringLiteral("abcde");
        QTest::newRow("upper case") << valid.toUpper();
        QTest::newRow("63 digits") << valid.left(63);
        QTest::newRow("65 digits") << valid + QLatin1Char('0');
        QTest::newRow("climbing") << QStringLiteral("../../../../etc/passwd").leftJustified(64, QLatin1Char('a'));
        QTest::newRow("slashes") << QStringLiteral("ab/cd/") + valid.mid(6);
        QTest::newRow("not hex") << valid.left(63) + QLatin1Char('g');
        QTest::newRow("absolute") << QStringLiteral("/") + valid.mid(1);
    }

    void hostileHashesNameNothing()
    {
        QFETCH(QString, hash);
        AssetManager store(root());
        QVERIFY(!AssetManager::isValidHash(hash));
        QCOMPARE(AssetManager::relativePath(hash), QString());
        QCOMPARE(store.assetPath(hash), QString());
        QVERIFY(!store.hasAsset(hash));
        // A rejected hash is not cached at all, rather than being stored under a key that no
        // lookup could reach.
        store.cachePixmap(hash, pixmap());
        QCOMPARE(store.cachedPixmapCount(), 0);
        QVERIFY(store.cachedPixmap(hash).isNull());
    }

    void pixmapCache()
    {
        AssetManager store(root());
        const QString first = AssetManager::computeHash("first");
        QVERIFY(store.cachedPixmap(first).isNull());
        // A null pixmap is ignored and not counted.
        store.cachePixmap(first, QPixmap());
        QCOMPARE(store.cachedPixmapCount(), 0);

        store.cachePixmap(first, pixmap());
        QCOMPARE(store.cachedPixmap(first).size(), QSize(2, 2));
        QPixmap bigger(3, 3);
        bigger.fill(Qt::blue);
        // Caching under an existing key replaces the picture: the count stays at one and the newer
        // 3 x 3 picture is returned.
        store.cachePixmap(first, bigger);
        QCOMPARE(store.cachedPixmapCount(), 1);
        QCOMPARE(store.cachedPixmap(first).size(), QSize(3, 3));

        // Up to 501 entries are kept; the next insert empties the cache first.
        for (int i = 1; i <= AssetManager::PixmapCacheLimit; ++i)
            store.cachePixmap(AssetManager::computeHash(QByteArray::number(i)), pixmap());
        // This is the first entry plus PixmapCacheLimit new keys.
        QCOMPARE(store.cachedPixmapCount(), AssetManager::PixmapCacheLimit + 1);
        const QString last = AssetManager::computeHash("last");
        // The limit is handled by clearing the whole cache rather than evicting one entry, so
        // "last" survives and "first" is gone.
        store.cachePixmap(last, pixmap());
        QCOMPARE(store.cachedPixmapCount(), 1);
        QVERIFY(!store.cachedPixmap(last).isNull());
        QVERIFY(store.cachedPixmap(first).isNull());

        store.clearCache();
        QCOMPARE(store.cachedPixmapCount(), 0);

        // Its pixels stay within PixmapCacheBytes: photos of 1600 x 1200
        // empty it every few pictures, long before 500 of them.
        const QPixmap photo(1600, 1200);
        // The cost assumes 4 bytes per pixel: 1600 × 1200 × 4 = 7,680,000 bytes per photo.
        const qint64 photoBytes = qint64(1600) * 1200 * 4;
        // Integer division rounds down, giving the most such photos that fit within
        // PixmapCacheBytes.
        const int fit = int(AssetManager::PixmapCacheBytes / photoBytes);
        for (int i = 0; i < fit; ++i)
            store.cachePixmap(AssetManager::computeHash("photo" + QByteArray::number(i)), photo);
        QCOMPARE(store.cachedPixmapCount(), fit);
        store.cachePixmap(AssetManager::computeHash("one more"), photo);
        // One photo beyond the budget empties the cache before it is inserted, leaving only that
        // photo.
        QCOMPARE(store.cachedPixmapCount(), 1);
        // Replacing a picture counts it once.
        for (int i = 0; i < fit + 2; ++i)
            store.cachePixmap(AssetManager::computeHash("one more"), photo);
        // If each replacement added its size again, fit + 2 inserts would exceed the budget and
        // clear the cache; a count of one with the entry still present shows that the old
        // picture's size was subtracted.
        QCOMPARE(store.cachedPixmapCount(), 1);
        QVERIFY(!store.cachedPixmap(AssetManager::computeHash("one more")).isNull());
    }

    void ensureDirectoryMakesParents()
    {
        const QString path = m_dir->filePath(QStringLiteral("x/y/z"));
        QVERIFY(AssetManager::ensureDirectory(path));
        QVERIFY(QFileInfo(path).isDir());
        // Calling it on a folder that already exists also succeeds.
        QVERIFY(AssetManager::ensureDirectory(path));
    }
};

VESK_TEST_MAIN(TestAssetManager)
#include "tst_AssetManager.moc"
