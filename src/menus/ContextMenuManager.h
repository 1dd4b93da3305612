// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

class DrawingItem;
class GroupItem;
class ImageItem;
class NoteItem;
class QGraphicsItem;
class QGraphicsScene;
class QMenu;
class QWidget;

// Builds the board's right-click menus, fresh for every click, from the
// current state of the scene and of the item under the cursor, and carries
// the item actions behind them. Holds no state but the scene it serves.
// The menus offer the actions that exist so far: delete, duplicate, lock,
// the image edits, opacity, select-all and (on a board scene) the masks of a
// multi-selection.
class ContextMenuManager : public QObject
{
    Q_OBJECT

public:
    ContextMenuManager(QGraphicsScene *scene, QObject *parent);
    ~ContextMenuManager() override;

    // Right-click at a global screen position: picks the item under it
    // (through the scene's first view), adjusts the selection and runs the
    // menu of the selection, the item's kind or the empty board.
    void showContextMenu(const QPoint &globalPos);

    // Builders: each returns a new menu owned by the caller. The second
    // argument of the image and note menus, when given, becomes the parent.
    QMenu *createMultiSelectionMenu(const QList<QGraphicsItem *> &selection);
    QMenu *createImageMenu(ImageItem *image, QWidget *parent = nullptr);
    QMenu *createNoteMenu(NoteItem *note, QWidget *parent = nullptr);
    QMenu *createDrawingMenu(DrawingItem *drawing);
    QMenu *createGroupMenu(GroupItem *group, const QPoint &globalPos);
    QMenu *createCanvasMenu();
    QMenu *createOpacityMenu(QGraphicsItem *item, QMenu *parent);

    // Takes the item off the board: undoably "Delete Item" with an undo
    // stack, otherwise it is removed and destroyed at once.
    void deleteItem(QGraphicsItem *item);
    // Copies an image or a note 20 units right of and below it, below every
    // ranked top-level item, undoably "Duplicate Item" with an undo stack.
    // Other kinds, and null, are ignored. The selection does not change.
    void duplicateItem(QGraphicsItem *item);
    // Locks or unlocks an image; other kinds are ignored. No undo step.
    void setItemLocked(QGraphicsItem *item, bool locked);

    QGraphicsScene *scene() const { return m_scene; }

Q_SIGNALS:
    void groupColorRequested(GroupItem *group, const QPoint &globalPos);

private:
    // The item menus' first two actions: delete the item (shortcut Delete)
    // and duplicate it.
    void addItemActions(QMenu *menu, QGraphicsItem *item, const QString &deleteText, const QString &duplicateText);

    QGraphicsScene *m_scene;
};
