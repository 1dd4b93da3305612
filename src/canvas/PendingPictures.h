// SPDX-License-Identifier: MIT
#pragma once

#include "items/DecodedPicture.h"
#include "items/WorkerLink.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class ImageItem;
class PictureDecode;

// Pictures on their way to image items that already stand on the board as
// placeholders (ImageItem::placeholder). Each file is decoded on the thread
// pool within the process's decoding budget (PictureDecode), reduced copies
// included, and its picture is handed to its items here, on the GUI thread,
// as soon as it is decoded: a board of many photos shows them one by one
// instead of all at the end. Items that wait under the same key (an asset
// hash) share one decode.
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

    explicit PendingPictures(QObject *parent = nullptr);
    // Drops whatever waits, without calling the arrivals; decodes that have
    // not begun are skipped.
    ~PendingPictures() override;

    // The item gets the picture of the file (ImageItem::loadDecoded with the
    // path and hint) once it is decoded, then arrived runs.
    void expect(
        ImageItem *item, const QString &path, const QString &formatHint, const QString &key, Arrival arrived = {});

    // The items still waiting.
    int waiting() const { return m_waiting; }

    // Forgets every item waiting (their board is being cleared): each
    // arrival runs at once with null, and decodes that have not begun are
    // skipped.
    void dropAll();

Q_SIGNALS:
    void waitingChanged(int waiting);

private:
    struct Waiter
    {
        QPointer<ImageItem> item;
        QString path;
        QString formatHint;
        Arrival arrived;
    };

    void start(const QString &key, const QString &path, const QString &formatHint);
    void deliver(const QString &key, const std::shared_ptr<PictureDecode> &decode, DecodedPicture picture);

    QHash<QString, QList<Waiter>> m_waiters;
    QHash<QString, std::shared_ptr<PictureDecode>> m_decodes;
    int m_waiting = 0;
    // What the workers reach this object through, while it exists.
    std::shared_ptr<WorkerLink<PendingPictures>> m_link;
};
