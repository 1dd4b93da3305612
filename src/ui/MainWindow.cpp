// SPDX-License-Identifier: MIT
#include "ui/MainWindow.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/SelectionWheel.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentBubble.h"
#include "comments/CommentManager.h"
#include "comments/DeleteCommentOperation.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"
#include "menus/ContextMenuManager.h"
#include "platform/Logging.h"
#include "project/ArchiveManager.h"
#include "project/Vesk.h"
#include "settings/CryptoUtils.h"
#include "settings/DeviceIdentity.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/ApplicationStyleSheets.h"
#include "ui/CollaborationDialog.h"
#include "ui/CommentSidebar.h"
#include "ui/FramelessResizeFilter.h"
#include "ui/HierarchyTreeView.h"
#include "ui/HierarchyWindow.h"
#include "ui/IconicHintTracker.h"
#include "ui/NoteChangeWatcher.h"
#include "ui/OnboardingDialog.h"
#include "ui/PromptProvider.h"
#include "ui/RecentFilesOverlay.h"
#include "ui/ScreenFit.h"
#include "ui/ShortcutNotification.h"
#include "ui/TaskbarButtons.h"
#include "ui/TopBar.h"
#include "ui/TransparentWindowKeyboard.h"
#include "ui/TrayThumbnailButtonBar.h"
#include "ui/WaitingDialogKeeper.h"
#include "ui/WindowBorderPainter.h"
#include "ui/WindowFlagRule.h"
#include "ui/WindowMenuHost.h"
#include "ui/panels/SettingsDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QUndoStack>
#include <QUuid>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

// Set by the first show of any main window: the welcome runs once per process.
bool s_firstShowSeen = false;

QString windowAbsolutePath(const QString &path) { return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath(); }

QString windowIconPath()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/res/logo.ico");
    return QFile::exists(beside) ? beside : QStringLiteral("src/res/logo.ico");
}

// Items that belong to the board's content: the gizmo and the selection
// wheel (with their handles) are tools, and hidden items show nothing.
bool isVisibleBoardItem(const QGraphicsItem *item, const CanvasScene *scene)
{
    if (!item->isVisible())
        return false;
    for (const QGraphicsItem *walk = item; walk; walk = walk->parentItem()) {
        if (walk->type() == ItemType::SelectionGizmo || walk == scene->selectionWheel())
            return false;
    }
    return true;
}

// Finishes a board still being opened before a press or a drop anywhere in
// the window (the board, its toolbars and panels) acts on it: the user acts
// on the whole board, never on the part of it that has arrived so far.
class PressFinishesBoard : public QObject
{
public:
    PressFinishesBoard(QWidget *window, CanvasScene *scene)
        : QObject(window)
        , m_window(window)
        , m_scene(scene)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::Drop) && m_scene
            && m_scene->isArriving()) {
            const auto *widget = qobject_cast<const QWidget *>(watched);
            if (widget && widget->window() == m_window)
                m_scene->completeBoard();
        }
        return false;
    }

private:
    QWidget *m_window;
    QPointer<CanvasScene> m_scene;
};

} // namespace

