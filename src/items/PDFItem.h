// SPDX-License-Identifier: MIT
#pragma once

#include "items/ItemTypes.h"

#include <QGraphicsObject>
#include <QImage>
#include <QList>
#include <QSizeF>

class MemoryBudget;
class QPdfDocument;

// A PDF document on the board: every page rendered once, when the item is
// made, and shown one below the other with a gap of 20 units. Page i lies at
// (0, y_i) with the page's size in points; y_0 = 0, y_(i+1) = y_i + height_i
// + 20. The renders hold twice as many pixels in each direction and are drawn
// scaled into the page rectangles. All PDF items share one render budget
// (renderBudget): a document takes at most half of what the others have left,
// and a document whose renders would take more is rendered at the scale that
// fits (the layout in points stays the same).
//
// A file that does not load gives an item without pages: 100 x 100, painting
// nothing. The context menu explodes the document into one image item per
// page or deletes the item. PDF items are not saved with the board.
// GUI thread only.
class PDFItem : public QGraphicsObject
{
    Q_OBJECT

public:
    enum { Type = ItemType::Pdf };

    explicit PDFItem(const QString &path, QGraphicsItem *parent = nullptr);
    ~PDFItem() override;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override;

    // Renders every page of the loaded document again; announces the
    // geometry change.
    void renderPages();

    // Replaces the item, on a CanvasScene only, by one image item per page,
    // page i at the item's position + (50 i, 50 i); then the item removes
    // itself from the scene and is deleted later. No undo step, no ids; the
    // board is marked modified.
    // Nothing without pages or outside a CanvasScene.
    void explodePages();

    QString path() const { return m_path; }
    int pageCount() const { return int(m_pageSizes.size()); }
    // Page sizes in points and the renders, in page order.
    QList<QSizeF> pageSizes() const { return m_pageSizes; }
    QList<QImage> pageImages() const { return m_pages; }
    // The rectangle of page i in item coordinates; null for a bad index.
    QRectF pageRect(int index) const;

    // Bytes of renders this item holds in the shared budget.
    qint64 renderedBytes() const { return m_renderedBytes; }

    // Pixels per point of the renders for these page sizes: 2, or less when
    // the renders at 2 (4 bytes a pixel) would need more than the budget.
    static qreal renderScale(const QList<QSizeF> &pageSizes, qint64 budgetBytes);
    // Hostile or giant documents must not take all memory, however many are
    // on the board: 1 GiB of renders for all PDF items together.
    static constexpr qint64 RenderBudgetBytes = qint64(1) << 30;
    static MemoryBudget &renderBudget();
    static constexpr int PageGap = 20;

protected:
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;

private:
    QString m_path;
    QPdfDocument *m_document;
    QList<QImage> m_pages;
    QList<QSizeF> m_pageSizes;
    qint64 m_renderedBytes = 0;
};
