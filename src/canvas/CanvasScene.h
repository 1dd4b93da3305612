// SPDX-License-Identifier: MIT
#pragma once

#include "canvas/EraseStrokeCommand.h"
#include "items/ItemTypes.h"
#include "items/TransformCommand.h"

#include <QColor>
#include <QGraphicsScene>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QStringList>

#include <functional>

class CommentBubble;
class CommentManager;
class ContextMenuManager;
class DrawingItem;
class ImageItem;
class LinkItem;
class NoteItem;
class PendingPictures;
class QGraphicsObject;
class QGraphicsView;
class QPainter;
class QTimer;
class SelectionGizmo;
class SelectionWheel;

// The board model: every item of the open board, plus what belongs to the
// board rather than to one item. It owns the selection gizmo, the radial
// selection wheel with its long-press timer, the comment manager and the
// context-menu manager; keeps the item-id registry, the order in which items
// became selected, the transform mode, the modified flag and the file path;
// and carries the project store's three asset hooks. GUI thread only.
//
// Its pointer handling (CanvasScenePointer.cpp) settles what a press means in
// a fixed order: the Alt duplicate, the long press that opens the wheel, a
// crop while C is held, the gizmo's drag in a transform mode, drawing or
// erasing in draw mode, then the base scene and the group and note
// selection rules; double clicks start comment threads. Its key map
// (CanvasSceneKeys.cpp) runs the editing and arrange operations and leaves
// the other keys to a note being edited, or unaccepted for the view and the
// window. The drawing tools (CanvasSceneDrawing.cpp) close each stroke,
// erase gesture and crop with one undo step.
//
// Signals the window shows: notificationRequested (a transient message) and
// shortcutHelperRequested (the shortcut list of the backtick key).
//
// The gizmo may be null between clearBoard() and resetSelectionGizmo();
// every gizmo step is skipped then. The wheel always exists.
class CanvasScene : public QGraphicsScene
{
    Q_OBJECT

public:
    using AssetPathResolver = std::function<QString(const QString &hash)>;
    using PixmapProvider = std::function<QPixmap(const QString &hash)>;
    using PixmapCacheWriter = std::function<void(const QString &hash, const QPixmap &pixmap)>;
    using PictureForecast = std::function<QSize(const QString &hash)>;

    explicit CanvasScene(QObject *parent = nullptr);
    ~CanvasScene() override;

    // Deletes the current gizmo (if any), makes a new one and sets the Select mode.
    void resetSelectionGizmo();
    // Fits the gizmo to the selection, leaving out groups, links, notes being
    // edited and items in no scene; hidden while C is held.
    void updateSelectionGizmo();
    // Selects exactly these items, the rest of the board unselected, with
    // one selectionChanged for the whole change (selecting thousands of
    // items one by one costs the square of their number).
    void selectOnly(const QList<QGraphicsItem *> &items);
    // A TransformMode; leaves draw mode. Nothing without a gizmo.
    void setTransformMode(int mode);
    int transformMode() const { return m_transformMode; }
    void setDrawMode(bool enabled);
    bool isDrawMode() const { return m_drawMode; }

    // The drawing settings of the next stroke; existing strokes keep theirs.
    void setPenColor(const QColor &color) { m_penColor = color; }
    QColor penColor() const { return m_penColor; }
    // Also the eraser's radius.
    void setPenWidth(double width) { m_penWidth = width; }
    double penWidth() const { return m_penWidth; }
    void setSmoothness(int smoothness) { m_smoothing = smoothness; }
    int smoothness() const { return m_smoothing; }
    // The eraser and the arrow exclude each other: turning one on turns the other off.
    void setEraserEnabled(bool enabled)
    {
        m_eraserEnabled = enabled;
        if (enabled)
            m_arrowEnabled = false;
    }
    bool isEraserEnabled() const { return m_eraserEnabled; }
    void setArrowEnabled(bool enabled)
    {
        m_arrowEnabled = enabled;
        if (enabled)
            m_eraserEnabled = false;
    }
    bool isArrowEnabled() const { return m_arrowEnabled; }
    // 0 free hand, 1 line, 2 rectangle, 3 ellipse.
    void setShape(int shape) { m_shapeType = shape; }
    int shape() const { return m_shapeType; }
    void setFillEnabled(bool enabled) { m_fillEnabled = enabled; }
    bool isFillEnabled() const { return m_fillEnabled; }

    // Deletes every board item (before a replay). The wheel survives; the
    // gizmo is gone until resetSelectionGizmo(). A board still arriving is
    // let go: the rest of it is never applied.
    void clearBoard();

