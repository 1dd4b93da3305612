// SPDX-License-Identifier: MIT
#include "canvas/CanvasView.h"

#include "canvas/BoardHitTest.h"
#include "canvas/CanvasBackground.h"
#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/KeyTable.h"
#include "canvas/PendingPictures.h"
#include "items/ImageFetcher.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"
#include "items/NotePile.h"
#include "items/NoteTextCache.h"
#include "items/SelectionGizmo.h"
#include "menus/ContextMenuManager.h"
#include "ui/OnboardingScreen.h"
#include "ui/ShortcutHelper.h"
#include "ui/ShortcutNotification.h"
#include "ui/SidebarToolbar.h"
#include "ui/panels/DrawingToolbar.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDebug>
#include <QGraphicsSvgItem>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QUndoStack>
#include <QWheelEvent>

#include <algorithm>

namespace {

// The order Qt's scene index takes for "no order": the items as the index
// holds them, not sorted by stacking.
const auto UnsortedOrder = static_cast<Qt::SortOrder>(-1);

// What the view counts as board content: the board item kinds (user types
// 1 to 99) and imported SVG items; not the gizmo, not comment bubbles.
bool isContentItem(const QGraphicsItem *item)
{
    const int type = item->type();
    return (type > QGraphicsItem::UserType && type < ItemType::SelectionGizmo) || type == QGraphicsSvgItem::Type;
}

} // namespace

CanvasView::CanvasView(QWidget *parent)
    : QGraphicsView(parent)
    , m_background(std::make_unique<CanvasBackground>(this))
{
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setOptimizationFlag(QGraphicsView::DontSavePainterState);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);

    // A see-through viewport: the frameless window is translucent and the
    // background pass paints the theme's own fill.
    auto *port = new QWidget();
    setViewport(port);
    port->setAttribute(Qt::WA_TranslucentBackground, true);
    port->setAttribute(Qt::WA_NoSystemBackground, true);
    port->setAttribute(Qt::WA_OpaquePaintEvent, false);
    port->setAutoFillBackground(false);
    QPalette portPalette = port->palette();
    portPalette.setColor(QPalette::Window, QColor(0, 0, 0, 1));
    portPalette.setColor(QPalette::Base, QColor(0, 0, 0, 1));
    port->setPalette(portPalette);

    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setAcceptDrops(true);
    setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    port->setStyleSheet(QStringLiteral("background: transparent;"));

    m_animationTime = 0.0f;
    m_animationTimer = new QTimer(this);
    m_animationTimer->setObjectName(QStringLiteral("animationTimer"));
    m_animationTimer->setInterval(AnimationMs);
    connect(m_animationTimer, &QTimer::timeout, this, &CanvasView::onAnimationTick);

    m_drawingToolbar = new DrawingToolbar(this);
    m_drawingToolbar->hide();

    m_sidebarToolbar = new SidebarToolbar(this);
    connect(m_sidebarToolbar, &SidebarToolbar::slideFactorChanged, this, &CanvasView::layoutOverlays);
    layoutOverlays();
    m_sidebarToolbar->show();
    connect(m_sidebarToolbar, &SidebarToolbar::toolSelected, this, &CanvasView::dispatchTool);

    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &CanvasView::layoutOverlays);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &CanvasView::layoutOverlays);

    m_fadeTimer = new QTimer(this);
    m_fadeTimer->setObjectName(QStringLiteral("latticeFadeTimer"));
    m_fadeTimer->setInterval(FadeMs);
    connect(m_fadeTimer, &QTimer::timeout, this, &CanvasView::onFadeStep);

    m_onboardingScreen = new OnboardingScreen(viewport());
    m_onboardingScreen->hide();
    connect(m_onboardingScreen, &OnboardingScreen::browseRequested, this, &CanvasView::browseRequested);
    connect(m_onboardingScreen, &OnboardingScreen::recentRequested, this, &CanvasView::recentRequested);

    m_lastCursorScenePos = QPointF(0, 0);
    QTimer::singleShot(0, this, &CanvasView::scheduleOnboardingCheck);

    setTransform(QTransform::fromScale(StartZoom, StartZoom));

    m_imageFetcher = new ImageFetcher(this);
    connect(m_imageFetcher, &ImageFetcher::imageFetched, this, [this](const QString &tempPath, const QPointF &pos) {
        importAssets(QStringList { tempPath }, pos);
        scheduleOnboardingCheck();
    });
    connect(m_imageFetcher, &ImageFetcher::fetchFailed, this, &CanvasView::onFetchFailed);
    connect(m_imageFetcher, &ImageFetcher::targetFilled, this, &CanvasView::onPlaceholderFilled);

    m_shortcutNotification = new ShortcutNotification(this);
    m_shortcutHelper = new ShortcutHelper(this);

    m_onboardingTimer = new QTimer(this);
    m_onboardingTimer->setObjectName(QStringLiteral("onboardingTimer"));
    m_onboardingTimer->setSingleShot(true);
    m_onboardingTimer->setInterval(OnboardingDelayMs);
    connect(m_onboardingTimer, &QTimer::timeout, this, &CanvasView::performOnboardingVisibilityCheck);
}

