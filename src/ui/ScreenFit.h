// SPDX-License-Identifier: MIT
#pragma once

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
};
