// SPDX-License-Identifier: MIT
#pragma once

#include "items/DecodedPicture.h"
#include "items/ItemTypes.h"
#include "items/PictureFile.h"
#include "items/PictureMemory.h"
#include "items/PictureReader.h"
#include "items/PictureRecipe.h"

#include <QColor>
#include <QFuture>
#include <QGraphicsObject>
#include <QPixmap>

#include <map>
#include <memory>
#include <optional>

class GifPlayer;
class HeldPicture;
class MemoryBudget;
class QMovie;

// The board item that shows one picture: a still image decoded by the Qt
// image readers (at most 1600 pixels on a side), an animated GIF, a Photoshop
// document, or a pixmap handed over in memory. It also stands in as the
// pulsing placeholder of a web image that is still being fetched.
//
// A still picture is held within the picture memory of the process
// (HeldPicture, PictureMemory): once all pictures pass its capacity, the
// full size of one not drawn large lately is let go, the image is drawn from
// its reduced copies and its picture is made again from its file, asset or
// pasted bytes, off the GUI thread, when it is drawn large again. Its size
// stays meanwhile (crop, reset size and flips need no pixels).
//
// The picture is drawn into the display rectangle, whose top-left corner is
// always (0, 0); a normalised crop rectangle selects the part shown. The
// bounding rectangle is the display rectangle grown by 2 on every side.
// Every load failure ends in a visible error picture, never in an empty item.
// GUI thread only.
class ImageItem : public QGraphicsObject
{
    Q_OBJECT

public:
    enum { Type = ItemType::Image };

    // Decodes the file at once (see loadImage). The format hint stands in for
    // a missing suffix (".PNG" and "png" both work).
    ImageItem(const QString &path, const QString &formatHint, QGraphicsItem *parent = nullptr);
    // The same item from a picture that PictureReader::decodeStill made of the file ahead of
    // time (for instance on a worker thread): the file is not read again. A
    // null picture makes it load the file as the constructor above does.
    ImageItem(const QString &path, const QString &formatHint, QImage decoded, QGraphicsItem *parent = nullptr);
    // The same from what PictureReader::decodePicture made of the file, reduced copies
    // included: neither the file nor the picture is read again here.
    ImageItem(const QString &path, const QString &formatHint, DecodedPicture decoded, QGraphicsItem *parent = nullptr);
    explicit ImageItem(const QPixmap &pixmap, QGraphicsItem *parent = nullptr);
    ~ImageItem() override;

    // A stand-in for the picture of a file that is still being decoded: it
    // names the file, has a display rectangle of the size the picture is
    // expected to have (PictureReader::pictureSizeOf) and pulses the watermark (isLoading)
    // until loadDecoded or loadImage gives it the picture. Meanwhile it is
    // the file's image in every other way: it is saved from its file or
    // asset, and its copies wait for the same picture.
    static ImageItem *placeholder(const QString &path, const QSizeF &size, const QString &formatHint = QString(),
        QGraphicsItem *parent = nullptr);
    // The same for a picture encoded in memory (a pasted PNG, say): it has
    // no file, and keeps the bytes until its picture is there.
    static ImageItem *placeholder(const QByteArray &encoded, const QSizeF &size, QGraphicsItem *parent = nullptr);
    // The image of a file that is not there (an asset missing from its
    // project): the "Unsupported Format" picture loadImage would give it,
    // shared with every other such image, without trying to read the file.
    static ImageItem *missingFile(const QString &path, QGraphicsItem *parent = nullptr);

    int type() const override;
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    void advance(int phase) override;

    // Replaces the picture by the file's. Stops a previous animation and ends
    // the loading state. Never fails visibly to the caller: an unreadable file
    // gives the "Unsupported Format" or "Image Load Error" picture.
    void loadImage(const QString &path, const QString &formatHint);
    // loadImage with what PictureReader::decodePicture made of the file (on a worker
    // thread, say): the file is read here only when the picture is one the
    // item reads itself. A placeholder that has taken its picture already
    // (takePictureNow) is left as it is: the decode that was on its way for
    // it comes too late, and the edit made since stays.
    void loadDecoded(const QString &path, const QString &formatHint, DecodedPicture decoded);

    // Whether the item is a placeholder whose picture is still to come.
    bool isPicturePending() const { return m_pictureWait == PictureWait::Coming; }
    // A placeholder's picture, decoded here and now, for a copy that has no
    // board to wait on. It ends as its arrival would: the same picture, the
    // edits made meanwhile applied, the asset kept, a group it is in fitted
    // to it. Nothing for any other item. Reads the file: the edits of a
    // placeholder (flips, crops, reset size) never need it, they are kept
    // and applied when the picture arrives.
    void takePictureNow();
    // How a placeholder's picture is made, its flips included (its file or
    // pasted bytes, read off the GUI thread by whoever makes it: a save of
    // a flipped placeholder, say). Empty for any other item.
    PictureRecipe pictureToCome() const;

