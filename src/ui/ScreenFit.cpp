// SPDX-License-Identifier: MIT
#include "ui/ScreenFit.h"

#include <QScreen>
#include <QWidget>

QRect ScreenFit::fitted(const QRect &contents, const QSize &frameExtra, const QRect &available)
{
    if (available.isEmpty())
        return contents;
    const QSize room = (available.size() - frameExtra).expandedTo(QSize(1, 1));
    QRect placed(contents.topLeft(), contents.size().boundedTo(room));
    // The frame's top-left lies frameExtra's share before the contents: the
    // whole of it is moved within the free area.
    const int left = available.left() + frameExtra.width() / 2;
    const int top = available.top() + frameExtra.height() - frameExtra.width() / 2;
    const int right = available.right() - frameExtra.width() / 2;
    const int bottom = available.bottom() - frameExtra.width() / 2;
    if (placed.right() > right)
        placed.moveRight(right);
    if (placed.bottom() > bottom)
        placed.moveBottom(bottom);
    if (placed.left() < left)
        placed.moveLeft(left);
    if (placed.top() < top)
        placed.moveTop(top);
    return placed;
}

void ScreenFit::fit(QWidget *window, const QSize &wantedMinimum)
{
    QScreen *screen = window ? window->screen() : nullptr;
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QSize frameExtra = window->frameGeometry().size() - window->geometry().size();
    if (!window->isVisible() || frameExtra.isEmpty())
        frameExtra = QSize(8, 36); // a usual window manager's border and title
    const QSize room = (available.size() - frameExtra).expandedTo(QSize(1, 1));
    window->setMinimumSize(wantedMinimum.boundedTo(room));
    const QRect placed = fitted(window->geometry(), frameExtra, available);
    if (placed != window->geometry())
        window->setGeometry(placed);
}
