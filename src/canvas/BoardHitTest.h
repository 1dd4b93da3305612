// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QPointF>
#include <QTransform>

class QGraphicsItem;
class QGraphicsScene;
class QGraphicsView;

// Finds the board item under a point for the right-click paths. The selection
// gizmo lies above everything it frames, and its handles reach far beyond
// their dots; a hit on either would make a right press on one of several
// selected items select the gizmo (or nothing) instead of keeping the
// selection, so both are looked through.
class BoardHitTest
{
public:
    // The gizmo itself or one of its handles (anything the gizmo carries).
    static bool isGizmoPart(const QGraphicsItem *item);
    // The first of the items, topmost first as Qt lists them, that is no gizmo part.
    static QGraphicsItem *firstBoardItem(const QList<QGraphicsItem *> &items);
    // The topmost board item under a viewport position of the view.
    static QGraphicsItem *itemAt(const QGraphicsView *view, const QPoint &viewportPos);
    // The topmost board item under a scene point seen through a viewport transform.
    static QGraphicsItem *itemAt(
        const QGraphicsScene *scene, const QPointF &scenePos, const QTransform &deviceTransform = QTransform());
};
