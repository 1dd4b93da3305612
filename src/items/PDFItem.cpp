// SPDX-License-Identifier: MIT
#include "items/PDFItem.h"

#include "canvas/CanvasScene.h"
#include "items/ImageItem.h"
#include "items/MemoryBudget.h"

#include <QAction>
#include <QDebug>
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

} // namespace

PDFItem::PDFItem(const QString &path, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_path(path)
    , m_document(new QPdfDocument(this))
{
    if (m_document->load(path) == QPdfDocument::Error::None) {
        renderPages();
    } else {
        qWarning() << "PDFItem: could not load" << path;
        // Frees what the PDF library keeps of a failed document; the
        // destructor alone leaves it behind.
        m_document->close();
    }
    setFlags(ItemIsSelectable | ItemIsMovable | ItemSendsGeometryChanges);
}

PDFItem::~PDFItem() { renderBudget().release(m_renderedBytes); }

MemoryBudget &PDFItem::renderBudget()
{
    static MemoryBudget budget(RenderBudgetBytes);
    return budget;
}

int PDFItem::type() const { return Type; }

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
    MemoryBudget &budget = renderBudget();
    m_pages.clear();
    budget.release(m_renderedBytes);
    m_renderedBytes = 0;
    m_pageSizes.clear();
    const int count = m_document->pageCount();
    for (int i = 0; i < count; ++i)
        m_pageSizes.append(m_document->pagePointSize(i));

    // Half of what is left at most, so that the next document still finds room.
    const qint64 share = std::min(renderBytes(m_pageSizes, FullScale), budget.available() / 2);
    qreal scale = renderScale(m_pageSizes, share);
    if (budget.tryReserve(renderBytes(m_pageSizes, scale)))
        m_renderedBytes = renderBytes(m_pageSizes, scale);
    else
        scale = 0.0;
    if (scale < FullScale)
        qWarning() << "PDFItem: rendering" << count << "pages at" << scale
                   << "pixels per point to stay within the memory budget:" << m_path;
    for (int i = 0; i < count; ++i) {
        const QSize pixels = renderSize(m_pageSizes.at(i), scale);
        // An empty or absurd page keeps its place in the layout, without a render.
        m_pages.append(pixels.isEmpty() ? QImage() : m_document->render(i, pixels));
    }
    prepareGeometryChange();
}

QRectF PDFItem::pageRect(int index) const
{
    if (index < 0 || index >= m_pageSizes.size())
        return QRectF();
    qreal y = 0;
    for (int i = 0; i < index; ++i)
        y += m_pageSizes.at(i).height() + PageGap;
    return QRectF(QPointF(0, y), m_pageSizes.at(index));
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
    qreal y = 0;
    for (int i = 0; i < m_pages.size() && i < m_pageSizes.size(); ++i) {
        const QSizeF size = m_pageSizes.at(i);
        if (!m_pages.at(i).isNull())
            painter->drawImage(QRectF(QPointF(0, y), size), m_pages.at(i));
        y += size.height() + PageGap;
    }
}

void PDFItem::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    QMenu menu;
    connect(menu.addAction(QStringLiteral("Explode into Individual Pages")), &QAction::triggered, this,
        &PDFItem::explodePages);
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Delete PDF")), &QAction::triggered, this, &QObject::deleteLater);
    menu.exec(event->screenPos());
}

void PDFItem::explodePages()
{
    auto *board = qobject_cast<CanvasScene *>(scene());
    if (!board || m_pages.isEmpty())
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
