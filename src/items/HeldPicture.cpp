// SPDX-License-Identifier: MIT
#include "items/HeldPicture.h"

#include "items/DecodeQueue.h"
#include "items/DownloadedFiles.h"
#include "items/ImageItem.h"
#include "items/PictureLoad.h"
#include "items/PictureMemory.h"
#include "items/WorkerLink.h"
#include "platform/Logging.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QHash>
#include <QImageWriter>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

// Pictures up to this many pixels get their reduced copies at once: making
// them costs less than handing them to a worker.
constexpr qint64 InlineReducePixels = 256 * 256;

qint64 pixmapBytes(const QPixmap &pixmap)
{
    // Width × height × depth / 8, with depth at least 8. For example, 1000 x 500 at depth 32 gives
    // 2,000,000 bytes, and a 1-bit pixmap is counted as 8-bit.
    return pixmap.isNull() ? 0 : qint64(pixmap.width()) * pixmap.height() * std::max(pixmap.depth(), 8) / 8;
}

// The pictures by the cacheKey of the pixmap they were made of, while they
// live: images showing the same pixmap share one. Never destroyed: images
// may outlive every static of the program.
QHash<qint64, HeldPicture *> &byPixmap()
{
    // Allocated on the heap and never deleted, so ~HeldPicture can still erase from it however
    // late it runs.
    static auto *pictures = new QHash<qint64, HeldPicture *>;
    return *pictures;
}

int &spillCount()
{
    // The number of spill or keep writes started and not yet reported. Each one is incremented
    // when it starts and decremented in its posted report.
    static int count = 0;
    return count;
}

qint64 nextKey()
{
    static qint64 last = 0;
    // Keys start at 1 and are handed out in order, never twice within a run.
    return ++last;
}

} // namespace

QImage::Format HeldPicture::reducedFormat(const QImage &image)
{
    // Reduced copies are always 32 bits per pixel, because halved() reads and writes pixels as
    // quint32.
    return image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

QImage HeldPicture::halved(const QImage &source)
{
    // A 2 x 2 box filter on 32-bit pixels (premultiplied, so averaging the
    // four channels independently is exact). Odd edges repeat their last
    // pixel.
    const int w = source.width();
    const int h = source.height();
    // Sizes round up: 5 x 3 gives 3 x 2. In the last column x1 = min(5, 4) = 4, so pixel 4 is
    // averaged with itself, and likewise for the last row.
    QImage result((w + 1) / 2, (h + 1) / 2, source.format());
    for (int y = 0; y < result.height(); ++y) {
        const auto *row0 = reinterpret_cast<const quint32 *>(source.constScanLine(std::min(2 * y, h - 1)));
        const auto *row1 = reinterpret_cast<const quint32 *>(source.constScanLine(std::min(2 * y + 1, h - 1)));
        auto *out = reinterpret_cast<quint32 *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const int x0 = 2 * x;
            const int x1 = std::min(2 * x + 1, w - 1);
            const quint32 a = row0[x0], b = row0[x1], c = row1[x0], d = row1[x1];
            // Masking with 0x00ff00ff puts two 8-bit channels in separate 16-bit lanes, so one
            // addition sums both. Four values add up to at most 1020, which fits in a lane. Adding
            // 2 per lane rounds to nearest before the shift by 2, for example 10 + 11 + 11 + 12 =
            // 44, and (44 + 2) >> 2 = 11. The final mask drops bits shifted down from the upper
            // lane.
            const quint32 rb
                = (((a & 0xff00ffu) + (b & 0xff00ffu) + (c & 0xff00ffu) + (d & 0xff00ffu) + 0x20002u) >> 2) & 0xff00ffu;
            // The same for the other two channels, first shifted down by 8 and shifted back up
            // when merged.
            const quint32 ag = ((((a >> 8) & 0xff00ffu) + ((b >> 8) & 0xff00ffu) + ((c >> 8) & 0xff00ffu)
                                    + ((d >> 8) & 0xff00ffu) + 0x20002u)
                                   >> 2)
                & 0xff00ffu;
            out[x] = rb | (ag << 8);
        }
    }
    return result;
}