CanvasView::~CanvasView()
{
    // The scene outlives the view (the window owns it): nothing of ours may
    // run from its signals once the view is gone, which Qt's own
    // disconnection on destruction already guarantees for these receivers.
    m_animationTimer->stop();
    m_fadeTimer->stop();
    m_onboardingTimer->stop();
    if (m_busyCursorShown)
        QGuiApplication::restoreOverrideCursor();
}

CanvasScene *CanvasView::canvasScene() const { return qobject_cast<CanvasScene *>(scene()); }

NoteItem *CanvasView::editingNote() const
{
    QGraphicsScene *board = scene();
    QGraphicsItem *focus = board ? board->focusItem() : nullptr;
    if (focus && focus->type() == ItemType::Note) {
        auto *note = static_cast<NoteItem *>(focus);
        if (note->isEditing())
            return note;
    }
    return nullptr;
}

void CanvasView::setCanvasScene(CanvasScene *board)
{
    setScene(board);
    keepViewportOpaque();
    if (!board)
        return;
    // Every change of the board runs the animation clock for a while.
    connect(board, &QGraphicsScene::changed, this, &CanvasView::runAnimation);
    runAnimation();
    if (!qobject_cast<CanvasScene *>(board))
        return;

    connect(board, &CanvasScene::drawModeChanged, this, [this](bool enabled) {
        m_drawingToolbar->setVisible(enabled);
        if (enabled)
            layoutOverlays();
    });
    connect(m_drawingToolbar, &DrawingToolbar::colorChanged, board, &CanvasScene::setPenColor);
    connect(m_drawingToolbar, &DrawingToolbar::widthChanged, board, &CanvasScene::setPenWidth);
    connect(m_drawingToolbar, &DrawingToolbar::smoothChanged, board, &CanvasScene::setSmoothness);
    connect(m_drawingToolbar, &DrawingToolbar::eraserToggled, board, &CanvasScene::setEraserEnabled);
    connect(m_drawingToolbar, &DrawingToolbar::arrowToggled, board, &CanvasScene::setArrowEnabled);
    connect(m_drawingToolbar, &DrawingToolbar::shapeChanged, board, &CanvasScene::setShape);
    connect(m_drawingToolbar, &DrawingToolbar::fillToggled, board, &CanvasScene::setFillEnabled);
    connect(board, &CanvasScene::hierarchyModified, this, &CanvasView::scheduleOnboardingCheck);
    // Undo and redo put items on the board and take them off without it.
    if (QUndoStack *stack = globalUndoStack())
        connect(stack, &QUndoStack::indexChanged, this, &CanvasView::scheduleOnboardingCheck);
    connect(board, &CanvasScene::notificationRequested, this, &CanvasView::showNotification);
    connect(board, &CanvasScene::shortcutHelperRequested, this, &CanvasView::showShortcutHelper);
    // Queued: a caller that shows a cursor of its own around the open that
    // sends these pictures on their way has taken it back by then.
    connect(board->pendingPictures(), &PendingPictures::waitingChanged, this, &CanvasView::updateBusyCursor,
        Qt::QueuedConnection);
}

