// SPDX-License-Identifier: MIT
#include "items/ImageItem.h"

#include "canvas/CanvasScene.h"
#include "canvas/ItemPlacement.h"
#include "canvas/PendingPictures.h"
#include "items/DownloadedFiles.h"
#include "items/FileKind.h"
#include "items/GifPlayer.h"
#include "items/HeldPicture.h"
#include "items/ItemTypes.h"
#include "items/MemoryBudget.h"
#include "items/PSDLoader.h"
#include "items/PainterScale.h"
#include "items/PaletteExtraction.h"
#include "items/PictureFile.h"
#include "items/PictureMemory.h"
#include "menus/ContextMenuManager.h"
#include "platform/Logging.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QImageReader>
#include <QMenu>
#include <QMovie>
#include <QPainter>
#include <QtEndian>

#include <climits>
#include <cmath>
#include <memory>
#include <utility>

QPixmap *ImageItem::s_logoPixmap = nullptr;

namespace {

const QRectF FullCrop(0, 0, 1, 1);

// Error pictures by colour and text, GUI thread only: every image that
// fails the same way shows the same pixels (a board of many images of one
// missing asset holds one picture, and one set of reduced copies). The
// texts name files, so only the last few dozen kinds are kept.
QPixmap errorPicture(const QColor &fill, const QString &text)
{
    static auto *made = new QHash<QString, QPixmap>;
    const QString key = fill.name(QColor::HexArgb) + text;
    const auto found = made->constFind(key);
    if (found != made->constEnd())
        return found.value();
    QPixmap picture(200, 200);
    picture.fill(fill);
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignCenter, text);
    painter.end();
    constexpr qsizetype KeptErrorPictures = 32;
    if (made->size() >= KeptErrorPictures)
        made->clear();
    made->insert(key, picture);
    return picture;
}

QPixmap unsupportedFormatPicture(const QString &path)
{
    return errorPicture(
        QColor(40, 40, 40, 255), QStringLiteral("Unsupported Format\n") + QFileInfo(path).suffix().toUpper());
}

} // namespace

