// SPDX-License-Identifier: MIT
#include "items/PictureMemory.h"

#include "items/HeldPicture.h"
#include "platform/MachineMemory.h"
#include "platform/PixelMemory.h"
#include "platform/PrivateFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <unistd.h>

PictureMemory &PictureMemory::instance()
{
    // Never destroyed: images in a program's statics may go after every
    // other static (see the class comment).
    static auto *memory = new PictureMemory;
    return *memory;
}

PictureMemory::PictureMemory()
    : m_capacity(capacityFor(MachineMemory::usableBytes()))
{
    m_settled.setSingleShot(true);
    m_settled.setInterval(SettleMs);
    connect(&m_settled, &QTimer::timeout, this, []() { PixelMemory::giveBackFreeMemory(); });
}

PictureMemory::~PictureMemory() = default;

qint64 PictureMemory::capacityFor(qint64 usableBytes) { return std::max(MinimumCapacity, usableBytes / 4); }

qint64 PictureMemory::levelOneAllowance() const { return std::min(LevelOneBytes, m_capacity / 8); }

void PictureMemory::setSettleInterval(int milliseconds) { m_settled.setInterval(std::max(0, milliseconds)); }

void PictureMemory::unsettled()
{
    // Only where an event loop can run it (not in a program's statics).
    if (QCoreApplication::instance() && thread() == QThread::currentThread())
        m_settled.start();
}

void PictureMemory::setCapacity(qint64 bytes)
{
    m_capacity = std::max<qint64>(1, bytes);
    trim();
}

PictureMemory::Painting::Painting() { ++instance().m_painting; }

PictureMemory::Painting::~Painting() { --instance().m_painting; }

void PictureMemory::added(HeldPicture *picture)
{
    m_pictures.push_back(picture);
    picture->m_lastUse = ++m_tick;
}

void PictureMemory::removed(HeldPicture *picture)
{
    unsettled();
    const auto found = std::find(m_pictures.begin(), m_pictures.end(), picture);
    if (found != m_pictures.end()) {
        *found = m_pictures.back();
        m_pictures.pop_back();
    }
    m_askedBack.erase(std::remove(m_askedBack.begin(), m_askedBack.end(), picture), m_askedBack.end());
    const auto coming = std::find_if(m_comingBack.begin(), m_comingBack.end(),
        [picture](const std::pair<HeldPicture *, qint64> &entry) { return entry.first == picture; });
    if (coming != m_comingBack.end()) {
        m_comingBack.erase(coming);
        startComingBack();
    }
}

void PictureMemory::changed(qint64 delta)
{
    m_used += delta;
    m_peak = std::max(m_peak, m_used);
    unsettled();
    if (delta <= 0 || m_used <= m_capacity)
        return;
    // Never while images are painted: what they draw must stay while they do.
    if (m_painting > 0)
        trimSoon();
    else
        trim();
}

void PictureMemory::drawn(HeldPicture *picture, int level)
{
    // All that is drawn before the event loop turns again is one frame.
    if (!m_frameOpen) {
        ++m_frame;
        m_frameOpen = true;
        QTimer::singleShot(0, this, [this]() { m_frameOpen = false; });
        // What the frame before kept (pictures just come back, the sizes
        // it drew) may go once this one is drawn.
        if (m_used > m_capacity)
            trimSoon();
    }
    picture->m_lastUse = ++m_tick;
    if (level == 0)
        picture->m_fullUse = m_tick;
    if (level == 1)
        picture->m_levelOneUse = m_tick;
}

void PictureMemory::askedBack(HeldPicture *picture)
{
    if (std::find(m_askedBack.begin(), m_askedBack.end(), picture) == m_askedBack.end())
        m_askedBack.push_back(picture);
    startComingBack();
}

void PictureMemory::startComingBack()
{
    const qint64 allowance = m_capacity / 8;
    qint64 coming = 0;
    for (const auto &entry : m_comingBack)
        coming += entry.second;
    while (!m_askedBack.empty()) {
        const auto next = std::max_element(m_askedBack.begin(), m_askedBack.end(),
            [](const HeldPicture *a, const HeldPicture *b) { return a->m_lastUse < b->m_lastUse; });
        HeldPicture *picture = *next;
        const QSize size = picture->size();
        const qint64 bytes = qint64(size.width()) * size.height() * 4;
        if (!m_comingBack.empty() && coming + bytes > allowance)
            return;
        m_askedBack.erase(next);
        m_comingBack.emplace_back(picture, bytes);
        coming += bytes;
        picture->m_askedBack = false;
        picture->loadFrom(picture->m_backFiles);
    }
}

