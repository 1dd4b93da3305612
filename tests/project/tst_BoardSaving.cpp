// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "BoardFixture.h"
#include "CostlyNotes.h"
#include "DecodeBudgetHold.h"
#include "DocumentTables.h"
#include "MessageCapture.h"
#include "PictureMemoryFixture.h"
#include "StalledFiles.h"
#include "UnansweredFifo.h"

#include "items/DecodeQueue.h"
#include "items/DrawingItem.h"
#include "items/NoteText.h"
#include "items/PDFItem.h"
#include "items/PaletteItem.h"
#include "items/PictureLoad.h"
#include "items/SelectionGizmo.h"
#include "project/AddOperation.h"
#include "project/ArchiveManager.h"
#include "project/AssetManager.h"
#include "project/FileWork.h"
#include "project/OperationManager.h"
#include "project/ProjectLimits.h"

#include <QBuffer>
#include <QDataStream>
#include <QDateTime>
#include <QGraphicsSvgItem>
#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <algorithm>

#include <sched.h>
#include <sys/mount.h>

using namespace Fixture;

namespace {

const QString DeviceId = QStringLiteral("VESK-ADTS-SAVE-AAA2");

// The order rules of a saved log: numbered 1, 2, 3 ...; every ADD before
// every LINK before every comment record; an ADD after the ADD of its
// parent; comments by depth, then time; each RESOLVE_COMMENT right after the
// ADD_COMMENT of its comment. Returns the first rule broken, or nothing.
QString orderProblem(const QList<QJsonObject> &records)
{
    const QStringList phases { "ADD", "LINK", "ADD_COMMENT" };
    int phase = 0;
    QHash<QString, int> addIndex;
    QHash<QString, int> commentDepth;
    QPair<int, qint64> lastComment(-1, 0);
    for (int i = 0; i < records.size(); ++i) {
        const QJsonObject &r = records.at(i);
        const QString type = r.value("type").toString();
        if (r.value("sequence").toInt() != i + 1)
            return QStringLiteral("line %1 has sequence %2").arg(i + 1).arg(r.value("sequence").toInt());
        const int p = phases.indexOf(type == QLatin1String("RESOLVE_COMMENT") ? QStringLiteral("ADD_COMMENT") : type);
        if (p < phase)
            return QStringLiteral("%1 on line %2 after a later kind").arg(type).arg(i + 1);
        phase = p;
        if (type == QLatin1String("ADD")) {
            const QString parent = r.value("parentId").toString();
            if (!parent.isEmpty() && !addIndex.contains(parent))
                return QStringLiteral("line %1 comes before its parent").arg(i + 1);
            addIndex.insert(r.value("id").toString(), i);
        } else if (type == QLatin1String("ADD_COMMENT")) {
            const QString parent = r.value("parentId").toString();
            const int depth = parent.isEmpty() ? 0 : commentDepth.value(parent, -100) + 1;
            if (depth < 0)
                return QStringLiteral("reply on line %1 before its parent").arg(i + 1);
            commentDepth.insert(r.value("commentId").toString(), depth);
            const QPair<int, qint64> key(depth, r.value("timestamp").toInteger());
            if (key < lastComment)
                return QStringLiteral("comment on line %1 out of depth and time order").arg(i + 1);
            lastComment = key;
        } else if (type == QLatin1String("RESOLVE_COMMENT")) {
            const QJsonObject &before = records.value(i - 1);
            if (before.value("type").toString() != QLatin1String("ADD_COMMENT")
                || before.value("commentId") != r.value("commentId"))
                return QStringLiteral("resolve on line %1 is not right after its comment").arg(i + 1);
        }
    }
    return QString();
}

QJsonObject recordOf(const QList<QJsonObject> &records, const QString &key, const QString &value)
{
    for (const QJsonObject &record : records) {
        if (record.value(key).toString() == value)
            return record;
    }
    return QJsonObject();
}

// Every file of a project as (path, bytes): the working folder's files and,
// for a container project, the container itself.
QMap<QString, QByteArray> projectFiles(const ArchiveManager &archive)
{
    QMap<QString, QByteArray> files;
    QDirIterator walk(archive.workingDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString file = walk.next();
        files.insert(QDir(archive.workingDir()).relativeFilePath(file), readFile(file));
    }
    if (archive.isContainerProject())
        files.insert(archive.containerPath(), readFile(archive.containerPath()));
    return files;
}

// The first image of the scene, at any depth; null when it holds none.
const ImageItem *firstImageOf(const QGraphicsScene &scene)
{
    const QList<QGraphicsItem *> items = scene.items();
    for (const QGraphicsItem *item : items) {
        if (item->type() == ItemType::Image)
            return static_cast<const ImageItem *>(item);
    }
    return nullptr;
}

} // namespace

class TestBoardSaving : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

    QString writePhoto(const QString &name, int seed)
    {
        const QString file = path(name);
        writeFile(file, jpegBytes(seed));
        return file;
    }

