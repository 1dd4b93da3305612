// SPDX-License-Identifier: MIT
#pragma once

#include "items/ItemTypes.h"

#include <QGraphicsObject>
#include <QGraphicsView>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

class CanvasBackground;
class CanvasScene;
class DrawingToolbar;
class FileImport;
class ImageFetcher;
class ImageItem;
class NoteItem;
class OnboardingScreen;
class QGraphicsItem;
class QImage;
class QMimeData;
class QTimer;
class ShortcutHelper;
class ShortcutNotification;
class SidebarToolbar;

// The board's view: it shows the CanvasScene inside the frameless window and
// runs the board's 32 ms animation clock (scene advance and a full repaint).
// The clock runs only while there is something to animate: from any change
// of the scene (a flash and a pulsing placeholder change their items on every
// step, so they keep it going) until a tick finds that nothing changed since
// the one before, while the background lattice shows and while the
// selection's sweep is drawn. The tick after the last change lets links catch
// up with ends that moved, resized or left the board. A tick in which only
// the sweep moves advances the gizmo alone, which repaints its own stretches
// of the outlines: its cost does not grow with what lies under the frame. An
// idle board is not repainted at all.
//
// Pointer: the wheel zooms by 1.15 per step around the cursor (the scene
// rectangle only ever grows to follow); the middle button pans; the right
// button moves the whole window (windowMoveRequested) and, when it was
// released within 5 px (Manhattan) of its press, opens the context menu at
// the release. That release is the only way a mouse opens a board menu: the
// context-menu events that this platform sends during the press are dropped,
// so one right click opens exactly one menu and no drag outlives a popup.
// Ctrl+Alt+Shift with a left drag changes the opacity of the selection
// (400 px = 1, bounded to 0.01..1, not undoable).
//
// Keys: in draw mode D, E and Q pick the pencil, the eraser and leave draw
// mode, [ and ] are swallowed; with a selection Q, W, E, R set the transform
// mode; Ctrl+V pastes and Ctrl+Shift+V fetches the clipboard's address. A
// note being edited keeps all of these. While an import asked for does not
// stand on the board yet, a key waits for it (whenPlaced), and so does the
// menu of a right click. Everything else
// goes to the scene;
// what the scene leaves unaccepted stays unaccepted, and Qt hands it on to
// the parent widgets (the main window's keyPressEvent). The view never calls
// the main window itself.
//
// Paste and drop: local files are imported (importAssets), web addresses
// become placeholders that the image fetcher fills, a pasted picture becomes
// an image item (one encoded elsewhere stands at once as a placeholder of its
// size, with its undo step, until it is decoded), other pasted text a note. A placeholder whose fetch fails is
// taken off the board again and the reason shown as a notification.
//
// Overlays: the drawing toolbar (top right, in draw mode), the sliding tool
// sidebar (left edge), the onboarding screen (while the board has no
// content), the notification toast and the shortcut list.
//
// Background (CanvasBackground): the theme's fill, the logo watermark and the
// lattice of marks. The lattice is active on an empty board whenever the
// cursor moves over it (it glows around the cursor), and on a board with
// content only while the left button drags a selection (it glows around the
// selected items). Its fade timer (16 ms) raises the strength by 0.1 a step
// while active and lowers it by 0.05 otherwise, also once the cursor leaves
// the view, and stops at 0.
//
// Without a scene, or with a scene that is not a CanvasScene, the
// board-dependent steps are skipped. GUI thread only.
class CanvasView : public QGraphicsView
{
    Q_OBJECT

public:
    static constexpr double ZoomStep = 1.15;
    static constexpr double StartZoom = 0.2;
    static constexpr int AnimationMs = 32;
    static constexpr int FadeMs = 16;
    static constexpr int OnboardingDelayMs = 150;
    static constexpr int ClickSlop = 5;
    static constexpr double OpacityDragPixels = 400.0;

