// SPDX-License-Identifier: MIT
#include "ui/TopBar.h"

#include "ui/WindowButton.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>

// Builds the logo label and the six buttons, then wires their clicks. At this point nothing
// outside listens to the bar's own signals yet, so the closing updateOptionalButtons() hides
// settings and share until a listener connects.
TopBar::TopBar(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(Height);
    auto *layout = new QHBoxLayout(this);
    // Only the left edge has a 10 px margin, so the close button sits flush against the right
    // edge.
    layout->setContentsMargins(10, 0, 0, 0);
    layout->setSpacing(0);

    m_logoLabel = new QLabel(this);
    // The label is a 34 px square and the logo is scaled to at most 20 px, so the centred logo
    // leaves a margin on every side.
    m_logoLabel->setFixedSize(Height, Height);
    m_logoLabel->setAlignment(Qt::AlignCenter);
    const QPixmap logo = tintedLogo(logoPath());
    if (!logo.isNull())
        m_logoLabel->setPixmap(logo);

    m_settingsButton = new WindowButton(WindowButton::Settings, this);
    m_shareButton = new WindowButton(WindowButton::Share, this);
    m_pinButton = new WindowButton(WindowButton::Pin, this);
    m_minimizeButton = new WindowButton(WindowButton::Minimize, this);
    m_maximizeButton = new WindowButton(WindowButton::Maximize, this);
    m_closeButton = new WindowButton(WindowButton::Close, this);

    layout->addWidget(m_logoLabel);
    // The stretch takes all the free width, which pushes every button to the right edge.
    layout->addStretch();
    for (WindowButton *button :
        { m_settingsButton, m_shareButton, m_pinButton, m_minimizeButton, m_maximizeButton, m_closeButton })
        layout->addWidget(button);

    connect(m_settingsButton, &QPushButton::clicked, this, &TopBar::settingsRequested);
    connect(m_shareButton, &QPushButton::clicked, this, &TopBar::shareRequested);
    connect(m_minimizeButton, &QPushButton::clicked, this, &TopBar::minimizeRequested);
    connect(m_maximizeButton, &QPushButton::clicked, this, &TopBar::maximizeRequested);
    connect(m_closeButton, &QPushButton::clicked, this, &TopBar::closeRequested);
    // The pin button is not forwarded directly: the bar flips its own state first, then reports
    // the new state through pinToggled.
    connect(m_pinButton, &QPushButton::clicked, this, &TopBar::togglePin);

    m_settingsButton->setToolTip(QStringLiteral("Settings (Ctrl+,)"));
    m_shareButton->setToolTip(QStringLiteral("Share / Collaborate"));
    m_pinButton->setToolTip(QStringLiteral("Always on Top"));
    m_minimizeButton->setToolTip(QStringLiteral("Minimize"));
    m_maximizeButton->setToolTip(QStringLiteral("Maximize / Restore"));
    m_closeButton->setToolTip(QStringLiteral("Close"));

    setAttribute(Qt::WA_StyledBackground);
    updateOptionalButtons();
}

// The layout has zero spacing, so the width is the margins (10 + 0), the logo label (34) and Size
// per button. Hidden buttons are still direct children, so they are counted. With six buttons: 44
// + 6 × Size.
int TopBar::widthForAllButtons() const
{
    const QList<WindowButton *> buttons = findChildren<WindowButton *>(QString(), Qt::FindDirectChildrenOnly);
    return layout()->contentsMargins().left() + layout()->contentsMargins().right() + m_logoLabel->width()
        + int(buttons.size()) * WindowButton::Size;
}

QString TopBar::logoPath()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/res/logo.ico");
    // The fallback is relative to the working folder and is not checked; if it is missing too,
    // tintedLogo() returns null and the label stays empty.
    return QFile::exists(beside) ? beside : QStringLiteral("src/res/logo.ico");
}