ImageItem::ImageItem(const QString &path, const QString &formatHint, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_imagePath(path)
{
    loadImage(path, formatHint);
    initItem();
}

ImageItem::ImageItem(const QPixmap &pixmap, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_showsPicture(!pixmap.isNull())
    , m_displayRect(0, 0, pixmap.width(), pixmap.height())
{
    initItem();
    setHeld(HeldPicture::of(pixmap));
}

ImageItem *ImageItem::placeholder(
    const QString &path, const QSizeF &size, const QString &formatHint, QGraphicsItem *parent)
{
    auto *item = new ImageItem(QPixmap(), parent);
    item->m_imagePath = path;
    item->m_fileToCome = path;
    item->showsFile(path);
    item->m_sizeToCome = size;
    item->m_displayRect = QRectF(QPointF(0, 0), size);
    item->m_loading = true;
    item->m_pictureWait = PictureWait::Coming;
    item->m_formatHint = formatHint;
    return item;
}

ImageItem *ImageItem::placeholder(const QByteArray &encoded, const QSizeF &size, QGraphicsItem *parent)
{
    ImageItem *item = placeholder(QString(), size, QString(), parent);
    item->m_encodedToCome = encoded;
    return item;
}

ImageItem *ImageItem::missingFile(const QString &path, QGraphicsItem *parent)
{
    auto *item = new ImageItem(unsupportedFormatPicture(path), parent);
    item->m_imagePath = path;
    item->m_showsPicture = false;
    if (item->m_held)
        item->m_held->keepForGood();
    return item;
}

ImageItem::~ImageItem()
{
    setHeld(nullptr);
    stopAnimation();
    showsFile(QString());
}

qint64 ImageItem::cachedFramesBytes(int frameCount, const QSize &frameSize)
{
    if (frameCount < 2 || frameSize.isEmpty())
        return 0;
    return qint64(frameCount) * frameSize.width() * frameSize.height() * 4;
}

MemoryBudget &ImageItem::gifFrameBudget()
{
    static MemoryBudget budget(GifFramesBudgetBytes);
    return budget;
}

void ImageItem::stopAnimation()
{
    if (m_movie) {
        m_movie->stop();
        delete m_movie;
        m_movie = nullptr;
    }
    gifFrameBudget().release(m_cachedGifBytes);
    m_cachedGifBytes = 0;
    delete m_gifPlayer;
    m_gifPlayer = nullptr;
}

void ImageItem::showsFile(const QString &path)
{
    // Claimed before the old file is given up: a reload of the same
    // download must not remove it in between.
    const QString previous = m_downloadShown;
    m_downloadShown = DownloadedFiles::claim(path) ? path : QString();
    if (!previous.isEmpty())
        DownloadedFiles::release(previous);
}

void ImageItem::initItem()
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
}

int ImageItem::type() const { return ItemType::Image; }

QRectF ImageItem::boundingRect() const { return m_displayRect.adjusted(-2, -2, 2, 2); }

QPainterPath ImageItem::shape() const
{
    QPainterPath path;
    path.addRect(m_displayRect);
    return path;
}

QList<int> ImageItem::reducedLevels() const
{
    QList<int> levels = m_held ? m_held->levels() : QList<int>();
    levels.removeAll(0);
    return levels;
}

QPixmap ImageItem::reducedCopy(int level) const { return m_held && level > 0 ? m_held->copy(level) : QPixmap(); }

ImageItem::ImageItem(const QString &path, const QString &formatHint, QImage decoded, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_imagePath(path)
{
    DecodedPicture picture;
    picture.image = std::move(decoded);
    loadPicture(path, formatHint, std::move(picture));
    initItem();
}

ImageItem::ImageItem(const QString &path, const QString &formatHint, DecodedPicture decoded, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_imagePath(path)
{
    loadPicture(path, formatHint, std::move(decoded));
    initItem();
}

void ImageItem::loadImage(const QString &path, const QString &formatHint)
{
    loadPicture(path, formatHint, DecodedPicture());
}

void ImageItem::loadDecoded(const QString &path, const QString &formatHint, DecodedPicture decoded)
{
    if (m_pictureWait == PictureWait::Taken) {
        m_pictureWait = PictureWait::None;
        return;
    }
    loadPicture(path, formatHint, std::move(decoded));
}

DecodedPicture ImageItem::decodePending() const
{
    // A pipe or a device at the path is refused unopened, as by every
    // reader: it shows the error picture.
    return m_encodedToCome.isEmpty() ? PictureReader::decodePicture(m_fileToCome, m_formatHint)
                                     : PictureReader::decodeEncoded(m_encodedToCome);
}

void ImageItem::takePictureNow()
{
    if (m_pictureWait != PictureWait::Coming)
        return;
    loadPicture(m_fileToCome, m_formatHint, decodePending());
    m_pictureWait = PictureWait::Taken;
}

PictureRecipe ImageItem::pictureToCome() const
{
    PictureRecipe recipe;
    if (!isPicturePending())
        return recipe;
    if (m_encodedToCome.isEmpty() && !m_fileToCome.isEmpty()) {
        recipe.files = QStringList { m_fileToCome };
        recipe.formatHint = m_formatHint;
    }
    recipe.encoded = m_encodedToCome;
    recipe.mirrorHorizontal = m_editsToCome.mirrorHorizontal;
    recipe.mirrorVertical = m_editsToCome.mirrorVertical;
    return recipe;
}

QString ImageItem::waitKey() const
{
    // The asset it waits for, or else its file.
    const QString &asset = m_editsToCome.flipped ? m_editsToCome.assetHash : m_assetHash;
    return asset.isEmpty() ? m_fileToCome : asset;
}

void ImageItem::loadPicture(const QString &path, const QString &formatHint, DecodedPicture decoded)
{
    raiseReaderAllocationLimit();

    // A placeholder that gets its own picture stays the image of its file
    // and asset; any other picture is in neither.
    const bool arrival = m_pictureWait == PictureWait::Coming;
    const bool ownPicture = arrival && path == m_fileToCome;
    m_pictureWait = PictureWait::None;
    // What was done to the placeholder meanwhile is done to its picture.
    const EditsToCome edits = arrival ? std::exchange(m_editsToCome, {}) : EditsToCome();
    // A flipped placeholder names the file and the asset it was flipped
    // from no more; an asset it was saved as since stays its own.
    const QString assetSince = m_assetHash;
    const QString assetFormatSince = m_assetFormat;
    if (edits.flipped)
        setAssetHash(edits.assetHash, edits.assetFormat);
    m_fileToCome.clear();
    m_sizeToCome = QSizeF();
    // How the picture is made again once the picture memory let it go.
    PictureRecipe recipe;
    if (path.isEmpty() && arrival) {
        recipe.encoded = m_encodedToCome;
    } else if (!path.isEmpty()) {
        recipe.files = QStringList { path };
        recipe.formatHint = formatHint;
    }
    m_encodedToCome.clear();
    const QString hash = m_assetHash;
    const QString hashFormat = m_assetFormat;

    prepareGeometryChange();
    m_loading = false;
    m_imagePath = path;
    showsFile(path);
    setAssetHash(ownPicture ? hash : QString(), hashFormat);
    stopAnimation();
    setHeld(nullptr);
    m_frame = QPixmap();
    m_showsPicture = false;

    // A file read already is not opened again, not even for its format.
    QString word = decoded.read ? decoded.format : FileKind::formatWord(path, formatHint);
    if (decoded.read && word.isEmpty())
        word = FileKind::formatWord(path, formatHint, QByteArray());

    qCDebug(lcVesk) << "ImageItem::loadImage: Loading" << path << "Extension:" << word << "Hint:" << formatHint;

    if (PictureReader::isGifWord(path, word)) {
        // An animation that arrived brings its bytes; loadImage reads them.
        QByteArray bytes = std::move(decoded.animation);
        if (!decoded.read)
            bytes = PictureFile::readAtMost(path, PictureReader::MaxAnimationBytes).value_or(QByteArray());
        loadGif(path, bytes);
    } else {
        // A picture decoded ahead (PictureReader::decodeStill, decodePicture) is the one
        // this would read; a file decodePicture could not decode is not
        // read again.
        if (decoded.image.isNull() && !decoded.read)
            decoded = PictureReader::decodePicture(m_imagePath, formatHint);
        QImage image = std::move(decoded.image);
        if (image.isNull()) {
            qCDebug(lcVesk) << "Failed to load image:" << path;
            setHeld(HeldPicture::of(unsupportedFormatPicture(m_imagePath)));
            m_held->keepForGood();
        } else {
            // A file outside the board (not the project's asset, nor a
            // download of this program's) may change or go away while the
            // picture shows: what it was when read is kept with the recipe.
            if (!recipe.files.isEmpty() && !(ownPicture && !hash.isEmpty()) && decoded.fileSize >= 0
                && !DownloadedFiles::contains(path)) {
                recipe.source.path = path;
                recipe.source.size = decoded.fileSize;
                recipe.source.modifiedMs = decoded.fileModifiedMs;
                recipe.source.hash = decoded.fileHash;
                // Its bytes written aside as they were read: the picture is
                // made again from them, whatever becomes of the file.
                if (decoded.kept) {
                    recipe.kept = decoded.kept;
                    recipe.files = QStringList { decoded.kept->path() };
                }
            }
            setHeld(HeldPicture::of(QPixmap::fromImage(std::move(image)), recipe, std::move(decoded.reduced)));
            m_showsPicture = m_held != nullptr;
        }
    }

    if (!m_held && m_frame.isNull()) {
        setHeld(HeldPicture::of(
            errorPicture(QColor(60, 20, 20, 255), QStringLiteral("Image Load Error\n") + QFileInfo(path).fileName())));
        m_held->keepForGood();
    }

    if (edits.flipped) {
        mirrorShown(edits.mirrorHorizontal, edits.mirrorVertical);
        if (m_imagePath.isEmpty())
            setAssetHash(assetSince, assetFormatSince);
    }
    const QSize size = pictureSize();
    m_displayRect = edits.displayFollowsCrop
        ? QRectF(0, 0, m_cropRect.width() * size.width(), m_cropRect.height() * size.height())
        : QRectF(0, 0, size.width(), size.height());
    update();
    // A group fits its members, and this one may have changed its size.
    if (arrival) {
        ItemPlacement::refitIfGroup(parentItem());
        Q_EMIT pictureArrived();
    }
}

void ImageItem::loadGif(const QString &path, const QByteArray &bytes)
{
    // Qt's GIF reader makes every frame at the full size of the logical
    // screen, which a few hundred bytes can set to 16000 x 16000, and only
    // then scales it. QMovie plays the GIFs whose full-size frames are no
    // bigger than a capped still; the others are drawn straight at the
    // capped size, frame by frame (GifPlayer).
    // Neither the movie nor the player opens the file: they play its bytes,
    // read through the regular-file check off the GUI thread.
    const bool hasBytes = !bytes.isEmpty();
    const QByteArray header = bytes.left(13);
    const auto word = [&header](int at) { return int(uchar(header.at(at))) | int(uchar(header.at(at + 1))) << 8; };
    const qint64 screenArea = header.size() == 13 ? qint64(word(6)) * word(8) : 0;
    const bool capped = GifFrameDecoder::isGif(header) && (screenArea == 0 || screenArea > qint64(MaxSide) * MaxSide);

    if (hasBytes && capped) {
        auto decoder = std::make_unique<GifFrameDecoder>(bytes, MaxSide);
        if (decoder->isValid()) {
            m_gifPlayer = new GifPlayer(std::move(decoder), this);
            connect(m_gifPlayer, &GifPlayer::frameChanged, this,
                [this]() { showFrame(QPixmap::fromImage(m_gifPlayer->currentImage())); });
            m_frame = QPixmap::fromImage(m_gifPlayer->currentImage());
            m_showsPicture = !m_frame.isNull();
            // An item in no scene is not seen: its frames are not decoded.
            if (scene())
                m_gifPlayer->start();
            return;
        }
    } else if (hasBytes) {
        auto *device = new QBuffer;
        device->setData(bytes);
        device->open(QIODevice::ReadOnly);
        m_movie = new QMovie(device, QByteArray(), this);
        device->setParent(m_movie);
        if (m_movie->isValid()) {
            // The logical screen's size, as the movie's reader gives it.
            const QSize full = header.size() == 13 ? QSize(word(6), word(8)) : QSize();
            const QSize scaled = PictureReader::cappedSize(full);
            if (scaled.isValid())
                m_movie->setScaledSize(scaled);
            // A looping GIF shows the same few frames again and again: when
            // they all fit the allowance, the movie keeps them as decoded
            // the first time round and plays on from them. One that plays
            // once would only hold them.
            const qint64 bytes = cachedFramesBytes(m_movie->frameCount(), scaled.isValid() ? scaled : full);
            if (m_movie->loopCount() != 0 && bytes > 0 && bytes <= MaxCachedGifBytes
                && gifFrameBudget().tryReserve(bytes)) {
                m_movie->setCacheMode(QMovie::CacheAll);
                m_cachedGifBytes = bytes;
            }
            connect(m_movie, &QMovie::frameChanged, this, [this]() { showFrame(m_movie->currentPixmap()); });
            m_movie->start();
            m_frame = m_movie->currentPixmap();
            m_showsPicture = !m_frame.isNull();
            if (!scene())
                m_movie->setPaused(true);
            return;
        }
    }
    qWarning() << "Failed to load GIF:" << path;
    static const QPixmap failed = []() {
        QPixmap grey(100, 100);
        grey.fill(Qt::gray);
        return grey;
    }();
    setHeld(HeldPicture::of(failed));
    m_held->keepForGood();
}

void ImageItem::setHeld(std::shared_ptr<HeldPicture> picture)
{
    if (m_held == picture)
        return;
    if (m_held)
        m_held->removeViewer(this);
    m_held = std::move(picture);
    if (m_held)
        m_held->addViewer(this);
}

void ImageItem::showFrame(const QPixmap &frame)
{
    // A picture given meanwhile (setPixmap) gives way to the next frame.
    setHeld(nullptr);
    m_frame = frame;
    repaintFrame();
}

QSize ImageItem::pictureSize() const
{
    if (isPicturePending())
        return m_sizeToCome.toSize();
    return m_held ? m_held->size() : m_frame.size();
}

qint64 ImageItem::pictureKey() const { return m_held ? m_held->key() : m_frame.cacheKey(); }

bool ImageItem::holdsFullPicture() const { return m_held ? m_held->holdsFull() : !m_frame.isNull(); }

void ImageItem::bringBackPicture()
{
    if (!m_held || m_held->holdsFull())
        return;
    // The asset of the board the image is on now is tried first: the file
    // it was read from may have been a project's working copy since gone.
    QStringList first;
    if (!m_assetHash.isEmpty()) {
        if (auto *board = qobject_cast<CanvasScene *>(scene())) {
            const QString asset = board->resolveAssetPath(m_assetHash);
            if (!asset.isEmpty())
                first.append(asset);
        }
    }
    m_held->bringBack(first);
}

void ImageItem::repaintFrame()
{
    // A new frame changes the item's own pixels only: they are repainted in
    // every view directly. Marked as a scene change instead, each frame would
    // repaint whole views and keep the board's animation clock running.
    QGraphicsScene *board = scene();
    if (!board || !isVisible())
        return;
    const QRectF area = sceneBoundingRect();
    const QList<QGraphicsView *> views = board->views();
    for (QGraphicsView *view : views) {
        QWidget *port = view->viewport();
        // The margin covers the antialiased edge, as the view's own updates do.
        const QRect rect = view->mapFromScene(area).boundingRect().adjusted(-2, -2, 2, 2);
        if (rect.intersects(port->rect()))
            port->update(rect);
    }
}

void ImageItem::setPixmap(const QPixmap &pixmap)
{
    // A placeholder's own picture, still on its way, would undo this one.
    if (m_pictureWait == PictureWait::Coming)
        m_pictureWait = PictureWait::Taken;
    m_encodedToCome.clear();
    m_fileToCome.clear();
    m_editsToCome = EditsToCome();
    prepareGeometryChange();
    m_loading = false;
    m_frame = QPixmap();
    setHeld(HeldPicture::of(pixmap));
    m_showsPicture = !pixmap.isNull();
    // Neither the source file nor the asset holds this picture.
    m_imagePath.clear();
    showsFile(QString());
    setAssetHash(QString());
    m_displayRect = QRectF(0, 0, pixmap.width(), pixmap.height());
    update();
}

QPixmap ImageItem::pixmap() const { return m_held ? m_held->full() : m_frame; }

QString ImageItem::imagePath() const { return m_imagePath; }

void ImageItem::setAssetHash(const QString &hash, const QString &format)
{
    m_assetHash = hash;
    m_assetFormat = hash.isEmpty() ? QString() : format;
}

void ImageItem::setCropRect(const QRectF &rect)
{
    // Written this way so that NaN sizes are refused too.
    if (!(rect.width() > 0.0 && rect.height() > 0.0))
        return;
    // The display rectangle is a part of the picture's size: that expected
    // of a placeholder's, until its picture arrives.
    if (isPicturePending())
        m_editsToCome.displayFollowsCrop = true;
    prepareGeometryChange();
    m_cropRect = rect;
    const QSize size = pictureSize();
    m_displayRect = QRectF(0, 0, rect.width() * size.width(), rect.height() * size.height());
    update();
}

QRectF ImageItem::cropRect() const { return m_cropRect; }

void ImageItem::setCropMode(bool enabled)
{
    m_cropMode = enabled;
    update();
}

bool ImageItem::isCropMode() const { return m_cropMode; }

void ImageItem::setCropPreview(bool enabled)
{
    m_cropPreview = enabled;
    update();
}

bool ImageItem::isCropPreview() const { return m_cropPreview; }

void ImageItem::resetSize()
{
    if (isPicturePending())
        m_editsToCome.displayFollowsCrop = false;
    prepareGeometryChange();
    const QSize size = pictureSize();
    m_displayRect = QRectF(0, 0, size.width(), size.height());
    update();
}

void ImageItem::flipHorizontal() { flip(true, false); }

void ImageItem::flipVertical() { flip(false, true); }

void ImageItem::flip(bool horizontal, bool vertical)
{
    if (isPicturePending()) {
        // Nothing is read for it: the flip is kept for the picture still to
        // come, which is mirrored once it arrives. Meanwhile the image is
        // no longer its file's or its asset's picture, as a flipped picture
        // is not: a save makes the mirrored picture from the file, off the
        // GUI thread (pictureToCome). The file stays held for the picture.
        if (!m_editsToCome.flipped) {
            m_editsToCome.flipped = true;
            m_editsToCome.assetHash = m_assetHash;
            m_editsToCome.assetFormat = m_assetFormat;
        }
        m_editsToCome.mirrorHorizontal = m_editsToCome.mirrorHorizontal != horizontal;
        m_editsToCome.mirrorVertical = m_editsToCome.mirrorVertical != vertical;
        m_imagePath.clear();
        setAssetHash(QString());
    } else {
        mirrorShown(horizontal, vertical);
    }
    update();
    // No undo step records a flip: the question at closing must come.
    if (auto *board = qobject_cast<CanvasScene *>(scene()))
        board->setModified(true);
}

void ImageItem::mirrorShown(bool horizontal, bool vertical)
{
    // A picture the picture memory let go is mirrored in its copies and in
    // how it is made again: nothing is decoded for a flip.
    if (m_held)
        setHeld(m_held->mirrored(horizontal, vertical));
    else
        m_frame = m_frame.transformed(
            QTransform::fromScale(horizontal ? -1 : 1, vertical ? -1 : 1), Qt::FastTransformation);
    // The flipped picture is in no file: from now on it is saved as shown.
    // A running animation draws its next frame over the flip, and stays the
    // file's.
    const bool animating
        = (m_movie && m_movie->state() == QMovie::Running) || (m_gifPlayer && m_gifPlayer->isRunning());
    if (!animating) {
        m_imagePath.clear();
        showsFile(QString());
        setAssetHash(QString());
    }
}

void ImageItem::setLocked(bool locked)
{
    m_locked = locked;
    setFlag(ItemIsMovable, !locked);
    setFlag(ItemIsSelectable, !locked);
}

bool ImageItem::isLocked() const { return m_locked; }

void ImageItem::toggleSmoothSampling()
{
    m_smoothSampling = !m_smoothSampling;
    update();
}

bool ImageItem::isSmoothSampling() const { return m_smoothSampling; }

void ImageItem::setLoading(bool loading)
{
    m_loading = loading;
    update();
}

bool ImageItem::isLoading() const { return m_loading; }

void ImageItem::flash(const QColor &color)
{
    m_flashIntensity = 1.0f;
    m_flashColor = color;
    update();
}

float ImageItem::flashIntensity() const { return m_flashIntensity; }

QColor ImageItem::flashColor() const { return m_flashColor; }

QList<QColor> ImageItem::extractPalette(int count) const
{
    // A placeholder's file may be on a share that stopped answering: its
    // colours come once its picture has arrived.
    if (isPicturePending())
        return {};
    // The colours are taken from a small working copy: a picture let go
    // gives them from its largest copy held.
    const QPixmap shown = m_held ? m_held->largestHeld().pixmap : m_frame;
    if (shown.isNull())
        return {};
    return extractDominantColors(shown.toImage(), count);
}

ImageItem *ImageItem::clone() const
{
    if (isPicturePending()) {
        ImageItem *copy = m_encodedToCome.isEmpty() ? placeholder(m_fileToCome, m_sizeToCome, m_formatHint)
                                                    : placeholder(m_encodedToCome, m_sizeToCome);
        // With what was done to it meanwhile: its flips, its crop and size.
        copy->m_imagePath = m_imagePath;
        copy->setAssetHash(m_assetHash, m_assetFormat);
        copy->m_editsToCome = m_editsToCome;
        copy->m_cropRect = m_cropRect;
        copy->m_displayRect = m_displayRect;
        copy->setLocked(m_locked);
        // The same key as the original's wait (its asset, or else its file):
        // both share one decode.
        auto *board = qobject_cast<CanvasScene *>(scene());
        if (board && m_encodedToCome.isEmpty())
            board->pendingPictures()->expect(copy, m_fileToCome, m_formatHint, waitKey());
        else if (board)
            board->pendingPictures()->expectEncoded(copy, m_encodedToCome);
        else
            copy->takePictureNow();
        if (copy->m_pictureWait == PictureWait::Taken)
            copy->m_pictureWait = PictureWait::None; // no decode is on its way for it
        return copy;
    }
    auto *copy = new ImageItem(QString(), QString());
    // The same picture: the copy shares it, with its reduced copies (a
    // running animation's frame becomes a still of its own).
    copy->setPixmap(m_held ? QPixmap() : m_frame);
    if (m_held) {
        copy->setHeld(m_held);
        const QSize size = pictureSize();
        copy->m_displayRect = QRectF(0, 0, size.width(), size.height());
    }
    // The copy shows the same picture: saving takes the same bytes for it
    // (none for a changed picture, which has neither file nor asset).
    copy->m_imagePath = m_imagePath;
    copy->showsFile(m_imagePath);
    copy->setAssetHash(m_assetHash, m_assetFormat);
    copy->m_showsPicture = m_showsPicture;
    copy->setLocked(m_locked);
    copy->setCropRect(m_cropRect);
    return copy;
}

int ImageItem::placeholderLogoSide(const QRectF &bounds)
{
    const qreal side = std::min(bounds.width(), bounds.height()) / 2.0;
    return int(std::clamp<qreal>(side, 48.0, 128.0));
}

void ImageItem::paintPlaceholder(QPainter *painter)
{
    painter->save();
    painter->setOpacity((std::sin(2.0 * M_PI * m_pulsePhase) * 0.5 + 0.5) * 0.6 + 0.2);
    if (!s_logoPixmap) {
        // The program's own copy, else the one compiled in; never a file of
        // the working folder, which any folder the program starts in could supply.
        QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/res/logo.ico");
        if (!QFile::exists(file))
            file = QStringLiteral(":/res/logo.ico");
        s_logoPixmap = new QPixmap(file);
    }
    const QRectF bounds = boundingRect();
    painter->translate(bounds.center());
    if (!s_logoPixmap->isNull()) {
        const int side = placeholderLogoSide(bounds);
        painter->drawPixmap(QRect(int(-side / 2.0), int(-side / 2.0), side, side), *s_logoPixmap);
    } else {
        painter->setPen(QPen(Qt::white, 4));
        QFont font = painter->font();
        font.setPixelSize(80);
        painter->setFont(font);
        painter->drawText(QRectF(-100, -100, 200, 200), Qt::AlignCenter, QStringLiteral("Vk"));
    }
    painter->restore();
}

void ImageItem::drawPicture(QPainter *painter, const QRectF &target, const QRectF &source, qreal levelOfDetail)
{
    const QSize size = pictureSize();
    // Device pixels per source pixel. Far below 1 (a zoomed-out board), every
    // frame would sample a few scattered pixels out of the whole pixmap; a
    // halved copy at least as large as needed gives the same picture, only
    // better filtered, at a fraction of the memory traffic. Pixel-art images
    // (smoothing off) and animations are always drawn from the pixmap itself.
    int level = 0;
    if (m_smoothSampling && m_held && source.width() > 0 && source.height() > 0) {
        const qreal scale
            = levelOfDetail * std::max(target.width() / source.width(), target.height() / source.height());
        while (scale > 0 && scale * std::pow(2.0, level + 1) <= 1.0 && (size.width() >> (level + 1)) >= 1
            && (size.height() >> (level + 1)) >= 1)
            ++level;
    }
    QPixmap shown = m_frame;
    int shownLevel = 0;
    if (m_held) {
        const HeldPicture::Piece piece = m_held->pieceFor(level);
        // Held only smaller than it is drawn: the picture is made again, and
        // drawn from what there is meanwhile.
        if (piece.pixmap.isNull() || piece.level > level)
            bringBackPicture();
        shown = piece.pixmap;
        shownLevel = piece.level;
    }
    if (shown.isNull())
        return;
    // An axis-aligned picture is drawn without edge antialiasing: it would
    // only soften its outermost pixels, at the price of sending every pixel
    // through the coverage rasterizer, many times slower than a plain fill.
    // A turned picture keeps smooth edges.
    const bool antialiased = painter->testRenderHint(QPainter::Antialiasing);
    if (painter->worldTransform().type() <= QTransform::TxScale)
        painter->setRenderHint(QPainter::Antialiasing, false);
    if (shownLevel == 0) {
        painter->drawPixmap(target, shown, source);
    } else {
        const qreal fx = qreal(shown.width()) / size.width();
        const qreal fy = qreal(shown.height()) / size.height();
        painter->drawPixmap(
            target, shown, QRectF(source.x() * fx, source.y() * fy, source.width() * fx, source.height() * fy));
    }
    painter->setRenderHint(QPainter::Antialiasing, antialiased);
}

void ImageItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, m_smoothSampling);

    if (m_loading) {
        paintPlaceholder(painter);
        return;
    }
    if (!m_held && m_frame.isNull()) {
        qCDebug(lcVesk) << "[DEBUG] ImageItem::paint - m_originalPixmap is NULL!";
        return;
    }
    // What is drawn now stays held while it is drawn.
    const PictureMemory::Painting painting;

    const qreal lod = painterLevelOfDetail(painter);
    const QSize size = pictureSize();
    const qreal pw = size.width();
    const qreal ph = size.height();

    const bool cropped = m_cropPreview || m_cropMode || m_cropRect != FullCrop;
    if (!cropped && m_flashIntensity <= 0) {
        // The whole picture alone leaves the painter as it found it: no
        // state to save for it.
        drawPicture(painter, m_displayRect, QRectF(0, 0, pw, ph), lod);
        return;
    }

    painter->save();
    if (cropped) {
        const QRectF source(
            m_cropRect.x() * pw, m_cropRect.y() * ph, m_cropRect.width() * pw, m_cropRect.height() * ph);
        if (m_cropPreview) {
            // setCropRect keeps the crop's sides positive.
            const qreal sx = m_displayRect.width() / m_cropRect.width();
            const qreal sy = m_displayRect.height() / m_cropRect.height();
            painter->setOpacity(0.3);
            drawPicture(painter, QRectF(-m_cropRect.x() * sx, -m_cropRect.y() * sy, sx, sy), QRectF(0, 0, pw, ph), lod);
            painter->setOpacity(1.0);
        }
        drawPicture(painter, m_displayRect, source, lod);
        if (m_cropPreview) {
            painter->setPen(QPen(QColor(26, 35, 126, 255), 1.0 / penZoom(lod), Qt::SolidLine));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(m_displayRect);
        }
    } else {
        drawPicture(painter, m_displayRect, QRectF(0, 0, pw, ph), lod);
    }

    if (m_flashIntensity > 0) {
        QColor ring = m_flashColor;
        ring.setAlphaF(m_flashIntensity * 0.8);
        const qreal width = ((1.0 - m_flashIntensity) * 120.0 + 10.0) / scale();
        painter->setPen(QPen(ring, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(m_displayRect.adjusted(-width / 2, -width / 2, width / 2, width / 2));
    }
    painter->restore();
}

void ImageItem::advance(int phase)
{
    if (phase == 0)
        return;
    if (m_loading) {
        m_pulsePhase += 0.05f;
        if (m_pulsePhase > 1.0f)
            m_pulsePhase = 0.0f;
        update();
    }
    if (m_flashIntensity > 0) {
        m_flashIntensity = std::max(0.0f, m_flashIntensity - 0.045f);
        update();
    }
}

QVariant ImageItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    if (change == ItemScaleChange) {
        const qreal requested = value.toDouble();
        if (std::isnan(requested))
            return scale();
        return std::clamp(requested, MinScale, MaxScale);
    }
    if (change == ItemSceneHasChanged && !value.value<QGraphicsScene *>() && m_held)
        m_held->dropLevelOne();
    if (change == ItemSceneHasChanged && m_movie && m_movie->isValid()) {
        // Frames of an image that is on no board are decoded for nobody.
        const bool onBoard = value.value<QGraphicsScene *>() != nullptr;
        if (onBoard && m_movie->state() == QMovie::Paused)
            m_movie->setPaused(false);
        else if (!onBoard && m_movie->state() == QMovie::Running)
            m_movie->setPaused(true);
    }
    if (change == ItemSceneHasChanged && m_gifPlayer)
        m_gifPlayer->setPaused(value.value<QGraphicsScene *>() == nullptr);
    return QGraphicsObject::itemChange(change, value);
}

void ImageItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (m_cropPreview && isSelected()) {
        if (event->modifiers() & Qt::ShiftModifier)
            setCropRect(FullCrop);
        event->accept();
        return;
    }
    QGraphicsObject::mousePressEvent(event);
}

void ImageItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (m_cropPreview && isSelected()) {
        event->accept();
        return;
    }
    QGraphicsObject::mouseMoveEvent(event);
}

void ImageItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (m_cropPreview && isSelected()) {
        event->accept();
        return;
    }
    QGraphicsObject::mouseReleaseEvent(event);
}

void ImageItem::hoverMoveEvent(QGraphicsSceneHoverEvent *event) { QGraphicsObject::hoverMoveEvent(event); }

void ImageItem::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    auto *board = qobject_cast<CanvasScene *>(scene());
    if (!board || !board->contextMenuManager()) {
        event->ignore();
        return;
    }
    QMenu *menu = board->contextMenuManager()->createImageMenu(this, nullptr);
    menu->exec(event->screenPos());
    delete menu;
    event->accept();
}
