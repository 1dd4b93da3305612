// SPDX-License-Identifier: MIT
#pragma once

// Boards, files and log readers shared by the tests of the store, the core,
// the file format, the main window and the program itself.

#include "TestFiles.h"
#include "canvas/CanvasScene.h"
#include "canvas/PendingPictures.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentManager.h"
#include "comments/ResolveCommentOperation.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"
#include "settings/DeviceIdentity.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <algorithm>

namespace Fixture {

inline QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A picture with noise in it (so that encoders cannot shrink it to nothing),
// different for every seed.
inline QImage noiseImage(int seed, QSize size = QSize(48, 32))
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed) + 1);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = 0xFF000000u | (random.generate() & 0x00FFFFFFu);
    }
    return image;
}

inline QByteArray encode(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

inline QByteArray jpegBytes(int seed, QSize size = QSize(48, 32)) { return encode(noiseImage(seed, size), "JPEG", 90); }

// The entries of a container as (name, bytes), in file order, read the way
// any QDataStream reader does; empty when the file cannot be opened, and
// cut short where the data runs out.
using ContainerEntries = QList<QPair<QString, QByteArray>>;

inline ContainerEntries containerEntries(const QString &path)
{
    ContainerEntries entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_0);
    QString magic;
    qint32 count = 0;
    in >> magic >> count;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString name;
        QByteArray data;
        in >> name >> data;
        entries.append({ name, data });
    }
    return entries;
}

// Writes a container of these entries, in this order, the way any
// QDataStream writer does; false when the file cannot be written.
inline bool writeContainerEntries(const QString &path, const ContainerEntries &entries)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_6_0);
    out << QStringLiteral("VESK-V1") << qint32(entries.size());
    for (const auto &entry : entries)
        out << entry.first << entry.second;
    return out.status() == QDataStream::Ok && file.flush();
}

// The records of a log file, in line order.
inline QList<QJsonObject> readLog(const QString &path)
{
    QList<QJsonObject> records;
    const QList<QByteArray> lines = readFile(path).split('\n');
    for (const QByteArray &line : lines) {
        if (!line.trimmed().isEmpty())
            records.append(QJsonDocument::fromJson(line).object());
    }
    return records;
}

inline QStringList typesOf(const QList<QJsonObject> &records)
{
    QStringList types;
    for (const QJsonObject &record : records)
        types.append(record.value(QStringLiteral("type")).toString());
    return types;
}

// The asset files below a store's root, as relative paths.
inline QStringList assetFiles(const QString &root)
{
    QStringList files;
    QDirIterator walk(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext())
        files.append(QDir(root).relativeFilePath(walk.next()));
    files.sort();
    return files;
}

inline QString id(const QGraphicsItem *item) { return item ? item->data(ItemIdKey).toString() : QString(); }

inline QString rounded(qreal value) { return QString::number(qRound64(value * 100.0) / 100.0); }

inline QString transformText(const QTransform &t)
{
    return QStringList { rounded(t.m11()), rounded(t.m12()), rounded(t.m21()), rounded(t.m22()), rounded(t.dx()),
        rounded(t.dy()) }
        .join(QLatin1Char(' '));
}

// What a saved board keeps, as sorted lines: the notes, images and groups
// with their ids, parents, scene placement and content; the links by their
// ends; the comments with every field; the thread counter.
// Runs the event loop until the pictures of the board (one just opened, say)
// have arrived; false when they have not within the timeout.
// Whether a note of the board is still being measured (a note from outside
// shows once it is).
inline bool notesBeingMeasured(const CanvasScene &scene)
{
    const QList<QGraphicsItem *> items = scene.items();
    return std::any_of(items.cbegin(), items.cend(), [](const QGraphicsItem *item) {
        return item->type() == ItemType::Note && static_cast<const NoteItem *>(item)->isMeasuring();
    });
}

