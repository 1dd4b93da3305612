// SPDX-License-Identifier: MIT
#include "items/PDFItem.h"

#include "canvas/CanvasScene.h"
#include "items/DecodeQueue.h"
#include "items/ImageItem.h"
#include "items/MemoryBudget.h"
#include "items/PictureFile.h"
#include "items/WorkerLink.h"

#include <QAction>
#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QGraphicsSceneContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPdfDocument>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal FullScale = 2.0;
// Beyond any real page (PDF user space stops at 14400 points); keeps the
// rounding below in range whatever a document claims.
constexpr qreal LargestSide = 1.0e6;

bool usable(const QSizeF &size)
{
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0 && size.height() > 0
        && size.width() <= LargestSide && size.height() <= LargestSide;
}

QSize renderSize(const QSizeF &pointSize, qreal scale)
{
    if (!usable(pointSize))
        return QSize();
    return QSize(qRound(pointSize.width() * scale), qRound(pointSize.height() * scale));
}

qint64 renderBytes(const QList<QSizeF> &pageSizes, qreal scale)
{
    qint64 total = 0;
    for (const QSizeF &size : pageSizes) {
        const QSize pixels = renderSize(size, scale);
        if (!pixels.isEmpty())
            total += qint64(pixels.width()) * pixels.height() * 4;
    }
    return total;
}

// What a page not yet rendered shows.
const QColor PendingPage(246, 246, 246);

} // namespace

// Bytes of renders held in the shared budget until the last holder lets go:
// the item, which keeps the renders, and its work, which may still be making
// one.
struct PDFItem::Reservation
{
    explicit Reservation(qint64 bytes)
        : bytes(bytes)
    {
    }
    ~Reservation() { renderBudget().release(bytes); }
    Reservation(const Reservation &) = delete;
    Reservation &operator=(const Reservation &) = delete;

    const qint64 bytes;
};

// The document lives on the decode queue's threads only: it is loaded by
// one job and each page is rendered by the next, one job at a time, so no
// two threads touch it at once. The item hears of the work through its link,
// and only while it keeps it: the item going, or starting over, detaches it,
// which stops every report, those already posted included. As the
// application ends, the queue drops the pages still to come (the work ends)
// and waits for the one being rendered, before the PDF library's own state
// goes with the process's statics.
struct PDFItem::RenderJob
{
    explicit RenderJob(PDFItem *owner)
        : path(owner->m_path)
        , link(std::make_shared<WorkerLink<PDFItem>>(owner))
    {
    }

    // Work that never ran ends here.
    ~RenderJob() { end(); }

    const QString path;
    const std::shared_ptr<WorkerLink<PDFItem>> link;
    // Touched by one queue thread at a time: the document's bytes, read
    // whole off the decode threads (which never wait for a file), and the
    // document read from them.
    std::unique_ptr<QBuffer> bytes;
    std::unique_ptr<QPdfDocument> document;
    QList<QSize> renderSizes;
    std::shared_ptr<Reservation> reservation;

    // The first page from index on that gets a render; -1 when none does.
    int nextPage(int index) const;

    // The document cannot be read (or reading it failed): the work ends and
    // the item stands without pages.
    void unreadable()
    {
        end();
        link->post([](PDFItem *item) { item->layOut({}, 0.0, nullptr); });
    }

    // No more pages will be rendered: the document goes, and the work's
    // hold on the renders' budget.
    void end()
    {
        document.reset();
        bytes.reset();
        reservation.reset();
    }
};

