// SPDX-License-Identifier: MIT
#include "canvas/CanvasScene.h"

#include "canvas/GlobalUndoStack.h"
#include "canvas/PendingPictures.h"
#include "canvas/SelectionWheel.h"
#include "comments/CommentBubble.h"
#include "comments/CommentManager.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"
#include "items/SelectionGizmo.h"
#include "menus/ContextMenuManager.h"

#include <QDir>
#include <QFileInfo>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLineF>
#include <QSet>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

CanvasScene::CanvasScene(QObject *parent)
    : QGraphicsScene(parent)
{
    setSceneRect(-50000, -50000, 100000, 100000);
    resetSelectionGizmo();

    m_wheel = new SelectionWheel();
    addItem(m_wheel);
    m_wheel->hide();

    m_longPressTimer = new QTimer(this);
    m_longPressTimer->setObjectName(QStringLiteral("longPressTimer"));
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

    m_pendingPictures = new PendingPictures(this);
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
    // Strokes an uncommitted eraser gesture took off the board belong to no
    // scene and no command yet.
    dropPendingErase();
}

bool CanvasScene::isEditingNote(const QGraphicsItem *item)
{
    return item && item->type() == ItemType::Note && static_cast<const NoteItem *>(item)->isEditing();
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
    setTransformMode(TransformMode::Select);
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
    m_gizmo->setMode(mode >= TransformMode::Move && mode <= TransformMode::Rotate ? mode : TransformMode::Select);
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
        m_transformMode = TransformMode::Select;
        if (m_gizmo)
            m_gizmo->setMode(TransformMode::Select);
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
    m_arrivalOwner = nullptr;
    m_finishArrival = {};
    cancelLongPress();
    m_longPressSelection.clear();
    m_itemRegistry.clear();
    m_gizmo = nullptr;
    m_selectionOrder.clear();
    m_currentStroke = nullptr;
    m_cropDragging = false;
    dropPendingErase();
    m_dragLinks.clear();
    m_dragLinksKnown = false;
    m_commentBubbles.clear();

    // The wheel belongs to the scene, not to the board: it sits out the clear.
    if (m_wheel) {
        removeItem(m_wheel);
        m_wheel->hide();
    }
    QGraphicsScene::clear();
    // No picture on its way belongs to the next board; whoever waited for
    // one learns that its items are gone.
    m_pendingPictures->dropAll();
    if (m_wheel)
        addItem(m_wheel);
}

void CanvasScene::setArrival(const QObject *owner, std::function<void()> finish)
{
    m_arrivalOwner = owner;
    m_finishArrival = owner ? std::move(finish) : std::function<void()>();
}

void CanvasScene::endArrival(const QObject *owner)
{
    if (!owner || owner != m_arrivalOwner)
        return;
    m_arrivalOwner = nullptr;
    m_finishArrival = {};
}

void CanvasScene::completeBoard()
{
    if (!m_arrivalOwner || !m_finishArrival)
        return;
    // Kept aside: finishing ends the arrival, which forgets it.
    const std::function<void()> finish = m_finishArrival;
    finish();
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

int CanvasScene::topLevelItemCount(const QGraphicsScene *scene)
{
    if (!scene)
        return 0;
    const QList<QGraphicsItem *> all = scene->items();
    return int(std::count_if(all.cbegin(), all.cend(),
        [](const QGraphicsItem *item) { return !item->parentItem() && item->type() != ItemType::SelectionGizmo; }));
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

namespace {

// Where an item stands for the reading order, read once: a sort compares
// every item many times, and an item's place costs a walk of its parents.
struct ReadingPlace
{
    explicit ReadingPlace(const QGraphicsItem *item)
        : onBoard(item && item->scene())
        , topLeft(onBoard ? item->sceneBoundingRect().topLeft() : QPointF())
    {
    }

    bool before(const ReadingPlace &other) const
    {
        if (onBoard != other.onBoard)
            return onBoard;
        if (!onBoard)
            return false;
        if (std::abs(topLeft.y() - other.topLeft.y()) > 50.0)
            return topLeft.y() < other.topLeft.y();
        return topLeft.x() < other.topLeft.x();
    }

    bool onBoard;
    QPointF topLeft;
};

} // namespace

bool CanvasScene::readingOrderLess(const QGraphicsItem *a, const QGraphicsItem *b)
{
    return ReadingPlace(a).before(ReadingPlace(b));
}

void CanvasScene::selectOnly(const QList<QGraphicsItem *> &items)
{
    const bool wereBlocked = blockSignals(true);
    clearSelection();
    for (QGraphicsItem *item : items)
        item->setSelected(true);
    blockSignals(wereBlocked);
    if (!wereBlocked)
        Q_EMIT selectionChanged();
}

void CanvasScene::trackSelectionOrder()
{
    QList<QGraphicsItem *> selected = selectedItems();
    selected.removeAll(m_gizmo);

    m_selectionOrder.erase(std::remove_if(m_selectionOrder.begin(), m_selectionOrder.end(),
                               [](const QPointer<QGraphicsObject> &item) { return !item || !item->isSelected(); }),
        m_selectionOrder.end());

    QSet<const QGraphicsObject *> known;
    known.reserve(m_selectionOrder.size());
    for (const QPointer<QGraphicsObject> &entry : std::as_const(m_selectionOrder))
        known.insert(entry.data());
    QList<QGraphicsItem *> fresh;
    for (QGraphicsItem *item : std::as_const(selected)) {
        const QGraphicsObject *object = item->toGraphicsObject();
        if (!object || !known.contains(object))
            fresh.append(item);
    }
    std::vector<std::pair<ReadingPlace, QGraphicsItem *>> placed;
    placed.reserve(size_t(fresh.size()));
    for (QGraphicsItem *item : std::as_const(fresh))
        placed.emplace_back(ReadingPlace(item), item);
    // The rule is not a strict weak order (rows chain by 50 units), so only a
    // merge sort is safe with it.
    std::stable_sort(
        placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.first.before(b.first); });
    for (const auto &[place, item] : placed) {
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

void CanvasScene::setPictureForecast(PictureForecast forecast) { m_pictureForecast = std::move(forecast); }

QSize CanvasScene::forecastPicture(const QString &hash) const
{
    return m_pictureForecast ? m_pictureForecast(hash) : QSize();
}

void CanvasScene::onCommentAdded(const QString &id)
{
    const std::shared_ptr<Comment> comment = m_commentManager->comment(id);
    if (!comment || !comment->parentId.isEmpty())
        return;

    auto *bubble = new CommentBubble(comment);
    addItem(bubble);
    m_commentBubbles.insert(id, bubble);
    // At the board position, or riding along with the target item (at the
    // board position while that item is not on the board).
    bubble->updatePosition();
    bubble->followTarget();
    connect(bubble, &CommentBubble::clicked, this, &CanvasScene::commentSelected);
}

CommentBubble *CanvasScene::commentBubble(const QString &commentId) const
{
    CommentBubble *bubble = m_commentBubbles.value(commentId).data();
    return bubble && bubble->scene() == this ? bubble : nullptr;
}