// Waits for the board's pictures, and its notes, to arrive.
inline bool waitForPictures(const CanvasScene &scene, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while ((scene.pendingPictures()->waiting() > 0 || notesBeingMeasured(scene)) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return scene.pendingPictures()->waiting() == 0 && !notesBeingMeasured(scene);
}

// The board as it stands once its pictures have arrived.
inline QStringList describeBoard(const CanvasScene &scene)
{
    waitForPictures(scene);
    QStringList lines;
    const QList<QGraphicsItem *> items = scene.items();
    for (const QGraphicsItem *item : items) {
        switch (item->type()) {
        case ItemType::Link: {
            const auto *link = static_cast<const LinkItem *>(item);
            lines.append(QStringLiteral("link %1 -> %2 %3 %4")
                             .arg(id(link->startItem()), id(link->endItem()), link->color().name(QColor::HexArgb))
                             .arg(link->lineWidth()));
            break;
        }
        case ItemType::Note:
        case ItemType::Image:
        case ItemType::Group: {
            QString line = QStringLiteral("%1 type %2 parent %3 at %4 clips %5")
                               .arg(id(item))
                               .arg(item->type())
                               .arg(id(item->parentItem()), transformText(item->sceneTransform()))
                               .arg(item->flags().testFlag(QGraphicsItem::ItemClipsChildrenToShape));
            if (item->type() == ItemType::Note)
                line += QStringLiteral(" text ") + static_cast<const NoteItem *>(item)->toPlainText();
            if (item->type() == ItemType::Image) {
                const auto *image = static_cast<const ImageItem *>(item);
                line += QStringLiteral(" asset %1 %2 size %3x%4")
                            .arg(image->assetHash(), image->assetFormat())
                            .arg(image->pixmap().width())
                            .arg(image->pixmap().height());
            }
            if (item->type() == ItemType::Group)
                line
                    += QStringLiteral(" colour ") + static_cast<const GroupItem *>(item)->color().name(QColor::HexArgb);
            lines.append(line);
            break;
        }
        default:
            break;
        }
    }
    if (const CommentManager *comments = scene.commentManager()) {
        const QList<std::shared_ptr<Comment>> all = comments->allComments();
        for (const std::shared_ptr<Comment> &c : all) {
            lines.append(QStringLiteral("comment %1 on %2 under %3 '%4' by %5/%6 at %7 pos %8,%9 offset %10,%11 "
                                        "collapsed %12 title '%13' resolved %14 by %15 at %16 depth %17")
                             .arg(c->id, c->targetId, c->parentId, c->content, c->authorId, c->authorName)
                             .arg(c->timestamp)
                             .arg(c->position.x())
                             .arg(c->position.y())
                             .arg(c->offset.x())
                             .arg(c->offset.y())
                             .arg(c->collapsed)
                             .arg(c->threadTitle)
                             .arg(c->resolved)
                             .arg(c->resolvedBy)
                             .arg(c->resolvedAt)
                             .arg(c->depth));
        }
        lines.append(QStringLiteral("threads %1").arg(comments->lastThreadIndex()));
    }
    lines.sort();
    return lines;
}

struct Board
{
    NoteItem *note = nullptr;
    GroupItem *group = nullptr;
    ImageItem *image = nullptr;
    LinkItem *link = nullptr;
    DrawingItem *drawing = nullptr;
};

// A note, a group holding a photo loaded from a file, a link from the note
// to the photo, a drawing (which is not saved), and two threads: one pinned
// to the note with a resolved reply, one on the board, titled and collapsed.
inline Board buildBoard(CanvasScene &scene, const QString &photoPath)
{
    Board board;
    board.note = new NoteItem(QString());
    board.note->fillFromHtml(QStringLiteral("<p>Hello <b>board</b></p>"));
    scene.addItem(board.note);
    board.note->setPos(-120, 40);
    board.note->setRotation(12);
    board.note->setData(ItemIdKey, QStringLiteral("{00000000-0000-0000-0000-00000000000a}"));
    scene.registerItem(id(board.note), board.note);

    board.image = new ImageItem(photoPath, QString());
    scene.addItem(board.image);
    board.image->setPos(300, 200);
    board.image->setScale(1.5);
    board.group = new GroupItem();
    scene.addItem(board.group);
    board.group->setColor(QColor(10, 120, 200, 90));
    board.group->addItem(board.image);
    board.group->setPos(board.group->pos() + QPointF(15, -5));
    board.image->setFlag(QGraphicsItem::ItemClipsChildrenToShape, true);

    board.link = new LinkItem(board.note, board.image);
    board.link->setColor(QColor(200, 30, 30));
    board.link->setLineWidth(4);
    scene.addItem(board.link);

    board.drawing = new DrawingItem();
    scene.addItem(board.drawing);

    AddCommentOperation root;
    root.commentId = QStringLiteral("{c0000000-0000-0000-0000-000000000001}");
    root.targetId = id(board.note);
    root.content = QStringLiteral("Is this the final text?");
    root.position = QPointF(-100, 30);
    root.offset = QPointF(20, -10);
    root.userId = QStringLiteral("author-1");
    root.username = QStringLiteral("Ann");
    root.timestamp = 1700000000000;
    root.apply(&scene);

    AddCommentOperation reply = root;
    reply.commentId = QStringLiteral("{c0000000-0000-0000-0000-000000000002}");
    reply.parentId = root.commentId;
    reply.content = QStringLiteral("Yes, it is.");
    reply.userId = QStringLiteral("author-2");
    reply.username = QStringLiteral("Bo");
    reply.timestamp = 1700000000500;
    reply.apply(&scene);

    ResolveCommentOperation resolve;
    resolve.commentId = reply.commentId;
    resolve.resolved = true;
    resolve.userId = QStringLiteral("author-1");
    resolve.timestamp = 1700000009000;
    resolve.apply(&scene);

    AddCommentOperation board2;
    board2.commentId = QStringLiteral("{c0000000-0000-0000-0000-000000000003}");
    board2.targetId = QStringLiteral("BOARD");
    board2.content = QStringLiteral("Colours later");
    board2.position = QPointF(500, -80);
    board2.collapsed = true;
    board2.threadTitle = QStringLiteral("Palette");
    board2.userId = QStringLiteral("author-2");
    board2.username = QStringLiteral("Bo");
    board2.timestamp = 1700000000200;
    board2.apply(&scene);
    return board;
}

// A public key whose device id is the given one, or empty when the text is
// no device id ("VESK-A", one of A to D, then ten base32 characters, grouped
// by four). The id's twelve characters carry eight zero bits and then the
// key's first 52 bits; the rest of the key is zero.
inline QByteArray publicKeyForDeviceId(const QString &deviceId)
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    if (deviceId.size() != 19 || !deviceId.startsWith(QLatin1String("VESK-")) || deviceId.at(9) != QLatin1Char('-')
        || deviceId.at(14) != QLatin1Char('-'))
        return {};
    const QString characters = deviceId.mid(5, 4) + deviceId.mid(10, 4) + deviceId.mid(15, 4);
    quint64 bits = 0;
    for (const QChar c : characters) {
        const int value = alphabet.indexOf(c);
        if (value < 0)
            return {};
        bits = (bits << 5) | static_cast<quint64>(value);
    }
    if ((bits >> 52) != 0)
        return {};
    QByteArray key(32, '\0');
    const quint64 keyBits = bits << 12;
    for (int i = 0; i < 7; ++i)
        key[i] = static_cast<char>((keyBits >> (56 - 8 * i)) & 0xff);
    return key;
}

// This process's device identity, read from its file in the test's own
// application data folder (no credential store involved). The id must be a
// real device id, since identity.json is only taken with the public key its
// id derives from.
inline void useDeviceId(const QString &deviceId)
{
    const QByteArray publicKey = publicKeyForDeviceId(deviceId);
    if (publicKey.isEmpty())
        qFatal("useDeviceId: %s is no device id", qPrintable(deviceId));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    writeFile(folder + QStringLiteral("/identity.json"),
        "{\"deviceId\":\"" + deviceId.toUtf8() + "\",\"publicKey\":\"" + publicKey.toHex() + "\"}");
    DeviceIdentity::instance()->load();
}

} // namespace Fixture
