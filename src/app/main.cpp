// SPDX-License-Identifier: MIT
#include "platform/CrashHandler.h"
#include "settings/CryptoUtils.h"
#include "settings/DeviceIdentity.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"

#include <QApplication>
#include <QLabel>

#include <sodium.h>

int main(int argc, char *argv[])
{
    // Before anything else, so that a crash anywhere after this is reported.
    installCrashHandler();
    // A failure is reported by CryptoUtils::init when the identity comes up.
    [[maybe_unused]] const int sodiumStatus = sodium_init();

    QApplication app(argc, argv);
    // Before anything reads the per-user folders, which are named after it.
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    QApplication::setApplicationVersion(QStringLiteral("0.0.3"));

    CryptoUtils::init();
    DeviceIdentity::instance()->initialize();
    IdentityManager::instance()->initialize();
    SettingsManager::instance()->load();

    QLabel window(QStringLiteral("Vesk"));
    window.resize(1280, 720);
    window.show();
    return app.exec();
}