void PictureMemory::arriving(HeldPicture *picture)
{
    // Brought back to be drawn: the most recently used full picture.
    picture->m_fullUse = ++m_tick;
}

void PictureMemory::cameBack(HeldPicture *picture)
{
    const auto coming = std::find_if(m_comingBack.begin(), m_comingBack.end(),
        [picture](const std::pair<HeldPicture *, qint64> &entry) { return entry.first == picture; });
    if (coming != m_comingBack.end())
        m_comingBack.erase(coming);
    startComingBack();
    Q_EMIT pictureCameBack();
}

bool PictureMemory::isProtected(const HeldPicture *picture, int level) const
{
    // What a view shows now is drawn from this piece (or from the picture
    // when it has just come back for it).
    return level == picture->neededLevel() && picture->isShown(m_shownAreas);
}

void PictureMemory::findShownAreas()
{
    m_shownAreas.clear();
    std::vector<const QGraphicsScene *> boards;
    for (const HeldPicture *picture : m_pictures) {
        for (const QGraphicsItem *viewer : picture->m_viewers) {
            const QGraphicsScene *board = viewer->scene();
            if (board && std::find(boards.begin(), boards.end(), board) == boards.end())
                boards.push_back(board);
        }
    }
    for (const QGraphicsScene *board : boards) {
        const QList<QGraphicsView *> views = board->views();
        for (const QGraphicsView *view : views) {
            if (view->isVisible())
                m_shownAreas.emplace_back(board, view->mapToScene(view->viewport()->rect()).boundingRect());
        }
    }
}

void PictureMemory::trimSoon()
{
    if (m_trimQueued)
        return;
    m_trimQueued = true;
    QTimer::singleShot(0, this, [this]() {
        m_trimQueued = false;
        trim();
    });
}

void PictureMemory::levelOneMade(HeldPicture *made)
{
    // Copies of one halving are made only while drawn at that size, and
    // only a few are kept, whatever the capacity: the least recently drawn
    // go, never the one just made.
    qint64 bytes = 0;
    std::vector<HeldPicture *> holding;
    for (HeldPicture *picture : m_pictures) {
        const auto copy = picture->m_copies.find(1);
        if (copy == picture->m_copies.end())
            continue;
        bytes += qint64(copy->second.width()) * copy->second.height() * 4;
        if (picture != made)
            holding.push_back(picture);
    }
    const qint64 allowance = levelOneAllowance();
    if (bytes <= allowance)
        return;
    std::sort(holding.begin(), holding.end(),
        [](const HeldPicture *a, const HeldPicture *b) { return a->m_lastUse < b->m_lastUse; });
    for (HeldPicture *picture : holding) {
        if (bytes <= allowance)
            break;
        if (!picture->mayLetGo(1))
            continue;
        const QPixmap copy = picture->m_copies.at(1);
        bytes -= qint64(copy.width()) * copy.height() * 4;
        picture->letGo(1);
    }
}

void PictureMemory::trim()
{
    // Letting go and taking copies change what is held: once at a time.
    if (m_trimming)
        return;
    m_trimming = true;
    for (HeldPicture *picture : m_pictures)
        picture->collectReduced(false);
    if (m_used > m_capacity) {
        findShownAreas();
        trimToCapacity();
    }
    m_trimming = false;
}

