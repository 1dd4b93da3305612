// SPDX-License-Identifier: MIT
#include "platform/SystemTrayHost.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

SystemTrayHost::SystemTrayHost(QObject *parent)
    : QObject(parent)
{
    // The X11 platform's native interface carries the tray's changes as a
    // signal of its own; other platforms have no such signal.
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    constexpr const char *Signature = "systemTrayWindowChanged(QScreen*)";
    if (!native || native->metaObject()->indexOfSignal(Signature) < 0)
        return;
    m_watching = bool(connect(native, SIGNAL(systemTrayWindowChanged(QScreen *)), this, SIGNAL(changed())));
}
