// SPDX-License-Identifier: MIT
#pragma once

#include "items/ItemTypes.h"

#include <QColor>
#include <QGraphicsObject>
#include <QPainterPath>
#include <QPointer>
#include <QPolygonF>
#include <QTransform>

// The arrow that joins two board items: a cubic curve with horizontal
// tangents from 10 units inside the start item's bounds to 10 units inside
// the end item's, ending in a filled triangular head. The link follows its
// ends (their change signals, and every scene advance), keeps the same
// on-screen width at every zoom, draws below the items (z -1) and, at the
// first advance after an end was deleted or left the scene, removes itself
// from the scene and deletes itself later. It owns neither end.
//
// The curve is rebuilt only when an end's scene transform or bounds, the
// link's own placement or the width changed since the last build; an idle
// board costs one comparison per link and tick. GUI thread only.
class LinkItem : public QGraphicsObject
{
    Q_OBJECT

public:
    enum { Type = ItemType::Link };

    // Ends that are not QGraphicsObjects are stored as absent. The link is
    // not added to any scene.
    LinkItem(QGraphicsItem *startItem, QGraphicsItem *endItem, QGraphicsItem *parent = nullptr);
    ~LinkItem() override;

    void advance(int phase) override;
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override;

    // Rebuilds the curve and repaints, when anything it depends on changed.
    void updatePath();
    // Rebuilds the stored curve and head with the stored width, unconditionally.
    void rebuildPath();
    // The geometry for a line width (in the link's coordinates). Leaves the
    // outputs untouched while an end is missing or in no scene, or while the
    // ends' centres are less than 10 units apart. The head is empty when the
    // curve is shorter than the head (4 x width).
    void buildPath(QPainterPath &path, QPolygonF &head, double width) const;
    // Where the line from the own centre towards the other centre leaves the
    // item's bounding rectangle, moved 10 units back inside; the own centre
    // when the line does not leave it. Centres in the link's coordinates.
    QPointF edgePoint(const QPointF &ownCenter, const QPointF &otherCenter, QGraphicsItem *item) const;

    // Swaps start and end; the link keeps following both.
    void reverse();

    double lineWidth() const { return m_width; }
    // Painting uses the new width at once; the stored curve and hit area
    // follow at the next advance.
    void setLineWidth(double width);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    // Null once the end is gone.
    QGraphicsItem *startItem() const;
    QGraphicsItem *endItem() const;

    // Every link that starts at the item, on a board or not, found without
    // walking the board (for instance to tell whether a link exists).
    static QList<LinkItem *> linksFrom(const QGraphicsItem *start);

    // The stored geometry (what the hit area and the bounds are made of).
    QPainterPath path() const { return m_path; }
    QPolygonF head() const { return m_head; }

private:
    // Everything the stored geometry is computed from.
    struct GeometryKey
    {
        const QObject *start = nullptr;
        const QObject *end = nullptr;
        // No curve is built while an end is in no scene.
        const QGraphicsScene *startScene = nullptr;
        const QGraphicsScene *endScene = nullptr;
        QTransform startTransform;
        QTransform endTransform;
        QRectF startBounds;
        QRectF endBounds;
        QTransform ownTransform;
        double width = 0;
        bool operator==(const GeometryKey &other) const;
    };
    GeometryKey currentKey() const;
    bool endsOnBoard() const;
    void connectEnd(QGraphicsObject *end);

    // Keeps the link in the index of linksFrom under its start.
    void indexStart();

    QPointer<QGraphicsObject> m_source;
    QPointer<QGraphicsObject> m_target;
    // The start the link is indexed under (it may be gone by now).
    const QObject *m_indexedStart = nullptr;
    QPainterPath m_path;
    QPolygonF m_head;
    QColor m_color;
    double m_width = 3.0;

    GeometryKey m_builtFrom;
    bool m_built = false;
    // The zoom-corrected geometry of the last paint and what it was made from
    // (its width is the corrected one).
    QPainterPath m_paintPath;
    QPolygonF m_paintHead;
    GeometryKey m_paintedFrom;
    bool m_painted = false;
};
