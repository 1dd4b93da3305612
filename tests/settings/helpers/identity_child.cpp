// SPDX-License-Identifier: MIT
// Brings the device identity up the way the program does and reports it, for
// tests that need a process of its own (another credential store, another
// environment). The identity file is the program's own; its credential-store
// entry is the first argument when one is given. Prints three lines: the
// device id (empty when there is none), the size of a fresh signature, and
// whether the identity is usable (1 or 0).
#include "settings/CryptoUtils.h"
#include "settings/DeviceIdentity.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vesk"));
    CryptoUtils::init();
    DeviceIdentity *identity = DeviceIdentity::instance();
    std::unique_ptr<DeviceIdentity> own;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1) {
        own = std::make_unique<DeviceIdentity>(identity->filePath(), arguments.at(1));
        identity = own.get();
    }
    identity->initialize();
    const QByteArray signature = identity->sign("probe");
    std::printf("%s\n%d\n%d\n", qPrintable(identity->deviceId()), static_cast<int>(signature.size()),
        identity->isUsable() ? 1 : 0);
    return 0;
}
