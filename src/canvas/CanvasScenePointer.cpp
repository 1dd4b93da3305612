// SPDX-License-Identifier: MIT
// Pointer input of the board scene. One press can mean many things here, and
// the stages settle them in a fixed order: the Alt duplicate, the long press
// that opens the selection wheel, cropping while C is held, the gizmo's drag
// in a transform mode, drawing and erasing in draw mode, then the base scene
// (item presses, rubber band) and the group and note selection rules. Moves
// and releases find a running gesture in the same order, so an open wheel
// takes the pointer first. Also here: the double clicks that start comment
// threads, the scene's focus handling and the masks of the selection menu.

#include "canvas/AddCommentCommand.h"
#include "canvas/BoardHitTest.h"
#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/ItemPlacement.h"
#include "canvas/SelectionWheel.h"
#include "comments/AddCommentOperation.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "items/SelectionGizmo.h"
#include "menus/ContextMenuManager.h"
#include "platform/Logging.h"
#include "settings/IdentityManager.h"

#include <QDebug>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLineF>
#include <QSet>
#include <QTimer>
#include <QUndoStack>
#include <QUuid>

#include <algorithm>

namespace ScenePointer {

void collectWithDescendants(QGraphicsItem *item, QSet<const QGraphicsItem *> &into)
{
    into.insert(item);
    const QList<QGraphicsItem *> children = item->childItems();
    for (QGraphicsItem *child : children)
        collectWithDescendants(child, into);
}

} // namespace ScenePointer

QGraphicsView *CanvasScene::viewOf(const QGraphicsSceneMouseEvent *event)
{
    QWidget *port = event ? event->widget() : nullptr;
    return port ? qobject_cast<QGraphicsView *>(port->parentWidget()) : nullptr;
}

qreal CanvasScene::screenDistance(const QGraphicsSceneMouseEvent *event, const QPointF &a, const QPointF &b)
{
    if (const QGraphicsView *view = viewOf(event)) {
        const QTransform toPixels = view->viewportTransform();
        return QLineF(toPixels.map(a), toPixels.map(b)).length();
    }
    return QLineF(a, b).length();
}

void CanvasScene::cancelLongPress()
{
    m_longPressPending = false;
    if (m_longPressTimer)
        m_longPressTimer->stop();
}

void CanvasScene::setViewsDragMode(int mode, bool onlyWhenDifferent)
{
    const auto dragMode = QGraphicsView::DragMode(mode);
    const QList<QGraphicsView *> all = views();
    for (QGraphicsView *view : all) {
        if (!onlyWhenDifferent || view->dragMode() != dragMode)
            view->setDragMode(dragMode);
    }
}

void CanvasScene::refreshDragLinks()
{
    if (!m_dragLinksKnown) {
        // Items moving as children of a moved item send no signal of their
        // own, so their links are carried along here; links elsewhere on the
        // board did not move and are left alone.
        QSet<const QGraphicsItem *> moving;
        const QList<QGraphicsItem *> selected = selectedItems();
        for (QGraphicsItem *item : selected) {
            if (item != m_gizmo)
                ScenePointer::collectWithDescendants(item, moving);
        }
        m_dragLinks.clear();
        if (!moving.isEmpty()) {
            const QList<QGraphicsItem *> all = items();
            for (QGraphicsItem *item : all) {
                if (item->type() != ItemType::Link)
                    continue;
                auto *link = static_cast<LinkItem *>(item);
                if (moving.contains(link->startItem()) || moving.contains(link->endItem()))
                    m_dragLinks.append(link);
            }
        }
        m_dragLinksKnown = true;
    }
    for (const QPointer<LinkItem> &link : std::as_const(m_dragLinks)) {
        if (link)
            link->updatePath();
    }
}

