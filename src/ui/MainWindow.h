// SPDX-License-Identifier: MIT
#pragma once

#include "ui/NoteFormatPreview.h"

#include <QMainWindow>
#include <QModelIndexList>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CanvasScene;
class CanvasView;
class ContextMenuManager;
class CommentSidebar;
class GroupItem;
class HierarchyWindow;
class IconicHintTracker;
class ModernColorPicker;
class NoteChangeWatcher;
class NoteItem;
class QGraphicsItem;
class QTextCharFormat;
class QTimer;
class QUndoStack;
class RecentFilesOverlay;
class SettingsDialog;
class TaskbarButtons;
class TextFormatToolbar;
class ThumbnailButtonBar;
class TopBar;
class TransparentWindowKeyboard;
class Vesk;
class WaitingDialogKeeper;
class WindowMenuHost;

// The program's one top-level window and the place where the board's parts
// meet. Its constructor brings up the process-wide services (crypto, device
// identity, user profile, settings), makes the process-wide undo stack when
// there is none yet, and builds the board scene, the view (the central
// widget) and the application core around them.
//
// The window is frameless: it paints its own one-pixel border, resizes from
// an 8 px band along its edges over any child, and keeps its state (always on
// top, mouse transparency) in its window flags. Its three buttons outside the
// window (mouse transparency, always on top, settings) live on a
// ThumbnailButtonBar: the system tray unless another bar is handed in.
//
// The board is marked modified by every change of the undo stack's index and
// by every edit of a note's text; only opening a project and a save that
// succeeded clear the mark. Opening another project and closing the window
// ask first when the board is modified (Save, Discard, Cancel); Save runs the
// save command (Save As for a board in no project yet), and Cancel, a
// cancelled Save As and a failed save leave everything as it was.
//
// Looks: the "darkMode" and "glassmorphism" settings (glass wins) choose the
// dark, light or glass look. Every change of the settings restyles the
// window once, StyleDebounceMs after the last change of a burst, with the
// values read at that last change: window flags, the board's theme, the
// application's sheet for tool tips and menus, and the window's own sheet.
//
// The board's menus reach the window through its WindowMenuHost; the
// window's Ctrl+O, Ctrl+S, Ctrl+Shift+S, Ctrl+Alt+S and Ctrl+A run the
// menus' workspace commands and select-all. Every prompt and question goes
// through the PromptProvider.
//
// Note editing: while a note is edited, the text-format toolbar floats 10 px
// above it (below it near the top of the board) and follows it when the
// board scrolls or zooms; what the toolbar does goes to the note. The one
// colour picker serves the note's text and highlight colours, the drawing
// toolbar's pen and a group's background; its dynamic property "pickType"
// ("text", "background", "drawing", "group_background") says which, and
// nothing changes until its Apply.
//
// Keys the board leaves unaccepted reach keyPressEvent through Qt's normal
// propagation: Alt+1, Alt+2, Alt+3 pick the dark, light and glass themes,
// Ctrl+T toggles mouse transparency, Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y
// redo, and Space fits the view to the selection or, without one, to the
// visible board.
//
// GUI thread only.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The window's first size, where the screen's free area holds it.
    static constexpr int DefaultWidth = 1280;
    static constexpr int DefaultHeight = 720;
    // The least height the window can be given (its width is the top bar's).
    static constexpr int MinimumHeight = 120;
    // After the first show, before the command-line project is opened.
    static constexpr int PendingFileDelayMs = 100;
    // After the first show of the process, once the command-line project is open.
    static constexpr int WelcomeDelayMs = 200;
    // Focusing an item from the hierarchy leaves this much board around it.
    static constexpr double FocusMargin = 100.0;
    // Fitting leaves this share of the fitted rectangle free on every side.
    static constexpr double FitMargin = 0.1;
    // A burst of settings changes is restyled once, this long after its last.
    static constexpr int StyleDebounceMs = 100;
    // How long the first-run greeting stays at the bottom of the window.
    static constexpr int GreetingMs = 5000;

    // thumbnailBar: the bar for the three outside buttons, taken over by the
    // window; null gives the system-tray bar.
    explicit MainWindow(QWidget *parent = nullptr, ThumbnailButtonBar *thumbnailBar = nullptr);
    ~MainWindow() override;

    // The project to open once the window has been shown; a relative path is
    // taken relative to the current folder now. Only the first show opens it.
    void setPendingFile(const QString &path);
    QString pendingFile() const { return m_pendingFile; }

    // Opens a project file or folder into the board. The project is read
    // first, off the GUI thread with the window answering meanwhile (the
    // board on screen stays usable until the new one is ready); a later open
    // replaces one still reading. A missing path, or a project that does not
    // open or does not answer, is logged and reported to the user with the
    // reason, and leaves the board as it was. Once the project is read, a
    // modified board is offered for saving. On success the board shows the
    // project unmodified, without undo history, and the project leads the
    // recent files. While a save waits for its files nothing is opened (the
    // board says so).
    void loadFile(const QString &path);

    Vesk *core() const { return m_core.get(); }
    CanvasScene *scene() const { return m_scene; }
    CanvasView *view() const { return m_view; }
    TaskbarButtons *taskbarButtons() const { return m_taskbarButtons; }
    TopBar *topBar() const;
    HierarchyWindow *hierarchyWindow() const;
    // Null until recent files were first shown.
    RecentFilesOverlay *recentFilesOverlay() const { return m_recentFilesOverlay; }

    // Browse on the empty board: asks for files ("Import or Open"). The first
    // chosen project is opened and everything else ignored; without a
    // project, the chosen files are imported as one step in the middle of
    // the visible board.
    void importOrOpen();
    // What Browse does with the chosen paths: the first project among them
    // (".Vesk" in any letter case) is opened and the rest ignored; without
    // one, all are imported as one undo step in the middle of the visible
    // board. Nothing for an empty list.
    void openOrImport(const QStringList &paths);

    // The first-run welcome: while the profile has no name of the user's
    // own, asks for one; the answer (trimmed) becomes the profile's user name
    // and the device name, and the status bar greets the user. Runs once per
    // process, a moment after the first show of a main window.
    void showWelcomeIfNeeded();

    // Ctrl+J: hides the hierarchy panel, or rebuilds and shows it.
    void toggleHierarchy();
    // The board changed its items: the panel rebuilds once this event-loop
    // turn (or when next shown).
    void refreshHierarchy();
    // The board's selection into the panel, and the panel's onto the board.
    void syncHierarchySelection();
    void applyHierarchySelection(const QModelIndexList &selected);
    // Fits the view around the item with FocusMargin and selects only it.
    void focusHierarchyItem(QGraphicsItem *item);
    WindowMenuHost *menuHost() const { return m_menuHost.get(); }
    // How many restyles have run so far.
    int restyleCount() const { return m_restyleCount; }
    // Runs the "Collaborate" dialog (share links) for the core, modally;
    // nothing without a core. The top bar's share button leads here.
    void openCollaborationDialog();
    // Runs the settings dialog, modally, until it is closed; while one is
    // open another request brings it to the front instead. The Ctrl+,
    // shortcut, the outside Settings button, the board's menu and the title
    // strip's settings button open it.
    void openSettingsDialog();

    // A new, empty note open for typing: under the cursor when the cursor is
    // over the board, else in the middle of the visible board.
    void addNoteAtCursor();
    // Space: fits the view around the selection, or without one around every
    // visible item of the board, with a margin of FitMargin on each side.
    // Nothing to fit leaves the view as it is.
    void fitView();

    void toggleMaximized();
    // Puts the window on top of others, or lets it go behind them again; the
    // top bar's pin follows.
    void setPinnedOnTop(bool pinned);
    // The top bar's pin: whether the user wants the window kept on top.
    bool isPinned() const;
    // A drag of the title strip or the board: moves the window by the
    // delta. A maximised window is first dragged past a click's slop; it
    // then takes its normal size under the pointer, as with a title bar.
    void moveWindowBy(const QPoint &delta);
    // Where the window first opens on a screen with this free area: at
    // DefaultWidth x DefaultHeight where that fits (the position is left to
    // the window manager), else ScreenFit::RoomShare of the free area, centred.
    static QRect initialGeometry(const QRect &available);
    CommentSidebar *commentSidebar() const;

    // The comment sidebar's wiring. The list is rebuilt at most once per
    // turn of the event loop, however many comments arrive or leave at once
    // (a board's load adds thousands); opening a thread from the board
    // rebuilds it at once.
    //
    // A comment arrived: the sidebar is refilled.
    void onCommentAdded(const QString &id);
    // A bubble was clicked or a thread created on the board: the sidebar is
    // refilled, shown and focused on the thread.
    void onCommentSelected(const QString &commentId);
    // "Delete Entire Thread" in the sidebar: the thread goes, without undo.
    void onCommentDeleteRequested(const QString &id);
    // A thread, or a reply, left the board (deleted, or its creation undone):
    // its bubble goes with it, the sidebar is refilled and the board is
    // marked modified.
    void onCommentRemoved(const QString &id);
    // A thread row was renamed: a different title is stored and marks the
    // board modified. A title too long to save is refused with a message.
    void onThreadTitleChanged(const QString &id, const QString &newTitle);
    // A row was clicked: the view centres on the thread's bubble and selects
    // it. Replies have no bubble of their own.
    void onJumpToCanvas(const QString &id);
    // "SEND": a reply to the comment, pinned where its parent is, or a new
    // thread on the board at (0, 0) when there is no such comment (nothing
    // picked, or it was deleted meanwhile). Applied without undo; marks the
    // board modified. A reply too long to save is refused with a message and
    // stays in the box.
    void onReplyRequested(const QString &parentId, const QString &content);
    void onHoverAtTop(bool atTop);
    void updateTopBarGeometry();

    // Frameless, without a drop shadow, on top when in glass mode or pinned,
    // translucent exactly in glass mode. The outside buttons are put back a
    // moment after the flags changed, and their tips follow at once. A
    // change of translucency is made with a new native window, from the
    // event loop (its surface's alpha channel is chosen only when it is made).
    void updateWindowFlags();

    // The actions of the outside buttons. Mouse transparency is only turned
    // on while the outside buttons are shown (once a click passed through to
    // another window, which takes the keyboard, they are the only way back;
    // until then Ctrl+T is too), and not while a dialog waits on the window:
    // the click-through window would stand over it. A dialog that comes to
    // wait while it is on turns it off.
    void toggleMouseTransparency();
    void toggleAlwaysOnTop(bool wasOnTop);

    // Where the comment sidebar docks in a window of this size: the right
    // 300 px below the top 40 px.
    static QRect commentSidebarGeometry(const QSize &windowSize);

    // Places the text toolbar over the note (above it, or below it when it
    // would come too close to the board's top edge), shows it and loads the
    // note's format into it, with the size as the board shows it (point size
    // times the note's scale). The note becomes the edited note. Null is
    // ignored.
    void showTextToolbarForNote(NoteItem *note);
    // Hides the text toolbar and forgets the edited note; a preview still on
    // the note is taken back. The colour picker stays as it is.
    void hideTextToolbar();
    TextFormatToolbar *textToolbar() const { return m_textToolbar; }
    ModernColorPicker *colorPicker() const { return m_colorPicker; }
    NoteItem *editedNote() const;

