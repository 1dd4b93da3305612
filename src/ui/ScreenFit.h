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

    // The share of the free area that a window too large for it is given,
    // centred: a margin along each edge keeps in sight what a panel shows
    // there without reserving room for it (a tray in a corner).
    static constexpr double RoomShare = 0.9;

    // RoomShare of the free area, centred in it.
    static QRect centredShare(const QRect &available);

    // Where a window's frame of that size is kept: the whole free area
    // while the frame fits within its centred share, else that share.
    static QRect roomFor(const QSize &frame, const QRect &available);

    // Gives the window the least size it asks for, bounded by its room on
    // the free area, and fits its geometry within that room. Nothing
    // without a screen.
    static void fit(QWidget *window, const QSize &wantedMinimum);

    // Fits the window within its room on the free area as it is: smaller
    // where it is larger than the room (its least size lowered only where
    // that is past the room), moved onto the room where it lies partly off
    // it. Nothing for a window without a screen, minimised, maximised or
    // full screen.
    static void keepWithin(QWidget *window);

    // What the window manager draws around the window's contents: its own
    // frame once framed (around the contents), else a usual border and title.
    static QMargins frameMargins(const QWidget *window);
};