HeldPicture::HeldPicture(const QPixmap &full, const PictureRecipe &recipe)
    : m_key(nextKey())
    , m_size(full.size())
    , m_full(full)
    , m_recipe(recipe)
{
    // A downloaded file stays on disk while a recipe may read it again.
    for (const QString &file : std::as_const(m_recipe.files))
        DownloadedFiles::claim(file);
    // recount reports the whole starting size as a change, because m_bytes starts at 0.
    PictureMemory::instance().added(this);
    recount();
}

HeldPicture::~HeldPicture()
{
    if (m_comingBack)
        m_comingBack->drop();
    // Searched by value rather than by key, since m_full may since have been let go or replaced,
    // and its cacheKey no longer names this entry.
    for (auto it = byPixmap().begin(); it != byPixmap().end();) {
        if (it.value() == this)
            it = byPixmap().erase(it);
        else
            ++it;
    }
    // Only counted here: a picture may go after the application object,
    // when no pixmap may be made any more.
    PictureMemory::instance().changed(-m_bytes);
    m_bytes = 0;
    PictureMemory::instance().removed(this);
    for (const QString &file : std::as_const(m_recipe.files)) {
        if (DownloadedFiles::contains(file))
            DownloadedFiles::release(file);
    }
}

std::shared_ptr<HeldPicture> HeldPicture::of(
    const QPixmap &full, const PictureRecipe &recipe, std::map<int, QImage> reduced)
{
    if (full.isNull())
        return nullptr;
    // A pixmap already held returns the existing picture, and the reduced argument is ignored. If
    // that picture had no recipe and this call brings one, it adopts the recipe, claims its files
    // and recounts the encoded bytes.
    if (HeldPicture *shared = byPixmap().value(full.cacheKey())) {
        if (shared->m_recipe.isEmpty() && !recipe.isEmpty()) {
            shared->m_recipe = recipe;
            for (const QString &file : std::as_const(recipe.files))
                DownloadedFiles::claim(file);
            shared->recount();
        }
        return shared->shared_from_this();
    }
    std::shared_ptr<HeldPicture> picture(new HeldPicture(full, recipe));
    byPixmap().insert(full.cacheKey(), picture.get());
    // Reduced copies come from the caller, are made here for pictures up to 65,536 pixels (256 x
    // 256 qualifies, 257 x 256 does not), or else are made on a worker and taken in by
    // collectReduced.
    if (!reduced.empty()) {
        for (auto &copy : reduced)
            picture->m_copies.emplace(copy.first, QPixmap::fromImage(std::move(copy.second)));
        picture->recount();
        return picture;
    }
    const QImage pixels = full.toImage();
    if (qint64(pixels.width()) * pixels.height() <= InlineReducePixels) {
        for (auto &copy : PictureReader::reducedCopies(pixels))
            picture->m_copies.emplace(copy.first, QPixmap::fromImage(std::move(copy.second)));
        picture->recount();
        return picture;
    }
    // The worker holds its own reference to the pixels.
    picture->m_pendingCopies = QtConcurrent::run(&PictureReader::reducedCopies, pixels);
    return picture;
}

std::shared_ptr<HeldPicture> HeldPicture::mirrored(bool horizontal, bool vertical) const
{
    const QTransform mirror = QTransform::fromScale(horizontal ? -1 : 1, vertical ? -1 : 1);
    // The recipe is mirrored too, so a picture made again from it comes back mirrored.
    const PictureRecipe recipe = m_recipe.isEmpty() ? m_recipe : m_recipe.mirrored(horizontal, vertical);
    if (holdsFull())
        return of(m_full.transformed(mirror, Qt::FastTransformation), recipe);
    // Let go already: its copies are mirrored, and the recipe makes the rest.
    std::shared_ptr<HeldPicture> picture(new HeldPicture(QPixmap(), recipe));
    picture->m_size = m_size;
    const_cast<HeldPicture *>(this)->collectReduced(true);
    for (const auto &copy : m_copies)
        picture->m_copies.emplace(copy.first, copy.second.transformed(mirror, Qt::FastTransformation));
    picture->recount();
    return picture;
}

