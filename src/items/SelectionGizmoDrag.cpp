// SPDX-License-Identifier: MIT
// The gizmo's drags: move (with the Alt copy), scale, turn and the palette
// pull. Each recomputes the items from their placement at the press and the
// release pushes one undo command.
#include "items/SelectionGizmo.h"

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "items/BoardItemClone.h"
#include "items/ImageItem.h"
#include "items/NoteItem.h"
#include "items/PaletteItem.h"
#include "items/TransformCommand.h"
#include "platform/Logging.h"
#include "settings/SettingsManager.h"

#include <QDebug>
#include <QGraphicsScene>
#include <QLineF>
#include <QSet>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

namespace {

// An Alt-drag copies only once the pointer has left this many units (|dx| + |dy|).
constexpr qreal AltCopyDistance = 5;
// Ctrl snaps moves to this grid step and ratios to tenths; Shift snaps turns to this angle.
constexpr qreal MoveSnapStep = 10;
constexpr qreal RotationSnapStep = 15;
// A scale ratio never gets closer to zero than this, so no item collapses.
constexpr qreal MinimumRatio = 0.01;
// Every this many pixels of pull add or remove one palette colour.
constexpr qreal PalettePullStep = 15;

// Scale updates of a single item logged so far (every twentieth is logged).
int s_scaleLogCounter = 0;

qreal dot(const QPointF &a, const QPointF &b) { return a.x() * b.x() + a.y() * b.y(); }

// Nearest multiple of the step, halves away from zero.
qreal snapTo(qreal value, qreal step) { return std::round(value / step) * step; }

QTransform translation(const QPointF &offset) { return QTransform::fromTranslate(offset.x(), offset.y()); }

// The part of an item's placement that its scale and rotation properties
// make, about its transform origin, composed as QGraphicsItem composes it:
// these come first, then transform(), then the position.
QTransform propertyTransform(const QPointF &origin, qreal rotation, qreal scale)
{
    QTransform x;
    x.translate(origin.x(), origin.y());
    x.rotate(rotation);
    x.scale(scale, scale);
    x.translate(-origin.x(), -origin.y());
    return x;
}

// Gives the item the placement it had at the press carried through the scene
// transform `change` (a move, a turn or a stretch), with the given rotation
// and scale properties; the rest of the placement goes into its transform.
// The change is conjugated through the parent, so a child of a turned or
// scaled parent follows the pointer as a top-level item does.
void placeThrough(QGraphicsObject *item, const SelectionGizmo::StartState &start, const QTransform &change,
    qreal rotation, qreal scale)
{
    QTransform parentToScene;
    if (const QGraphicsItem *parent = item->parentItem())
        parentToScene = parent->sceneTransform();
    bool invertible = false;
    const QTransform sceneToParent = parentToScene.inverted(&invertible);
    if (!invertible)
        return;
    const QPointF origin = item->transformOriginPoint();
    const QTransform props = propertyTransform(origin, rotation, scale);
    const QTransform propsInverse = props.inverted(&invertible);
    if (!invertible)
        return;

    const QTransform inParent = parentToScene * change * sceneToParent;
    const QTransform wanted
        = propertyTransform(origin, start.rotation, start.scale) * start.transform * translation(start.pos) * inParent;
    const QPointF pos = inParent.map(start.pos);
    item->setPos(pos);
    item->setRotation(rotation);
    item->setScale(scale);
    item->setTransform(propsInverse * wanted * translation(-pos));
}

bool transformsDiffer(const QTransform &a, const QTransform &b)
{
    const qreal ma[9] = { a.m11(), a.m12(), a.m13(), a.m21(), a.m22(), a.m23(), a.m31(), a.m32(), a.m33() };
    const qreal mb[9] = { b.m11(), b.m12(), b.m13(), b.m21(), b.m22(), b.m23(), b.m31(), b.m32(), b.m33() };
    for (int i = 0; i < 9; ++i) {
        // Relative for large values (translations), absolute near zero, so
        // the rounding noise of recomputing a placement is no change.
        if (std::abs(ma[i] - mb[i]) > 1e-9 * std::max({ qreal(1), std::abs(ma[i]), std::abs(mb[i]) }))
            return true;
    }
    return false;
}

// The first palette among the item's children, or null.
PaletteItem *firstChildPalette(const QGraphicsItem *item)
{
    const QList<QGraphicsItem *> children = item->childItems();
    for (QGraphicsItem *child : children) {
        if (child->type() == ItemType::Palette)
            return static_cast<PaletteItem *>(child);
    }
    return nullptr;
}

bool hasAncestorIn(const QGraphicsItem *item, const QSet<const QGraphicsItem *> &set, int type = 0)
{
    for (const QGraphicsItem *walk = item->parentItem(); walk; walk = walk->parentItem()) {
        if (set.contains(walk) && (type == 0 || walk->type() == type))
            return true;
    }
    return false;
}

} // namespace

