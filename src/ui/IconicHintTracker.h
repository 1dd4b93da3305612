// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Tells when showing a top-level window again would bring it back minimised.
//
// On X11 a window is mapped in the state its native window asks for, and a
// native window that was minimised keeps asking for "minimised" after the
// window manager brought it back (Qt sets that hint when it minimises a
// window, or makes one for a minimised window, and never takes it back). A
// restored window that is hidden and shown again (as a change of its flags
// does) then goes straight back to minimised. A native window made while the
// window is not minimised asks for the normal state.
//
// Watches the window's state and the making of its native windows; a child of
// the window. GUI thread only.
class IconicHintTracker : public QObject
{
    Q_OBJECT

public:
    explicit IconicHintTracker(QWidget *window);

    // Whether the window's native window would map minimised while the
    // window is not minimised: it must be made anew before the window is
    // shown again. Always false on platforms other than X11.
    bool isStale() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    // The present native window has been minimised since it was made.
    bool m_minimisedSinceMade = false;
};
