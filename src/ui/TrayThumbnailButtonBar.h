// SPDX-License-Identifier: MIT
#pragma once

#include "platform/ThumbnailButtonBar.h"

#include <QIcon>
#include <QPointer>

#include <functional>

class QAction;
class NativePressWatch;
class QMenu;
class QSystemTrayIcon;

// The button bar as a system-tray icon whose menu holds one entry per button:
// the entry's text and tool tip are the button's tip, a click on it is a
// click on the button; a click on the icon itself is activated(). Where the
// desktop has no tray, create() fails with TrayUnavailable and nothing is
// shown. When a tray host starts or ends, availabilityChanged is emitted
// (where the platform tells, see SystemTrayHost).
class TrayThumbnailButtonBar : public ThumbnailButtonBar
{
    Q_OBJECT

public:
    static constexpr int TrayUnavailable = -1;
    static constexpr int NotCreated = -2;

    // icon: the tray icon; when null the application's window icon, else a
    // stock computer picture. trayAvailable: asked by every create(); by default
    // whether the desktop has a system tray.
    explicit TrayThumbnailButtonBar(
        const QIcon &icon = QIcon(), std::function<bool()> trayAvailable = {}, QObject *parent = nullptr);
    ~TrayThumbnailButtonBar() override;

    int create() override;
    int initialize() override;
    int addButtons(const QVector<Button> &buttons) override;
    int updateButtons(const QVector<Button> &buttons) override;
    void release() override;
    // Whether the desktop has a system tray now.
    bool isAvailable() const override;
    // No tray on the desktop, or a step before the tray icon was made.
    QString failureText(SetupStep step, int code) const override;

    // Null unless created (and, for the menu, initialized).
    QSystemTrayIcon *trayIcon() const;
    QMenu *menu() const;

    static QIcon stockIcon(StockIcon icon);

private:
    QIcon m_icon;
    std::function<bool()> m_trayAvailable;
    QPointer<QSystemTrayIcon> m_tray;
    QPointer<QMenu> m_menu;
    NativePressWatch *m_iconPresses = nullptr;
};
