// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "BoardFixture.h"
#include "DecodeBudgetHold.h"
#include "MessageCapture.h"

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/PendingPictures.h"
#include "project/ArchiveManager.h"
#include "project/AssetManager.h"
#include "project/OperationManager.h"
#include "project/ProjectLimits.h"
#include "project/ProjectMetadata.h"
#include "project/Vesk.h"
#include "settings/SettingsManager.h"

#include <QDateTime>
#include <QProcess>
#include <QtEndian>

#include <algorithm>

#include <unistd.h>

using namespace Fixture;

namespace {

// The entries of a container, by name.
QMap<QString, QByteArray> entriesByName(const QString &path)
{
    QMap<QString, QByteArray> entries;
    for (const auto &[name, data] : containerEntries(path))
        entries.insert(name, data);
    return entries;
}

QStringList recentFiles() { return SettingsManager::instance()->recentFiles(); }

QList<ImageItem *> imagesOf(const CanvasScene &scene)
{
    QList<ImageItem *> images;
    const QList<QGraphicsItem *> items = scene.items();
    for (QGraphicsItem *item : items) {
        if (item->type() == ItemType::Image)
            images.append(static_cast<ImageItem *>(item));
    }
    return images;
}

} // namespace

class TestVesk : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

    QString writePhoto(const QString &name, int seed)
    {
        writeFile(path(name), jpegBytes(seed));
        return path(name);
    }

    // A container project holding a board with a JPEG photo, a duplicate of
    // it from the same asset, a note and a thread; returns the photo's hash.
    QString makeContainer(const QString &name)
    {
        const QString photo = writePhoto(name + QStringLiteral(".jpg"), 21);
        CanvasScene scene;
        Board board = buildBoard(scene, photo);
        ImageItem *twin = board.image->clone();
        scene.addItem(twin);
        twin->setPos(900, 900);
        Vesk core;
        core.setScene(&scene);
        if (!core.createProject(path(name)) || !core.saveProject())
            return QString();
        QFile::remove(photo); // only the container holds the picture now
        return board.image->assetHash();
    }

