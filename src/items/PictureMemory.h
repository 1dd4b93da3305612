// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <memory>
#include <utility>
#include <vector>

class HeldPicture;
class QGraphicsScene;
class PrivateFolder;

// The one budget of the still pictures that the image items of the process
// hold (HeldPicture): full pictures, their reduced copies and the bytes of
// pasted pictures, counted together. Its capacity is sized from the memory
// the process may use (a quarter of MachineMemory::usableBytes, at least
// MinimumCapacity) and may be set (tests set a small one).
//
// Whenever the pictures pass it, it takes back what was drawn least recently,
// in this order: full pictures and copies of one halving (one never drawn at
// its size first), then copies of two halvings, three, and so on, never a
// picture's copy of at most HeldPicture::FloorSide a side. What a view shows
// now stays, at the size it was last drawn at (or the picture it is to be
// made from). Copies of one halving (made only when drawn) are also kept
// within levelOneAllowance together. Pictures held by a hold (HeldPicture::Hold)
// stay whole.
//
// GUI thread only; one for the process, never destroyed (images may outlive
// the application object in a program's statics).
class PictureMemory : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MinimumCapacity = qint64(256) << 20;
    static constexpr qint64 LevelOneBytes = qint64(64) << 20;

    static PictureMemory &instance();

    // Pictures let go whose pixels no file holds are written to the spill
    // folder "Vesk_pictures_{uuid}" in the cache folder (PrivateFolder),
    // which goes when the application object does. The spill folders that
    // runs which ended without cleaning up left (in the cache folder, or in
    // the temporary folder, where earlier versions made them) are removed by
    // removeLeftSpills, at start.
    static int removeLeftSpills();
    // Removes the spill folder, with the pictures in it, now.
    void removeSpillFolder();
    QString spillFolder() const;
    // The capacity for a process that may use this many bytes.
    static qint64 capacityFor(qint64 usableBytes);

    qint64 capacity() const { return m_capacity; }
    // What copies of one halving may hold together: LevelOneBytes, or an
    // eighth of the capacity when that is less.
    qint64 levelOneAllowance() const;
    // Takes back at once what passes a smaller capacity.
    void setCapacity(qint64 bytes);
    // The bytes all pictures hold now, the most they held since resetPeak,
    // and how many pictures there are.
    qint64 used() const { return m_used; }
    qint64 peak() const { return m_peak; }
    void resetPeak() { m_peak = m_used; }
    int pictureCount() const { return int(m_pictures.size()); }

    // Takes back what passes the capacity. Runs by itself after pictures
    // grow (after the painting, when they grow while painted).
    void trim();

    // Once the pictures have stayed as they are for this long, the free
    // memory of the heap (what pictures let go and their decoding left
    // there) goes back to the system. The large pictures themselves have
    // memory of their own, which goes back the moment they go.
    static constexpr int SettleMs = 1000;
    void setSettleInterval(int milliseconds);

    // Whether images are being painted now: trimming waits until they are done.
    class Painting
    {
    public:
        Painting();
        ~Painting();
        Painting(const Painting &) = delete;
        Painting &operator=(const Painting &) = delete;
    };

Q_SIGNALS:
    // A picture's full size came back (or could not be made again).
    void pictureCameBack();

private:
    friend class HeldPicture;
    PictureMemory();
    ~PictureMemory() override;

    void added(HeldPicture *picture);
    void removed(HeldPicture *picture);
    void changed(qint64 delta);
    void drawn(HeldPicture *picture, int level);
    // A picture asked back waits for its turn: only so many come back at
    // once (together at most an eighth of the capacity, one at least), the
    // most recently drawn first.
    void askedBack(HeldPicture *picture);
    // A picture's full size is about to be held again.
    void arriving(HeldPicture *picture);
    // It is held again, or could not be made.
    void cameBack(HeldPicture *picture);
    void startComingBack();
    void trimSoon();
    // Counts the settling time again from now.
    void unsettled();
    void levelOneMade(HeldPicture *made);
    void trimToCapacity();
    // A new file of the spill folder, or empty when it cannot be made.
    QString spillPath();
    bool isProtected(const HeldPicture *picture, int level) const;
    // The parts of the boards that their views show now (for isProtected).
    void findShownAreas();

    qint64 m_capacity;
    qint64 m_used = 0;
    qint64 m_peak = 0;
    std::vector<HeldPicture *> m_pictures;
    std::vector<std::pair<const QGraphicsScene *, QRectF>> m_shownAreas;
    quint64 m_tick = 0;
    quint64 m_frame = 1;
    bool m_frameOpen = false;
    bool m_trimQueued = false;
    bool m_trimming = false;
    int m_painting = 0;
    std::vector<HeldPicture *> m_askedBack;
    // The pictures on their way back, with the bytes each will hold.
    std::vector<std::pair<HeldPicture *, qint64>> m_comingBack;
    std::unique_ptr<PrivateFolder> m_spillFolder;
    quint64 m_spillCount = 0;
    QTimer m_settled;
};