private Q_SLOTS:
    // Reads the look settings now and restyles with them StyleDebounceMs
    // later, replacing a restyle still pending.
    void updateApplicationStyle();
    void showRecentFiles();
    void onRecentFileSelected(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Back from maximised: within the screen's free area.
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void createShortcuts();
    // The restyle itself: flags, the board's theme, the sheets.
    void applyStyleSheets(bool dark, bool glass);
    ContextMenuManager *menus() const;
    void markBoardModified();
    // Asks whether to save a modified board before it is closed or replaced;
    // true when the caller may go on (nothing to ask, Discard, or Save that
    // succeeded).
    // Whether to go on; saved (when given) tells whether the board was
    // saved on the way.
    bool settleUnsavedChanges(bool *saved = nullptr);
    // Tells the user that the project at the path did not open, and why.
    void reportOpenFailure(const QString &path, const QString &reason);
    // loadFile; from the recent list, a project that went away is offered
    // for removal from the list instead.
    void openBoard(const QString &path, bool fromRecentList);
    // The board of the open numbered opening is whole: the panels list it
    // and the notice tells it is loaded (or why it was cut short); later
    // when it became whole after the open returned (the panels list anew).
    void boardArrived(quint64 opening, bool later);
    // Asks whether the recent list's row of a project that went away goes.
    void offerRecentRemoval(const QString &path);
    // Says on the board that nothing else starts while a save waits.
    void tellSaveUnderWay(const QString &what);
    void setMouseTransparent(bool transparent);
    // Moves and shrinks a window in its normal state within its screen's
    // free area, which may have shrunk since it was placed (a monitor
    // unplugged, a resolution or a panel changed).
    void keepWithinScreen();
    void watchScreen(QScreen *screen);
    // A short notice where the user looks: on the dialog waiting in front
    // of the window, else on the board.
    void showNotice(const QString &message);
    // Shows the message in a strip at the bottom for GreetingMs; the strip
    // goes with the message.
    void greet(const QString &message);
    // Makes the window's native window anew (hidden, dropped, given the
    // window-flag rule, shown again) from the event loop, for what the
    // desktop fixes only when a native window is made: the alpha channel of
    // its surface, and on X11 the region that takes input.
    void scheduleNativeWindowRebuild();
    void rebuildNativeWindow();
    // The same at once, in the state the window has at this moment (shown or
    // not, minimised, maximised); changeFlags, when given, changes the flags
    // while the window is hidden, before the window-flag rule is applied.
    // A window that leaves the window manager's care (X11BypassWindowManagerHint)
    // is shown over what it covered, without a state; when it comes back it
    // takes the state and normal place it had before.
    void remakeNativeWindow(const std::function<void()> &changeFlags);
    // Sets or clears one window flag; a shown window is shown again (a
    // change of flags hides it) in the state it has now, with a new native
    // window where the old one would come back minimised.
    void setWindowFlagShown(Qt::WindowType flag, bool on);
    bool hasNativeWindow() const;
    // The first size and place, on the screen the window opens on.
    void placeOnScreen();
    // Leaves maximised at the normal size, placed under the pointer so that
    // the point pressed keeps its place along the window's width (in
    // proportion) and its depth into it.
    void restoreUnderPointer(const QPoint &pointer, const QPoint &pressed);
    // The comment sidebar in front of the board, or behind it while the
    // hierarchy panel (which docks at the same edge) is shown.
    void stackCommentSidebar();
    void scheduleCommentRefill();
    void refillCommentSidebar();

    // Note editing and colour routing.
    void setupNoteEditing();
    void stopNoteEditing();
    void replaceTextToolbar();
    void onFocusItemChanged(QGraphicsItem *newFocus, QGraphicsItem *oldFocus, Qt::FocusReason reason);
    void onSelectionChangedForToolbar();
    // Whether the object or one of its parents is the text toolbar, the
    // colour picker, or an open list or menu.
    bool isSupportChain(QObject *start) const;
    // The edited note's format as the board shows it: the format of the text
    // a choice would act on (the first selected character; at a caret, the
    // character before it, or after it at the start of a line), over the
    // note's own font, the size multiplied by the note's scale as a choice
    // of size divides it out again.
    QTextCharFormat displayedFormat(NoteItem *note) const;
    // Shows the edited note's format in the visible text toolbar again (the
    // caret or the selection moved).
    void refreshTextToolbarFormat();
    void openColorPicker(const QString &pickType, const QColor &start, const QPoint &pos);
    void openPickerForText();
    void openPickerForBackground();
    void openPickerForDrawing();
    void openPickerForGroup(GroupItem *group, const QPoint &globalPos);
    void applyPickedColor(const QColor &color);
    // The glass look is painted while this is set.
    bool m_glassMode = false;
    CanvasView *m_view = nullptr;
    CanvasScene *m_scene = nullptr;
    // The title strip shown while the pointer is at the top of the board,
    // and the comment sidebar docked at the right; either may be absent.
    QPointer<TopBar> m_topBar;
    QPointer<CommentSidebar> m_commentSidebar;
    // A child of the view's viewport.
    QPointer<HierarchyWindow> m_hierarchy;
    // Set while the panel's selection is put on the board, so that the
    // board's selection changes it makes are not copied back.
    bool m_applyingHierarchySelection = false;
    RecentFilesOverlay *m_recentFilesOverlay = nullptr;
    std::unique_ptr<Vesk> m_core;
    QString m_pendingFile;
    // Counts the opens asked for: an open still reading when a later one is
    // asked for gives way to it.
    quint64 m_openings = 0;
    // Set once a close went through: an open still reading then stops.
    bool m_closed = false;
    // Opens under way, and whether the first-run welcome waits for them.
    int m_opening = 0;
    bool m_welcomeAfterOpen = false;
    // The undo stack this window made (and so owns), when it made one.
    QPointer<QUndoStack> m_ownUndoStack;
    NoteChangeWatcher *m_noteWatcher = nullptr;
    TaskbarButtons *m_taskbarButtons = nullptr;
    QTimer *m_styleTimer = nullptr;
    int m_restyleCount = 0;
    bool m_nativeRebuildPending = false;
    // Back from maximised, the size it returns to not yet fitted: the window
    // manager may tell that size after it told the state.
    bool m_fitOnRestoredSize = false;
    // How far a drag of the maximised window went since its press.
    QPoint m_wholeScreenDrag;
    // While the window stands outside the window manager's care (mouse
    // transparency on X11): the state and normal place it goes back to.
    struct ManagedPlacement
    {
        Qt::WindowStates states;
        QRect normal;
    };
    std::optional<ManagedPlacement> m_managedPlacement;
    IconicHintTracker *m_iconicHint = nullptr;
    // The welcome, the settings and the other dialogs modal to the window.
    WaitingDialogKeeper *m_waitingDialogs = nullptr;
    // The comment added last, until the event loop turns or one is picked.
    QString m_startedThreadId;
    // Its keys while the pointer passes through it.
    TransparentWindowKeyboard *m_transparentKeys = nullptr;
    bool m_viewRequestsConnected = false;
    std::unique_ptr<WindowMenuHost> m_menuHost;
    // Runs one sidebar refill at the next turn of the event loop.
    QTimer *m_commentRefillTimer = nullptr;
    // Children of the view's viewport, both hidden at first.
    TextFormatToolbar *m_textToolbar = nullptr;
    ModernColorPicker *m_colorPicker = nullptr;
    // The note the text toolbar serves; set only by showTextToolbarForNote,
    // cleared only by hideTextToolbar.
    QPointer<NoteItem> m_editedNote;
    // The group whose background the picker was last opened for.
    QPointer<GroupItem> m_colorTargetGroup;
    NoteFormatPreview m_formatPreview;
    // The settings dialog while it runs.
    QPointer<SettingsDialog> m_settingsDialog;
};