MainWindow::MainWindow(QWidget *parent, ThumbnailButtonBar *thumbnailBar)
    : QMainWindow(parent)
{
    // The process-wide services first: everything below reads them.
    CryptoUtils::init();
    DeviceIdentity::instance()->initialize();
    IdentityManager::instance()->initialize();
    SettingsManager::instance()->load();

    if (!globalUndoStack()) {
        m_ownUndoStack = new QUndoStack(this);
        setGlobalUndoStack(m_ownUndoStack);
    }
    connect(globalUndoStack(), &QUndoStack::indexChanged, this, &MainWindow::markBoardModified);

    setWindowTitle(QStringLiteral("Vesk"));
    setWindowIcon(QIcon(windowIconPath()));
    placeOnScreen();
    // A screen that shrinks, or goes, brings the window back within the free area.
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *each : screens)
        watchScreen(each);
    connect(qApp, &QGuiApplication::screenAdded, this, &MainWindow::watchScreen);
    connect(qApp, &QGuiApplication::screenRemoved, this,
        [this] { QTimer::singleShot(0, this, &MainWindow::keepWithinScreen); });
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setProperty("isGlassMode", false);

    m_scene = new CanvasScene(this);
    m_view = new CanvasView(this);
    m_view->setCanvasScene(m_scene);
    setCentralWidget(m_view);

    m_topBar = new TopBar(this);
    m_topBar->setPinned(windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    m_topBar->hide();
    // No smaller than keeps the top bar's buttons (and a strip of the board
    // under it): a window resized smaller could not be used or closed.
    setMinimumSize(m_topBar->widthForAllButtons() + 2, MinimumHeight);

    m_core = std::unique_ptr<Vesk>(new Vesk(this));
    m_core->setScene(m_scene);
    m_core->startNetwork();

    m_commentSidebar = new CommentSidebar(this);
    m_commentSidebar->setGeometry(commentSidebarGeometry(size()));
    m_commentSidebar->hide();
    m_commentRefillTimer = new QTimer(this);
    m_commentRefillTimer->setSingleShot(true);
    m_commentRefillTimer->setInterval(0);
    connect(m_commentRefillTimer, &QTimer::timeout, this, &MainWindow::refillCommentSidebar);

    connect(m_view, &CanvasView::windowMoveRequested, this, &MainWindow::moveWindowBy);
    connect(m_view, &CanvasView::hoverAtTop, this, &MainWindow::onHoverAtTop);
    // After the scene's own connection: a new thread has its bubble first.
    connect(m_scene->commentManager(), &CommentManager::commentAdded, this, &MainWindow::onCommentAdded);
    connect(m_scene, &CanvasScene::commentSelected, this, &MainWindow::onCommentSelected);
    connect(m_commentSidebar, &CommentSidebar::deleteRequested, this, &MainWindow::onCommentDeleteRequested);
    connect(m_scene->commentManager(), &CommentManager::commentRemoved, this, &MainWindow::onCommentRemoved);
    connect(m_commentSidebar, &CommentSidebar::threadTitleChanged, this, &MainWindow::onThreadTitleChanged);
    connect(m_commentSidebar, &CommentSidebar::jumpToCanvas, this, &MainWindow::onJumpToCanvas);
    connect(m_commentSidebar, &CommentSidebar::replyRequested, this, &MainWindow::onReplyRequested);
    // The settings and share buttons appear once their commands exist and
    // connect to them.
    connect(m_topBar, &TopBar::closeRequested, this, &QWidget::close);
    connect(m_topBar, &TopBar::minimizeRequested, this, &QWidget::showMinimized);
    connect(m_topBar, &TopBar::maximizeRequested, this, &MainWindow::toggleMaximized);
    connect(m_topBar, &TopBar::pinToggled, this, &MainWindow::setPinnedOnTop);
    connect(m_topBar, &TopBar::dragRequested, this, &MainWindow::moveWindowBy);
    // Its presses start the drags a maximised window follows.
    m_topBar->installEventFilter(this);
    connect(m_topBar, &TopBar::shareRequested, this, &MainWindow::openCollaborationDialog);
    connect(m_topBar, &TopBar::settingsRequested, this, &MainWindow::openSettingsDialog);

    // The first restyle follows a moment after construction.
    m_styleTimer = new QTimer(this);
    m_styleTimer->setObjectName(QStringLiteral("styleTimer"));
    m_styleTimer->setSingleShot(true);
    connect(SettingsManager::instance(), &SettingsManager::settingsChanged, this, &MainWindow::updateApplicationStyle);
    updateApplicationStyle();

    m_hierarchy = new HierarchyWindow(m_view->viewport());
    m_hierarchy->setScene(m_scene);
    // The title strip comes down over the top of the board: the search
    // field lies below it.
    m_hierarchy->setTopInset(TopBar::Height);
    m_hierarchy->hide();
    // Shown or hidden, by whatever means: the comment sidebar goes behind or
    // in front of the board.
    m_hierarchy->installEventFilter(this);

    m_menuHost = std::make_unique<WindowMenuHost>(this);
    if (ContextMenuManager *manager = menus())
        manager->setHost(m_menuHost.get());

    createShortcuts();

    connect(m_scene, &CanvasScene::hierarchyModified, this, &MainWindow::refreshHierarchy);
    connect(m_scene, &CanvasScene::noteAdded, this, &MainWindow::refreshHierarchy);
    // Undo and redo add and remove items without either signal.
    connect(globalUndoStack(), &QUndoStack::indexChanged, this, &MainWindow::refreshHierarchy);
    connect(m_scene, &QGraphicsScene::selectionChanged, this, &MainWindow::syncHierarchySelection);
    connect(m_hierarchy, &HierarchyWindow::focusItem, this, &MainWindow::focusHierarchyItem);
    connect(m_hierarchy, &HierarchyWindow::selectionSyncRequested, this, &MainWindow::applyHierarchySelection);

    // Note edits are no undo commands; they mark the board all the same. A
    // hover preview of the text toolbar, and taking it back, are no edits.
    m_noteWatcher = new NoteChangeWatcher(m_scene, this);
    connect(m_noteWatcher, &NoteChangeWatcher::noteChanged, this, [this]() {
        if (!m_formatPreview.isChanging())
            markBoardModified();
    });

    setAttribute(Qt::WA_MouseTracking);
    m_view->setMouseTracking(true);
    m_view->viewport()->setMouseTracking(true);
    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);
    new PressFinishesBoard(this, m_scene);

    setupNoteEditing();

    new FramelessResizeFilter(this);
    m_iconicHint = new IconicHintTracker(this);
    m_waitingDialogs = new WaitingDialogKeeper(this);
    m_transparentKeys = new TransparentWindowKeyboard(this);
    connect(m_waitingDialogs, &WaitingDialogKeeper::waitingBegan, this, [this] {
        // A dialog came while the window lets clicks through (Settings from
        // the tray, say): the window takes input again, so that the dialog
        // stands in front of it and nothing clicks it unseen. From the event
        // loop: the dialog is still being shown.
        QTimer::singleShot(0, this, [this] {
            if (windowFlags().testFlag(Qt::WindowTransparentForInput) && m_waitingDialogs->isWaiting()) {
                setMouseTransparent(false);
                m_view->showNotification(QStringLiteral("Mouse transparency is off while a dialog waits"));
            }
        });
    });

    // The dialog keeps the window's Ctrl+T from it: typed there, it is
    // answered all the same.
    connect(m_waitingDialogs, &WaitingDialogKeeper::transparencyKeyPressed, this,
        [this] { setMouseTransparent(!windowFlags().testFlag(Qt::WindowTransparentForInput)); });

    m_taskbarButtons = new TaskbarButtons(this, thumbnailBar ? thumbnailBar : new TrayThumbnailButtonBar(windowIcon()));
    connect(m_taskbarButtons, &TaskbarButtons::toggleMouseTransparencyRequested, this,
        &MainWindow::toggleMouseTransparency);
    connect(m_taskbarButtons, &TaskbarButtons::toggleAlwaysOnTopRequested, this, &MainWindow::toggleAlwaysOnTop);
    // Queued: the dialog runs its own event loop, during which a restyle may
    // re-create the outside buttons, the clicked one among them; it must not
    // run inside that button's click.
    connect(
        m_taskbarButtons, &TaskbarButtons::settingsRequested, this,
        [this] {
            // From outside the window: the window comes back (out of
            // minimised) with the dialog in front of it.
            m_taskbarButtons->restoreWindow();
            openSettingsDialog();
        },
        Qt::QueuedConnection);
    connect(m_taskbarButtons, &TaskbarButtons::mouseTransparencyAvailableChanged, this, [this](bool available) {
        // Without the buttons nothing could turn transparency off again.
        if (!available && windowFlags().testFlag(Qt::WindowTransparentForInput))
            setMouseTransparent(false);
    });
    m_taskbarButtons->scheduleSetup();
}

MainWindow::~MainWindow()
{
    // The children outlive this part of the window by a moment (the base
    // class deletes them); none of them may call back into it.
    if (m_topBar)
        m_topBar->removeEventFilter(this);
    if (m_view) {
        m_view->removeEventFilter(this);
        if (QWidget *viewport = m_view->viewport())
            viewport->removeEventFilter(this);
        disconnect(m_view, nullptr, this, nullptr);
    }
    disconnect(m_taskbarButtons, nullptr, this, nullptr);
    disconnect(SettingsManager::instance(), nullptr, this, nullptr);
    if (ContextMenuManager *manager = menus())
        manager->setHost(nullptr);
    m_menuHost.reset();
    if (m_scene) {
        disconnect(m_scene->commentManager(), nullptr, this, nullptr);
        disconnect(m_scene, nullptr, this, nullptr);
    }
    if (m_commentSidebar)
        disconnect(m_commentSidebar, nullptr, this, nullptr);
    m_commentRefillTimer->stop();
    if (m_recentFilesOverlay)
        m_recentFilesOverlay->removeEventFilter(this);
    if (m_hierarchy) {
        m_hierarchy->removeEventFilter(this);
        disconnect(m_hierarchy, nullptr, this, nullptr);
    }
    stopNoteEditing();
    delete m_noteWatcher;
    m_noteWatcher = nullptr;
    if (QUndoStack *stack = globalUndoStack())
        disconnect(stack, nullptr, this, nullptr);
    m_core.reset();
    // A stack made here goes now, while the board its commands refer to
    // still exists, and no later reader finds it.
    if (m_ownUndoStack) {
        if (globalUndoStack() == m_ownUndoStack)
            setGlobalUndoStack(nullptr);
        delete m_ownUndoStack.data();
    }
}

