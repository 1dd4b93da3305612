// SPDX-License-Identifier: MIT
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Keeps a top-level window within the free area of its screen (the screen
// less what panels reserve), as a user of a small screen or a large scale
// needs: every edge and every button of it on the screen.
//
// GUI thread only.
class ScreenFit
{
public:
    // The window's frame (its contents plus what the window manager draws
    // around them; estimate is used while the window has no frame yet) made
    // to fit within available: no larger than it, and moved into it. The
    // result is the new geometry of the contents.
    static QRect fitted(const QRect &contents, const QSize &frameExtra, const QRect &available);

    // Gives the window the least size it asks for, bounded by the free area,
    // and fits its geometry within it. Nothing without a screen.
    static void fit(QWidget *window, const QSize &wantedMinimum);

    // Fits the window within the free area as it is: smaller where it is
    // larger than the area (its least size lowered only where that is past
    // the area), moved onto the area where it lies partly off it. Nothing
    // for a window without a screen, minimised, maximised or full screen.
    static void keepWithin(QWidget *window);

    // What the window manager draws around the window's contents: its own
    // frame once framed, else a usual border and title.
    static QMargins frameMargins(const QWidget *window);
};
