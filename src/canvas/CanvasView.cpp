// SPDX-License-Identifier: MIT
#include "canvas/CanvasView.h"

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/BoardHitTest.h"
#include "canvas/CanvasBackground.h"
#include "canvas/CanvasScene.h"
#include "canvas/ImportDecoder.h"
#include "items/ImageFetcher.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"
#include "items/PDFItem.h"
#include "menus/ContextMenuManager.h"
#include "ui/GlobalUndoStack.h"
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
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGraphicsSvgItem>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// What the view counts as board content: the board item kinds (user types
// 1 to 99) and imported SVG items; not the gizmo, not comment bubbles.
bool isContentItem(const QGraphicsItem *item)
{
    const int type = item->type();
    return (type > QGraphicsItem::UserType && type < ItemType::SelectionGizmo) || type == QGraphicsSvgItem::Type;
}

// Local files and web addresses of dropped or pasted URLs, each in order.
void splitUrls(const QList<QUrl> &urls, QStringList &files, QStringList &web)
{
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
        else
            web.append(url.toString());
    }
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
    m_animationTimer->setInterval(AnimationMs);
    connect(m_animationTimer, &QTimer::timeout, this, &CanvasView::onAnimationTick);
    m_animationTimer->start();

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
    connect(board, &CanvasScene::notificationRequested, this, &CanvasView::showNotification);
    connect(board, &CanvasScene::shortcutHelperRequested, this, &CanvasView::showShortcutHelper);
}