void CanvasScene::recordDragStart()
{
    m_dragStart.clear();
    QList<QGraphicsItem *> candidates = selectedItems();
    if (QGraphicsItem *grabber = mouseGrabberItem(); grabber && !candidates.contains(grabber))
        candidates.append(grabber);
    for (QGraphicsItem *item : std::as_const(candidates)) {
        if (item != m_gizmo && item->toGraphicsObject() && ItemPlacement::isArrangeable(item))
            m_dragStart.append(TransformCommand::capture(item));
    }
}

void CanvasScene::pushDragMove()
{
    QList<TransformCommand::ItemState> before;
    QList<TransformCommand::ItemState> after;
    for (const TransformCommand::ItemState &start : std::as_const(m_dragStart)) {
        QGraphicsObject *item = start.item.data();
        if (!item || item->scene() != this || item->pos() == start.pos)
            continue;
        before.append(start);
        after.append(TransformCommand::capture(item));
    }
    m_dragStart.clear();
    // Without a stack the move simply stays, as every edit does then.
    if (!before.isEmpty()) {
        if (QUndoStack *stack = globalUndoStack())
            stack->push(new TransformCommand(before, after, QStringLiteral("Move Items")));
    }
}

void CanvasScene::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    const QPointF pos = event->scenePos();
    m_lastMousePos = pos;
    m_dragLinks.clear();
    m_dragLinksKnown = false;
    m_dragStart.clear();
    m_pressedGroup = nullptr;
    m_pressedMember = nullptr;

    // In a transform mode the gizmo takes the press (its frame or a handle);
    // Alt then belongs to its drag (copies, or scaling about the centre), so
    // the press itself copies nothing and an Alt-drag copies once.
    const bool gizmoTakesPress = m_transformMode != TransformMode::Select && m_gizmo && m_gizmo->isVisible()
        && !(event->widget() && event->widget()->inherits("QAbstractButton"));

    // The press is for the item under the gizmo: the frame lies above the
    // selection, and a handle's hit circle reaches far beyond its dot.
    if ((event->modifiers() & Qt::AltModifier) && event->button() == Qt::LeftButton && !gizmoTakesPress) {
        QGraphicsItem *item = BoardHitTest::itemAt(this, pos);
        if (item) {
            if (!item->isSelected()) {
                clearSelection();
                item->setSelected(true);
            }
            if (m_contextMenuManager)
                m_contextMenuManager->duplicateItem(item);
        }
    }

    // Draw mode never arms the long press: its press starts a stroke or an
    // erase, which a wheel opening under the pointer would leave unfinished.
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier && !m_drawMode) {
        QGraphicsItem *item = itemAt(pos, QTransform());
        if (!item || item == m_wheel || item->zValue() <= -1000) {
            m_longPressSelection.clear();
            const QList<QGraphicsItem *> selected = selectedItems();
            for (QGraphicsItem *selectedItem : selected) {
                if (QGraphicsObject *object = selectedItem->toGraphicsObject())
                    m_longPressSelection.append(object);
            }
            m_longPressPos = pos;
            m_longPressPending = true;
            m_longPressTimer->start();
        }
    }

    if (m_cropKeyHeld && event->button() == Qt::LeftButton) {
        if (ImageItem *image = singleSelectedImage()) {
            // A crop gesture is no long press: the wheel must not open over it.
            cancelLongPress();
            if (event->modifiers() & Qt::ShiftModifier)
                resetCrop(image);
            else
                startCropDrag(pos);
            event->accept();
            return;
        }
    }

    if (gizmoTakesPress) {
        // Handles keep their pixel size at every zoom, so whether the press
        // is on one is decided in the pixels of the view it came through.
        QTransform viewportTransform;
        if (const QGraphicsView *view = viewOf(event))
            viewportTransform = view->viewportTransform();
        if (m_gizmo->handleAt(pos, viewportTransform) == GizmoHandle::None) {
            m_gizmo->beginDrag(pos);
            event->accept();
            return;
        }
    }

    if (m_drawMode && event->button() == Qt::LeftButton) {
        if (m_eraserEnabled)
            startErase(pos);
        else
            startStroke(pos);
        event->accept();
        return;
    }

    QGraphicsScene::mousePressEvent(event);
    if (event->isAccepted() && isEditingNote(focusItem())) {
        qCDebug(lcVesk) << "[DEBUG] mousePressEvent: Note editing in progress, bypassing scene logic";
        return;
    }

    if (event->button() == Qt::LeftButton && !m_drawMode) {
        qCDebug(lcVesk) << "[DEBUG] mousePressEvent: Entering selection logic";
        // Looks through the gizmo, which the base press has just shown over
        // the item it selected.
        QGraphicsItem *item = BoardHitTest::itemAt(this, pos);
        qCDebug(lcVesk) << "[DEBUG] mousePressEvent: itemAt returned:" << item;
        if (item && item->parentItem()) {
            qCDebug(lcVesk) << "[DEBUG] mousePressEvent: Item has parent, checking for group";
            GroupItem *group = nullptr;
            for (QGraphicsItem *walk = item->parentItem(); walk && !group; walk = walk->parentItem()) {
                if (walk->type() == ItemType::Group)
                    group = static_cast<GroupItem *>(walk);
            }
            if (group) {
                qCDebug(lcVesk) << "[DEBUG] mousePressEvent: Found GroupItem parent";
                m_pressedGroup = group;
                m_pressedMember = item->toGraphicsObject();
                if (!group->isSelected()) {
                    if (!(event->modifiers() & Qt::ControlModifier)) {
                        qCDebug(lcVesk) << "[DEBUG] mousePressEvent: Clearing selection for group";
                        clearSelection();
                    }
                    qCDebug(lcVesk) << "[DEBUG] mousePressEvent: Setting group selected";
                    group->setSelected(true);
                    qCDebug(lcVesk) << "[DEBUG] mousePressEvent: Calling updateSelectionGizmo";
                    updateSelectionGizmo();
                    qCDebug(lcVesk) << "[DEBUG] mousePressEvent: updateSelectionGizmo completed";
                }
            }
        }
        if (item && item->type() == ItemType::Note) {
            qCDebug(lcVesk) << "[DEBUG] mousePressEvent: Item is NoteItem";
            qCDebug(lcVesk) << "[DEBUG] mousePressEvent: Handling NoteItem";
            if (isEditingNote(item)) {
                qCDebug(lcVesk) << "[DEBUG] mousePressEvent: NoteItem in edit mode, returning";
                return;
            }
            qCDebug(lcVesk) << "[DEBUG] mousePressEvent: Setting NoteItem selected";
            item->setSelected(true);
            qCDebug(lcVesk) << "[DEBUG] mousePressEvent: NoteItem selected successfully";
        }
        if (!item) {
            qCDebug(lcVesk) << "[DEBUG] mousePressEvent: No item clicked, clearing focus";
            setFocusItem(nullptr, Qt::OtherFocusReason);
        }
    }
    // The base press may have started a drag of the selection: remember
    // where everything stood, for the release's undo step.
    if (event->button() == Qt::LeftButton && !m_drawMode)
        recordDragStart();
    qCDebug(lcVesk) << "[DEBUG] mousePressEvent: Completed successfully";
}

