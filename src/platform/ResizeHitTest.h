// SPDX-License-Identifier: MIT
#pragma once

#include <Qt>

class QPoint;
class QSize;

// Where a point lies relative to the resize band along the edges of a
// frameless window. The codes keep the numbers the Windows hit-test answers
// use, so that they read the same on every platform.
//
// The band is `border` pixels wide on the left and top (x < border) but one
// pixel narrower on the right and bottom (x > width - border), because both
// comparisons are strict: with the default 8 px band, columns 0..7 and
// width-7..width-1 resize. Points outside the window count as in the band of
// the edge they lie beyond. Corners win over edges, and left and top win when
// a window is so small that the bands overlap.
class ResizeHitTest
{
public:
    enum Code {
        Client = 1,
        Left = 10,
        Right = 11,
        Top = 12,
        TopLeft = 13,
        TopRight = 14,
        Bottom = 15,
        BottomLeft = 16,
        BottomRight = 17,
    };

    static constexpr int DefaultBorderWidth = 8;

    // pos is in window coordinates, size is the window's whole size.
    static Code hitTest(const QPoint &pos, const QSize &size, int border = DefaultBorderWidth);

    // The edges a resize from this code moves; none for Client.
    static Qt::Edges edges(Code code);

    // The pointer shape that announces a resize from this code; the arrow for Client.
    static Qt::CursorShape cursorShape(Code code);
};
