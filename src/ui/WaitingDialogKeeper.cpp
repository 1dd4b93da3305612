// SPDX-License-Identifier: MIT
#include "ui/WaitingDialogKeeper.h"

#include "platform/NativeWindowHints.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

WaitingDialogKeeper::WaitingDialogKeeper(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    if (!m_window)
        return;
    m_window->installEventFilter(this);
    attach();
}

WaitingDialogKeeper::~WaitingDialogKeeper()
{
    if (m_handle)
        m_handle->removeEventFilter(this);
}

void WaitingDialogKeeper::keep(QWidget *dialog)
{
    m_kept.removeAll(nullptr);
    if (dialog && !m_kept.contains(dialog))
        m_kept.append(dialog);
}

QList<QWidget *> WaitingDialogKeeper::waiting() const
{
    QList<QWidget *> dialogs;
    if (!m_window)
        return dialogs;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *dialog : windows) {
        if (dialog == m_window || dialog->isHidden() || !dialog->isModal())
            continue;
        if (dialog->parentWidget() == m_window || m_kept.contains(dialog))
            dialogs.append(dialog);
    }
    return dialogs;
}

void WaitingDialogKeeper::hangOnWindow(bool raise)
{
    QWindow *native = m_window ? m_window->windowHandle() : nullptr;
    if (!native || !native->handle())
        return;
    const QList<QWidget *> dialogs = waiting();
    for (QWidget *dialog : dialogs) {
        QWindow *dialogWindow = dialog->windowHandle();
        if (!dialogWindow || !dialogWindow->handle())
            continue;
        if (!NativeWindowHints::setTransientParent(dialogWindow, native))
            dialogWindow->setTransientParent(native);
        if (raise)
            dialog->raise();
    }
}

void WaitingDialogKeeper::attach()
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

bool WaitingDialogKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::WindowBlocked:
            Q_EMIT waitingBegan();
            break;
        case QEvent::WinIdChange:
        case QEvent::Show:
            // Possibly a new QWindow with its native window made already:
            // the dialogs name it before it is shown, so that the window
            // manager takes them as its own from the start.
            attach();
            hangOnWindow(false);
            break;
        default:
            break;
        }
        return false;
    }
    if (watched != m_handle)
        return false;
    if (event->type() == QEvent::Expose) {
        // On the screen again: shown anew, restored, or with a new native
        // window in the same QWindow (Qt makes one for some changes of
        // flags). The window manager has stacked it over the rest by now.
        const bool exposed = m_handle->isExposed();
        const WId native = m_handle->handle() ? m_handle->winId() : 0;
        if (exposed && (!m_exposed || native != m_raisedOver)) {
            hangOnWindow(true);
            m_raisedOver = native;
        }
        m_exposed = exposed;
    }
    return false;
}