private Q_SLOTS:
    void initTestCase() { useDeviceId(QStringLiteral("VESK-ADTS-CORE-AAA2")); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        SettingsManager::instance()->clearRecentFiles();
    }

    void createSaveAndOpen_data()
    {
        QTest::addColumn<QString>("project");
        QTest::newRow("container") << QStringLiteral("board.VESK");
        QTest::newRow("folder") << QStringLiteral("board");
    }

    // Create leaves the board and the recent files alone; save writes the
    // board and remembers the project; open brings the same board back.
    void createSaveAndOpen()
    {
        QFETCH(QString, project);
        CanvasScene scene;
        buildBoard(scene, writePhoto(QStringLiteral("photo.jpg"), 20));
        Vesk core;
        QVERIFY(!core.archiveManager());
        core.setScene(&scene);
        QVERIFY(!core.saveProject()); // no project yet

        const QStringList shown = describeBoard(scene);
        QVERIFY(core.createProject(path(project)));
        QVERIFY(core.archiveManager());
        QCOMPARE(describeBoard(scene), shown);
        QVERIFY(recentFiles().isEmpty());
        QCOMPARE(scene.currentFilePath(), QString());

        QVERIFY(core.saveProject());
        QCOMPARE(core.projectPath(), path(project));
        QCOMPARE(recentFiles(), QStringList { path(project) });
        QCOMPARE(scene.currentFilePath(), path(project));
        const QStringList saved = describeBoard(scene);
        QCOMPARE(core.archiveManager()->isContainerProject(), project.endsWith(QLatin1String(".VESK")));

        CanvasScene other;
        Vesk second;
        second.setScene(&other);
        // The log is read and parsed away from the window's thread.
        const qint64 parsedHere = OperationManager::linesParsedHere();
        QVERIFY(second.openProject(path(project)));
        QCOMPARE(OperationManager::linesParsedHere(), parsedHere);
        QCOMPARE(describeBoard(other), saved);
        QCOMPARE(other.currentFilePath(), path(project));
        QCOMPARE(recentFiles(), QStringList { path(project) });
        QCOMPARE(second.archiveManager()->fileId(), core.archiveManager()->fileId());
    }

    // Without any scene a save writes the manifest (and the container) but no log.
    void saveWithoutScene()
    {
        Vesk core;
        QVERIFY(core.createProject(path(QStringLiteral("board.vesk"))));
        const qint64 created = core.archiveManager()->metadata().modifiedAt;
        QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > created); // the clock has moved on
        QVERIFY(core.saveProject());
        QVERIFY(core.archiveManager()->metadata().modifiedAt > created);
        const QMap<QString, QByteArray> entries = entriesByName(path(QStringLiteral("board.vesk")));
        QCOMPARE(entries.keys(), QStringList({ "manifest.json", "operations.log" }));
        QVERIFY(entries.value("operations.log").isEmpty());
        QVERIFY(!QFileInfo::exists(core.archiveManager()->operationsLogPath()));
        QCOMPARE(recentFiles(), QStringList { path(QStringLiteral("board.vesk")) });

        // Opening without a scene reads the manifest only.
        Vesk reader;
        QVERIFY(reader.openProject(path(QStringLiteral("board.vesk"))));
        QCOMPARE(reader.archiveManager()->fileId(), core.archiveManager()->fileId());
    }

    void failedOpensChangeNothing_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty path") << QString() << QByteArray();
        QTest::newRow("missing folder") << "nothing/here" << QByteArray();
        QTest::newRow("missing container") << "nothing.vesk" << QByteArray();
        QTest::newRow("bad container") << "bad.vesk" << QByteArray("PK\x03\x04 a zip file");
        QTest::newRow("truncated container") << "cut.vesk" << QByteArray("cut");
        QTest::newRow("folder without manifest") << "plain" << QByteArray("folder");
        // A board whose container holds a second, empty log.
        QTest::newRow("two logs") << "two.vesk" << QByteArray("two logs");
        // Counts that do not match the entries: the last asset past the
        // count would open as a missing picture, and a save would lose it.
        QTest::newRow("count one short") << "short.vesk" << QByteArray("count-1");
        QTest::newRow("count one long") << "long.vesk" << QByteArray("count+1");
        QTest::newRow("junk after the last entry") << "junk.vesk" << QByteArray("junk");
    }

    // A failed open leaves the board, its path, the open project (with its
    // working folder) and the recent files as they were, and creates nothing.
    void failedOpensChangeNothing()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, content);
        const QString hash = makeContainer(QStringLiteral("shown.vesk"));
        QVERIFY(!hash.isEmpty());
        const QString full = target.isEmpty() ? QString() : path(target);
        if (content == "cut") {
            QVERIFY(!makeContainer(QStringLiteral("cut.vesk")).isEmpty());
            const QByteArray whole = readFile(full);
            writeFile(full, whole.left(whole.size() / 2));
        } else if (content == "folder") {
            QVERIFY(QDir().mkpath(full));
        } else if (content == "two logs") {
            QVERIFY(!makeContainer(QStringLiteral("two.vesk")).isEmpty());
            ContainerEntries entries = containerEntries(full);
            entries.append({ QStringLiteral("operations.log"), QByteArray() });
            QVERIFY(writeContainerEntries(full, entries));
        } else if (content.startsWith("count") || content == "junk") {
            QVERIFY(!makeContainer(target).isEmpty());
            QByteArray bytes = readFile(full);
            // The count follows the magic: 4 + 14 bytes in.
            constexpr int CountAt = 18;
            const qint32 count = qFromBigEndian<qint32>(bytes.constData() + CountAt);
            QVERIFY(count >= 3 && containerEntries(full).last().first.startsWith(QStringLiteral("assets/")));
            if (content == "junk")
                bytes += "junk";
            else
                qToBigEndian<qint32>(count + (content == "count-1" ? -1 : 1), bytes.data() + CountAt);
            writeFile(full, bytes);
        } else if (!content.isEmpty()) {
            writeFile(full, content);
        }

        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        QVERIFY(core.openProject(path(QStringLiteral("shown.vesk"))));
        ArchiveManager *open = core.archiveManager();
        const QString workingDir = open->workingDir();
        const QStringList board = describeBoard(scene);
        const QStringList recent = recentFiles();
        const QByteArray failing = full.isEmpty() ? QByteArray() : readFile(full);

        MessageCapture messages;
        QVERIFY(!core.openProject(full));
        if (content == "two logs" || content.startsWith("count") || content == "junk")
            QCOMPARE(core.lastError(), QStringLiteral("The file is damaged or is not a Vesk board."));
        QVERIFY(messages.contains(QStringLiteral("Vesk: ")));
        QCOMPARE(core.archiveManager(), open);
        QVERIFY(QFileInfo(workingDir).isDir());
        QCOMPARE(describeBoard(scene), board);
        QCOMPARE(scene.currentFilePath(), path(QStringLiteral("shown.vesk")));
        QCOMPARE(recentFiles(), recent);
        if (content.isEmpty() && !full.isEmpty())
            QVERIFY(!QFileInfo::exists(full));
        if (content == "folder") // not even an asset folder
            QCOMPARE(QDir(full).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        // The hooks still reach the open project's pictures.
        QCOMPARE(scene.resolveAssetPath(hash), open->assetManager()->assetPath(hash));
        QVERIFY(QFileInfo(scene.resolveAssetPath(hash)).isFile());

        // And a save still goes into that project.
        QVERIFY(core.saveProject());
        QCOMPARE(recentFiles().first(), path(QStringLiteral("shown.vesk")));
        if (!full.isEmpty())
            QCOMPARE(readFile(full), failing);
    }

    // Each open works in a temporary folder of its own; the previous one goes.
    void openingTheSameContainerTwice()
    {
        QVERIFY(!makeContainer(QStringLiteral("board.vesk")).isEmpty());
        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        QVERIFY(core.openProject(path(QStringLiteral("board.vesk"))));
        const QString first = core.archiveManager()->workingDir();
        QVERIFY(core.openProject(path(QStringLiteral("board.vesk"))));
        const QString second = core.archiveManager()->workingDir();
        QVERIFY(first != second);
        QVERIFY(!QFileInfo::exists(first));
        QVERIFY(QFileInfo(second).isDir());
        QCOMPARE(recentFiles(), QStringList { path(QStringLiteral("board.vesk")) });
    }

    void saveAsKeepsTheOriginalBytes_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("save as a container") << QStringLiteral("copy.vesk");
        QTest::newRow("save as a folder") << QStringLiteral("copy");
    }

    // Save As of a container: the new project gets the original JPEG bytes
    // under their hash (the image and its duplicate alike), although the
    // board's own copies live in the old project's temporary folder, which
    // goes only once the new save has succeeded. Version Up after it, the
    // same again.
    void saveAsKeepsTheOriginalBytes()
    {
        QFETCH(QString, target);
        const QString hash = makeContainer(QStringLiteral("original.vesk"));
        const QByteArray jpeg = entriesByName(path(QStringLiteral("original.vesk")))
                                    .value(QStringLiteral("assets/") + AssetManager::relativePath(hash));
        QCOMPARE(sha256(jpeg), hash);

        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        QVERIFY(core.openProject(path(QStringLiteral("original.vesk"))));
        const QString oldWorkingDir = core.archiveManager()->workingDir();
        QCOMPARE(imagesOf(scene).size(), 2);
        const QStringList board = describeBoard(scene);

        QVERIFY(core.createProject(path(target)));
        QVERIFY(QFileInfo(oldWorkingDir).isDir()); // still needed for the save
        QVERIFY(core.saveProject());
        // Kept while the board's undo history may bring back its pictures.
        QVERIFY(QFileInfo(oldWorkingDir).isDir());
        QCOMPARE(scene.currentFilePath(), path(target));
        QCOMPARE(describeBoard(scene), board);

        const auto storedBytes = [&](const QString &project) {
            if (project.endsWith(QLatin1String(".vesk")))
                return entriesByName(path(project)).value(QStringLiteral("assets/") + AssetManager::relativePath(hash));
            return readFile(path(project) + QStringLiteral("/assets/") + AssetManager::relativePath(hash));
        };
        QCOMPARE(storedBytes(target), jpeg);
        const QList<QJsonObject> records = readLog(core.archiveManager()->operationsLogPath());
        int byHash = 0;
        for (const QJsonObject &record : records)
            byHash += record.value("assetHash").toString() == hash ? 1 : 0;
        QCOMPARE(byHash, 2);

        // Version up from there: the pictures now come from the project just saved.
        const QString next = target + QStringLiteral("_v001.vesk");
        QVERIFY(core.createProject(path(next)));
        QVERIFY(core.saveProject());
        QCOMPARE(storedBytes(next), jpeg);
        QCOMPARE(recentFiles().mid(0, 2), QStringList({ path(next), path(target) }));

        CanvasScene reopened;
        Vesk reader;
        reader.setScene(&reopened);
        QVERIFY(reader.openProject(path(next)));
        QCOMPARE(describeBoard(reopened), board);

        // Another board opened: the projects this one came from go.
        QVERIFY(core.openProject(path(next)));
        QVERIFY(!QFileInfo::exists(oldWorkingDir));
    }

    // The first save into a just-created project fails: the project the
    // board came from is the open one again, whole, and the next save goes
    // there.
    void failedSaveAfterCreateKeepsThePreviousProject()
    {
        const QString hash = makeContainer(QStringLiteral("original.vesk"));
        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        QVERIFY(core.openProject(path(QStringLiteral("original.vesk"))));
        const QString oldWorkingDir = core.archiveManager()->workingDir();
        const QStringList recent = recentFiles();

        QVERIFY(core.createProject(path(QStringLiteral("copy.vesk"))));
        {
            // Room for the new project's manifest, none for the photo.
            FileSizeLimit full(rlim_t(readFile(core.archiveManager()->manifestPath()).size() + 64));
            MessageCapture messages;
            QVERIFY(!core.saveProject());
            QVERIFY(messages.contains(QStringLiteral("Vesk: Failed to save project:")));
        }
        QCOMPARE(core.archiveManager()->containerPath(), path(QStringLiteral("original.vesk")));
        QCOMPARE(core.archiveManager()->workingDir(), oldWorkingDir);
        QCOMPARE(scene.currentFilePath(), path(QStringLiteral("original.vesk")));
        QCOMPARE(recentFiles(), recent);
        QCOMPARE(scene.resolveAssetPath(hash), core.archiveManager()->assetManager()->assetPath(hash));

        const QByteArray copyBefore = readFile(path(QStringLiteral("copy.vesk")));
        QVERIFY(core.saveProject());
        QCOMPARE(recentFiles().first(), path(QStringLiteral("original.vesk")));
        QCOMPARE(readFile(path(QStringLiteral("copy.vesk"))), copyBefore);
        QVERIFY(entriesByName(path(QStringLiteral("original.vesk")))
                    .contains(QStringLiteral("assets/") + AssetManager::relativePath(hash)));
    }

    // Save As over an existing container, the open one included: the file is
    // replaced only by the save that holds the board, so a failed save leaves
    // it as it was, and a successful one over the open project keeps every
    // picture.
    void saveAsOverAnExistingFile()
    {
        const QString hash = makeContainer(QStringLiteral("open.vesk"));
        QVERIFY(!makeContainer(QStringLiteral("other.vesk")).isEmpty());
        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        QVERIFY(core.openProject(path(QStringLiteral("open.vesk"))));
        scene.addItem(new NoteItem(QStringLiteral("added after opening")));
        const QStringList board = describeBoard(scene);

        for (const QString &target : { QStringLiteral("other.vesk"), QStringLiteral("open.vesk") }) {
            const QByteArray before = readFile(path(target));
            QVERIFY(core.createProject(path(target)));
            QCOMPARE(readFile(path(target)), before); // not yet replaced by an empty project
            {
                FileSizeLimit full(4096);
                QVERIFY(!core.saveProject());
            }
            QCOMPARE(readFile(path(target)), before);
            QCOMPARE(core.projectPath(), path(QStringLiteral("open.vesk")));
        }

        QVERIFY(core.createProject(path(QStringLiteral("open.vesk"))));
        QVERIFY(core.saveProject());
        CanvasScene reopened;
        Vesk reader;
        reader.setScene(&reopened);
        QVERIFY(reader.openProject(path(QStringLiteral("open.vesk"))));
        QCOMPARE(describeBoard(reopened), describeBoard(scene));
        QCOMPARE(describeBoard(scene).size(), board.size());
        QVERIFY(QFileInfo(reopened.resolveAssetPath(hash)).isFile());

        // A new path gets nothing before the board is saved into it.
        QVERIFY(core.createProject(path(QStringLiteral("fresh.vesk"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("fresh.vesk"))));
        QVERIFY(core.saveProject());
        CanvasScene fresh;
        Vesk freshReader;
        freshReader.setScene(&fresh);
        QVERIFY(freshReader.openProject(path(QStringLiteral("fresh.vesk"))));
        QCOMPARE(describeBoard(fresh), describeBoard(scene));
    }

    // A board opened cut short is only part of its file: neither Save As
    // nor Version Up writes over that file, whatever path leads there (its
    // own, another spelling of it, a link to it), before or after the board
    // went to a new file. A new path takes the board as ever.
    void cutShortBoardIsNeverSavedOverItsFile()
    {
        const auto group = [](const char *id) {
            return QByteArray("{\"type\":\"ADD\",\"id\":\"") + id + "\",\"targetId\":\"" + id
                + "\",\"itemType\":3,\"color\":\"#40508060\"}\n";
        };
        const QByteArray move("{\"type\":\"MOVE\",\"id\":\"{m}\",\"targetId\":\"{first}\",\"toX\":5,\"toY\":7,"
                              "\"toScale\":1}\n");
        QByteArray log = group("{first}");
        log.reserve(log.size() + qsizetype(ProjectLimits::MaxRecordCount) * move.size() + 128);
        for (int i = 0; i < ProjectLimits::MaxRecordCount - 1; ++i)
            log += move;
        log += group("{last}");
        const QString folder = path(QStringLiteral("big"));
        writeFile(folder + QStringLiteral("/manifest.json"), "{\"fileId\":\"f\"}");
        writeFile(folder + QStringLiteral("/operations.log"), log);
        QDir().mkpath(path(QStringLiteral("sub")));
        const QString container = path(QStringLiteral("big.vesk"));
        QVERIFY(ArchiveManager::packContainer(folder, container));
        QVERIFY(QFile::link(container, path(QStringLiteral("link.vesk"))));
        const QByteArray original = readFile(container);

        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        QVERIFY(core.openProject(container));
        QVERIFY(core.archiveManager()->wasOpenedCutShort());
        QVERIFY(scene.itemById(QStringLiteral("{first}")));
        QVERIFY(!scene.itemById(QStringLiteral("{last}")));
        const QStringList overTheFile { container, path(QStringLiteral("sub/../big.vesk")),
            path(QStringLiteral("link.vesk")) };
        const auto refusedEverywhere = [&]() {
            for (const QString &target : overTheFile) {
                MessageCapture messages;
                if (core.createProject(target) || core.lastError() != ArchiveManager::cutShortRefusal()
                    || messages.warningCount(QStringLiteral("Vesk: Save refused")) != 1)
                    return false;
            }
            return readFile(container) == original;
        };
        QVERIFY(refusedEverywhere());
        QCOMPARE(core.projectPath(), container);

        // To a new file, the board goes whole (what was opened of it).
        const QString copy = path(QStringLiteral("copy.vesk"));
        QVERIFY(core.createProject(copy));
        QVERIFY(core.saveProject(&scene));
        QCOMPARE(scene.currentFilePath(), copy);
        CanvasScene reopened;
        Vesk reader;
        reader.setScene(&reopened);
        QVERIFY(reader.openProject(copy));
        QVERIFY(!reader.archiveManager()->wasOpenedCutShort());
        QVERIFY(reopened.itemById(QStringLiteral("{first}")));
        // The board still came from the cut-short file: Save As back over
        // it is refused as before, and the saved copy takes saves.
        QVERIFY(refusedEverywhere());
        QVERIFY(core.saveProject(&scene));
        QVERIFY(core.createProject(path(QStringLiteral("copy_v001.vesk"))));
        QVERIFY(core.saveProject(&scene));
        QVERIFY(refusedEverywhere());

        // The file renamed in a file manager while the board is open, or
        // linked to by another name, is the file still.
        const QString renamed = path(QStringLiteral("renamed.vesk"));
        QVERIFY(QFile::rename(container, renamed));
        const QString hardLink = path(QStringLiteral("hard.vesk"));
        QCOMPARE(::link(QFile::encodeName(renamed).constData(), QFile::encodeName(hardLink).constData()), 0);
        for (const QString &target : { renamed, hardLink }) {
            MessageCapture messages;
            QVERIFY2(!core.createProject(target), qPrintable(target));
            QCOMPARE(core.lastError(), ArchiveManager::cutShortRefusal());
            QCOMPARE(messages.warningCount(QStringLiteral("Vesk: Save refused")), 1);
        }
        QCOMPARE(readFile(renamed), original);
    }

    // A first save cut short (a kill, a power cut) at any write of it leaves
    // at the chosen path either nothing or the whole board, never an empty
    // project: a child program saves a new board of pictures and is killed
    // by its first write past a size, for sizes from a few bytes to more
    // than the whole container.
    void firstSaveCutShortLeavesNothingOrTheWholeBoard()
    {
        constexpr int Pictures = 6;
        const QString pictures = path(QStringLiteral("pictures"));
        for (int i = 0; i < Pictures; ++i) {
            QVERIFY(
                writeFile(pictures + QStringLiteral("/p%1.png").arg(i), encode(noiseImage(i, QSize(30, 30)), "PNG")));
        }
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/vesk_first_save");
        const auto save = [&](const QString &project, qint64 limit) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(program, { pictures, project, QString::number(limit) });
            if (!child.waitForFinished(120000))
                child.kill();
            return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        };
        const auto wholeBoard = [&](const QString &project) {
            CanvasScene board;
            Vesk reader;
            reader.setScene(&board);
            if (!reader.openProject(project) || !waitForPictures(board))
                return false;
            const QList<ImageItem *> images = imagesOf(board);
            return images.size() == Pictures
                && std::all_of(images.begin(), images.end(), [](const ImageItem *i) { return !i->pixmap().isNull(); });
        };

        const QString complete = path(QStringLiteral("complete.Vesk"));
        QVERIFY(save(complete, 0));
        QVERIFY(wholeBoard(complete));
        const qint64 size = QFileInfo(complete).size();

        int cutShort = 0;
        QList<qint64> limits { 1, 64, 200, 330, 600, 1000, 1500, 2500 };
        for (int k = 1; k <= 12; ++k)
            limits.append(size * k / 12);
        limits.append(size + 4096);
        for (const qint64 limit : std::as_const(limits)) {
            const QString project = path(QStringLiteral("cut_%1.Vesk").arg(limit));
            const bool saved = save(project, limit);
            cutShort += saved ? 0 : 1;
            // Room for the whole container: nothing stops the save.
            if (limit > size)
                QVERIFY(saved);
            if (QFileInfo::exists(project))
                QVERIFY2(wholeBoard(project),
                    qPrintable(QStringLiteral("cut at %1 bytes: %2 bytes that do not open "
                                              "as the board")
                                   .arg(limit)
                                   .arg(QFileInfo(project).size())));
            else
                QVERIFY2(!saved, qPrintable(QStringLiteral("saved at %1 bytes, and nothing there").arg(limit)));
        }
        QVERIFY(cutShort >= limits.size() / 2);
    }

    // Save As into a folder that holds another project writes the folder's
    // new manifest together with the board, never before it: a save that
    // fails (here refused, for a note too long to read back) leaves the other
    // project as it was; the next one replaces it whole.
    void saveAsIntoAnExistingFolderProject()
    {
        const QString theirs = path(QStringLiteral("theirs"));
        {
            CanvasScene other;
            other.addItem(new NoteItem(QStringLiteral("their note")));
            Vesk owner;
            owner.setScene(&other);
            QVERIFY(owner.createProject(theirs) && owner.saveProject());
        }
        const auto folderFiles = [&]() {
            QMap<QString, QByteArray> files;
            QDirIterator walk(theirs, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (walk.hasNext()) {
                const QString file = walk.next();
                files.insert(file, readFile(file));
            }
            return files;
        };
        const QMap<QString, QByteArray> before = folderFiles();
        const QString theirId = ProjectMetadata::fromJson(
            QJsonDocument::fromJson(readFile(theirs + QStringLiteral("/manifest.json"))).object())
                                    .fileId;

        CanvasScene scene;
        scene.addItem(new NoteItem(QStringLiteral("our note")));
        scene.addItem(new ImageItem(QPixmap::fromImage(noiseImage(31))));
        auto *huge = new NoteItem(QString());
        huge->fillFromHtml(QStringLiteral("<p>%1</p>").arg(QString(1 << 20, QLatin1Char('x'))));
        scene.addItem(huge);
        Vesk core;
        core.setScene(&scene);
        QVERIFY(core.createProject(theirs));
        QCOMPARE(folderFiles(), before);
        QVERIFY(!core.saveProject());
        QCOMPARE(folderFiles(), before);

        delete huge;
        QVERIFY(core.saveProject());
        const QString ourId = core.archiveManager()->fileId();
        QVERIFY(ourId != theirId);
        CanvasScene reopened;
        Vesk reader;
        reader.setScene(&reopened);
        QVERIFY(reader.openProject(theirs));
        QCOMPARE(reader.archiveManager()->fileId(), ourId);
        QCOMPARE(describeBoard(reopened), describeBoard(scene));
    }

    // A picture deleted before a Save As and brought back by undo afterwards
    // is saved with its original bytes: the project the board came from is
    // kept (working copy and container) until another board is opened.
    void undoneDeleteAfterSaveAsKeepsThePicture()
    {
        const QString hash = makeContainer(QStringLiteral("a.vesk"));
        const QString asset = QStringLiteral("assets/") + AssetManager::relativePath(hash);
        const QByteArray jpeg = entriesByName(path(QStringLiteral("a.vesk"))).value(asset);
        QVERIFY(!jpeg.isEmpty());

        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        QVERIFY(core.openProject(path(QStringLiteral("a.vesk"))));
        std::vector<std::unique_ptr<AddRemoveItemCommand>> deletes;
        for (ImageItem *image : imagesOf(scene)) {
            deletes.push_back(
                std::make_unique<AddRemoveItemCommand>(&scene, image, false, QStringLiteral("Delete Item")));
            deletes.back()->redo();
        }
        QCOMPARE(deletes.size(), size_t(2));
        QVERIFY(core.createProject(path(QStringLiteral("b.vesk"))));
        QVERIFY(core.saveProject());
        QVERIFY(!entriesByName(path(QStringLiteral("b.vesk"))).contains(asset));

        for (auto it = deletes.rbegin(); it != deletes.rend(); ++it)
            (*it)->undo();
        QVERIFY(core.saveProject());
        QCOMPARE(entriesByName(path(QStringLiteral("b.vesk"))).value(asset), jpeg);

        CanvasScene reopened;
        Vesk reader;
        reader.setScene(&reopened);
        QVERIFY(reader.openProject(path(QStringLiteral("b.vesk"))));
        QVERIFY(waitForPictures(reopened));
        QCOMPARE(imagesOf(reopened).size(), 2);
        for (const ImageItem *image : imagesOf(reopened))
            QVERIFY(image->showsPicture() && image->assetHash() == hash);
    }

    // A failed save of the open project returns false and keeps the previous
    // container; the board keeps its path and the recent files stay.
    void failedSaveKeepsTheContainer()
    {
        QVERIFY(!makeContainer(QStringLiteral("board.vesk")).isEmpty());
        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        QVERIFY(core.openProject(path(QStringLiteral("board.vesk"))));
        SettingsManager::instance()->addRecentFile(path(QStringLiteral("other.vesk")));
        const QByteArray before = readFile(path(QStringLiteral("board.vesk")));
        scene.addItem(new ImageItem(QPixmap::fromImage(noiseImage(30, QSize(200, 200)))));
        {
            FileSizeLimit full(16 * 1024);
            QVERIFY(!core.saveProject());
        }
        QCOMPARE(readFile(path(QStringLiteral("board.vesk"))), before);
        QCOMPARE(recentFiles().first(), path(QStringLiteral("other.vesk")));

        // A folder the container cannot be written into (owner permissions
        // do not hold back root, so only as an ordinary user).
        if (::geteuid() != 0) {
            QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner);
            const bool saved = core.saveProject();
            QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QVERIFY(!saved);
            QCOMPARE(readFile(path(QStringLiteral("board.vesk"))), before);
        }
        QVERIFY(core.saveProject());
        QVERIFY(readFile(path(QStringLiteral("board.vesk"))) != before);
    }

    // Relative paths are made absolute for the project, the board and the
    // recent files, so a later change of folder cannot redirect a save.
    void relativePathsBecomeAbsolute()
    {
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir->path()));
        CanvasScene scene;
        scene.addItem(new NoteItem(QStringLiteral("hi")));
        Vesk core;
        core.setScene(&scene);
        const bool created = core.createProject(QStringLiteral("rel.Vesk"));
        const bool saved = core.saveProject();
        const QString containerPath = core.archiveManager() ? core.archiveManager()->containerPath() : QString();
        CanvasScene other;
        Vesk reader;
        reader.setScene(&other);
        const bool opened = reader.openProject(QStringLiteral("./rel.Vesk"));
        scene.setCurrentFilePath(QStringLiteral("sub/../x.vesk"));
        SettingsManager::instance()->addRecentFile(QStringLiteral("y.vesk"));
        QVERIFY(QDir::setCurrent(previous));

        QVERIFY(created && saved && opened);
        QCOMPARE(containerPath, path(QStringLiteral("rel.Vesk")));
        QCOMPARE(other.currentFilePath(), path(QStringLiteral("rel.Vesk")));
        QCOMPARE(recentFiles(), QStringList({ path(QStringLiteral("y.vesk")), path(QStringLiteral("rel.Vesk")) }));
        QCOMPARE(scene.currentFilePath(), path(QStringLiteral("x.vesk")));
    }

    // An open puts every image on the board at once, as a placeholder of its
    // picture's size, and the pictures arrive as they are decoded; the board
    // is whole meanwhile: a save keeps every image, and opening another
    // board drops the pictures still on their way.
    void openShowsPicturesAsTheyArrive()
    {
        const QString hash = makeContainer(QStringLiteral("photos.vesk"));
        QVERIFY(!hash.isEmpty());
        CanvasScene shown;
        Vesk reference;
        reference.setScene(&shown);
        QVERIFY(reference.openProject(path(QStringLiteral("photos.vesk"))));
        const QStringList whole = describeBoard(shown);

        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        {
            DecodeBudgetHold hold;
            QVERIFY(core.openProject(path(QStringLiteral("photos.vesk"))));
            const QList<ImageItem *> waiting = imagesOf(scene);
            QCOMPARE(waiting.size(), 2);
            // Both copies of the photo wait for one decode.
            QCOMPARE(scene.pendingPictures()->waiting(), 2);
            for (ImageItem *image : waiting) {
                QVERIFY(image->isLoading());
                QCOMPARE(image->assetHash(), hash);
                QCOMPARE(image->displayRect(), QRectF(0, 0, 48, 32));
                // Its group fits it already.
                if (auto *group = qgraphicsitem_cast<GroupItem *>(image->parentItem()))
                    QVERIFY(group->sceneBoundingRect().contains(image->sceneBoundingRect()));
            }
            // Saved now, the board keeps both images.
            QVERIFY(core.createProject(path(QStringLiteral("copy.vesk"))));
            QVERIFY(core.saveProject());
            QCOMPARE(typesOf(readLog(core.archiveManager()->operationsLogPath())).count(QStringLiteral("ADD")), 4);
        }
        QCOMPARE(describeBoard(scene), whole);
        for (ImageItem *image : imagesOf(scene)) {
            QVERIFY(!image->isLoading());
            QCOMPARE(image->pixmap().size(), QSize(48, 32));
            QCOMPARE(image->assetHash(), hash);
        }

        // Another board opened while pictures are on their way: they go.
        {
            DecodeBudgetHold hold;
            QVERIFY(core.openProject(path(QStringLiteral("photos.vesk"))));
            QCOMPARE(scene.pendingPictures()->waiting(), 2);
            QVERIFY(core.openProject(path(QStringLiteral("copy.vesk"))));
            QCOMPARE(scene.pendingPictures()->waiting(), 2);
        }
        QCOMPARE(describeBoard(scene), whole);
    }

    // An image flipped before its picture has arrived keeps the flip, on
    // the board once the picture comes and in the file saved meanwhile, and
    // so does every other image.
    void flipBeforeThePictureArrivesIsSaved()
    {
        QVERIFY(!makeContainer(QStringLiteral("photos.vesk")).isEmpty());
        CanvasScene reference;
        Vesk referenceCore;
        referenceCore.setScene(&reference);
        QVERIFY(referenceCore.openProject(path(QStringLiteral("photos.vesk"))));
        QVERIFY(waitForPictures(reference));
        ImageItem *arrived = imagesOf(reference).first();
        const QString flippedId = id(arrived);
        arrived->flipHorizontal();
        const QImage flipped = arrived->pixmap().toImage();

        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        MessageCapture messages;
        {
            DecodeBudgetHold hold;
            QVERIFY(core.openProject(path(QStringLiteral("photos.vesk"))));
            auto *waiting = static_cast<ImageItem *>(scene.itemById(flippedId));
            QVERIFY(waiting && waiting->isLoading());
            waiting->flipHorizontal();
            // The flip is kept for the picture to come: nothing is read now.
            QVERIFY(waiting->isLoading());
            QVERIFY(core.createProject(path(QStringLiteral("flipped.vesk"))));
            QVERIFY(core.saveProject());
        }
        QVERIFY(waitForPictures(scene));
        QVERIFY(!messages.contains(QStringLiteral("not saved")));
        // On the board, the picture that came later did not undo the flip.
        QCOMPARE(static_cast<ImageItem *>(scene.itemById(flippedId))->pixmap().toImage(), flipped);
        for (ImageItem *image : imagesOf(scene))
            QVERIFY(image->showsPicture());

        CanvasScene reopened;
        Vesk reader;
        reader.setScene(&reopened);
        QVERIFY(reader.openProject(path(QStringLiteral("flipped.vesk"))));
        QCOMPARE(imagesOf(reopened).size(), 2);
        auto *saved = static_cast<ImageItem *>(reopened.itemById(flippedId));
        QVERIFY(saved);
        QVERIFY(waitForPictures(reopened));
        QCOMPARE(saved->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            flipped.convertToFormat(QImage::Format_RGB32));
    }

    // The pictures of an opened board come with their reduced copies, made
    // on the thread pool: the first frame draws from them at once.
    void openedPicturesComeWithTheirReducedCopies()
    {
        const QString photo = path(QStringLiteral("big.jpg"));
        writeFile(photo, jpegBytes(3, QSize(640, 480)));
        {
            CanvasScene scene;
            scene.addItem(new ImageItem(photo, QString()));
            Vesk core;
            core.setScene(&scene);
            QVERIFY(core.createProject(path(QStringLiteral("big.vesk"))));
            QVERIFY(core.saveProject());
        }
        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        QVERIFY(core.openProject(path(QStringLiteral("big.vesk"))));
        QVERIFY(waitForPictures(scene));
        const QList<ImageItem *> images = imagesOf(scene);
        QCOMPARE(images.size(), 1);
        QCOMPARE(images.first()->pixmap().size(), QSize(640, 480));
        QVERIFY(!images.first()->reducedLevels().isEmpty());
    }

    // The scene's hooks follow the open project and go with the core.
    void hooksFollowTheOpenProject()
    {
        const QString hashA = makeContainer(QStringLiteral("a.vesk"));
        QVERIFY(!hashA.isEmpty());
        CanvasScene scene;
        auto core = std::make_unique<Vesk>();
        core->setScene(&scene);
        QVERIFY(core->openProject(path(QStringLiteral("a.vesk"))));
        const QString inA = scene.resolveAssetPath(hashA);
        QVERIFY(QFileInfo(inA).isFile());
        QVERIFY(waitForPictures(scene));
        QVERIFY(!scene.lookupCachedPixmap(hashA).isNull());

        QVERIFY(core->createProject(path(QStringLiteral("b"))));
        QVERIFY(core->saveProject());
        QCOMPARE(scene.resolveAssetPath(hashA), path(QStringLiteral("b/assets/")) + AssetManager::relativePath(hashA));
        QVERIFY(QFileInfo(scene.resolveAssetPath(hashA)).isFile());
        QVERIFY(scene.lookupCachedPixmap(hashA).isNull()); // a new project, a new cache
        scene.storeCachedPixmap(hashA, QPixmap(3, 3));
        QCOMPARE(core->archiveManager()->assetManager()->cachedPixmapCount(), 1);

        core.reset();
        QCOMPARE(scene.resolveAssetPath(hashA), QString());
        QVERIFY(scene.lookupCachedPixmap(hashA).isNull());
        scene.storeCachedPixmap(hashA, QPixmap(3, 3));
    }
};

VESK_TEST_MAIN(TestVesk)
#include "tst_Vesk.moc"