    // A board rebuilt in turns of the event loop (one being opened) is not
    // whole until its last turn. While it arrives the scene holds how to
    // finish it: completeBoard applies the rest at once, and whatever acts
    // on the board (its keys, clicks and drops, the window's commands, a
    // save) calls it first, so that it acts on the whole board. owner tells
    // whose arrival it is; it ends with endArrival (the board is whole) or
    // with clearBoard.
    void setArrival(const QObject *owner, std::function<void()> finish);
    void endArrival(const QObject *owner);
    const QObject *arrival() const { return m_arrivalOwner; }
    bool isArriving() const { return m_arrivalOwner != nullptr; }
    void completeBoard();

    // The item-id registry. Empty ids, null items and items that are not
    // graphics objects (every board item is one) are ignored.
    QGraphicsItem *itemById(const QString &id) const;
    void registerItem(const QString &id, QGraphicsItem *item);
    void unregisterItem(const QString &id);

    void setModified(bool modified);
    bool isModified() const { return m_modified; }
    QString currentFilePath() const { return m_filePath; }
    // Stored as an absolute path; empty for a board that is in no project.
    void setCurrentFilePath(const QString &path);

    // The items without a parent item, the selection gizmo not counted. New
    // items are stacked below the others by this count.
    int topLevelItemCount() const { return topLevelItemCount(this); }
    // The same count for any scene.
    static int topLevelItemCount(const QGraphicsScene *scene);

    SelectionGizmo *selectionGizmo() const { return m_gizmo; }
    SelectionWheel *selectionWheel() const { return m_wheel; }
    CommentManager *commentManager() const { return m_commentManager; }
    ContextMenuManager *contextMenuManager() const { return m_contextMenuManager; }

    // Selected items in the order they became selected; items selected
    // together (rubber band, select all) in reading order. Deleted or
    // deselected items drop out, the others keep their places.
    QList<QGraphicsObject *> selectionOrder() const;
    // Reading order: items in no scene last; tops more than 50 units apart
    // put the upper first, otherwise the one further left.
    static bool readingOrderLess(const QGraphicsItem *a, const QGraphicsItem *b);

    // Refits the gizmo when a note enters or leaves edit mode.
    void connectNoteSignals(NoteItem *note);
    // Starts the attention ring of an image, note or group; other kinds are left alone.
    void flashItem(QGraphicsItem *item, const QColor &color);

    // The project store's hooks; replaced when a project is opened or created.
    void setAssetPathResolver(AssetPathResolver resolver);
    void setPixmapProvider(PixmapProvider provider);
    void setPixmapCacheWriter(PixmapCacheWriter writer);
    // Empty path or null pixmap while no hook is set.
    QString resolveAssetPath(const QString &hash) const;
    QPixmap lookupCachedPixmap(const QString &hash) const;
    void storeCachedPixmap(const QString &hash, const QPixmap &pixmap);
    // While a board is being loaded: the size each asset's picture will
    // have once decoded (an invalid size when the item is to read the file
    // itself, and while no forecast is set). Images of such assets stand on
    // the board as placeholders of that size until their pictures arrive
    // through pendingPictures().
    void setPictureForecast(PictureForecast forecast);
    QSize forecastPicture(const QString &hash) const;
    // The pictures being decoded for image items of this board; clearing the
    // board drops them.
    PendingPictures *pendingPictures() const { return m_pendingPictures; }

    // Editing operations on the selection (CanvasSceneEditing.cpp). Each
    // makes its change through one command on the global undo stack, or
    // directly when there is none; an operation with nothing to work on does
    // nothing at all. Links, comment bubbles and the gizmo are never grouped,
    // attached or used as a parent, and no parent chain ever closes a loop.
    //
    // Selected items that have a parent item leave it for the top level.
    void extractSelectionFromGroups();
    // Dissolves every selected group, as one undo step ("Ungroup").
    void ungroupSelection();
    // The first item of the selection order becomes the parent of the others.
    void parentLinkSelection();
    // Detaches the selected items from their parents, and the children of
    // every selected item from it.
    void unlinkParentSelection();
    // Links the selection order: each item to the next (chain), or the first
    // to each other one (hub). Needs two items besides links; true when
    // links were made.
    bool linkSelection(bool chain);
    // Adds the other selected items to the one selected group, or else makes
    // a new group of the whole selection.
    void groupSelection();
    // A new note at a scene position, sized for the current zoom, selected,
    // and open for typing when the text is empty.
    void addNote(const QPointF &scenePos, const QString &text);
    // A new comment thread at a scene position, pinned to the item there when
    // it has an id, else to the board; then commentSelected.
    void createCommentAt(const QPointF &scenePos);
    // Deletes a comment with all its replies as one undo step ("Delete
    // Comment", whose undo brings the whole thread back).
    void deleteCommentThread(const QString &commentId);
    // The bubble of a thread root on this board; null for a reply, an
    // unknown id or a bubble that was taken off the board.
    CommentBubble *commentBubble(const QString &commentId) const;
    // Deletes the selection, except locked images, as one undo step.
    void deleteSelection();
    // The same for a list of items (a menu's copy of the selection): the
    // outermost of them go, each with what it holds, as one undo step.
    void deleteItems(const QList<QGraphicsItem *> &items);
    // Scale 1 for the selected items, or for every top-level item but links
    // when nothing is selected; transforms are kept.
    void optimizeScale();

