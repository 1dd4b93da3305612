// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>

class QEvent;
class QObject;
class QWidget;
class QWindow;

// Keeps an event filter on a top-level widget and on the QWindow that stands
// for it now. Qt replaces that QWindow when the widget's native window is
// destroyed and made anew (a change of translucency, leaving or rejoining
// the window manager's care): a filter installed on the old one hears
// nothing more. The owner passes every event its filter sees on the widget
// to follow(), which moves the filter to the present QWindow.
//
// A plain member of the filtering object. GUI thread only.
class NativeWindowFollower
{
public:
    NativeWindowFollower(QWidget *window, QObject *filter);
    ~NativeWindowFollower();
    NativeWindowFollower(const NativeWindowFollower &) = delete;
    NativeWindowFollower &operator=(const NativeWindowFollower &) = delete;

    QWidget *window() const;
    // The QWindow the filter is on; null before the widget has one.
    QWindow *handle() const;

    // For the widget's own events: on those after which it may stand for a
    // new QWindow (its native window made, or it shown), moves the filter
    // there. True when the QWindow changed.
    bool follow(const QObject *watched, const QEvent *event);

    // Moves the filter to the widget's present QWindow; true when it changed.
    bool attach();

private:
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    QObject *m_filter;
};
