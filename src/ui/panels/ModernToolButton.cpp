// SPDX-License-Identifier: MIT
#include "ui/panels/ModernToolButton.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

// kind is kept as a plain int. A value outside Kind falls to the default case in paintEvent, and
// that button shows only its style-sheet background.
ModernToolButton::ModernToolButton(int kind, QWidget *parent)
    : QPushButton(parent)
    , m_kind(kind)
{
    setCheckable(true);
    setFixedSize(26, 26);
    setStyleSheet(QStringLiteral("QPushButton { background-color: transparent; color: white; border-radius: 4px; "
                                 "border: 1px solid rgba(255,255,255,0.1); }"
                                 "QPushButton:hover { background-color: rgba(255,255,255,0.1); }"
                                 "QPushButton:checked { background-color: #6200ee; border: 1px solid #7c4dff; }"));
}

int ModernToolButton::kind() const { return m_kind; }

void ModernToolButton::paintEvent(QPaintEvent *event)
{
    // The base class draws the style sheet's background and checked state first; the glyph is
    // painted over it.
    QPushButton::paintEvent(event);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);

    const int w = width();
    const int h = height();
    // The margin on every side. On the 26 x 26 button, the glyphs lie between 8 and 18 in both
    // directions.
    const int m = 8;

    switch (m_kind) {
    case Pencil: {
        QPainterPath path(QPointF(m, h - m));
        // The pencil is a cubic S-curve from bottom-left to top-right, with a small dot at its top
        // end for the tip.
        path.cubicTo(QPointF(m + w / 4, h - m - h / 2), QPointF(w - w / 4, m + h / 2), QPointF(w - m, m));
        painter.drawPath(path);
        painter.drawEllipse(QRect(w - m - 2, m - 1, 3, 3));
        break;
    }
    case Eraser: {
        const QPoint corners[] = { { m + 3, m }, { w - m, m }, { w - m - 3, h - m }, { m, h - m } };
        painter.drawPolygon(corners, 4);
        // The eraser is a slanted quadrilateral. Its upper half is filled with translucent white.
        painter.fillRect(QRect(m + 3, m, w - 2 * m - 3, (h - 2 * m) / 2), QColor(255, 255, 255, 100));
        break;
    }
    case Arrow: {
        const QPointF tip(w - m - 2, m + 2);
        const QLineF shaft(QPointF(m + 2, h - m - 2), tip);
        painter.drawLine(shaft);
        // Two 6-pixel strokes turned 150 degrees either way from the shaft's direction. fromPolar
        // gives an offset from the origin, which is added to the tip. The shaft runs at 45
        // degrees, so the strokes point at 195 and -105 degrees, back along the shaft.
        for (const qreal turn : { 150.0, -150.0 }) {
            const QLineF stroke = QLineF::fromPolar(6, shaft.angle() + turn);
            painter.drawLine(tip, tip + stroke.p2());
        }
        break;
    }
    case Rectangle:
        // AbsoluteSize makes the corner radius 2 pixels rather than a percentage of the rectangle.
        painter.drawRoundedRect(QRect(m, m, w - 2 * m, h - 2 * m), 2, 2, Qt::AbsoluteSize);
        break;
    case Ellipse:
        painter.drawEllipse(QRect(m + 1, m + 1, w - 2 * m - 2, h - 2 * m - 2));
        break;
    case StraightLine:
        painter.drawLine(QPoint(m, h - m), QPoint(w - m, m));
        painter.drawEllipse(QRect(m - 1, h - m - 1, 2, 2));
        painter.drawEllipse(QRect(w - m - 1, m - 1, 2, 2));
        break;
    case Fill:
        // Same outline as Rectangle, with a translucent white brush to show a filled shape.
        painter.setBrush(QColor(255, 255, 255, 100));
        painter.drawRoundedRect(QRect(m, m, w - 2 * m, h - 2 * m), 2, 2, Qt::AbsoluteSize);
        break;
    default:
        break;
    }
}
