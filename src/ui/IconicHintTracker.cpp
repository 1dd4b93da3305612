// SPDX-License-Identifier: MIT
#include "ui/IconicHintTracker.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

IconicHintTracker::IconicHintTracker(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    if (m_window) {
        m_window->installEventFilter(this);
        // A native window made while the window is already minimised counts as minimised from the
        // start.
        m_minimisedSinceMade = m_window->windowState().testFlag(Qt::WindowMinimized);
    }
}

bool IconicHintTracker::isStale() const
{
    // A window minimised now maps minimised anyway, so only a restored one can be stale.
    if (!m_window || !m_minimisedSinceMade || m_window->windowState().testFlag(Qt::WindowMinimized))
        return false;
    const QWindow *native = m_window->windowHandle();
    // Without a platform window there is nothing to remake yet.
    return native && native->handle() && QGuiApplication::platformName() == QLatin1String("xcb");
}

bool IconicHintTracker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::WindowStateChange:
            // A restore never clears the flag; only a new native window (WinIdChange) does.
            if (m_window->windowState().testFlag(Qt::WindowMinimized))
                m_minimisedSinceMade = true;
            break;
        case QEvent::WinIdChange:
            // A new native window (or none): it asks for the state the
            // window has as it is made.
            m_minimisedSinceMade = m_window->windowState().testFlag(Qt::WindowMinimized);
            break;
        default:
            break;
        }
    }
    // The filter only watches: every event still reaches the window.
    return QObject::eventFilter(watched, event);
}