    // Replaces the picture; the display rectangle becomes the pixmap's size,
    // the crop rectangle stays. The item no longer names a source file or
    // an asset: neither holds this picture.
    void setPixmap(const QPixmap &pixmap);
    // The picture at its full size; a null pixmap while the picture memory
    // has let it go (holdsFullPicture; heldPicture brings it back).
    QPixmap pixmap() const;
    // The size of the picture (its pixmap's), held or not; for a
    // placeholder, the size its picture is expected to have.
    QSize pictureSize() const;
    bool holdsFullPicture() const;
    // Tells the picture shown apart from any other (a flip makes another).
    qint64 pictureKey() const;
    // The still picture as held, shared with the images showing the same
    // pixels; null for an animation and a placeholder.
    std::shared_ptr<HeldPicture> heldPicture() const { return m_held; }
    // Asks for the full picture again when it was let go (see HeldPicture::
    // bringBack), the asset of the board the image is on first.
    void bringBackPicture();
    // The file the picture was decoded from; empty for a picture made in
    // memory, and once the picture was changed (setPixmap, a flip).
    QString imagePath() const;
    // False while the item shows one of its error pictures (a file that could
    // not be read, a missing asset) instead of a real picture.
    bool showsPicture() const { return m_showsPicture; }

    // The project asset the picture was made from: its SHA-256 (64 lower-case
    // hex digits) and format word ("jpeg", "png", ...), so that saving writes
    // the original bytes under the same hash, never a re-encoded copy, even
    // when the asset file is gone. Empty for a picture that is in no project
    // yet. Cleared whenever the picture changes (load, setPixmap, flips);
    // clones keep it.
    void setAssetHash(const QString &hash, const QString &format = QString());
    QString assetHash() const { return m_assetHash; }
    QString assetFormat() const { return m_assetFormat; }

    // The crop in fractions of the pixmap's width and height; the display
    // rectangle follows its size. Empty or negative rectangles are refused.
    void setCropRect(const QRectF &rect);
    QRectF cropRect() const;
    void setCropMode(bool enabled);
    bool isCropMode() const;
    // Ghost of the whole picture around the crop, while C is held.
    void setCropPreview(bool enabled);
    bool isCropPreview() const;

    // Display rectangle back to the pixmap's size; the crop stays.
    void resetSize();
    // Mirror the picture. The mirrored picture is in no file or asset, so
    // the item forgets both (unless an animation that redraws every frame
    // from its file is running), and the board is marked modified.
    void flipHorizontal();
    void flipVertical();

    // A locked image can be neither moved nor selected with the mouse.
    void setLocked(bool locked);
    bool isLocked() const;

    void toggleSmoothSampling();
    bool isSmoothSampling() const;

    // The web-fetch placeholder state: the watermark pulses instead of the picture.
    void setLoading(bool loading);
    bool isLoading() const;

    // Starts the attention ring at full strength; it fades on every scene advance.
    void flash(const QColor &color);
    float flashIntensity() const;
    QColor flashColor() const;

    // The picture's dominant colours; none for a placeholder, whose
    // picture is not read here (see pictureArrived).
    QList<QColor> extractPalette(int count) const;

    // A new, unplaced image with this one's pixmap, source file, asset, lock
    // and crop rectangle (a changed picture has neither file nor asset). The
    // copy of a placeholder is a placeholder that waits for the same picture
    // (on the board's PendingPictures; without a board it takes it now),
    // with the edits made to it meanwhile.
    ImageItem *clone() const;

    QRectF displayRect() const { return m_displayRect; }
    // The player of an animated GIF, or null.
    QMovie *movie() const { return m_movie; }
    // The player of a GIF whose full-size frames would pass the still
    // picture's cap (see loadImage), or null.
    GifPlayer *gifPlayer() const { return m_gifPlayer; }

    // An animated GIF played by the movie keeps its decoded frames, and plays
    // from them after the first round, when they take at most
    // MaxCachedGifBytes and the allowance of all GIFs together
    // (gifFrameBudget) still has room for them; any other is decoded frame by
    // frame on every round. The bytes a GIF's frames take, 0 for a still.
    static qint64 cachedFramesBytes(int frameCount, const QSize &frameSize);
    static constexpr qint64 MaxCachedGifBytes = qint64(32) << 20;
    static constexpr qint64 GifFramesBudgetBytes = qint64(512) << 20;
    static MemoryBudget &gifFrameBudget();
    // What this item's GIF frames hold of the allowance; 0 when not kept.
    qint64 cachedGifBytes() const { return m_cachedGifBytes; }