void CanvasScene::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    const QPointF pos = event->scenePos();

    if (m_wheel && m_wheel->isVisible()) {
        setViewsDragMode(QGraphicsView::NoDrag, true);
        // The ring is drawn in pixels; its dead zone is measured in them too.
        if (const QGraphicsView *view = viewOf(event))
            m_wheel->updateHover(pos, view->viewportTransform());
        else
            m_wheel->updateHover(pos);
        event->accept();
        return;
    }

    if (m_longPressPending) {
        // Measured on screen: at a far zoom a few scene units are less than
        // the tremor of a still hand.
        if (screenDistance(event, pos, m_longPressPos) > LongPressSlop)
            cancelLongPress();
        else
            return;
    }

    const QPointF previous = m_lastMousePos;
    m_lastMousePos = pos;

    if (m_cropDragging) {
        extendCropDrag(pos);
        event->accept();
        return;
    }

    if (m_transformMode != TransformMode::Select && m_gizmo && m_gizmo->isDragging()) {
        m_gizmo->updateDrag(pos, event->modifiers());
        event->accept();
        return;
    }

    if (m_drawMode) {
        if (m_eraserEnabled && (event->buttons() & Qt::LeftButton)) {
            eraseSegment(previous, pos);
            event->accept();
            return;
        }
        if (m_currentStroke) {
            extendStroke(pos, event->modifiers());
            event->accept();
            return;
        }
    }

    QGraphicsScene::mouseMoveEvent(event);
    if (isEditingNote(focusItem()))
        return;

    const QList<QGraphicsView *> all = views();
    const bool rubberBand = !all.isEmpty() && all.first()->dragMode() == QGraphicsView::RubberBandDrag;
    if (!rubberBand && (event->buttons() & Qt::LeftButton) && !m_drawMode && m_gizmo && !m_gizmo->isVisible()) {
        QGraphicsItem *item = itemAt(pos, QTransform());
        QGraphicsObject *object = item ? item->toGraphicsObject() : nullptr;
        if (object && object->isSelected() && object->type() != ItemType::SelectionGizmo
            && !m_selectionOrder.contains(object)) {
            m_selectionOrder.append(object);
            if (m_selectionOrder.size() >= 2)
                updateSelectionGizmo();
        }
    }

    if (m_gizmo && m_gizmo->isVisible() && (event->buttons() & Qt::LeftButton)) {
        m_gizmo->updateGeometry(false);
        refreshDragLinks();
    }
}