void CanvasView::keepViewportOpaque()
{
    // With a scene the background pass replaces every exposed pixel (its
    // fill is drawn in Source mode, even the glass theme's nearly clear
    // one), so nothing beneath the viewport, the window included, is
    // painted for it; without one the view paints nothing and what lies
    // beneath shows.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, scene() != nullptr);
}

bool CanvasView::viewportEvent(QEvent *event)
{
    // The viewport's transparent style sheet clears the attribute whenever
    // the style is applied: on the first polish, which comes before the
    // viewport is shown, and on every later change of style.
    const bool handled = QGraphicsView::viewportEvent(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::StyleChange)
        keepViewportOpaque();
    return handled;
}

void CanvasView::setTheme(int theme)
{
    m_theme = theme;
    if (theme == BoardTheme::Light)
        setBackgroundBrush(QColor(QStringLiteral("#f2f2f7")));
    else if (theme == BoardTheme::Glass)
        setBackgroundBrush(QColor(0, 0, 0, 1));
    else
        setBackgroundBrush(QColor(QStringLiteral("#0f0f11")));

    if (theme == BoardTheme::Glass) {
        viewport()->setAutoFillBackground(false);
        for (QWidget *widget : { static_cast<QWidget *>(this), viewport() }) {
            QPalette palette = widget->palette();
            palette.setColor(QPalette::Window, QColor(0, 0, 0, 1));
            palette.setColor(QPalette::Base, QColor(0, 0, 0, 1));
            widget->setPalette(palette);
        }
    }
    m_onboardingScreen->setTheme(theme);
    viewport()->update();
}

void CanvasView::layoutOverlays()
{
    if (m_drawingToolbar && m_drawingToolbar->isVisible()) {
        m_drawingToolbar->adjustSize();
        m_drawingToolbar->move(width() - m_drawingToolbar->width() - 20, 20);
    }
    if (m_sidebarToolbar) {
        m_sidebarToolbar->adjustSize();
        const int w = m_sidebarToolbar->width();
        const double f = m_sidebarToolbar->slideFactor();
        const int x = int((w + 12) * f - w);
        m_sidebarToolbar->move(x, (height() - m_sidebarToolbar->height()) / 2);
    }
}

void CanvasView::scheduleOnboardingCheck()
{
    if (m_onboardingTimer)
        m_onboardingTimer->start();
}

void CanvasView::setOnboardingCovered(bool covered)
{
    if (m_onboardingCovered == covered)
        return;
    m_onboardingCovered = covered;
    if (covered && m_onboardingScreen)
        m_onboardingScreen->hide();
    else
        scheduleOnboardingCheck();
}

void CanvasView::performOnboardingVisibilityCheck()
{
    QGraphicsScene *board = scene();
    if (!board || !m_onboardingScreen)
        return;
    const QList<QGraphicsItem *> all = board->items();
    const bool hadContent = m_hasContent;
    m_hasContent = std::any_of(
        all.cbegin(), all.cend(), [](const QGraphicsItem *item) { return item->isVisible() && isContentItem(item); });

    if (m_hasContent) {
        if (!hadContent) {
            // The empty board's lattice (lit around the cursor) ends with the
            // board's emptiness: it is not left shining around the items that
            // came back (an undo reselects them).
            m_isHovering = false;
            m_hoverAlpha = 0.0f;
            m_fadeTimer->stop();
            viewport()->update();
        }
        m_onboardingScreen->hide();
        return;
    }
    if (m_onboardingCovered) {
        m_onboardingScreen->hide();
        return;
    }
    m_onboardingScreen->setGeometry(viewport()->rect());
    m_onboardingScreen->show();
    m_onboardingScreen->raise();
    // The window's title bar stays reachable above the overlay.
    QWidget *top = window();
    if (top && top->inherits("MainWindow")) {
        const QList<QWidget *> children = top->findChildren<QWidget *>();
        for (QWidget *child : children) {
            if (child->inherits("TopBar")) {
                child->raise();
                break;
            }
        }
    }
}

void CanvasView::showNotification(const QString &message)
{
    if (m_shortcutNotification)
        m_shortcutNotification->showMessage(message);
}

void CanvasView::showShortcutHelper(const QStringList &shortcuts)
{
    if (m_shortcutHelper)
        m_shortcutHelper->showShortcuts(shortcuts);
}