void MainWindow::createShortcuts()
{
    // Window shortcuts take their keys before the board sees them. The
    // workspace commands, the stacking order of the selection and select all
    // (as the empty board's menu offers it) are the board menus' commands; a
    // note being edited, or a text field, takes Ctrl+A for its own text first.
    const auto onMenus = [this](void (*command)(ContextMenuManager *)) {
        return [this, command] {
            if (ContextMenuManager *manager = menus())
                command(manager);
        };
    };
    const std::pair<const char *, std::function<void()>> shortcuts[] = {
        { "Ctrl+J", [this] { toggleHierarchy(); } },
        { "Ctrl+,", [this] { openSettingsDialog(); } },
        { "Ctrl+S", onMenus([](ContextMenuManager *menus) { menus->saveWorkspace(); }) },
        { "Ctrl+Shift+S", onMenus([](ContextMenuManager *menus) { menus->saveWorkspaceAs(); }) },
        { "Ctrl+Alt+S", onMenus([](ContextMenuManager *menus) { menus->saveVersionUp(); }) },
        { "Ctrl+O", onMenus([](ContextMenuManager *menus) { menus->openWorkspace(); }) },
        { "Ctrl+N", [this] { addNoteAtCursor(); } },
        { "Ctrl+Shift+]", onMenus([](ContextMenuManager *menus) { menus->bringToFront(); }) },
        { "Ctrl+Shift+[", onMenus([](ContextMenuManager *menus) { menus->sendToBack(); }) },
        { "Ctrl+]", onMenus([](ContextMenuManager *menus) { menus->bringForward(); }) },
        { "Ctrl+[", onMenus([](ContextMenuManager *menus) { menus->sendBackward(); }) },
        { "Ctrl+A", onMenus([](ContextMenuManager *menus) { menus->selectAll(); }) },
    };
    for (const auto &[key, action] : shortcuts) {
        auto *shortcut = new QShortcut(QKeySequence(QString::fromLatin1(key)), this);
        shortcut->setContext(Qt::WindowShortcut);
        // The panel and the settings leave the board alone: they answer at
        // once, even while a board being opened arrives.
        const bool leavesBoard = qstrcmp(key, "Ctrl+J") == 0 || qstrcmp(key, "Ctrl+,") == 0;
        // After the files dropped or pasted before the key stand on the
        // board (and after all of a board being opened): a save holds them,
        // a select all takes them.
        connect(shortcut, &QShortcut::activated, this, [this, action = action, leavesBoard] {
            if (m_view && !leavesBoard)
                m_view->whenPlaced(action);
            else
                action();
        });
    }
}

ContextMenuManager *MainWindow::menus() const { return m_scene ? m_scene->contextMenuManager() : nullptr; }

void MainWindow::updateApplicationStyle()
{
    SettingsManager *settings = SettingsManager::instance();
    const bool dark = settings->darkMode();
    const bool glass = settings->glassmorphism();
    m_glassMode = glass;
    setProperty("isGlassMode", glass);
    if (!m_styleTimer)
        return;
    // The pending restyle is replaced: only the last values of a burst count.
    m_styleTimer->stop();
    m_styleTimer->disconnect();
    connect(m_styleTimer, &QTimer::timeout, this, [this, dark, glass] { applyStyleSheets(dark, glass); });
    m_styleTimer->start(StyleDebounceMs);
}

void MainWindow::applyStyleSheets(bool dark, bool glass)
{
    ++m_restyleCount;
    updateWindowFlags();
    if (m_view) {
        if (!m_viewRequestsConnected) {
            // The board view's Browse and Recent requests are connected on
            // the first restyle only, so that each is answered once.
            connect(m_view, &CanvasView::browseRequested, this, &MainWindow::importOrOpen);
            connect(m_view, &CanvasView::recentRequested, this, &MainWindow::showRecentFiles);
            m_viewRequestsConnected = true;
        }
        m_view->setTheme(glass ? BoardTheme::Glass : (dark ? BoardTheme::Dark : BoardTheme::Light));
    }
    // Set afresh from the base sheet: the glass addition never piles up.
    qApp->setStyleSheet(ApplicationStyleSheets::compose(dark, glass));
    if (m_view)
        m_view->setBackgroundBrush(QColor(dark ? QStringLiteral("#0f0f11") : QStringLiteral("#f2f2f7")));
    setStyleSheet(glass ? ApplicationStyleSheets::glassWindow() : QString());
    update();
}

void MainWindow::openCollaborationDialog()
{
    if (!m_core)
        return;
    CollaborationDialog dialog(m_core.get(), this);
    dialog.exec();
}
TopBar *MainWindow::topBar() const { return m_topBar; }

HierarchyWindow *MainWindow::hierarchyWindow() const { return m_hierarchy; }

void MainWindow::openSettingsDialog()
{
    if (m_settingsDialog) {
        m_settingsDialog->raise();
        m_settingsDialog->activateWindow();
        return;
    }
    // No parent: the dialog keeps itself on top, and what it changes reaches
    // the window through the settings store. It is modal to this window
    // only (its native window hangs on this one's), so that the tray icon
    // still answers while it waits.
    SettingsDialog dialog;
    m_settingsDialog = &dialog;
    dialog.setWindowModality(Qt::WindowModal);
    m_waitingDialogs->keep(&dialog);
    if (hasNativeWindow()) {
        dialog.winId();
        dialog.windowHandle()->setTransientParent(windowHandle());
    }
    dialog.exec();
}

void MainWindow::setPendingFile(const QString &path) { m_pendingFile = windowAbsolutePath(path); }

void MainWindow::markBoardModified()
{
    if (m_scene)
        m_scene->setModified(true);
}

void MainWindow::addNoteAtCursor()
{
    if (!m_view || !m_scene)
        return;
    QWidget *viewport = m_view->viewport();
    const QPoint cursor = viewport->mapFromGlobal(QCursor::pos());
    const QRect area(QPoint(0, 0), viewport->size());
    const QPointF scenePos = m_view->mapToScene(area.contains(cursor) ? cursor : area.center());
    m_scene->addNote(scenePos, QString());
    // The new note is open for typing: the keyboard goes to the board,
    // wherever it was (the hierarchy's search field, say).
    m_view->setFocus(Qt::ShortcutFocusReason);
}

void MainWindow::fitView()
{
    if (!m_view || !m_scene)
        return;
    QRectF bounds;
    const QList<QGraphicsItem *> selected = m_scene->selectedItems();
    if (selected.isEmpty()) {
        const QList<QGraphicsItem *> items = m_scene->items();
        for (const QGraphicsItem *item : items) {
            if (isVisibleBoardItem(item, m_scene))
                bounds |= item->sceneBoundingRect();
        }
    } else {
        for (const QGraphicsItem *item : selected) {
            if (item->type() != ItemType::SelectionGizmo)
                bounds |= item->sceneBoundingRect();
        }
    }
    if (bounds.isNull() || bounds.width() <= 0 || bounds.height() <= 0)
        return;
    const qreal dx = bounds.width() * FitMargin;
    const qreal dy = bounds.height() * FitMargin;
    m_view->fitInView(bounds.adjusted(-dx, -dy, dx, dy), Qt::KeepAspectRatio);
}