void CanvasScene::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    m_dragLinks.clear();
    m_dragLinksKnown = false;

    if (m_wheel && m_wheel->isVisible()) {
        const int segment = m_wheel->hoveredSegment();
        if (segment != -1)
            setTransformMode(segment);
        m_wheel->hide();
        m_longPressPending = false;
        setViewsDragMode(QGraphicsView::RubberBandDrag, false);
        event->accept();
        return;
    }
    if (m_longPressPending)
        cancelLongPress();

    if (m_cropDragging) {
        commitCropDrag();
        update();
        event->accept();
        if (!selectedItems().isEmpty())
            updateSelectionGizmo();
        return;
    }

    if (m_gizmo)
        m_gizmo->endDrag();

    // A stroke ends with its button, and an erase gesture with the release,
    // even when the tool or the mode changed from the keyboard meanwhile:
    // an unfinished gesture would never reach the undo history.
    if (event->button() == Qt::LeftButton && m_currentStroke) {
        finishStroke();
        event->accept();
        return;
    }
    if (isErasing() || (m_drawMode && m_eraserEnabled)) {
        commitErase();
        event->accept();
        return;
    }
    QGraphicsScene::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        pushDragMove();

    if (event->button() == Qt::LeftButton && m_pressedGroup && m_pressedGroup->scene() == this) {
        if (m_pressedMember && m_pressedMember != m_pressedGroup)
            m_pressedMember->setSelected(false);
        m_pressedGroup->setSelected(true);
    }
    m_pressedGroup = nullptr;
    m_pressedMember = nullptr;
}

void CanvasScene::onLongPressTimeout()
{
    if (m_gizmo && m_gizmo->isDragging())
        m_gizmo->endDrag();
    m_longPressPending = false;
    if (!m_wheel)
        return;
    // A rubber band that the press began would otherwise replace the
    // selection restored below at the first move towards a segment.
    setViewsDragMode(QGraphicsView::NoDrag, true);
    m_wheel->setPos(m_longPressPos);
    m_wheel->show();
    m_wheel->updateHover(m_longPressPos);
    for (const QPointer<QGraphicsObject> &item : std::as_const(m_longPressSelection)) {
        if (item)
            item->setSelected(true);
    }
}

bool CanvasScene::isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