QPointF SelectionGizmo::anchorForHandle(int handle) const
{
    const QRectF r = m_rect;
    switch (handle) {
    case GizmoHandle::TopLeft:
        return r.bottomRight();
    case GizmoHandle::Top:
        return QPointF(r.center().x(), r.bottom());
    case GizmoHandle::TopRight:
        return r.bottomLeft();
    case GizmoHandle::Right:
        return QPointF(r.left(), r.center().y());
    case GizmoHandle::BottomRight:
        return r.topLeft();
    case GizmoHandle::Bottom:
        return QPointF(r.center().x(), r.top());
    case GizmoHandle::BottomLeft:
        return r.topRight();
    case GizmoHandle::Left:
        return QPointF(r.right(), r.center().y());
    default:
        return r.center();
    }
}

void SelectionGizmo::beginDrag(const QPointF &scenePos)
{
    int handle = GizmoHandle::None;
    if (m_mode == TransformMode::Rotate) {
        handle = GizmoHandle::Rotate;
    } else if (m_mode == TransformMode::Scale) {
        const QPointF offset = mapFromScene(scenePos) - m_rect.center();
        const qreal dx = offset.x();
        const qreal dy = offset.y();
        if (std::abs(dx) < 0.25 * m_rect.width())
            handle = dy < 0 ? GizmoHandle::Top : GizmoHandle::Bottom;
        else if (std::abs(dy) < 0.25 * m_rect.height())
            handle = dx < 0 ? GizmoHandle::Left : GizmoHandle::Right;
        else if (dx < 0 && dy < 0)
            handle = GizmoHandle::TopLeft;
        else if (dx >= 0 && dy < 0)
            handle = GizmoHandle::TopRight;
        else if (dx < 0)
            handle = GizmoHandle::BottomLeft;
        else
            handle = GizmoHandle::BottomRight;
    }
    dragStart(handle, scenePos);
    m_dragging = true;
}

void SelectionGizmo::updateDrag(const QPointF &scenePos, Qt::KeyboardModifiers modifiers)
{
    if (m_dragging && (m_mode == TransformMode::Move || m_activeHandle != GizmoHandle::None))
        dragMove(scenePos, modifiers);
}

void SelectionGizmo::endDrag() { dragEnd(); }

void SelectionGizmo::captureStartStates()
{
    m_startStates.clear();
    QList<QGraphicsObject *> alive;
    QSet<const QGraphicsItem *> framed;
    for (const QPointer<QGraphicsObject> &item : std::as_const(m_items)) {
        if (item && item->scene()) {
            alive.append(item.data());
            framed.insert(item.data());
        }
    }
    for (QGraphicsObject *item : std::as_const(alive)) {
        // A framed ancestor carries the item along; moving both would move it twice.
        if (hasAncestorIn(item, framed))
            continue;
        StartState state;
        state.item = item;
        state.pos = item->pos();
        state.rotation = item->rotation();
        state.scale = item->scale();
        state.transform = item->transform();
        const QTransform &t = state.transform;
        const qreal tx = std::hypot(t.m11(), t.m12());
        const qreal ty = std::hypot(t.m21(), t.m22());
        state.scaleX = (tx < 0.001 ? 1.0 : tx) * state.scale;
        state.scaleY = (ty < 0.001 ? 1.0 : ty) * state.scale;
        m_startStates.append(state);
    }
}

