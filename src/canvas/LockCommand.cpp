// SPDX-License-Identifier: MIT
#include "canvas/LockCommand.h"

#include "canvas/ItemPlacement.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"

LockCommand::LockCommand(const QList<QGraphicsItem *> &items, bool locked, QUndoCommand *parent)
    : QUndoCommand(locked ? QStringLiteral("Lock Items") : QStringLiteral("Unlock Items"), parent)
    , m_locked(locked)
{
    for (QGraphicsItem *item : items) {
        // isArrangeable makes sure toGraphicsObject is non-null, and it keeps links and comment
        // bubbles out.
        if (ItemPlacement::isArrangeable(item))
            m_items.append(item->toGraphicsObject());
    }
}

// Undo applies the opposite flag to every item, so items that were already in the target state
// before redo end up changed too.
void LockCommand::undo() { applyLock(!m_locked); }

void LockCommand::redo() { applyLock(m_locked); }

void LockCommand::applyLock(bool locked)
{
    for (const QPointer<QGraphicsObject> &item : std::as_const(m_items)) {
        if (!item)
            continue;
        // The static_casts rely on each type number belonging to its class. Arrangeable items of
        // any other type are passed over without change.
        switch (item->type()) {
        case ItemType::Image:
            static_cast<ImageItem *>(item.data())->setLocked(locked);
            break;
        case ItemType::Note:
            static_cast<NoteItem *>(item.data())->setLocked(locked);
            break;
        case ItemType::Group:
            static_cast<GroupItem *>(item.data())->setLocked(locked);
            break;
        default:
            break;
        }
    }
}