PDFItem::PDFItem(const QString &path, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_path(path)
{
    renderPages();
    setFlags(ItemIsSelectable | ItemIsMovable | ItemSendsGeometryChanges);
}

PDFItem::~PDFItem()
{
    if (m_job)
        m_job->link->detach();
}

MemoryBudget &PDFItem::renderBudget()
{
    static MemoryBudget budget(RenderBudgetBytes);
    return budget;
}

int PDFItem::type() const { return Type; }

qint64 PDFItem::renderedBytes() const { return m_reservation ? m_reservation->bytes : 0; }

qreal PDFItem::renderScale(const QList<QSizeF> &pageSizes, qint64 budgetBytes)
{
    const qint64 full = renderBytes(pageSizes, FullScale);
    if (full <= budgetBytes)
        return FullScale;
    if (budgetBytes <= 0)
        return 0.0;
    // Area grows with the square of the scale; the rounding of each side may
    // still overshoot a little, so step down until the total fits.
    qreal scale = FullScale * std::sqrt(qreal(budgetBytes) / qreal(full));
    for (int step = 0; step < 200 && renderBytes(pageSizes, scale) > budgetBytes; ++step)
        scale *= 0.98;
    return scale;
}

void PDFItem::renderPages()
{
    if (m_job)
        m_job->link->detach();
    if (m_laidOut)
        prepareGeometryChange();
    m_pages.clear();
    m_pageSizes.clear();
    m_pageTops.clear();
    m_awaited.clear();
    m_awaitedPages = 0;
    m_laidOut = false;
    m_reservation.reset();
    m_job = std::make_shared<RenderJob>(this);
    // Reading a document holds its bytes and about as much again: its size
    // is learned as one of the queue's reads, never on the GUI thread, and
    // its bytes are read on the read threads too (a file on a share that
    // stopped answering holds a read only, left behind).
    const std::shared_ptr<RenderJob> job = m_job;
    DecodeQueue::instance().read(
        [job]() {
            if (!job->link->isAttached()) {
                job->end();
                return;
            }
            QFile file;
            const qint64 size = PictureFile::open(file, job->path) ? file.size() : -1;
            file.close();
            if (size < 0 || size > MaxDocumentBytes) {
                if (size > MaxDocumentBytes)
                    qWarning() << "PDFItem: the document is larger than" << MaxDocumentBytes << "bytes:" << job->path;
                job->unreadable();
                return;
            }
            DecodeQueue::instance().readThenDecode(
                2 * std::max<qint64>(size, 1),
                [job]() -> DecodeQueue::Bytes {
                    if (!job->link->isAttached())
                        return std::nullopt;
                    return PictureFile::readWhole(job->path, MaxDocumentBytes);
                },
                [job](const DecodeQueue::Bytes &bytes) { loadDocument(job, bytes); }, [job]() { job->unreadable(); },
                job->path);
        },
        [job]() { job->unreadable(); }, {}, job->path);
}

void PDFItem::loadDocument(const std::shared_ptr<RenderJob> &job, const std::optional<QByteArray> &content)
{
    if (!job->link->isAttached()) {
        job->end();
        return;
    }
    // A pipe or a device at the path was not opened (it could block the
    // open for ever), nor a file larger than MaxDocumentBytes.
    if (!content) {
        qWarning() << "PDFItem: could not load" << job->path;
        job->unreadable();
        return;
    }
    // Used and deleted by whichever queue thread comes next, and only
    // inside the work (end() deletes them); the document reads its bytes
    // from memory, never from the file.
    job->bytes = std::make_unique<QBuffer>();
    job->bytes->setData(*content);
    job->bytes->open(QIODevice::ReadOnly);
    job->bytes->moveToThread(nullptr);
    job->document = std::make_unique<QPdfDocument>();
    QPdfDocument *document = job->document.get();
    document->moveToThread(nullptr);
    document->load(job->bytes.get());
    if (document->error() != QPdfDocument::Error::None || document->status() != QPdfDocument::Status::Ready) {
        qWarning() << "PDFItem: could not load" << job->path;
        // Frees what the PDF library keeps of a failed document; the
        // destructor alone leaves it behind.
        document->close();
        job->unreadable();
        return;
    }
    const int count = document->pageCount();
    QList<QSizeF> pageSizes;
    pageSizes.reserve(count);
    for (int i = 0; i < count; ++i)
        pageSizes.append(document->pagePointSize(i));

    if (!job->link->isAttached()) {
        job->end();
        return;
    }
    // Half of what is left at most, so that the next document still finds room.
    MemoryBudget &budget = renderBudget();
    const qint64 share = std::min(renderBytes(pageSizes, FullScale), budget.available() / 2);
    qreal scale = renderScale(pageSizes, share);
    const qint64 bytes = renderBytes(pageSizes, scale);
    if (scale > 0 && budget.tryReserve(bytes))
        job->reservation = std::make_shared<Reservation>(bytes);
    else
        scale = 0.0;
    if (scale < FullScale)
        qWarning() << "PDFItem: rendering" << count << "pages at" << scale
                   << "pixels per point to stay within the memory budget:" << job->path;
    job->renderSizes.reserve(count);
    for (const QSizeF &size : std::as_const(pageSizes))
        job->renderSizes.append(scale > 0 ? renderSize(size, scale) : QSize());
    const int first = job->nextPage(0);
    const std::shared_ptr<Reservation> reservation = job->reservation;
    if (first < 0)
        job->end();
    job->link->post([pageSizes, scale, reservation](PDFItem *item) { item->layOut(pageSizes, scale, reservation); });
    if (first >= 0)
        renderFrom(job, first);
}

int PDFItem::RenderJob::nextPage(int index) const
{
    // An empty or absurd page keeps its place in the layout, without a render.
    while (index < renderSizes.size() && renderSizes.at(index).isEmpty())
        ++index;
    return index < renderSizes.size() ? index : -1;
}

void PDFItem::renderFrom(const std::shared_ptr<RenderJob> &job, int index)
{
    if (!job->link->isAttached()) {
        job->end();
        return;
    }
    const QSize pixels = job->renderSizes.at(index);
    // Each page waits its turn in the queue, so that the pictures asked for
    // meanwhile are not held up behind a long document.
    DecodeQueue::instance().run(
        qint64(pixels.width()) * pixels.height() * 4,
        [job, index, pixels]() {
            if (!job->link->isAttached()) {
                job->end();
                return;
            }
            const QImage render = job->document->render(index, pixels);
            const int next = job->nextPage(index + 1);
            // Ended before the item hears of its last page, so that an item
            // deleted once it has all its pages gives its share back at once.
            if (next < 0)
                job->end();
            job->link->post([index, render](PDFItem *item) { item->pageRendered(index, render); });
            if (next >= 0)
                renderFrom(job, next);
        },
        [job, index]() {
            // No page from this one on gets its render.
            job->end();
            job->link->post([index](PDFItem *item) {
                for (int page = index; page < item->pageCount(); ++page)
                    item->pageRendered(page, QImage());
            });
        });
}

void PDFItem::layOut(const QList<QSizeF> &pageSizes, qreal scale, std::shared_ptr<Reservation> reservation)
{
    prepareGeometryChange();
    m_pageSizes = pageSizes;
    m_reservation = std::move(reservation);
    const int count = int(pageSizes.size());
    m_pages = QList<QImage>(count);
    m_pageTops.clear();
    m_awaited.clear();
    m_pageTops.reserve(count);
    m_awaited.reserve(count);
    m_awaitedPages = 0;
    qreal y = 0;
    for (const QSizeF &size : pageSizes) {
        m_pageTops.append(y);
        y += size.height() + PageGap;
        const bool awaited = scale > 0 && !renderSize(size, scale).isEmpty();
        m_awaited.append(awaited);
        m_awaitedPages += awaited ? 1 : 0;
    }
    m_laidOut = true;
    update();
    Q_EMIT pagesLaidOut();
    if (m_awaitedPages == 0)
        Q_EMIT pagesRendered();
}

void PDFItem::pageRendered(int index, const QImage &render)
{
    if (index < 0 || index >= m_awaited.size() || !m_awaited.at(index))
        return;
    m_awaited[index] = false;
    m_pages[index] = render;
    update(pageRect(index));
    if (--m_awaitedPages == 0)
        Q_EMIT pagesRendered();
}

QRectF PDFItem::pageRect(int index) const
{
    if (index < 0 || index >= m_pageSizes.size())
        return QRectF();
    return QRectF(QPointF(0, m_pageTops.at(index)), m_pageSizes.at(index));
}

QRectF PDFItem::boundingRect() const
{
    if (m_pageSizes.isEmpty())
        return QRectF(0, 0, 100, 100);
    qreal width = 0;
    qreal height = 0;
    for (const QSizeF &size : m_pageSizes) {
        width = std::max(width, size.width());
        height += size.height() + PageGap;
    }
    return QRectF(0, 0, width, height);
}

void PDFItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    for (int i = 0; i < m_pages.size(); ++i) {
        const QRectF page = pageRect(i);
        if (!m_pages.at(i).isNull())
            painter->drawImage(page, m_pages.at(i));
        else if (m_awaited.at(i))
            painter->fillRect(page, PendingPage);
    }
}

void PDFItem::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    QMenu menu;
    QAction *explode = menu.addAction(QStringLiteral("Explode into Individual Pages"));
    // Not before every page is there: the pages still to come would be lost.
    explode->setEnabled(isRendered());
    connect(explode, &QAction::triggered, this, &PDFItem::explodePages);
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Delete PDF")), &QAction::triggered, this, &QObject::deleteLater);
    menu.exec(event->screenPos());
}

void PDFItem::explodePages()
{
    auto *board = qobject_cast<CanvasScene *>(scene());
    if (!board || m_pages.isEmpty() || !isRendered())
        return;
    const QPointF origin = pos();
    for (int i = 0; i < m_pages.size(); ++i) {
        if (m_pages.at(i).isNull())
            continue;
        auto *image = new ImageItem(QPixmap::fromImage(m_pages.at(i)));
        image->setPos(origin + QPointF(50.0 * i, 50.0 * i));
        board->addItem(image);
    }
    board->removeItem(this);
    deleteLater();
    // The pages are images of the saved board now, and no undo step records
    // them: the question at closing must come.
    board->setModified(true);
}