void CanvasView::runAnimation()
{
    m_animationPending = true;
    if (!m_animationTimer->isActive())
        m_animationTimer->start();
}

void CanvasView::onAnimationTick()
{
    // The lattice's wave moves for as long as the lattice shows, the
    // selection's sweep for as long as it is drawn. Otherwise the clock stops
    // once a whole tick went by without any change: what animates changes
    // its item on every step.
    const bool latticeShows = m_isHovering || m_hoverAlpha > 0.0f;
    CanvasScene *canvas = canvasScene();
    SelectionGizmo *gizmo = canvas ? canvas->selectionGizmo() : nullptr;
    const bool sweeping = gizmo && gizmo->isSweeping();
    if (!m_animationPending && !latticeShows && !sweeping) {
        m_animationTimer->stop();
        return;
    }
    const bool boardChanged = m_animationPending;
    m_animationPending = false;
    m_animationTime += 0.02f;
    if (!boardChanged && !latticeShows) {
        // Nothing but the sweep moves: it repaints its own stretches of the
        // outlines, so that a tick costs the same whatever lies under the
        // frame, and nothing else on the board has a step to take.
        gizmo->advance(0);
        gizmo->advance(1);
        return;
    }
    if (QGraphicsScene *board = scene()) {
        // The scene's own advance sorts all of the board's items once for
        // each phase. The steps do not depend on the items' order: one list
        // serves both phases (no step takes an item away at once), and it
        // is taken unsorted (the order -1, which Qt's scene index answers
        // without sorting), so that a tick over a board of thousands of
        // items costs a walk over them rather than a sort of them.
        const QList<QGraphicsItem *> all = board->items(UnsortedOrder);
        for (int phase = 0; phase < 2; ++phase) {
            for (QGraphicsItem *item : all)
                item->advance(phase);
        }
    }
    viewport()->update();
}

void CanvasView::onFadeStep()
{
    if (m_isHovering) {
        m_hoverAlpha = std::min(1.0f, m_hoverAlpha + 0.1f);
    } else {
        m_hoverAlpha = std::max(0.0f, m_hoverAlpha - 0.05f);
        if (m_hoverAlpha <= 0.0f)
            m_fadeTimer->stop();
    }
    viewport()->update();
}

void CanvasView::dispatchTool(const QString &toolId)
{
    CanvasScene *board = canvasScene();
    if (!board)
        return;
    if (toolId == QLatin1String("select"))
        board->setTransformMode(TransformMode::Select);
    else if (toolId == QLatin1String("move"))
        board->setTransformMode(TransformMode::Move);
    else if (toolId == QLatin1String("scale"))
        board->setTransformMode(TransformMode::Scale);
    else if (toolId == QLatin1String("rotate"))
        board->setTransformMode(TransformMode::Rotate);
    else if (toolId == QLatin1String("draw"))
        board->setDrawMode(!board->isDrawMode());
    else if (toolId == QLatin1String("note"))
        board->addNote(mapToScene(viewport()->rect().center()), QString());
    else if (toolId == QLatin1String("link"))
        board->linkSelection(true);
}

// Zoom

void CanvasView::wheelEvent(QWheelEvent *event)
{
    // One step per event, however large; a purely horizontal wheel zooms out.
    const double factor = event->angleDelta().y() > 0 ? m_zoomFactor : 1.0 / m_zoomFactor;
    const QPointF cursor = event->position();
    const QPointF anchor = viewportTransform().inverted().map(cursor);

    // The scene point under the cursor stays put. Qt's own anchor would look
    // for the cursor through QCursor::pos, which need not be where this
    // event says it is; so the view scales without it and scrolls back.
    const ViewportAnchor anchorMode = transformationAnchor();
    setTransformationAnchor(QGraphicsView::NoAnchor);
    scale(factor, factor);
    setTransformationAnchor(anchorMode);
    growSceneRect();
    const QPointF drift = viewportTransform().map(anchor) - cursor;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + qRound(drift.x()));
    verticalScrollBar()->setValue(verticalScrollBar()->value() + qRound(drift.y()));

    event->accept();
    Q_EMIT viewportTransformChanged();
}

