// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "BoardFixture.h"
#include "MessageCapture.h"

#include "project/ArchiveManager.h"
#include "project/AssetManager.h"
#include "project/OperationManager.h"
#include "settings/DeviceIdentity.h"

#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>
#include <QtEndian>

#include <sys/time.h>

using namespace Fixture;

namespace {

// Container bytes written by hand, independent of the code under test.
QByteArray be32(quint32 value)
{
    // Four bytes, most significant first: 14 becomes 00 00 00 0e, the length that opens the golden
    // bytes below.
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray qstring(const QString &text)
{
    // The length counts bytes, two per UTF-16 code unit, so "VESK-V1" (seven units) gets 14. An
    // empty or null QString both give length 0. That is why the null-name row writes ffffffff by
    // hand instead of calling this.
    QByteArray bytes = be32(quint32(text.size() * 2));
    // Iterating a QString walks code units, so a character outside the basic plane comes out as
    // its two surrogate units, each high byte first.
    for (const QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xFF));
    }
    return bytes;
}

// The magic string, then the entry count. The cast keeps the bit pattern of a negative count, so
// header(-1) ends in ffffffff. Every header is 4 + 14 + 4 = 22 bytes, which the "in 22 bytes" rows
// of entryCounts rely on.
QByteArray header(qint32 count) { return qstring(QStringLiteral("VESK-V1")) + be32(quint32(count)); }

QByteArray entry(const QString &name, const QByteArray &data)
{
    // Name, data length, data. An empty QByteArray gets length 0 here, never the ffffffff null
    // marker, so a null entry must be spelled out with be32.
    return qstring(name) + be32(quint32(data.size())) + data;
}

QString assetName(const QByteArray &bytes)
{
    // The entry name a packed asset gets: "assets/" plus the store's relative path for the hash of
    // these bytes. It is built from AssetManager itself, so these tests follow whatever layout the
    // store uses.
    return QStringLiteral("assets/") + AssetManager::relativePath(AssetManager::computeHash(bytes));
}

// Every file below a folder, hidden ones included, with its content.
QMap<QString, QByteArray> folderContent(const QString &root)
{
    // The keys are paths relative to root, so the maps of two different folders compare equal when
    // their contents match. QMap sorts its keys, so keys() comes out in name order.
    QMap<QString, QByteArray> files;
    // Hidden and System are needed for dot-files such as the ".tmp_" file of the round trip to be
    // seen. Without Dirs, empty folders never show, which is why onlyWhatABoardNeedsIsWritten also
    // lists the top level itself.
    QDirIterator walk(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        files.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return files;
}

// The entry names of a container, in file order.
QStringList entryNames(const QString &containerPath)
{
    QStringList names;
    // Names are kept as containerEntries gives them, duplicates included, so order checks see the
    // file as written.
    for (const auto &[name, data] : containerEntries(containerPath))
        names.append(name);
    return names;
}

// Warning prefixes of ArchiveManager. The tests count captured warnings by them, and TooLarge is
// also compared whole, with its tail, in entrySizeLimitOnDisk.
const QString Traversal = QStringLiteral("ArchiveManager: SECURITY VIOLATION - Blocked path traversal attempt:");
const QString Escape = QStringLiteral("ArchiveManager: SECURITY VIOLATION - Path escapes container:");
const QString NotAsset = QStringLiteral("ArchiveManager: Not an asset path, skipping:");
const QString Mismatch = QStringLiteral("ArchiveManager: Asset does not match its hash, kept as it is:");
const QString TooLarge = QStringLiteral("ArchiveManager: Asset too large, skipping:");

} // namespace

// Each slot gets a fresh temporary folder from init(), so no test sees files left by another, or
// by another data row of its own.
class TestArchiveManager : public QObject
{
    Q_OBJECT

private:
    // Replaced in init() before every test function and data row. The old QTemporaryDir is
    // destroyed on reset, and by default that removes its folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // A project folder with a manifest, a log and the given assets.
    QString makeProject(const QString &name, const QList<QByteArray> &assets, bool thumbnail)
    {
        // makeProject writes the manifest, a one-line log and, if asked, a thumbnail, then stores
        // each asset through AssetManager. Asset files therefore sit where the store puts them.
        const QString folder = path(name);
        // The && chain stops at the first failed write, so written is false if any one of them
        // fails.
        const bool written = writeFile(folder + QStringLiteral("/manifest.json"), "{\"fileId\":\"f\"}")
            && writeFile(folder + QStringLiteral("/operations.log"), "{\"id\":\"{1}\"}\n")
            && (!thumbnail || writeFile(folder + QStringLiteral("/thumbnail.png"), "PNG bytes"));
        // QVERIFY returns a bare void, which a function returning QString cannot do, so the
        // failure is recorded through qFail. Execution goes on and the path is still returned.
        if (!written)
            QTest::qFail("Could not write the project folder", __FILE__, __LINE__);
        AssetManager store(folder + QStringLiteral("/assets"));
        // The StoreResult is ignored. Storing the same bytes twice would just leave one asset
        // file.
        for (const QByteArray &bytes : assets)
            store.storeAsset(bytes);
        return folder;
    }

private Q_SLOTS:
    // Qt Test calls init() before each test function, once per data row, so every row starts in an
    // empty folder.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // The golden test pins the exact byte layout of a container. The layout is written out by
    // hand, so any change in how ArchiveManager packs shows up here.
    void goldenBytesOfATinyContainer()
    {
        QVERIFY(writeFile(path(QStringLiteral("src/manifest.json")), "{}"));
        // A temporary AssetManager whose only job is to put the asset file in place before
        // packing. No operations.log is written, so the container must record that entry as null.
        AssetManager(path(QStringLiteral("src/assets"))).storeAsset("abc");
        QVERIFY(ArchiveManager::packContainer(path(QStringLiteral("src")), path(QStringLiteral("tiny.vesk"))));

        const QByteArray golden = QByteArray::fromHex(
            // length 14, "VESK-V1" in UTF-16 big-endian, 3 entries
            "0000000e005600450053004b002d00560031"
            "00000003"
            // "manifest.json", 2 bytes "{}"
            "0000001a006d0061006e00690066006500730074002e006a0073006f006e"
            "000000027b7d"
            // "operations.log", missing: a null byte array
            "0000001c006f007000650072006100740069006f006e0073002e006c006f0067"
            "ffffffff"
            // "assets/ba/78/ba7816bf...15ad", 3 bytes "abc"
            "0000009a006100730073006500740073002f00620061002f00370038002f"
            "0062006100370038003100360062006600380066003000310063006600650061003400310034003100340030006400650035"
            "0064006100650032003200320033006200300030003300360031006100330039003600310037003700610039006300620034"
            "00310030006600660036003100660032003000300031003500610064"
            "00000003616263");
        // Compared as hex, so a mismatch prints readable text that can be lined up with the golden
        // string.
        QCOMPARE(readFile(path(QStringLiteral("tiny.vesk"))).toHex(), golden.toHex());

        QVERIFY(ArchiveManager::unpackContainer(path(QStringLiteral("tiny.vesk")), path(QStringLiteral("out"))));
        QMap<QString, QByteArray> expected;
        expected.insert(QStringLiteral("manifest.json"), "{}");
        // The null log entry unpacks to an empty file, not to a missing one.
        expected.insert(QStringLiteral("operations.log"), QByteArray());
        expected.insert(assetName("abc").mid(7).prepend(QStringLiteral("assets/")), "abc");
        QCOMPARE(folderContent(path(QStringLiteral("out"))), expected);
    }

    void entryOrder_data()
    {
        QTest::addColumn<bool>("thumbnail");
        QTest::newRow("with thumbnail") << true;
        QTest::newRow("without thumbnail") << false;
    }

