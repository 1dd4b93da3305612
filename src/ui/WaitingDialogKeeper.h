// SPDX-License-Identifier: MIT
#pragma once

#include "ui/NativeWindowFollower.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <qwindowdefs.h>

class QWidget;
class QWindow;

// Keeps the dialogs that wait on a window in front of it and tied to it,
// whatever becomes of the window's native window.
//
// A dialog waits on the window while it is shown and modal, and is either a
// child of the window or was handed to keep() (the settings dialog has no
// parent of its own). The window system keeps such a dialog in front of the
// native window it names as its owner; the window's native window is made
// anew when its translucency changes or it leaves or rejoins the window
// manager's care, and Qt names the owner only when the dialog is shown. So
// whenever the window has a new native window, and whenever it comes back on
// the screen, every waiting dialog names the present one as its owner (to the
// window system too) and is raised over it.
//
// A child of the window; it follows the window's QWindow as it is replaced.
// GUI thread only.
class WaitingDialogKeeper : public QObject
{
    Q_OBJECT

public:
    explicit WaitingDialogKeeper(QWidget *window);
    ~WaitingDialogKeeper() override;

    // The dialog waits on the window whenever it is shown and modal, also
    // without being the window's child. Forgotten when it is destroyed.
    void keep(QWidget *dialog);

    // The dialogs that wait on the window now, shown and modal.
    QList<QWidget *> waiting() const;
    bool isWaiting() const { return !waiting().isEmpty(); }

    // Ties every waiting dialog to the window's present native window, to
    // the window system too; raise: and puts each in front of the window.
    // Needs a native window; nothing without one.
    void hangOnWindow(bool raise);

    // The waiting dialog in front (the modal one shown last); null when none waits.
    QWidget *front() const;

    // Whether the program has the keyboard in the window or in one of the
    // dialogs waiting on it.
    bool hasKeyboard() const;

    // The window's native window is being made anew while the program had
    // the keyboard: once the new one is on the screen, the dialog waiting in
    // front (the last one shown) takes the keyboard again, as when it first
    // showed. False, and nothing, when no dialog waits.
    bool giveKeyboardBackAfterRemake();

Q_SIGNALS:
    // A modal dialog began to keep the window from input.
    void waitingBegan();
    // Ctrl+T was typed in a waiting dialog and nothing in it took the key:
    // the window's own key, which the dialog keeps from it.
    void transparencyKeyPressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void listenToKeys();

    QPointer<QWidget> m_window;
    NativeWindowFollower m_follower;
    QList<QPointer<QWidget>> m_kept;
    // Whether the window's native window was on the screen at its last
    // expose, and which one the dialogs were last raised over.
    bool m_exposed = false;
    WId m_raisedOver = 0;
    bool m_keyboardBack = false;
};
