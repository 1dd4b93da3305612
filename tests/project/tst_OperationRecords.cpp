// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "MessageCapture.h"
#include "TransformCompare.h"

#include "canvas/CanvasScene.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentManager.h"
#include "comments/DeleteCommentOperation.h"
#include "comments/ResolveCommentOperation.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"
#include "project/AddOperation.h"
#include "project/AssetManager.h"
#include "project/DeleteOperation.h"
#include "project/LinkOperation.h"
#include "project/MoveOperation.h"
#include "project/OperationManager.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Prints the six affine entries in the order QTransform's six-argument constructor takes them
// (m11, m12, m21, m22, dx, dy), so a failure message can be read back as a constructor call; the
// perspective entries are not shown.
QString transformText(const QTransform &t)
{
    return QStringLiteral("[%1 %2 %3 %4 %5 %6]")
        .arg(t.m11())
        .arg(t.m12())
        .arg(t.m21())
        .arg(t.m22())
        .arg(t.dx())
        .arg(t.dy());
}

// Compares with nearlyEqual rather than ==, because transforms built through rotations and parent
// matrices differ in their last bits; on failure the message shows the actual matrix first and the
// expected one second.
#define COMPARE_TRANSFORM(actual, expected)                                                                            \
    QVERIFY2(nearlyEqual((actual), (expected)),                                                                        \
        qPrintable(transformText(actual) + QStringLiteral(" != ") + transformText(expected)))

// Every kind with its fields set to values other than a new record's.
std::unique_ptr<Operation> filledRecord(const QString &kind)
{
    // Stays null for a kind that no branch matches, so a misspelled row name fails at the caller's
    // QVERIFY(record) and not later.
    std::unique_ptr<Operation> record;
    // Every kind that begins with "ADD " and a space is built here with each field filled; of
    // these, only "ADD transform" also sets the matrix.
    if (kind.startsWith(QLatin1String("ADD "))) {
        // The arguments are id, item type and position; the position (12.5, -7) is what
        // addFieldsReadBack expects to read back.
        auto add = std::make_unique<AddOperation>(QStringLiteral("{item}"), 3, QPointF(12.5, -7));
        add->parentId = QStringLiteral("{parent}");
        // Sixty-four lowercase hex digits, the length and form of a SHA-256 digest, unlike the
        // rejected rows in badAssetHash_data.
        add->assetHash = QString(64, QLatin1Char('a'));
        add->extension = QStringLiteral("png");
        add->format = QStringLiteral("PNG");
        add->mimeType = QStringLiteral("image/png");
        add->content = QStringLiteral("<p>hi</p>");
        // The alpha of 40 is below 255, so the written colour carries an alpha byte:
        // addFieldsReadBack expects #AARRGGBB, that is 40, 10, 20, 30 as 28, 0a, 14, 1e.
        add->color = QColor(10, 20, 30, 40);
        add->rotation = 33;
        add->clipsChildren = true;
        add->scale = 1.5;
        add->sx = 2;
        add->sy = 3;
        add->width = 640;
        if (kind == QLatin1String("ADD transform")) {
            add->hasTransform = true;
            // The arguments are m11, m12, m21, m22, dx, dy; they are chosen so that none is 0 or 1
            // and a swapped or dropped entry shows.
            add->transform = QTransform(1.5, 0.25, -0.5, 2, 100, -40);
        }
        record = std::move(add);
    } else if (kind == QLatin1String("ADD new")) {
        record = std::make_unique<AddOperation>();
    } else if (kind == QLatin1String("MOVE")) {
        // The arguments are the id, the from and to positions, the from and to rotations and the
        // from and to scales, the same order moveRecord relies on.
        record
            = std::make_unique<MoveOperation>(QStringLiteral("{item}"), QPointF(1, 2), QPointF(3, 4), 10, 20, 0.5, 2.5);
    } else if (kind == QLatin1String("DELETE")) {
        record = std::make_unique<DeleteOperation>(QStringLiteral("{item}"));
    } else if (kind == QLatin1String("LINK")) {
        auto link = std::make_unique<LinkOperation>();
        link->sourceNodeId = QStringLiteral("{a}");
        link->targetNodeId = QStringLiteral("{b}");
        link->color = QColor(200, 100, 50);
        link->width = 4;
        record = std::move(link);
    } else if (kind == QLatin1String("LINK new")) {
        record = std::make_unique<LinkOperation>();
    } else if (kind.startsWith(QLatin1String("ADD_COMMENT"))) {
        auto add = std::make_unique<AddCommentOperation>();
        add->commentId = QStringLiteral("{c}");
        add->targetId = QStringLiteral("{anchor}");
        add->parentId = QStringLiteral("{p}");
        add->content = QStringLiteral("text");
        add->position = QPointF(5, 6);
        add->offset = QPointF(-1, 2);
        add->collapsed = true;
        if (kind == QLatin1String("ADD_COMMENT titled"))
            add->threadTitle = QStringLiteral("Title");
        record = std::move(add);
    } else if (kind == QLatin1String("RESOLVE_COMMENT")) {
        auto resolve = std::make_unique<ResolveCommentOperation>();
        resolve->commentId = QStringLiteral("{c}");
        resolve->resolved = true;
        record = std::move(resolve);
    } else if (kind == QLatin1String("DELETE_COMMENT")) {
        auto remove = std::make_unique<DeleteCommentOperation>();
        remove->commentId = QStringLiteral("{c}");
        record = std::move(remove);
    }
    // The common fields are set on every kind, so jsonRoundTrip can check sequence and timestamp
    // whatever the record.
    if (record) {
        record->userId = QStringLiteral("VESK-AAAA-BBBB-CCCC");
        record->username = QStringLiteral("LocalUser");
        // The value is above the 32-bit range but below 2^53, so it survives a JSON number
        // exactly; jsonRoundTrip compares it as a 64-bit integer to catch any narrowing.
        record->timestamp = 1700000000123;
        record->sequence = 42;
    }
    return record;
}

