// SPDX-License-Identifier: MIT
#include "canvas/CanvasScene.h"

#include "canvas/SelectionWheel.h"
#include "comments/CommentBubble.h"
#include "comments/CommentManager.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"
#include "items/SelectionGizmo.h"
#include "menus/ContextMenuManager.h"
#include "ui/GlobalUndoStack.h"

#include <QDir>
#include <QFileInfo>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLineF>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>

namespace {

bool isEditingNote(const QGraphicsItem *item)
{
    return item && item->type() == ItemType::Note && static_cast<const NoteItem *>(item)->isEditing();
}

} // namespace

CanvasScene::CanvasScene(QObject *parent)
    : QGraphicsScene(parent)
{
    setSceneRect(-50000, -50000, 100000, 100000);
    resetSelectionGizmo();

    m_wheel = new SelectionWheel();
    addItem(m_wheel);
    m_wheel->hide();

    m_longPressTimer = new QTimer(this);
    m_longPressTimer->setSingleShot(true);
    m_longPressTimer->setInterval(LongPressMs);
    connect(m_longPressTimer, &QTimer::timeout, this, &CanvasScene::onLongPressTimeout);

    connect(this, &QGraphicsScene::selectionChanged, this, &CanvasScene::trackSelectionOrder);

    if (QUndoStack *stack = globalUndoStack()) {
        // After every push, undo and redo the frame follows the items it
        // frames; between a board clear and the next reset there is no gizmo.
        connect(stack, &QUndoStack::indexChanged, this, [this]() {
            if (m_gizmo && m_gizmo->isVisible())
                m_gizmo->updateGeometry(false);
        });
    }

    m_contextMenuManager = new ContextMenuManager(this, this);
    m_commentManager = new CommentManager(this, this);
    connect(m_commentManager, &CommentManager::commentAdded, this, &CanvasScene::onCommentAdded);
}

CanvasScene::~CanvasScene()
{
    // No selection tracking while the base class deletes the items, and no
    // handler writing into this half-destroyed object when the gizmo goes.
    disconnect(this, &QGraphicsScene::selectionChanged, nullptr, nullptr);
    if (m_gizmo)
        disconnect(m_gizmo, &QObject::destroyed, this, nullptr);
    m_longPressTimer->stop();
}

void CanvasScene::resetSelectionGizmo()
{
    if (m_gizmo) {
        SelectionGizmo *old = m_gizmo;
        m_gizmo = nullptr;
        removeItem(old);
        delete old;
    }
    m_gizmo = new SelectionGizmo();
    addItem(m_gizmo);
    SelectionGizmo *created = m_gizmo;
    connect(m_gizmo, &QObject::destroyed, this, [this, created]() {
        if (m_gizmo == created)
            m_gizmo = nullptr;
    });
    setTransformMode(0);
}

void CanvasScene::updateSelectionGizmo()
{
    if (!m_gizmo)
        return;
    QList<QGraphicsItem *> framed;
    const QList<QGraphicsItem *> selected = selectedItems();
    for (QGraphicsItem *item : selected) {
        if (!item || item == m_gizmo || !item->scene() || isEditingNote(item) || item->type() == ItemType::Group
            || item->type() == ItemType::Link)
            continue;
        framed.append(item);
    }

    if (framed.isEmpty() || m_cropKeyHeld) {
        m_gizmo->hide();
    } else {
        m_gizmo->setItems(framed);
        // A fit that yields no frame leaves nothing to show.
        const QRectF frame = m_gizmo->frameRect();
        m_gizmo->setVisible(frame.width() > 0 && frame.height() > 0);
    }
    for (QGraphicsItem *item : std::as_const(framed))
        item->update();
}

void CanvasScene::setTransformMode(int mode)
{
    if (!m_gizmo)
        return;
    m_transformMode = mode;
    if (m_drawMode)
        setDrawMode(false);
    m_gizmo->setMode(mode >= 1 && mode <= 3 ? mode : 0);
    // Refit rather than just show: the gizmo may still hold an earlier
    // selection, or the selection may hold nothing it frames.
    if (!selectedItems().isEmpty())
        updateSelectionGizmo();
}

void CanvasScene::setDrawMode(bool enabled)
{
    if (m_drawMode == enabled)
        return;
    if (enabled) {
        m_transformMode = 0;
        if (m_gizmo)
            m_gizmo->setMode(0);
    }
    m_drawMode = enabled;
    if (enabled) {
        if (m_gizmo)
            m_gizmo->hide();
    } else {
        updateSelectionGizmo();
    }
    Q_EMIT drawModeChanged(enabled);
}

