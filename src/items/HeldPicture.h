// SPDX-License-Identifier: MIT
#pragma once

#include "items/PictureRecipe.h"

#include <QFuture>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class PictureLoad;
class QGraphicsItem;
class QGraphicsScene;

// One still picture as the image items that show it hold it in memory: the
// picture at its full size while it is kept, and its halved copies, by the
// number of halvings, for painting it zoomed out. The images that show the
// same pixels share one (a clone, duplicates of one pixmap).
//
// Every byte it holds is counted in the picture memory of the process
// (PictureMemory), which takes back what was drawn least recently once all
// pictures together pass its capacity: full pictures first, then the larger
// copies, never a copy of at most FloorSide pixels a side. A picture whose
// full size was let go is made again from its recipe (its file, its asset,
// the bytes it was pasted as, mirrored as it was flipped since) on the
// decoding queue's threads (PictureLoad) as soon as it is drawn larger than
// the copies still held show it, or asked for (bringBack); it is drawn from
// its best copy meanwhile. A picture that has no recipe (pixels handed over
// in memory) is first written to a private file of the picture memory (its
// spill), off the GUI thread, and only then let go.
//
// GUI thread only.
class HeldPicture : public std::enable_shared_from_this<HeldPicture>
{
public:
    // A 2 x 2 box filter of a 32-bit picture, in the form reducedFormat gives.
    static QImage halved(const QImage &source);
    // The form the copies are kept in.
    static QImage::Format reducedFormat(const QImage &image);

    // A copy of at most this many pixels a side is never let go.
    static constexpr int FloorSide = 64;

    // The picture of the pixmap, shared with every image showing that very
    // pixmap (its cacheKey) while one does. Reduced copies given come with
    // it; otherwise they are made on the thread pool (at once for small
    // pictures). A null pixmap gives null.
    static std::shared_ptr<HeldPicture> of(
        const QPixmap &full, const PictureRecipe &recipe = PictureRecipe(), std::map<int, QImage> reduced = {});
    ~HeldPicture();
    HeldPicture(const HeldPicture &) = delete;
    HeldPicture &operator=(const HeldPicture &) = delete;

    // The same picture mirrored: its full size (when held), its copies and
    // its recipe. Nothing is read.
    std::shared_ptr<HeldPicture> mirrored(bool horizontal, bool vertical) const;

    // The full picture's size, held or not.
    QSize size() const { return m_size; }
    // Tells this picture apart from any other for as long as it lives.
    qint64 key() const { return m_key; }
    // The full picture; null while it is let go.
    QPixmap full() const { return m_full; }
    bool holdsFull() const { return !m_full.isNull(); }
    const PictureRecipe &recipe() const { return m_recipe; }
    // Never let go (the shared error pictures: small, and made again by no file).
    void keepForGood() { m_keptForGood = true; }

    // What to draw at this many halvings (0 for the full size): the copy of
    // that level when held, or made now from a larger one held. When
    // neither is there, the nearest smaller copy held (and the full picture
    // is asked for again; see bringBack), or a null pixmap when nothing is
    // held at all. level tells which copy came.
    struct Piece
    {
        QPixmap pixmap;
        int level = 0;
    };
    Piece pieceFor(int level);
    // The largest picture held now: the full one, or its largest copy.
    Piece largestHeld() const;

    // Asks for the full picture again when it is let go: it is decoded on
    // the decoding queue, and every image showing it repaints once it is
    // back. Files named here are tried before the recipe's own (the asset
    // of the project an image is in now). Nothing happens while it is
    // coming, and nothing once making it failed.
    void bringBack(const QStringList &firstFiles = {});
    bool isComingBack() const { return m_askedBack || m_comingBack; }
    // False once the recipe failed to make the picture (its file is gone):
    // it stays drawn from its copies.
    bool canComeBack() const { return !m_failedToComeBack && (!m_recipe.isEmpty() || holdsFull()); }

    // While held, nothing of the picture is let go (an export waiting to
    // write it). A hold taken while the full picture is let go brings it
    // back.
    class Hold
    {
    public:
        explicit Hold(std::shared_ptr<HeldPicture> picture);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        std::shared_ptr<HeldPicture> m_picture;
    };

    // The images showing it, repainted when its full size comes back.
    void addViewer(QGraphicsItem *item);
    void removeViewer(QGraphicsItem *item);

    // Lets go of the copy of one halving made when drawn (the image left
    // its board).
    void dropLevelOne();

    // What is held: its levels (0 for the full picture) and bytes.
    QList<int> levels() const;
    QPixmap copy(int level) const;
    qint64 bytes() const { return m_bytes; }
    // A new file of the picture memory's spill folder to keep the bytes of
    // source in (named with its suffix); empty when none can be made.
    static QString pathToKeep(const QString &source);
    // Pictures whose pixels or file's bytes are being written aside, in
    // the whole process: each is let go once they are written.
    static int spillsOnTheirWay();
    // The file of the picture memory that holds its pixels (or its file's
    // bytes), once written; it goes with the last recipe naming it.
    QString spillFile() const { return m_recipe.kept ? m_recipe.kept->path() : QString(); }

private:
    friend class PictureMemory;
    HeldPicture(const QPixmap &full, const PictureRecipe &recipe);

    // Takes the copies made on the thread pool; waits when asked to.
    void collectReduced(bool wait);
    void setCopy(int level, const QPixmap &pixmap);
    void setFull(const QPixmap &pixmap);
    void recount();
    // A picture made again has come (null when it could not be made): the
    // files still to try, or nothing once the encoded bytes were tried.
    void arrived(DecodedPicture picture, const std::optional<QStringList> &remaining);
    void loadFrom(const QStringList &files);
    // PictureMemory's side: what it may let go, and letting it go.
    bool mayLetGo(int level) const;
    void letGo(int level);
    // Writes the pixels to the picture memory's spill folder; the recipe
    // then reads them from there. For a picture read from a file outside
    // the board, its file's bytes are copied there instead, as they were
    // read (keepAside); a file that changed or went away meanwhile leaves
    // the pixels to be written.
    void spill();
    void keepAside();
    // The level of the piece its next drawing takes, or makes its copy from:
    // the finest held that is not finer than the level last asked for; -1
    // when none is, or before any drawing.
    int neededLevel() const;
    // Whether one of its images is on a board, within what a view shows.
    bool isShown(const std::vector<std::pair<const QGraphicsScene *, QRectF>> &shownAreas) const;
    int floorLevel() const;

    const qint64 m_key;
    QSize m_size;
    QPixmap m_full;
    std::map<int, QPixmap> m_copies;
    QFuture<std::map<int, QImage>> m_pendingCopies;
    PictureRecipe m_recipe;
    qint64 m_bytes = 0;
    bool m_keptForGood = false;
    int m_holds = 0;
    // Asked back and waiting for its turn (PictureMemory lets only so many
    // come back at once), with the files to try; then on its way.
    bool m_askedBack = false;
    QStringList m_backFiles;
    std::shared_ptr<PictureLoad> m_comingBack;
    bool m_failedToComeBack = false;
    bool m_spilling = false;
    bool m_spillFailed = false;
    std::vector<QGraphicsItem *> m_viewers;

    // PictureMemory's bookkeeping: when it was drawn (its tick), when its
    // full picture was last drawn or came back, when its copy of one halving
    // was drawn, and the level its last drawing asked for (-1 before any).
    quint64 m_lastUse = 0;
    quint64 m_fullUse = 0;
    quint64 m_levelOneUse = 0;
    int m_wantedLevel = -1;
};
