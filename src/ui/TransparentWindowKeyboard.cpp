// SPDX-License-Identifier: MIT
#include "ui/TransparentWindowKeyboard.h"

#include "platform/NativeWindowHints.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

TransparentWindowKeyboard::TransparentWindowKeyboard(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    if (!m_window)
        return;
    m_window->installEventFilter(this);
    attach();
}

TransparentWindowKeyboard::~TransparentWindowKeyboard()
{
    if (m_handle)
        m_handle->removeEventFilter(this);
}

void TransparentWindowKeyboard::attach()
{
    QWindow *handle = m_window ? m_window->windowHandle() : nullptr;
    if (handle == m_handle)
        return;
    if (m_handle)
        m_handle->removeEventFilter(this);
    m_handle = handle;
    m_exposed = false;
    if (m_handle)
        m_handle->installEventFilter(this);
}

bool TransparentWindowKeyboard::isTransparent() const
{
    return m_window && m_window->windowFlags().testFlag(Qt::WindowTransparentForInput);
}

bool TransparentWindowKeyboard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show)
            attach();
        return false;
    }
    if (watched != m_handle)
        return false;
    switch (event->type()) {
    case QEvent::Expose: {
        // Shown, or its native window made anew: Qt has set what it listens
        // to afresh.
        const bool exposed = m_handle->isExposed();
        const WId native = m_handle->handle() ? m_handle->winId() : 0;
        if (exposed && isTransparent() && (!m_exposed || native != m_keysFor)) {
            NativeWindowHints::takeKeys(m_handle);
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