QPixmap TopBar::tintedLogo(const QString &path)
{
    const QPixmap logo(path);
    if (logo.isNull())
        return QPixmap();
    // The image is tinted at full size and scaled afterwards. For example, a 64×32 logo becomes
    // 20×10 because KeepAspectRatio is used.
    QPixmap tinted(logo.size());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(tinted.rect(), QColor(QStringLiteral("#303030")));
    // Keeps the grey only where the logo is, with the logo's own alpha.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawPixmap(0, 0, logo);
    // The painter has to be finished before the pixmap it paints on is read for scaling.
    painter.end();
    return tinted.scaled(LogoSize, LogoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// This emits nothing, so a window that syncs the button from its own state does not get pinToggled
// back.
void TopBar::setPinned(bool pinned)
{
    m_pinned = pinned;
    m_pinButton->setActive(pinned);
}

WindowButton *TopBar::button(int kind) const
{
    switch (kind) {
    case WindowButton::Settings:
        return m_settingsButton;
    case WindowButton::Share:
        return m_shareButton;
    case WindowButton::Pin:
        return m_pinButton;
    case WindowButton::Minimize:
        return m_minimizeButton;
    case WindowButton::Maximize:
        return m_maximizeButton;
    case WindowButton::Close:
        return m_closeButton;
    default:
        // A kind outside the six WindowButton values yields null.
        return nullptr;
    }
}

void TopBar::togglePin()
{
    m_pinned = !m_pinned;
    m_pinButton->setActive(m_pinned);
    Q_EMIT pinToggled(m_pinned);
}

void TopBar::mousePressEvent(QMouseEvent *event)
{
    // Positions are taken in global coordinates because the window moves under the cursor; local
    // coordinates would stay nearly fixed during a drag.
    if (event->button() == Qt::LeftButton)
        m_dragPosition = event->globalPosition().toPoint();
    // Taken with any button: a press on the bar never reaches the board.
    event->accept();
}

void TopBar::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint global = event->globalPosition().toPoint();
    // Each move reports only the step since the last one. For example, a press at (100,50) and a
    // move to (103,48) emit (3,-2), and the next move is measured from (103,48).
    const QPoint delta = global - m_dragPosition;
    m_dragPosition = global;
    Q_EMIT dragRequested(delta);
}

void TopBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // An alpha of 220 out of 255 leaves the bar slightly see-through.
    painter.setBrush(QColor(25, 25, 25, 220));
    painter.drawRect(rect());
}

void TopBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Shown again, the bar checks the listeners anew, since a destroyed receiver drops its
    // connection without calling disconnectNotify here.
    updateOptionalButtons();
}

void TopBar::connectNotify(const QMetaMethod &signal)
{
    // Qt calls this for a connection to any of the bar's signals; only the two optional ones
    // change what is shown.
    QWidget::connectNotify(signal);
    if (signal == QMetaMethod::fromSignal(&TopBar::settingsRequested)
        || signal == QMetaMethod::fromSignal(&TopBar::shareRequested))
        updateOptionalButtons();
}

void TopBar::disconnectNotify(const QMetaMethod &signal)
{
    QWidget::disconnectNotify(signal);
    // A disconnection of everything names no signal.
    if (!signal.isValid() || signal == QMetaMethod::fromSignal(&TopBar::settingsRequested)
        || signal == QMetaMethod::fromSignal(&TopBar::shareRequested))
        updateOptionalButtons();
}

void TopBar::updateOptionalButtons()
{
    // Connections made while the bar is being built come before the buttons.
    if (!m_settingsButton || !m_shareButton)
        return;
    // isSignalConnected stays true while at least one connection to the signal remains.
    m_settingsButton->setVisible(isSignalConnected(QMetaMethod::fromSignal(&TopBar::settingsRequested)));
    m_shareButton->setVisible(isSignalConnected(QMetaMethod::fromSignal(&TopBar::shareRequested)));
}
