// SPDX-License-Identifier: MIT
#include "ui/WaitingDialogKeeper.h"

#include "platform/NativeWindowHints.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPlatformSurfaceEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

WaitingDialogKeeper::WaitingDialogKeeper(QWidget *window)
    : QObject(window)
    , m_window(window)
    , m_follower(window, this)
{
}

WaitingDialogKeeper::~WaitingDialogKeeper() = default;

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

QWidget *WaitingDialogKeeper::front() const
{
    const QList<QWidget *> dialogs = waiting();
    QWidget *modal = QApplication::activeModalWidget();
    if (dialogs.contains(modal))
        return modal;
    return dialogs.isEmpty() ? nullptr : dialogs.last();
}

void WaitingDialogKeeper::listenToKeys()
{
    const QList<QWidget *> dialogs = waiting();
    for (QWidget *dialog : dialogs)
        dialog->installEventFilter(this);
}

bool WaitingDialogKeeper::hasKeyboard() const
{
    QWidget *active = QApplication::activeWindow();
    return active && (active == m_window || waiting().contains(active));
}

bool WaitingDialogKeeper::giveKeyboardBackAfterRemake()
{
    m_keyboardBack = isWaiting();
    return m_keyboardBack;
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

bool WaitingDialogKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::WindowBlocked:
            // The dialog is still being shown: it waits once it is.
            QTimer::singleShot(0, this, &WaitingDialogKeeper::listenToKeys);
            Q_EMIT waitingBegan();
            break;
        case QEvent::WinIdChange:
        case QEvent::Show:
            // Possibly a new QWindow with its native window made already:
            // the dialogs name it before it is shown, so that the window
            // manager takes them as its own from the start.
            if (m_follower.follow(watched, event))
                m_exposed = false;
            hangOnWindow(false);
            break;
        default:
            break;
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()
        && waiting().contains(static_cast<QWidget *>(watched))) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_T && key->modifiers() == Qt::ControlModifier) {
            Q_EMIT transparencyKeyPressed();
            return true;
        }
        return false;
    }
    QWindow *handle = m_follower.handle();
    if (!handle || watched != handle)
        return false;
    if (event->type() == QEvent::PlatformSurface
        && static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated) {
        // A new native window in the same QWindow, made while the window
        // may be off the screen (a change of flags while minimised): the
        // dialogs name it at once, not only once it is shown.
        hangOnWindow(false);
        return false;
    }
    if (event->type() == QEvent::Expose) {
        // On the screen again: shown anew, restored, or with a new native
        // window in the same QWindow (Qt makes one for some changes of
        // flags). The window manager has stacked it over the rest by now.
        const bool exposed = handle->isExposed();
        const WId native = handle->handle() ? handle->winId() : 0;
        if (exposed && (!m_exposed || native != m_raisedOver)) {
            hangOnWindow(true);
            m_raisedOver = native;
            if (m_keyboardBack) {
                // The window manager gave the keyboard to the new window,
                // which the dialog keeps from input: the dialog in front
                // takes it, as a user's click on it would.
                m_keyboardBack = false;
                QWidget *dialog = front();
                if (dialog && !m_window->isMinimized()) {
                    dialog->activateWindow();
                    NativeWindowHints::activateFromTaskbar(dialog->windowHandle());
                }
            }
        }
        m_exposed = exposed;
    }
    return false;
}
