// SPDX-License-Identifier: MIT
#include "ui/TimedToolTipFilter.h"

#include <QEvent>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

TimedToolTipFilter::TimedToolTipFilter(QObject *parent)
    : QObject(parent)
    , m_delayTimer(new QTimer(this))
{
    // Each Enter restarts the delay from zero.
    m_delayTimer->setSingleShot(true);
    m_delayTimer->setInterval(DelayMs);
    connect(m_delayTimer, &QTimer::timeout, this, &TimedToolTipFilter::showTip);
}

void TimedToolTipFilter::install(QWidget *widget)
{
    if (!widget)
        return;
    // The filter is the widget's child and dies with it. Each call adds another filter.
    widget->installEventFilter(new TimedToolTipFilter(widget));
}

bool TimedToolTipFilter::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return false;

    switch (event->type()) {
    case QEvent::Enter:
        m_watched = widget;
        m_delayTimer->start();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::Leave:
    case QEvent::Hide:
        m_delayTimer->stop();
        QToolTip::hideText();
        break;
    case QEvent::ToolTip:
        // The timed tip replaces Qt's cursor-anchored one.
        return true;
    default:
        break;
    }
    return false;
}

void TimedToolTipFilter::showTip()
{
    QWidget *widget = m_watched.data();
    // The pointer may have left, or the widget may be gone, by the time the delay ends.
    if (!widget || !widget->underMouse() || widget->toolTip().isEmpty())
        return;
    // Anchored centred below the widget, AnchorGap px under its bottom edge.
    const QPoint anchor = widget->mapToGlobal(QPoint(widget->width() / 2, widget->height() + AnchorGap));
    QToolTip::showText(anchor, widget->toolTip(), widget, QRect(), -1);
}
