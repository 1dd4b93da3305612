// SPDX-License-Identifier: MIT
#pragma once

#include "items/DecodedPicture.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ImageItem;
class PictureLoad;

// The one place that knows which pictures of the board are still on their
// way: those of image items that already stand on the board as placeholders
// (ImageItem::placeholder), a file's or a pasted picture's, and those an
// import asked for before its items stand (prepare). Each is loaded on the
// decoding queue's threads (PictureLoad): its header read once, then decoded
// within the process's decoding budget, reduced copies included. Its
// picture is handed to its items here, on the GUI thread, as soon as it is
// decoded: a board of many photos shows them one by one instead of all at
// the end. Items that wait under the same key (an asset hash, a path) share
// one load.
//
// GUI thread only.
class PendingPictures : public QObject
{
    Q_OBJECT

public:
    // Called once for every item expected: with the item once it shows its
    // picture, or with null when the item was deleted meanwhile or the wait
    // was dropped (dropAll).
    using Arrival = std::function<void(ImageItem *item)>;
    // The size a picture's header tells: invalid when it tells nothing.
    using Sized = std::function<void(const QSize &size)>;

    explicit PendingPictures(QObject *parent = nullptr);
    // Drops whatever waits, without calling the arrivals; loads that have
    // not begun are skipped.
    ~PendingPictures() override;

    // Starts loading the file's picture under key before any item waits
    // for it, and holds it until release: sized runs once its header is
    // read (at once when it has been already), and a picture that arrives
    // before its items are expected is kept for them meanwhile.
    void prepare(const QString &key, const QString &path, const QString &formatHint, Sized sized);
    // Lets go of what prepare holds; a load nobody expects any more is dropped.
    void release(const QString &key);

    // The item gets the picture of the file (ImageItem::loadDecoded with the
    // path and hint) once it is decoded, then arrived runs; never before this
    // call has returned.
    void expect(
        ImageItem *item, const QString &path, const QString &formatHint, const QString &key, Arrival arrived = {});
    // The same for a picture encoded in memory (a pasted one), under a key
    // of its own; one of another size than its placeholder keeps its centre.
    void expectEncoded(ImageItem *item, const QByteArray &encoded, Arrival arrived = {});

    // The items still waiting.
    int waiting() const { return m_waiting; }

    // Forgets every item waiting (their board is being cleared): each
    // arrival runs at once with null, and loads that have not begun are
    // skipped.
    void dropAll();

Q_SIGNALS:
    void waitingChanged(int waiting);
    // The item was given its picture.
    void pictureArrived(ImageItem *item);

private:
    struct Waiter
    {
        QPointer<ImageItem> item;
        QString path;
        QString formatHint;
        Arrival arrived;
        // A picture of another size than its placeholder keeps its centre.
        bool keepsCentre = false;
    };
    struct Entry
    {
        std::shared_ptr<PictureLoad> load;
        QList<Waiter> waiters;
        // Held by prepare, and the callers of prepare waiting for the size.
        int holds = 0;
        std::optional<QSize> size;
        QList<Sized> sized;
        // A picture that arrived while held and not yet expected.
        std::optional<DecodedPicture> kept;
    };

    Entry &startFile(const QString &key, const QString &path, const QString &formatHint);
    void sizeRead(const QString &key, const std::shared_ptr<PictureLoad> &load, const QSize &size);
    void arrivedFor(const QString &key, const std::shared_ptr<PictureLoad> &load, DecodedPicture picture);
    void deliver(const QString &key);
    void forget(const QString &key);

    QHash<QString, Entry> m_entries;
    int m_waiting = 0;
    quint64 m_encodedCount = 0;
};
