// SPDX-License-Identifier: MIT
#pragma once

// A copy drop of the data onto a board item, at a point in its own
// coordinates, as a drag from another program ends over it; returns once a
// note has taken what was dropped (NotePastes.h).

#include "NotePastes.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsSceneDragDropEvent>
#include <QMimeData>

inline void dropOnItem(QGraphicsScene &scene, QGraphicsItem *item, const QMimeData *data, const QPointF &at)
{
    QGraphicsSceneDragDropEvent event(QEvent::GraphicsSceneDrop);
    event.setMimeData(data);
    event.setPos(at);
    event.setScenePos(item->mapToScene(at));
    event.setPossibleActions(Qt::CopyAction);
    event.setProposedAction(Qt::CopyAction);
    event.setDropAction(Qt::CopyAction);
    scene.sendEvent(item, &event);
    QVERIFY(waitForPastes(scene));
}
