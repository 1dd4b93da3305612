// SPDX-License-Identifier: MIT
#pragma once

#include "menus/ImageExporter.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class CanvasScene;
class ContextMenuHost;
class QColor;
class DrawingItem;
struct ExportOptions;
class GroupItem;
class ImageItem;
class NoteItem;
class QAction;
class QGraphicsItem;
class QGraphicsObject;
class QGraphicsScene;
class QGraphicsView;
class QMenu;
class QWidget;

// Builds the board's right-click menus, fresh for every click, from the
// current state of the scene and of the item under the cursor, and carries
// the item actions, the stacking, align and distribute operations, image
// export, palettes and the workspace commands behind them. Holds no state
// but the scene it serves and the host (the window) it was given.
//
// Entries hold guarded pointers to their items: an item deleted, or taken
// off the board, while its menu is open makes its entries do nothing.
// Entries whose command lives in the window (load, open, save, export,
// settings) are shown only while there is a host.
//
// GUI thread only.
class ContextMenuManager : public QObject
{
    Q_OBJECT

public:
    ContextMenuManager(QGraphicsScene *scene, QObject *parent);
    ~ContextMenuManager() override;

    // The window's side of the menus; not owned. The window clears it before
    // it goes.
    void setHost(ContextMenuHost *host) { m_host = host; }
    ContextMenuHost *host() const { return m_host; }

    // Right-click at a global screen position: picks the item under it
    // (through the scene's first view, looking through the selection gizmo),
    // adjusts the selection and runs the menu of the selection, the item's
    // kind or the empty board. A PDF document runs its own menu.
    void showContextMenu(const QPoint &globalPos);

    // Builders: each returns a new menu owned by the caller. The second
    // argument of the image and note menus, when given, becomes the parent.
    QMenu *createMultiSelectionMenu(const QList<QGraphicsItem *> &selection);
    QMenu *createImageMenu(ImageItem *image, QWidget *parent = nullptr);
    QMenu *createNoteMenu(NoteItem *note, QWidget *parent = nullptr);
    QMenu *createDrawingMenu(DrawingItem *drawing);
    QMenu *createGroupMenu(GroupItem *group, const QPoint &globalPos);
    QMenu *createCanvasMenu();
    // Adds the "Set Opacity" submenu for the item to the parent menu.
    QMenu *createOpacityMenu(QGraphicsItem *item, QMenu *parent);
    // Adds the "Stacking Order" submenu to the parent menu. Its entries work
    // on the given items, or on a copy of the selection taken now when the
    // list is empty.
    QMenu *createStackingOrderMenu(QMenu *parent, const QList<QGraphicsItem *> &items = {});
    // Adds the "Export" submenu (all images, or the selected ones) to the
    // parent menu. Only while there is a host: it asks the window.
    QMenu *createExportMenu(QMenu *parent);
    // Add the "Align Selection" and "Distribute Gaps" submenus for the given
    // items, or for a copy of the selection taken now when the list is empty.
    QMenu *createAlignMenu(QMenu *parent, const QList<QGraphicsItem *> &items = {});
    QMenu *createDistributeMenu(QMenu *parent, const QList<QGraphicsItem *> &items = {});

    // Takes the item off the board: undoably "Delete Item" with an undo
    // stack, otherwise it is removed and destroyed at once.
    void deleteItem(QGraphicsItem *item);
    // Copies an image, a note, a drawing or a group (with copies of its
    // members) onto the board's top level, 20 units right of and below where
    // the item stands on the board, looking as it does there, below every
    // ranked top-level item; undoably "Duplicate Item" with an undo stack.
    // Other kinds, and null, are ignored. The selection does not change.
    void duplicateItem(QGraphicsItem *item);
    // Locks or unlocks an image; other kinds are ignored. No undo step.
    void setItemLocked(QGraphicsItem *item, bool locked);
    // Dissolves the selected groups (the group menu is built only for a group
    // that is the whole selection), as one undo step.
    void ungroupContainer(GroupItem *group);
    // Groups the listed items (those still on the board) as the scene's
    // grouping of the selection does, as one undo step; the listed items
    // become the selection first.
    void groupSelection(const QList<QGraphicsItem *> &items);
    // Selects every selectable item of the board and deselects the rest.
    void selectAll();
    // A new empty note, open for typing, under the cursor.
    void addNoteAtCursor();

    // Stacking order (ContextMenuManagerArrange.cpp). The board's top-level
    // items (those without a parent item; links, palettes and comment bubbles
    // included, the gizmo and the selection wheel not) are ranked from the top
    // of the stacking order down, and the item of rank i gets z = 900 - i.
    // Each operation works on the given items, or on the selection when the
    // list is empty: it ranks the board afresh, moves the items in the
    // ranking, writes the z values of the whole ranking and selects the
    // items. A member of a group, or any item under a parent, is ranked the
    // same way among the parent's children instead. No undo step, and the
    // board is not marked modified (saved boards keep no stacking order).
    //
    // The items, highest first, go above every other item; their order
    // among themselves stays.
    void bringToFront(const QList<QGraphicsItem *> &items = {});
    // The items, highest first, go below every other item.
    void sendToBack(const QList<QGraphicsItem *> &items = {});
    // Each item, the highest first, changes places with the one above it.
    void bringForward(const QList<QGraphicsItem *> &items = {});
    // Each item, the lowest first, changes places with the one below it.
    void sendBackward(const QList<QGraphicsItem *> &items = {});
    // The ranking of the top-level items alone, choosing and moving nothing.
    void normalizeStackingOrder();