    // Arrange operations, run by the keyboard map with the key that chose them
    // (the arrow key gives the direction). Each works on the selection
    // without the gizmo, links and comment bubbles, and without items whose
    // ancestor is selected too (they follow it); it changes the items at once
    // and records the change as one TransformCommand on the global undo stack
    // (without a stack the change stays, without undo), then refits the gizmo
    // and accepts the key. Items are moved by scene distances, whatever their
    // parent. Equal sort keys fall back to the items' places on the board
    // (top, then left) and last to the selection order, so a selection always
    // gives the same layout. Return whether the key was taken: the first four
    // need two items and an arrow key; the pack always takes the key.
    //
    // Sizes to the reference item (the top one, the left one among equal
    // tops) by the local size and scale: Left height, Right width, Down scale,
    // Up fit inside the reference keeping proportions.
    bool normalizeSelection(QKeyEvent *event);
    // Left/Right horizontally, Up/Down vertically: gaps that are even within
    // 1.5 units are rounded to tens and widened by 10; uneven gaps close to 10.
    bool distributeSelection(QKeyEvent *event);
    // Moves every item to the outermost edge in the arrow's direction.
    bool alignSelection(QKeyEvent *event);
    // Slides every item towards the outermost edge in the arrow's direction,
    // stopping 20 units short of an item already placed that it would overlap.
    bool stackSelection(QKeyEvent *event);
    // Packs the selection (nothing selected: every top-level image, note and
    // group; one group: its members) into rows of at most max(500, 1.5 x
    // sqrt(total area)) units with 20-unit gaps, tallest first, starting at
    // the top-left of their bounds. Computed on the items' board rectangles.
    bool packSelection(QKeyEvent *event);

    // The menus' align and distribute, on a given list of items under the
    // same rules as the keys (links, bubbles and items whose ancestor is
    // listed too are left out; moves by board distances), as one
    // TransformCommand with the given text. False, with nothing changed,
    // when fewer than two items are left.
    //
    // Moves the items so that one side or centre line of each meets that of
    // the union of their board rectangles: Qt::AlignLeft, AlignHCenter,
    // AlignRight, AlignTop, AlignVCenter or AlignBottom.
    bool alignItems(const QList<QGraphicsItem *> &items, Qt::Alignment alignment, const QString &text);
    // Spaces the items along the axis as distributeSelection does.
    bool distributeItems(const QList<QGraphicsItem *> &items, Qt::Orientation orientation, const QString &text);

    // Masks, from the menu of a multi-selection. The selected item highest in
    // the stacking order clips the lowest one, which becomes its child; the
    // items between are left alone. Needs two selected items.
    void clipToShape();
    // Every selected item that clips its children stops clipping and lets
    // them go to the top level. Both keep the items where they are on screen,
    // mark the board modified and make no undo step.
    void releaseClip();

    // Cuts a path (scene coordinates) out of every stroke it touches, as part
    // of the running eraser gesture: a stroke's look before the gesture first
    // touched it is remembered, and a stroke erased entirely leaves the scene.
    // The release commits the gesture as one undo step.
    void eraseAlong(const QPainterPath &scenePath);

    // The lines of the shortcut list (the backtick key) for the current mode
    // and selection.
    QStringList shortcutList() const;

    bool isLongPressPending() const { return m_longPressPending; }
    bool isCropKeyHeld() const { return m_cropKeyHeld; }
    bool isCropDragging() const { return m_cropDragging; }
    DrawingItem *currentStroke() const;
    QPointF lastMousePos() const { return m_lastMousePos; }

    // A long press is the held button for this long without the pointer
    // moving further than LongPressSlop pixels of the view it came through
    // (scene units for events that came through no view). Draw mode never
    // arms it: the press there is the start of a stroke or an erase.
    static constexpr int LongPressMs = 300;
    static constexpr qreal LongPressSlop = 5.0;
    // A crop drag must span more than this many scene units each way.
    static constexpr qreal MinCropDrag = 10.0;

Q_SIGNALS:
    void drawModeChanged(bool enabled);
    // Never emitted by the scene itself: it is for the window, which announces
    // notes to the panels that list the board (none listens yet).
    void noteAdded(NoteItem *note);
    void hierarchyModified();
    void notificationRequested(const QString &message);
    void shortcutHelperRequested(const QStringList &shortcuts);
    void commentSelected(const QString &commentId);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;

private Q_SLOTS:
    void onCommentAdded(const QString &id);

private:
    // The keyboard map's rows and actions (CanvasSceneKeys.cpp).
    friend class SceneKeyMap;

