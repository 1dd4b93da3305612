// SPDX-License-Identifier: MIT
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    QApplication::setApplicationVersion(QStringLiteral("0.0.3"));

    IdentityManager::instance()->initialize();
    SettingsManager::instance()->load();

    QLabel window(QStringLiteral("Vesk"));
    window.resize(1280, 720);
    window.show();
    return app.exec();
}