    // The levels of the reduced copies held now (for tests and benchmarks).
    QList<int> reducedLevels() const;
    // The reduced copy of the level held now, or a null pixmap (for tests).
    QPixmap reducedCopy(int level) const;

    // The decoding cap and the reader's limit, as the picture reader has them.
    static constexpr int MaxSide = PictureReader::MaxSide;
    static constexpr int ReaderAllocationLimitMB = PictureReader::ReaderAllocationLimitMB;
    static void raiseReaderAllocationLimit() { PictureReader::raiseReaderAllocationLimit(); }

    // The scales an image accepts; a requested scale outside is bounded, and
    // a NaN one is ignored.
    static constexpr qreal MinScale = 0.0001;
    static constexpr qreal MaxScale = 1000000.0;

    // Side of the placeholder's logo for a bounding rectangle: half the
    // smaller side, kept within 48..128.
    static int placeholderLogoSide(const QRectF &bounds);

Q_SIGNALS:
    // A placeholder was given its picture (with the edits made meanwhile).
    void pictureArrived();

protected:
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent *event) override;

private:
    void initItem();
    // The still picture shown from now on (null for none).
    void setHeld(std::shared_ptr<HeldPicture> picture);
    // An animation's new frame.
    void showFrame(const QPixmap &frame);
    // A movie's new frame (movies are never drawn from reduced copies):
    // repaints the item's area of each view, without a scene change.
    void repaintFrame();
    void flip(bool horizontal, bool vertical);
    // Mirrors the picture shown; a running animation keeps its file.
    void mirrorShown(bool horizontal, bool vertical);
    // The key the board's wait knows a placeholder's picture by.
    QString waitKey() const;
    void paintPlaceholder(QPainter *painter);
    void drawPicture(QPainter *painter, const QRectF &target, const QRectF &source, qreal levelOfDetail);
    void loadPicture(const QString &path, const QString &formatHint, DecodedPicture decoded);
    // What the picture still to come of a placeholder decodes to, read here.
    DecodedPicture decodePending() const;
    // Plays the GIF's bytes (read through the checked road).
    void loadGif(const QString &path, const QByteArray &bytes);
    void stopAnimation();
    // Holds the picture's file while the item shows it, when it is a
    // download of this program's (DownloadedFiles); empty gives it up.
    void showsFile(const QString &path);

    QString m_imagePath;
    // A placeholder's picture: on its way, or taken already (takePictureNow)
    // while the decode that was on its way has still to come.
    enum class PictureWait { None, Coming, Taken };
    PictureWait m_pictureWait = PictureWait::None;
    // What a placeholder's picture is read with: its file's format hint, or
    // the encoded bytes of a picture that has no file.
    QString m_formatHint;
    QByteArray m_encodedToCome;
    // A placeholder's file (its imagePath until a flip), and the size its
    // picture is expected to have.
    QString m_fileToCome;
    QSizeF m_sizeToCome;
    // The edits of a placeholder, applied once its picture arrives as they
    // would have been to the picture: its mirroring (and whether it was
    // flipped at all, which makes its picture no longer its file's), and
    // whether its display rectangle follows its crop (a crop made since the
    // last reset size) or the picture's whole size. A flip keeps the asset
    // it waits for here.
    struct EditsToCome
    {
        bool flipped = false;
        bool mirrorHorizontal = false;
        bool mirrorVertical = false;
        bool displayFollowsCrop = false;
        QString assetHash;
        QString assetFormat;
    };
    EditsToCome m_editsToCome;
    // The download this item holds on disk, or empty.
    QString m_downloadShown;
    QString m_assetHash;
    QString m_assetFormat;
    // The still picture; or, for an animation, its current frame.
    std::shared_ptr<HeldPicture> m_held;
    QPixmap m_frame;
    bool m_showsPicture = false;
    QMovie *m_movie = nullptr;
    GifPlayer *m_gifPlayer = nullptr;
    qint64 m_cachedGifBytes = 0;
    QRectF m_displayRect;
    bool m_locked = false;
    bool m_loading = false;
    float m_pulsePhase = 0.0f;
    bool m_smoothSampling = true;
    bool m_cropMode = false;
    QRectF m_cropRect { 0, 0, 1, 1 };
    bool m_cropPreview = false;
    float m_flashIntensity = 0.0f;
    QColor m_flashColor;

    static QPixmap *s_logoPixmap;
};
