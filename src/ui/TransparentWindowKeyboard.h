// SPDX-License-Identifier: MIT
#pragma once

#include "ui/NativeWindowFollower.h"

#include <QObject>
#include <QPointer>

#include <qwindowdefs.h>

class QWidget;
class QWindow;

// Keeps the keyboard working for a window that lets the pointer pass through
// it (Qt::WindowTransparentForInput): while it has the keyboard focus its
// keys work as before, Ctrl+T (the way back) among them.
//
// On X11 Qt stops listening to such a window's keys; they are asked for again
// whenever the window comes on the screen. And a window made anew to become
// transparent (MainWindow does so on X11) loses the keyboard with its old
// native window: the window manager gives it to nobody once it has let go of
// the old one, which may come after the new one took the keyboard. After
// keepKeyboard() the window takes the keyboard back whenever it loses it to
// nobody while transparent; once lost to another window (a click that passed
// through to it), the keyboard stays there.
//
// A child of the window; it follows the window's QWindow as it is replaced.
// GUI thread only.
class TransparentWindowKeyboard : public QObject
{
    Q_OBJECT

public:
    explicit TransparentWindowKeyboard(QWidget *window);
    ~TransparentWindowKeyboard() override;

    // The window had the keyboard before its native window was made anew.
    void keepKeyboard() { m_keep = true; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isTransparent() const;

    QPointer<QWidget> m_window;
    NativeWindowFollower m_follower;
    bool m_keep = false;
    // The native window whose keys were last asked for while on the screen.
    bool m_exposed = false;
    WId m_keysFor = 0;
};
