// SPDX-License-Identifier: MIT
#include "ui/TransparentWindowKeyboard.h"

#include "platform/NativeWindowHints.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

TransparentWindowKeyboard::TransparentWindowKeyboard(QWidget *window)
    : QObject(window)
    , m_window(window)
    , m_follower(window, this)
{
}

TransparentWindowKeyboard::~TransparentWindowKeyboard() = default;

bool TransparentWindowKeyboard::isTransparent() const
{
    return m_window && m_window->windowFlags().testFlag(Qt::WindowTransparentForInput);
}

bool TransparentWindowKeyboard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        if (m_follower.follow(watched, event))
            m_exposed = false;
        return false;
    }
    QWindow *handle = m_follower.handle();
    if (!handle || watched != handle)
        return false;
    switch (event->type()) {
    case QEvent::Expose: {
        // Shown, or its native window made anew: Qt has set what it listens
        // to afresh.
        const bool exposed = handle->isExposed();
        const WId native = handle->handle() ? handle->winId() : 0;
        if (exposed && isTransparent() && (!m_exposed || native != m_keysFor)) {
            NativeWindowHints::takeKeys(handle);
            m_keysFor = native;
        }
        m_exposed = exposed;
        break;
    }
    case QEvent::FocusOut:
        // Given to nobody, the keyboard is taken back, as often as the
        // window manager lets go of windows it held (it may let go of the
        // old native window only after the new one took the keyboard); gone
        // to another window, or transparency over, it is let go.
        if (m_keep) {
            const NativeWindowHints::KeyboardHolder holder = isTransparent()
                ? NativeWindowHints::keyboardHolder(handle)
                : NativeWindowHints::KeyboardHolder::Unknown;
            if (holder == NativeWindowHints::KeyboardHolder::Nobody) {
                if (!NativeWindowHints::focusNow(handle))
                    m_window->activateWindow();
            } else if (holder != NativeWindowHints::KeyboardHolder::Window) {
                m_keep = false;
            }
        }
        break;
    default:
        break;
    }
    return false;
}
