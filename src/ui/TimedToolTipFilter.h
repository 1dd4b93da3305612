// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>

class QTimer;
class QWidget;

// Shows a widget's tool tip once the pointer has rested on it for a second,
// centred 5 px below the widget's bottom edge. A button opts in with
// install(); the filter is then a child of the button and dies with it.
//
// The filter swallows Qt's own QEvent::ToolTip for the widgets it watches:
// that tip would otherwise appear first (after Qt's shorter wake-up delay, at
// the cursor) and keep the timed one from ever being placed. Every other event
// continues to the widget.
class TimedToolTipFilter : public QObject
{
    Q_OBJECT

public:
    static constexpr int DelayMs = 1000;
    static constexpr int AnchorGap = 5;

    explicit TimedToolTipFilter(QObject *parent = nullptr);

    // Creates a filter owned by the widget and installs it there. Null is ignored.
    static void install(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showTip();

    QPointer<QWidget> m_watched;
    QTimer *m_delayTimer;
};