void HeldPicture::recount()
{
    // The full pixmap, the recipe's encoded bytes and each copy are counted. Only the difference
    // is reported, so PictureMemory's total stays the sum over all pictures.
    qint64 bytes = pixmapBytes(m_full) + m_recipe.encoded.size();
    for (const auto &copy : m_copies)
        bytes += pixmapBytes(copy.second);
    const qint64 delta = bytes - m_bytes;
    m_bytes = bytes;
    if (delta != 0)
        PictureMemory::instance().changed(delta);
}

void HeldPicture::collectReduced(bool wait)
{
    // With wait false this returns while the worker still runs; with wait true, result() blocks
    // until it ends. Clearing the future makes the results be taken once.
    if (!m_pendingCopies.isValid() || (!wait && !m_pendingCopies.isFinished()))
        return;
    std::map<int, QImage> made = m_pendingCopies.result();
    m_pendingCopies = QFuture<std::map<int, QImage>>();
    for (auto &copy : made)
        m_copies.emplace(copy.first, QPixmap::fromImage(std::move(copy.second)));
    recount();
}

void HeldPicture::setCopy(int level, const QPixmap &pixmap)
{
    m_copies[level] = pixmap;
    recount();
}

void HeldPicture::setFull(const QPixmap &pixmap)
{
    m_full = pixmap;
    recount();
}

int HeldPicture::floorLevel() const
{
    int level = 0;
    // Level n halves each side n times by shifting. The floor is the first level whose longer side
    // is not above FloorSide; a side of 4000 runs 4000, 2000, 1000, 500, and so on.
    while (std::max(m_size.width() >> level, m_size.height() >> level) > FloorSide)
        ++level;
    return level;
}

int HeldPicture::neededLevel() const
{
    if (m_wantedLevel < 0)
        return -1;
    // Higher levels are smaller. upper_bound finds the first level above the wanted one, and its
    // predecessor is the smallest held copy at least as large as wanted. For example, copies {2,
    // 4} give 2 for wanted 3. For wanted 1 they give 0 when the full picture is held, else -1.
    const auto finer = m_copies.upper_bound(m_wantedLevel);
    if (finer != m_copies.begin())
        return std::prev(finer)->first;
    return holdsFull() ? 0 : -1;
}

bool HeldPicture::isShown(const std::vector<std::pair<const QGraphicsScene *, QRectF>> &shownAreas) const
{
    // A viewer counts only when it is in a scene, is visible, and its scene bounding rect meets a
    // shown area of that same scene.
    for (const QGraphicsItem *viewer : m_viewers) {
        const QGraphicsScene *board = viewer->scene();
        if (!board || !viewer->isVisible())
            continue;
        const QRectF area = viewer->sceneBoundingRect();
        for (const auto &shown : shownAreas) {
            if (shown.first == board && shown.second.intersects(area))
                return true;
        }
    }
    return false;
}

HeldPicture::Piece HeldPicture::pieceFor(int level)
{
    // Records the level asked for, which neededLevel reads.
    collectReduced(true);
    m_wantedLevel = level;
    PictureMemory &memory = PictureMemory::instance();
    if (level == 0 && holdsFull()) {
        memory.drawn(this, 0);
        return { m_full, 0 };
    }
    if (level > 0) {
        const auto found = m_copies.find(level);
        if (found != m_copies.end()) {
            memory.drawn(this, level);
            return { found->second, level };
        }
        // Halved from the nearest larger picture held: only the copy of
        // this level is made here, while it is drawn at this size.
        int from = -1;
        QImage image;
        // The level itself is not held, so lower_bound finds the first smaller copy, and its
        // predecessor is the nearest larger one. Going from copy 2 to level 4 halves the image
        // twice. Without a larger copy, the full picture is used, from level 0.
        const auto larger = m_copies.lower_bound(level);
        if (larger != m_copies.begin()) {
            const auto previous = std::prev(larger);
            from = previous->first;
            image = previous->second.toImage();
        } else if (holdsFull()) {
            from = 0;
            image = m_full.toImage();
        }
        if (from >= 0) {
            // Converted to one of the 32-bit formats that halved() expects.
            image.convertTo(reducedFormat(image));
            for (int i = from; i < level; ++i)
                image = halved(image);
            const QPixmap made = QPixmap::fromImage(std::move(image));
            setCopy(level, made);
            memory.drawn(this, level);
            if (level == 1)
                memory.levelOneMade(this);
            return { made, level };
        }
    }
    // Nothing held this large: the nearest smaller copy, until the picture
    // comes back.
    bringBack();
    const auto smaller = m_copies.upper_bound(level);
    if (smaller == m_copies.end())
        return {};
    memory.drawn(this, smaller->first);
    return { smaller->second, smaller->first };
}