void CanvasView::setTheme(int theme)
{
    m_theme = theme;
    if (theme == 1)
        setBackgroundBrush(QColor(QStringLiteral("#f2f2f7")));
    else if (theme == 2)
        setBackgroundBrush(QColor(0, 0, 0, 1));
    else
        setBackgroundBrush(QColor(QStringLiteral("#0f0f11")));

    if (theme == 2) {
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

void CanvasView::performOnboardingVisibilityCheck()
{
    QGraphicsScene *board = scene();
    if (!board || !m_onboardingScreen)
        return;
    const QList<QGraphicsItem *> all = board->items();
    m_hasContent = std::any_of(
        all.cbegin(), all.cend(), [](const QGraphicsItem *item) { return item->isVisible() && isContentItem(item); });

    if (m_hasContent) {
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

void CanvasView::onAnimationTick()
{
    m_animationTime += 0.02f;
    if (QGraphicsScene *board = scene())
        board->advance();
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
        board->setTransformMode(0);
    else if (toolId == QLatin1String("move"))
        board->setTransformMode(1);
    else if (toolId == QLatin1String("scale"))
        board->setTransformMode(2);
    else if (toolId == QLatin1String("rotate"))
        board->setTransformMode(3);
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
            CanvasScene *board = canvasScene();
            if (board && board->contextMenuManager()) {
                const QPoint at = event->position().toPoint();
                // The dispatcher serves what can be selected (a PDF document
                // included, whose menu is its own). An item that cannot be (a
                // locked image) answers the menu request itself, which this
                // platform would otherwise have made at the press and which is
                // dropped there; without it a lock could never be undone.
                QGraphicsItem *hit = BoardHitTest::itemAt(this, at);
                const bool answersItself = hit && !(hit->flags() & QGraphicsItem::ItemIsSelectable)
                    && (hit->type() == ItemType::Image || hit->type() == ItemType::Note);
                // The dispatcher has no menu for a comment bubble on its own
                // (it has one for a selection the bubble is part of): the
                // bubble answers with its own.
                const bool bubbleMenu = hit && hit->type() == ItemType::CommentBubble
                    && !(hit->isSelected() && board->selectedItems().size() > 1);
                board->contextMenuManager()->showContextMenu(event->globalPosition().toPoint());
                if ((answersItself || bubbleMenu) && BoardHitTest::itemAt(this, at) == hit) {
                    QContextMenuEvent request(
                        QContextMenuEvent::Mouse, at, event->globalPosition().toPoint(), event->modifiers());
                    QGraphicsView::contextMenuEvent(&request);
                }
            }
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

void CanvasView::scrollContentsBy(int dx, int dy)
{
    QGraphicsView::scrollContentsBy(dx, dy);
    Q_EMIT viewportTransformChanged();
}

void CanvasView::drawBackground(QPainter *painter, const QRectF &rect)
{
    CanvasBackground::Lattice lattice;
    lattice.strength = m_hoverAlpha;
    lattice.phase = m_animationTime;
    lattice.aroundSelection = m_hasContent;
    lattice.cursor = m_lastCursorScenePos;
    m_background->paint(painter, rect, viewport()->size(), m_theme, transform().m11(), lattice, canvasScene());
}

// Keys

void CanvasView::keyPressEvent(QKeyEvent *event)
{
    CanvasScene *board = canvasScene();
    const bool editing = editingNote() != nullptr;
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool plain = modifiers == Qt::NoModifier;

    if (board && board->isDrawMode() && !editing) {
        if (plain && key == Qt::Key_D) {
            if (m_drawingToolbar)
                m_drawingToolbar->setPencilMode();
            event->accept();
            return;
        }
        if (plain && key == Qt::Key_Q) {
            board->setDrawMode(false);
            event->accept();
            return;
        }
        if (plain && key == Qt::Key_E) {
            if (m_drawingToolbar)
                m_drawingToolbar->setEraserMode();
            event->accept();
            return;
        }
        if (key == Qt::Key_BracketLeft || key == Qt::Key_BracketRight) {
            event->accept();
            return;
        }
    }

    if (board && !board->isDrawMode() && !editing && plain && !board->selectedItems().isEmpty()) {
        struct ModeKey
        {
            int key;
            int mode;
            const char *tool;
            Qt::CursorShape cursor;
        };
        static const ModeKey modeKeys[] = {
            { Qt::Key_Q, 0, "select", Qt::ArrowCursor },
            { Qt::Key_W, 1, "move", Qt::SizeAllCursor },
            { Qt::Key_E, 2, "scale", Qt::ArrowCursor },
            { Qt::Key_R, 3, "rotate", Qt::ArrowCursor },
        };
        for (const ModeKey &entry : modeKeys) {
            if (entry.key != key)
                continue;
            board->setTransformMode(entry.mode);
            if (m_sidebarToolbar)
                m_sidebarToolbar->setActiveTool(QString::fromLatin1(entry.tool));
            setCursor(entry.cursor);
            event->accept();
            return;
        }
    }

    if (key == Qt::Key_V && !editing) {
        if ((modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier)) {
            const QMimeData *data = QApplication::clipboard()->mimeData();
            if (data && data->hasText()) {
                fetchIntoPlaceholder(data->text(), cursorScenePos());
                event->accept();
                return;
            }
        } else if (modifiers == Qt::ControlModifier) {
            pasteFromClipboard();
            event->accept();
            return;
        }
    }

    // The scene's key map, and through it the focused item. A key still
    // unaccepted after it travels on to the parent widgets (the main window).
    QGraphicsView::keyPressEvent(event);
}

void CanvasView::keyReleaseEvent(QKeyEvent *event) { QGraphicsView::keyReleaseEvent(event); }

// Paste, drop and import

QPointF CanvasView::cursorScenePos() const { return mapToScene(viewport()->mapFromGlobal(QCursor::pos())); }

void CanvasView::pasteFromClipboard()
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (!data)
        return;
    const QPointF point = cursorScenePos();

    if (data->hasUrls()) {
        QStringList files;
        QStringList web;
        splitUrls(data->urls(), files, web);
        if (!files.isEmpty())
            importAssets(files, point);
        for (const QString &address : std::as_const(web))
            fetchIntoPlaceholder(address, point);
        return;
    }

    if (data->hasImage()) {
        const QVariant picture = data->imageData();
        const QPixmap pixmap = picture.typeId() == QMetaType::QPixmap ? picture.value<QPixmap>()
                                                                      : QPixmap::fromImage(picture.value<QImage>());
        CanvasScene *board = canvasScene();
        if (pixmap.isNull() || !board)
            return;
        auto *item = new ImageItem(pixmap);
        item->setPos(point - item->boundingRect().center());
        board->addItem(item);
        if (QUndoStack *stack = globalUndoStack())
            stack->push(new AddRemoveItemCommand(board, item, true, QStringLiteral("Paste Image")));
        board->clearSelection();
        item->setSelected(true);
        scheduleOnboardingCheck();
        return;
    }

    if (data->hasText()) {
        const QString text = data->text();
        static const QRegularExpression address(QStringLiteral("(https?://[^\\s]+)"));
        const QRegularExpressionMatch match = address.match(text);
        if (match.hasMatch())
            fetchIntoPlaceholder(match.captured(1), point);
        else if (CanvasScene *board = canvasScene())
            board->addNote(point, text);
    }
}

void CanvasView::fetchIntoPlaceholder(const QString &urlText, const QPointF &scenePos)
{
    QGraphicsScene *board = scene();
    if (!board)
        return;
    auto *placeholder = new ImageItem(QString(), QString());
    placeholder->setLoading(true);
    placeholder->setPos(scenePos);
    board->addItem(placeholder);
    m_imageFetcher->fetchImage(QUrl(urlText, QUrl::TolerantMode), scenePos, placeholder);
    scheduleOnboardingCheck();
}

void CanvasView::onPlaceholderFilled(ImageItem *placeholder)
{
    // The picture is on the board now: one undo step takes it off again. A
    // placeholder that the user has meanwhile deleted (into an undo command)
    // or that is gone adds nothing.
    CanvasScene *board = canvasScene();
    QUndoStack *stack = globalUndoStack();
    if (!placeholder || !board || placeholder->scene() != board || !stack)
        return;
    stack->push(new AddRemoveItemCommand(board, placeholder, true, QStringLiteral("Paste Image")));
}

void CanvasView::onFetchFailed(const QString &error, ImageItem *placeholder)
{
    showNotification(QStringLiteral("Image download failed: ") + error);
    if (!placeholder)
        return;
    placeholder->setLoading(false);
    // The placeholder enters the undo history only with its picture, so it
    // simply goes. One that the user has meanwhile grouped, or deleted into
    // an undo command, belongs to that owner now and only stops pulsing.
    QGraphicsScene *board = placeholder->scene();
    if (!board || placeholder->parentItem())
        return;
    if (auto *canvas = qobject_cast<CanvasScene *>(board))
        canvas->unregisterItem(placeholder->data(ItemIdKey).toString());
    board->removeItem(placeholder);
    delete placeholder;
    scheduleOnboardingCheck();
}

void CanvasView::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data && (data->hasUrls() || data->hasImage()))
        event->acceptProposedAction();
}

void CanvasView::dragMoveEvent(QDragMoveEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data && (data->hasUrls() || data->hasImage()))
        event->acceptProposedAction();
}

void CanvasView::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (!data || !data->hasUrls()) {
        event->ignore();
        return;
    }
    const QPointF point = mapToScene(event->position().toPoint());
    QStringList files;
    QStringList web;
    splitUrls(data->urls(), files, web);
    if (!files.isEmpty())
        importAssets(files, point);
    for (const QString &address : std::as_const(web))
        fetchIntoPlaceholder(address, point);
    scheduleOnboardingCheck();
    event->acceptProposedAction();
}

