// SPDX-License-Identifier: MIT
#pragma once

// Rich text pasted or dropped into a note goes in once it has been measured
// away from the GUI thread: waits until every note of the scene has taken
// what was pasted into it (at once when none waits).

#include "items/NoteItem.h"

#include <QGraphicsScene>
#include <QTest>

inline bool pastesSettled(const QGraphicsScene &scene)
{
    const QList<QGraphicsItem *> items = scene.items();
    for (QGraphicsItem *item : items) {
        const auto *note = qgraphicsitem_cast<const NoteItem *>(item);
        if (note && note->isMeasuringPaste())
            return false;
    }
    return true;
}

inline bool waitForPastes(const QGraphicsScene &scene)
{
    return QTest::qWaitFor([&scene]() { return pastesSettled(scene); }, 120000);
}
