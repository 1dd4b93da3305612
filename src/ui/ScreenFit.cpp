// SPDX-License-Identifier: MIT
#include "ui/ScreenFit.h"

#include <QMargins>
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

QMargins ScreenFit::frameMargins(const QWidget *window)
{
    const QRect frame = window->frameGeometry();
    const QRect contents = window->geometry();
    // Unknown yet, or seen while the window manager was still framing the
    // window (a frame that does not hold the contents): a usual window
    // manager's border and title.
    if (!window->isVisible() || frame == contents || !frame.contains(contents))
        return QMargins(4, 32, 4, 4);
    // Window managers draw borders of different widths: a thicker bottom
    // edge to take hold of, or none at all.
    return QMargins(contents.left() - frame.left(), contents.top() - frame.top(), frame.right() - contents.right(),
        frame.bottom() - contents.bottom());
}

QRect ScreenFit::centredShare(const QRect &available)
{
    if (available.isEmpty())
        return available;
    QRect share(QPoint(0, 0), QSize(qRound(available.width() * RoomShare), qRound(available.height() * RoomShare)));
    share.moveCenter(available.center());
    return share;
}

QRect ScreenFit::roomFor(const QSize &frame, const QRect &available)
{
    const QRect share = centredShare(available);
    return frame.width() <= share.width() && frame.height() <= share.height() ? available : share;
}

void ScreenFit::fit(QWidget *window, const QSize &wantedMinimum)
{
    QScreen *screen = window ? window->screen() : nullptr;
    if (!screen)
        return;
    const QMargins margins = frameMargins(window);
    const QSize frame = window->size().expandedTo(wantedMinimum).grownBy(margins);
    const QRect inner = roomFor(frame, screen->availableGeometry()).marginsRemoved(margins);
    window->setMinimumSize(wantedMinimum.boundedTo(inner.size().expandedTo(QSize(1, 1))));
    const QRect placed = fitted(window->geometry(), QSize(0, 0), inner);
    if (placed != window->geometry())
        window->setGeometry(placed);
}

void ScreenFit::keepWithin(QWidget *window)
{
    QScreen *screen = window ? window->screen() : nullptr;
    if (!screen || (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QMargins margins = frameMargins(window);
    const QSize frame = window->size().expandedTo(window->minimumSize()).grownBy(margins);
    const QRect inner = roomFor(frame, screen->availableGeometry()).marginsRemoved(margins);
    const QSize room = inner.size().expandedTo(QSize(1, 1));
    // Only a least size past the room is lowered: one the window asks for
    // that fits stays as it is.
    if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height())
        window->setMinimumSize(window->minimumSize().boundedTo(room));
    const QRect placed = fitted(window->geometry(), QSize(0, 0), inner);
    if (placed != window->geometry())
        window->setGeometry(placed);
}