    explicit CanvasView(QWidget *parent = nullptr);
    ~CanvasView() override;

    // Shows the scene; a CanvasScene is also wired to the drawing toolbar,
    // the onboarding check, the notification and the shortcut list. Call once.
    void setCanvasScene(CanvasScene *scene);

    // A BoardTheme (any other value is dark).
    void setTheme(int theme);
    int theme() const { return m_theme; }

    void layoutOverlays();
    // Runs the onboarding check 150 ms after the last call.
    void scheduleOnboardingCheck();
    // While something covers the whole board (the recent sessions), the
    // onboarding screen stays hidden: it would show through.
    void setOnboardingCovered(bool covered);
    // Grows the scene rectangle to hold the items and the visible area with a
    // wide margin; never shrinks it.
    void growSceneRect();

    // Imports local files as one undoable step ("Import Assets"): one item
    // per file (SVG item, PDF item or image item by suffix), laid out in a
    // grid of ceil(sqrt(n)) columns with 20 units between items, centred on
    // scenePos, stacked below the existing items, and selected (FileImport).
    // The pictures' sizes are read on the thread pool first, so the items
    // come after the call returns: at once at their places, with their undo
    // step, each picture still being decoded as a placeholder until it
    // arrives. Imports come in the order asked for, each once the one
    // before stands on the board; an import waits for its pictures' headers
    // a second at most (FileImport::HeaderWaitMs).
    void importAssets(const QStringList &files, const QPointF &scenePos);
    // Imports not yet placed, or whose pictures are still being decoded, and
    // steps waiting behind them.
    int pendingPlacements() const { return int(m_pendingPlacements.size()); }
    // Runs step once every import asked for before it stands on the board
    // with its undo step: at once when none waits for its headers. Every
    // input that changes the board goes through here (the board's keys, the
    // window's, a paste), so that it acts on the board the user sees coming:
    // a second at most after it was asked for.
    void whenPlaced(std::function<void()> step);
    // Whether an import asked for does not stand on the board yet.
    bool waitsForPlacement() const;
    // Returns once every import asked for stands on the board with its undo
    // step (and what waited behind them has run): a second at most, since
    // an import stops waiting for its headers then, its pictures whose
    // headers have not come standing as placeholders of the default size.
    // A close, or the open of another board, finds them there, to save them
    // or to let them go with the board.
    void placeWaiting();
    // While imports or pasted pictures wait, or the board's pictures are
    // still being decoded (an import, a board just opened), the application
    // shows the busy cursor: the board stays usable meanwhile.
    bool showsBusyCursor() const { return m_busyCursorShown; }

    DrawingToolbar *drawingToolbar() const { return m_drawingToolbar; }
    SidebarToolbar *sidebarToolbar() const { return m_sidebarToolbar; }
    OnboardingScreen *onboardingScreen() const { return m_onboardingScreen; }
    ShortcutNotification *shortcutNotification() const { return m_shortcutNotification; }
    ShortcutHelper *shortcutHelper() const { return m_shortcutHelper; }
    ImageFetcher *imageFetcher() const { return m_imageFetcher; }

    // Set by the onboarding check: a visible board item or SVG item exists.
    bool hasContent() const { return m_hasContent; }
    // The background lattice's strength (0..1) and whether it fades in.
    float hoverAlpha() const { return m_hoverAlpha; }
    bool isHovering() const { return m_isHovering; }
    bool isWindowDragging() const { return m_isWindowDragging; }

Q_SIGNALS:
    // On every plain mouse move: whether the cursor is within 50 px of the top.
    void hoverAtTop(bool atTop);
    void browseRequested();
    void recentRequested();
    // The window should move by delta (global pixels) during a right drag.
    void windowMoveRequested(const QPoint &delta);
    // After a wheel zoom, a scroll and a resize.
    void viewportTransformChanged();

public Q_SLOTS:
    void performOnboardingVisibilityCheck();
    void showNotification(const QString &message);
    void showShortcutHelper(const QStringList &shortcuts);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void drawBackground(QPainter *painter, const QRectF &rect) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    // The key event again once the imports asked for before it are placed.
    void deferKey(QKeyEvent *event);
    // The view's key table and its actions (CanvasView.cpp).
    friend class ViewKeyMap;

