// SPDX-License-Identifier: MIT
#include "platform/ResizeHitTest.h"

#include <QPoint>
#include <QSize>

// Example with width 100 and the default border: x = 3 is Left, x = 93 is Right, x = 92 is
// neither; a point at (3, 3) is TopLeft.
ResizeHitTest::Code ResizeHitTest::hitTest(const QPoint &pos, const QSize &size, int border)
{
    const int x = pos.x();
    const int y = pos.y();
    const bool left = x < border;
    const bool right = x > size.width() - border;
    const bool top = y < border;
    const bool bottom = y > size.height() - border;

    // Corners are tested before edges; in a window 10 px wide, x = 5 is both left and right, and
    // Left is returned because it is tested first.
    if (top && left)
        return TopLeft;
    if (top && right)
        return TopRight;
    if (bottom && left)
        return BottomLeft;
    if (bottom && right)
        return BottomRight;
    if (left)
        return Left;
    if (right)
        return Right;
    if (top)
        return Top;
    if (bottom)
        return Bottom;
    return Client;
}

// Client and any value outside the enum fall through to no edges.
Qt::Edges ResizeHitTest::edges(Code code)
{
    switch (code) {
    case Left:
        return Qt::LeftEdge;
    case Right:
        return Qt::RightEdge;
    case Top:
        return Qt::TopEdge;
    case Bottom:
        return Qt::BottomEdge;
    case TopLeft:
        return Qt::TopEdge | Qt::LeftEdge;
    case TopRight:
        return Qt::TopEdge | Qt::RightEdge;
    case BottomLeft:
        return Qt::BottomEdge | Qt::LeftEdge;
    case BottomRight:
        return Qt::BottomEdge | Qt::RightEdge;
    case Client:
        break;
    }
    return {};
}

// Opposite corners share a diagonal: TopLeft and BottomRight resize along the same line.
Qt::CursorShape ResizeHitTest::cursorShape(Code code)
{
    switch (code) {
    case Left:
    case Right:
        return Qt::SizeHorCursor;
    case Top:
    case Bottom:
        return Qt::SizeVerCursor;
    case TopLeft:
    case BottomRight:
        return Qt::SizeFDiagCursor;
    case TopRight:
    case BottomLeft:
        return Qt::SizeBDiagCursor;
    case Client:
        break;
    }
    return Qt::ArrowCursor;
}