bool CanvasScene::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // A modifier pressed on its own (the Ctrl of a window's shortcut
        // on its way) does nothing to the board.
        if (isModifierKey(static_cast<QKeyEvent *>(event)->key()))
            break;
        completeBoard();
        break;
    case QEvent::InputMethod:
    case QEvent::GraphicsSceneMousePress:
    case QEvent::GraphicsSceneContextMenu:
    case QEvent::GraphicsSceneDrop:
        // The user acts on the whole board, never on the part of it that
        // has arrived so far.
        completeBoard();
        break;
    default:
        break;
    }
    switch (event->type()) {
    case QEvent::GraphicsSceneMouseDoubleClick: {
        completeBoard();
        auto *mouse = static_cast<QGraphicsSceneMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && mouse->modifiers() == Qt::NoModifier
            && !itemAt(mouse->scenePos(), QTransform())) {
            qCDebug(lcVesk) << "Double click on background. Creating comment.";
            createCommentAt(mouse->scenePos());
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::FocusOut:
    case QEvent::WindowDeactivate:
        // The release of C goes to whoever has the keyboard then; without
        // the focus the board would think C is held for good.
        if (m_cropKeyHeld)
            releaseCropKey();
        break;
    default:
        break;
    }
    return QGraphicsScene::event(event);
}

void CanvasScene::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event)
{
    const QPointF pos = event->scenePos();
    QGraphicsItem *item = itemAt(pos, QTransform());
    if (m_drawMode || (item && item->type() == ItemType::SelectionGizmo)) {
        QGraphicsScene::mouseDoubleClickEvent(event);
        return;
    }

    QString target = QStringLiteral("BOARD");
    QPointF offset(0, 0);
    if (item && item->data(ItemIdKey).isValid()) {
        target = item->data(ItemIdKey).toString();
        offset = pos - item->scenePos();
    }

    AddCommentOperation operation;
    operation.commentId = QUuid::createUuid().toString(QUuid::WithBraces);
    operation.targetId = target;
    operation.parentId.clear();
    operation.content = QStringLiteral("New Thread...");
    operation.position = pos;
    operation.offset = offset;
    const IdentityManager *identity = IdentityManager::instance();
    operation.userId = identity->userId();
    operation.username = identity->userName();

    pushOrApply(new AddCommentCommand(this, operation));
    event->accept();
}

void CanvasScene::clipToShape()
{
    QList<QGraphicsItem *> selection = selectedItems();
    selection.removeAll(m_gizmo);
    if (selection.size() < 2)
        return;
    std::stable_sort(selection.begin(), selection.end(),
        [](const QGraphicsItem *a, const QGraphicsItem *b) { return a->zValue() > b->zValue(); });
    QGraphicsItem *holder = selection.first();
    QGraphicsItem *masked = selection.last();
    // Kept exactly where it is on screen, also under a turned or scaled
    // holder; a holder inside the masked item would close a loop and is refused.
    if (holder && masked && holder != masked && ItemPlacement::reparentKeepingPlacement(masked, holder)) {
        holder->setFlag(QGraphicsItem::ItemClipsChildrenToShape, true);
        holder->setFiltersChildEvents(false);
    }
    setModified(true);
    update();
}

void CanvasScene::releaseClip()
{
    const QList<QGraphicsItem *> selection = selectedItems();
    for (QGraphicsItem *item : selection) {
        if (item == m_gizmo || !(item->flags() & QGraphicsItem::ItemClipsChildrenToShape))
            continue;
        item->setFlag(QGraphicsItem::ItemClipsChildrenToShape, false);
        const QList<QGraphicsItem *> children = item->childItems();
        for (QGraphicsItem *child : children) {
            // An image's colour palette is part of the image, never masked.
            if (child->type() == ItemType::SelectionGizmo || child->type() == ItemType::Palette)
                continue;
            ItemPlacement::reparentKeepingPlacement(child, nullptr);
        }
    }
    setModified(true);
    update();
}
