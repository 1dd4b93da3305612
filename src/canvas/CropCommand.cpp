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

void CropCommand::undo()
{
    if (!m_image)
        return;
    m_image->setPos(m_oldPos);
    m_image->setCropRect(m_oldCrop);
}

void CropCommand::redo()
{
    if (!m_image)
        return;
    m_image->setPos(m_newPos);
    m_image->setCropRect(m_newCrop);
}
