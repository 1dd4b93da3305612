// SPDX-License-Identifier: MIT
#include "items/BoardItemClone.h"

#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"

QGraphicsObject *cloneBoardItem(const QGraphicsItem *source, NoteItem **noteCopy)
{
    // Cleared first, so the caller sees null for every kind but a note, and also for a null
    // source.
    if (noteCopy)
        *noteCopy = nullptr;
    if (!source)
        return nullptr;
    QGraphicsObject *copy = nullptr;
    // Each case casts by type(), so each ItemType value must belong to just that class.
    switch (source->type()) {
    case ItemType::Image:
        copy = static_cast<const ImageItem *>(source)->clone();
        break;
    case ItemType::Note: {
        NoteItem *note = static_cast<const NoteItem *>(source)->clone();
        if (noteCopy)
            *noteCopy = note;
        copy = note;
        break;
    }
    case ItemType::Drawing:
        copy = static_cast<const DrawingItem *>(source)->clone();
        break;
    case ItemType::Group:
        copy = static_cast<const GroupItem *>(source)->clone();
        break;
    default:
        // Other kinds leave before the placement below, so copy is never null there.
        return nullptr;
    }
    // Set after clone(), over whatever it set, so the copy takes the source's place and pose
    // exactly.
    copy->setPos(source->pos());
    copy->setRotation(source->rotation());
    copy->setScale(source->scale());
    copy->setTransform(source->transform());
    return copy;
}