    // Align and distribute from the menus, as one undo step each ("Align " or
    // "Distribute " and the mode). Align's mode: "left", "center", "right",
    // "top", "middle" or "bottom" (any other does nothing); distribute's:
    // "horizontal", any other word meaning vertical. See
    // CanvasScene::alignItems and CanvasScene::distributeItems.
    void alignItems(const QList<QGraphicsItem *> &items, const QString &mode);
    void distributeItems(const QList<QGraphicsItem *> &items, const QString &mode);

    // Image export and palettes (ContextMenuManagerExport.cpp).
    //
    // Writes the board's images (every image, groups' members included,
    // topmost first; or the selected images) into a folder: asks the host
    // for the naming and format and then for the folder, and reports
    // "Exported %1 images", counting the files written (or "No images found
    // to export"), through the scene's notificationRequested; the pictures
    // that could not be written are named, each with the reason, in a
    // warning of the host. Source files are never replaced, and no picture
    // replaces another's file (see ImageExporter). Nothing without a host but
    // the empty-board message. Pictures still on their way are waited for
    // (a progress dialog, "exportWaitProgress", with a Cancel that exports
    // nothing); the export then ends after this call has returned.
    void exportImages(bool selectedOnly);
    // Shows the image's colour palette under it, creating it (with 8 colours
    // of the image) the first time; a click on a swatch sets the pen colour
    // of new strokes and the window's drawing colour. The palette ends up
    // the only selected item. The palette of a picture still on its way is
    // made once the picture has arrived: its file is not read here.
    void generateColorPalette(ImageItem *image);

    // The workspace commands (ContextMenuManagerWorkspace.cpp). Each asks the
    // host for what it needs, and without a host does nothing and returns
    // false. The save commands return whether the board is now saved: a
    // cancelled prompt or a failure gives false, and a failure is shown as a
    // warning with the board left modified, at its previous path.
    //
    // Imports the chosen image files around the centre of the visible board.
    void loadImages();
    // Opens the chosen board file through the window.
    void openWorkspace();
    // Saves into the board's project; a board in no project goes to Save As.
    bool saveWorkspace();
    // Saves into a new project at the chosen path (".Vesk" is added unless
    // the name ends in it, in any case).
    bool saveWorkspaceAs();
    // Saves into a new project beside the current one, numbered one up
    // (versionUpPath); a board in no project goes to Save As.
    bool saveVersionUp();

    // The path of the next version of a project: "_v" and a number in the
    // file's base name (before its last suffix; a folder's whole name) is
    // counted up, keeping its width ("_v009" gives "_v010", "_v99" "_v100");
    // without one "_v001" is added. A path that exists already is never
    // given: counting goes on to the first free number.
    static QString versionUpPath(const QString &path);

    QGraphicsScene *scene() const { return m_scene; }

Q_SIGNALS:
    // The group menu's "Background Color...", with the group and the global
    // position of the right click. The entry is offered only while this
    // signal is connected.
    void groupColorRequested(GroupItem *group, const QPoint &globalPos);

private:
    CanvasScene *canvasScene() const;
    // Writes the chosen images' pictures (those still on the board) into the folder.
    void writeExport(const QList<QPointer<ImageItem>> &chosen, const ExportOptions &options, const QString &folder);
    // Tells what an export of count pictures wrote, and what it could not.
    void reportExport(const ImageExporter::Result &result, int count, const QString &folder);
    QGraphicsView *firstView() const;
    // Whether the item is on this manager's board.
    bool isOnBoard(const QGraphicsItem *item) const;
    // Connects the action to run with the item while the item is on the
    // board; once it was deleted or taken off the board the action does
    // nothing.
    template <typename Item, typename Run> void onTriggered(QAction *action, Item *item, Run run);
    // Connects the action to a scene operation on the current selection.
    void onTriggeredScene(QAction *action, void (CanvasScene::*operation)());
    QAction *addAction(QMenu *menu, const QString &text, const QString &shortcut = QString());
    void runPdfMenu(QGraphicsItem *pdf, const QPoint &globalPos);
    // The board's path when it belongs to a project the core has open; empty
    // for a board that has to go through Save As.
    QString savedBoardPath() const;
    // Saves the board into the core's project, after creating one at newPath
    // when that is not empty (Vesk::saveProject clears the modified mark).
    bool saveInto(const QString &newPath);
    // The save failed: the user is told why (the core's reason unless given).
    void reportSaveFailure(const QString &path, const QString &reason = QString());
    // Whether a save is under way (it waits for its files with the window
    // answering); the board then says so, and no other save starts.
    bool saveUnderWay() const;
    // The notice of a save that succeeded, with what it left out of the file.
    QString savedNotice(const QString &saved) const;

    // The items of a menu's guarded list that are still on this board.
    QList<QGraphicsItem *> itemsOnBoard(const QList<QPointer<QGraphicsObject>> &items) const;
    // What an item menu's stacking entries move: the selection, or the item
    // alone when it is not selected.
    QList<QGraphicsItem *> stackingItemsFor(QGraphicsItem *item) const;
    QList<QGraphicsItem *> selectionNow() const;
    // A separator and the "Export" submenu, while there is a host.
    void addExportMenu(QMenu *menu);

    // The board's top-level items in the stacking ranking, topmost first.
    QList<QGraphicsItem *> stackingRanking() const;
    enum class StackMove { ToFront, ToBack, Forward, Backward };
    void restack(const QList<QGraphicsItem *> &items, StackMove move);
    // A palette's swatch click: the pen colour and the window's drawing colour.
    void onPaletteColorClicked(const QColor &color);

    QGraphicsScene *m_scene;
    ContextMenuHost *m_host = nullptr;
};
