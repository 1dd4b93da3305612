// SPDX-License-Identifier: MIT
// The pointer tools that change what items show rather than where they stand:
// strokes and shapes in draw mode, the eraser, and cropping an image by
// dragging while C is held. Each gesture ends in one undo step (or, without
// an undo stack, simply stays done).

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/CanvasScene.h"
#include "canvas/CropCommand.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/ItemPlacement.h"
#include "items/DrawingItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/SelectionGizmo.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPathStroker>
#include <QUndoStack>

#include <cmath>

namespace SceneDrawing {

const QRectF FullCrop(0, 0, 1, 1);

// Strokes and the eraser draw at the press already; below this the pointer
// did not move and the eraser is a dot.
constexpr qreal MinEraserStep = 0.1;

QPainterPath circleAround(const QPointF &centre, qreal radius)
{
    QPainterPath circle;
    circle.addEllipse(centre, radius, radius);
    return circle;
}

} // namespace SceneDrawing

DrawingItem *CanvasScene::currentStroke() const { return m_currentStroke.data(); }

// Strokes

void CanvasScene::startStroke(const QPointF &pos)
{
    auto *stroke = new DrawingItem();
    stroke->setColor(m_penColor);
    stroke->setPenWidth(m_penWidth);
    stroke->setSmoothing(m_smoothing);
    stroke->setArrow(m_arrowEnabled);
    stroke->setShape(m_shapeType);
    stroke->setFillShape(m_fillEnabled);

    // Below every item on the board so far, counted before it joins; the
    // gizmo is no board item.
    stroke->setZValue(BoardZ::below(topLevelItemCount()));
    addItem(stroke);
    stroke->addPoint(pos);
    m_currentStroke = stroke;
}

void CanvasScene::extendStroke(const QPointF &pos, Qt::KeyboardModifiers modifiers)
{
    DrawingItem *stroke = m_currentStroke.data();
    QPointF p = pos;
    // No copy of the points may live on until addPoint below: the stroke
    // would have to copy them all to add one.
    if ((modifiers & Qt::ShiftModifier)
        && (stroke->shapeType() == StrokeShape::Freehand || stroke->shapeType() == StrokeShape::Line)
        && !stroke->points().isEmpty()) {
        QLineF line(stroke->points().first(), p);
        line.setAngle(std::round(line.angle() / 15.0) * 15.0);
        p = line.p2();
        // Once straightened a stroke stays a line, also when Shift is let go.
        stroke->setShape(StrokeShape::Line);
    }

    if (stroke->shapeType() != StrokeShape::Freehand) {
        // The second point follows the pointer; the path runs from the first
        // point to the last.
        QList<QPointF> shapePoints = stroke->points();
        if (shapePoints.size() < 2)
            shapePoints.append(p);
        else
            shapePoints[1] = p;
        stroke->setPoints(shapePoints);
    }
    stroke->addPoint(p);
    m_lastMousePos = pos;
}

void CanvasScene::finishStroke()
{
    DrawingItem *stroke = m_currentStroke.data();
    m_currentStroke = nullptr;
    if (!stroke)
        return;
    // The stroke is on the board already; the command's first redo finds it there.
    if (QUndoStack *stack = globalUndoStack())
        stack->push(new AddRemoveItemCommand(this, stroke, true, QStringLiteral("Draw Stroke")));
    Q_EMIT hierarchyModified();
}

// Eraser

bool CanvasScene::isErasing() const { return m_erasing; }

void CanvasScene::startErase(const QPointF &pos)
{
    // An earlier gesture that was never committed is committed now rather
    // than forgotten with its strokes.
    if (m_erasing)
        commitErase();
    m_eraseSnapshots.clear();
    m_erasedStrokes.clear();
    m_erasing = true;
    eraseAlong(SceneDrawing::circleAround(pos, m_penWidth));
}

void CanvasScene::eraseSegment(const QPointF &from, const QPointF &to)
{
    // The whole way since the last event, so that a fast stroke of the
    // eraser cuts what lies between two sampled positions.
    QPainterPath eraser;
    if (QLineF(from, to).length() < SceneDrawing::MinEraserStep) {
        eraser = SceneDrawing::circleAround(to, m_penWidth);
    } else {
        QPainterPath segment;
        segment.moveTo(from);
        segment.lineTo(to);
        QPainterPathStroker stroker;
        stroker.setWidth(m_penWidth);
        stroker.setCapStyle(Qt::RoundCap);
        eraser = stroker.createStroke(segment);
    }
    eraseAlong(eraser);
    m_lastMousePos = to;
}

void CanvasScene::eraseAlong(const QPainterPath &scenePath)
{
    const QList<QGraphicsItem *> candidates
        = items(scenePath.boundingRect(), Qt::IntersectsItemShape, Qt::DescendingOrder, QTransform());
    for (QGraphicsItem *item : candidates) {
        if (item->type() != ItemType::Drawing)
            continue;
        auto *stroke = static_cast<DrawingItem *>(item);
        if (!m_eraseSnapshots.contains(stroke))
            m_eraseSnapshots.insert(stroke, EraseStrokeCommand::StrokeState::capture(stroke));
        if (!stroke->erase(scenePath))
            continue;
        if (!m_erasedStrokes.contains(stroke))
            m_erasedStrokes.append(stroke);
        QGraphicsItem *parent = stroke->parentItem();
        removeItem(stroke);
        ItemPlacement::refitIfGroup(parent);
    }
}

