// SPDX-License-Identifier: MIT
#pragma once

#include <QGraphicsObject>
#include <QList>
#include <QPointer>
#include <QUndoCommand>

class QGraphicsItem;

// Locks ("Lock Items") or unlocks ("Unlock Items") images, notes and groups.
// Undo sets the opposite state on every item, whatever each had before.
// Links, comment bubbles and other kinds are left out; items that have gone
// are skipped.
class LockCommand : public QUndoCommand
{
public:
    LockCommand(const QList<QGraphicsItem *> &items, bool locked, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    void applyLock(bool locked);

    QList<QPointer<QGraphicsObject>> m_items;
    bool m_locked;
};
