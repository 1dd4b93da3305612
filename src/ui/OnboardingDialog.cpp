// SPDX-License-Identifier: MIT
#include "ui/OnboardingDialog.h"

#include "ui/ScreenFit.h"
#include "ui/ScrollingRoom.h"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char *const WelcomeStyle
    = "QWidget#welcomeCard { background: #1E1E1E; border: 1px solid #333; border-radius: 12px; }"
      "QLabel { color: #E0E0E0; border: none; }"
      "QLineEdit { background: #2D2D2D; border: 1px solid #444; border-radius: 6px;"
      " padding: 10px; color: white; font-size: 14px; }"
      "QLineEdit:focus { border: 1px solid #4285F4; }"
      "QPushButton { background: #4285F4; color: white; border-radius: 6px;"
      " padding: 10px; font-weight: bold; font-size: 14px; }"
      "QPushButton:hover { background: #5294FF; }"
      "QPushButton:disabled { background: #333; color: #666; }";

// Margins and gaps of the card, and the closer ones of a short card.
constexpr int SideMargin = 30;
constexpr int EndMargin = 40;
constexpr int Gap = 20;
constexpr int ShortEndMargin = 16;
constexpr int ShortGap = 12;

const char *const QuitButtonStyle = "QPushButton { background: transparent; color: #666; border: 1px solid #444; }"
                                    "QPushButton:hover { background: #333; color: #888; border: 1px solid #555; }";

} // namespace

OnboardingDialog::OnboardingDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Modal to the window it greets, not to the whole program: the tray
    // icon (the program's entry outside the window) still brings both back
    // while it waits.
    setWindowModality(Qt::WindowModal);
    setFixedSize(Width, Height);

    // The card fills the dialog, whatever size the screen leaves it.
    auto *container = new QWidget(this);
    container->setObjectName(QStringLiteral("welcomeCard"));
    container->setStyleSheet(QString::fromLatin1(WelcomeStyle));
    auto *card = new QVBoxLayout(this);
    card->setContentsMargins(0, 0, 0, 0);
    card->addWidget(container);

    auto *shadow = new QGraphicsDropShadowEffect(container);
    shadow->setBlurRadius(20);
    shadow->setColor(QColor(0, 0, 0, 100));
    shadow->setOffset(0, 4);
    container->setGraphicsEffect(shadow);

    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(SideMargin, EndMargin, SideMargin, EndMargin);
    layout->setSpacing(Gap);
    m_cardLayout = layout;

    auto *title = new QLabel(QStringLiteral("Welcome to Vesk"), container);
    title->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold;"));
    title->setAlignment(Qt::AlignCenter);

    auto *explanation = new QLabel(
        QStringLiteral("Please enter your name to identify yourself in comments and collaboration features."),
        container);
    explanation->setWordWrap(true);
    explanation->setStyleSheet(QStringLiteral("color: #AAAAAA; font-size: 13px;"));
    explanation->setAlignment(Qt::AlignCenter);

    m_nameEdit = new QLineEdit(container);
    m_nameEdit->setPlaceholderText(QStringLiteral("Enter your name..."));

    auto *quit = new QPushButton(QStringLiteral("Quit App"), container);
    quit->setCursor(Qt::PointingHandCursor);
    quit->setStyleSheet(QString::fromLatin1(QuitButtonStyle));
    // Return in the name field is the field's own; no button is the default.
    quit->setAutoDefault(false);

    m_startButton = new QPushButton(QStringLiteral("Get Started"), container);
    m_startButton->setCursor(Qt::PointingHandCursor);
    m_startButton->setEnabled(false);
    m_startButton->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(quit);
    buttons->addSpacing(10);
    buttons->addWidget(m_startButton);

    // What the card says scrolls where the screen is too short for it; the
    // buttons stay below it.
    auto *fields = new QWidget;
    auto *fieldLayout = new QVBoxLayout(fields);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    fieldLayout->setSpacing(Gap);
    m_fieldLayout = fieldLayout;
    fieldLayout->addWidget(title);
    fieldLayout->addWidget(explanation);
    fieldLayout->addWidget(m_nameEdit);
    fieldLayout->addStretch();
    m_fieldRoom = new ScrollingRoom(fields);
    layout->addWidget(m_fieldRoom);
    layout->addLayout(buttons);
    // Once in its place: moving a widget to another parent takes its focus.
    m_nameEdit->setFocus();

    connect(m_nameEdit, &QLineEdit::textChanged, this, &OnboardingDialog::validateInput);
    connect(m_startButton, &QPushButton::clicked, this, &OnboardingDialog::saveAndClose);
    connect(m_nameEdit, &QLineEdit::returnPressed, this, &OnboardingDialog::saveAndClose);
    connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit);
}

QString OnboardingDialog::name() const { return m_nameEdit->text().trimmed(); }

void OnboardingDialog::validateInput() { m_startButton->setEnabled(!name().isEmpty()); }

void OnboardingDialog::saveAndClose()
{
    if (name().isEmpty())
        return;
    hide();
    accept();
    close();
}

void OnboardingDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    ScreenFit::fit(this, QSize(Width, Height));
}

void OnboardingDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    const bool isShort = height() < Height;
    const int end = isShort ? ShortEndMargin : EndMargin;
    const int gap = isShort ? ShortGap : Gap;
    m_cardLayout->setContentsMargins(SideMargin, end, SideMargin, end);
    m_cardLayout->setSpacing(gap);
    m_fieldLayout->setSpacing(gap);
    // Once laid out at this size.
    QTimer::singleShot(0, this, [this] { m_fieldRoom->ensureWidgetVisible(m_nameEdit, 0, 0); });
}