void CanvasScene::commitErase()
{
    m_erasing = false;
    if (m_eraseSnapshots.isEmpty() && m_erasedStrokes.isEmpty())
        return;

    QList<EraseStrokeCommand::StrokeState> before;
    QList<EraseStrokeCommand::StrokeState> after;
    for (auto it = m_eraseSnapshots.cbegin(); it != m_eraseSnapshots.cend(); ++it) {
        DrawingItem *stroke = it.value().item.data();
        if (!stroke)
            continue;
        before.append(it.value());
        EraseStrokeCommand::StrokeState now = EraseStrokeCommand::StrokeState::capture(stroke);
        now.removed = m_erasedStrokes.contains(stroke);
        after.append(now);
    }
    m_eraseSnapshots.clear();
    m_erasedStrokes.clear();

    // The command now holds the erased strokes; without a stack it is
    // dropped at once and deletes them.
    if (!before.isEmpty())
        pushOrApply(new EraseStrokeCommand(this, before, after));
}

void CanvasScene::dropPendingErase()
{
    for (const QPointer<DrawingItem> &stroke : std::as_const(m_erasedStrokes)) {
        if (stroke && !stroke->scene())
            delete stroke.data();
    }
    m_erasedStrokes.clear();
    m_eraseSnapshots.clear();
    m_erasing = false;
}

// Crop

ImageItem *CanvasScene::singleSelectedImage() const
{
    QList<QGraphicsItem *> selection = selectedItems();
    selection.removeAll(m_gizmo);
    if (selection.size() != 1 || selection.first()->type() != ItemType::Image)
        return nullptr;
    return static_cast<ImageItem *>(selection.first());
}

void CanvasScene::startCropDrag(const QPointF &pos)
{
    m_cropDragging = true;
    m_cropStart = pos;
    m_cropEnd = pos;
}

void CanvasScene::extendCropDrag(const QPointF &pos)
{
    m_cropEnd = pos;
    update();
}

void CanvasScene::commitCropDrag()
{
    m_cropDragging = false;
    const QRectF r = QRectF(m_cropStart, m_cropEnd).normalized();
    ImageItem *image = singleSelectedImage();
    if (!image || !(r.width() > MinCropDrag && r.height() > MinCropDrag))
        return;

    // Fractions of the part shown now: the display rectangle, without the
    // margin the bounding rectangle adds around it.
    const QRectF shown = image->displayRect();
    if (!(shown.width() > 0 && shown.height() > 0))
        return;
    const QRectF local = image->mapFromScene(r).boundingRect();
    const QRectF part = QRectF((local.x() - shown.x()) / shown.width(), (local.y() - shown.y()) / shown.height(),
        local.width() / shown.width(), local.height() / shown.height())
                            .intersected(SceneDrawing::FullCrop);
    // A drag beside the picture keeps nothing of it.
    if (!(part.width() > 0 && part.height() > 0))
        return;

    const QRectF oldCrop = image->cropRect();
    const QRectF newCrop(oldCrop.x() + part.x() * oldCrop.width(), oldCrop.y() + part.y() * oldCrop.height(),
        part.width() * oldCrop.width(), part.height() * oldCrop.height());
    const QPointF oldPos = image->pos();
    // The kept part stays where it was on the board.
    const QPointF newPos = oldPos
        + (image->mapToParent(QPointF(part.x() * shown.width(), part.y() * shown.height()))
            - image->mapToParent(QPointF(0, 0)));
    if (newCrop == oldCrop && newPos == oldPos)
        return;

    pushOrApply(new CropCommand(image, oldCrop, oldPos, newCrop, newPos));
}

void CanvasScene::resetCrop(ImageItem *image)
{
    const QRectF oldCrop = image->cropRect();
    if (oldCrop == SceneDrawing::FullCrop)
        return;
    const QSize size = image->pictureSize();
    const qreal w = size.width();
    const qreal h = size.height();
    const QPointF oldPos = image->pos();
    const QPointF newPos = oldPos
        + (image->mapToParent(QPointF(-oldCrop.x() * w, -oldCrop.y() * h)) - image->mapToParent(QPointF(0, 0)));
    pushOrApply(new CropCommand(image, oldCrop, oldPos, SceneDrawing::FullCrop, newPos));
}

void CanvasScene::drawForeground(QPainter *painter, const QRectF &rect)
{
    QGraphicsScene::drawForeground(painter, rect);
    if (!m_cropDragging)
        return;
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(26, 35, 126, 60));
    painter->drawRect(QRectF(m_cropStart, m_cropEnd).normalized());
    painter->restore();
}