private Q_SLOTS:
    void initTestCase() { useDeviceId(DeviceId); }
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // A board that opens saves as it opened: a note whose HTML Qt's reader
    // would write back longer (an entity name it does not know, written
    // back with each '&' as "&amp;") writes back what it was given while
    // unchanged, and opens again the same.
    void noteSavesAsItOpened()
    {
        const QString html = QStringLiteral("<p>%1</p>").arg(QStringLiteral("&LeftArrowBar;").repeated(70000));
        QVERIFY(html.size() < NoteItem::MaxStoredLength);
        CanvasScene scene;
        AddOperation record(QStringLiteral("{entities}"), AddOperation::Note, QPointF());
        record.content = html;
        QVERIFY(record.apply(&scene));
        QVERIFY(waitForPictures(scene));
        auto *note = static_cast<NoteItem *>(scene.itemById(QStringLiteral("{entities}")));
        QVERIFY(NoteItem::storedLength(*note->document()) > NoteItem::MaxStoredLength);

        ArchiveManager archive(path(QStringLiteral("entities.Vesk")));
        QVERIFY(archive.createProject());
        QVERIFY2(archive.saveScene(&scene), qPrintable(archive.lastError()));
        const QList<QJsonObject> records = readLog(archive.operationsLogPath());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("content")).toString(), html);

        CanvasScene reopened;
        ArchiveManager other(path(QStringLiteral("entities.Vesk")));
        QVERIFY(other.loadScene(&reopened));
        QVERIFY(waitForPictures(reopened));
        auto *again = static_cast<NoteItem *>(reopened.itemById(QStringLiteral("{entities}")));
        QCOMPARE(again->document()->toPlainText(), note->document()->toPlainText());
        QVERIFY(other.saveScene(&reopened));
    }

    // A board's notes are read, laid out and painted away from the window
    // as it opens: the open returns before any note's HTML is read, each
    // note shows once measured (what costs past the budget as its text
    // only), and the board saves what it opened, at once and afterwards.
    void notesOpenAwayFromTheWindow_data()
    {
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<bool>("textOnly");
        QTest::addColumn<QString>("shows"); // a line each note shows
        QTest::newRow("forty notes of tables nested six deep that branch")
            << QStringList(40, branchingTables(6)) << true << QStringLiteral("xx");
        QStringList backgrounds;
        for (int tag = 0; tag < 6; ++tag)
            backgrounds << backgroundNote(1448, tag);
        QTest::newRow("notes with backgrounds of 8 MB") << backgrounds << false << QStringLiteral("note ");
        QTest::newRow("marks piled on one letter")
            << QStringList { piledMarks(10, 10000) } << true << QStringLiteral("a") + QString(30, QChar(0x0301));
    }

    void notesOpenAwayFromTheWindow()
    {
        QFETCH(QStringList, notes);
        QFETCH(bool, textOnly);
        QFETCH(QString, shows);
        const QString file = path(QStringLiteral("notes.Vesk"));
        {
            CanvasScene scene;
            for (int index = 0; index < notes.size(); ++index) {
                AddOperation record(
                    QStringLiteral("{note-%1}").arg(index), AddOperation::Note, QPointF(index * 400, 0));
                record.content = notes.at(index);
                QVERIFY(record.apply(&scene));
            }
            ArchiveManager archive(file);
            QVERIFY(archive.createProject());
            QVERIFY2(archive.saveScene(&scene), qPrintable(archive.lastError()));
        }

        CanvasScene scene;
        ArchiveManager archive(file);
        QVERIFY(archive.loadScene(&scene));
        QList<NoteItem *> opened;
        for (int index = 0; index < notes.size(); ++index) {
            auto *note = static_cast<NoteItem *>(scene.itemById(QStringLiteral("{note-%1}").arg(index)));
            QVERIFY(note && note->type() == ItemType::Note);
            QVERIFY2(note->document()->isEmpty(), "a note's HTML was read while the board opened");
            opened << note;
        }
        const auto savedAsOpened = [&]() {
            QVERIFY2(archive.saveScene(&scene), qPrintable(archive.lastError()));
            const QList<QJsonObject> records = readLog(archive.operationsLogPath());
            QCOMPARE(records.size(), notes.size());
            for (int index = 0; index < notes.size(); ++index)
                QCOMPARE(recordOf(records, "id", QStringLiteral("{note-%1}").arg(index)).value("content").toString(),
                    notes.at(index));
        };
        savedAsOpened();

        QVERIFY(waitForPictures(scene));
        for (NoteItem *note : opened) {
            QCOMPARE(tablesOf(note->document()->rootFrame()).isEmpty(), textOnly);
            QVERIFY2(
                note->document()->toPlainText().contains(shows), qPrintable(note->document()->toPlainText().left(80)));
            QVERIFY(NoteText::longestMarkRun(note->document()->toPlainText()) <= NoteText::MaxMarks);
            QVERIFY(note->boundingRect().height() > 0);
        }
        savedAsOpened();
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("project");
        QTest::newRow("container") << QStringLiteral("board.Vesk");
        QTest::newRow("folder") << QStringLiteral("board");
    }

    // Everything a saved board keeps comes back as it was, from a log whose
    // records follow the order rules.
    void roundTrip()
    {
        QFETCH(QString, project);
        const QString photo = writePhoto(QStringLiteral("photo.JPG"), 1);
        const QByteArray photoBytes = readFile(photo);

        CanvasScene scene;
        const Board board = buildBoard(scene, photo);
        scene.commentManager()->setLastThreadIndex(9);
        QVERIFY(id(board.image).isEmpty());

        ArchiveManager archive(path(project));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));

        // Ids for the board's items, kept in the live scene; none for the
        // gizmo, the bubbles or the wheel.
        for (QGraphicsItem *item : { static_cast<QGraphicsItem *>(board.image),
                 static_cast<QGraphicsItem *>(board.group), static_cast<QGraphicsItem *>(board.drawing) })
            QVERIFY(!QUuid::fromString(id(item)).isNull());
        const QList<QGraphicsItem *> all = scene.items();
        for (const QGraphicsItem *item : all) {
            if (item->type() == ItemType::SelectionGizmo || item->type() == ItemType::CommentBubble
                || (item->parentItem() && item->parentItem()->type() == ItemType::SelectionGizmo))
                QVERIFY2(id(item).isEmpty(), qPrintable(QString::number(item->type())));
        }
        QCOMPARE(board.image->assetHash(), sha256(photoBytes));
        const QStringList before = describeBoard(scene);

        const QList<QJsonObject> records = readLog(archive.operationsLogPath());
        QCOMPARE(typesOf(records),
            QStringList(
                { "ADD", "ADD", "ADD", "LINK", "ADD_COMMENT", "ADD_COMMENT", "ADD_COMMENT", "RESOLVE_COMMENT" }));
        QCOMPARE(orderProblem(records), QString());

        const QJsonObject image = recordOf(records, "id", id(board.image));
        QCOMPARE(records.indexOf(image), 2);
        QCOMPARE(image.value("targetId").toString(), id(board.image));
        QCOMPARE(image.value("itemType").toInt(), 0);
        QCOMPARE(image.value("parentId").toString(), id(board.group));
        QCOMPARE(image.value("assetHash").toString(), sha256(photoBytes));
        QCOMPARE(image.value("extension").toString(), QStringLiteral("JPG"));
        QCOMPARE(image.value("format").toString(), QStringLiteral("jpeg"));
        QCOMPARE(image.value("mimeType").toString(), QStringLiteral("image/jpeg"));
        QCOMPARE(image.value("width").toDouble(), board.image->boundingRect().width());
        QVERIFY(image.value("isClipsChildrenToShape").toBool());
        QCOMPARE(image.value("userId").toString(), DeviceId);
        QCOMPARE(image.value("username").toString(), QStringLiteral("LocalUser"));
        QVERIFY(image.value("hasTransform").toBool());
        QCOMPARE(readFile(archive.assetManager()->assetPath(sha256(photoBytes))), photoBytes);

        const QJsonObject note = recordOf(records, "id", id(board.note));
        // A note unchanged since it was filled writes back what it was given.
        QCOMPARE(note.value("content").toString(), QStringLiteral("<p>Hello <b>board</b></p>"));
        QCOMPARE(note.value("rotation").toDouble(), 12.0);
        const QJsonObject group = recordOf(records, "id", id(board.group));
        QCOMPARE(group.value("color").toString(), QStringLiteral("#5a0a78c8"));

        const QJsonObject link = records.at(3);
        QCOMPARE(link.value("sourceNodeId").toString(), id(board.note));
        QCOMPARE(link.value("targetNodeId").toString(), id(board.image));
        QCOMPARE(link.value("targetId").toString(), link.value("id").toString());
        QCOMPARE(link.value("width").toDouble(), 4.0);

        // Roots by time, then the reply, then its resolve with the resolver and time.
        QCOMPARE(records.at(4).value("commentId").toString(), QStringLiteral("{c0000000-0000-0000-0000-000000000001}"));
        QCOMPARE(records.at(4).value("targetId").toString(), id(board.note));
        QCOMPARE(records.at(4).value("userId").toString(), QStringLiteral("author-1"));
        QCOMPARE(records.at(5).value("threadTitle").toString(), QStringLiteral("Palette"));
        QCOMPARE(records.at(6).value("parentId").toString(), QStringLiteral("{c0000000-0000-0000-0000-000000000001}"));
        QCOMPARE(records.at(7).value("userId").toString(), QStringLiteral("author-1"));
        QCOMPARE(records.at(7).value("timestamp").toInteger(), qint64(1700000009000));
        QCOMPARE(records.at(7).value("targetId").toString(), QString());
        QCOMPARE(archive.metadata().lastThreadIndex, 9);

        // A fresh archive of the same path in a fresh scene sees the same board.
        CanvasScene reopened;
        ArchiveManager other(path(project));
        QVERIFY(other.loadScene(&reopened));
        QVERIFY(waitForPictures(reopened));
        QCOMPARE(describeBoard(reopened), before);
        QCOMPARE(reopened.commentManager()->lastThreadIndex(), 9);
        QVERIFY(!reopened.itemById(id(board.drawing))); // drawings are not saved
        QCOMPARE(other.operationManager()->lastSequence(), records.size());
    }

    // What stands on the board but a board file does not keep is told, with
    // why, instead of being left out without a word; the rest is saved.
    void whatIsLeftOutIsTold_data()
    {
        QTest::addColumn<QStringList>("standing"); // beside a note
        QTest::addColumn<QString>("told");
        QTest::newRow("nothing left out") << QStringList() << QString();
        QTest::newRow("a PDF made from a FIFO")
            << QStringList { "fifo.pdf" } << QStringLiteral("a board file does not keep its 1 PDF document");
        QTest::newRow("PDFs, a drawing and a palette")
            << QStringList { "fifo.pdf", "junk.pdf", "drawing", "palette" }
            << QStringLiteral("a board file does not keep its 2 PDF documents, 1 drawing and 1 colour palette");
        QTest::newRow("an SVG picture") << QStringList { "svg" }
                                        << QStringLiteral("a board file does not keep its 1 SVG picture");
        QTest::newRow("pictures still being fetched, and a PDF")
            << QStringList { "fetching", "fetching", "fifo.pdf" }
            << QStringLiteral("a board file does not keep its 1 PDF document; 2 pictures still being fetched are not "
                              "in it yet");
    }

    void whatIsLeftOutIsTold()
    {
        QFETCH(QStringList, standing);
        QFETCH(QString, told);
        CanvasScene scene;
        scene.addNote(QPointF(0, 0), QStringLiteral("kept"));
        std::vector<std::unique_ptr<UnansweredFifo>> fifos;
        for (const QString &kind : std::as_const(standing)) {
            QGraphicsItem *item = nullptr;
            if (kind.endsWith(QLatin1String(".pdf"))) {
                const QString file = path(QStringLiteral("%1-%2").arg(fifos.size()).arg(kind));
                if (kind.startsWith(QLatin1String("fifo")))
                    fifos.push_back(std::make_unique<UnansweredFifo>(file));
                else
                    QVERIFY(writeFile(file, "not a PDF"));
                auto *pdf = new PDFItem(file);
                QTRY_VERIFY(pdf->isRendered());
                item = pdf;
            } else if (kind == QLatin1String("drawing")) {
                item = new DrawingItem();
            } else if (kind == QLatin1String("palette")) {
                auto *image = new ImageItem(QPixmap::fromImage(noiseImage(3)));
                scene.addItem(image);
                item = new PaletteItem(image, { Qt::red, Qt::blue }, image);
            } else if (kind == QLatin1String("svg")) {
                item = new QGraphicsSvgItem();
            } else {
                auto *placeholder = new ImageItem(QString(), QString());
                placeholder->setLoading(true);
                item = placeholder;
            }
            if (!item->scene())
                scene.addItem(item);
        }

        ArchiveManager archive(path(QStringLiteral("board.vesk")));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));
        QCOMPARE(archive.leftOut(), told);
        const QList<QJsonObject> records = readLog(archive.operationsLogPath());
        int notes = 0;
        for (const QJsonObject &record : records)
            notes += record.value("itemType").toInt() == AddOperation::Note ? 1 : 0;
        QCOMPARE(notes, 1);
    }

    void emptyBoard()
    {
        CanvasScene scene;
        scene.commentManager()->setLastThreadIndex(7);
        ArchiveManager archive(path(QStringLiteral("p")));
        QVERIFY(archive.createProject());
        writeFile(archive.operationsLogPath(), "old content\n");
        QVERIFY(archive.saveScene(&scene));
        QVERIFY(QFileInfo(archive.operationsLogPath()).isFile());
        QCOMPARE(readFile(archive.operationsLogPath()), QByteArray());
        const QJsonObject manifest = QJsonDocument::fromJson(readFile(archive.manifestPath())).object();
        QCOMPARE(manifest.value("lastThreadIndex").toInt(), 7);
        QVERIFY(!archive.saveScene(nullptr));
    }

    void imageFormats_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("encoder");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("mimeType");
        QTest::newRow("pasted") << QString() << QByteArray("PNG") << "png"
                                << "png"
                                << "image/png";
        QTest::newRow("JPG in capitals") << "a.JPG" << QByteArray("JPEG") << "JPG"
                                         << "jpeg"
                                         << "image/jpeg";
        QTest::newRow("jpeg") << "a.jpeg" << QByteArray("JPEG") << "jpeg"
                              << "jpeg"
                              << "image/jpeg";
        QTest::newRow("gif") << "a.gif" << QByteArray("gif by hand") << "gif"
                             << "gif"
                             << "image/gif";
        QTest::newRow("webp") << "a.webp" << QByteArray("WEBP") << "webp"
                              << "webp"
                              << "application/octet-stream";
        QTest::newRow("no suffix") << "picture" << QByteArray("PNG") << ""
                                   << ""
                                   << "application/octet-stream";
    }

    // A file's bytes are stored exactly as they are, with the format its
    // suffix gives; a picture without a file is stored as PNG.
    void imageFormats()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, encoder);
        const QImage picture = noiseImage(3);
        // Qt writes no GIF: a one-pixel one, byte by byte.
        const QByteArray bytes = encoder == "gif by hand"
            ? QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                         "\x00\x02\x02\x44\x01\x00;",
                35)
            : encode(picture, encoder.constData());
        QVERIFY(!bytes.isEmpty());

        CanvasScene scene;
        ImageItem *image = nullptr;
        if (file.isEmpty()) {
            image = new ImageItem(QPixmap::fromImage(picture));
        } else {
            QVERIFY(writeFile(path(file), bytes));
            image = new ImageItem(path(file), QString());
        }
        scene.addItem(image);
        ArchiveManager archive(path(QStringLiteral("p")));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));
        const QList<QJsonObject> records = readLog(archive.operationsLogPath());
        QCOMPARE(records.size(), 1);
        const QJsonObject record = records.first();
        QTEST(record.value("extension").toString(), "extension");
        QTEST(record.value("format").toString(), "format");
        QTEST(record.value("mimeType").toString(), "mimeType");
        const QByteArray stored = readFile(archive.assetManager()->assetPath(record.value("assetHash").toString()));
        if (file.isEmpty())
            QCOMPARE(QImage::fromData(stored, "PNG").convertToFormat(QImage::Format_RGB32), picture);
        else
            QCOMPARE(stored, bytes);
        QCOMPARE(image->assetHash(), sha256(stored));
    }

    // Nothing changed: no asset is stored, read or encoded again (the photo's
    // file may even be gone); the ADD records keep their ids, the LINK and
    // comment records get new ones.
    void secondSaveStoresNothingNew()
    {
        const QString photo = writePhoto(QStringLiteral("photo.jpg"), 2);
        CanvasScene scene;
        const Board board = buildBoard(scene, photo);
        auto *pasted = new ImageItem(QPixmap::fromImage(noiseImage(4)));
        scene.addItem(pasted);

        ArchiveManager archive(path(QStringLiteral("board.vesk")));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));
        const QStringList assets = assetFiles(archive.assetsPath());
        QCOMPARE(assets.size(), 2);
        // Dated long ago: a rewrite would show as a new time.
        const QDateTime stamp(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
        for (const QString &asset : assets) {
            QFile file(archive.assetsPath() + QLatin1Char('/') + asset);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        const QList<QJsonObject> first = readLog(archive.operationsLogPath());

        QVERIFY(QFile::remove(photo));
        // A change that is not a picture's: the log is written again.
        board.note->moveBy(5, 0);
        MessageCapture messages;
        QVERIFY(archive.saveScene(&scene));
        QVERIFY(!messages.contains(QStringLiteral("Serialized in-memory pixmap")));
        QCOMPARE(assetFiles(archive.assetsPath()), assets);
        for (const QString &asset : assets)
            QCOMPARE(QFileInfo(archive.assetsPath() + QLatin1Char('/') + asset).lastModified(), stamp);

        const QList<QJsonObject> second = readLog(archive.operationsLogPath());
        QCOMPARE(typesOf(second), typesOf(first));
        for (int i = 0; i < first.size(); ++i) {
            const bool add = first.at(i).value("type").toString() == QLatin1String("ADD");
            QCOMPARE(second.at(i).value("id") == first.at(i).value("id"), add);
            if (add)
                QCOMPARE(second.at(i).value("assetHash"), first.at(i).value("assetHash"));
        }
    }

    // Duplicates of one asset (decoded once), clones and pictures with equal
    // pixels all end in one stored asset each.
    void duplicatesShareOneAsset()
    {
        const QString photo = writePhoto(QStringLiteral("photo.jpg"), 5);
        const QString hash = sha256(readFile(photo));
        {
            CanvasScene scene;
            scene.addItem(new ImageItem(photo, QString()));
            ArchiveManager archive(path(QStringLiteral("p")));
            QVERIFY(archive.createProject());
            QVERIFY(archive.saveScene(&scene));
            // A second record of the same asset, as another save or a peer writes it.
            QJsonObject copy = readLog(archive.operationsLogPath()).first();
            copy.insert("id", "{dup}");
            copy.insert("targetId", "{dup}");
            copy.insert("x", 500);
            QFile log(archive.operationsLogPath());
            QVERIFY(log.open(QIODevice::Append));
            log.write(QJsonDocument(copy).toJson(QJsonDocument::Compact) + '\n');
        }
        QVERIFY(QFile::remove(photo));

        CanvasScene scene;
        ArchiveManager archive(path(QStringLiteral("p")));
        QVERIFY(archive.loadScene(&scene));
        QVERIFY(waitForPictures(scene));
        auto *fromCache = static_cast<ImageItem *>(scene.itemById(QStringLiteral("{dup}")));
        QVERIFY(fromCache);
        QCOMPARE(fromCache->assetHash(), hash);
        QVERIFY(fromCache->showsPicture());
        ImageItem *clone = fromCache->clone();
        scene.addItem(clone);
        const QImage same = noiseImage(6);
        scene.addItem(new ImageItem(QPixmap::fromImage(same)));
        scene.addItem(new ImageItem(QPixmap::fromImage(same)));

        MessageCapture messages;
        QVERIFY(archive.saveScene(&scene));
        const QList<QJsonObject> records = readLog(archive.operationsLogPath());
        QCOMPARE(records.size(), 5);
        QStringList hashes;
        for (const QJsonObject &record : records)
            hashes.append(record.value("assetHash").toString());
        QCOMPARE(hashes.count(hash), 3);
        hashes.removeAll(hash);
        QCOMPARE(hashes.size(), 2);
        QCOMPARE(hashes.first(), hashes.last());
        QCOMPARE(assetFiles(archive.assetsPath()).size(), 2);
        QCOMPARE(messages.count(QStringLiteral("ArchiveManager: Serialized in-memory pixmap")), 2);
        QCOMPARE(recordOf(records, "id", id(clone)).value("format").toString(), QStringLiteral("jpeg"));
    }

    // An image whose asset is missing shows an error picture, yet is saved
    // under its hash and format again: never as a new PNG of what it shows.
    void missingAssetKeepsItsHash()
    {
        const QString hash = sha256("bytes that were never stored");
        ArchiveManager archive(path(QStringLiteral("p")));
        QVERIFY(archive.createProject());
        AddOperation add(QStringLiteral("{lost}"), AddOperation::Image, QPointF(10, 20));
        add.assetHash = hash;
        add.format = QStringLiteral("jpeg");
        AddOperation twin = add;
        twin.id = twin.targetId = QStringLiteral("{twin}");
        add.id = add.targetId;
        writeFile(archive.operationsLogPath(), (add.toLogLine() + '\n' + twin.toLogLine() + '\n').toUtf8());

        CanvasScene scene;
        QVERIFY(archive.loadScene(&scene));
        QVERIFY(waitForPictures(scene));
        auto *lost = static_cast<ImageItem *>(scene.itemById(QStringLiteral("{lost}")));
        QVERIFY(lost && scene.itemById(QStringLiteral("{twin}")));
        QVERIFY(!lost->pixmap().isNull()); // the error picture
        QVERIFY(archive.assetManager()->cachedPixmap(hash).isNull()); // not cached as the asset

        MessageCapture messages;
        QVERIFY(archive.saveScene(&scene));
        QCOMPARE(messages.count(QStringLiteral("ArchiveManager: Asset missing, keeping its hash:")), 2);
        const QList<QJsonObject> records = readLog(archive.operationsLogPath());
        QCOMPARE(records.size(), 2);
        for (const QJsonObject &record : records) {
            QCOMPARE(record.value("assetHash").toString(), hash);
            QCOMPARE(record.value("format").toString(), QStringLiteral("jpeg"));
            QCOMPARE(record.value("mimeType").toString(), QStringLiteral("image/jpeg"));
        }
        QCOMPARE(assetFiles(archive.assetsPath()), QStringList());
    }

    // A flipped picture is saved as it shows, and so is a copy of it: both
    // reopen flipped, while the image that still shows the file stays as it was.
    void flippedPicturesAreSavedFlipped()
    {
        QImage halves(40, 20, QImage::Format_RGB32);
        halves.fill(Qt::red);
        for (int y = 0; y < 20; ++y) {
            for (int x = 20; x < 40; ++x)
                halves.setPixel(x, y, qRgb(0, 0, 255));
        }
        const QString file = path(QStringLiteral("halves.png"));
        QVERIFY(halves.save(file));
        const QImage mirrored = halves.mirrored(true, false);

        CanvasScene scene;
        const auto add = [&](ImageItem *image, const QString &name) {
            image->setData(ItemIdKey, name);
            scene.addItem(image);
            return image;
        };
        add(new ImageItem(file, QString()), QStringLiteral("{plain}"));
        ImageItem *flipped = add(new ImageItem(file, QString()), QStringLiteral("{flipped}"));
        ArchiveManager archive(path(QStringLiteral("board.vesk")));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));
        flipped->flipHorizontal();
        add(flipped->clone(), QStringLiteral("{copy}"));
        QVERIFY(archive.saveScene(&scene));

        CanvasScene reopened;
        ArchiveManager other(path(QStringLiteral("board.vesk")));
        QVERIFY(other.loadScene(&reopened));
        QVERIFY(waitForPictures(reopened));
        const auto shown = [&](const QString &name) {
            auto *image = static_cast<ImageItem *>(reopened.itemById(name));
            return image ? image->pixmap().toImage().convertToFormat(QImage::Format_RGB32) : QImage();
        };
        QCOMPARE(shown(QStringLiteral("{plain}")), halves);
        QCOMPARE(shown(QStringLiteral("{flipped}")), mirrored);
        QCOMPARE(shown(QStringLiteral("{copy}")), mirrored);
    }

    // A save after the picture memory let pictures go keeps every one of
    // them whole: a file's own bytes, and the pictures no file holds (a
    // flipped one, one handed over in memory) made again off the GUI
    // thread and stored as PNG.
    void aSaveAfterPicturesWereLetGoKeepsEveryPicture()
    {
        const QSize size(96, 64);
        QList<QImage> pictures;
        QStringList files;
        for (int i = 0; i < 4; ++i) {
            pictures.append(noiseImage(i + 11, size));
            files.append(path(QStringLiteral("p%1.png").arg(i)));
            QVERIFY(pictures.last().save(files.last()));
        }
        CanvasScene scene;
        const auto add = [&](ImageItem *image, const QString &name) {
            image->setData(ItemIdKey, name);
            scene.addItem(image);
            return image;
        };
        ImageItem *plain = add(new ImageItem(files.at(0), QString()), QStringLiteral("{plain}"));
        ImageItem *flippedBefore = add(new ImageItem(files.at(1), QString()), QStringLiteral("{flippedBefore}"));
        flippedBefore->flipVertical();
        ImageItem *flippedAfter = add(new ImageItem(files.at(2), QString()), QStringLiteral("{flippedAfter}"));
        ImageItem *inMemory = add(new ImageItem(QPixmap::fromImage(pictures.at(3))), QStringLiteral("{inMemory}"));
        const QList<ImageItem *> images { plain, flippedBefore, flippedAfter, inMemory };
        {
            // The picture of no file is written aside before it goes; the
            // pictures of files arrive (however slowly they are read) while
            // the memory is still this tight, and go as well.
            Fixture::PictureMemoryCapacity tight(1);
            QVERIFY(waitForPictures(scene));
            QTRY_VERIFY_WITH_TIMEOUT(std::none_of(images.cbegin(), images.cend(),
                                         [](const ImageItem *image) { return image->holdsFullPicture(); }),
                60000);
        }
        flippedAfter->flipHorizontal();
        QVERIFY(!flippedAfter->holdsFullPicture());

        ArchiveManager archive(path(QStringLiteral("board.vesk")));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));
        QVERIFY(archive.assetManager()->hasAsset(sha256(readFile(files.at(0)))));

        CanvasScene reopened;
        ArchiveManager other(path(QStringLiteral("board.vesk")));
        QVERIFY(other.loadScene(&reopened));
        QVERIFY(waitForPictures(reopened));
        const auto shown = [&](const QString &name) {
            auto *image = static_cast<ImageItem *>(reopened.itemById(name));
            return image ? image->pixmap().toImage().convertToFormat(QImage::Format_RGB32) : QImage();
        };
        QCOMPARE(shown(QStringLiteral("{plain}")), pictures.at(0));
        QCOMPARE(shown(QStringLiteral("{flippedBefore}")), pictures.at(1).mirrored(false, true));
        QCOMPARE(shown(QStringLiteral("{flippedAfter}")), pictures.at(2).mirrored(true, false));
        QCOMPARE(shown(QStringLiteral("{inMemory}")), pictures.at(3));
        // Nothing was made again for the board itself meanwhile.
        for (const ImageItem *image : images)
            QVERIFY(!image->holdsFullPicture());
    }

    void aPictureLetGoKeepsWhatItsFileHeld_data()
    {
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("kept");
        for (const bool pasted : { false, true }) {
            const char *how = pasted ? "pasted, " : "read at once, ";
            QTest::addRow("%sfile deleted after the picture was let go", how) << pasted << "delete"
                                                                              << "bytes";
            QTest::addRow("%sfile renamed after the picture was let go", how) << pasted << "rename"
                                                                              << "bytes";
            QTest::addRow("%sfile overwritten after the picture was let go", how) << pasted << "overwrite"
                                                                                  << "bytes";
            QTest::addRow("%sfile and the copy kept aside both gone", how) << pasted << "deleteBoth"
                                                                           << "size";
        }
        // Read at once, the file's bytes are kept aside only when the picture
        // is to be let go: a file changed before that is not what it showed.
        QTest::newRow("read at once, file overwritten before the picture was let go") << false << "overwriteFirst"
                                                                                      << "pixels";
    }

    // A picture pasted from a file outside the board, let go by the picture
    // memory before the first save, and then its file deleted, renamed or
    // overwritten: the save writes the bytes the file held when the picture
    // was read (kept aside before the picture was let go), never the file's
    // new content and never nothing. A file that changed before the picture
    // could be let go leaves it saved as shown; where nothing holds the
    // picture whole any more, the copy shown is saved at the picture's size,
    // with a warning. The board reopens with every picture.
    void aPictureLetGoKeepsWhatItsFileHeld()
    {
        QFETCH(bool, pasted);
        QFETCH(QString, change);
        QFETCH(QString, kept);
        const QString photo = path(QStringLiteral("photo.jpg"));
        writeFile(photo, jpegBytes(21, QSize(160, 120)));
        const QByteArray jpeg = readFile(photo);
        CanvasScene scene;
        // Pasted: a placeholder whose picture the loader reads off the GUI
        // thread. Otherwise read here and now.
        ImageItem *image = pasted ? ImageItem::placeholder(photo, QSizeF(160, 120)) : new ImageItem(photo, QString());
        image->setData(ItemIdKey, QStringLiteral("{photo}"));
        scene.addItem(image);
        if (pasted) {
            scene.pendingPictures()->expect(image, photo, QString(), photo);
            QVERIFY(waitForPictures(scene));
        }
        const QImage shown = image->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(!shown.isNull());
        const auto overwrite = [&]() { writeFile(photo, jpegBytes(22, QSize(200, 100))); };
        if (change == QLatin1String("overwriteFirst"))
            overwrite();
        {
            Fixture::PictureMemoryCapacity tight(1);
            QTRY_VERIFY(!image->holdsFullPicture());
        }
        if (change == QLatin1String("delete") || change == QLatin1String("deleteBoth"))
            QVERIFY(QFile::remove(photo));
        else if (change == QLatin1String("rename"))
            QVERIFY(QFile::rename(photo, path(QStringLiteral("renamed.jpg"))));
        else if (change == QLatin1String("overwrite"))
            overwrite();
        if (change == QLatin1String("deleteBoth"))
            QVERIFY(QFile::remove(image->heldPicture()->spillFile()));

        MessageCapture messages;
        ArchiveManager archive(path(QStringLiteral("board.vesk")));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));
        const QString saved = readLog(archive.operationsLogPath()).first().value("assetHash").toString();
        QVERIFY(AssetManager::isValidHash(saved));
        if (kept == QLatin1String("bytes")) {
            QCOMPARE(saved, sha256(jpeg));
            QCOMPARE(readFile(archive.assetManager()->assetPath(saved)), jpeg);
        } else {
            QVERIFY(saved != sha256(jpeg));
            QVERIFY(saved != sha256(readFile(photo)));
        }
        if (kept == QLatin1String("size"))
            QVERIFY(messages.contains(QStringLiteral("cannot be made again in full")));

        CanvasScene reopened;
        ArchiveManager other(path(QStringLiteral("board.vesk")));
        QVERIFY(other.loadScene(&reopened));
        QVERIFY(waitForPictures(reopened));
        auto *back = static_cast<ImageItem *>(reopened.itemById(QStringLiteral("{photo}")));
        QVERIFY(back && back->showsPicture());
        QCOMPARE(back->pictureSize(), shown.size());
        if (kept != QLatin1String("size"))
            QCOMPARE(back->pixmap().toImage().convertToFormat(QImage::Format_RGB32), shown);
    }

    void aPlaceholderFlippedBeforeItsPictureCameIsSavedFlipped_data()
    {
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<int>("flips");
        QTest::newRow("file, flipped") << false << 1;
        QTest::newRow("file, flipped back") << false << 2;
        QTest::newRow("pasted bytes, flipped") << true << 1;
    }

    // A picture still on its way (its file or the bytes it was pasted as
    // waiting to be decoded), flipped: the flip is kept for the picture and
    // nothing is decoded for it, and a save meanwhile makes the flipped
    // picture on the save's own thread, as the same flip made to the picture
    // once arrived would be saved. The image arrives flipped, names the
    // asset it was saved as, and the board reopens with the flipped picture.
    void aPlaceholderFlippedBeforeItsPictureCameIsSavedFlipped()
    {
        QFETCH(bool, pasted);
        QFETCH(int, flips);
        QImage picture(60, 30, QImage::Format_RGB32);
        picture.fill(Qt::white);
        picture.setPixel(0, 0, qRgb(200, 0, 0));
        picture.setPixel(59, 29, qRgb(0, 0, 200));
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
        const QString photo = path(QStringLiteral("photo.png"));
        QVERIFY(writeFile(photo, png));
        const QImage shown = flips % 2 ? picture.mirrored(true, false) : picture;

        CanvasScene scene;
        ImageItem *image = nullptr;
        ArchiveManager archive(path(QStringLiteral("board.vesk")));
        QVERIFY(archive.createProject());
        {
            Fixture::DecodeBudgetHold held;
            image
                = pasted ? ImageItem::placeholder(png, QSizeF(60, 30)) : ImageItem::placeholder(photo, QSizeF(60, 30));
            image->setData(ItemIdKey, QStringLiteral("{photo}"));
            scene.addItem(image);
            if (pasted)
                scene.pendingPictures()->expectEncoded(image, png);
            else
                scene.pendingPictures()->expect(image, photo, QString(), photo);
            for (int i = 0; i < flips; ++i)
                image->flipHorizontal();
            QVERIFY(image->isPicturePending());
            QVERIFY(image->imagePath().isEmpty());
            QVERIFY(archive.saveScene(&scene));
            QVERIFY(image->isPicturePending());
        }
        const QString saved = readLog(archive.operationsLogPath()).first().value("assetHash").toString();
        QVERIFY(AssetManager::isValidHash(saved));
        if (flips % 2)
            QVERIFY(saved != sha256(png));
        QVERIFY(waitForPictures(scene));
        QCOMPARE(image->pixmap().toImage().convertToFormat(QImage::Format_RGB32), shown);
        QVERIFY(image->imagePath().isEmpty());
        QCOMPARE(image->assetHash(), saved);

        CanvasScene reopened;
        ArchiveManager other(path(QStringLiteral("board.vesk")));
        QVERIFY(other.loadScene(&reopened));
        QVERIFY(waitForPictures(reopened));
        auto *back = static_cast<ImageItem *>(reopened.itemById(QStringLiteral("{photo}")));
        QVERIFY(back && back->showsPicture());
        QCOMPARE(back->pixmap().toImage().convertToFormat(QImage::Format_RGB32), shown);
    }

    void lostAssetsAreNotLost_data()
    {
        QTest::addColumn<QString>("project");
        QTest::newRow("the container still holds the original") << QStringLiteral("board.vesk");
        QTest::newRow("only the picture shown is left") << QStringLiteral("board");
    }

    // The working copy loses an asset while the board is open (systems clean
    // old temporary files): the save takes the original bytes from the
    // container, or where nothing holds them any more, the picture as it is
    // shown. Either way the board reopens with the picture.
    void lostAssetsAreNotLost()
    {
        QFETCH(QString, project);
        const QString photo = writePhoto(QStringLiteral("photo.jpg"), 11);
        const QByteArray jpeg = readFile(photo);
        const QString hash = sha256(jpeg);
        {
            CanvasScene scene;
            scene.addItem(new ImageItem(photo, QString()));
            ArchiveManager archive(path(project));
            QVERIFY(archive.createProject());
            QVERIFY(archive.saveScene(&scene));
        }
        QVERIFY(QFile::remove(photo));

        CanvasScene scene;
        ArchiveManager archive(path(project));
        QVERIFY(archive.loadScene(&scene));
        QVERIFY(waitForPictures(scene));
        ImageItem *image = nullptr;
        const QList<QGraphicsItem *> items = scene.items();
        for (QGraphicsItem *item : items) {
            if (item->type() == ItemType::Image)
                image = static_cast<ImageItem *>(item);
        }
        QVERIFY(image && image->showsPicture());
        const QImage picture = image->pixmap().toImage();
        QVERIFY(QFile::remove(archive.assetManager()->assetPath(hash)));

        MessageCapture messages;
        QVERIFY(archive.saveScene(&scene));
        const QString saved = readLog(archive.operationsLogPath()).first().value("assetHash").toString();
        if (archive.isContainerProject()) {
            QCOMPARE(saved, hash);
            QCOMPARE(readFile(archive.assetManager()->assetPath(hash)), jpeg);
        } else {
            QVERIFY(saved != hash);
            QVERIFY(messages.contains(QStringLiteral("ArchiveManager: Asset missing everywhere")));
            QCOMPARE(image->assetHash(), saved);
        }

        CanvasScene reopened;
        ArchiveManager other(path(project));
        QVERIFY(other.loadScene(&reopened));
        QVERIFY(waitForPictures(reopened));
        auto *back = static_cast<ImageItem *>(reopened.itemById(id(image)));
        QVERIFY(back && back->showsPicture());
        QCOMPARE(back->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            picture.convertToFormat(QImage::Format_RGB32));
    }

    // Storing an asset or writing the container fails: false, and every file
    // of the project, the working copy's included, is as it was: the assets
    // this save stored are taken back, the previous log and manifest put back.
    void failedSaveKeepsThePreviousFiles()
    {
        CanvasScene scene;
        scene.addItem(new ImageItem(QPixmap::fromImage(noiseImage(7, QSize(64, 64)))));
        ArchiveManager archive(path(QStringLiteral("board.vesk")));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));
        const QByteArray container = readFile(archive.containerPath());
        const QByteArray log = readFile(archive.operationsLogPath());
        const QMap<QString, QByteArray> files = projectFiles(archive);
        const ProjectMetadata metadata = archive.metadata();

        // A full disk while the new picture is stored.
        auto *big = new ImageItem(QPixmap::fromImage(noiseImage(8, QSize(256, 256))));
        scene.addItem(big);
        {
            MessageCapture messages;
            FileSizeLimit full(32 * 1024);
            QVERIFY(!archive.saveScene(&scene));
            QVERIFY(messages.contains(QStringLiteral("ArchiveManager: Save FAILED")));
        }
        QCOMPARE(readFile(archive.containerPath()), container);
        QCOMPARE(readFile(archive.operationsLogPath()), log);
        QCOMPARE(projectFiles(archive), files);

        // Every file fits, the container does not (its last bytes wait in
        // the file's buffer until the commit). The new picture had been
        // stored, the log and the manifest written: all taken back.
        delete big;
        auto *another = new ImageItem(QPixmap::fromImage(noiseImage(9, QSize(16, 16))));
        scene.addItem(another);
        scene.addItem(new NoteItem(QStringLiteral("one more")));
        {
            MessageCapture messages;
            FileSizeLimit full(rlim_t(container.size()));
            QVERIFY(!archive.saveScene(&scene));
            QVERIFY(messages.contains(QStringLiteral("ArchiveManager: Failed to write container:")));
        }
        QCOMPARE(readFile(archive.containerPath()), container);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList { "board.vesk" });
        QCOMPARE(projectFiles(archive), files);
        QCOMPARE(archive.metadata(), metadata);
        QVERIFY(another->assetHash().isEmpty());

        QVERIFY(archive.saveScene(&scene));
        QCOMPARE(typesOf(readLog(archive.operationsLogPath())), QStringList({ "ADD", "ADD", "ADD" }));
        QVERIFY(readFile(archive.containerPath()) != container);
        QVERIFY(!another->assetHash().isEmpty());
    }

    void refusedSaveChangesNothing_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("kind");
        QTest::newRow("container, long note") << QStringLiteral("board.vesk") << QStringLiteral("note");
        QTest::newRow("container, long comment") << QStringLiteral("board.vesk") << QStringLiteral("comment");
        QTest::newRow("container, huge picture") << QStringLiteral("board.vesk") << QStringLiteral("image");
        QTest::newRow("folder, long note") << QStringLiteral("board") << QStringLiteral("note");
    }

    // A board that the next open could not read back whole is not saved at
    // all: log, manifest, assets and container stay byte for byte (the new
    // picture beside the culprit is not stored either), and the warning
    // names the item. Without the culprit the same board saves and opens.
    void refusedSaveChangesNothing()
    {
        QFETCH(QString, project);
        QFETCH(QString, kind);
        CanvasScene scene;
        auto *small = new NoteItem(QStringLiteral("small"));
        scene.addItem(small);
        scene.addItem(new ImageItem(QPixmap::fromImage(noiseImage(3))));
        ArchiveManager archive(path(project));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));
        const QMap<QString, QByteArray> before = projectFiles(archive);
        QCOMPARE(typesOf(readLog(archive.operationsLogPath())), QStringList({ "ADD", "ADD" }));

        auto *fresh = new ImageItem(QPixmap::fromImage(noiseImage(4)));
        scene.addItem(fresh);
        scene.addItem(new LinkItem(small, fresh));
        const QString culprit = QStringLiteral("{culprit}");
        QGraphicsItem *item = nullptr;
        if (kind == QLatin1String("note")) {
            auto *huge = new NoteItem(QString());
            huge->fillFromHtml(
                QStringLiteral("<p>%1</p>").arg(QString(ProjectLimits::MaxLogLineLength, QLatin1Char('x'))));
            item = huge;
        } else if (kind == QLatin1String("image")) {
            // A photo file larger than a container entry may be (sparse: no real bytes).
            const QString giant = path(QStringLiteral("giant.png"));
            QFile file(giant);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(ProjectLimits().maxEntrySize + 1));
            file.close();
            item = new ImageItem(giant, QString());
        } else {
            AddCommentOperation root;
            root.commentId = culprit;
            root.targetId = QStringLiteral("BOARD");
            root.content = QString(ProjectLimits::MaxLogLineLength, QLatin1Char('c'));
            root.apply(&scene);
        }
        if (item) {
            item->setData(ItemIdKey, culprit);
            scene.addItem(item);
        }

        {
            MessageCapture messages;
            QVERIFY(!archive.saveScene(&scene));
            QCOMPARE(messages.count(QStringLiteral("ArchiveManager: Cannot save %1 %2").arg(kind, culprit)), 1);
            QVERIFY(messages.contains(QStringLiteral("ArchiveManager: Save refused, nothing was written")));
        }
        // The user is told which item it is by what they see of it.
        if (kind == QLatin1String("note")) {
            QCOMPARE(archive.lastError(),
                QStringLiteral("1 item cannot be saved: note \u201c%1\u2026\u201d (%2)")
                    .arg(QString(39, QLatin1Char('x')), culprit));
        } else if (kind == QLatin1String("image")) {
            QCOMPARE(archive.lastError(),
                QStringLiteral("1 item cannot be saved: image \u201cgiant.png\u201d (%1)").arg(culprit));
        }
        QCOMPARE(projectFiles(archive), before);
        QVERIFY(fresh->assetHash().isEmpty());

        if (item)
            delete item;
        else
            scene.commentManager()->removeComment(culprit);
        QVERIFY(archive.saveScene(&scene));
        QCOMPARE(typesOf(readLog(archive.operationsLogPath())), QStringList({ "ADD", "ADD", "ADD", "LINK" }));
        CanvasScene reopened;
        ArchiveManager other(path(project));
        QVERIFY(other.loadScene(&reopened));
        QVERIFY(waitForPictures(reopened));
        QCOMPARE(describeBoard(reopened), describeBoard(scene));
    }

    // The writer's limit is the reader's: a comment whose record fills a log
    // line exactly is saved and read back whole; one character more and the
    // save is refused, leaving the project as it was.
    void theWritersLimitIsTheReadersLimit()
    {
        AddCommentOperation comment;
        comment.commentId = QStringLiteral("{edge}");
        comment.targetId = QStringLiteral("BOARD");
        comment.timestamp = 1700000000000;
        CanvasScene scene;
        comment.apply(&scene);
        AddCommentOperation measured
            = AddCommentOperation::fromComment(*scene.commentManager()->comment(comment.commentId));
        measured.sequence = 1;
        const int room = ProjectLimits::MaxLogLineLength - int(measured.toLogLine().size());
        scene.commentManager()->comment(comment.commentId)->content = QString(room, QLatin1Char('e'));

        ArchiveManager archive(path(QStringLiteral("edge.vesk")));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));
        QCOMPARE(readLog(archive.operationsLogPath()).size(), 1);
        CanvasScene reopened;
        ArchiveManager other(path(QStringLiteral("edge.vesk")));
        QVERIFY(other.loadScene(&reopened));
        QVERIFY(waitForPictures(reopened));
        QCOMPARE(reopened.commentManager()->comment(comment.commentId)->content.size(), room);

        const QMap<QString, QByteArray> before = projectFiles(archive);
        scene.commentManager()->comment(comment.commentId)->content += QLatin1Char('e');
        QVERIFY(!archive.saveScene(&scene));
        QCOMPARE(projectFiles(archive), before);
    }

    // A board with more items than an open reads is not saved: the save
    // says why and the project stays byte for byte; at the ceiling it saves.
    void boardPastTheItemCeilingIsNotSaved()
    {
        CanvasScene scene;
        scene.setItemIndexMethod(QGraphicsScene::NoIndex);
        scene.addItem(new GroupItem());
        ArchiveManager archive(path(QStringLiteral("ceiling.vesk")));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));
        const QMap<QString, QByteArray> before = projectFiles(archive);

        QGraphicsItem *extra = nullptr;
        for (int i = 1; i <= ProjectLimits::MaxItemCount; ++i) {
            extra = new GroupItem();
            scene.addItem(extra);
        }
        {
            MessageCapture messages;
            QVERIFY(!archive.saveScene(&scene));
            QCOMPARE(messages.warningCount(QStringLiteral("ArchiveManager: Save refused, nothing was written")), 1);
        }
        QVERIFY2(archive.lastError().contains(QStringLiteral("more than a Vesk board may")),
            qPrintable(archive.lastError()));
        QCOMPARE(projectFiles(archive), before);

        delete extra;
        QVERIFY(archive.saveScene(&scene));
        QCOMPARE(readLog(archive.operationsLogPath()).size(), ProjectLimits::MaxItemCount);
    }

    void loadFailuresLeaveTheBoard_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("warning");
        QTest::newRow("folder never saved") << "never" << QByteArray() << "[LOAD] Operation log open FAILED";
        QTest::newRow("folder without manifest") << "empty" << QByteArray() << "[LOAD] Manifest open FAILED";
        QTest::newRow("missing container") << "missing.vesk" << QByteArray() << "[LOAD] Unpack FAILED";
        QTest::newRow("bad magic") << "bad.vesk" << QByteArray("not a container at all") << "[LOAD] Unpack FAILED";
        QTest::newRow("truncated container") << "cut.vesk" << QByteArray("cut") << "[LOAD] Unpack FAILED";
        QTest::newRow("container without log")
            << "nolog.vesk" << QByteArray("nolog") << "[LOAD] Operation log open FAILED";
    }

    // Every way a load fails comes before the board is touched: the items,
    // the comments and the store hooks stay as they were.
    void loadFailuresLeaveTheBoard()
    {
        QFETCH(QString, project);
        QFETCH(QByteArray, content);
        QFETCH(QString, warning);
        const QString target = path(project);
        if (project == QLatin1String("never")) {
            QVERIFY(ArchiveManager(target).createProject());
        } else if (content == "cut") {
            CanvasScene saved;
            buildBoard(saved, writePhoto(QStringLiteral("p.jpg"), 10));
            ArchiveManager archive(target);
            QVERIFY(archive.createProject());
            QVERIFY(archive.saveScene(&saved));
            const QByteArray whole = readFile(target);
            writeFile(target, whole.left(whole.size() - 10));
        } else if (content == "nolog") {
            // A manifest and no log entry at all.
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QDataStream out(&file);
            out.setVersion(QDataStream::Qt_6_0);
            out << QStringLiteral("VESK-V1") << qint32(1) << QStringLiteral("manifest.json") << QByteArray("{}");
        } else if (!content.isEmpty()) {
            writeFile(target, content);
        }

        CanvasScene scene;
        buildBoard(scene, writePhoto(QStringLiteral("shown.jpg"), 11));
        scene.setAssetPathResolver([](const QString &) { return QStringLiteral("/previous/store"); });
        const QStringList before = describeBoard(scene);

        ArchiveManager archive(target);
        MessageCapture messages;
        QVERIFY(!archive.loadScene(&scene));
        QVERIFY2(messages.contains(warning), qPrintable(messages.lines().join('\n')));
        QCOMPARE(describeBoard(scene), before);
        QCOMPARE(scene.resolveAssetPath(QString(64, QLatin1Char('a'))), QStringLiteral("/previous/store"));
        QVERIFY(scene.selectionGizmo());
    }

    // The hooks a load installs reach this archive's store while it lives
    // and answer nothing once it is gone.
    void hooksDoNotOutliveTheArchive()
    {
        CanvasScene saved;
        buildBoard(saved, writePhoto(QStringLiteral("p.jpg"), 12));
        {
            ArchiveManager archive(path(QStringLiteral("board.vesk")));
            QVERIFY(archive.createProject());
            QVERIFY(archive.saveScene(&saved));
        }

        CanvasScene scene;
        auto archive = std::make_unique<ArchiveManager>(path(QStringLiteral("board.vesk")));
        QVERIFY(archive->loadScene(&scene));
        QVERIFY(waitForPictures(scene));
        QString imageHash;
        const QList<QGraphicsItem *> items = scene.items();
        for (const QGraphicsItem *item : items) {
            if (item->type() == ItemType::Image)
                imageHash = static_cast<const ImageItem *>(item)->assetHash();
        }
        QVERIFY(AssetManager::isValidHash(imageHash));
        QCOMPARE(scene.resolveAssetPath(imageHash), archive->assetManager()->assetPath(imageHash));
        QVERIFY(QFileInfo(scene.resolveAssetPath(imageHash)).isFile());
        QVERIFY(!scene.lookupCachedPixmap(imageHash).isNull());
        scene.storeCachedPixmap(sha256("x"), QPixmap(2, 2));
        QCOMPARE(archive->assetManager()->cachedPixmapCount(), 2);

        archive.reset();
        QCOMPARE(scene.resolveAssetPath(imageHash), QString());
        QVERIFY(scene.lookupCachedPixmap(imageHash).isNull());
        scene.storeCachedPixmap(sha256("y"), QPixmap(2, 2)); // reaches nothing, and does not crash
    }

    // The replay entry point clears the board and the comments, keeps the
    // thread counter, and runs its hook once the log is open, before the clear.
    void replayClearsBoardAndComments()
    {
        CanvasScene scene;
        buildBoard(scene, writePhoto(QStringLiteral("p.jpg"), 13));
        scene.commentManager()->setLastThreadIndex(4);
        OperationManager manager(path(QStringLiteral("operations.log")));

        int calls = 0;
        QVERIFY(!manager.replay(&scene, [&] { ++calls; }));
        QCOMPARE(calls, 0);
        QVERIFY(!scene.commentManager()->allComments().isEmpty());
        QVERIFY(!manager.replay(nullptr));

        AddOperation note(QStringLiteral("{n}"), AddOperation::Note, QPointF(1, 2));
        note.id = note.targetId;
        note.content = QStringLiteral("<p>again</p>");
        note.sequence = 3;
        writeFile(manager.logPath(), (note.toLogLine() + '\n').toUtf8());
        int itemsAtCall = -1;
        QVERIFY(manager.replay(&scene, [&] {
            ++calls;
            itemsAtCall = scene.items().size();
        }));
        QCOMPARE(calls, 1);
        QVERIFY(itemsAtCall > 3); // the old board was still there
        QVERIFY(scene.commentManager()->allComments().isEmpty());
        QCOMPARE(scene.commentManager()->lastThreadIndex(), 4);
        QCOMPARE(describeBoard(scene).size(), 2); // the note and the thread counter
        QVERIFY(scene.itemById(QStringLiteral("{n}")));
        QCOMPARE(manager.lastSequence(), 3);
    }

    void unchangedBoardWritesNothing_data()
    {
        QTest::addColumn<QString>("project");
        QTest::newRow("container") << QStringLiteral("board.vesk");
        QTest::newRow("folder") << QStringLiteral("board");
    }

    // A save of a board that has not changed since it was saved or opened
    // leaves every file of the project as it was: bytes and times.
    void unchangedBoardWritesNothing()
    {
        QFETCH(QString, project);
        const QString photo = writePhoto(QStringLiteral("photo.jpg"), 6);
        const auto stamps = [](const ArchiveManager &archive) {
            QMap<QString, QString> times;
            const QMap<QString, QByteArray> files = projectFiles(archive);
            for (auto it = files.cbegin(); it != files.cend(); ++it) {
                const QString file
                    = QFileInfo(it.key()).isAbsolute() ? it.key() : archive.workingDir() + QLatin1Char('/') + it.key();
                const QFileInfo info(file);
                times.insert(it.key(),
                    QStringLiteral("%1 %2 %3")
                        .arg(info.size())
                        .arg(info.lastModified().toMSecsSinceEpoch())
                        .arg(info.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch()));
            }
            return std::make_pair(files, times);
        };

        CanvasScene scene;
        buildBoard(scene, photo);
        ArchiveManager archive(path(project));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));
        const auto saved = stamps(archive);
        QVERIFY(QFile::remove(photo)); // nothing is read again either
        QVERIFY(archive.saveScene(&scene));
        QCOMPARE(stamps(archive), saved);
        QCOMPARE(archive.lastError(), QString());

        // Opened again and saved without a change: nothing is written.
        CanvasScene reopened;
        ArchiveManager other(path(project));
        QVERIFY(other.loadScene(&reopened));
        QVERIFY(waitForPictures(reopened));
        const auto opened = stamps(other);
        QVERIFY(other.saveScene(&reopened));
        QCOMPARE(stamps(other), opened);

        // One change is saved, and the board opens as it was left.
        NoteItem *note = nullptr;
        for (QGraphicsItem *item : reopened.items()) {
            if (item->type() == ItemType::Note)
                note = static_cast<NoteItem *>(item);
        }
        QVERIFY(note);
        note->setPos(note->pos() + QPointF(35, -10));
        QVERIFY(other.saveScene(&reopened));
        QVERIFY(stamps(other) != opened);
        const QStringList changed = describeBoard(reopened);
        CanvasScene third;
        ArchiveManager thirdArchive(path(project));
        QVERIFY(thirdArchive.loadScene(&third));
        QVERIFY(waitForPictures(third));
        QCOMPARE(describeBoard(third), changed);

        // A container replaced behind the project's back is written again.
        if (archive.isContainerProject()) {
            QVERIFY(writeFile(other.containerPath(), "someone else's"));
            QVERIFY(other.saveScene(&reopened));
            CanvasScene fourth;
            ArchiveManager fourthArchive(path(project));
            QVERIFY(fourthArchive.loadScene(&fourth));
            QVERIFY(waitForPictures(fourth));
            QCOMPARE(describeBoard(fourth), changed);
        }
    }

    void openMakesTheSameItemsInOrder_data()
    {
        QTest::addColumn<QStringList>("pictures");
        const auto pillow = [](std::initializer_list<const char *> names) {
            QStringList files;
            for (const char *name : names)
                files.append(VeskTest::sharedFixture(QStringLiteral("images/pillow/") + QLatin1String(name)));
            return files;
        };
        QTest::newRow("png and jpeg in tiff") << pillow({ "hopper.png", "hopper_jpg.tif", "hopper_lzw.tif" });
        QTest::newRow("webp") << pillow({ "hopper.webp", "transparent.webp", "hopper_orientation_6.webp" });
        QTest::newRow("gif among stills") << pillow({ "hopper.gif", "hopper.png", "transparent.gif" });
        QTest::newRow("tiff variants") << pillow({ "16bit.deflate.tif", "tiff_16bit_RGB.tiff", "hopper_g4.tif",
            "tiff_strip_cmyk_jpeg.tif", "multipage.tiff" });
        QTest::newRow("one picture many times") << pillow({ "hopper.png", "hopper.png", "hopper.png" });
        QTest::newRow("damaged") << QStringList { QStringLiteral("not a picture") };
    }

    // Open decodes the pictures ahead of time on the thread pool; the items
    // it makes are the ones a plain replay of the log makes, reading each
    // file itself: the same items, in the same stacking order, with the
    // same pixels.
    void openMakesTheSameItemsInOrder()
    {
        QFETCH(QStringList, pictures);
        CanvasScene scene;
        auto *group = new GroupItem();
        scene.addItem(group);
        for (int i = 0; i < pictures.size(); ++i) {
            QString file = pictures.at(i);
            if (!QFileInfo(file).isAbsolute()) {
                file = path(file);
                QVERIFY(writeFile(file, "no picture in here"));
            }
            QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
            auto *image = new ImageItem(file, QString());
            scene.addItem(image);
            image->setPos(i * 200, i * 10);
            if (i % 2 == 1)
                group->addItem(image);
            auto *note = new NoteItem(QString());
            note->fillFromHtml(QStringLiteral("<p>note %1</p>").arg(i));
            scene.addItem(note);
        }
        ArchiveManager archive(path(QStringLiteral("board.vesk")));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));

        const auto inOrder = [](const CanvasScene &board) {
            QStringList lines;
            const QList<QGraphicsItem *> items = board.items(Qt::AscendingOrder);
            for (const QGraphicsItem *item : items) {
                if (id(item).isEmpty())
                    continue;
                QString line = QStringLiteral("%1 %2 in %3").arg(item->type()).arg(id(item), id(item->parentItem()));
                if (item->type() == ItemType::Image) {
                    const QImage pixels = static_cast<const ImageItem *>(item)->pixmap().toImage();
                    line += QStringLiteral(" %1x%2 %3")
                                .arg(pixels.width())
                                .arg(pixels.height())
                                .arg(sha256(QByteArray(
                                    reinterpret_cast<const char *>(pixels.constBits()), pixels.sizeInBytes())));
                }
                lines.append(line);
            }
            return lines;
        };

        CanvasScene opened;
        ArchiveManager openedArchive(path(QStringLiteral("board.vesk")));
        QVERIFY(openedArchive.loadScene(&opened));
        QVERIFY(waitForPictures(opened));

        // The plain way: the same unpacked project, the log replayed with the
        // store's hooks and no picture decoded ahead.
        CanvasScene plain;
        ArchiveManager plainArchive(path(QStringLiteral("board.vesk")));
        QVERIFY(plainArchive.loadManifest());
        plainArchive.installStoreHooks(&plain);
        QVERIFY(plainArchive.operationManager()->replay(&plain));

        const QStringList expected = inOrder(plain);
        QCOMPARE(expected.size(), 1 + 2 * pictures.size());
        QCOMPARE(inOrder(opened), expected);
        QCOMPARE(describeBoard(opened), describeBoard(plain));
    }

    // A save and an open read on threads of their own: with every thread
    // the board's pictures are read on held (four files on a share that
    // stopped answering, say), the save stores its pictures and the open
    // forecasts their sizes all the same.
    void savesAndOpensDoNotWaitBehindThePicturesOnTheirWay()
    {
        const QString photo = writePhoto(QStringLiteral("photo.jpg"), 3);
        CanvasScene scene;
        scene.addItem(new ImageItem(photo, QString()));
        ArchiveManager archive(path(QStringLiteral("board.vesk")));
        QVERIFY(archive.createProject());
        Fixture::ReadLaneHold held;
        QVERIFY(archive.saveScene(&scene));
        QCOMPARE(assetFiles(archive.assetsPath()).size(), 1);

        CanvasScene opened;
        ArchiveManager openedArchive(path(QStringLiteral("board.vesk")));
        QVERIFY(openedArchive.loadScene(&opened));
        // The picture stands as a placeholder of its size, its decode waiting
        // for a read thread.
        const ImageItem *image = firstImageOf(opened);
        QVERIFY(image);
        QVERIFY(image->isPicturePending());
        QCOMPARE(image->displayRect().size(), QSizeF(PictureReader::pictureSizeOf(photo, QString())));
        held.release();
        QVERIFY(waitForPictures(opened));
    }

    // A board opened while the pictures of files on a share that stopped
    // answering are read (four whose reads never answer, more than there
    // are decode threads that answer their headers and then nothing) shows
    // its pictures: the stalled reads hold their own files only.
    void anOpenedBoardsPicturesArriveWhileFilesDoNotAnswer()
    {
        const QString photo = writePhoto(QStringLiteral("photo.jpg"), 5);
        {
            CanvasScene scene;
            scene.addItem(new ImageItem(photo, QString()));
            ArchiveManager archive(path(QStringLiteral("board.vesk")));
            QVERIFY(archive.createProject());
            QVERIFY(archive.saveScene(&scene));
        }
        QTemporaryDir shareFolder;
        Fixture::StalledFiles share(shareFolder.path());
        QStringList stalled = share.silentPictures(DecodeQueue::ReadThreads);
        const QStringList halfStalled = share.halfStalledPictures(std::max(8, QThread::idealThreadCount()));
        stalled += halfStalled;
        QObject owner;
        QList<std::shared_ptr<PictureLoad>> loads;
        for (const QString &file : std::as_const(stalled)) {
            QVERIFY(!file.isEmpty());
            loads.append(PictureLoad::ofFile(&owner, file, QString(), {}, {}));
        }
        for (const QString &file : halfStalled)
            QTRY_COMPARE(share.opens(file), 2);

        CanvasScene opened;
        ArchiveManager openedArchive(path(QStringLiteral("board.vesk")));
        QVERIFY(openedArchive.loadScene(&opened));
        QVERIFY(waitForPictures(opened));
        const ImageItem *image = firstImageOf(opened);
        QVERIFY(image);
        QVERIFY(image->showsPicture());
        for (const std::shared_ptr<PictureLoad> &load : std::as_const(loads))
            load->drop();
    }

    // A hostile log of thousands of groups nested one in the next replays
    // in full, every item kept, nested no deeper than the limit.
    void deepNestingIsCapped()
    {
        constexpr int chain = 3000;
        QByteArray log;
        QString parent;
        for (int i = 0; i < chain; ++i) {
            AddOperation add;
            add.targetId = QStringLiteral("{g%1}").arg(i);
            add.itemType = AddOperation::Group;
            add.parentId = parent;
            // As a save writes it: the item's transform on screen.
            add.hasTransform = true;
            add.transform = QTransform::fromTranslate(i + 1, i + 1);
            add.sequence = i + 1;
            log += QJsonDocument(add.toJson()).toJson(QJsonDocument::Compact) + '\n';
            parent = add.targetId;
        }
        OperationManager manager(path(QStringLiteral("operations.log")));
        QVERIFY(writeFile(manager.logPath(), log));
        CanvasScene scene;
        MessageCapture messages;
        QVERIFY(manager.replay(&scene));
        QVERIFY(messages.warningCount(QStringLiteral("AddOperation: Nested deeper than")) > 0);

        int groups = 0;
        int deepest = 0;
        for (const QGraphicsItem *item : scene.items()) {
            if (item->type() != ItemType::Group)
                continue;
            ++groups;
            int depth = 0;
            for (const QGraphicsItem *up = item; up; up = up->parentItem())
                ++depth;
            deepest = qMax(deepest, depth);
        }
        QCOMPARE(groups, chain);
        QCOMPARE(deepest, ProjectLimits::MaxNestingDepth);
        // Every item is where the chain put it on screen.
        QCOMPARE(scene.itemById(QStringLiteral("{g%1}").arg(chain - 1))->scenePos(), QPointF(chain, chain));
    }

    // A full disk during a save says so, in the system's words, and leaves
    // the previous container as it was.
    void fullDiskIsNamed()
    {
        const QString small = path(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(small));
        const QByteArray mountPoint = QFile::encodeName(small);
        // A file system of its own, 256 KiB large, seen by this thread only
        // and the threads it starts from now on: the save's work threads are
        // started afresh (the pool lets go of those it has once idle).
        QVERIFY(FileWork::pool()->waitForDone(120000));
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("A small file system cannot be made here");
        const auto unmount = qScopeGuard([&mountPoint] { ::umount2(mountPoint.constData(), MNT_DETACH); });

        CanvasScene scene;
        auto *note = new NoteItem(QString());
        note->fillFromHtml(QStringLiteral("<p>small</p>"));
        scene.addItem(note);
        ArchiveManager archive(small + QStringLiteral("/board.vesk"));
        QVERIFY(archive.createProject());
        QVERIFY(archive.saveScene(&scene));
        const QByteArray before = readFile(archive.containerPath());

        // Noise does not compress: far more than the file system holds.
        scene.addItem(new ImageItem(QPixmap::fromImage(noiseImage(7, QSize(400, 400)))));
        MessageCapture messages;
        QVERIFY(!archive.saveScene(&scene));
        QCOMPARE(archive.lastError(), QStringLiteral("No space left on device"));
        QCOMPARE(readFile(archive.containerPath()), before);
        QCOMPARE(QDir(small).entryList(QDir::Files | QDir::Hidden), QStringList { "board.vesk" });
    }

    // The snapshot replaces the log in one write; a failed write keeps it.
    void snapshotReplacesTheLogWhole()
    {
        OperationManager manager(path(QStringLiteral("operations.log")));
        writeFile(manager.logPath(), "previous\n");
        QVERIFY(manager.writeSnapshot("{\"id\":\"{a}\"}\n"));
        QCOMPARE(readFile(manager.logPath()), QByteArray("{\"id\":\"{a}\"}\n"));
        {
            FileSizeLimit full(4);
            MessageCapture messages;
            QVERIFY(!manager.writeSnapshot("{\"id\":\"{b}\"}\n"));
            QVERIFY(messages.contains(QStringLiteral("OperationManager: Failed to write log:")));
        }
        QCOMPARE(readFile(manager.logPath()), QByteArray("{\"id\":\"{a}\"}\n"));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList { "operations.log" });
    }
};

VESK_TEST_MAIN(TestBoardSaving)
#include "tst_BoardSaving.moc"
