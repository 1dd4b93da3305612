// SPDX-License-Identifier: MIT
#include "canvas/CropCommand.h"

#include "items/ImageItem.h"

CropCommand::CropCommand(ImageItem *image, const QRectF &oldCrop, const QPointF &oldPos, const QRectF &newCrop,
    const QPointF &newPos, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Crop Image"), parent)
    , m_image(image)
    , m_oldCrop(oldCrop)
    , m_oldPos(oldPos)
    , m_newCrop(newCrop)
    , m_newPos(newPos)
{
}

namespace {

// Moves the image to the position and shows the crop. The image's own
// coordinates shift with it; its children (attached items, its palette)
// are shifted back by the same amount, so that they keep their place on the
// board while the kept part of the picture stays where it was.
void place(ImageItem *image, const QPointF &pos, const QRectF &crop)
{
    const QPointF shift = image->mapFromParent(pos) - image->mapFromParent(image->pos());
    image->setPos(pos);
    if (!shift.isNull()) {
        const QList<QGraphicsItem *> children = image->childItems();
        for (QGraphicsItem *child : children)
            child->setPos(child->pos() - shift);
    }
    image->setCropRect(crop);
}

} // namespace

void CropCommand::undo()
{
    if (m_image)
        place(m_image, m_oldPos, m_oldCrop);
}

void CropCommand::redo()
{
    if (m_image)
        place(m_image, m_newPos, m_newCrop);
}
