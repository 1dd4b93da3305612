// SPDX-License-Identifier: MIT
#include "ui/OverlayPlacement.h"

#include <algorithm>

QPoint OverlayPlacement::textToolbar(
    const QPoint &noteTopLeft, const QPoint &noteBottomLeft, const QSize &toolbar, int viewportWidth)
{
    int x = noteTopLeft.x();
    int y = noteTopLeft.y() - toolbar.height() - NoteGap;
    if (y < EdgeMargin)
        y = noteBottomLeft.y() + NoteGap;
    if (x + toolbar.width() > viewportWidth)
        x = viewportWidth - toolbar.width() - EdgeMargin;
    if (x < EdgeMargin)
        x = EdgeMargin;
    return QPoint(x, y);
}

QPoint OverlayPlacement::pickerBelowToolbar(const QRect &textToolbar, const QSize &picker, const QSize &viewport)
{
    int y = textToolbar.y() + textToolbar.height() + PickerGap;
    if (y + picker.height() > viewport.height() - EdgeMargin)
        y = textToolbar.y() - picker.height() - PickerGap;
    int x = textToolbar.x();
    if (x + picker.width() > viewport.width() - EdgeMargin)
        x = viewport.width() - picker.width() - EdgeMargin;
    if (x < EdgeMargin)
        x = EdgeMargin;
    return QPoint(x, std::max(EdgeMargin, y));
}

QPoint OverlayPlacement::pickerAtPoint(const QPoint &point, const QSize &picker, const QSize &viewport)
{
    int x = point.x() + PointOffset;
    int y = point.y() + PointOffset;
    if (x + picker.width() > viewport.width() - EdgeMargin)
        x = viewport.width() - picker.width() - EdgeMargin;
    if (y + picker.height() > viewport.height() - EdgeMargin)
        y = viewport.height() - picker.height() - EdgeMargin;
    return QPoint(std::max(EdgeMargin, x), std::max(EdgeMargin, y));
}

QPoint OverlayPlacement::pickerBesideToolbar(const QRect &drawingToolbar, const QSize &picker, const QSize &viewport)
{
    int x = drawingToolbar.x() - picker.width() - PickerGap;
    if (x < EdgeMargin)
        x = drawingToolbar.x() + drawingToolbar.width() + PickerGap;
    if (x + picker.width() > viewport.width() - EdgeMargin)
        x = viewport.width() - picker.width() - EdgeMargin;
    int y = drawingToolbar.y();
    if (y + picker.height() > viewport.height() - EdgeMargin)
        y = viewport.height() - picker.height() - EdgeMargin;
    return QPoint(std::max(EdgeMargin, x), std::max(EdgeMargin, y));
}