void MainWindow::toggleMaximized()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    updateTopBarGeometry();
}

void MainWindow::setPinnedOnTop(bool pinned)
{
    if (m_topBar)
        m_topBar->setPinned(pinned);
    setWindowFlagShown(Qt::WindowStaysOnTopHint, pinned);
    m_taskbarButtons->update();
}

bool MainWindow::isPinned() const { return m_topBar ? m_topBar->isPinned() : true; }

void MainWindow::moveWindowBy(const QPoint &delta)
{
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        move(pos() + delta);
        return;
    }
    // As a title bar does: a drag that goes beyond a click's slop takes the
    // window out of maximised, at its normal size, under the pointer.
    m_wholeScreenDrag += delta;
    if (m_wholeScreenDrag.manhattanLength() < QApplication::startDragDistance())
        return;
    const QPoint pointer = QCursor::pos();
    restoreUnderPointer(pointer, pointer - m_wholeScreenDrag);
    m_wholeScreenDrag = QPoint();
}

void MainWindow::restoreUnderPointer(const QPoint &pointer, const QPoint &pressed)
{
    const QRect whole = geometry();
    QRect normal = normalGeometry();
    if (normal.isEmpty())
        normal = initialGeometry(whole);
    // The window takes the pointer where it was taken: as far along its
    // width, in proportion, and as deep into it (on the title strip, for a
    // drag there).
    const qreal along = whole.width() > 0 ? qreal(pressed.x() - whole.x()) / whole.width() : 0.5;
    const int depth = qBound(0, pressed.y() - whole.y(), qMax(0, normal.height() - 1));
    const QPoint topLeft(pointer.x() - qRound(qBound(0.0, along, 1.0) * normal.width()), pointer.y() - depth);
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    setGeometry(QRect(topLeft, normal.size()));
    updateTopBarGeometry();
}

QRect MainWindow::initialGeometry(const QRect &available)
{
    const QSize preferred(DefaultWidth, DefaultHeight);
    if (available.isEmpty() || (available.width() >= DefaultWidth && available.height() >= DefaultHeight))
        return QRect(QPoint(0, 0), preferred);
    // A smaller screen: within its free area with a margin, so that every
    // edge and the title strip's buttons are on it, and so is a panel's
    // tray that reserves no room of its own; centred there.
    QRect fitted(QPoint(0, 0), preferred.boundedTo(ScreenFit::centredShare(available).size()));
    fitted.moveCenter(available.center());
    return fitted;
}

void MainWindow::watchScreen(QScreen *screen)
{
    connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::keepWithinScreen);
}