QGraphicsItem *CanvasView::createImportItem(const QString &path, QImage decoded)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("svg")) {
        auto *svg = new QGraphicsSvgItem(path);
        svg->setElementId(QString());
        svg->setFlags(QGraphicsItem::ItemIsSelectable | QGraphicsItem::ItemIsMovable);
        return svg;
    }
    if (suffix == QLatin1String("pdf"))
        return new PDFItem(path);
    return new ImageItem(path, QString(), std::move(decoded));
}

void CanvasView::importAssets(const QStringList &files, const QPointF &scenePos)
{
    CanvasScene *board = canvasScene();
    if (!board)
        return;

    const int top = board->topLevelItemCount();
    QUndoStack *stack = globalUndoStack();
    QUndoCommand *macro = stack ? new QUndoCommand(QStringLiteral("Import Assets")) : nullptr;

    const int n = int(files.size());
    const int columns = std::max(1, int(std::ceil(std::sqrt(double(n)))));
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    QRectF bounds;
    board->clearSelection();

    // Decoding is the slow part of an import; it runs on the worker threads
    // first, and the items are then made here in file order.
    QList<QImage> pictures = ImportDecoder::decodeStills(files);

    QList<QGraphicsItem *> created;
    created.reserve(n);
    for (int i = 0; i < n; ++i) {
        QGraphicsItem *item = createImportItem(files.at(i), std::move(pictures[i]));
        const QRectF r = item->boundingRect();
        const qreal w = r.width() > 0 ? r.width() : 200;
        const qreal h = r.height() > 0 ? r.height() : 200;
        item->setPos(x, y);
        item->setZValue(900 - (top + i));
        // Only items with an extent place the block: an SVG item without a
        // picture reports a size of -1 x -1, which would skew the centre.
        if (r.width() > 0 && r.height() > 0)
            bounds = bounds.isNull() ? item->sceneBoundingRect() : bounds.united(item->sceneBoundingRect());

        x += w + 20;
        rowHeight = std::max(rowHeight, h);
        if ((i + 1) % columns == 0) {
            x = 0;
            y += rowHeight + 20;
            rowHeight = 0;
        }

        if (macro)
            new AddRemoveItemCommand(board, item, true, QStringLiteral("Import Asset"), macro);
        else
            board->addItem(item);
        item->setSelected(true);
        created.append(item);
    }

    if (bounds.isNull()) {
        // Nothing with an extent: nothing to place. The commands never put
        // their items on the board, so they do not own them; the items go here.
        delete macro;
        for (QGraphicsItem *item : std::as_const(created)) {
            if (item->scene())
                item->scene()->removeItem(item);
            delete item;
        }
        return;
    }

    const QPointF offset = scenePos - bounds.center();
    for (QGraphicsItem *item : std::as_const(created))
        item->moveBy(offset.x(), offset.y());

    if (macro)
        stack->push(macro);

    Q_EMIT board->hierarchyModified();
    scheduleOnboardingCheck();
}

// Board operations the view starts
