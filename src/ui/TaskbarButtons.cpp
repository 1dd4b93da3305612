// SPDX-License-Identifier: MIT
#include "ui/TaskbarButtons.h"

#include "platform/Logging.h"
#include "platform/NativeWindowHints.h"

#include <QApplication>
#include <QDebug>
#include <QTimer>
#include <QWidget>

using Button = ThumbnailButtonBar::Button;
using StockIcon = ThumbnailButtonBar::StockIcon;

TaskbarButtons::TaskbarButtons(QWidget *window, ThumbnailButtonBar *bar)
    : QObject(window)
    , m_window(window)
    , m_bar(bar)
{
    if (m_bar) {
        m_bar->setParent(this);
        connect(m_bar, &ThumbnailButtonBar::buttonClicked, this, &TaskbarButtons::onButtonClicked);
        connect(m_bar, &ThumbnailButtonBar::availabilityChanged, this, &TaskbarButtons::onAvailabilityChanged);
        connect(m_bar, &ThumbnailButtonBar::activated, this, &TaskbarButtons::restoreWindow);
    }
}

TaskbarButtons::~TaskbarButtons()
{
    if (m_bar && m_held)
        m_bar->release();
}

QVector<Button> TaskbarButtons::initialButtons()
{
    return {
        { MouseTransparencyButton, StockIcon::Shield, QStringLiteral("Toggle Mouse Transparency (Ctrl+T)"), true },
        { AlwaysOnTopButton, StockIcon::Information, QStringLiteral("Toggle Always on Top"), true },
        { SettingsButton, StockIcon::Application, QStringLiteral("Settings (Ctrl+,)"), true },
    };
}

QVector<Button> TaskbarButtons::currentButtons(Qt::WindowFlags flags)
{
    const bool transparent = flags.testFlag(Qt::WindowTransparentForInput);
    const bool onTop = flags.testFlag(Qt::WindowStaysOnTopHint);
    return {
        { MouseTransparencyButton, StockIcon::Shield,
            transparent ? QStringLiteral("Disable Mouse Transparency") : QStringLiteral("Enable Mouse Transparency"),
            true },
        { AlwaysOnTopButton, StockIcon::Information,
            onTop ? QStringLiteral("Disable Always on Top") : QStringLiteral("Enable Always on Top"), true },
        { SettingsButton, StockIcon::Application, QStringLiteral("Settings"), true },
    };
}

void TaskbarButtons::setup()
{
    if (!m_bar)
        return;
    if (m_held) {
        m_bar->release();
        m_held = false;
    }
    // Whether the buttons are shown is told once, at the end: a re-creation
    // that succeeds must not look like a moment without buttons to whoever
    // guards mouse transparency.
    int code = m_bar->create();
    if (code != ThumbnailButtonBar::Ok) {
        logFailure(ThumbnailButtonBar::SetupStep::Create, code);
        setButtonsShown(false);
        return;
    }
    m_held = true;

    code = m_bar->initialize();
    if (code != ThumbnailButtonBar::Ok) {
        logFailure(ThumbnailButtonBar::SetupStep::Initialize, code);
        setButtonsShown(false);
        return;
    }

    code = m_bar->addButtons(initialButtons());
    if (code != ThumbnailButtonBar::Ok)
        logFailure(ThumbnailButtonBar::SetupStep::AddButtons, code);
    setButtonsShown(code == ThumbnailButtonBar::Ok);
    update();
}

void TaskbarButtons::logFailure(ThumbnailButtonBar::SetupStep step, int code) const
{
    qCDebug(lcVesk).noquote() << "TASKBAR:" << m_bar->failureText(step, code);
}

void TaskbarButtons::update()
{
    if (!m_bar || !m_held || !m_window)
        return;
    // A failed update leaves the previous tips, which is all the desktop can show anyway.
    m_bar->updateButtons(currentButtons(m_window->windowFlags()));
}

void TaskbarButtons::scheduleSetup()
{
    // Every call waits on its own. The waits are children: they go with the
    // window, and tests can find them.
    auto *wait = new QTimer(this);
    wait->setObjectName(QStringLiteral("setupWait"));
    wait->setSingleShot(true);
    connect(wait, &QTimer::timeout, this, [this, wait] {
        wait->deleteLater();
        setup();
    });
    wait->start(SetupDelayMs);
}

void TaskbarButtons::restoreWindow()
{
    if (!m_window)
        return;
    // Only the minimised state goes: a window maximised before it was
    // minimised comes back maximised.
    // The window manager is asked as a taskbar asks it: a window it
    // minimised itself comes back too, where a request of the program's own
    // may only mark it as asking for attention.
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    NativeWindowHints::activateFromTaskbar(m_window->windowHandle());
    // A dialog waiting for an answer went down with the window: it comes
    // back in front of it, and takes the keyboard.
    if (QWidget *dialog = QApplication::activeModalWidget(); dialog && dialog != m_window) {
        dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        NativeWindowHints::activateFromTaskbar(dialog->windowHandle());
    }
}

void TaskbarButtons::onButtonClicked(int id)
{
    switch (id) {
    case MouseTransparencyButton:
        QTimer::singleShot(0, this, [this] { Q_EMIT toggleMouseTransparencyRequested(); });
        break;
    case AlwaysOnTopButton: {
        // Taken now: by the time the posted toggle runs the flags may have moved on.
        const bool wasOnTop = m_window && m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        QTimer::singleShot(0, this, [this, wasOnTop] { Q_EMIT toggleAlwaysOnTopRequested(wasOnTop); });
        break;
    }
    case SettingsButton:
        // The dialog it opens may restyle the window, which makes the bar
        // again: never inside the bar's own click.
        QTimer::singleShot(0, this, [this] { Q_EMIT settingsRequested(); });
        break;
    default:
        break;
    }
}

bool TaskbarButtons::canEnableMouseTransparency() const { return m_buttonsShown && m_bar && m_bar->isAvailable(); }

void TaskbarButtons::onAvailabilityChanged()
{
    if (m_bar->isAvailable()) {
        // A tray host came: the buttons go up now, not at the next restyle.
        if (!m_buttonsShown)
            setup();
    } else {
        // Whatever was shown left with the desktop's bar.
        setButtonsShown(false);
    }
}

void TaskbarButtons::setButtonsShown(bool shown)
{
    if (m_buttonsShown == shown)
        return;
    m_buttonsShown = shown;
    Q_EMIT mouseTransparencyAvailableChanged(shown);
}