    // Whether the item is a note open for typing.
    static bool isEditingNote(const QGraphicsItem *item);
    // Whether the key is a modifier or lock key, which acts on nothing alone.
    static bool isModifierKey(int key);
    void trackSelectionOrder();
    void onLongPressTimeout();
    void cancelLongPress();
    void setViewsDragMode(int mode, bool onlyWhenDifferent);
    // Pixel distance between two scene points in the view the event came
    // through; scene units without a view.
    static qreal screenDistance(const QGraphicsSceneMouseEvent *event, const QPointF &a, const QPointF &b);
    static QGraphicsView *viewOf(const QGraphicsSceneMouseEvent *event);
    void refreshDragLinks();
    // A plain mouse drag of the selection (outside the transform modes):
    // where the items stood at the press, and one "Move Items" step on the
    // release for those that moved.
    void recordDragStart();
    void pushDragMove();

    // Keyboard map helpers (CanvasSceneKeys.cpp).
    void releaseCropKey();
    void toggleLockSelection();
    void stepLinkWidth(double step);
    bool reverseSelectedLinks();

    // Drawing, erasing and cropping (CanvasSceneDrawing.cpp).
    void startStroke(const QPointF &pos);
    void extendStroke(const QPointF &pos, Qt::KeyboardModifiers modifiers);
    void finishStroke();
    void startErase(const QPointF &pos);
    void eraseSegment(const QPointF &from, const QPointF &to);
    void commitErase();
    bool isErasing() const;
    void dropPendingErase();
    void startCropDrag(const QPointF &pos);
    void extendCropDrag(const QPointF &pos);
    void commitCropDrag();
    void resetCrop(ImageItem *image);
    ImageItem *singleSelectedImage() const;

    bool m_drawMode = false;
    // Guarded: a stroke deleted mid-gesture (a board clear) reads as null.
    QPointer<DrawingItem> m_currentStroke;
    QPointF m_lastMousePos;
    QColor m_penColor = Qt::red;
    double m_penWidth = 3.0;
    int m_smoothing = 50;
    bool m_eraserEnabled = false;
    bool m_arrowEnabled = false;
    int m_shapeType = StrokeShape::Freehand;
    bool m_fillEnabled = false;
    bool m_cropKeyHeld = false;
    SelectionGizmo *m_gizmo = nullptr;
    QList<QPointer<QGraphicsObject>> m_selectionOrder;
    // The running eraser gesture: each touched stroke's look (and place)
    // before its first touch, and the strokes it took off the board. The
    // scene owns those until the gesture is committed.
    QMap<DrawingItem *, EraseStrokeCommand::StrokeState> m_eraseSnapshots;
    QList<QPointer<DrawingItem>> m_erasedStrokes;
    bool m_erasing = false;
    bool m_cropDragging = false;
    QPointF m_cropStart;
    QPointF m_cropEnd;
    int m_transformMode = TransformMode::Select;
    SelectionWheel *m_wheel = nullptr;
    QTimer *m_longPressTimer = nullptr;
    QPointF m_longPressPos;
    bool m_longPressPending = false;
    QList<QPointer<QGraphicsObject>> m_longPressSelection;
    QString m_filePath;
    bool m_modified = false;
    CommentManager *m_commentManager = nullptr;
    ContextMenuManager *m_contextMenuManager = nullptr;
    AssetPathResolver m_assetPathResolver;
    PixmapProvider m_pixmapProvider;
    PixmapCacheWriter m_pixmapCacheWriter;
    PictureForecast m_pictureForecast;
    PendingPictures *m_pendingPictures = nullptr;
    // The board still arriving (setArrival): whose it is, and how to finish it.
    const QObject *m_arrivalOwner = nullptr;
    std::function<void()> m_finishArrival;
    // The bubble made for each thread root, by comment id.
    QHash<QString, QPointer<CommentBubble>> m_commentBubbles;
    // Guarded: an item deleted while registered (for instance by an undo
    // command dropped from the history) reads back as null, never dangling.
    QHash<QString, QPointer<QGraphicsObject>> m_itemRegistry;
    // The links a mouse drag has to carry along: those with an end among the
    // dragged items or their descendants, found once per drag.
    QList<QPointer<LinkItem>> m_dragLinks;
    bool m_dragLinksKnown = false;
    QList<TransformCommand::ItemState> m_dragStart;
    // A press on a group's member selects the group; the base release of a
    // click would select the member instead, so the release sets it right.
    QPointer<QGraphicsObject> m_pressedGroup;
    QPointer<QGraphicsObject> m_pressedMember;
};
