// SPDX-License-Identifier: MIT
#include "ui/WindowButton.h"

#include "ui/TimedToolTipFilter.h"

#include <QPainter>
#include <QPainterPath>

WindowButton::WindowButton(int kind, QWidget *parent)
    : QPushButton(parent)
    , m_kind(kind)
{
    // The button is square, so the glyph centre width()/2 is also the vertical centre; with Size
    // 34 that is 17.
    setFixedSize(Size, Size);
    // A click leaves the keyboard on the board: Space must not press it again.
    setFocusPolicy(Qt::NoFocus);
    TimedToolTipFilter::install(this);
}

void WindowButton::setActive(bool active)
{
    m_active = active;
    // Only the pin glyph reads m_active; the repaint picks up the new state.
    update();
}

void WindowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Hover is taken from underMouse() at paint time; paintGlyph takes it as an argument so it can
    // paint either look on any painter.
    paintGlyph(painter, underMouse());
}

void WindowButton::paintGlyph(QPainter &painter, bool hovered) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    if (hovered)
        painter.fillRect(rect(), m_kind == Close ? QColor(232, 17, 35, 255) : QColor(255, 255, 255, 30));

    QPen pen(hovered ? QColor(Qt::white) : QColor(160, 160, 160), 1.2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    // Each glyph is drawn in a box of about 12 pixels around c (the pin's stem reaches 8 below),
    // e.g. from 11 to 23 on the 34-pixel button.
    const int c = width() / 2;
    switch (m_kind) {
    case Settings:
        // Each pass turns by i*45 degrees, draws one tick and turns back, so the eight ticks sit
        // every 45 degrees on the ring of radius 4 to 6.
        painter.translate(c, c);
        painter.drawEllipse(QRectF(-4, -4, 8, 8));
        for (int i = 0; i < 8; ++i) {
            painter.rotate(i * 45.0);
            painter.drawLine(QPointF(0, -4), QPointF(0, -6));
            painter.rotate(-i * 45.0);
        }
        break;
    case Share:
        painter.translate(c, c);
        painter.drawEllipse(QRectF(-2, -5, 4, 4));
        painter.drawEllipse(QRectF(-5, 1, 4, 4));
        painter.drawEllipse(QRectF(1, 1, 4, 4));
        painter.drawLine(QPointF(0, -3), QPointF(-3, 3));
        painter.drawLine(QPointF(0, -3), QPointF(3, 3));
        break;
    case Pin: {
        // Saved because the active pin changes rotation and brush, which must not reach anything
        // drawn later with this painter.
        painter.save();
        painter.translate(c, c);
        if (m_active) {
            painter.rotate(45.0);
            painter.setBrush(pen.color());
        }
        QPainterPath head;
        head.moveTo(-4, -6);
        head.lineTo(4, -6);
        head.lineTo(4, -4);
        head.lineTo(2, -4);
        head.lineTo(2, 1);
        head.lineTo(-2, 1);
        head.lineTo(-2, -4);
        head.lineTo(-4, -4);
        head.closeSubpath();
        painter.drawPath(head);
        painter.drawLine(QPointF(0, 1), QPointF(0, 8));
        painter.restore();
        break;
    }
    case Minimize:
        painter.drawLine(QPointF(c - 5, c), QPointF(c + 5, c));
        break;
    case Maximize:
        painter.drawRect(QRectF(c - 5, c - 5, 10, 10));
        break;
    case Close:
        // The close cross uses the two diagonals of the same 10x10 box the maximize square fills.
        painter.drawLine(QPointF(c - 5, c - 5), QPointF(c + 5, c + 5));
        painter.drawLine(QPointF(c + 5, c - 5), QPointF(c - 5, c + 5));
        break;
    default:
        break;
    }
}
