// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>

class QPainter;
class QRect;

// Paints the frameless window's own frame: a one-pixel line on the window's
// outermost pixels, and in glass mode first a wash of black at alpha 1 that
// replaces whatever was there, so the glass window is nearly, not fully,
// transparent (a fully transparent pixel would let clicks fall through on
// some desktops). Meant for the window's paintEvent; an inactive painter
// draws nothing.
class WindowBorderPainter
{
public:
    static QColor borderColor();
    static constexpr int GlassAlpha = 1;

    static void paint(QPainter &painter, const QRect &windowRect, bool glass);
};