void SelectionGizmo::dragStart(int handle, const QPointF &scenePos)
{
    m_activeHandle = handle;
    m_dragStartPos = scenePos;
    m_duplicated = false;
    captureStartStates();

    if (handle == GizmoHandle::Palette) {
        m_palette = nullptr;
        m_pulledColorsReach = -1;
        QGraphicsObject *image = m_items.size() == 1 ? m_items.first().data() : nullptr;
        if (image && image->type() == ItemType::Image) {
            m_palette = firstChildPalette(image);
            if (!m_palette && image->scene()) {
                const QList<QGraphicsItem *> all = image->scene()->items();
                for (QGraphicsItem *candidate : all) {
                    if (candidate->type() == ItemType::Palette
                        && static_cast<PaletteItem *>(candidate)->sourceItem() == image) {
                        m_palette = static_cast<PaletteItem *>(candidate);
                        break;
                    }
                }
            }
            m_paletteCreated = !m_palette;
            if (!m_palette) {
                m_palette = new PaletteItem(image, {}, image);
                m_palette->setZValue(image->zValue() + 0.1);
                m_palette->setOpacity(0);
            }
            m_palette->show();
            m_paletteStart = PalettePullCommand::State::of(m_palette);
            m_paletteStartCount = int(m_palette->colors().size());
            m_paletteStartY = mapFromScene(scenePos).y();
        }
    } else if (handle == GizmoHandle::Rotate) {
        m_center = mapToScene(QPointF(0, 0));
        m_startRotation = rotation();
        m_startAngle = -QLineF(m_center, scenePos).angle() - 90;
    } else if (handle >= GizmoHandle::TopLeft && handle < GizmoHandle::Rotate) {
        m_anchor = mapToScene(anchorForHandle(handle));
        m_center = mapToScene(m_rect.center());
        m_startRotation = rotation();
        qCDebug(lcVesk) << "Gizmo::DragStart(Scale) - StartRot:" << m_startRotation << "Anchor:" << m_anchor
                        << "Center:" << m_center;
    }
}

void SelectionGizmo::dragMove(const QPointF &scenePos, Qt::KeyboardModifiers modifiers)
{
    if (m_startStates.isEmpty())
        return;
    if (m_activeHandle == GizmoHandle::None)
        moveItems(scenePos - m_dragStartPos, modifiers);
    else if (m_activeHandle == GizmoHandle::Rotate)
        rotateItems(scenePos, modifiers);
    else if (m_activeHandle == GizmoHandle::Palette)
        pullPalette(scenePos);
    else if (m_activeHandle >= GizmoHandle::TopLeft && m_activeHandle < GizmoHandle::Rotate)
        scaleItems(scenePos, modifiers);
}

void SelectionGizmo::moveItems(const QPointF &rawDelta, Qt::KeyboardModifiers modifiers)
{
    if ((modifiers & Qt::AltModifier) && !m_duplicated
        && std::abs(rawDelta.x()) + std::abs(rawDelta.y()) > AltCopyDistance)
        duplicateItems();

    QPointF delta = rawDelta;
    if (modifiers & Qt::ControlModifier)
        delta = QPointF(snapTo(delta.x(), MoveSnapStep), snapTo(delta.y(), MoveSnapStep));

    for (const StartState &state : std::as_const(m_startStates)) {
        QGraphicsObject *item = state.item;
        if (!item)
            continue;
        // A scene distance, whatever the parent's turn or scale.
        if (const QGraphicsItem *parent = item->parentItem())
            item->setPos(parent->mapFromScene(parent->mapToScene(state.pos) + delta));
        else
            item->setPos(state.pos + delta);
    }
    updateGeometry(false);
}

bool SelectionGizmo::duplicateItems()
{
    auto *board = qobject_cast<CanvasScene *>(scene());
    if (!board)
        return false;

    // The originals stay where the press found them, and the copies start
    // there, so that the copies follow the pointer exactly.
    for (const StartState &state : std::as_const(m_startStates)) {
        if (state.item)
            state.item->setPos(state.pos);
    }

    QSet<const QGraphicsItem *> framed;
    for (const QPointer<QGraphicsObject> &item : std::as_const(m_items)) {
        if (item && item->scene())
            framed.insert(item.data());
    }

    auto *parentCommand = new QUndoCommand(QStringLiteral("Duplicate Items (Alt+Drag)"));
    QList<QGraphicsItem *> copies;
    for (const QPointer<QGraphicsObject> &source : std::as_const(m_items)) {
        // A framed group's copy already holds copies of its members.
        if (!source || !source->scene() || hasAncestorIn(source, framed, ItemType::Group))
            continue;
        NoteItem *noteCopy = nullptr;
        QGraphicsObject *copy = cloneBoardItem(source.data(), &noteCopy);
        if (!copy)
            continue;
        if (source->parentItem()) {
            // The copy stands on the board itself: it takes the source's
            // place on screen, all of it in its transform.
            copy->setPos(0, 0);
            copy->setRotation(0);
            copy->setScale(1);
            copy->setTransform(source->sceneTransform());
        }
        board->addItem(copy);
        if (noteCopy)
            board->connectNoteSignals(noteCopy);
        copy->setZValue(BoardZ::below(int(board->items().size())));
        new AddRemoveItemCommand(board, copy, true, QStringLiteral("Duplicate"), parentCommand);
        copies.append(copy);
    }

    if (copies.isEmpty()) {
        delete parentCommand;
        return false;
    }
    if (QUndoStack *stack = globalUndoStack())
        stack->push(parentCommand);
    else
        delete parentCommand; // the copies are on the board and stay there

    setItems(copies);
    captureStartStates();
    board->clearSelection();
    for (QGraphicsItem *copy : std::as_const(copies))
        copy->setSelected(true);
    m_duplicated = true;
    return true;
}

