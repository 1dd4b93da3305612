// SPDX-License-Identifier: MIT
#pragma once

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QUndoCommand>

class ImageItem;

// One crop of an image ("Crop Image"): its normalised crop rectangle and its
// position, before and after. Position first, so the visible part stays put;
// the image's children keep their place on the board.
// An image that has gone is skipped.
class CropCommand : public QUndoCommand
{
public:
    CropCommand(ImageItem *image, const QRectF &oldCrop, const QPointF &oldPos, const QRectF &newCrop,
        const QPointF &newPos, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    QPointer<ImageItem> m_image;
    QRectF m_oldCrop;
    QPointF m_oldPos;
    QRectF m_newCrop;
    QPointF m_newPos;
};