// A small PNG written as an asset file named by its hash, as the store keeps it.
struct AssetFolder
{
    // The temporary directory plays the asset store; it and its files are removed when the struct
    // is destroyed.
    QTemporaryDir dir;
    QString hash;
    // The pixmap size that tests compare against after loading, to show the image really came from
    // these bytes.
    QSize size { 30, 20 };
    // Counts path lookups, so a test can tell an image served from the cache (no new call) from
    // one read from a file.
    int resolverCalls = 0;
    // The pixmap cache keyed by hash; the scene reads it through the provider and fills it through
    // the writer installed below.
    QHash<QString, QPixmap> cache;
    // Counts how often the scene stores a decoded pixmap.
    int cacheWrites = 0;

    // Encodes a blue PNG in memory and names the file after the hex SHA-256 of exactly those
    // bytes, so the hash a record carries is the name the resolver finds.
    AssetFolder()
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // toHex gives lowercase digits, 64 of them for SHA-256, the form badAssetHash shows is the
        // only one accepted.
        hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        QFile file(dir.filePath(hash));
        // If the file cannot be opened, none is written and the resolver later returns an empty
        // path for this hash.
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    // Installs three callbacks that capture this, so the folder must stay alive for as long as the
    // scene may call them.
    void install(CanvasScene &scene)
    {
        scene.setAssetPathResolver([this](const QString &wanted) {
            // Counted on every lookup, including a lookup that finds nothing.
            ++resolverCalls;
            const QString path = dir.filePath(wanted);
            // An empty string, not a path to a missing file, is what the resolver returns when the
            // asset is absent.
            return QFile::exists(path) ? path : QString();
        });
        // QHash::value gives a null QPixmap for a hash that is not cached.
        scene.setPixmapProvider([this](const QString &wanted) { return cache.value(wanted); });
        scene.setPixmapCacheWriter([this](const QString &wanted, const QPixmap &pixmap) {
            ++cacheWrites;
            cache.insert(wanted, pixmap);
        });
    }
};

// Links carry no id data, as linkRecord checks, so they cannot be found through itemById and are
// gathered by type instead.
QList<LinkItem *> linksOf(const QGraphicsScene &scene)
{
    QList<LinkItem *> links;
    const QList<QGraphicsItem *> all = scene.items();
    for (QGraphicsItem *item : all) {
        // The static_cast relies on only LinkItem reporting ItemType::Link.
        if (item->type() == ItemType::Link)
            links.append(static_cast<LinkItem *>(item));
    }
    return links;
}

// The position is always the origin; an empty parentId means the item goes at the top level.
AddOperation addRecord(const QString &id, int itemType, const QString &parentId = QString())
{
    AddOperation add(id, itemType, QPointF());
    add.parentId = parentId;
    return add;
}

} // namespace