    // The pack writes manifest, log, then the thumbnail only if present, then every asset sorted
    // by entry name. The sort is by the hash-based name, not by the order the assets were stored.
    void entryOrder()
    {
        QFETCH(bool, thumbnail);
        // Stored out of alphabetical order on purpose, so an order taken from storage or from
        // content would not pass by chance.
        const QList<QByteArray> assets { "zeta", "alpha", "mid", "omega" };
        const QString folder = makeProject(QStringLiteral("p"), assets, thumbnail);
        QVERIFY(ArchiveManager::packContainer(folder, path(QStringLiteral("p.vesk"))));

        QStringList expected { QStringLiteral("manifest.json"), QStringLiteral("operations.log") };
        if (thumbnail)
            expected.append(QStringLiteral("thumbnail.png"));
        QStringList names;
        for (const QByteArray &bytes : assets)
            names.append(assetName(bytes));
        names.sort();
        expected += names;
        QCOMPARE(entryNames(path(QStringLiteral("p.vesk"))), expected);

        // Equal folders give equal containers.
        QVERIFY(ArchiveManager::packContainer(folder, path(QStringLiteral("again.vesk"))));
        QCOMPARE(readFile(path(QStringLiteral("again.vesk"))), readFile(path(QStringLiteral("p.vesk"))));
    }

    void packAndUnpackRoundTrip()
    {
        QList<QByteArray> assets;
        // Twenty assets of 1, 1001, …, 19001 bytes, each of one letter from 'a' on, so every hash
        // differs.
        for (int i = 0; i < 20; ++i)
            assets.append(QByteArray(i * 1000 + 1, char('a' + i)));
        const QString folder = makeProject(QStringLiteral("p"), assets, true);
        // A hidden file in the asset store. The pack leaves it out, so it is removed from the
        // expected map below.
        QVERIFY(writeFile(folder + QStringLiteral("/assets/.tmp_{left over}"), "hidden files are not packed"));
        QVERIFY(ArchiveManager::packContainer(folder, path(QStringLiteral("p.vesk"))));
        // Two folders deep below a missing parent, so the unpack has to create the whole path.
        const QString out = path(QStringLiteral("deep/er/out"));
        QVERIFY(ArchiveManager::unpackContainer(path(QStringLiteral("p.vesk")), out));

        QMap<QString, QByteArray> expected = folderContent(folder);
        expected.remove(QStringLiteral("assets/.tmp_{left over}"));
        QCOMPARE(folderContent(out), expected);

        // Unpacking again replaces the files and leaves nothing else behind.
        QVERIFY(writeFile(out + QStringLiteral("/manifest.json"), "changed"));
        QVERIFY(ArchiveManager::unpackContainer(path(QStringLiteral("p.vesk")), out));
        QCOMPARE(folderContent(out), expected);
    }

    void missingLogIsPackedAsNullEntry()
    {
        // Only a manifest: no log, no thumbnail, no assets. The log's null entry is therefore the
        // last thing in the file.
        QVERIFY(writeFile(path(QStringLiteral("p/manifest.json")), "{}"));
        QVERIFY(ArchiveManager::packContainer(path(QStringLiteral("p")), path(QStringLiteral("p.vesk"))));
        const QByteArray bytes = readFile(path(QStringLiteral("p.vesk")));
        // The null marker ffffffff follows the name, with no data after it.
        QVERIFY(bytes.endsWith(qstring(QStringLiteral("operations.log")) + be32(0xFFFFFFFFu)));
        QVERIFY(ArchiveManager::unpackContainer(path(QStringLiteral("p.vesk")), path(QStringLiteral("out"))));
        QVERIFY(QFileInfo(path(QStringLiteral("out/operations.log"))).isFile());
        QCOMPARE(QFileInfo(path(QStringLiteral("out/operations.log"))).size(), 0);
    }

    void hostileNames_data()
    {
        QTest::addColumn<QByteArray>("hostile");
        QTest::addColumn<QString>("warning");
        // Each row's hostile entry carries four bytes, so its data is stepped over correctly even
        // when its name is refused.
        const auto named = [](const QString &name) { return entry(name, "evil"); };
        QTest::newRow("parent") << named(QStringLiteral("../x")) << Traversal;
        QTest::newRow("absolute") << named(QStringLiteral("/x")) << Traversal;
        // An absolute path inside the test's own temporary folder. It is refused as traversal even
        // though it points somewhere writable.
        QTest::newRow("absolute into folder") << named(path(QStringLiteral("x"))) << Traversal;
        QTest::newRow("drive letter") << named(QStringLiteral("C:x")) << Traversal;
        QTest::newRow("backslash") << named(QStringLiteral("\\x")) << Traversal;
        QTest::newRow("climbing midway") << named(QStringLiteral("a/../../x")) << Traversal;
        QTest::newRow("backslash climbing") << named(QStringLiteral("a\\..\\..\\x")) << Traversal;
        // Two dots anywhere in a name are refused, even with no separator around them.
        QTest::newRow("two dots in a name") << named(QStringLiteral("a..b")) << Traversal;
        // "." and "./" resolve to the output folder itself and give the Escape warning, not
        // Traversal.
        QTest::newRow("the folder itself") << named(QStringLiteral(".")) << Escape;
        QTest::newRow("the folder with slash") << named(QStringLiteral("./")) << Escape;
        // An empty name and a null name are passed over without any warning, so these rows expect
        // an empty list.
        QTest::newRow("empty name") << named(QString()) << QString();
        QTest::newRow("null name") << QByteArray(be32(0xFFFFFFFFu) + be32(4) + "evil") << QString();
        // A bare hash with no sub-folders below "assets/" is not a valid asset path.
        QTest::newRow("asset without folders")
            << named(QStringLiteral("assets/") + AssetManager::computeHash("evil")) << NotAsset;
        QTest::newRow("asset in upper case")
            << named(assetName("evil").toUpper().replace(0, 7, QStringLiteral("assets/"))) << NotAsset;
        QTest::newRow("asset with an extension") << named(QStringLiteral("assets/picture.png")) << NotAsset;
    }

    void hostileNames()
    {
        QFETCH(QByteArray, hostile);
        QFETCH(QString, warning);
        // Count 3: the row's entry, then a thumbnail and a sound asset. These two must still be
        // written after the hostile entry is skipped.
        QVERIFY(writeFile(path(QStringLiteral("hostile.vesk")),
            header(3) + hostile + entry(QStringLiteral("thumbnail.png"), "ok") + entry(assetName("good"), "good")));
        const QString out = path(QStringLiteral("work/out"));
        MessageCapture messages;
        // Hostile names do not fail the unpack. They are skipped, and the call still returns true.
        QVERIFY(ArchiveManager::unpackContainer(path(QStringLiteral("hostile.vesk")), out));

        if (warning.isEmpty()) {
            QCOMPARE(messages.warnings(), QStringList());
        } else {
            // Exactly one warning, and it is of the row's kind, so a name refused for the wrong
            // reason fails the row.
            QCOMPARE(messages.warnings().size(), 1);
            QCOMPARE(messages.warningCount(warning), 1);
        }
        // Only the two sound entries were written, and nothing outside the folder.
        QMap<QString, QByteArray> expected;
        expected.insert(QStringLiteral("work/out/thumbnail.png"), "ok");
        expected.insert(QStringLiteral("work/out/") + assetName("good"), "good");
        expected.insert(QStringLiteral("hostile.vesk"), readFile(path(QStringLiteral("hostile.vesk"))));
        // The whole temporary folder is walked, not only out. A name such as "../x" would land in
        // work/x and show up here as an extra key.
        QCOMPARE(folderContent(m_dir->path()), expected);
    }

