// SPDX-License-Identifier: MIT
#include "ui/TrayThumbnailButtonBar.h"

#include "platform/NativePressWatch.h"
#include "platform/SystemTrayHost.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

namespace {

constexpr const char *ButtonIdProperty = "thumbnailButtonId";

QAction *actionFor(QMenu *menu, int id)
{
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->property(ButtonIdProperty).toInt() == id)
            return action;
    }
    return nullptr;
}

// On X11 the tray icon is a window of the program's own that the tray host
// embeds; null where it is none.
QWidget *iconWindow()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->inherits("QSystemTrayIconSys"))
            return window;
    }
    return nullptr;
}

} // namespace

TrayThumbnailButtonBar::TrayThumbnailButtonBar(const QIcon &icon, std::function<bool()> trayAvailable, QObject *parent)
    : ThumbnailButtonBar(parent)
    , m_icon(icon)
    , m_trayAvailable(trayAvailable ? std::move(trayAvailable) : &QSystemTrayIcon::isSystemTrayAvailable)
{
    connect(new SystemTrayHost(this), &SystemTrayHost::changed, this, &ThumbnailButtonBar::availabilityChanged);
    // An application-modal dialog keeps every window of the program from
    // input, the icon's too, and Qt drops the click meant to bring the
    // program back: it is heard before Qt drops it.
    m_iconPresses = new NativePressWatch(this);
    connect(m_iconPresses, &NativePressWatch::pressed, this, [this](int button) {
        QWidget *modal = QApplication::activeModalWidget();
        if (button == 1 && m_tray && modal && modal->windowModality() == Qt::ApplicationModal)
            Q_EMIT activated();
    });
}

TrayThumbnailButtonBar::~TrayThumbnailButtonBar() { release(); }

bool TrayThumbnailButtonBar::isAvailable() const { return m_trayAvailable(); }

QSystemTrayIcon *TrayThumbnailButtonBar::trayIcon() const { return m_tray; }

QMenu *TrayThumbnailButtonBar::menu() const { return m_menu; }

QIcon TrayThumbnailButtonBar::stockIcon(StockIcon icon)
{
    QStyle *style = QApplication::style();
    switch (icon) {
    case StockIcon::Shield: {
        // Only some styles draw a shield; a warning sign says the same elsewhere.
        QIcon shield = style->standardIcon(QStyle::SP_VistaShield);
        return shield.isNull() ? style->standardIcon(QStyle::SP_MessageBoxWarning) : shield;
    }
    case StockIcon::Information:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case StockIcon::Application:
        break;
    }
    const QIcon windowIcon = QApplication::windowIcon();
    return windowIcon.isNull() ? style->standardIcon(QStyle::SP_ComputerIcon) : windowIcon;
}

int TrayThumbnailButtonBar::create()
{
    release();
    if (!m_trayAvailable())
        return TrayUnavailable;
    QIcon icon = m_icon;
    if (icon.isNull())
        icon = stockIcon(StockIcon::Application);
    m_tray = new QSystemTrayIcon(icon, this);
    m_tray->setToolTip(QApplication::applicationName());
    // The icon is the program's entry outside the window: a click (or the
    // double click that follows one) asks for the window; the other button
    // opens the menu.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT activated();
    });
    return Ok;
}

int TrayThumbnailButtonBar::initialize()
{
    if (!m_tray)
        return NotCreated;
    if (!m_menu) {
        // A menu has no parent widget to live in; the tray only borrows it.
        m_menu = new QMenu;
        m_menu->setToolTipsVisible(true);
        m_tray->setContextMenu(m_menu);
    }
    return Ok;
}

int TrayThumbnailButtonBar::addButtons(const QVector<Button> &buttons)
{
    if (!m_tray || !m_menu)
        return NotCreated;
    for (const Button &button : buttons) {
        auto *action = new QAction(stockIcon(button.icon), button.tip, m_menu);
        action->setToolTip(button.tip);
        action->setEnabled(button.enabled);
        action->setProperty(ButtonIdProperty, button.id);
        const int id = button.id;
        connect(action, &QAction::triggered, this, [this, id] { Q_EMIT buttonClicked(id); });
        m_menu->addAction(action);
    }
    m_tray->show();
    QWidget *icon = iconWindow();
    m_iconPresses->setWindow(icon ? icon->winId() : 0);
    return Ok;
}

int TrayThumbnailButtonBar::updateButtons(const QVector<Button> &buttons)
{
    if (!m_tray || !m_menu)
        return NotCreated;
    for (const Button &button : buttons) {
        if (QAction *action = actionFor(m_menu, button.id)) {
            action->setText(button.tip);
            action->setToolTip(button.tip);
            action->setEnabled(button.enabled);
        }
    }
    return Ok;
}

QString TrayThumbnailButtonBar::failureText(SetupStep step, int code) const
{
    if (step == SetupStep::Create && code == TrayUnavailable)
        return QStringLiteral("No system tray on this desktop: no tray icon, so no window buttons");
    if (code == NotCreated)
        return QStringLiteral("No tray icon to put the window buttons on");
    return ThumbnailButtonBar::failureText(step, code);
}

void TrayThumbnailButtonBar::release()
{
    m_iconPresses->setWindow(0);
    delete m_tray;
    delete m_menu;
}
