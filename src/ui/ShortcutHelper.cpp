// SPDX-License-Identifier: MIT
#include "ui/ShortcutHelper.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>

ShortcutHelper::ShortcutHelper(QWidget *parent)
    : QWidget(parent)
    , m_hideTimer(new QTimer(this))
    , m_opacity(new QGraphicsOpacityEffect(this))
    , m_fade(new QPropertyAnimation(m_opacity, "opacity", this))
    , m_font(QStringLiteral("Segoe UI"))
{
    // Clicks pass through to the widgets beneath, so the helper never takes a press from the
    // board.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);

    m_font.setPixelSize(13);
    m_font.setWeight(QFont::Normal);

    setGraphicsEffect(m_opacity);
    m_fade->setDuration(FadeMs);
    // The fade ends by hiding the widget; the next showShortcuts sets opacity back to 1.
    connect(m_fade, &QPropertyAnimation::finished, this, &QWidget::hide);

    m_hideTimer->setSingleShot(true);
    // fadeOut runs once, ShowMs after the latest showShortcuts call.
    connect(m_hideTimer, &QTimer::timeout, this, &ShortcutHelper::fadeOut);

    // Hidden until the first showShortcuts.
    hide();
}

void ShortcutHelper::showShortcuts(const QStringList &shortcuts)
{
    m_lines = shortcuts;

    const QFontMetrics metrics(m_font);
    int width = 0;
    // The height is Margin plus one line height and LineGap per line: three lines of a 16 px font
    // give Margin + 3 x (16 + LineGap). The width adds Margin on each side of the widest line.
    int height = Margin;
    for (const QString &line : m_lines) {
        width = std::max(width, metrics.horizontalAdvance(line));
        height += metrics.height() + LineGap;
    }
    resize(width + 2 * Margin, height);
    // Resized before it is placed, because the position depends on the new height.
    updatePosition();

    m_opacity->setOpacity(1.0);
    raise();
    show();
    update();
    // A fade still running from an earlier call is stopped so that its finished signal cannot hide
    // the new lines; restarting the timer puts the hiding off by a full ShowMs.
    m_fade->stop();
    m_hideTimer->start(ShowMs);
}

void ShortcutHelper::updatePosition()
{
    // Sits at the parent's bottom-left corner, Margin from both edges; without a parent the widget
    // is not moved.
    if (QWidget *parent = parentWidget())
        move(Margin, parent->height() - height() - Margin);
}

QStringList ShortcutHelper::shortcuts() const { return m_lines; }

QFont ShortcutHelper::lineFont() const { return m_font; }

void ShortcutHelper::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_font);

    const int step = QFontMetrics(m_font).height() + LineGap;
    const int x = Margin;
    int y = Margin;
    // Positions are baselines: a dark copy one pixel down-right gives the text
    // a shadow that keeps it readable on light boards.
    for (const QString &line : std::as_const(m_lines)) {
        painter.setPen(QColor(0, 0, 0, 200));
        painter.drawText(x + 1, y + 1, line);
        painter.setPen(QColor(255, 255, 255, 240));
        painter.drawText(x, y, line);
        y += step;
    }
}

void ShortcutHelper::fadeOut()
{
    // Each fade runs from full opacity to none over FadeMs.
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    m_fade->start();
}