    void onlyWhatABoardNeedsIsWritten()
    {
        // A million entries, the most a container may hold: all but four
        // are empty entries of names no board has, which are stepped over
        // without a file, a folder or a warning each.
        const qint32 count = ArchiveManager::UnpackLimits().maxEntryCount;
        // One manifest, count − 3 junk entries, then log and asset: 1 + (count − 3) + 2 = count,
        // so the header matches the entries exactly.
        QByteArray bytes = header(count) + entry(QStringLiteral("manifest.json"), "manifest");
        // Each junk entry is 6 name bytes plus a 4-byte zero length, 10 bytes in all. Reserving up
        // front avoids repeated regrowth over some ten million bytes.
        const QByteArray junkName = qstring(QStringLiteral("x"));
        bytes.reserve(bytes.size() + qsizetype(count) * (junkName.size() + 4) + 1024);
        for (qint32 i = 0; i < count - 3; ++i)
            bytes += junkName + be32(0);
        bytes += entry(QStringLiteral("operations.log"), "log") + entry(assetName("picture"), "picture");
        const QString container = path(QStringLiteral("many.vesk"));
        QVERIFY(writeFile(container, bytes));

        const QString out = path(QStringLiteral("out"));
        MessageCapture messages;
        QVERIFY(ArchiveManager::unpackContainer(container, out));
        // One summary warning for all the junk, carrying its count and the first name, rather than
        // one line per entry.
        QCOMPARE(messages.warnings(),
            QStringList { QStringLiteral("ArchiveManager: Skipped %1 entries that no board needs, the first: \"x\"")
                              .arg(count - 3) });
        QMap<QString, QByteArray> expected;
        expected.insert(QStringLiteral("manifest.json"), "manifest");
        expected.insert(QStringLiteral("operations.log"), "log");
        expected.insert(assetName("picture"), "picture");
        QCOMPARE(folderContent(out), expected);
        // folderContent lists files only, so a folder left behind for a junk name would pass
        // unseen there. The top-level listing catches it.
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList({ "assets", "manifest.json", "operations.log" }));
    }

    void twoEntriesOfOneBoardFile_data()
    {
        QTest::addColumn<QList<QByteArray>>("entries");
        QTest::addColumn<QString>("name");
        // Board entries reused across rows. Each row adds one second entry of a name the board
        // already has.
        const QByteArray manifest = entry(QStringLiteral("manifest.json"), "{}");
        const QByteArray log = entry(QStringLiteral("operations.log"), "{\"id\":\"{1}\"}\n");
        const QByteArray picture = entry(assetName("picture"), "picture");
        // The second log empty: read as the board, it would open empty.
        QTest::newRow("two logs") << QList<QByteArray> { manifest, log, picture,
            entry(QStringLiteral("operations.log"), "") }
                                  << QStringLiteral("operations.log");
        QTest::newRow("two manifests, far apart")
            << QList<QByteArray> { manifest, log, picture, entry(QStringLiteral("manifest.json"), "{}") }
            << QStringLiteral("manifest.json");
        // The first thumbnail comes before the manifest, so duplicates are found anywhere in the
        // file, not only among board files.
        QTest::newRow("two thumbnails") << QList<QByteArray> { entry(QStringLiteral("thumbnail.png"), "a"), manifest,
            log, entry(QStringLiteral("thumbnail.png"), "b") }
                                        << QStringLiteral("thumbnail.png");
        QTest::newRow("one asset twice") << QList<QByteArray> { manifest, log, picture, picture }
                                         << assetName("picture");
        // Which of them would be read does not matter: a second entry too
        // large to be read is still a second entry.
        QTest::newRow("second log too large")
            << QList<QByteArray> { manifest, log, entry(QStringLiteral("operations.log"), QByteArray(101, 'L')) }
            << QStringLiteral("operations.log");
    }

    // A file of the board in two entries of one name leaves no way to tell
    // which holds the board: the container is damaged, and nothing of it is
    // written.
    void twoEntriesOfOneBoardFile()
    {
        QFETCH(QList<QByteArray>, entries);
        QFETCH(QString, name);
        const QString container = path(QStringLiteral("c.vesk"));
        // The header count matches the row's entries, so the duplicate is the only fault in the
        // container.
        QVERIFY(writeFile(container, header(qint32(entries.size())) + entries.join()));
        ArchiveManager::UnpackLimits limits;
        // Lowered to 100 bytes so the 101-byte second log of the last row is over the limit.
        limits.maxEntrySize = 100;
        const QString out = path(QStringLiteral("out"));
        MessageCapture messages;
        // A duplicate fails the unpack, with one warning that names both the container and the
        // doubled entry.
        QVERIFY(!ArchiveManager::unpackContainer(container, out, limits));
        QCOMPARE(messages.warnings(),
            QStringList { QStringLiteral("ArchiveManager: Damaged container: \"%1\" - two entries named \"%2\"")
                              .arg(container, name) });
        // The output folder must not exist afterwards. The entries read before the duplicate leave
        // nothing at the target either.
        QVERIFY(!QFileInfo::exists(out));
    }

    void manyBadEntriesAreCountedNotEachTold()
    {
        // Past a few warnings of one kind the rest are summed up in one line.
        constexpr int bad = 500;
        // 500 entries that all climb out with "../", then one sound manifest. The count covers all
        // 501.
        QByteArray bytes = header(bad + 1);
        for (int i = 0; i < bad; ++i)
            bytes += entry(QStringLiteral("../x%1").arg(i), "evil");
        bytes += entry(QStringLiteral("manifest.json"), "{}");
        QVERIFY(writeFile(path(QStringLiteral("bad.vesk")), bytes));
        MessageCapture messages;
        QVERIFY(ArchiveManager::unpackContainer(path(QStringLiteral("bad.vesk")), path(QStringLiteral("out"))));
        const int named = messages.warningCount(Traversal);
        // Some are named one by one, fewer than 100 of them. The exact cut-off stays
        // ArchiveManager's choice.
        QVERIFY(named > 0 && named < 100);
        // The summary counts the rest: with 5 named, it reads "495 more entries skipped", and it
        // appears once.
        QCOMPARE(messages.warningCount(QStringLiteral("ArchiveManager: %1 more entries skipped").arg(bad - named)), 1);
        QCOMPARE(messages.warnings().size(), named + 1);
        // Skipping hundreds of entries still lets the final manifest be read and written.
        QCOMPARE(folderContent(path(QStringLiteral("out"))).keys(), QStringList { "manifest.json" });
    }

    void entrySizeLimitOnDisk()
    {
        const qint64 limit = ArchiveManager::UnpackLimits().maxEntrySize;
        // The default limit, 262144000 bytes, is 250 × 1024 × 1024.
        QCOMPARE(limit, qint64(262144000));
        // Large entries of zero bytes, made sparse so the test stays light.
        const QString container = path(QStringLiteral("large.vesk"));
        {
            QFile file(container);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The thumbnail declares exactly the limit, which is still allowed.
            file.write(header(3) + qstring(QStringLiteral("thumbnail.png")) + be32(quint32(limit)));
            // resize extends the file with zero bytes without writing them. It leaves the position
            // where it was, hence the seek to the new end.
            QVERIFY(file.resize(file.size() + limit));
            QVERIFY(file.seek(file.size()));
            // over.bin declares one byte past the limit. Its bytes must be stepped over so the
            // manifest after it is still found.
            file.write(qstring(QStringLiteral("over.bin")) + be32(quint32(limit + 1)));
            QVERIFY(file.resize(file.size() + limit + 1));
            QVERIFY(file.seek(file.size()));
            file.write(entry(QStringLiteral("manifest.json"), "still read"));
        }
        const QString out = path(QStringLiteral("out"));
        MessageCapture messages;
        QVERIFY(ArchiveManager::unpackContainer(container, out));
        // The warning is compared whole, size included, so both the wording and the number are
        // fixed.
        QCOMPARE(messages.warnings(), QStringList { TooLarge + QStringLiteral(" \"over.bin\" ( 262144001 bytes )") });
        // The entry at the limit unpacks in full, all 262144000 bytes.
        QCOMPARE(QFileInfo(out + QStringLiteral("/thumbnail.png")).size(), limit);
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/over.bin")));
        QCOMPARE(readFile(out + QStringLiteral("/manifest.json")), QByteArray("still read"));
    }

    void totalSizeAndCountLimits()
    {
        ArchiveManager::UnpackLimits limits;
        limits.maxEntrySize = 100;
        limits.maxTotalSize = 150;
        limits.maxEntryCount = 3;
        const QString container = path(QStringLiteral("c.vesk"));
        const QString out = path(QStringLiteral("out"));

        // Skipped oversized entries do not count towards the total.
        QVERIFY(writeFile(container,
            header(3) + entry(QStringLiteral("manifest.json"), QByteArray(100, 'a'))
                + entry(QStringLiteral("operations.log"), QByteArray(101, 'b'))
                + entry(QStringLiteral("thumbnail.png"), QByteArray(50, 'c'))));
        {
            MessageCapture messages;
            QVERIFY(ArchiveManager::unpackContainer(container, out, limits));
            QCOMPARE(messages.warningCount(TooLarge), 1);
        }
        // Only the two entries within the limits are written. The skipped log leaves no file.
        QCOMPARE(folderContent(out).keys(), QStringList({ "manifest.json", "thumbnail.png" }));
        // Removed so the next failure's check that out does not exist sees only its own run.
        QVERIFY(QDir(out).removeRecursively());

        // 100 + 51 = 151, one byte over the total of 150, so this unpack fails as a whole.
        QVERIFY(writeFile(container,
            header(2) + entry(QStringLiteral("manifest.json"), QByteArray(100, 'a'))
                + entry(QStringLiteral("thumbnail.png"), QByteArray(51, 'c'))));
        {
            MessageCapture messages;
            QVERIFY(!ArchiveManager::unpackContainer(container, out, limits));
            QCOMPARE(
                messages.warningCount(QStringLiteral("ArchiveManager: Container unpacks to more than 150 bytes")), 1);
        }
        QVERIFY(!QFileInfo::exists(out));

        // A count of 4 against a maximum of 3 fails on the header. The four bytes after it are
        // never read as an entry.
        QVERIFY(writeFile(container, header(4) + QByteArray(4, 'x').repeated(1)));
        {
            MessageCapture messages;
            QVERIFY(!ArchiveManager::unpackContainer(container, out, limits));
            QCOMPARE(messages.warningCount(QStringLiteral("ArchiveManager: Invalid entry count: 4")), 1);
        }
        QVERIFY(!QFileInfo::exists(out));
    }

    void entryCounts_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("ok");
        // Zero entries is a valid empty container and must create the output folder.
        QTest::newRow("zero") << header(0) << true;
        QTest::newRow("minus one") << header(-1) << false;
        QTest::newRow("most negative") << header(std::numeric_limits<qint32>::min()) << false;
        QTest::newRow("two billion in 22 bytes") << header(2000000000) << false;
        QTest::newRow("largest in 22 bytes") << header(std::numeric_limits<qint32>::max()) << false;
        // A count inside the limit but with nothing after the header must fail quickly, not wait
        // on or allocate for entries that are not there.
        QTest::newRow("within the limit in 22 bytes") << header(999999) << false;
        // The count names every entry and nothing follows the last: an open
        // that stopped at the count would show a picture past it as missing,
        // and the next save would write the file without it.
        const QByteArray board
            = entry(QStringLiteral("manifest.json"), "{}") + entry(QStringLiteral("operations.log"), "");
        const QByteArray asset = entry(assetName("a picture"), "a picture");
        QTest::newRow("one more than present") << QByteArray(header(3) + board) << false;
        QTest::newRow("one fewer than present: an asset past the count")
            << QByteArray(header(2) + board + asset) << false;
        QTest::newRow("one more than present, with an asset") << QByteArray(header(4) + board + asset) << false;
        QTest::newRow("junk after the last entry") << QByteArray(header(3) + board + asset + "junk") << false;
        QTest::newRow("a zero byte after the last entry") << QByteArray(header(3) + board + asset + '\0') << false;
        // The only non-empty row that passes: the count names each entry present and nothing
        // follows.
        QTest::newRow("as many as present") << QByteArray(header(3) + board + asset) << true;
    }

    void entryCounts()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, ok);
        const QString container = path(QStringLiteral("c.vesk"));
        QVERIFY(writeFile(container, content));
        const QString out = path(QStringLiteral("out"));
        MessageCapture messages;
        QElapsedTimer timer;
        timer.start();
        // Each row must finish within one second, so a huge count cannot make the unpack loop or
        // reserve by the count.
        QCOMPARE(ArchiveManager::unpackContainer(container, out), ok);
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        if (ok) {
            QVERIFY(QFileInfo(out).isDir());
        } else {
            QVERIFY(!messages.warnings().isEmpty());
            QVERIFY(!QFileInfo::exists(out));
        }
        // No row may leave more than the three files a board entry set can give.
        QVERIFY(folderContent(out).size() <= 3);
    }

    void truncatedAtEveryByte()
    {
        // A full project: manifest, log, thumbnail and one asset.
        const QString folder = makeProject(QStringLiteral("p"), { "one asset" }, true);
        QVERIFY(ArchiveManager::packContainer(folder, path(QStringLiteral("whole.vesk"))));
        const QByteArray whole = readFile(path(QStringLiteral("whole.vesk")));
        const QString container = path(QStringLiteral("cut.vesk"));
        const QString out = path(QStringLiteral("out"));
        // Every prefix, from the empty file to one byte short, must fail with exactly one warning
        // and leave no output folder. The size is printed on failure.
        for (qsizetype size = 0; size < whole.size(); ++size) {
            QVERIFY(writeFile(container, whole.left(size)));
            MessageCapture messages;
            QVERIFY2(!ArchiveManager::unpackContainer(container, out), qPrintable(QString::number(size)));
            QVERIFY2(messages.warnings().size() == 1, qPrintable(QString::number(size)));
            QVERIFY2(!QFileInfo::exists(out), qPrintable(QString::number(size)));
        }
        // The uncut container still unpacks to the source folder, so the failures above come from
        // the cuts alone.
        QVERIFY(ArchiveManager::unpackContainer(path(QStringLiteral("whole.vesk")), out));
        QCOMPARE(folderContent(out), folderContent(folder));
    }

    void badMagic_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("other version") << QByteArray(qstring(QStringLiteral("VESK-V2")) + be32(0));
        QTest::newRow("lower case") << QByteArray(qstring(QStringLiteral("vesk-v1")) + be32(0));
        QTest::newRow("longer") << QByteArray(qstring(QStringLiteral("VESK-V1 ")) + be32(0));
        QTest::newRow("null string") << QByteArray(be32(0xFFFFFFFFu) + be32(0));
        // A length of almost two gigabytes with only 20 bytes after it. The magic is refused
        // without reading that much.
        QTest::newRow("huge length") << QByteArray(be32(0x7FFFFFFEu) + QByteArray(20, 'V'));
        // Seven one-byte characters: right text, wrong encoding.
        QTest::newRow("utf-8") << QByteArray(be32(7) + "VESK-V1" + be32(0));
        QByteArray littleEndian = be32(14);
        for (const char c : QByteArray("VESK-V1"))
            littleEndian += QByteArray(1, c) + '\0';
        QTest::newRow("little-endian") << QByteArray(littleEndian + be32(0));
        // The first ten bytes of a ZIP file header.
        QTest::newRow("zip file") << QByteArray("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10);
    }

    void badMagic()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeFile(path(QStringLiteral("c.vesk")), content));
        MessageCapture messages;
        QVERIFY(!ArchiveManager::unpackContainer(path(QStringLiteral("c.vesk")), path(QStringLiteral("out"))));
        // Every row gives the same "Not a Vesk container" warning, once.
        QCOMPARE(messages.warningCount(QStringLiteral("ArchiveManager: Not a Vesk container:")), 1);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("out"))));
    }

    void unreadableContainer()
    {
        MessageCapture messages;
        QVERIFY(!ArchiveManager::unpackContainer(path(QStringLiteral("missing.vesk")), path(QStringLiteral("out"))));
        // The temporary folder itself as the container: a path that exists but is not a readable
        // file.
        QVERIFY(!ArchiveManager::unpackContainer(m_dir->path(), path(QStringLiteral("out"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("out"))));
        // One warning for each of the two failed calls.
        QCOMPARE(messages.warnings().size(), 2);
    }

    void projectKind_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("makeFolder");
        QTest::addColumn<bool>("container");
        QTest::newRow("new container") << QStringLiteral("board.vesk") << false << true;
        // The extension is matched regardless of case.
        QTest::newRow("capital extension") << QStringLiteral("board.VESK") << false << true;
        QTest::newRow("mixed case") << QStringLiteral("board.Vesk") << false << true;
        // A folder that already exists is worked as a folder project, whatever its name.
        QTest::newRow("folder named like a container") << QStringLiteral("board.vesk") << true << false;
        QTest::newRow("new folder") << QStringLiteral("board") << false << false;
        // Only a final ".vesk" counts, so ".vesk.bak" is a folder project.
        QTest::newRow("other extension") << QStringLiteral("board.vesk.bak") << false << false;
    }

    void projectKind()
    {
        QFETCH(QString, name);
        QFETCH(bool, makeFolder);
        QFETCH(bool, container);
        if (makeFolder)
            QVERIFY(QDir().mkpath(path(name)));
        QString workingDir;
        {
            // Scoped so the destructor runs before the check below on whether the working folder
            // is gone.
            ArchiveManager archive(path(name));
            QCOMPARE(archive.isContainerProject(), container);
            QCOMPARE(archive.containerPath(), container ? path(name) : QString());
            workingDir = archive.workingDir();
            if (container) {
                // In the cache folder, which costs disk: a temporary folder
                // is often kept in memory.
                const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
                // A working folder named "Vesk_{" plus a brace-closed id under the cache location,
                // with a ".lock" beside it.
                QVERIFY2(workingDir.startsWith(cache + QStringLiteral("/Vesk_{")), qPrintable(workingDir));
                QVERIFY(QFileInfo::exists(workingDir + QStringLiteral(".lock")));
                QVERIFY(workingDir.endsWith(QLatin1Char('}')));
                // Owner only: nothing for the group or others.
                QCOMPARE(int(QFileInfo(workingDir).permissions() & 0x7077), 0x7000);
                // Constructing the manager writes no container.
                QVERIFY(!QFileInfo::exists(path(name))); // nothing written yet
            } else {
                QCOMPARE(workingDir, path(name));
            }
            QVERIFY(QFileInfo(workingDir).isDir());
            // A folder that was there already gets nothing until a save.
            QCOMPARE(QFileInfo(archive.assetsPath()).isDir(), !makeFolder);
            QCOMPARE(archive.manifestPath(), workingDir + QStringLiteral("/manifest.json"));
            QCOMPARE(archive.operationsLogPath(), workingDir + QStringLiteral("/operations.log"));
            QCOMPARE(archive.assetManager()->rootPath(), archive.assetsPath());
            QCOMPARE(archive.operationManager()->logPath(), archive.operationsLogPath());
            // Metadata stays at its default until a create or a load.
            QCOMPARE(archive.metadata(), ProjectMetadata());
        }
        // The destructor removes a container's working folder but leaves a folder project where it
        // is.
        QCOMPARE(QFileInfo::exists(workingDir), !container);
    }

    void containerProjectLifecycle()
    {
        const QString container = path(QStringLiteral("board.vesk"));
        QString fileId;
        {
            ArchiveManager archive(container);
            // createProject writes the container at once, with manifest and log entries only.
            QVERIFY(archive.createProject(QStringLiteral("VESK-ABCD-EFGH-IJKL")));
            QVERIFY(QFileInfo(container).isFile());
            fileId = archive.fileId();
            // 36 characters, the length of a UUID with hyphens and no braces.
            QCOMPARE(fileId.size(), 36);
            QCOMPARE(entryNames(container), QStringList({ "manifest.json", "operations.log" }));

            archive.operationManager()->clearLog();
            QVERIFY(writeFile(archive.operationsLogPath(), "{\"id\":\"{a}\"}\n"));
            archive.assetManager()->storeAsset("picture");
            // saveManifest packs the working folder, so the rewritten log and the new asset reach
            // the container.
            QVERIFY(archive.saveManifest());
        }
        ArchiveManager first(container);
        ArchiveManager second(container);
        // Two managers on one container unpack into separate working folders, so neither sees the
        // other's changes.
        QVERIFY(first.workingDir() != second.workingDir());
        QVERIFY(first.loadManifest());
        QVERIFY(second.loadManifest());
        QCOMPARE(first.fileId(), fileId);
        QCOMPARE(first.metadata().createdBy, QStringLiteral("VESK-ABCD-EFGH-IJKL"));
        QCOMPARE(first.metadata(), second.metadata());
        // The log written by hand comes back byte for byte.
        QCOMPARE(readFile(first.operationsLogPath()), QByteArray("{\"id\":\"{a}\"}\n"));
        QVERIFY(first.assetManager()->hasAsset(AssetManager::computeHash("picture")));

        const QString firstDir = first.workingDir();
        const QByteArray containerBytes = readFile(container);
        {
            // Opened and closed again: loading must not write to the container, whose bytes are
            // compared below.
            ArchiveManager third(container);
            QVERIFY(third.loadManifest());
        }
        // Both open copies unpack to the same files.
        QCOMPARE(folderContent(firstDir), folderContent(second.workingDir()));
        QCOMPARE(readFile(container), containerBytes);
    }

    void thisDeviceCreatesByDefault()
    {
        useDeviceId(QStringLiteral("VESK-ADTS-DEVI-CEAA"));
        QCOMPARE(DeviceIdentity::instance()->deviceId(), QStringLiteral("VESK-ADTS-DEVI-CEAA"));

        ArchiveManager archive(path(QStringLiteral("p")));
        // With no creator given, the device id set by useDeviceId is recorded, and
        // ProjectMetadata::initializeNew uses the same id.
        QVERIFY(archive.createProject());
        QCOMPARE(archive.metadata().createdBy, QStringLiteral("VESK-ADTS-DEVI-CEAA"));
        ProjectMetadata record;
        record.initializeNew();
        QCOMPARE(record.createdBy, QStringLiteral("VESK-ADTS-DEVI-CEAA"));
    }

    void folderProjectIsWorkedInPlace()
    {
        const QString folder = path(QStringLiteral("project"));
        {
            ArchiveManager archive(folder);
            QVERIFY(archive.createProject(QStringLiteral("VESK-AAAA-AAAA-AAAA")));
            // createProject leaves the manifest as the only file in the folder project. Folders,
            // which folderContent does not list, may still be there.
            QCOMPARE(folderContent(m_dir->path()).keys(), QStringList { "project/manifest.json" });
            const QJsonObject manifest = QJsonDocument::fromJson(readFile(archive.manifestPath())).object();
            QCOMPARE(manifest.value(QStringLiteral("fileId")).toString(), archive.fileId());
            // Four-space indentation is how QJsonDocument::Indented writes nested keys.
            QVERIFY(readFile(archive.manifestPath()).contains("\n    \"")); // indented, four spaces
            const qint64 created = archive.metadata().modifiedAt;
            // Waits until the millisecond clock has passed the creation time, so the next save
            // must show a strictly later modifiedAt.
            QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > created); // the clock has moved on
            QVERIFY(archive.saveManifest());
            QVERIFY(archive.metadata().modifiedAt > created);
        }
        QVERIFY(QFileInfo(folder + QStringLiteral("/manifest.json")).isFile());
        ArchiveManager reopened(folder);
        QVERIFY(reopened.loadManifest());
        QCOMPARE(reopened.metadata().createdBy, QStringLiteral("VESK-AAAA-AAAA-AAAA"));
    }

    void manifestLoadFailures_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("present");
        // "missing" writes no file at all. "empty" writes a manifest of zero bytes.
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("array") << QByteArray("[1,2]") << true;
        QTest::newRow("broken") << QByteArray("{\"fileId\":") << true;
        QTest::newRow("empty") << QByteArray() << true;
    }

    void manifestLoadFailures()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, present);
        if (present)
            QVERIFY(writeFile(path(QStringLiteral("p/manifest.json")), manifest));
        ArchiveManager archive(path(QStringLiteral("p")));
        MessageCapture messages;
        QVERIFY(!archive.loadManifest());
        // Each failure gives one warning and leaves the metadata at its default.
        QCOMPARE(messages.warnings().size(), 1);
        QCOMPARE(archive.metadata(), ProjectMetadata());
    }

    void newerManifestOpensWithAWarning_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("warned");
        QTest::newRow("this version") << 1 << false;
        QTest::newRow("no version") << 0 << false;
        QTest::newRow("next version") << 2 << true;
        QTest::newRow("far newer") << 1000 << true;
    }

    void newerManifestOpensWithAWarning()
    {
        QFETCH(int, version);
        QFETCH(bool, warned);
        QJsonObject manifest { { QStringLiteral("fileId"), QStringLiteral("f") } };
        // Version 0 stands for a manifest without a "version" key, which must open silently like
        // version 1.
        if (version > 0)
            manifest.insert(QStringLiteral("version"), version);
        const QString folder = path(QStringLiteral("p"));
        QVERIFY(writeFile(folder + QStringLiteral("/manifest.json"), QJsonDocument(manifest).toJson()));
        QVERIFY(writeFile(folder + QStringLiteral("/operations.log"), QByteArray()));

        ArchiveManager archive(folder);
        CanvasScene scene;
        MessageCapture messages;
        QVERIFY(archive.loadScene(&scene));
        QVERIFY(waitForPictures(scene));
        QCOMPARE(archive.metadata().fileId, QStringLiteral("f"));
        // Versions above 1 warn once in the log and once more in loadWarnings, as the user's
        // notice.
        QCOMPARE(messages.warningCount(QStringLiteral("ArchiveManager: The manifest's version")), warned ? 1 : 0);
        QCOMPARE(archive.loadWarnings(),
            warned ? QStringList { QStringLiteral(
                "This board was saved by a newer version of Vesk and may not be read completely.") }
                   : QStringList());
        // The next open of an older board says nothing any more.
        QVERIFY(writeFile(folder + QStringLiteral("/manifest.json"), "{\"fileId\":\"f\"}"));
        // A new loadManifest clears the notice of the previous open.
        QVERIFY(archive.loadManifest());
        QCOMPARE(archive.loadWarnings(), QStringList());
    }

    // A log longer than a board may be opens up to the ceiling, with one
    // warning in the log and a notice for the user; one right at the
    // ceiling opens whole without a word. The filler records cost next to
    // nothing (an ADD of an item already there, a MOVE), so only the
    // counting is put to the test.
    void boardPastTheCeilingOpensUpToIt_data()
    {
        QTest::addColumn<QString>("filler");
        QTest::addColumn<int>("fillerCount");
        QTest::addColumn<bool>("cutShort");
        // After the group "{first}" come the fillers, then "{last}": a note
        // after note fillers, else a group.
        QTest::newRow("one item past the ceiling") << "ADD" << ProjectLimits::MaxItemCount - 1 << true;
        QTest::newRow("items right at the ceiling") << "ADD" << ProjectLimits::MaxItemCount - 2 << false;
        // Notes are counted apart from the first group: MaxNoteCount fillers + the last note =
        // MaxNoteCount + 1, while MaxNoteCount − 1 fillers reach the ceiling exactly.
        QTest::newRow("one note past the ceiling") << "NOTE" << ProjectLimits::MaxNoteCount << true;
        QTest::newRow("notes right at the ceiling") << "NOTE" << ProjectLimits::MaxNoteCount - 1 << false;
        // The first group + (MaxRecordCount − 1) moves + the last group = MaxRecordCount + 1
        // records.
        QTest::newRow("one record past the ceiling") << "MOVE" << ProjectLimits::MaxRecordCount - 1 << true;
    }

    void boardPastTheCeilingOpensUpToIt()
    {
        QFETCH(QString, filler);
        QFETCH(int, fillerCount);
        QFETCH(bool, cutShort);
        const auto group = [](const char *id) {
            return QByteArray("{\"type\":\"ADD\",\"id\":\"") + id + "\",\"targetId\":\"" + id
                + "\",\"itemType\":3,\"color\":\"#40508060\"}\n";
        };
        const auto note = [](const char *id) {
            return QByteArray("{\"type\":\"ADD\",\"id\":\"") + id + "\",\"targetId\":\"" + id
                + "\",\"itemType\":1,\"content\":\"n\"}\n";
        };
        const bool notes = filler == QLatin1String("NOTE");
        // One line repeated fillerCount times: a re-add of {first}, a note with id {note}, or a
        // move of {first}.
        const QByteArray fillerLine = filler == QLatin1String("ADD") ? group("{first}")
            : notes                                                  ? note("{note}")
                    : QByteArray("{\"type\":\"MOVE\",\"id\":\"{m}\",\"targetId\":\"{first}\",\"toX\":5,\"toY\":7,"
                                 "\"toScale\":1}\n");
        QByteArray log = group("{first}");
        // Sized for the fillers plus the last record, so the loop does not keep regrowing a log of
        // up to a ceiling's worth of lines.
        log.reserve(log.size() + qsizetype(fillerCount + 1) * fillerLine.size() + 128);
        for (int i = 0; i < fillerCount; ++i)
            log += fillerLine;
        log += notes ? note("{last}") : group("{last}");

        const QString folder = path(QStringLiteral("big"));
        QVERIFY(writeFile(folder + QStringLiteral("/manifest.json"), "{\"fileId\":\"f\"}"));
        QVERIFY(writeFile(folder + QStringLiteral("/operations.log"), log));
        const QString container = path(QStringLiteral("big.vesk"));
        // Packed and opened as a container, so the count is checked on the way in from a .vesk
        // file.
        QVERIFY(ArchiveManager::packContainer(folder, container));

        ArchiveManager archive(container);
        CanvasScene scene;
        MessageCapture messages;
        QVERIFY(archive.loadScene(&scene));
        QVERIFY(waitForPictures(scene));
        QVERIFY(scene.itemById(QStringLiteral("{first}")));
        // Replay stops at the ceiling, so {last}, the record past it, is missing exactly when the
        // board was cut short.
        QCOMPARE(scene.itemById(QStringLiteral("{last}")) == nullptr, cutShort);
        QCOMPARE(archive.operationManager()->wasCutShort(), cutShort);
        QCOMPARE(messages.warningCount(QStringLiteral("[REPLAY] The board holds more than")), cutShort ? 1 : 0);
        QCOMPARE(archive.loadWarnings().size(), cutShort ? 1 : 0);
        if (cutShort)
            QVERIFY(archive.loadWarnings().first().startsWith(QStringLiteral("This board was cut short")));

        // Saved over, a board opened cut short would lose the rest of its
        // project: the save writes nothing and says to save elsewhere. A
        // board opened whole saves as ever.
        const QByteArray before = readFile(container);
        scene.itemById(QStringLiteral("{first}"))->setPos(31, 17);
        // The save fails for a board opened cut short, and lastError says why. The container keeps
        // its bytes, so the records past the ceiling are not lost.
        QCOMPARE(archive.saveScene(&scene), !cutShort);
        if (cutShort) {
            QVERIFY2(archive.lastError().contains(QStringLiteral("opened cut short")), qPrintable(archive.lastError()));
            QCOMPARE(readFile(container), before);
        } else {
            QVERIFY(readFile(container) != before);
        }
    }

    // Images whose assets the project lacks stand on the board with the
    // error picture, all of them with one and the same (a log may name
    // missing assets a hundred thousand times), and keep naming their asset.
    void imagesOfMissingAssetsShareOneErrorPicture()
    {
        // Hashes of 64 characters that no file in the project holds.
        const QString absent = QString(64, QLatin1Char('a'));
        const QString alsoAbsent = QString(64, QLatin1Char('b'));
        QByteArray log;
        int n = 0;
        // Three images name the first hash and the third names the other, giving ids {i1} to {i4}.
        for (const QString &hash : { absent, absent, alsoAbsent, absent }) {
            log += QStringLiteral("{\"type\":\"ADD\",\"id\":\"{i%1}\",\"targetId\":\"{i%1}\",\"itemType\":0,"
                                  "\"assetHash\":\"%2\",\"format\":\"png\"}\n")
                       .arg(++n)
                       .arg(hash)
                       .toUtf8();
        }
        const QString folder = path(QStringLiteral("gone"));
        QVERIFY(writeFile(folder + QStringLiteral("/manifest.json"), "{\"fileId\":\"f\"}"));
        QVERIFY(writeFile(folder + QStringLiteral("/operations.log"), log));

        ArchiveManager archive(folder);
        CanvasScene scene;
        MessageCapture messages;
        QVERIFY(archive.loadScene(&scene));
        QVERIFY(waitForPictures(scene));
        // One warning per image, four in all, even with two names repeated.
        QCOMPARE(messages.warningCount(QStringLiteral("AddOperation: Asset missing from the project:")), 4);
        QSet<qint64> pictures;
        for (int i = 1; i <= 4; ++i) {
            auto *image = qgraphicsitem_cast<ImageItem *>(scene.itemById(QStringLiteral("{i%1}").arg(i)));
            QVERIFY(image);
            QVERIFY(!image->showsPicture());
            // Each missing picture shows as a 200 × 200 error picture.
            QCOMPARE(image->pixmap().size(), QSize(200, 200));
            // The item keeps the hash it was given, so a later save still names the absent asset.
            QCOMPARE(image->assetHash(), i == 3 ? alsoAbsent : absent);
            pictures.insert(image->pixmap().cacheKey());
        }
        // A single cache key across all four images shows they share one pixmap rather than four
        // copies.
        QCOMPARE(pictures.size(), 1);
    }

    // A byte flipped inside a stored picture (a disk or a copy gone wrong)
    // loses nothing: the board opens with a word about it, the picture
    // shows as it decodes, and every save, a plain one and one into another
    // project (Save As), keeps the damaged bytes under their name. The true
    // bytes, when they come back, mend the asset.
    void damagedAssetIsKeptByEverySave()
    {
        const QString photo = path(QStringLiteral("photo.jpg"));
        const QByteArray jpeg = jpegBytes(7, QSize(160, 120));
        QVERIFY(writeFile(photo, jpeg));
        const QString hash = AssetManager::computeHash(jpeg);
        const QString assetEntry = QStringLiteral("assets/") + AssetManager::relativePath(hash);
        const QString board = path(QStringLiteral("board.vesk"));
        {
            CanvasScene scene;
            // buildBoard puts the photo on the scene. The first save copies its bytes into the new
            // container's store.
            buildBoard(scene, photo);
            ArchiveManager archive(board);
            QVERIFY(archive.createProject(QString()));
            QVERIFY(archive.saveScene(&scene));
        }
        // One bit flipped in the picture's scan data, the container whole.
        ContainerEntries entries = containerEntries(board);
        QByteArray damaged;
        for (auto &[name, data] : entries) {
            if (name == assetEntry) {
                QCOMPARE(data, jpeg);
                // The 0x10 bit of the middle byte is flipped. The other entries are written back
                // as they were.
                data[data.size() / 2] = char(data.at(data.size() / 2) ^ 0x10);
                damaged = data;
            }
        }
        // Fails if no entry had the asset's name, so the flip is known to have happened.
        QVERIFY(!damaged.isEmpty());
        QVERIFY(writeContainerEntries(board, entries));
        // With the photo file gone, the container's damaged bytes are the only copy left.
        QVERIFY(QFile::remove(photo)); // the picture's own file is gone too

        const auto assetIn = [&assetEntry](const QString &container) {
            for (const auto &[name, data] : containerEntries(container)) {
                if (name == assetEntry)
                    return data;
            }
            return QByteArray();
        };
        const auto imageOf = [&hash](const CanvasScene &scene) -> ImageItem * {
            const QList<QGraphicsItem *> items = scene.items();
            for (QGraphicsItem *item : items) {
                auto *image = qgraphicsitem_cast<ImageItem *>(item);
                if (image && image->assetHash() == hash)
                    return image;
            }
            return nullptr;
        };

        CanvasScene scene;
        ArchiveManager archive(board);
        MessageCapture messages;
        QVERIFY(archive.loadScene(&scene));
        QVERIFY(waitForPictures(scene));
        // One mismatch warning and one notice for the user; the asset is marked damaged, not
        // dropped.
        QCOMPARE(messages.warningCount(Mismatch), 1);
        QCOMPARE(archive.loadWarnings().size(), 1);
        QVERIFY2(archive.loadWarnings().constFirst().startsWith(QStringLiteral("A picture of this board is damaged (")),
            qPrintable(archive.loadWarnings().constFirst()));
        QVERIFY(archive.assetManager()->isDamaged(hash));
        ImageItem *image = imageOf(scene);
        QVERIFY(image);
        // The flipped bit still decodes, at the picture's full 160 × 120.
        QVERIFY(image->showsPicture()); // as it decodes
        QCOMPARE(image->pictureSize(), QSize(160, 120));

        // Saved over its own file after an edit: the bytes stay as they were.
        image->setPos(image->pos() + QPointF(10, 10));
        QVERIFY(archive.saveScene(&scene));
        // Saving over its own file keeps the damaged bytes under the hash they do not match.
        QCOMPARE(assetIn(board), damaged);

        // Into another project, from this one's store.
        const QString copy = path(QStringLiteral("copy.vesk"));
        {
            ArchiveManager other(copy);
            QVERIFY(other.createProject(QString()));
            ArchiveManager::SaveOptions options;
            // The new project has no copy of the asset. otherStores lets its save take the bytes
            // from the open project's store.
            options.otherStores.append(archive.assetManager());
            QVERIFY(other.saveScene(&scene, options));
            QCOMPARE(assetIn(copy), damaged);
            // The copy's store also marks the asset damaged, and reopening the copy gives the same
            // one notice.
            QVERIFY(other.assetManager()->isDamaged(hash));
        }
        {
            CanvasScene reopened;
            ArchiveManager again(copy);
            QVERIFY(again.loadScene(&reopened));
            QVERIFY(waitForPictures(reopened));
            QCOMPARE(again.loadWarnings().size(), 1);
            QVERIFY(imageOf(reopened) && imageOf(reopened)->showsPicture());
        }

        // The true bytes mend it, and the next save holds them.
        const AssetManager::StoreResult mended = archive.assetManager()->storeAsset(jpeg);
        // The true bytes go in under the same hash, and the damaged mark is cleared.
        QVERIFY(mended.stored);
        QVERIFY(!mended.newlyWritten); // a failed save must not take it back
        QVERIFY(!archive.assetManager()->isDamaged(hash));
        QCOMPARE(readFile(archive.assetManager()->assetPath(hash)), jpeg);
        image->setPos(image->pos() + QPointF(10, 10));
        QVERIFY(archive.saveScene(&scene));
        // The next save writes the true bytes into the container.
        QCOMPARE(assetIn(board), jpeg);
    }

    void staleWorkingFoldersAreRemoved()
    {
        const QString temp = path(QStringLiteral("temp"));
        QVERIFY(QDir().mkpath(temp));
        const auto working = [&temp] { return temp + QStringLiteral("/Vesk_") + QUuid::createUuid().toString(); };
        const auto fill = [](const QString &folder) {
            return writeFile(folder + QStringLiteral("/manifest.json"), "{}")
                && writeFile(folder + QStringLiteral("/assets/ab/cd/abcd"), "picture");
        };
        // A lock left by a process that has ended.
        QProcess ended;
        // A process that exits at once gives a process id that no longer runs.
        ended.start(QStringLiteral("true"), {});
        QVERIFY(ended.waitForStarted(30000));
        const qint64 deadPid = ended.processId();
        QVERIFY(ended.waitForFinished(30000));
        const auto deadLock = [deadPid](const QString &folder) {
            // Lock text of process id, application name and host name, the lines QLockFile writes,
            // naming the ended process.
            return writeFile(folder + QStringLiteral(".lock"),
                QStringLiteral("%1\nVesk\n%2\n").arg(deadPid).arg(QSysInfo::machineHostName()).toUtf8());
        };
        const auto setAge = [](const QString &folder, qint64 seconds) {
            // Access and modification times are both set the given number of seconds in the past.
            const timeval times[2] = { { time_t(QDateTime::currentSecsSinceEpoch() - seconds), 0 },
                { time_t(QDateTime::currentSecsSinceEpoch() - seconds), 0 } };
            return ::utimes(QFile::encodeName(folder).constData(), times) == 0;
        };

        const QString crashed = working();
        // A crashed session: filled folder, lock of a dead process.
        QVERIFY(fill(crashed) && deadLock(crashed));
        const QString orphanLock = working();
        // A lock of a dead process with no folder beside it.
        QVERIFY(deadLock(orphanLock));
        const QString oldUnlocked = working();
        // A filled folder, two days old, with no lock.
        QVERIFY(fill(oldUnlocked) && setAge(oldUnlocked, 2 * 24 * 60 * 60));
        const QString recentUnlocked = working();
        QVERIFY(fill(recentUnlocked));
        const QString held = working();
        QVERIFY(fill(held));
        QLockFile holder(held + QStringLiteral(".lock"));
        // A live lock held by this process for the whole call.
        QVERIFY(holder.tryLock(0));
        const QString notOurs = temp + QStringLiteral("/Vesk_notes");
        // Two days old, but the name does not follow the "Vesk_" plus brace-closed id pattern, so
        // it must be kept.
        QVERIFY(fill(notOurs) && setAge(notOurs, 2 * 24 * 60 * 60));

        // Returns 2. Afterwards the crashed folder with its lock, the lone lock and the old
        // unlocked folder are all gone from the listing.
        QCOMPARE(ArchiveManager::removeStaleWorkingFolders(temp), 2);
        const QStringList left = QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // What is left: the recent unlocked folder, the held folder with its lock, and the folder
        // that is not a working folder.
        QCOMPARE(QSet<QString>(left.cbegin(), left.cend()),
            (QSet<QString> { QFileInfo(recentUnlocked).fileName(), QFileInfo(held).fileName(),
                QFileInfo(held).fileName() + QStringLiteral(".lock"), QStringLiteral("Vesk_notes") }));
        // The held folder's contents survive, not only its name.
        QCOMPARE(readFile(held + QStringLiteral("/assets/ab/cd/abcd")), QByteArray("picture"));

        // The working folder of an open container project, in the real
        // cache folder, is held for as long as the project is open.
        ArchiveManager open(path(QStringLiteral("board.vesk")));
        QVERIFY(open.createProject(QString()));
        // The default call scans the real cache folder. It must leave the working folder of a
        // project still open alone.
        ArchiveManager::removeStaleWorkingFolders();
        QVERIFY(QFileInfo(open.workingDir()).isDir());
        QVERIFY(QFileInfo(open.manifestPath()).isFile());
    }

    void truncatedContainerFailsToOpen()
    {
        const QString container = path(QStringLiteral("board.vesk"));
        {
            ArchiveManager archive(container);
            QVERIFY(archive.createProject(QString()));
            // A 501-byte log, so the container's last entry is long enough to cut into.
            QVERIFY(writeFile(archive.operationsLogPath(), QByteArray(500, 'L') + '\n'));
            QVERIFY(archive.saveManifest());
        }
        const QByteArray whole = readFile(container);
        // With no assets or thumbnail the log is the last entry, so dropping 100 bytes ends the
        // file inside its data.
        QVERIFY(writeFile(container, whole.left(whole.size() - 100))); // cut inside the log
        ArchiveManager archive(container);
        MessageCapture messages;
        QVERIFY(!archive.loadManifest());
        QCOMPARE(messages.warningCount(QStringLiteral("ArchiveManager: Damaged container:")), 1);
        // The failed open leaves the working folder with no files.
        QCOMPARE(folderContent(archive.workingDir()), (QMap<QString, QByteArray>()));
    }

    void failedPackKeepsThePreviousContainer()
    {
        const QString container = path(QStringLiteral("board.vesk"));
        ArchiveManager archive(container);
        QVERIFY(archive.createProject(QString()));
        const QByteArray before = readFile(container);
        // Checks both the container's bytes and that no other file, such as a partly written one,
        // is left beside it.
        const auto untouched = [&] {
            QCOMPARE(readFile(container), before);
            QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList { "board.vesk" });
        };

        // A full disk in the middle of the write.
        archive.assetManager()->storeAsset(QByteArray(256 * 1024, 'a'));
        {
            MessageCapture messages;
            FileSizeLimit full(64 * 1024);
            QVERIFY(!archive.saveManifest());
            QCOMPARE(messages.warningCount(QStringLiteral("ArchiveManager: Failed to write container:")), 1);
        }
        untouched();

        // A file that unpacking would skip is refused, not silently lost.
        const QString huge = archive.assetsPath() + QStringLiteral("/ff/ff/huge");
        QDir().mkpath(QFileInfo(huge).absolutePath());
        {
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(ArchiveManager::UnpackLimits().maxEntrySize + 1));
        }
        {
            MessageCapture messages;
            QVERIFY(!archive.saveManifest());
            QCOMPARE(messages.warningCount(QStringLiteral("ArchiveManager: File too large to pack:")), 1);
        }
        untouched();
        // Removed so the next case fails for its own reason only.
        QVERIFY(QFile::remove(huge));

        // A log that is there but cannot be read fails the pack as well,
        // rather than be replaced by an empty one.
        QVERIFY(QDir().mkpath(archive.operationsLogPath()));
        {
            MessageCapture messages;
            QVERIFY(!archive.saveManifest());
            QCOMPARE(messages.warningCount(QStringLiteral("ArchiveManager: Failed to read file for packing:")), 1);
        }
        untouched();
        QVERIFY(QDir(archive.operationsLogPath()).removeRecursively());

        // A target that cannot be opened.
        {
            MessageCapture messages;
            QVERIFY(
                !ArchiveManager::packContainer(archive.workingDir(), path(QStringLiteral("no/such/folder/x.vesk"))));
            QCOMPARE(messages.warningCount(QStringLiteral("ArchiveManager: Failed to open container for writing:")), 1);
        }

        // With every cause removed, the same manager saves again and the container changes.
        QVERIFY(archive.saveManifest());
        QVERIFY(readFile(container) != before);
    }
};

VESK_TEST_MAIN(TestArchiveManager)
#include "tst_ArchiveManager.moc"