void CanvasView::growSceneRect()
{
    QGraphicsScene *board = scene();
    if (!board)
        return;
    const QRectF visible = mapToScene(viewport()->rect()).boundingRect();
    const QRectF wanted = board->itemsBoundingRect().united(visible).adjusted(-5000, -5000, 5000, 5000);
    const QRectF current = sceneRect();
    if (current.contains(wanted))
        return;
    board->setSceneRect(current.united(wanted.adjusted(-20000, -20000, 20000, 20000)));
}

// Pointer

void CanvasView::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

    if (event->button() == Qt::LeftButton && (event->modifiers() & chord) == chord) {
        m_opacityDragStart = pos;
        m_originalOpacities.clear();
        if (QGraphicsScene *board = scene()) {
            const QList<QGraphicsItem *> selected = board->selectedItems();
            for (QGraphicsItem *item : selected) {
                QGraphicsObject *object = item->toGraphicsObject();
                if (object && item->type() != ItemType::SelectionGizmo)
                    m_originalOpacities.append({ QPointer<QGraphicsObject>(object), item->opacity() });
            }
        }
        if (!m_originalOpacities.isEmpty()) {
            m_isOpacityDragging = true;
            event->accept();
            return;
        }
    }

    if (event->button() == Qt::MiddleButton) {
        m_isPanning = true;
        m_lastPanPos = pos;
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }

    if (event->button() == Qt::RightButton) {
        m_isWindowDragging = true;
        m_lastGlobalPos = m_dragStartGlobalPos = event->globalPosition().toPoint();
        m_windowDragMoved = false;
        // Looks through the gizmo, so that a right press on one of several
        // selected items keeps them all selected for the selection's menu;
        // a member of a selected group keeps the group selected for its menu.
        if (QGraphicsItem *item = BoardHitTest::itemAt(this, pos)) {
            bool selected = false;
            for (const QGraphicsItem *walk = item; walk && !selected; walk = walk->parentItem())
                selected = walk->isSelected();
            if (!selected) {
                if (!(event->modifiers() & Qt::ControlModifier) && scene())
                    scene()->clearSelection();
                item->setSelected(true);
            }
        }
        event->accept();
        return;
    }

    if (event->button() == Qt::LeftButton && !itemAt(pos)) {
        QGraphicsItem *focus = scene() ? scene()->focusItem() : nullptr;
        if (focus && focus->type() == ItemType::Note)
            static_cast<NoteItem *>(focus)->exitEditMode();
        setDragMode(QGraphicsView::RubberBandDrag);
    } else {
        setDragMode(QGraphicsView::NoDrag);
    }
    QGraphicsView::mousePressEvent(event);
}

