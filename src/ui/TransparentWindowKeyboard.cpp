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
        if (m_keep) {
            m_keep = false;
            if (isTransparent() && NativeWindowHints::keyboardWithNobody())
                m_window->activateWindow();
        }
        break;
    default:
        break;
    }
    return false;
}
