// SPDX-License-Identifier: MIT
#include "ui/WindowBorderPainter.h"

#include <QPainter>
#include <QPen>

QColor WindowBorderPainter::borderColor()
{
    // Built fresh on each call from the hex colour, then set to 80% opaque so the border blends a
    // little with the pixels under it.
    QColor color(QStringLiteral("#303043"));
    color.setAlphaF(0.8);
    return color;
}

void WindowBorderPainter::paint(QPainter &painter, const QRect &windowRect, bool glass)
{
    // A painter that has not begun on a device draws nothing, so this returns before save() and
    // keeps save() and restore() paired.
    if (!painter.isActive())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    if (glass) {
        // Source mode writes the faint black over the pixels instead of blending onto them, so
        // earlier content is replaced; SourceOver is set back so the border blends normally.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(windowRect, QColor(0, 0, 0, GlassAlpha));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    const qreal penWidth = 1.0;
    painter.setPen(QPen(borderColor(), penWidth, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    // Half a pen inside, so the line covers exactly the outermost pixels.
    const qreal inset = penWidth / 2;
    // For a 100x50 rect at the origin the float rect spans 0 to 100; inset by 0.5 its edges lie at
    // 0.5 and 99.5, so a 1-pixel pen centred there fills columns 0 and 99 only.
    painter.drawRect(QRectF(windowRect).adjusted(inset, inset, -inset, -inset));
    painter.restore();
}