void CanvasView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();

    if (m_isOpacityDragging) {
        const double dx = (pos.x() - m_opacityDragStart.x()) / OpacityDragPixels;
        for (const auto &entry : std::as_const(m_originalOpacities)) {
            if (entry.first)
                entry.first->setOpacity(qBound(0.01, entry.second + dx, 1.0));
        }
        event->accept();
        return;
    }

    // A right release that never reached the view (taken by a popup or
    // another window) must not leave the window stuck to the cursor.
    if (m_isWindowDragging && !(event->buttons() & Qt::RightButton))
        endWindowDrag();

    if (m_isWindowDragging) {
        const QPoint global = event->globalPosition().toPoint();
        Q_EMIT windowMoveRequested(global - m_lastGlobalPos);
        if (!m_windowDragMoved && (global - m_dragStartGlobalPos).manhattanLength() > ClickSlop)
            m_windowDragMoved = true;
        m_lastGlobalPos = global;
        event->accept();
        return;
    }

    Q_EMIT hoverAtTop(pos.y() < 50);

    if (pos.x() < 15 && m_sidebarToolbar && m_sidebarToolbar->isCollapsed())
        m_sidebarToolbar->setCollapsed(false);

    bool latticeActive = false;
    if (m_hasContent) {
        latticeActive
            = (event->buttons() & Qt::LeftButton) && scene() && !scene()->selectedItems().isEmpty() && !m_isPanning;
    } else if (!m_isPanning) {
        m_lastCursorScenePos = mapToScene(pos);
        latticeActive = true;
    }
    if (latticeActive) {
        m_isHovering = true;
        if (!m_fadeTimer->isActive())
            m_fadeTimer->start();
        runAnimation();
    } else {
        m_isHovering = false;
    }

    if (m_isPanning) {
        const QPoint delta = pos - m_lastPanPos;
        m_lastPanPos = pos;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
        event->accept();
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void CanvasView::endWindowDrag()
{
    m_isWindowDragging = false;
    m_windowDragMoved = false;
}

void CanvasView::mouseReleaseEvent(QMouseEvent *event)
{
    const bool wasRubberBand = dragMode() == QGraphicsView::RubberBandDrag;

    if (event->button() == Qt::LeftButton && m_isOpacityDragging) {
        m_isOpacityDragging = false;
        m_originalOpacities.clear();
        event->accept();
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        m_isPanning = false;
        setCursor(Qt::ArrowCursor);
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton && m_isWindowDragging) {
        const bool click = !m_windowDragMoved;
        // The drag is over before any menu runs its own event loop.
        endWindowDrag();
        if (click) {
            // The menu, like a key, serves the board that the imports asked
            // for before it make (a second at most).
            const QPoint at = event->position().toPoint();
            const QPoint global = event->globalPosition().toPoint();
            const Qt::KeyboardModifiers modifiers = event->modifiers();
            const QPointer<CanvasView> self(this);
            whenPlaced([self, at, global, modifiers]() {
                if (self)
                    self->openBoardMenu(at, global, modifiers);
            });
        }
        event->accept();
        return;
    }

    QGraphicsView::mouseReleaseEvent(event);
    if (wasRubberBand) {
        if (CanvasScene *board = canvasScene())
            board->updateSelectionGizmo();
    }
}

void CanvasView::openBoardMenu(QPoint at, QPoint global, Qt::KeyboardModifiers modifiers)
{
    CanvasScene *board = canvasScene();
    if (!board || !board->contextMenuManager())
        return;
    // The dispatcher serves what can be selected (a PDF document
    // included, whose menu is its own). An item that cannot be (a
    // locked image) answers the menu request itself, which this
    // platform would otherwise have made at the press and which is
    // dropped there; without it a lock could never be undone.
    // Inside a selected group (or under any selected ancestor)
    // the dispatcher serves the ancestor, and one right click
    // opens one menu.
    QGraphicsItem *hit = BoardHitTest::itemAt(this, at);
    bool ancestorSelected = false;
    for (const QGraphicsItem *walk = hit ? hit->parentItem() : nullptr; walk && !ancestorSelected;
         walk = walk->parentItem())
        ancestorSelected = walk->isSelected();
    const bool answersItself = hit && !ancestorSelected && !(hit->flags() & QGraphicsItem::ItemIsSelectable)
        && (hit->type() == ItemType::Image || hit->type() == ItemType::Note);
    // The dispatcher has no menu for a comment bubble on its own
    // (it has one for a selection the bubble is part of): the
    // bubble answers with its own.
    const bool bubbleMenu
        = hit && hit->type() == ItemType::CommentBubble && !(hit->isSelected() && board->selectedItems().size() > 1);
    board->contextMenuManager()->showContextMenu(global);
    if ((answersItself || bubbleMenu) && BoardHitTest::itemAt(this, at) == hit) {
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, global, modifiers);
        QGraphicsView::contextMenuEvent(&request);
    }
}

void CanvasView::contextMenuEvent(QContextMenuEvent *event)
{
    // A mouse's menu opens at the right release (see mouseReleaseEvent); the
    // one this platform announces during the press would be a second menu,
    // and would swallow the release that ends the window drag.
    if (event->reason() == QContextMenuEvent::Mouse) {
        event->accept();
        return;
    }
    QGraphicsView::contextMenuEvent(event);
}

void CanvasView::leaveEvent(QEvent *event)
{
    m_isHovering = false;
    viewport()->update();
    QGraphicsView::leaveEvent(event);
}

void CanvasView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    Q_EMIT viewportTransformChanged();
    scheduleOnboardingCheck();
    layoutOverlays();
    if (m_onboardingScreen)
        m_onboardingScreen->resize(viewport()->size());
    if (m_shortcutNotification)
        m_shortcutNotification->updatePosition();
    if (m_shortcutHelper)
        m_shortcutHelper->updatePosition();
}

