// SPDX-License-Identifier: MIT
#pragma once

class QWindow;

// What Qt tells the window system about a window only when it makes or shows
// the window, told again while the window stays shown; and what the window
// system alone knows about the keyboard. Meaningful on X11; elsewhere every
// call answers false and changes nothing (those platforms read it from Qt).
//
// GUI thread only.
class NativeWindowHints
{
public:
    // Makes the dialog's native window name the parent's present native
    // window as its owner (WM_TRANSIENT_FOR on X11; QWindow's transient
    // parent too). Qt names the owner when the dialog is shown: when the
    // owner's native window is made anew while the dialog is shown, the
    // window manager would no longer keep the dialog in front of it. Both
    // need a native window; true when the window system was told.
    static bool setTransientParent(QWindow *dialog, QWindow *parent);

    // Lets a window that the pointer passes through
    // (Qt::WindowTransparentForInput) still take the keys typed while it
    // has the keyboard: Qt's X11 platform stops listening to them for such
    // a window, and starts again whenever it sets the window's flags. True
    // when the window system was told.
    static bool takeKeys(QWindow *window);

    // Asks the window manager to bring the window back (out of minimised),
    // raise it and give it the keyboard, as a taskbar or a pager asks
    // (_NET_ACTIVE_WINDOW from a pager on X11). A request of the program
    // itself may be turned down, the window only marked as asking for
    // attention; one from the program's own stand-in for the taskbar (the
    // tray icon) is a user's. True when the window manager was asked.
    static bool activateFromTaskbar(QWindow *window);

    // Who has the keyboard's input focus now, as seen from the window: no
    // window (none, the root window, or the window manager's own window,
    // where a window manager puts the focus when it gives it to no window),
    // the window's own native window, or another. Unknown where the
    // platform cannot tell.
    enum class KeyboardHolder { Nobody, Window, Another, Unknown };
    static KeyboardHolder keyboardHolder(QWindow *window);
    // Gives the window's native window the keyboard's input focus now, as
    // of the server's present time: a request stamped with the time of the
    // last event the program saw is ignored once the window manager has
    // moved the focus since. False where the platform cannot do so.
    static bool focusNow(QWindow *window);
};
