// SPDX-License-Identifier: MIT
// Brings the device identity up the way the program does and reports it, for
// tests that need a process of its own (another credential store, another
// environment). Prints the device id and the size of a fresh signature.
#include "settings/CryptoUtils.h"
#include "settings/DeviceIdentity.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
    CryptoUtils::init();
    DeviceIdentity *identity = DeviceIdentity::instance();
    identity->initialize();
    const QByteArray signature = identity->sign("probe");
    std::printf("%s\n%d\n", qPrintable(identity->deviceId()), static_cast<int>(signature.size()));
    return 0;
}