void SelectionGizmo::rotateItems(const QPointF &scenePos, Qt::KeyboardModifiers modifiers)
{
    const qreal angle = -QLineF(m_center, scenePos).angle() - 90;
    qreal d = angle - m_startAngle;
    while (d <= -180)
        d += 360;
    while (d > 180)
        d -= 360;
    if (modifiers & Qt::ShiftModifier)
        d = snapTo(m_startRotation + d, RotationSnapStep) - m_startRotation;

    const QTransform turn = translation(-m_center) * QTransform().rotate(d) * translation(m_center);
    for (const StartState &state : std::as_const(m_startStates)) {
        if (QGraphicsObject *item = state.item)
            placeThrough(item, state, turn, state.rotation, state.scale);
    }
    setRotation(m_startRotation + d);
    updateGeometry(false);
}

void SelectionGizmo::scaleItems(const QPointF &scenePos, Qt::KeyboardModifiers modifiers)
{
    const QPointF fixed = (modifiers & Qt::AltModifier) ? m_center : m_anchor;
    const QTransform axes = QTransform().rotate(m_startRotation);
    const QPointF ux = axes.map(QPointF(1, 0));
    const QPointF uy = axes.map(QPointF(0, 1));
    const QPointF startOffset = m_dragStartPos - fixed;
    const QPointF offset = scenePos - fixed;
    const qreal sa = dot(startOffset, ux);
    const qreal sb = dot(startOffset, uy);
    const qreal ca = dot(offset, ux);
    const qreal cb = dot(offset, uy);
    qreal rx = std::abs(sa) > 1 ? ca / sa : 1;
    qreal ry = std::abs(sb) > 1 ? cb / sb : 1;

    const int handle = m_activeHandle;
    const bool corner = handle % 2 == 0;
    const bool horizontalEdge = handle == GizmoHandle::Right || handle == GizmoHandle::Left;
    if (modifiers & Qt::ShiftModifier) {
        if (horizontalEdge)
            ry = 1;
        else if (!corner)
            rx = 1;
    } else {
        qreal r = 1;
        if (corner) {
            r = std::abs(sa) > std::abs(sb) ? rx : ry;
            const qreal startDistance = QLineF(fixed, m_dragStartPos).length();
            if (startDistance > 0.1) {
                const qreal ratio = QLineF(fixed, scenePos).length() / startDistance;
                r = r < 0 ? -ratio : ratio; // through the fixed point: a mirror
            }
        } else {
            r = horizontalEdge ? rx : ry;
        }
        rx = ry = r;
    }
    if (modifiers & Qt::ControlModifier) {
        rx = snapTo(rx, 0.1);
        ry = snapTo(ry, 0.1);
    }
    const auto floorRatio = [](qreal r) {
        if (std::abs(r) < MinimumRatio)
            return r < 0 ? -MinimumRatio : MinimumRatio;
        return r;
    };
    rx = floorRatio(rx);
    ry = floorRatio(ry);

    const QTransform stretch = translation(-fixed) * QTransform().rotate(-m_startRotation)
        * QTransform::fromScale(rx, ry) * axes * translation(fixed);
    const bool single = m_items.size() == 1;
    for (const StartState &state : std::as_const(m_startStates)) {
        QGraphicsObject *item = state.item;
        if (!item)
            continue;
        // One item keeps its turn in its rotation property; several share the
        // frame's turn, so theirs moves into the transform.
        placeThrough(item, state, stretch, single ? state.rotation : 0.0, 1.0);
        if (single && ++s_scaleLogCounter % 20 == 0) {
            qCDebug(lcVesk) << "Gizmo::DragMove - Ratio:" << rx << "PropsRot:" << item->rotation()
                            << "Mat_m11:" << item->transform().m11();
        }
    }
    updateGeometry(false);
}