    CanvasScene *canvasScene() const;
    void keepViewportOpaque();
    NoteItem *editingNote() const;
    void onAnimationTick();
    // Starts the animation clock unless it runs; it ticks at least once more.
    void runAnimation();
    void onFadeStep();
    void dispatchTool(const QString &toolId);
    void pasteFromClipboard();
    // The URLs of pasted or dropped data: local files are imported together,
    // every other address is fetched into a placeholder, all at scenePos.
    void takeUrls(const QMimeData *data, const QPointF &scenePos);
    QPointF cursorScenePos() const;
    void fetchIntoPlaceholder(const QString &urlText, const QPointF &scenePos);
    void onFetchFailed(const QString &error, ImageItem *placeholder);
    void onPlaceholderFilled(ImageItem *placeholder);
    // Runs place once the import (if any) is ready and everything queued
    // before has placed; an import's entry stays until its pictures have
    // arrived.
    void queueStep(std::function<void()> place, FileImport *import);
    void placeReady();
    void placeReadySteps();
    void updateBusyCursor();
    void placePastedPicture(const QPixmap &pixmap, const QPointF &point);
    // Puts a pasted picture's item on the board, centred on the point and
    // selected, as one "Paste Image" step.
    void placePasted(ImageItem *item, const QPointF &point);
    void pasteEncodedPicture(const QByteArray &encoded, const QPointF &point);
    void endWindowDrag();
    // The board's menu for a right click at the viewport's point at.
    void openBoardMenu(QPoint at, QPoint global, Qt::KeyboardModifiers modifiers);

    bool m_isPanning = false;
    QPoint m_lastPanPos;
    double m_zoomFactor = ZoomStep;
    bool m_isWindowDragging = false;
    QPoint m_lastGlobalPos;
    bool m_windowDragMoved = false;
    QPoint m_dragStartGlobalPos;
    QTimer *m_animationTimer = nullptr;
    float m_animationTime = 0.0f;
    // The scene changed (or an animation began) since the last tick.
    bool m_animationPending = false;
    QTimer *m_fadeTimer = nullptr;
    float m_hoverAlpha = 0.0f;
    bool m_isHovering = false;
    QPointF m_lastCursorScenePos;
    int m_theme = BoardTheme::Dark;
    DrawingToolbar *m_drawingToolbar = nullptr;
    SidebarToolbar *m_sidebarToolbar = nullptr;
    OnboardingScreen *m_onboardingScreen = nullptr;
    bool m_hasContent = false;
    // Set by the first show: later shows keep the board where it was.
    bool m_shownOnce = false;
    bool m_onboardingCovered = false;
    bool m_isOpacityDragging = false;
    QPoint m_opacityDragStart;
    // Guarded: an item deleted during the drag is skipped.
    QList<QPair<QPointer<QGraphicsObject>, double>> m_originalOpacities;
    ImageFetcher *m_imageFetcher = nullptr;
    ShortcutNotification *m_shortcutNotification = nullptr;
    ShortcutHelper *m_shortcutHelper = nullptr;
    QTimer *m_onboardingTimer = nullptr;
    // The background pass: fill, watermark and lattice (with the logo renderer).
    std::unique_ptr<CanvasBackground> m_background;
    struct PendingPlacement
    {
        std::function<void()> place;
        QPointer<FileImport> import;
        bool started = false;
    };
    std::deque<PendingPlacement> m_pendingPlacements;
    bool m_placing = false;
    bool m_placeAgain = false;
    // A key put off behind an import is being handed on.
    bool m_keyTakesItsTurn = false;
    bool m_busyCursorShown = false;
};