void CanvasScene::clearBoard()
{
    cancelLongPress();
    m_longPressSelection.clear();
    m_itemRegistry.clear();
    m_gizmo = nullptr;
    m_selectionOrder.clear();
    m_currentStroke = nullptr;
    m_cropDragging = false;

    // The wheel belongs to the scene, not to the board: it sits out the clear.
    if (m_wheel) {
        removeItem(m_wheel);
        m_wheel->hide();
    }
    QGraphicsScene::clear();
    if (m_wheel)
        addItem(m_wheel);
}

QGraphicsItem *CanvasScene::itemById(const QString &id) const
{
    if (id.isEmpty())
        return nullptr;
    return m_itemRegistry.value(id).data();
}

void CanvasScene::registerItem(const QString &id, QGraphicsItem *item)
{
    if (id.isEmpty() || !item || !item->toGraphicsObject())
        return;
    m_itemRegistry.insert(id, item->toGraphicsObject());
}

void CanvasScene::unregisterItem(const QString &id)
{
    if (id.isEmpty())
        return;
    m_itemRegistry.remove(id);
}

void CanvasScene::setModified(bool modified) { m_modified = modified; }

void CanvasScene::setCurrentFilePath(const QString &path)
{
    // Absolute, so that a later change of the working folder cannot point
    // the board's saves somewhere else.
    m_filePath = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QList<QGraphicsObject *> CanvasScene::selectionOrder() const
{
    QList<QGraphicsObject *> order;
    for (const QPointer<QGraphicsObject> &item : m_selectionOrder) {
        if (item)
            order.append(item.data());
    }
    return order;
}

bool CanvasScene::readingOrderLess(const QGraphicsItem *a, const QGraphicsItem *b)
{
    const bool aOnBoard = a && a->scene();
    const bool bOnBoard = b && b->scene();
    if (aOnBoard != bOnBoard)
        return aOnBoard;
    if (!aOnBoard)
        return false;
    const QRectF ra = a->sceneBoundingRect();
    const QRectF rb = b->sceneBoundingRect();
    if (std::abs(ra.top() - rb.top()) > 50.0)
        return ra.top() < rb.top();
    return ra.left() < rb.left();
}

void CanvasScene::trackSelectionOrder()
{
    QList<QGraphicsItem *> selected = selectedItems();
    selected.removeAll(m_gizmo);

    m_selectionOrder.erase(std::remove_if(m_selectionOrder.begin(), m_selectionOrder.end(),
                               [](const QPointer<QGraphicsObject> &item) { return !item || !item->isSelected(); }),
        m_selectionOrder.end());

    QList<QGraphicsItem *> fresh;
    for (QGraphicsItem *item : std::as_const(selected)) {
        const QGraphicsObject *object = item->toGraphicsObject();
        const bool known = object
            && std::any_of(m_selectionOrder.cbegin(), m_selectionOrder.cend(),
                [object](const QPointer<QGraphicsObject> &entry) { return entry.data() == object; });
        if (!known)
            fresh.append(item);
    }
    // The rule is not a strict weak order (rows chain by 50 units), so only a
    // merge sort is safe with it.
    if (fresh.size() > 1)
        std::stable_sort(fresh.begin(), fresh.end(), readingOrderLess);
    for (QGraphicsItem *item : std::as_const(fresh)) {
        if (QGraphicsObject *object = item->toGraphicsObject())
            m_selectionOrder.append(object);
    }
    updateSelectionGizmo();
}

void CanvasScene::connectNoteSignals(NoteItem *note)
{
    if (!note)
        return;
    connect(note, &NoteItem::editModeEntered, this, &CanvasScene::updateSelectionGizmo);
    connect(note, &NoteItem::editModeExited, this, &CanvasScene::updateSelectionGizmo);
}

void CanvasScene::flashItem(QGraphicsItem *item, const QColor &color)
{
    if (!item)
        return;
    switch (item->type()) {
    case ItemType::Image:
        static_cast<ImageItem *>(item)->flash(color);
        break;
    case ItemType::Note:
        static_cast<NoteItem *>(item)->flash(color);
        break;
    case ItemType::Group:
        static_cast<GroupItem *>(item)->flash(color);
        break;
    default:
        break;
    }
}

void CanvasScene::setAssetPathResolver(AssetPathResolver resolver) { m_assetPathResolver = std::move(resolver); }

void CanvasScene::setPixmapProvider(PixmapProvider provider) { m_pixmapProvider = std::move(provider); }

void CanvasScene::setPixmapCacheWriter(PixmapCacheWriter writer) { m_pixmapCacheWriter = std::move(writer); }

QString CanvasScene::resolveAssetPath(const QString &hash) const
{
    return m_assetPathResolver ? m_assetPathResolver(hash) : QString();
}

QPixmap CanvasScene::lookupCachedPixmap(const QString &hash) const
{
    return m_pixmapProvider ? m_pixmapProvider(hash) : QPixmap();
}

void CanvasScene::storeCachedPixmap(const QString &hash, const QPixmap &pixmap)
{
    if (m_pixmapCacheWriter)
        m_pixmapCacheWriter(hash, pixmap);
}

void CanvasScene::onCommentAdded(const QString &id)
{
    const std::shared_ptr<Comment> comment = m_commentManager->comment(id);
    if (!comment || !comment->parentId.isEmpty())
        return;

    auto *bubble = new CommentBubble(comment);
    addItem(bubble);
    if (comment->targetId == QLatin1String("BOARD")) {
        bubble->setPos(comment->position);
    } else {
        const QList<QGraphicsItem *> all = items();
        for (QGraphicsItem *item : all) {
            if (item == bubble || item->data(ItemIdKey).toString() != comment->targetId)
                continue;
            bubble->updatePosition();
            if (QGraphicsObject *target = item->toGraphicsObject()) {
                connect(target, &QGraphicsObject::xChanged, bubble, &CommentBubble::updatePosition);
                connect(target, &QGraphicsObject::yChanged, bubble, &CommentBubble::updatePosition);
                connect(target, &QGraphicsObject::scaleChanged, bubble, &CommentBubble::updatePosition);
                connect(target, &QGraphicsObject::rotationChanged, bubble, &CommentBubble::updatePosition);
            }
            break;
        }
        if (bubble->pos() == QPointF(0, 0))
            bubble->setPos(comment->position);
    }
    connect(bubble, &CommentBubble::clicked, this, &CanvasScene::commentSelected);
}

// Pointer input. What is here: the Alt duplicate, the long press that opens
// the selection wheel, the gizmo's hold on presses in a transform mode, group
// and note selection, the selection-order extension and the live refit.
// Cropping, drawing and erasing join these handlers with their own tools.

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

void CanvasScene::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    const QPointF pos = event->scenePos();
    m_lastMousePos = pos;

    // In a transform mode the gizmo takes the press (its frame or a handle);
    // Alt then belongs to its drag (copies, or scaling about the centre).
    const bool gizmoTakesPress = m_transformMode != 0 && m_gizmo && m_gizmo->isVisible()
        && !(event->widget() && event->widget()->inherits("QAbstractButton"));

    if ((event->modifiers() & Qt::AltModifier) && event->button() == Qt::LeftButton && !gizmoTakesPress) {
        QGraphicsItem *item = itemAt(pos, QTransform());
        if (item && item != m_gizmo && item->type() != ItemType::SelectionGizmo) {
            if (!item->isSelected()) {
                clearSelection();
                item->setSelected(true);
            }
            if (m_contextMenuManager)
                m_contextMenuManager->duplicateItem(item);
        }
    }

    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier) {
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

    if (gizmoTakesPress) {
        // Handles keep their pixel size at every zoom, so whether the press
        // is on one is decided in the pixels of the view it came through.
        QTransform viewportTransform;
        if (auto *view = event->widget() ? qobject_cast<QGraphicsView *>(event->widget()->parentWidget()) : nullptr)
            viewportTransform = view->viewportTransform();
        if (m_gizmo->handleAt(pos, viewportTransform) < 0) {
            m_gizmo->beginDrag(pos);
            event->accept();
            return;
        }
    }

    QGraphicsScene::mousePressEvent(event);
    if (event->isAccepted() && isEditingNote(focusItem())) {
        qDebug() << "[DEBUG] mousePressEvent: Note editing in progress, bypassing scene logic";
        return;
    }

    if (event->button() == Qt::LeftButton && !m_drawMode) {
        qDebug() << "[DEBUG] mousePressEvent: Entering selection logic";
        QGraphicsItem *item = itemAt(pos, QTransform());
        qDebug() << "[DEBUG] mousePressEvent: itemAt returned:" << item;
        if (item && item->parentItem()) {
            qDebug() << "[DEBUG] mousePressEvent: Item has parent, checking for group";
            GroupItem *group = nullptr;
            for (QGraphicsItem *walk = item->parentItem(); walk && !group; walk = walk->parentItem()) {
                if (walk->type() == ItemType::Group)
                    group = static_cast<GroupItem *>(walk);
            }
            if (group) {
                qDebug() << "[DEBUG] mousePressEvent: Found GroupItem parent";
                if (!group->isSelected()) {
                    if (!(event->modifiers() & Qt::ControlModifier)) {
                        qDebug() << "[DEBUG] mousePressEvent: Clearing selection for group";
                        clearSelection();
                    }
                    qDebug() << "[DEBUG] mousePressEvent: Setting group selected";
                    group->setSelected(true);
                    qDebug() << "[DEBUG] mousePressEvent: Calling updateSelectionGizmo";
                    updateSelectionGizmo();
                    qDebug() << "[DEBUG] mousePressEvent: updateSelectionGizmo completed";
                }
            }
        }
        if (item && item->type() == ItemType::Note) {
            qDebug() << "[DEBUG] mousePressEvent: Item is NoteItem";
            qDebug() << "[DEBUG] mousePressEvent: Handling NoteItem";
            if (isEditingNote(item)) {
                qDebug() << "[DEBUG] mousePressEvent: NoteItem in edit mode, returning";
                return;
            }
            qDebug() << "[DEBUG] mousePressEvent: Setting NoteItem selected";
            item->setSelected(true);
            qDebug() << "[DEBUG] mousePressEvent: NoteItem selected successfully";
        }
        if (!item) {
            qDebug() << "[DEBUG] mousePressEvent: No item clicked, clearing focus";
            setFocusItem(nullptr, Qt::OtherFocusReason);
        }
    }
    qDebug() << "[DEBUG] mousePressEvent: Completed successfully";
}

