// SPDX-License-Identifier: MIT
#pragma once

#include "items/ItemTypes.h"

#include <QByteArray>
#include <QGraphicsObject>
#include <QImage>
#include <QList>
#include <QSizeF>

#include <memory>
#include <optional>

class MemoryBudget;

// A PDF document on the board: every page rendered once, and shown one below
// the other with a gap of 20 units. Page i lies at (0, y_i) with the page's
// size in points; y_0 = 0, y_(i+1) = y_i + height_i + 20. The renders hold
// twice as many pixels in each direction and are drawn scaled into the page
// rectangles. All PDF items share one render budget
// (renderBudget): a document takes at most half of what the others have left,
// and a document whose renders would take more is rendered at the scale that
// fits (the layout in points stays the same).
//
// The document is read and its pages rendered off the GUI thread, on the
// decode queue's threads, one page after the other: a document of one giant
// page or of thousands of pages never holds up the window. Until its pages
// are counted the item is 100 x 100 and paints nothing (pagesLaidOut tells
// when they are); from then on each page stands at its place as a plain
// light page until its render arrives (pagesRendered tells when the last
// has). Deleting the item stops the work: the page being rendered is
// finished and dropped, the others are not rendered, and the budget is given
// back once the renders are gone. The application, as it ends, waits for the
// page being rendered (DecodeQueue::finishAll).
//
// A file that does not load gives an item without pages: 100 x 100, painting
// nothing. The context menu explodes the document into one image item per
// page (once every page is rendered) or deletes the item. PDF items are not
// saved with the board.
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

    // Reads the document and renders every page again, off the GUI thread
    // (see above); what the item had is dropped at once.
    void renderPages();
    // The pages are counted (or the file did not load): the item has its
    // final extent.
    bool isLaidOut() const { return m_laidOut; }
    // Laid out, and every page that gets a render has it.
    bool isRendered() const { return m_laidOut && m_awaitedPages == 0; }

    // Replaces the item, on a CanvasScene only, by one image item per page,
    // page i at the item's position + (50 i, 50 i); then the item removes
    // itself from the scene and is deleted later. No undo step, no ids; the
    // board is marked modified.
    // Nothing without pages, while pages are still being rendered, or outside
    // a CanvasScene.
    void explodePages();

    QString path() const { return m_path; }
    int pageCount() const { return int(m_pageSizes.size()); }
    // Page sizes in points and the renders, in page order.
    QList<QSizeF> pageSizes() const { return m_pageSizes; }
    QList<QImage> pageImages() const { return m_pages; }
    // The rectangle of page i in item coordinates; null for a bad index.
    QRectF pageRect(int index) const;

    // Bytes of renders this item holds in the shared budget.
    qint64 renderedBytes() const;

    // Pixels per point of the renders for these page sizes: 2, or less when
    // the renders at 2 (4 bytes a pixel) would need more than the budget.
    static qreal renderScale(const QList<QSizeF> &pageSizes, qint64 budgetBytes);
    // Hostile or giant documents must not take all memory, however many are
    // on the board: 1 GiB of renders for all PDF items together.
    static constexpr qint64 RenderBudgetBytes = qint64(1) << 30;
    static MemoryBudget &renderBudget();
    static constexpr int PageGap = 20;
    // The largest document read: its bytes are held while its pages are
    // rendered.
    static constexpr qint64 MaxDocumentBytes = qint64(512) << 20;

Q_SIGNALS:
    // Once per renderPages, when isLaidOut becomes true.
    void pagesLaidOut();
    // Once per renderPages, when isRendered becomes true.
    void pagesRendered();

protected:
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;

private:
    // The work of one renderPages, shared by the item and the decode
    // queue's threads.
    struct RenderJob;
    struct Reservation;
    static void loadDocument(const std::shared_ptr<RenderJob> &job, const std::optional<QByteArray> &content);
    static void renderFrom(const std::shared_ptr<RenderJob> &job, int index);
    void layOut(const QList<QSizeF> &pageSizes, qreal scale, std::shared_ptr<Reservation> reservation);
    void pageRendered(int index, const QImage &render);

    QString m_path;
    QList<QImage> m_pages;
    QList<QSizeF> m_pageSizes;
    // Where each page starts, and which pages still wait for their render.
    QList<qreal> m_pageTops;
    QList<bool> m_awaited;
    int m_awaitedPages = 0;
    bool m_laidOut = false;
    // The renders' share of the budget, once laid out.
    std::shared_ptr<Reservation> m_reservation;
    std::shared_ptr<RenderJob> m_job;
};
