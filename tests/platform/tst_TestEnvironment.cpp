// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include <QNetworkInterface>
#include <QStandardPaths>

// The suite must run cut off from every network but loopback and away from the
// real user's folders. These checks look, they never send anything.
class TestTestEnvironment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyLoopbackIsVisible()
    {
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        QVERIFY(!interfaces.isEmpty());
        for (const QNetworkInterface &interface : interfaces) {
            QVERIFY2(interface.flags().testFlag(QNetworkInterface::IsLoopBack),
                qPrintable(QStringLiteral("unexpected interface ") + interface.name()));
        }
        // Loopback is up, so tests can talk to their own servers.
        QVERIFY(interfaces.first().flags().testFlag(QNetworkInterface::IsUp));
    }

    void userFoldersAreTemporary()
    {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY2(data.startsWith(QDir::tempPath()), qPrintable(data));
        QVERIFY(QDir::homePath().startsWith(QDir::tempPath()));
    }

    void headless() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen")); }
};

VESK_TEST_MAIN(TestTestEnvironment)
#include "tst_TestEnvironment.moc"
