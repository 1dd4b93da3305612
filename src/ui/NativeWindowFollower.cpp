// SPDX-License-Identifier: MIT
#include "ui/NativeWindowFollower.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

NativeWindowFollower::NativeWindowFollower(QWidget *window, QObject *filter)
    : m_window(window)
    , m_filter(filter)
{
    if (!m_window)
        return;
    m_window->installEventFilter(m_filter);
    attach();
}

NativeWindowFollower::~NativeWindowFollower()
{
    if (m_handle)
        m_handle->removeEventFilter(m_filter);
    if (m_window)
        m_window->removeEventFilter(m_filter);
}

QWidget *NativeWindowFollower::window() const { return m_window; }

QWindow *NativeWindowFollower::handle() const { return m_handle; }

bool NativeWindowFollower::follow(const QObject *watched, const QEvent *event)
{
    if (watched != m_window || !m_window)
        return false;
    if (event->type() != QEvent::WinIdChange && event->type() != QEvent::Show)
        return false;
    return attach();
}

bool NativeWindowFollower::attach()
{
    QWindow *handle = m_window ? m_window->windowHandle() : nullptr;
    if (handle == m_handle)
        return false;
    if (m_handle)
        m_handle->removeEventFilter(m_filter);
    m_handle = handle;
    if (m_handle)
        m_handle->installEventFilter(m_filter);
    return true;
}