void MainWindow::keepWithinScreen()
{
    if (isHidden() || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    QScreen *where = screen();
    if (!where)
        return;
    const QRect placed = ScreenFit::fitted(geometry(), QSize(0, 0), where->availableGeometry());
    if (placed != geometry())
        setGeometry(placed);
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto *change = static_cast<QWindowStateChangeEvent *>(event);
    const Qt::WindowStates whole = Qt::WindowMaximized | Qt::WindowFullScreen;
    // The size it goes back to was chosen on a screen that may have been larger.
    if ((change->oldState() & whole) && !(windowState() & (whole | Qt::WindowMinimized))) {
        m_fitOnRestoredSize = true;
        QTimer::singleShot(0, this, &MainWindow::keepWithinScreen);
    }
}

void MainWindow::placeOnScreen()
{
    QScreen *where = screen();
    const QRect available = where ? where->availableGeometry() : QRect();
    const QRect placed = initialGeometry(available);
    resize(placed.size());
    // Where the preferred size fits the window manager places the window;
    // elsewhere it is put in the middle of the free area.
    if (placed.size() != QSize(DefaultWidth, DefaultHeight))
        move(placed.topLeft());
}

CommentSidebar *MainWindow::commentSidebar() const { return m_commentSidebar; }

void MainWindow::scheduleCommentRefill()
{
    if (m_commentSidebar)
        m_commentRefillTimer->start();
}

void MainWindow::refillCommentSidebar()
{
    m_commentRefillTimer->stop();
    if (m_commentSidebar && m_scene)
        m_commentSidebar->setComments(m_scene->commentManager()->sortedRootComments());
}

void MainWindow::onCommentAdded(const QString &id)
{
    // A thread started here is picked right after it is added, before the
    // event loop turns.
    m_startedThreadId = id;
    QTimer::singleShot(0, this, [this] { m_startedThreadId.clear(); });
    scheduleCommentRefill();
    // A new thread has a bubble on the board.
    refreshHierarchy();
}

void MainWindow::onCommentSelected(const QString &commentId)
{
    if (m_hierarchy && m_hierarchy->isVisible())
        m_hierarchy->hide();
    if (!m_commentSidebar)
        return;
    refillCommentSidebar();
    m_commentSidebar->focusComment(commentId);
    m_commentSidebar->setGeometry(commentSidebarGeometry(size()));
    m_commentSidebar->show();
    m_commentSidebar->raise();
    // A thread just started: what is typed next is its first words, not
    // the board's shortcuts.
    const bool started = !commentId.isEmpty() && commentId == m_startedThreadId;
    m_startedThreadId.clear();
    if (started)
        m_commentSidebar->input()->setFocus(Qt::OtherFocusReason);
}

void MainWindow::onCommentDeleteRequested(const QString &id)
{
    if (!m_scene)
        return;
    DeleteCommentOperation remove;
    remove.commentId = id;
    remove.apply(m_scene);
}

void MainWindow::onCommentRemoved(const QString &id)
{
    if (!m_scene)
        return;
    // Only thread roots have a bubble; a reply's removal finds none.
    if (CommentBubble *bubble = m_scene->commentBubble(id)) {
        m_scene->removeItem(bubble);
        bubble->deleteLater();
    }
    scheduleCommentRefill();
    refreshHierarchy();
    m_scene->setModified(true);
}

void MainWindow::onThreadTitleChanged(const QString &id, const QString &newTitle)
{
    if (!m_scene)
        return;
    const std::shared_ptr<Comment> comment = m_scene->commentManager()->comment(id);
    if (!comment || comment->threadTitle == newTitle)
        return;
    AddCommentOperation record = AddCommentOperation::fromComment(*comment);
    record.threadTitle = newTitle;
    if (!record.fitsInLogLine()) {
        // The row still shows what was typed: the refill puts the title back.
        if (m_view)
            m_view->showNotification(QStringLiteral("Title too long to save: the thread keeps its title"));
        scheduleCommentRefill();
        return;
    }
    comment->threadTitle = newTitle;
    m_scene->setModified(true);
}

void MainWindow::onJumpToCanvas(const QString &id)
{
    qCDebug(lcVesk) << "jumpToCanvas called with id:" << id;
    if (!m_scene || !m_view) {
        qCDebug(lcVesk) << "Scene or view is null";
        return;
    }
    qCDebug(lcVesk) << "Searching for bubble...";
    qCDebug(lcVesk) << "Total items:" << m_scene->items().size();
    CommentBubble *bubble = id.isEmpty() ? nullptr : m_scene->commentBubble(id);
    if (!bubble)
        return;
    qCDebug(lcVesk) << "Match found! Centering on bubble at pos:" << bubble->pos();
    m_scene->clearSelection();
    m_view->centerOn(bubble);
    bubble->setSelected(true);
}

void MainWindow::onReplyRequested(const QString &parentId, const QString &content)
{
    if (!m_scene)
        return;
    AddCommentOperation reply;
    reply.commentId = QUuid::createUuid().toString(QUuid::WithBraces);
    reply.content = content;
    if (const std::shared_ptr<Comment> parent = m_scene->commentManager()->comment(parentId)) {
        reply.parentId = parentId;
        reply.targetId = parent->targetId;
        reply.position = parent->position;
    } else {
        // Nothing picked, or the picked comment is gone (deleted, or left
        // with another board): a reply to nothing would be an orphan that
        // no bubble shows, so it starts a thread instead.
        reply.targetId = QStringLiteral("BOARD");
    }
    const IdentityManager *identity = IdentityManager::instance();
    reply.userId = identity->userId();
    reply.username = identity->userName();
    if (!reply.fitsInLogLine()) {
        if (m_commentSidebar)
            m_commentSidebar->refuseReply();
        if (m_view)
            m_view->showNotification(QStringLiteral("Reply too long to save: shorten it and send again"));
        return;
    }
    reply.apply(m_scene);
    m_scene->setModified(true);
}

void MainWindow::onHoverAtTop(bool atTop)
{
    if (!m_topBar)
        return;
    if (atTop) {
        if (m_topBar->isHidden())
            m_topBar->show();
        updateTopBarGeometry();
    } else if (!m_topBar->underMouse()) {
        m_topBar->hide();
    }
}

void MainWindow::updateTopBarGeometry()
{
    if (!m_topBar)
        return;
    m_topBar->setFixedWidth(width());
    m_topBar->move(0, 0);
    m_topBar->raise();
}

void MainWindow::updateWindowFlags()
{
    // The glass mode is the setting as the last look update read it.
    if (m_glassMode != testAttribute(Qt::WA_TranslucentBackground) && hasNativeWindow()) {
        // The surface has an alpha channel, or none, as its native window
        // was made: new translucency comes with a new native window, which
        // takes the new flags too.
        scheduleNativeWindowRebuild();
    } else if (WindowFlagRule::apply(this, m_glassMode, isPinned())) {
        m_taskbarButtons->update();
        m_taskbarButtons->scheduleSetup();
    }
    updateTopBarGeometry();
}

bool MainWindow::hasNativeWindow() const { return windowHandle() && windowHandle()->handle(); }

void MainWindow::scheduleNativeWindowRebuild()
{
    if (m_nativeRebuildPending)
        return;
    m_nativeRebuildPending = true;
    // From the event loop: never inside an event of the native window that goes.
    QTimer::singleShot(0, this, &MainWindow::rebuildNativeWindow);
}

void MainWindow::rebuildNativeWindow()
{
    m_nativeRebuildPending = false;
    remakeNativeWindow({});
}

void MainWindow::setWindowFlagShown(Qt::WindowType flag, bool on)
{
    if (m_iconicHint->isStale()) {
        // Hidden and shown again, this native window would come back
        // minimised: the new one is made in the state the window has now.
        remakeNativeWindow([this, flag, on] { setWindowFlag(flag, on); });
        return;
    }
    // Shown again, the window takes the keyboard: a dialog waiting on it
    // that had it takes it back.
    if (m_waitingDialogs->hasKeyboard())
        m_waitingDialogs->giveKeyboardBackAfterRemake();
    setWindowFlag(flag, on);
    show(); // a change of flags hides the window
    // Qt's X11 platform may make the native window anew as it shows it
    // again (its flags changed), with no event of the window's own while
    // it stays minimised: the waiting dialogs name the present one.
    m_waitingDialogs->hangOnWindow(false);
}

void MainWindow::remakeNativeWindow(const std::function<void()> &changeFlags)
{
    const bool shown = !isHidden();
    const bool active = isActiveWindow();
    // A dialog waiting on the window had the keyboard, or the window
    // itself: the dialog takes it again once the new window is shown.
    const bool dialogTakesKeyboard = m_waitingDialogs->hasKeyboard() && m_waitingDialogs->giveKeyboardBackAfterRemake();
    const bool wasUnmanaged = windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
    Qt::WindowStates states = windowState();
    const QRect covered = geometry();
    // Where it was; for a maximised window, where it goes back to.
    QRect frame = (states & (Qt::WindowMaximized | Qt::WindowFullScreen)) ? normalGeometry() : geometry();
    if (hasNativeWindow()) {
        // Dropped while still shown, then marked hidden for the show below:
        // a window manager that sees the window hidden first may keep it as
        // a minimised member of the program's group, and the dialogs that
        // come later stay blank.
        destroy();
        if (shown)
            hide();
    }
    // Hidden now, the window takes its flags and translucency without being
    // shown in between; the show makes its native window from them.
    if (changeFlags)
        changeFlags();
    WindowFlagRule::apply(this, m_glassMode, isPinned());
    m_taskbarButtons->update();
    m_taskbarButtons->scheduleSetup();
    const bool unmanaged = windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
    if (unmanaged && !wasUnmanaged) {
        // No window manager maximises or places a window it does not
        // manage: it is shown plainly over what it covered, and keeps the
        // state and place it goes back to once it is managed again.
        m_managedPlacement = ManagedPlacement { states & ~Qt::WindowMinimized, frame };
        states = Qt::WindowNoState;
        frame = covered;
    } else if (!unmanaged && wasUnmanaged && m_managedPlacement) {
        states = m_managedPlacement->states;
        frame = m_managedPlacement->normal;
        m_managedPlacement.reset();
    }
    if (!shown)
        return;
    const bool whole = states & (Qt::WindowMaximized | Qt::WindowFullScreen);
    // Where the old one was, as large, in the same state: a maximised
    // window is told so before it is shown (the new native window is made
    // by then), and keeps where it goes back to.
    if (whole) {
        setWindowState(Qt::WindowNoState);
        setGeometry(frame);
        setWindowState(states);
    } else {
        if ((windowState() & ~Qt::WindowActive) != (states & ~Qt::WindowActive))
            setWindowState(states);
        move(frame.topLeft());
        resize(frame.size());
    }
    // The dialogs waiting on the window hang on its new native window
    // before it is shown (WaitingDialogKeeper), so that they keep it from
    // input and stay in front of it.
    winId();
    m_waitingDialogs->hangOnWindow(false);
    show();
    // Shown minimised, the window has its native window only now.
    m_waitingDialogs->hangOnWindow(false);
    updateTopBarGeometry();
    if (active && !dialogTakesKeyboard)
        activateWindow();
}

void MainWindow::setMouseTransparent(bool transparent)
{
    if (transparent == windowFlags().testFlag(Qt::WindowTransparentForInput))
        return;
    if (transparent && !m_taskbarButtons->canEnableMouseTransparency()) {
        m_view->showNotification(QStringLiteral("Mouse transparency needs the tray icon to turn it off again"));
        return;
    }
    if (transparent && m_waitingDialogs->isWaiting()) {
        // A click-through window would stand over the dialog, which would
        // still take the clicks meant for what lies beneath.
        showNotice(QStringLiteral("Close the dialog first: mouse transparency would hide it"));
        return;
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // A window manager that frames its windows keeps the frame's own
        // input region, which lies under the whole window and would take
        // every click that passes through it: while transparent the window
        // leaves the manager's care and stands on its own. Either way it is
        // made anew: a window keeps the input region it has when
        // transparency ends and would take no clicks where it grows later.
        // The keyboard goes with the old native window: a window that had
        // it keeps it, so that Ctrl+T still turns transparency off.
        if (transparent && isActiveWindow())
            m_transparentKeys->keepKeyboard();
        remakeNativeWindow([this, transparent] {
            setWindowFlag(Qt::WindowTransparentForInput, transparent);
            setWindowFlag(Qt::X11BypassWindowManagerHint, transparent);
        });
    } else {
        setWindowFlagShown(Qt::WindowTransparentForInput, transparent);
    }
    // The outside buttons say what a click on them does now, whoever changed it.
    m_taskbarButtons->update();
}

void MainWindow::showNotice(const QString &message)
{
    QWidget *dialog = m_waitingDialogs->front();
    if (!dialog) {
        m_view->showNotification(message);
        return;
    }
    // The board lies under the dialog: the notice shows on the dialog.
    auto *notice = dialog->findChild<ShortcutNotification *>(QString(), Qt::FindDirectChildrenOnly);
    if (!notice)
        notice = new ShortcutNotification(dialog);
    notice->showMessage(message);
    notice->raise();
}

void MainWindow::toggleMouseTransparency()
{
    setMouseTransparent(!windowFlags().testFlag(Qt::WindowTransparentForInput));
    m_taskbarButtons->scheduleSetup();
}

void MainWindow::toggleAlwaysOnTop(bool wasOnTop)
{
    // The pin first: a window made anew takes its flags from the rule, which reads the pin.
    if (m_topBar)
        m_topBar->setPinned(!wasOnTop);
    setWindowFlagShown(Qt::WindowStaysOnTopHint, !wasOnTop);
    m_taskbarButtons->update();
    m_taskbarButtons->scheduleSetup();
}

QRect MainWindow::commentSidebarGeometry(const QSize &windowSize)
{
    constexpr int SidebarWidth = 300;
    constexpr int TopBand = 40;
    return QRect(windowSize.width() - SidebarWidth, TopBand, SidebarWidth, windowSize.height() - TopBand);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_topBar && event->type() == QEvent::MouseButtonPress)
        m_wholeScreenDrag = QPoint();
    if (watched == m_hierarchy && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        stackCommentSidebar();
    if (watched == m_recentFilesOverlay && m_view
        && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        m_view->setOnboardingCovered(event->type() == QEvent::ShowToParent);
    if (m_view && (watched == m_view || watched == m_view->viewport())) {
        // The window sees the board's pointer first; its handlers leave the
        // events unhandled, so they reach the board unchanged.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_wholeScreenDrag = QPoint();
            mousePressEvent(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseButtonRelease:
            mouseReleaseEvent(static_cast<QMouseEvent *>(event));
            // The press and the moves before it placed the caret or made
            // the selection in an edited note: the text toolbar shows its format.
            refreshTextToolbarFormat();
            break;
        case QEvent::KeyRelease:
            refreshTextToolbarFormat();
            break;
        case QEvent::MouseMove:
            mouseMoveEvent(static_cast<QMouseEvent *>(event));
            break;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::mousePressEvent(QMouseEvent *event) { QWidget::mousePressEvent(event); }

void MainWindow::mouseReleaseEvent(QMouseEvent *event) { QWidget::mouseReleaseEvent(event); }

void MainWindow::mouseMoveEvent(QMouseEvent *event) { QWidget::mouseMoveEvent(event); }

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const int key = event->key();
    SettingsManager *settings = SettingsManager::instance();

    if (modifiers.testFlag(Qt::AltModifier)) {
        switch (key) {
        case Qt::Key_1:
            settings->setDarkMode(true);
            settings->setGlassmorphism(false);
            m_view->setTheme(BoardTheme::Dark);
            event->accept();
            return;
        case Qt::Key_2:
            settings->setDarkMode(false);
            settings->setGlassmorphism(false);
            m_view->setTheme(BoardTheme::Light);
            event->accept();
            return;
        case Qt::Key_3:
            m_view->setTheme(BoardTheme::Glass);
            settings->setGlassmorphism(true);
            event->accept();
            return;
        default:
            break;
        }
    }

    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    if (ctrl && key == Qt::Key_T) {
        setMouseTransparent(!windowFlags().testFlag(Qt::WindowTransparentForInput));
        event->accept();
        return;
    }

    if (ctrl && key == Qt::Key_J) {
        // The window shortcut takes Ctrl+J first while it is enabled; this
        // one also puts the comment sidebar away.
        if (m_hierarchy && !m_hierarchy->isVisible() && m_commentSidebar && m_commentSidebar->isVisible())
            m_commentSidebar->hide();
        toggleHierarchy();
        event->accept();
        return;
    }

    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    // After the imports asked for before the key: their steps are in the
    // history the user sees.
    const bool redo = ctrl && ((key == Qt::Key_Z && shift) || key == Qt::Key_Y);
    if (redo || (ctrl && key == Qt::Key_Z)) {
        const auto step = [redo]() {
            QUndoStack *stack = globalUndoStack();
            if (stack && redo)
                stack->redo();
            else if (stack)
                stack->undo();
        };
        if (m_view)
            m_view->whenPlaced(step);
        else
            step();
        event->accept();
        return;
    }
    if (key == Qt::Key_Space && modifiers == Qt::NoModifier) {
        fitView();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    WindowBorderPainter::paint(painter, rect(), m_glassMode);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_fitOnRestoredSize && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))) {
        m_fitOnRestoredSize = false;
        QTimer::singleShot(0, this, &MainWindow::keepWithinScreen);
    }
    updateWindowFlags();
    updateTopBarGeometry();
    if (m_recentFilesOverlay)
        m_recentFilesOverlay->setGeometry(QRect(QPoint(0, 0), size()));
    if (m_commentSidebar) {
        m_commentSidebar->setGeometry(commentSidebarGeometry(size()));
        stackCommentSidebar();
    }
}

void MainWindow::stackCommentSidebar()
{
    if (!m_commentSidebar)
        return;
    if (!m_hierarchy || m_hierarchy->isHidden() || !m_view) {
        m_commentSidebar->raise();
        return;
    }
    // The hierarchy panel lives in the board's viewport and docks where the
    // sidebar does: while it is shown the sidebar stays open behind the
    // board, and the keyboard leaves it for the panel.
    m_commentSidebar->stackUnder(m_view);
    if (m_commentSidebar->isAncestorOf(QApplication::focusWidget()))
        m_hierarchy->treeView()->setFocus(Qt::OtherFocusReason);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Flag changes show the window again; only the first show opens the file.
    if (!m_pendingFile.isEmpty()) {
        const QString path = m_pendingFile;
        m_pendingFile.clear();
        // A child of the window: the open goes with it.
        auto *open = new QTimer(this);
        open->setObjectName(QStringLiteral("pendingFileTimer"));
        open->setSingleShot(true);
        connect(open, &QTimer::timeout, this, [this, open, path] {
            open->deleteLater();
            loadFile(path);
        });
        open->start(PendingFileDelayMs);
    }
    if (!s_firstShowSeen) {
        s_firstShowSeen = true;
        QTimer::singleShot(WelcomeDelayMs, this, &MainWindow::showWelcomeIfNeeded);
    }
}

bool MainWindow::settleUnsavedChanges(bool *saved)
{
    if (saved)
        *saved = false;
    // Files dropped or pasted a moment ago whose items do not stand yet are
    // changes too: they are put on the board first, so that a save holds
    // them and a discard lets them go with the board.
    if (m_view)
        m_view->placeWaiting();
    if (!m_scene || !m_scene->isModified())
        return true;
    // Opening another board closes this one: the same question serves both.
    const QMessageBox::StandardButton answer
        = PromptProvider::instance()->question(this, QStringLiteral("Unsaved Changes"),
            QStringLiteral("You have unsaved changes. Do you want to save before closing?"),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    switch (answer) {
    case QMessageBox::Save: {
        ContextMenuManager *manager = menus();
        if (!m_core || !manager)
            return true;
        // The save command: a board in no project yet goes to Save As. One
        // that was not saved (cancelled, or failed) stays, and stays marked.
        const bool done = manager->saveWorkspace();
        if (saved)
            *saved = done;
        return done;
    }
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

void MainWindow::loadFile(const QString &path) { openBoard(path, false); }

void MainWindow::tellSaveUnderWay(const QString &what)
{
    if (m_scene)
        Q_EMIT m_scene->notificationRequested(QStringLiteral("Saving the board: %1 once the save has ended").arg(what));
}

void MainWindow::openBoard(const QString &path, bool fromRecentList)
{
    qCDebug(lcVesk) << "MainWindow::loadFile requested for:" << path;
    if (!m_scene || !m_core)
        return;
    if (path.isEmpty()) {
        qWarning() << "MainWindow::loadFile - File does not exist:" << path;
        return;
    }
    if (m_core->isSaving()) {
        tellSaveUnderWay(QStringLiteral("open the board"));
        return;
    }
    const QString absolute = windowAbsolutePath(path);
    ++m_opening;
    const auto opened = qScopeGuard([this] {
        if (--m_opening == 0 && m_welcomeAfterOpen) {
            m_welcomeAfterOpen = false;
            QTimer::singleShot(0, this, &MainWindow::showWelcomeIfNeeded);
        }
    });
    // The project is read off the GUI thread (nothing here looks at its
    // file: it may lie on a share that stopped answering) while the window
    // goes on, the board on screen usable; its pictures arrive later (the
    // view shows the busy cursor until the last).
    const quint64 opening = ++m_openings;
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    std::unique_ptr<ArchiveManager> read = m_core->readProject(absolute);
    QGuiApplication::restoreOverrideCursor();
    // Asked for again meanwhile, or the window went: that holds.
    if (opening != m_openings || m_closed)
        return;
    if (!read) {
        if (m_core->lastOpenWasMissing()) {
            qWarning() << "MainWindow::loadFile - File does not exist:" << path;
            if (fromRecentList)
                offerRecentRemoval(path);
            else
                reportOpenFailure(path, QStringLiteral("The file does not exist."));
            return;
        }
        reportOpenFailure(absolute, m_core->lastError());
        return;
    }
    // Asked once the project is there: edits made while it was read count.
    bool saved = false;
    if (!settleUnsavedChanges(&saved) || opening != m_openings || m_closed)
        return;
    // The save may have written the very file read above (the board that is
    // open, opened again): what is shown is what the file holds now.
    if (saved) {
        read.reset();
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        read = m_core->readProject(absolute);
        QGuiApplication::restoreOverrideCursor();
        if (opening != m_openings || m_closed)
            return;
        if (!read) {
            reportOpenFailure(absolute, m_core->lastError());
            return;
        }
    }
    // The board is rebuilt on this thread in turns of the event loop, the
    // window answering between them; whatever acts on the board finishes
    // it first (CanvasScene::completeBoard). A small board is whole at once.
    struct Arrival
    {
        bool shown = false;
        bool whole = false;
    };
    auto arrival = std::make_shared<Arrival>();
    QPointer<MainWindow> self(this);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool shown = m_core->showProject(std::move(read), [self, arrival, opening] {
        arrival->whole = true;
        if (self && arrival->shown)
            self->boardArrived(opening, true);
    });
    QGuiApplication::restoreOverrideCursor();
    if (!shown) {
        reportOpenFailure(absolute, m_core->lastError());
        return;
    }

    qCDebug(lcVesk) << "MainWindow::loadFile - Project opened successfully";
    SettingsManager::instance()->addRecentFile(absolute);
    // No command may outlive the board it was made for.
    if (QUndoStack *stack = globalUndoStack())
        stack->clear();
    m_scene->setCurrentFilePath(absolute);
    m_scene->resetSelectionGizmo();
    // Nothing of the previous board may stay listed or be replied to.
    if (m_commentSidebar) {
        m_commentSidebar->clearCurrentComment();
        refillCommentSidebar();
    }
    m_scene->setModified(false);
    // A board without items replaces the old one without a word to the panel.
    refreshHierarchy();
    arrival->shown = true;
    if (arrival->whole)
        boardArrived(opening, false);
}

void MainWindow::boardArrived(quint64 opening, bool later)
{
    // Another board asked for since, or the window went: that holds.
    if (opening != m_openings || m_closed || !m_scene)
        return;
    // What arrived after the first turn is listed now.
    if (later) {
        if (m_commentSidebar)
            refillCommentSidebar();
        refreshHierarchy();
    }
    if (m_view) {
        // A board from a newer version of the program may not be read completely.
        const QStringList warnings = m_core->loadWarnings();
        m_view->showNotification(
            warnings.isEmpty() ? QStringLiteral("Workspace Loaded") : warnings.join(QLatin1Char(' ')));
        m_view->scheduleOnboardingCheck();
    }
}

void MainWindow::reportOpenFailure(const QString &path, const QString &reason)
{
    // The board on screen stays: say so, and why the other did not open.
    PromptProvider::instance()->warning(this, QStringLiteral("Open Failed"),
        QStringLiteral("\"%1\" could not be opened.\n\n%2\n\nThe board on screen is unchanged.")
            .arg(QDir::toNativeSeparators(path),
                reason.isEmpty() ? QStringLiteral("The project cannot be read.") : reason));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A save waits for its files with the window answering: the window
    // stays until the save has ended.
    if (m_core && m_core->isSaving()) {
        event->ignore();
        tellSaveUnderWay(QStringLiteral("close the window"));
        return;
    }
    if (!settleUnsavedChanges()) {
        event->ignore();
        return;
    }
    m_closed = true;
    QMainWindow::closeEvent(event);
}

void MainWindow::showWelcomeIfNeeded()
{
    // The project given to the program is opened first: the welcome waits
    // while it is read (the window answers meanwhile).
    if (m_opening > 0) {
        m_welcomeAfterOpen = true;
        return;
    }
    IdentityManager *profile = IdentityManager::instance();
    if (profile->hasChosenName())
        return;
    OnboardingDialog dialog(this);
    QWindow *native = windowHandle();
    if (native && native->screen()) {
        const QRect screen = native->screen()->geometry();
        dialog.move(screen.center() - dialog.rect().center());
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Comments and peers take the author's name from the profile.
    const QString name = dialog.name();
    profile->setUsername(name);
    DeviceIdentity::instance()->setDeviceName(name);
    greet(QStringLiteral("Welcome, ") + name + QStringLiteral("!"));
}

void MainWindow::greet(const QString &message)
{
    QStatusBar *bar = statusBar();
    if (!bar->property("greetingStrip").toBool()) {
        // The window paints no background of its own: the strip brings its
        // own, with light text on it, the same in every theme.
        bar->setProperty("greetingStrip", true);
        bar->setSizeGripEnabled(false);
        bar->setStyleSheet(QStringLiteral("QStatusBar { background: #1a1a1c; color: #e1e1e6; border: none; }"));
        // The strip is there while it says something, and gives its room
        // back to the board when the greeting ends.
        connect(
            bar, &QStatusBar::messageChanged, bar, [bar](const QString &text) { bar->setVisible(!text.isEmpty()); });
    }
    bar->showMessage(message, GreetingMs);
}

void MainWindow::toggleHierarchy()
{
    if (!m_hierarchy || !m_scene)
        return;
    if (m_hierarchy->isVisible()) {
        m_hierarchy->hide();
        return;
    }
    m_hierarchy->refresh(m_scene->items(Qt::DescendingOrder));
    m_hierarchy->updatePosition();
}

void MainWindow::refreshHierarchy()
{
    if (m_hierarchy)
        m_hierarchy->scheduleRefresh();
}

void MainWindow::syncHierarchySelection()
{
    if (!m_hierarchy || !m_scene || m_applyingHierarchySelection)
        return;
    m_hierarchy->scheduleSelectionSync();
}

void MainWindow::applyHierarchySelection(const QModelIndexList &selected)
{
    if (!m_scene || !m_hierarchy)
        return;
    // Rows of items that left the board since the last rebuild are skipped.
    const QList<QGraphicsItem *> items = m_hierarchy->liveItems(selected);
    m_applyingHierarchySelection = true;
    m_scene->clearSelection();
    for (QGraphicsItem *item : items)
        item->setSelected(true);
    m_applyingHierarchySelection = false;
}

void MainWindow::focusHierarchyItem(QGraphicsItem *item)
{
    if (!item || !m_view || !m_scene)
        return;
    const QRectF around = item->sceneBoundingRect().adjusted(-FocusMargin, -FocusMargin, FocusMargin, FocusMargin);
    m_view->fitInView(around, Qt::KeepAspectRatio);
    m_scene->clearSelection();
    item->setSelected(true);
}

void MainWindow::showRecentFiles()
{
    if (!m_recentFilesOverlay) {
        m_recentFilesOverlay = new RecentFilesOverlay(this);
        connect(m_recentFilesOverlay, &RecentFilesOverlay::fileSelected, this, &MainWindow::onRecentFileSelected);
        connect(m_recentFilesOverlay, &RecentFilesOverlay::closeRequested, m_recentFilesOverlay, &QWidget::hide);
        // Shown or hidden, by whatever means: the onboarding screen under it
        // goes and comes back.
        m_recentFilesOverlay->installEventFilter(this);
    }
    m_recentFilesOverlay->setRecentFiles(SettingsManager::instance()->recentFiles());
    m_recentFilesOverlay->setGeometry(QRect(QPoint(0, 0), size()));
    m_recentFilesOverlay->show();
    m_recentFilesOverlay->raise();
}

void MainWindow::onRecentFileSelected(const QString &path)
{
    if (m_recentFilesOverlay)
        m_recentFilesOverlay->hide();
    openBoard(path, true);
}

void MainWindow::offerRecentRemoval(const QString &path)
{
    // A board deleted or moved since it was opened: its row can go.
    const QMessageBox::StandardButton answer
        = PromptProvider::instance()->question(this, QStringLiteral("Board Not Found"),
            QStringLiteral("\"%1\" no longer exists: it was deleted or moved.\n\nRemove it from the recent "
                           "sessions?")
                .arg(QDir::toNativeSeparators(path)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer == QMessageBox::Yes)
        SettingsManager::instance()->removeRecentFile(path);
}

void MainWindow::importOrOpen()
{
    const QStringList paths
        = PromptProvider::instance()->openFileNames(this, QStringLiteral("Import or Open"), QString(),
            QStringLiteral("Supported Files (*.Vesk *.png *.jpg *.jpeg *.bmp *.gif *.pdf);;Vesk Workspace (*.Vesk);;"
                           "Images (*.png *.jpg *.jpeg *.bmp *.gif);;PDF Files (*.pdf)"));
    openOrImport(paths);
}

void MainWindow::openOrImport(const QStringList &paths)
{
    if (paths.isEmpty() || !m_view)
        return;
    for (const QString &path : paths) {
        if (path.endsWith(QLatin1String(".Vesk"), Qt::CaseInsensitive)) {
            loadFile(path);
            return;
        }
    }
    m_view->importAssets(paths, m_view->mapToScene(m_view->viewport()->rect().center()));
}