// Each private slot is a Qt Test case; a slot ending in _data supplies the rows that its
// same-named slot runs once per row.
class TestOperationRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a kind for filledRecord, the typeId it must report, keys its JSON must hold
    // and keys it must not.
    void jsonRoundTrip_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("typeId");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        const QStringList add { "itemType", "x", "y", "parentId", "assetHash", "extension", "format", "mimeType",
            "content", "color", "rotation", "isClipsChildrenToShape", "scale", "sx", "sy", "width" };
        // The matrix keys, including hasTransform itself, belong only to a record whose transform
        // is set; see hasTransformByPresence for why hasTransform may not be written as false.
        const QStringList matrix { "m11", "m12", "m21", "m22", "dx", "dy", "hasTransform" };
        QTest::newRow("ADD plain") << "ADD plain" << 1 << add << matrix;
        QTest::newRow("ADD transform") << "ADD transform" << 1 << (add + matrix) << QStringList();
        QTest::newRow("ADD new") << "ADD new" << 1 << add << matrix;
        QTest::newRow("MOVE") << "MOVE" << 2
                              << QStringList { "fromX", "fromY", "toX", "toY", "fromRot", "toRot", "fromScale",
                                     "toScale" }
                              << QStringList();
        // A plain item deletion must not carry commentId, the key that the comment kinds use.
        QTest::newRow("DELETE") << "DELETE" << 3 << QStringList() << QStringList { "commentId" };
        QTest::newRow("LINK") << "LINK" << 6 << QStringList { "sourceNodeId", "targetNodeId", "color", "width" }
                              << QStringList();
        // A new link with no ids still writes colour and width keys.
        QTest::newRow("LINK new") << "LINK new" << 6 << QStringList { "color", "width" } << QStringList();
        const QStringList comment { "commentId", "parentId", "content", "x", "y", "relX", "relY", "collapsed" };
        // An untitled comment must leave threadTitle out, not write it empty.
        QTest::newRow("ADD_COMMENT") << "ADD_COMMENT" << 30 << comment << QStringList { "threadTitle" };
        QTest::newRow("ADD_COMMENT titled")
            << "ADD_COMMENT titled" << 30 << (comment + QStringList { "threadTitle" }) << QStringList();
        QTest::newRow("RESOLVE_COMMENT") << "RESOLVE_COMMENT" << 31 << QStringList { "commentId", "resolved" }
                                         << QStringList();
        QTest::newRow("DELETE_COMMENT") << "DELETE_COMMENT" << 32 << QStringList { "commentId" } << QStringList();
    }

    // Written, read back through the log's factory, written again: the same
    // object, with the common keys and the kind's own.
    void jsonRoundTrip()
    {
        QFETCH(QString, kind);
        QFETCH(int, typeId);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);

        // The record is owned here and freed at the end of the row, whatever check fails.
        const std::unique_ptr<Operation> record = filledRecord(kind);
        QVERIFY(record);
        QCOMPARE(record->typeId(), typeId);
        const QJsonObject json = record->toJson();
        // The "type" string is what the log's factory dispatches on, so it must match typeName.
        QCOMPARE(json.value("type").toString(), record->typeName());
        // These base keys are written by every kind, whatever its own fields.
        for (const char *key : { "id", "targetId", "userId", "username", "timestamp", "sequence" })
            QVERIFY2(json.contains(QLatin1String(key)), key);
        for (const QString &key : std::as_const(present))
            QVERIFY2(json.contains(key), qPrintable(key));
        for (const QString &key : std::as_const(absent))
            QVERIFY2(!json.contains(key), qPrintable(key));
        // The log holds one record per line, so a record's line may not contain a newline.
        QVERIFY(!record->toLogLine().contains(QLatin1Char('\n')));

        // The factory is the path replay takes from a parsed line back to a record.
        std::unique_ptr<Operation> copy = OperationManager::createOperation(json);
        // Row "DELETE_COMMENT" has typeId 32.
        if (typeId == 32) {
            // A snapshot log has no deletions: the factory does not know them.
            QVERIFY(!copy);
            // The record is read by hand so that its fromJson and toJson are still tested.
            copy = std::make_unique<DeleteCommentOperation>();
            copy->fromJson(json);
        }
        QVERIFY(copy);
        QCOMPARE(copy->typeId(), typeId);
        // Comparing whole objects shows fromJson reads back every key that toJson wrote and that
        // writing adds nothing.
        QCOMPARE(copy->toJson(), json);
        QCOMPARE(copy->id, record->id);
        QCOMPARE(copy->sequence, 42);
        QCOMPARE(copy->timestamp, Q_INT64_C(1700000000123));
    }

    void addFieldsReadBack()
    {
        const std::unique_ptr<Operation> record = filledRecord(QStringLiteral("ADD transform"));
        AddOperation read;
        // Goes through the log line, UTF-8 bytes and QJsonDocument, the same path a record takes
        // out of the file.
        read.fromJson(QJsonDocument::fromJson(record->toLogLine().toUtf8()).object());
        QCOMPARE(read.color, QColor(10, 20, 30, 40));
        QCOMPARE(read.toJson().value("color").toString(), QStringLiteral("#280a141e"));
        QVERIFY(read.clipsChildren);
        QVERIFY(read.hasTransform);
        COMPARE_TRANSFORM(read.transform, QTransform(1.5, 0.25, -0.5, 2, 100, -40));
        QCOMPARE(read.sx, 2.0);
        QCOMPARE(read.position, QPointF(12.5, -7));

        // A new record's missing colour stays missing through a round trip.
        AddOperation fresh;
        // A default record has an invalid colour and no transform.
        AddOperation freshRead;
        freshRead.fromJson(fresh.toJson());
        // A missing colour must not come back as some default colour such as black.
        QVERIFY(!freshRead.color.isValid());
        QVERIFY(!freshRead.hasTransform);

        // An unreadable colour reads as none.
        QJsonObject odd = fresh.toJson();
        odd.insert("color", "not a colour");
        // The same object is read again; fromJson must overwrite every field, not only those it
        // finds.
        freshRead.fromJson(odd);
        QVERIFY(!freshRead.color.isValid());
    }

    void baseKeysReadWhenMissing()
    {
        // Missing keys read as empty strings and zeros; the record is not rejected.
        AddOperation add;
        add.fromJson(QJsonObject { { "type", "ADD" } });
        QVERIFY(add.id.isEmpty());
        QCOMPARE(add.timestamp, Q_INT64_C(0));
        QCOMPARE(add.itemType, 0);
        MoveOperation move;
        move.fromJson(QJsonObject { { "targetId", "{x}" } });
        QCOMPARE(move.targetId, QStringLiteral("{x}"));
        // Unlike AddOperation, whose scale falls back to 1 (see scaleFallbacks), a move's missing
        // scales read as 0.
        QCOMPARE(move.toScale, 0.0);
        QCOMPARE(move.fromScale, 0.0);
    }

    // The rows show two floors: a scale below 0.001 reads as 1, and an sx or sy below 0.0001, or a
    // missing one, takes the scale as read. For example, scale 0.0005 with sy 4 gives scale 1, sx
    // 1 and sy 4.
    void scaleFallbacks_data()
    {
        QTest::addColumn<QJsonObject>("keys");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("sx");
        QTest::addColumn<double>("sy");
        QTest::newRow("nothing") << QJsonObject() << 1.0 << 1.0 << 1.0;
        // A scale of 0 falls to 1, and the missing sx and sy follow it to 1.
        QTest::newRow("scale 0, no sx or sy") << QJsonObject { { "scale", 0 } } << 1.0 << 1.0 << 1.0;
        // An sx of 0.00005 is below the 0.0001 floor, so it takes the scale of 2.
        QTest::newRow("scale 2, tiny sx") << QJsonObject { { "scale", 2 }, { "sx", 0.00005 } } << 2.0 << 2.0 << 2.0;
        QTest::newRow("scale 2, own sx and sy")
            << QJsonObject { { "scale", 2 }, { "sx", 0.5 }, { "sy", 3 } } << 2.0 << 0.5 << 3.0;
        QTest::newRow("scale below 0.001") << QJsonObject { { "scale", 0.0005 }, { "sy", 4 } } << 1.0 << 1.0 << 4.0;
        // Exactly 0.001 is kept, so the scale test is strictly "below".
        QTest::newRow("scale at 0.001 kept") << QJsonObject { { "scale", 0.001 } } << 0.001 << 0.001 << 0.001;
        QTest::newRow("sx at 0.0001 kept") << QJsonObject { { "sx", 0.0001 } } << 1.0 << 0.0001 << 1.0;
    }

    void scaleFallbacks()
    {
        QFETCH(QJsonObject, keys);
        QFETCH(double, scale);
        QFETCH(double, sx);
        QFETCH(double, sy);
        // A fresh record for each row, so no value left by an earlier read can mask a missing
        // default.
        AddOperation add;
        add.fromJson(keys);
        QCOMPARE(add.scale, scale);
        QCOMPARE(add.sx, sx);
        QCOMPARE(add.sy, sy);
    }

    // Only the key's presence counts; missing matrix entries read 0.
    void hasTransformByPresence()
    {
        AddOperation add;
        // Here hasTransform is written as false, yet its presence is what turns the transform on.
        add.fromJson(QJsonObject { { "hasTransform", false }, { "m11", 2 }, { "dx", 5 } });
        QVERIFY(add.hasTransform);
        // m12, m21, m22 and dy are absent and read as 0, giving a matrix with determinant 2 * 0 -
        // 0 * 0 = 0.
        COMPARE_TRANSFORM(add.transform, QTransform(2, 0, 0, 0, 5, 0));
        // Reading again without the key clears the flag, even though a matrix entry is present.
        add.fromJson(QJsonObject { { "m11", 2 } });
        QVERIFY(!add.hasTransform);
    }

    // The rows map record item types 1, 2 and 3 to their graphics item types; 4 and -1 must be
    // refused, with -1 in the graphicsType column meaning that no item is expected.
    void applyEveryItemType_data()
    {
        QTest::addColumn<int>("itemType");
        QTest::addColumn<int>("graphicsType");
        QTest::newRow("note") << 1 << int(ItemType::Note);
        QTest::newRow("drawing") << 2 << int(ItemType::Drawing);
        QTest::newRow("group") << 3 << int(ItemType::Group);
        QTest::newRow("unknown") << 4 << -1;
        QTest::newRow("negative") << -1 << -1;
    }

    void applyEveryItemType()
    {
        QFETCH(int, itemType);
        QFETCH(int, graphicsType);
        CanvasScene scene;
        // hierarchyModified must be emitted once for a successful add and not at all when the type
        // is refused.
        QSignalSpy modified(&scene, &CanvasScene::hierarchyModified);
        AddOperation add(QStringLiteral("{item}"), itemType, QPointF(40, 30));
        add.content = QStringLiteral("<p>Stored <b>note</b></p>");
        add.color = QColor(1, 2, 3);
        // sx and sy go into the item's own transform, not into its scale, as the fromScale(2, 0.5)
        // check below shows.
        add.sx = 2;
        add.sy = 0.5;
        add.rotation = 15;
        add.clipsChildren = true;
        // apply reports success by its result; a refused type must also leave nothing registered
        // under the id.
        const bool ok = add.apply(&scene);
        QCOMPARE(ok, graphicsType != -1);
        QGraphicsItem *item = scene.itemById(QStringLiteral("{item}"));
        if (graphicsType == -1) {
            QVERIFY(!item);
            QCOMPARE(modified.count(), 0);
            return;
        }
        QVERIFY(item);
        QCOMPARE(item->type(), graphicsType);
        QCOMPARE(item->scene(), &scene);
        QCOMPARE(item->data(ItemIdKey).toString(), QStringLiteral("{item}"));
        QCOMPARE(item->pos(), QPointF(40, 30));
        QCOMPARE(item->rotation(), 15.0);
        COMPARE_TRANSFORM(item->transform(), QTransform::fromScale(2, 0.5));
        QVERIFY(item->flags() & QGraphicsItem::ItemClipsChildrenToShape);
        QCOMPARE(modified.count(), 1);
        if (graphicsType == ItemType::Note) {
            // The static_cast is sound because the type was checked just above.
            auto *note = static_cast<NoteItem *>(item);
            // A note that is built from stored content is expected not to be a placeholder.
            QVERIFY(!note->isPlaceholder());
            // Shown once measured away from the GUI thread.
            QTRY_COMPARE(note->toPlainText(), QStringLiteral("Stored note"));
        }
        if (graphicsType == ItemType::Group)
            QCOMPARE(static_cast<GroupItem *>(item)->color(), QColor(1, 2, 3));
    }

    // A second ADD of an id on the board changes nothing, whatever it says.
    void duplicateAdd()
    {
        CanvasScene scene;
        AddOperation first = addRecord(QStringLiteral("{n}"), 1);
        first.content = QStringLiteral("first");
        QVERIFY(first.apply(&scene));
        // The number of items after the first add, which the second add must not change.
        const int count = scene.items().size();
        // The second record differs in type (3, a group) and position, so any overwrite would
        // show.
        AddOperation second = addRecord(QStringLiteral("{n}"), 3);
        second.position = QPointF(500, 500);
        // The duplicate still returns true, so replay treats it as applied and not as a failure.
        QVERIFY(second.apply(&scene));
        QCOMPARE(scene.items().size(), count);
        QCOMPARE(scene.itemById(QStringLiteral("{n}"))->type(), int(ItemType::Note));
        QCOMPARE(scene.itemById(QStringLiteral("{n}"))->pos(), QPointF());
    }

    // The stored transform is the scene transform; under a moved, turned and
    // scaled parent the item ends with that scene transform again.
    void transformRoundTripUnderParent_data()
    {
        QTest::addColumn<int>("parentType");
        QTest::newRow("group") << 3;
        QTest::newRow("note as parent") << 1;
    }

    void transformRoundTripUnderParent()
    {
        QFETCH(int, parentType);
        CanvasScene scene;
        AddOperation parentRecord = addRecord(QStringLiteral("{p}"), parentType);
        QVERIFY(parentRecord.apply(&scene));
        QGraphicsItem *parent = scene.itemById(QStringLiteral("{p}"));
        // The parent is moved, turned and scaled so its scene transform is far from the identity
        // and any mix-up of local and scene coordinates shows.
        parent->setPos(120, -35);
        parent->setRotation(30);
        parent->setScale(1.5);

        // What saving would have written for a child turned 20 degrees,
        // scaled 0.75 and carrying a shear in its own transform.
        QTransform child;
        child.translate(15, 25);
        child.rotate(20);
        child.scale(0.75, 0.75);
        const QTransform shear(1, 0.2, 0, 1, 0, 0);
        // QTransform multiplies left to right: the shear applies first, then the child's local
        // placement, then the parent's scene transform, giving the child's placement in scene
        // coordinates.
        const QTransform scenePlacement = shear * child * parent->sceneTransform();

        AddOperation add = addRecord(QStringLiteral("{c}"), 2, QStringLiteral("{p}"));
        add.hasTransform = true;
        add.transform = scenePlacement;
        // The rotation is stored apart from the matrix; the item is expected to report it while
        // its scale stays 1 and its scene transform still equals scenePlacement.
        add.rotation = 20;
        // The record goes through JSON, so only what is written to the log is used.
        QJsonObject json = add.toJson();
        AddOperation read;
        read.fromJson(json);
        QVERIFY(read.apply(&scene));

        QGraphicsItem *item = scene.itemById(QStringLiteral("{c}"));
        QCOMPARE(item->parentItem(), parent);
        COMPARE_TRANSFORM(item->sceneTransform(), scenePlacement);
        QCOMPARE(item->rotation(), 20.0);
        QCOMPARE(item->scale(), 1.0);

        // At the top level the same record gives the same scene placement.
        AddOperation top = read;
        top.targetId = QStringLiteral("{top}");
        top.parentId.clear();
        QVERIFY(top.apply(&scene));
        COMPARE_TRANSFORM(scene.itemById(QStringLiteral("{top}"))->sceneTransform(), scenePlacement);
    }

    // Mend: a parent that is not on the board no longer makes the item
    // vanish into the registry; it stands at the top level where it was saved.
    void missingParentPlacesAtTopLevel()
    {
        CanvasScene scene;
        MessageCapture messages;
        // fromTranslate then rotate turns about the item's own origin at (70, 80), not about the
        // scene origin.
        QTransform placement = QTransform::fromTranslate(70, 80);
        placement.rotate(45);
        AddOperation add = addRecord(QStringLiteral("{orphan}"), 1, QStringLiteral("{nowhere}"));
        add.hasTransform = true;
        add.transform = placement;
        add.rotation = 45;
        QVERIFY(add.apply(&scene));
        // The warning text is matched exactly, quotes included.
        QVERIFY(messages.contains(
            QStringLiteral("AddOperation: Failed to find parent \"{nowhere}\" for item \"{orphan}\"")));
        QGraphicsItem *item = scene.itemById(QStringLiteral("{orphan}"));
        QVERIFY(item);
        QCOMPARE(item->scene(), &scene);
        QVERIFY(!item->parentItem());
        COMPARE_TRANSFORM(item->sceneTransform(), placement);

        // A later record that names it as parent attaches on the board.
        QVERIFY(addRecord(QStringLiteral("{child}"), 2, QStringLiteral("{orphan}")).apply(&scene));
        QCOMPARE(scene.itemById(QStringLiteral("{child}"))->parentItem(), item);
        QCOMPARE(scene.itemById(QStringLiteral("{child}"))->scene(), &scene);

        // A registered parent that has left the board counts as missing too.
        auto *offBoard = new GroupItem();
        scene.registerItem(QStringLiteral("{off}"), offBoard);
        QVERIFY(addRecord(QStringLiteral("{child2}"), 2, QStringLiteral("{off}")).apply(&scene));
        QVERIFY(!scene.itemById(QStringLiteral("{child2}"))->parentItem());
        QCOMPARE(scene.itemById(QStringLiteral("{child2}"))->scene(), &scene);
        delete offBoard;
        scene.unregisterItem(QStringLiteral("{off}"));

        // Its own id as parent: top level, without a warning.
        MessageCapture quiet;
        QVERIFY(addRecord(QStringLiteral("{self}"), 2, QStringLiteral("{self}")).apply(&scene));
        QVERIFY(!quiet.contains(QStringLiteral("Failed to find parent")));
        QVERIFY(!scene.itemById(QStringLiteral("{self}"))->parentItem());
    }

    void imageFromAssetThenCache()
    {
        CanvasScene scene;
        AssetFolder assets;
        assets.install(scene);
        // Item type 0 is the image type, the one path that reads an asset.
        AddOperation first = addRecord(QStringLiteral("{i1}"), 0);
        first.assetHash = assets.hash;
        first.format = QStringLiteral("png");
        QVERIFY(first.apply(&scene));
        // One path lookup and one cache write: the first image of a hash is read from the file and
        // then kept.
        QCOMPARE(assets.resolverCalls, 1);
        QCOMPARE(assets.cacheWrites, 1);
        auto *image = static_cast<ImageItem *>(scene.itemById(QStringLiteral("{i1}")));
        QCOMPARE(image->pixmap().size(), assets.size);
        QCOMPARE(image->assetHash(), assets.hash);
        QCOMPARE(image->assetFormat(), QStringLiteral("png"));

        // The second image of the hash comes from the cache: the file may be gone.
        QVERIFY(QFile::remove(assets.dir.filePath(assets.hash)));
        AddOperation second = first;
        second.targetId = QStringLiteral("{i2}");
        QVERIFY(second.apply(&scene));
        // Still one call: a cache hit does not consult the resolver.
        QCOMPARE(assets.resolverCalls, 1);
        auto *duplicate = static_cast<ImageItem *>(scene.itemById(QStringLiteral("{i2}")));
        QCOMPARE(duplicate->pixmap().size(), assets.size);
        // The image built from the cache has no file path, only its hash.
        QVERIFY(duplicate->imagePath().isEmpty());
        QCOMPARE(duplicate->assetHash(), assets.hash); // saved by hash, never re-encoded

        // Not cached and not found: a warning and no item.
        assets.cache.clear();
        MessageCapture messages;
        AddOperation third = first;
        third.targetId = QStringLiteral("{i3}");
        // apply returns false here, and no item is registered under the id.
        QVERIFY(!third.apply(&scene));
        QVERIFY(messages.contains(QStringLiteral("AddOperation: Failed to resolve asset hash:")));
        QVERIFY(!scene.itemById(QStringLiteral("{i3}")));
    }

    void formatHintPrecedence_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("hint");
        // The rows show the hint order: format first, then extension, then empty.
        QTest::newRow("format wins") << "jpeg"
                                     << "jpg"
                                     << "jpeg";
        QTest::newRow("extension when format is empty") << ""
                                                        << "png"
                                                        << "png";
        QTest::newRow("neither") << ""
                                 << ""
                                 << "";
    }

    void formatHintPrecedence()
    {
        QFETCH(QString, format);
        QFETCH(QString, extension);
        QFETCH(QString, hint);
        CanvasScene scene;
        AssetFolder assets;
        assets.install(scene);
        AddOperation add = addRecord(QStringLiteral("{i}"), 0);
        add.assetHash = assets.hash;
        add.format = format;
        add.extension = extension;
        MessageCapture messages;
        QVERIFY(add.apply(&scene));
        // On failure, every captured line is printed to show what hint was given.
        QVERIFY2(messages.contains(QStringLiteral("Hint: \"%1\"").arg(hint)), qPrintable(messages.lines().join('\n')));
        // The asset file has no suffix; whatever the hint, the content decides in the end.
        QCOMPARE(static_cast<ImageItem *>(scene.itemById(QStringLiteral("{i}")))->pixmap().size(), assets.size);
    }

    // Mend: only a real hash reaches the resolver; anything else could name
    // any file on the machine, which the next save would copy in.
    void badAssetHash_data()
    {
        QTest::addColumn<QString>("hash");
        QTest::newRow("empty") << QString();
        QTest::newRow("path") << QStringLiteral("../../../../etc/passwd");
        QTest::newRow("absolute path") << QStringLiteral("/etc/passwd");
        QTest::newRow("upper case") << QString(64, QLatin1Char('A'));
        QTest::newRow("63 digits") << QString(63, QLatin1Char('a'));
        QTest::newRow("65 digits") << QString(65, QLatin1Char('a'));
        QTest::newRow("not hex") << QString(63, QLatin1Char('a')) + QLatin1Char('g');
        QTest::newRow("64 with a slash") << QString(32, QLatin1Char('a')) + QLatin1Char('/')
                + QString(31, QLatin1Char('a'));
    }

    void badAssetHash()
    {
        QFETCH(QString, hash);
        CanvasScene scene;
        AssetFolder assets;
        assets.install(scene);
        // The bad hash is cached on purpose: if the cache were consulted before the hash is
        // checked, the add would succeed with this pixmap.
        assets.cache.insert(hash, QPixmap(4, 4));
        AddOperation add = addRecord(QStringLiteral("{i}"), 0);
        add.assetHash = hash;
        MessageCapture messages;
        QVERIFY(!add.apply(&scene));
        QVERIFY(messages.contains(QStringLiteral("AddOperation: Invalid asset hash:")));
        // Zero calls shows that the check comes before any path lookup.
        QCOMPARE(assets.resolverCalls, 0);
        QVERIFY(!scene.itemById(QStringLiteral("{i}")));
        // The folder's real hash does pass the same check, so each row fails only for its own
        // string.
        QVERIFY(AssetManager::isValidHash(assets.hash));
    }

    void moveRecord()
    {
        CanvasScene scene;
        QVERIFY(addRecord(QStringLiteral("{n}"), 1).apply(&scene));
        QGraphicsItem *note = scene.itemById(QStringLiteral("{n}"));
        // The from position of (999, 999) is ignored; apply sets the item to the to position, the
        // to rotation and the to scale.
        MoveOperation move(QStringLiteral("{n}"), QPointF(999, 999), QPointF(10, 20), 0, 45, 1, 2);
        QVERIFY(move.apply(&scene));
        QCOMPARE(note->pos(), QPointF(10, 20));
        QCOMPARE(note->rotation(), 45.0);
        QCOMPARE(note->scale(), 2.0);

        // A record without "toScale" sets the scale to 0.
        MoveOperation read;
        // Only targetId and toX are given, so toScale, toRot and toY read as 0.
        read.fromJson(QJsonObject { { "targetId", "{n}" }, { "toX", 5 } });
        QCOMPARE(read.toScale, 0.0);
        QVERIFY(read.apply(&scene));
        QVERIFY(note->scale() <= 0.0001); // the note keeps a scale just above 0

        // An id that is not registered makes apply return false.
        MoveOperation missing(QStringLiteral("{none}"), QPointF(), QPointF(), 0, 0, 1, 1);
        QVERIFY(!missing.apply(&scene));
        // Items without an id (the gizmo) are not "the item of the empty id".
        MoveOperation empty;
        QVERIFY(!empty.apply(&scene));
    }

    // Mend: deleting an item with children leaves no id of the subtree in the
    // registry (the children are destroyed with it).
    void deleteUnregistersTheSubtree()
    {
        CanvasScene scene;
        // A group inside a group holding a note: three levels, so deletion must reach more than
        // the direct children.
        QVERIFY(addRecord(QStringLiteral("{outer}"), 3).apply(&scene));
        QVERIFY(addRecord(QStringLiteral("{inner}"), 3, QStringLiteral("{outer}")).apply(&scene));
        QVERIFY(addRecord(QStringLiteral("{leaf}"), 1, QStringLiteral("{inner}")).apply(&scene));
        QVERIFY(addRecord(QStringLiteral("{other}"), 1).apply(&scene));
        // QPointer goes null when the object is destroyed, so the test can see that the leaf is
        // gone without touching it.
        QPointer<QGraphicsObject> leaf = scene.itemById(QStringLiteral("{leaf}"))->toGraphicsObject();

        QVERIFY(DeleteOperation(QStringLiteral("{outer}")).apply(&scene));
        QVERIFY(!leaf);
        for (const char *id : { "{outer}", "{inner}", "{leaf}" })
            QVERIFY2(!scene.itemById(QLatin1String(id)), id);
        // An item outside the deleted subtree is left in place.
        QVERIFY(scene.itemById(QStringLiteral("{other}")));
        // Later records naming the gone items fail or stand alone, never touch freed memory.
        QVERIFY(!DeleteOperation(QStringLiteral("{leaf}")).apply(&scene));
        // Naming a deleted parent behaves like any missing parent: the new item stands at the top
        // level.
        QVERIFY(addRecord(QStringLiteral("{late}"), 1, QStringLiteral("{inner}")).apply(&scene));
        QVERIFY(!scene.itemById(QStringLiteral("{late}"))->parentItem());
        QVERIFY(!DeleteOperation(QStringLiteral("{never}")).apply(&scene));
    }

    void linkRecord()
    {
        CanvasScene scene;
        QVERIFY(addRecord(QStringLiteral("{a}"), 1).apply(&scene));
        QVERIFY(addRecord(QStringLiteral("{b}"), 1).apply(&scene));
        LinkOperation ab;
        ab.sourceNodeId = QStringLiteral("{a}");
        ab.targetNodeId = QStringLiteral("{b}");
        ab.color = QColor(1, 2, 3);
        // A width of 1 is kept; see linkWidth_data for the lower values that are not.
        ab.width = 1;
        QVERIFY(ab.apply(&scene));
        QCOMPARE(linksOf(scene).size(), 1);
        LinkItem *link = linksOf(scene).first();
        QCOMPARE(link->startItem(), scene.itemById(QStringLiteral("{a}")));
        QCOMPARE(link->endItem(), scene.itemById(QStringLiteral("{b}")));
        QCOMPARE(link->color(), QColor(1, 2, 3));
        QCOMPARE(link->lineWidth(), 1.0);
        // A link gets no id data, which is why linksOf finds links by type.
        QVERIFY(link->data(ItemIdKey).isNull());

        // The same record again: still one link.
        MessageCapture messages;
        // Applying the same record again still returns true, and only logs that it skipped.
        QVERIFY(ab.apply(&scene));
        QCOMPARE(linksOf(scene).size(), 1);
        QVERIFY(messages.contains(QStringLiteral("LinkOperation: Link already exists, skipping.")));
        // The other direction is another link.
        LinkOperation ba;
        ba.sourceNodeId = QStringLiteral("{b}");
        ba.targetNodeId = QStringLiteral("{a}");
        // Links are directed: b to a is a different link from a to b, and needs no colour or
        // width.
        QVERIFY(ba.apply(&scene));
        QCOMPARE(linksOf(scene).size(), 2);

        LinkOperation broken;
        broken.sourceNodeId = QStringLiteral("{a}");
        broken.targetNodeId = QStringLiteral("{gone}");
        // A missing end makes apply return false, and the logs say which end was found.
        QVERIFY(!broken.apply(&scene));
        QVERIFY(messages.contains(
            QStringLiteral("LinkOperation: Failed to find source/target items for link \"{a}\" -> \"{gone}\"")));
        QVERIFY(messages.contains(QStringLiteral("LinkOperation: SourceItem found? true TargetItem found? false")));
        QCOMPARE(linksOf(scene).size(), 2);
    }

    void linkWidth_data()
    {
        QTest::addColumn<QJsonObject>("keys");
        QTest::addColumn<double>("width");
        // A width below 1, or a missing one, reads as 2; 1 and larger are kept, as the rows show.
        QTest::newRow("0.5") << QJsonObject { { "width", 0.5 } } << 2.0;
        QTest::newRow("missing") << QJsonObject() << 2.0;
        QTest::newRow("1") << QJsonObject { { "width", 1 } } << 1.0;
        QTest::newRow("6") << QJsonObject { { "width", 6 } } << 6.0;
    }

    void linkWidth()
    {
        QFETCH(QJsonObject, keys);
        QFETCH(double, width);
        LinkOperation link;
        link.fromJson(keys);
        QCOMPARE(link.width, width);
        // No colour key means an invalid colour, not a default one.
        QVERIFY(!link.color.isValid());
    }

    // A log of every kind replays into the board it describes.
    void replayOfAMixedLog()
    {
        QTemporaryDir dir;
        OperationManager log(dir.filePath(QStringLiteral("operations.log")));
        // Starts from an empty log file, so only the records appended below are replayed.
        QVERIFY(log.clearLog());
        AddOperation group = addRecord(QStringLiteral("{g}"), 3);
        // The note names the group as parent, so the group must come first in the log.
        AddOperation note = addRecord(QStringLiteral("{n}"), 1, QStringLiteral("{g}"));
        note.content = QStringLiteral("hello");
        AddOperation other = addRecord(QStringLiteral("{m}"), 1);
        LinkOperation link;
        link.sourceNodeId = QStringLiteral("{n}");
        link.targetNodeId = QStringLiteral("{m}");
        AddCommentOperation comment;
        comment.commentId = QStringLiteral("{c}");
        comment.targetId = QStringLiteral("{n}");
        ResolveCommentOperation resolve;
        resolve.commentId = QStringLiteral("{c}");
        resolve.resolved = true;
        // The resolver's userId is what the stored comment reports as resolvedBy.
        resolve.userId = QStringLiteral("resolver");
        DeleteCommentOperation remove;
        remove.commentId = QStringLiteral("{c}");
        // The order matters: parents before children, items before the link and comment that name
        // them, the comment before it is resolved.
        for (const Operation *record :
            std::initializer_list<const Operation *> { &group, &note, &other, &link, &comment, &resolve, &remove })
            QVERIFY(log.appendToLog(record));

        CanvasScene scene;
        MessageCapture messages;
        // The callback clears the board; replay must still finish with the board that the log
        // describes.
        QVERIFY(log.replayLog(&scene, [&scene] { scene.clearBoard(); }));
        QCOMPARE(scene.itemById(QStringLiteral("{n}"))->parentItem(), scene.itemById(QStringLiteral("{g}")));
        QCOMPARE(linksOf(scene).size(), 1);
        const std::shared_ptr<Comment> stored = scene.commentManager()->comment(QStringLiteral("{c}"));
        QVERIFY(stored);
        QVERIFY(stored->resolved);
        QCOMPARE(stored->resolvedBy, QStringLiteral("resolver"));
        // The comment was logged with no title, so "Thread 1" is the title given to it.
        QCOMPARE(stored->threadTitle, QStringLiteral("Thread 1"));
        // The comment deletion is skipped as unknown, as jsonRoundTrip showed for the factory,
        // which is why the comment is still there and resolved.
        QVERIFY(messages.contains(QStringLiteral("[REPLAY] Skipped malformed/unknown operation on line:")));
        // Seven records were appended, and the skipped one is not counted among the applied ids.
        QCOMPARE(log.appliedIds().size(), 6);
    }
};

VESK_TEST_MAIN(TestOperationRecords)
#include "tst_OperationRecords.moc"