HeldPicture::Piece HeldPicture::largestHeld() const
{
    if (holdsFull())
        return { m_full, 0 };
    const_cast<HeldPicture *>(this)->collectReduced(true);
    if (m_copies.empty())
        return {};
    // The smallest key is the lowest level, which is the largest copy held.
    return { m_copies.begin()->second, m_copies.begin()->first };
}

void HeldPicture::bringBack(const QStringList &firstFiles)
{
    // Does nothing when the full picture is held, a load is under way, an earlier attempt failed,
    // or there is no recipe to load from.
    if (holdsFull() || isComingBack() || m_failedToComeBack || m_recipe.isEmpty())
        return;
    // The files given first keep their order, followed by the recipe's files not already listed.
    // m_askedBack marks the request.
    m_backFiles = firstFiles;
    for (const QString &file : std::as_const(m_recipe.files)) {
        if (!m_backFiles.contains(file))
            m_backFiles.append(file);
    }
    m_askedBack = true;
    PictureMemory::instance().askedBack(this);
}

void HeldPicture::loadFrom(const QStringList &files)
{
    // The callbacks hold only a weak pointer, so a picture destroyed meanwhile is not kept alive
    // and its result is dropped.
    const std::weak_ptr<HeldPicture> self = weak_from_this();
    if (files.isEmpty()) {
        // An empty list means the encoded bytes are decoded. The callback passes nullopt, so a
        // failure here ends the attempts.
        m_comingBack
            = PictureLoad::ofEncoded(&PictureMemory::instance(), m_recipe.encoded, [self](DecodedPicture picture) {
                  if (const std::shared_ptr<HeldPicture> held = self.lock())
                      held->arrived(std::move(picture), std::nullopt);
              });
        return;
    }
    // The first file is tried and the rest travel with the callback, so a failure moves on to the
    // next file.
    const QStringList remaining = files.mid(1);
    m_comingBack = PictureLoad::ofFile(
        &PictureMemory::instance(), files.first(), m_recipe.formatHint, {}, [self, remaining](DecodedPicture picture) {
            if (const std::shared_ptr<HeldPicture> held = self.lock())
                held->arrived(std::move(picture), remaining);
        });
}

