// SPDX-License-Identifier: MIT
#include "ui/FramelessResizeFilter.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <QtMath>

FramelessResizeFilter::FramelessResizeFilter(QWidget *window, int borderWidth)
    : QObject(window)
    , m_window(window)
    , m_follower(window, this)
    , m_borderWidth(borderWidth)
{
}

FramelessResizeFilter::~FramelessResizeFilter() { restoreCursor(); }

void FramelessResizeFilter::forgetDrag()
{
    stopDragging();
    restoreCursor();
}

bool FramelessResizeFilter::hasBand() const
{
    if (!m_window || !handle() || !m_window->isVisible())
        return false;
    if (!m_window->windowFlags().testFlag(Qt::FramelessWindowHint))
        return false;
    return !(m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
}

ResizeHitTest::Code FramelessResizeFilter::hitAt(const QPointF &windowPos) const
{
    // Whole pixels, as the window system counts them: 7.6 is still pixel 7.
    const QPoint pixel(qFloor(windowPos.x()), qFloor(windowPos.y()));
    return ResizeHitTest::hitTest(pixel, handle()->size(), m_borderWidth);
}

bool FramelessResizeFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        if (m_follower.follow(watched, event))
            forgetDrag();
        switch (event->type()) {
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            stopDragging();
            restoreCursor();
            break;
        default:
            break;
        }
        return false;
    }
    if (!handle() || watched != handle())
        return false;

    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        return handleMouse(static_cast<QMouseEvent *>(event));
    case QEvent::Leave:
        if (!isDragging())
            restoreCursor();
        return false;
    case QEvent::Hide:
        stopDragging();
        restoreCursor();
        return false;
    default:
        return false;
    }
}

bool FramelessResizeFilter::handleMouse(QMouseEvent *event)
{
    if (isDragging()) {
        switch (event->type()) {
        case QEvent::MouseMove:
            dragTo(event->globalPosition());
            return true;
        case QEvent::MouseButtonRelease:
            if (event->button() != Qt::LeftButton)
                return true;
            dragTo(event->globalPosition());
            stopDragging();
            // The pointer may have ended anywhere: show what lies under it now.
            if (handle() && QRectF(QPointF(0, 0), handle()->size()).contains(event->position()))
                showCursorFor(hitAt(event->position()));
            else
                restoreCursor();
            return true;
        default:
            return true; // other buttons wait until the drag is over
        }
    }

    if (!hasBand()) {
        restoreCursor();
        return false;
    }

    const ResizeHitTest::Code code = hitAt(event->position());
    switch (event->type()) {
    case QEvent::MouseMove:
        if (m_pressEdges != Qt::Edges()) {
            // The press in the band: a resize once the pointer moves with
            // the button held; a button already up (its release went
            // elsewhere) ends the press.
            if (!event->buttons().testFlag(Qt::LeftButton))
                stopDragging();
            else if (event->globalPosition().toPoint() != m_pressGlobal.toPoint())
                startResize(event->globalPosition());
            return true;
        }
        // A drag that began inside keeps its pointer when it crosses the band.
        if (event->buttons() == Qt::NoButton)
            showCursorFor(code);
        return false;
    case QEvent::MouseButtonPress:
        // A window system that resized for us may keep the release to itself:
        // a new press means the last one is over either way.
        if (event->button() == Qt::LeftButton) {
            m_pressTaken = false;
            m_pressEdges = {};
        }
        if (code == ResizeHitTest::Client || event->button() != Qt::LeftButton)
            return false;
        showCursorFor(code);
        m_pressTaken = true;
        m_pressEdges = ResizeHitTest::edges(code);
        m_pressGlobal = event->globalPosition();
        m_startGeometry = m_window->geometry();
        return true;
    case QEvent::MouseButtonDblClick:
        // The second press of a double click: the press before it already did the work.
        return code != ResizeHitTest::Client && event->button() == Qt::LeftButton;
    case QEvent::MouseButtonRelease:
        // The children never saw the press the band took, so not its release either.
        if (event->button() == Qt::LeftButton && m_pressTaken) {
            // A tap: released before the pointer moved, nothing resized.
            stopDragging();
            return true;
        }
        return false;
    default:
        return false;
    }
}

void FramelessResizeFilter::startResize(const QPointF &globalPos)
{
    const Qt::Edges edges = m_pressEdges;
    m_pressEdges = {};
    if (handle()->startSystemResize(edges))
        return; // the window system follows the rest of the drag
    m_dragEdges = edges;
    dragTo(globalPos);
}

void FramelessResizeFilter::dragTo(const QPointF &globalPos)
{
    if (!m_window)
        return;
    const QPoint delta = (globalPos - m_pressGlobal).toPoint();
    const QSize minimum = m_window->minimumSize().expandedTo(QSize(1, 1));
    const QSize maximum = m_window->maximumSize().expandedTo(minimum);
    QRect geometry = m_startGeometry;

    // Each moving edge goes as far as the size limits let it, measured from
    // the edge that stays.
    if (m_dragEdges & Qt::LeftEdge) {
        const int width = qBound(minimum.width(), m_startGeometry.width() - delta.x(), maximum.width());
        geometry.setLeft(m_startGeometry.right() + 1 - width);
    } else if (m_dragEdges & Qt::RightEdge) {
        const int width = qBound(minimum.width(), m_startGeometry.width() + delta.x(), maximum.width());
        geometry.setWidth(width);
    }
    if (m_dragEdges & Qt::TopEdge) {
        const int height = qBound(minimum.height(), m_startGeometry.height() - delta.y(), maximum.height());
        geometry.setTop(m_startGeometry.bottom() + 1 - height);
    } else if (m_dragEdges & Qt::BottomEdge) {
        const int height = qBound(minimum.height(), m_startGeometry.height() + delta.y(), maximum.height());
        geometry.setHeight(height);
    }
    if (geometry != m_window->geometry())
        m_window->setGeometry(geometry);
}

void FramelessResizeFilter::stopDragging()
{
    m_pressEdges = {};
    m_dragEdges = {};
    m_pressTaken = false;
}

void FramelessResizeFilter::showCursorFor(ResizeHitTest::Code code)
{
    if (code == ResizeHitTest::Client) {
        restoreCursor();
        return;
    }
    const Qt::CursorShape shape = ResizeHitTest::cursorShape(code);
    if (!m_cursorOverridden) {
        QGuiApplication::setOverrideCursor(QCursor(shape));
        m_cursorOverridden = true;
    } else if (!QGuiApplication::overrideCursor() || QGuiApplication::overrideCursor()->shape() != shape) {
        QGuiApplication::changeOverrideCursor(QCursor(shape));
    }
}

void FramelessResizeFilter::restoreCursor()
{
    if (!m_cursorOverridden)
        return;
    m_cursorOverridden = false;
    QGuiApplication::restoreOverrideCursor();
}
