// SPDX-License-Identifier: MIT
#include "ui/OnboardingScreen.h"

#include "items/ItemTypes.h"
#include "ui/HelpPage.h"
#include "ui/TimedToolTipFilter.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

struct ThemeColors
{
    const char *dashedBorder;
    const char *iconBackground;
    const char *glyph;
    const char *text;
    const char *help;
    const char *helpHover;
};

const ThemeColors &colorsFor(int theme)
{
    static const ThemeColors dark { "rgba(255, 255, 255, 40)", "rgba(255, 255, 255, 5)", "rgba(255, 255, 255, 30)",
        "rgba(255, 255, 255, 80)", "rgba(255, 255, 255, 40)", "rgba(255, 255, 255, 80)" };
    static const ThemeColors light { "rgba(100, 100, 100, 60)", "rgba(240, 240, 240, 20)", "rgba(50, 50, 50, 80)",
        "rgba(60, 60, 60, 180)", "rgba(100, 100, 100, 100)", "rgba(50, 50, 50, 200)" };
    static const ThemeColors glass { "rgba(255, 255, 255, 60)", "rgba(255, 255, 255, 5)", "rgba(255, 255, 255, 50)",
        "rgba(255, 255, 255, 120)", "rgba(255, 255, 255, 40)", "rgba(255, 255, 255, 80)" };
    switch (theme) {
    case BoardTheme::Light:
        return light;
    case BoardTheme::Glass:
        return glass;
    default:
        return dark;
    }
}

} // namespace

OnboardingScreen::OnboardingScreen(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);

    auto *layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(20);

    m_iconLabel = new QLabel(QStringLiteral("\U0001F5BC"), this);
    m_iconLabel->setAlignment(Qt::AlignCenter);
    m_iconLabel->setFixedSize(IconSide, IconSide);
    m_iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_textLabel = new QLabel(QStringLiteral("Drag and drop images here\nor"), this);
    m_textLabel->setAlignment(Qt::AlignCenter);
    m_textLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_browseButton = new QPushButton(QStringLiteral("Browse"), this);
    m_browseButton->setFixedSize(140, 45);
    m_browseButton->setCursor(Qt::PointingHandCursor);
    m_browseButton->setStyleSheet(
        QStringLiteral("QPushButton { background: #4a90e2; color: white; border: none; border-radius: 5px;"
                       " font-weight: bold; font-size: 14px; }"
                       "QPushButton:hover { background: #5da2f5; }"));
    m_browseButton->setToolTip(QStringLiteral("Open file browser to import images"));
    TimedToolTipFilter::install(m_browseButton);

    m_recentButton = new QPushButton(QStringLiteral("Recent"), this);
    m_recentButton->setFixedSize(140, 45);
    m_recentButton->setCursor(Qt::PointingHandCursor);
    m_recentButton->setStyleSheet(QStringLiteral("QPushButton { background: rgba(255, 255, 255, 10); color: white;"
                                                 " border: 1px solid rgba(255, 255, 255, 20); border-radius: 5px;"
                                                 " font-weight: bold; font-size: 14px; }"
                                                 "QPushButton:hover { background: rgba(255, 255, 255, 20); }"));
    m_recentButton->setToolTip(QStringLiteral("View recently opened sessions"));
    TimedToolTipFilter::install(m_recentButton);

    m_helpButton = new QPushButton(QStringLiteral("Help"), this);
    m_helpButton->setFixedSize(140, 25);
    m_helpButton->setCursor(Qt::PointingHandCursor);

    // The construction look is the dark theme's.
    applyThemeStyles();

    layout->addWidget(m_iconLabel, 0, Qt::AlignCenter);
    layout->addWidget(m_textLabel, 0, Qt::AlignCenter);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(m_browseButton);
    row->addWidget(m_recentButton);
    layout->addLayout(row);
    layout->addWidget(m_helpButton, 0, Qt::AlignCenter);

    // The keyboard stays with the board: Space after a click must not press
    // a button again.
    for (QPushButton *button : { m_browseButton, m_recentButton, m_helpButton })
        button->setFocusPolicy(Qt::NoFocus);

    connect(m_browseButton, &QPushButton::clicked, this, &OnboardingScreen::browseRequested);
    connect(m_recentButton, &QPushButton::clicked, this, &OnboardingScreen::recentRequested);
    connect(m_helpButton, &QPushButton::clicked, this, &OnboardingScreen::openHelp);

    setMouseTracking(true);
}

void OnboardingScreen::setTheme(int theme)
{
    m_theme = theme;
    applyThemeStyles();
}

int OnboardingScreen::theme() const { return m_theme; }

void OnboardingScreen::applyThemeStyles()
{
    const ThemeColors &colors = colorsFor(m_theme);
    const auto text = [](const char *value) { return QString::fromLatin1(value); };
    m_iconLabel->setStyleSheet(
        QStringLiteral("border: 2px dashed %1;border-radius: 15px;background: %2;font-size: 48px; color: %3;")
            .arg(text(colors.dashedBorder), text(colors.iconBackground), text(colors.glyph)));
    m_textLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 18px; font-weight: 300;").arg(text(colors.text)));
    m_helpButton->setStyleSheet(QStringLiteral("QPushButton {  background: transparent;  color: %1;  border: none;  "
                                               "text-decoration: underline;  font-size: 12px;}"
                                               "QPushButton:hover {  color: %2;}")
                                    .arg(text(colors.help), text(colors.helpHover)));
}

// The screen covers the whole viewport; refusing these events hands them to
// the viewport beneath, so the empty canvas still selects, pans and opens its
// menu through the screen. The buttons take their own clicks before this.
void OnboardingScreen::mousePressEvent(QMouseEvent *event)
{
    if (m_browseButton->geometry().contains(event->position().toPoint()))
        QWidget::mousePressEvent(event);
    else
        event->ignore();
}

void OnboardingScreen::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_browseButton->geometry().contains(pos) || m_helpButton->geometry().contains(pos))
        QWidget::mouseReleaseEvent(event);
    else
        event->ignore();
}

void OnboardingScreen::mouseMoveEvent(QMouseEvent *event) { event->ignore(); }

void OnboardingScreen::paintEvent(QPaintEvent *) { }

void OnboardingScreen::resizeEvent(QResizeEvent *)
{
    // A short board (a small screen, a large scale) has no room for the
    // whole column: the drop square gives up what is missing, down to a
    // least size, and goes when even that does not fit, so that nothing
    // lies over the text and the buttons below it.
    QLayout *column = layout();
    if (!column)
        return;
    const int spacing = column->spacing();
    const QMargins margins = column->contentsMargins();
    const int rest = margins.top() + margins.bottom() + m_textLabel->sizeHint().height() + spacing
        + m_browseButton->height() + spacing + m_helpButton->height();
    const int room = height() - rest - spacing;
    const int side = qMin(IconSide, room);
    if (side >= MinimumIconSide) {
        m_iconLabel->setFixedSize(side, side);
        m_iconLabel->show();
    } else {
        m_iconLabel->hide();
    }
    column->activate();
}

void OnboardingScreen::openHelp() { HelpPage::open(); }
