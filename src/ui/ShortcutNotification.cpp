// SPDX-License-Identifier: MIT
#include "ui/ShortcutNotification.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

ShortcutNotification::ShortcutNotification(QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
    , m_hideTimer(new QTimer(this))
    , m_opacity(new QGraphicsOpacityEffect(this))
    , m_fade(new QPropertyAnimation(m_opacity, "opacity", this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);

    m_label->setAlignment(Qt::AlignCenter);
    m_label->setStyleSheet(
        QStringLiteral("color: white; font-size: 14px; font-weight: bold; background: transparent;"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 10);
    layout->addWidget(m_label);

    setGraphicsEffect(m_opacity);
    m_fade->setDuration(FadeMs);
    // One connection for the widget's lifetime: the fade is reused, never recreated.
    connect(m_fade, &QPropertyAnimation::finished, this, &QWidget::hide);

    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, &ShortcutNotification::fadeOut);

    hide();
}

void ShortcutNotification::showMessage(const QString &message)
{
    m_label->setText(message);
    adjustSize();
    updatePosition();

    m_opacity->setOpacity(1.0);
    show();
    m_fade->stop();
    m_hideTimer->start(ShowMs);
    m_countFromPaint = true;
}

void ShortcutNotification::updatePosition()
{
    if (QWidget *parent = parentWidget())
        move((parent->width() - width()) / 2, parent->height() - height() - BottomGap);
}

QString ShortcutNotification::message() const { return m_label->text(); }

void ShortcutNotification::paintEvent(QPaintEvent *)
{
    // The period counts from when the message is first on screen: after
    // opening a very large board the first frame can take seconds, and the
    // notice about that board must not be gone before it was seen.
    if (m_countFromPaint) {
        m_countFromPaint = false;
        m_hideTimer->start(ShowMs);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(40, 40, 40, 220));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(rect(), 8, 8, Qt::AbsoluteSize);
}

void ShortcutNotification::fadeOut()
{
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    m_fade->start();
}