void CanvasView::showEvent(QShowEvent *event)
{
    if (!m_shownOnce) {
        m_shownOnce = true;
        QGraphicsView::showEvent(event);
        return;
    }
    // Qt's view centres itself again on every show, on the scene point last
    // under the cursor carried to wherever the cursor is now (on a tray
    // icon, say). The window is shown again whenever its flags change or its
    // native window is made anew: the board stays where the user left it.
    const QTransform zoom = transform();
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    QGraphicsView::showEvent(event);
    if (transform() != zoom)
        setTransform(zoom);
    horizontalScrollBar()->setValue(scroll.x());
    verticalScrollBar()->setValue(scroll.y());
}

void CanvasView::scrollContentsBy(int dx, int dy)
{
    QGraphicsView::scrollContentsBy(dx, dy);
    Q_EMIT viewportTransformChanged();
}

void CanvasView::paintEvent(QPaintEvent *event)
{
    // Notes buried under a pile of others are left out of the frame, and
    // notes shown large are drawn from pictures of them.
    const NotePile::Frame frame(scene(), viewport(), viewportTransform());
    const NoteTextCache::Frame pictures;
    QGraphicsView::paintEvent(event);
}

void CanvasView::drawBackground(QPainter *painter, const QRectF &rect)
{
    CanvasBackground::Lattice lattice;
    lattice.strength = m_hoverAlpha;
    lattice.phase = m_animationTime;
    lattice.aroundSelection = m_hasContent;
    lattice.cursor = m_lastCursorScenePos;
    // The onboarding screen's line and buttons stand in the middle of the
    // empty board, where the watermark would lie beneath them.
    const bool onboarding = m_onboardingScreen && m_onboardingScreen->isVisible();
    m_background->paint(
        painter, rect, viewport()->size(), m_theme, transform().m11(), lattice, canvasScene(), !onboarding);
}

// Keys

// The view's own keys, a table of rows tried from the top: the drawing
// tools in draw mode, the transform modes with a selection, and the two
// pastes. A note being edited keeps all of them. Every other key, and a key
// whose row does not apply, gets the standard handling: the scene's key map
// and through it the focused item; a key still unaccepted after that travels
// on to the parent widgets (the main window).
class ViewKeyMap
{
public:
    using Keys = KeyTable<CanvasView>;
    using Outcome = Keys::Outcome;

    static Outcome press(CanvasView &view, QKeyEvent *event)
    {
        using M = Keys::Modifiers;
        constexpr Qt::KeyboardModifiers Ctrl = Qt::ControlModifier;
        constexpr Qt::KeyboardModifiers Shift = Qt::ShiftModifier;
        static const Keys::Row rows[] = {
            // { keys }, modifiers, condition (null: always), action
            { { Qt::Key_D }, M::none(), &drawing, &pencil },
            { { Qt::Key_Q }, M::none(), &drawing, &leaveDrawMode },
            { { Qt::Key_E }, M::none(), &drawing, &eraser },
            { { Qt::Key_BracketLeft, Qt::Key_BracketRight }, M::any(), &drawing, &swallow },
            { { Qt::Key_Q }, M::none(), &choosingTransform, &selectMode },
            { { Qt::Key_W }, M::none(), &choosingTransform, &moveMode },
            { { Qt::Key_E }, M::none(), &choosingTransform, &scaleMode },
            { { Qt::Key_R }, M::none(), &choosingTransform, &rotateMode },
            { { Qt::Key_V }, M::with(Ctrl | Shift), &editing, &toScene },
            { { Qt::Key_V }, M::with(Ctrl | Shift), &clipboardHasText, &fetchClipboardAddress },
            { { Qt::Key_V }, M::exactly(Ctrl), &editing, &toScene },
            { { Qt::Key_V }, M::exactly(Ctrl), nullptr, &paste },
        };
        return Keys::run(rows, view, event);
    }

private:
    static bool editing(const CanvasView &view) { return view.editingNote() != nullptr; }

    static bool drawing(const CanvasView &view)
    {
        const CanvasScene *board = view.canvasScene();
        return board && board->isDrawMode() && !editing(view);
    }

