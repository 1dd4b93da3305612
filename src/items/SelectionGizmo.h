// SPDX-License-Identifier: MIT
#pragma once

#include "canvas/PalettePullCommand.h"
#include "items/ItemTypes.h"

#include <QColor>
#include <QGraphicsObject>
#include <QList>
#include <QPointer>
#include <QTransform>

class ImageItem;
class PaletteItem;
class ResizeHandle;

// The transform frame drawn around the board's selection. The scene owns one,
// feeds it the selected items and sets its mode (a TransformMode). It fits a
// frame to its items (turned with the item when it frames one), outlines
// every framed item with a sweeping highlight and carries the ten handles of
// GizmoHandle: eight scale handles (Scale mode), a rotate handle above the
// top edge (Rotate mode) and a palette handle below a single image (Select
// and Move modes).
// After one paint slower than 1.5 ms it drops to plain drawing until the
// selection changes. GUI thread only.
class SelectionGizmo : public QGraphicsObject
{
    Q_OBJECT

public:
    enum { Type = ItemType::SelectionGizmo };

    // A framed item's placement when a drag starts. The state names its item,
    // so that an item deleted mid-drag cannot shift the others' states.
    struct StartState
    {
        QPointer<QGraphicsObject> item;
        QPointF pos;
        qreal rotation = 0;
        qreal scale = 1;
        QTransform transform;
        qreal scaleX = 1;
        qreal scaleY = 1;
    };

    explicit SelectionGizmo(QGraphicsItem *parent = nullptr);
    ~SelectionGizmo() override;

    int type() const override;
    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    void advance(int phase) override;

    // Takes the selection (null entries and the gizmo itself are skipped).
    // Returns whether the framed set changed; a changed set resets the
    // rotation and leaves performance mode.
    bool setItems(const QList<QGraphicsItem *> &items);
    // Fits the frame to the items that are alive and in a scene.
    void updateGeometry(bool resetRotation = false);
    void setMode(int mode);
    int mode() const { return m_mode; }

    // The frame in gizmo coordinates, centred on the gizmo's origin.
    QRectF frameRect() const { return m_rect; }
    QList<QGraphicsObject *> items() const;
    ResizeHandle *handle(int number) const;
    bool isPerformanceMode() const { return m_performanceMode; }
    // Whether the outlines' highlight sweeps: the gizmo is shown and outlines
    // at most MaxOutlinedItems items, one at least alive, out of performance
    // mode. Each animation tick then moves the band and repaints, in every
    // view, only the stretches of the outlines where it was and where it is:
    // what lies under the frame is not repainted for it.
    bool isSweeping() const;
    // How long one paint may take before performance mode starts (1.5 ms by
    // default); tests raise it so that the sweep does not hang on the
    // machine's speed.
    void setSlowPaintLimit(qint64 nanoseconds) { m_slowPaintNs = nanoseconds; }

    // The visible handle whose hit circle holds the scene point as seen
    // through a view with this viewport transform (device pixels), or -1.
    // Handles ignore the view's zoom, so only the view can say where they are.
    int handleAt(const QPointF &scenePos, const QTransform &viewportTransform) const;

    // Drag entry points: beginDrag/updateDrag/endDrag from the scene's
    // pointer handling, dragStart/dragMove/dragEnd from a handle.
    //
    // A drag moves (no handle), scales (the eight scale handles, about the
    // opposite point, or about the centre with Alt), turns (the rotate
    // handle, about the frame's centre) or pulls a colour palette out of a
    // single image (the palette handle). Every move recomputes the items from the placement they had
    // at the press; the release pushes one "Transform Items" command when
    // anything changed, or for a palette pull one "Pull Palette" command
    // (a pull that made a palette and left it empty takes it away again). Items with a framed ancestor are left to it:
    // they follow their ancestor instead of moving twice. Alt on a move drag past 5 units copies the framed images,
    // notes, drawings and groups as one undo step and drags the copies instead.
    void beginDrag(const QPointF &scenePos);
    void updateDrag(const QPointF &scenePos, Qt::KeyboardModifiers modifiers);
    void endDrag();
    bool isDragging() const { return m_dragging; }
    void dragStart(int handle, const QPointF &scenePos);
    void dragMove(const QPointF &scenePos, Qt::KeyboardModifiers modifiers);
    void dragEnd();
    // The point a scale drag with this handle holds fixed, in gizmo coordinates.
    QPointF anchorForHandle(int handle) const;
    // The handle of the running drag, GizmoHandle::None for a move or none.
    int activeHandle() const { return m_activeHandle; }
    // The items the running drag moves, with their placement at the press.
    const QList<StartState> &startStates() const { return m_startStates; }

    // Above this many framed items only the frame itself is drawn.
    static constexpr int MaxOutlinedItems = 50;

private:
    void layoutHandles();
    // Repaints, in every view, the stretches of the outlines that the band
    // covers at either phase.
    void repaintSweep(qreal fromPhase, qreal toPhase) const;
    bool isPaletteHandleShown() const;

    void captureStartStates();
    void moveItems(const QPointF &delta, Qt::KeyboardModifiers modifiers);
    // Copies the dragged items for an Alt-drag; false when nothing could be copied.
    bool duplicateItems();
    void rotateItems(const QPointF &scenePos, Qt::KeyboardModifiers modifiers);
    void scaleItems(const QPointF &scenePos, Qt::KeyboardModifiers modifiers);
    void pullPalette(const QPointF &scenePos);
    // Ends a palette pull: one undo step for what it changed.
    void endPalettePull();
    // The first `count` (at most `maximum`) colours of the image, for a palette pull.
    QList<QColor> pulledColors(const ImageItem *image, int count, int maximum);

    QList<QPointer<QGraphicsObject>> m_items;
    QRectF m_rect;
    QList<ResizeHandle *> m_handles;
    int m_mode = TransformMode::Move;
    QList<StartState> m_startStates;
    int m_activeHandle = GizmoHandle::None;
    QPointF m_anchor;
    qreal m_startRotation = 0;
    QPointF m_center;
    QPointF m_dragStartPos;
    qreal m_startAngle = 0;
    bool m_dragging = false;
    QPointer<PaletteItem> m_palette;
    int m_paletteStartCount = 0;
    qreal m_paletteStartY = 0;
    // The pulled palette at the press, and whether the press made it.
    PalettePullCommand::State m_paletteStart;
    bool m_paletteCreated = false;
    // The image's colours as far as a pull can reach (m_pulledColorsReach,
    // -1 before the first extraction of a drag), extracted once per drag and
    // picture (the pixmap's cache key).
    QList<QColor> m_pulledColors;
    qint64 m_pulledColorsKey = 0;
    int m_pulledColorsReach = -1;
    bool m_duplicated = false;
    qreal m_animPhase = 0;
    bool m_performanceMode = false;
    qint64 m_slowPaintNs = 1500000;
};