void CanvasScene::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    const QPointF pos = event->scenePos();

    if (m_wheel && m_wheel->isVisible()) {
        setViewsDragMode(QGraphicsView::NoDrag, true);
        m_wheel->updateHover(pos);
        event->accept();
        return;
    }

    if (m_longPressPending) {
        if (QLineF(pos, m_longPressPos).length() > LongPressSlop) {
            cancelLongPress();
        } else {
            return;
        }
    }

    m_lastMousePos = pos;

    if (m_transformMode != 0 && m_gizmo && m_gizmo->isDragging()) {
        m_gizmo->updateDrag(pos, event->modifiers());
        event->accept();
        return;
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

    if (m_gizmo && m_gizmo->isVisible() && (event->buttons() & Qt::LeftButton))
        m_gizmo->updateGeometry(false);
}

void CanvasScene::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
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

    if (m_gizmo)
        m_gizmo->endDrag();
    QGraphicsScene::mouseReleaseEvent(event);
}

void CanvasScene::onLongPressTimeout()
{
    if (m_gizmo && m_gizmo->isDragging())
        m_gizmo->endDrag();
    m_longPressPending = false;
    if (!m_wheel)
        return;
    m_wheel->setPos(m_longPressPos);
    m_wheel->show();
    m_wheel->updateHover(m_longPressPos);
    for (const QPointer<QGraphicsObject> &item : std::as_const(m_longPressSelection)) {
        if (item)
            item->setSelected(true);
    }
}

