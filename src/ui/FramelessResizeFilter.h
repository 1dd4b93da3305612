// SPDX-License-Identifier: MIT
#pragma once

#include "platform/ResizeHitTest.h"
#include "ui/NativeWindowFollower.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

class QMouseEvent;
class QWidget;
class QWindow;

// Lets a frameless top-level window be resized from its edges and corners.
// It watches the window's QWindow, which sees every mouse event before any
// child widget does, so the band works over whatever child lies under it:
// hovering the band shows the matching resize pointer (as an application
// override cursor, so no child's own pointer hides it), and a left press in
// the band starts the window system's own resize. Where the platform cannot
// resize for us, the filter follows the drag itself and sets the geometry,
// keeping the window within its minimum and maximum size with the opposite
// edges still. Presses and drags in the band never reach the children.
//
// The band is ResizeHitTest's. A maximised or full-screen window, or one that
// has a system frame, has no band.
//
// A child of the window; it follows the window's QWindow when that is created
// or replaced.
class FramelessResizeFilter : public QObject
{
    Q_OBJECT

public:
    explicit FramelessResizeFilter(QWidget *window, int borderWidth = ResizeHitTest::DefaultBorderWidth);
    ~FramelessResizeFilter() override;

    // True while the filter itself drags an edge (the platform refused to).
    bool isDragging() const { return m_dragEdges != Qt::Edges(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWindow *handle() const { return m_follower.handle(); }
    void forgetDrag();
    bool hasBand() const;
    ResizeHitTest::Code hitAt(const QPointF &windowPos) const;
    bool handleMouse(QMouseEvent *event);
    void startResize(const QPointF &globalPos);
    void dragTo(const QPointF &globalPos);
    void stopDragging();
    void showCursorFor(ResizeHitTest::Code code);
    void restoreCursor();

    QPointer<QWidget> m_window;
    NativeWindowFollower m_follower;
    const int m_borderWidth;

    // The edges of a press in the band whose resize waits for the pointer to move.
    Qt::Edges m_pressEdges;
    Qt::Edges m_dragEdges;
    QPointF m_pressGlobal;
    QRect m_startGeometry;
    bool m_pressTaken = false; // the band took a left press whose release is still to come
    bool m_cursorOverridden = false;
};