    static bool choosingTransform(const CanvasView &view)
    {
        const CanvasScene *board = view.canvasScene();
        return board && !board->isDrawMode() && !editing(view) && !board->selectedItems().isEmpty();
    }

    static bool clipboardHasText(const CanvasView &)
    {
        const QMimeData *data = QApplication::clipboard()->mimeData();
        return data && data->hasText();
    }

    static Outcome toScene(CanvasView &, QKeyEvent *) { return Keys::Standard; }

    static Outcome swallow(CanvasView &, QKeyEvent *) { return Keys::Taken; }

    static Outcome pencil(CanvasView &view, QKeyEvent *)
    {
        if (view.m_drawingToolbar)
            view.m_drawingToolbar->setPencilMode();
        return Keys::Taken;
    }

    static Outcome eraser(CanvasView &view, QKeyEvent *)
    {
        if (view.m_drawingToolbar)
            view.m_drawingToolbar->setEraserMode();
        return Keys::Taken;
    }

    static Outcome leaveDrawMode(CanvasView &view, QKeyEvent *)
    {
        view.canvasScene()->setDrawMode(false);
        return Keys::Taken;
    }

    static Outcome chooseTransform(CanvasView &view, int mode, const QString &tool, Qt::CursorShape cursor)
    {
        view.canvasScene()->setTransformMode(mode);
        if (view.m_sidebarToolbar)
            view.m_sidebarToolbar->setActiveTool(tool);
        view.setCursor(cursor);
        return Keys::Taken;
    }

    static Outcome selectMode(CanvasView &view, QKeyEvent *)
    {
        return chooseTransform(view, TransformMode::Select, QStringLiteral("select"), Qt::ArrowCursor);
    }

    static Outcome moveMode(CanvasView &view, QKeyEvent *)
    {
        return chooseTransform(view, TransformMode::Move, QStringLiteral("move"), Qt::SizeAllCursor);
    }

    static Outcome scaleMode(CanvasView &view, QKeyEvent *)
    {
        return chooseTransform(view, TransformMode::Scale, QStringLiteral("scale"), Qt::ArrowCursor);
    }

    static Outcome rotateMode(CanvasView &view, QKeyEvent *)
    {
        return chooseTransform(view, TransformMode::Rotate, QStringLiteral("rotate"), Qt::ArrowCursor);
    }

    static Outcome fetchClipboardAddress(CanvasView &view, QKeyEvent *)
    {
        view.fetchIntoPlaceholder(QApplication::clipboard()->mimeData()->text(), view.cursorScenePos());
        return Keys::Taken;
    }

    static Outcome paste(CanvasView &view, QKeyEvent *)
    {
        view.pasteFromClipboard();
        return Keys::Taken;
    }
};

void CanvasView::deferKey(QKeyEvent *event)
{
    auto later = std::make_shared<QKeyEvent>(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
        event->nativeVirtualKey(), event->nativeModifiers(), event->text(), event->isAutoRepeat(),
        ushort(event->count()));
    const QPointer<CanvasView> self(this);
    whenPlaced([self, later]() {
        if (!self)
            return;
        self->m_keyTakesItsTurn = true;
        QCoreApplication::sendEvent(self, later.get());
        if (self)
            self->m_keyTakesItsTurn = false;
    });
    event->accept();
}

void CanvasView::keyPressEvent(QKeyEvent *event)
{
    // A key acts on the board the user sees coming: after the imports asked
    // for before it (a second at most). It travels on from then as it would
    // have now, to the scene and the main window. A note being edited takes
    // its keys at once: they change the note's text only.
    if (!m_keyTakesItsTurn && waitsForPlacement() && !editingNote()) {
        deferKey(event);
        return;
    }
    if (ViewKeyMap::press(*this, event) == ViewKeyMap::Keys::Taken) {
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

void CanvasView::keyReleaseEvent(QKeyEvent *event)
{
    // A release comes after its press: behind the imports when the press
    // waits for them (a key held, as C for the crop, ends after it began).
    if (!m_keyTakesItsTurn && waitsForPlacement() && !editingNote()) {
        deferKey(event);
        return;
    }
    QGraphicsView::keyReleaseEvent(event);
}