void PictureMemory::trimToCapacity()
{
    // Full pictures and copies of one halving first (a few of each are
    // held), the least recently drawn at that size first: one never drawn
    // at it (a picture just decoded for a board seen from afar) before any
    // other.
    struct Piece
    {
        HeldPicture *picture;
        int level;
        quint64 use;
    };
    std::vector<Piece> large;
    for (HeldPicture *picture : m_pictures) {
        if (picture->m_keptForGood || picture->m_holds > 0)
            continue;
        if (picture->holdsFull() && !isProtected(picture, 0))
            large.push_back({ picture, 0, picture->m_fullUse });
        if (picture->mayLetGo(1) && !isProtected(picture, 1))
            large.push_back({ picture, 1, picture->m_levelOneUse });
    }
    std::sort(large.begin(), large.end(), [](const Piece &a, const Piece &b) {
        if (a.use != b.use)
            return a.use < b.use;
        return a.level != b.level ? a.level < b.level : a.picture->m_lastUse < b.picture->m_lastUse;
    });
    for (const Piece &piece : large) {
        if (m_used <= m_capacity)
            return;
        if (piece.level > 0 || piece.picture->mayLetGo(0))
            piece.picture->letGo(piece.level);
        else
            piece.picture->spill(); // let go once its pixels are in a file
    }
    // Then the smaller copies, the largest first, down to each picture's
    // floor; of each size only as many as it takes, the least recently
    // drawn first.
    std::vector<HeldPicture *> candidates;
    int deepest = 0;
    for (const HeldPicture *picture : m_pictures)
        deepest = std::max(deepest, picture->floorLevel());
    const auto laterUsed = [](const HeldPicture *a, const HeldPicture *b) { return a->m_lastUse > b->m_lastUse; };
    for (int level = 2; level < deepest && m_used > m_capacity; ++level) {
        candidates.clear();
        for (HeldPicture *picture : m_pictures) {
            if (picture->mayLetGo(level) && !isProtected(picture, level))
                candidates.push_back(picture);
        }
        std::make_heap(candidates.begin(), candidates.end(), laterUsed);
        while (!candidates.empty() && m_used > m_capacity) {
            std::pop_heap(candidates.begin(), candidates.end(), laterUsed);
            candidates.back()->letGo(level);
            candidates.pop_back();
        }
    }
}

namespace {

const QString SpillPrefix = QStringLiteral("Vesk_pictures_");
// A spill folder made without a lock file is taken as left behind once
// nothing in it has changed for this long.
constexpr qint64 UnlockedSpillAgeSeconds = 24 * 60 * 60;

void removeSpillsAtExit() { PictureMemory::instance().removeSpillFolder(); }

} // namespace

QString PictureMemory::spillPath()
{
    if (!m_spillFolder) {
        // In the cache folder: a temporary folder kept in memory (tmpfs)
        // would hold the very bytes the pictures were let go to spare.
        m_spillFolder = std::make_unique<PrivateFolder>(PrivateFolder::cacheRoot(), SpillPrefix);
        if (!m_spillFolder->isValid()) {
            m_spillFolder.reset();
            return QString();
        }
        // This object is never destroyed: the folder goes with the
        // application object, after the window and its pictures.
        static bool removedAtExit = false;
        if (!removedAtExit && QCoreApplication::instance()) {
            removedAtExit = true;
            qAddPostRoutine(removeSpillsAtExit);
        }
    }
    return m_spillFolder->path() + QStringLiteral("/%1.png").arg(++m_spillCount);
}

void PictureMemory::removeSpillFolder() { m_spillFolder.reset(); }

QString PictureMemory::spillFolder() const { return m_spillFolder ? m_spillFolder->path() : QString(); }

int PictureMemory::removeLeftSpills()
{
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QString cache = PrivateFolder::cacheRoot();
    int removed = PrivateFolder::removeLeftovers(cache, SpillPrefix, UnlockedSpillAgeSeconds);
    if (QDir(temp).canonicalPath() != QDir(cache).canonicalPath())
        removed += PrivateFolder::removeLeftovers(temp, SpillPrefix, UnlockedSpillAgeSeconds);
    // Earlier versions named them "Vesk_pictures_" and six letters, with no
    // lock, and never removed them: those untouched for a day go.
    static const QRegularExpression earlierName(QStringLiteral("^Vesk_pictures_[A-Za-z0-9]{6}$"));
    const QDateTime cutoff = QDateTime::currentDateTime().addSecs(-UnlockedSpillAgeSeconds);
    const QFileInfoList found = QDir(temp).entryInfoList(
        { SpillPrefix + QStringLiteral("??????") }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : found) {
        if (earlierName.match(entry.fileName()).hasMatch() && !entry.isSymLink() && entry.ownerId() == uint(::getuid())
            && entry.lastModified() < cutoff && QDir(entry.filePath()).removeRecursively())
            ++removed;
    }
    return removed;
}
