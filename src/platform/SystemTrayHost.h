// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

// Tells when the desktop's system tray comes or goes. On X11 the tray is a
// window that a tray host program owns; Qt's X11 platform notices when such a
// window appears or is destroyed (once the tray has been looked for, as
// QSystemTrayIcon::isSystemTrayAvailable does) and changed() passes that on.
// A tray reached over D-Bus (StatusNotifier) is no such window: its going is
// not reported, nor is anything on other platforms, and changed() is never
// emitted there.
//
// GUI thread only.
class SystemTrayHost : public QObject
{
    Q_OBJECT

public:
    explicit SystemTrayHost(QObject *parent = nullptr);

    // Whether this platform reports the tray's comings and goings.
    bool isWatching() const { return m_watching; }

Q_SIGNALS:
    // A tray appeared or went away: ask QSystemTrayIcon::isSystemTrayAvailable
    // which.
    void changed();

private:
    bool m_watching = false;
};