void HeldPicture::arrived(DecodedPicture picture, const std::optional<QStringList> &remaining)
{
    m_comingBack.reset();
    if (picture.image.isNull()) {
        // The next file, then the bytes the picture was pasted as.
        if (remaining && (!remaining->isEmpty() || !m_recipe.encoded.isEmpty())) {
            loadFrom(*remaining);
            return;
        }
        qWarning() << "HeldPicture: The picture cannot be made again from" << m_recipe.files
                   << "; it is shown from its copies";
        // The flag stops bringBack from trying again. Viewers repaint from the copies still held.
        m_failedToComeBack = true;
        PictureMemory::instance().cameBack(this);
        for (QGraphicsItem *viewer : m_viewers)
            viewer->update();
        return;
    }
    m_recipe.finish(picture);
    // A file that changed since shows what it holds now, at the size the
    // image was laid out for.
    if (picture.image.size() != m_size) {
        // Scaled to the stored size, ignoring aspect ratio. The reduced copies are remade from the
        // scaled image, since the decoded ones match the other size.
        picture.image = picture.image.scaled(m_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        picture.reduced = PictureReader::reducedCopies(picture.image);
    }
    PictureMemory::instance().arriving(this);
    m_full = QPixmap::fromImage(std::move(picture.image));
    for (auto &copy : picture.reduced)
        m_copies[copy.first] = QPixmap::fromImage(std::move(copy.second));
    recount();
    PictureMemory::instance().cameBack(this);
    for (QGraphicsItem *viewer : m_viewers)
        viewer->update();
}

HeldPicture::Hold::Hold(std::shared_ptr<HeldPicture> picture)
    : m_picture(std::move(picture))
{
    if (!m_picture)
        return;
    // While any Hold lives, mayLetGo refuses every level. Making a Hold asks for the full picture
    // back, and releasing the last one asks for a trim.
    ++m_picture->m_holds;
    m_picture->bringBack();
}

HeldPicture::Hold::~Hold()
{
    if (m_picture && --m_picture->m_holds == 0)
        PictureMemory::instance().trimSoon();
}

void HeldPicture::addViewer(QGraphicsItem *item)
{
    // An item is listed once, however often it is added.
    if (std::find(m_viewers.begin(), m_viewers.end(), item) == m_viewers.end())
        m_viewers.push_back(item);
}

void HeldPicture::removeViewer(QGraphicsItem *item)
{
    m_viewers.erase(std::remove(m_viewers.begin(), m_viewers.end(), item), m_viewers.end());
}

void HeldPicture::dropLevelOne()
{
    if (m_copies.erase(1) > 0)
        recount();
}

QList<int> HeldPicture::levels() const
{
    const_cast<HeldPicture *>(this)->collectReduced(true);
    QList<int> held;
    if (holdsFull())
        held.append(0);
    for (const auto &copy : m_copies)
        held.append(copy.first);
    return held;
}

// Level 0 returns m_full as it stands, which is null once it has been let go.
QPixmap HeldPicture::copy(int level) const
{
    if (level == 0)
        return m_full;
    const_cast<HeldPicture *>(this)->collectReduced(true);
    const auto found = m_copies.find(level);
    return found == m_copies.end() ? QPixmap() : found->second;
}

bool HeldPicture::mayLetGo(int level) const
{
    if (m_keptForGood || m_holds > 0)
        return false;
    if (level == 0)
        return holdsFull() && !m_recipe.isEmpty() && !m_recipe.needsKeeping();
    // The smallest copies stay, so that the image can always be drawn.
    return m_copies.count(level) > 0 && level < floorLevel();
}

void HeldPicture::letGo(int level)
{
    if (level == 0)
        m_full = QPixmap();
    else
        m_copies.erase(level);
    recount();
}

int HeldPicture::spillsOnTheirWay() { return spillCount(); }

QString HeldPicture::pathToKeep(const QString &source)
{
    const QString spill = PictureMemory::instance().spillPath();
    if (spill.isEmpty())
        return QString();
    // Named with the file's own suffix, so that it reads as the file did.
    const QFileInfo spilled(spill);
    const QString suffix = QFileInfo(source).suffix();
    // For example, a spill path dir/name.tmp and a source photo.jpg give dir/name.jpg; a source
    // with no suffix gives dir/name.
    return spilled.path() + QLatin1Char('/') + spilled.completeBaseName()
        + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

void HeldPicture::keepAside()
{
    const QString path = pathToKeep(m_recipe.source.path);
    // With no place to write, the picture is marked so that spill never tries again.
    if (path.isEmpty()) {
        m_spillFailed = true;
        return;
    }
    m_spilling = true;
    ++spillCount();
    const PictureRecipe::Source source = m_recipe.source;
    const std::weak_ptr<HeldPicture> self = weak_from_this();
    auto link = std::make_shared<WorkerLink<QObject>>(&PictureMemory::instance());
    // report can run on the read thread. It only hands the outcome to the link tied to
    // PictureMemory, whose callback then updates the counter and the picture.
    const auto report = [link, self, path, source](const QString &hash) {
        link->post([self, path, source, hash](QObject *) {
            --spillCount();
            const std::shared_ptr<HeldPicture> held = self.lock();
            // The picture is gone, so the copy just written is not needed.
            if (!held) {
                QFile::remove(path);
                return;
            }
            held->m_spilling = false;
            // The recipe's source changed while the copy was made, and this outcome no longer
            // applies to it.
            if (held->m_recipe.source.path != source.path)
                return;
            // An empty hash means the copy failed or the file no longer matches. The source is
            // marked lost and dropped from the files, and spill() then tries again with that
            // recipe.
            if (hash.isEmpty()) {
                qWarning() << "HeldPicture: The file" << source.path
                           << "has changed or gone away since its picture was read; the picture is kept as shown";
                QFile::remove(path);
                held->m_recipe.source.lost = true;
                held->m_recipe.files.removeAll(source.path);
                held->spill();
                return;
            }
            // The copy holds the file's bytes from now on, whatever becomes
            // of the file.
            held->m_recipe.kept = std::make_shared<const KeptFile>(path);
            held->m_recipe.files = QStringList { path };
            held->m_recipe.source.hash = hash;
            PictureMemory::instance().trimSoon();
        });
    };
    // Read on a read thread: the file may be on a share that stopped
    // answering. Before the pictures waiting to be read: the picture's
    // pixels go once it ends.
    DecodeQueue::instance().readFirst(
        [source, path, report]() { report(PictureRecipe::keepCopy(source, path)); }, [report]() { report(QString()); });
}

void HeldPicture::spill()
{
    if (m_spilling || m_spillFailed || !holdsFull() || m_keptForGood)
        return;
    // A picture still being made (the memory trims as it is counted) is
    // written once it is whole: the next trim does it.
    if (weak_from_this().expired()) {
        PictureMemory::instance().trimSoon();
        return;
    }
    if (m_recipe.needsKeeping()) {
        keepAside();
        return;
    }
    // A recipe that can make the picture again needs no written copy. Only pictures without a
    // recipe are written out as PNG.
    if (!m_recipe.isEmpty())
        return;
    const QString path = PictureMemory::instance().spillPath();
    if (path.isEmpty()) {
        m_spillFailed = true;
        return;
    }
    m_spilling = true;
    ++spillCount();
    // The pixels are taken out on this thread, and the worker gets the image rather than the
    // pixmap.
    const QImage pixels = m_full.toImage();
    const std::weak_ptr<HeldPicture> self = weak_from_this();
    auto link = std::make_shared<WorkerLink<QObject>>(&PictureMemory::instance());
    const auto report = [link, self, path](bool written) {
        link->post([self, path, written](QObject *) {
            --spillCount();
            const std::shared_ptr<HeldPicture> held = self.lock();
            if (!held) {
                QFile::remove(path);
                return;
            }
            held->m_spilling = false;
            if (!written) {
                qWarning() << "HeldPicture: A picture could not be written to" << path << "; it stays in memory";
                held->m_spillFailed = true;
                QFile::remove(path);
                return;
            }
            held->m_recipe.kept = std::make_shared<const KeptFile>(path);
            held->m_recipe.files = QStringList { path };
            // The written file is PNG, so a later load reads it as PNG.
            held->m_recipe.formatHint = QStringLiteral("png");
            PictureMemory::instance().trimSoon();
        });
    };
    // Lossless, and within the decoding budget like any picture being made.
    DecodeQueue::instance().run(
        pixmapBytes(m_full) * 2,
        [pixels, path, report]() {
            // QSaveFile writes to a temporary file and replaces the path only on commit(), so a
            // failed write leaves no partial file at the path.
            QSaveFile file(path);
            bool written = file.open(QIODevice::WriteOnly);
            if (written) {
                QImageWriter writer(&file, "png");
                written = writer.write(pixels) && file.commit();
            }
            report(written);
        },
        [report]() { report(false); });
}
