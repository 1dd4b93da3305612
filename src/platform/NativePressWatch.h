// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

// Tells of the presses of a mouse button that the window system delivers
// to one native window of the program, before Qt looks at them: also those
// Qt drops because a modal dialog keeps that window from input. Meaningful
// on X11; elsewhere it never tells anything.
//
// GUI thread only.
class NativePressWatch : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit NativePressWatch(QObject *parent = nullptr);
    ~NativePressWatch() override;

    // The native window to watch (a QWindow's winId()); 0 for none.
    void setWindow(quintptr window) { m_window = window; }
    quintptr window() const { return m_window; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    // A button (1 left, 2 middle, 3 right) went down on the window.
    void pressed(int button);

private:
    quintptr m_window = 0;
    quint8 m_inputExtension = 0;
};
