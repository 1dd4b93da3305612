// SPDX-License-Identifier: MIT
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the floating editing tools go over the board: the text-format toolbar
// over the note being edited, and the colour picker beside whatever asked for
// it. Every point and rectangle is in pixels of the board view's viewport,
// the parent of both tools; each result is the tool's top left corner.
class OverlayPlacement
{
public:
    // The gap kept between a tool and the viewport's edges.
    static constexpr int EdgeMargin = 10;
    // The gap between the text toolbar and the note.
    static constexpr int NoteGap = 10;
    // The gap between the picker and the toolbar it opens from.
    static constexpr int PickerGap = 5;
    // The picker opens this far right of and below a clicked point.
    static constexpr int PointOffset = 10;

    // The text toolbar 10 px above the note's top edge, or 10 px below its
    // bottom edge when it would come within 10 px of the viewport's top,
    // left-aligned with the note and pulled inside the viewport's width. The
    // vertical position is not limited to the viewport. noteTopLeft and
    // noteBottomLeft are the note's corners as the view shows them.
    static QPoint textToolbar(
        const QPoint &noteTopLeft, const QPoint &noteBottomLeft, const QSize &toolbar, int viewportWidth);

    // The picker 5 px below the text toolbar, or above it when there is no
    // room below, kept inside the viewport.
    static QPoint pickerBelowToolbar(const QRect &textToolbar, const QSize &picker, const QSize &viewport);

    // The picker 10 px right of and below a point, kept inside the viewport.
    static QPoint pickerAtPoint(const QPoint &point, const QSize &picker, const QSize &viewport);

    // The picker 5 px left of the drawing toolbar, or right of it when there
    // is no room on the left, top-aligned with it and kept inside the viewport.
    static QPoint pickerBesideToolbar(const QRect &drawingToolbar, const QSize &picker, const QSize &viewport);
};