void SelectionGizmo::pullPalette(const QPointF &scenePos)
{
    if (!m_palette && m_items.size() == 1 && m_items.first() && m_items.first()->type() == ItemType::Image)
        m_palette = firstChildPalette(m_items.first());
    if (!m_palette)
        return;

    const qreal y = mapFromScene(scenePos).y();
    // Bounded before rounding: a wild pointer position must not overflow the int.
    const qreal steps = std::clamp<qreal>((y - m_paletteStartY) / PalettePullStep, -1e6, 1e6);
    const int maximum = std::max(0, SettingsManager::instance()->maxPaletteColors());
    const int count = std::clamp(m_paletteStartCount + qRound(steps), 0, maximum);

    if (count != m_palette->colors().size()) {
        if (count > 0) {
            // A palette that follows its image from the top level has the
            // image as its source rather than as its parent.
            QGraphicsItem *image = m_palette->parentItem() ? m_palette->parentItem() : m_palette->sourceItem();
            if (image && image->type() == ItemType::Image)
                m_palette->setColors(pulledColors(static_cast<ImageItem *>(image), count, maximum));
        } else {
            m_palette->setColors({});
        }
        if (const QGraphicsItem *parent = m_palette->parentItem()) {
            const QRectF p = parent->boundingRect();
            const QRectF q = m_palette->boundingRect();
            m_palette->setPos(p.width() / 2 - q.width() / 2, p.height() + 15);
        }
    }
    m_palette->setOpacity(count > 0 ? 1.0 : std::clamp<qreal>((y - m_rect.bottom()) / 40, 0.0, 1.0));
}

QList<QColor> SelectionGizmo::pulledColors(const ImageItem *image, int count, int maximum)
{
    // The colours for n are the first n of a longer extraction: one
    // extraction of the most a pull can reach serves every count of the drag,
    // until the picture itself changes.
    const qint64 key = image->pictureKey();
    if (maximum != m_pulledColorsReach || key != m_pulledColorsKey) {
        m_pulledColors = image->extractPalette(maximum);
        m_pulledColorsKey = key;
        m_pulledColorsReach = maximum;
    }
    return m_pulledColors.mid(0, count);
}

void SelectionGizmo::endPalettePull()
{
    PaletteItem *palette = m_palette;
    m_palette = nullptr;
    const PalettePullCommand::State now = PalettePullCommand::State::of(palette);
    if (m_paletteCreated && now.colors.isEmpty()) {
        // Nothing was pulled out: the board stays as the press found it.
        delete palette;
        return;
    }
    if (m_paletteCreated || now != m_paletteStart) {
        if (QUndoStack *stack = globalUndoStack()) {
            auto *command = new PalettePullCommand(palette, m_paletteStart, now);
            if (m_paletteCreated) {
                new AddRemoveItemCommand(palette->scene(), palette, true, QStringLiteral("Pull Palette"), command);
            }
            stack->push(command);
        }
    }
    palette->setSelected(true);
}

void SelectionGizmo::dragEnd()
{
    if (!m_startStates.isEmpty()) {
        QList<TransformCommand::ItemState> before;
        QList<TransformCommand::ItemState> after;
        bool changed = false;
        for (const StartState &state : std::as_const(m_startStates)) {
            QGraphicsObject *item = state.item;
            if (!item)
                continue;
            before.append(TransformCommand::ItemState(item, state.pos, state.rotation, state.scale, state.transform));
            after.append(TransformCommand::capture(item));
            changed = changed || QLineF(item->pos(), state.pos).length() > 0.01
                || std::abs(item->rotation() - state.rotation) > 0.01 || std::abs(item->scale() - state.scale) > 0.0001
                || transformsDiffer(item->transform(), state.transform);
        }
        if (changed) {
            if (QUndoStack *stack = globalUndoStack())
                stack->push(new TransformCommand(before, after, QStringLiteral("Transform Items")));
        }
    }
    if (m_activeHandle == GizmoHandle::Palette && m_palette)
        endPalettePull();
    // Also without start states: a drag that found no live item must still
    // end, or the scene would go on routing every move to it.
    m_activeHandle = GizmoHandle::None;
    m_startStates.clear();
    m_dragging = false;
}