// The board's keyboard map. What is here: the crop keys. The other board
// keys join it with the operations they run; until then they go on to the
// standard handling (a note being edited, or the view and the window).
void CanvasScene::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_C) {
        m_cropKeyHeld = true;
        if (m_gizmo)
            m_gizmo->hide();
        const QList<QGraphicsItem *> selected = selectedItems();
        for (QGraphicsItem *item : selected) {
            if (item->type() == ItemType::Image)
                static_cast<ImageItem *>(item)->setCropPreview(true);
        }
        const Qt::KeyboardModifiers cropToggle = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
        if ((event->modifiers() & cropToggle) == cropToggle) {
            for (QGraphicsItem *item : selected) {
                if (item->type() == ItemType::Image) {
                    auto *image = static_cast<ImageItem *>(item);
                    image->setCropMode(!image->isCropMode());
                }
            }
            event->accept();
            return;
        }
    }
    QGraphicsScene::keyPressEvent(event);
}

void CanvasScene::keyReleaseEvent(QKeyEvent *event)
{
    QGraphicsScene::keyReleaseEvent(event);
    if (event->key() != Qt::Key_C)
        return;
    m_cropKeyHeld = false;
    const QList<QGraphicsItem *> selected = selectedItems();
    if (!selected.isEmpty())
        updateSelectionGizmo();
    for (QGraphicsItem *item : selected) {
        if (item->type() == ItemType::Image)
            static_cast<ImageItem *>(item)->setCropPreview(false);
    }
}
