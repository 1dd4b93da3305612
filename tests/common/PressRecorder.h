// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QList>
#include <QMouseEvent>
#include <QPoint>
#include <QPointer>
#include <QWidget>

// Records the presses of a mouse button that reach the program's widgets
// while it lives: which widget took a press is what the stacking of the
// widgets (or of the windows on a display) decided.
class PressRecorder : public QObject
{
public:
    PressRecorder() { qApp->installEventFilter(this); }

    // Where they were, on the screen, and the widgets that took them.
    QList<QPoint> presses;
    QList<QPointer<QWidget>> takers;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            presses.append(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            takers.append(static_cast<QWidget *>(watched));
        }
        return false;
    }
};
