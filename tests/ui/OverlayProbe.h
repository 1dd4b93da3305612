// SPDX-License-Identifier: MIT
#pragma once

// What the tests of the board's overlay widgets (toast, shortcut list) look
// at: the widget below them, their fade and their hide timer.

#include <QGraphicsOpacityEffect>
#include <QList>
#include <QMouseEvent>
#include <QPoint>
#include <QTimer>
#include <QWidget>

namespace OverlayProbe {

// Stands in for the board under an overlay: records the presses it gets.
class Canvas : public QWidget
{
public:
    QList<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent *event) override { presses.append(event->position().toPoint()); }
};

// The overlay's opacity as its fade effect has it; -1 without an effect.
inline qreal opacity(const QWidget *overlay)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(overlay->graphicsEffect());
    return effect ? effect->opacity() : -1.0;
}

// The overlay's own hide timer.
inline QTimer *hideTimer(const QWidget *overlay)
{
    return overlay->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace OverlayProbe
