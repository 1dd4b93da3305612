// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "HardTimeout.h"
#include "MessageCapture.h"
#include "settings/SecureStorage.h"

#include <QRandomGenerator>
#include <QTimer>
#include <QUuid>

using namespace std::chrono_literals;

// Runs against the real Secret Service that the test command starts. Other
// test processes share it, so every entry name here is unique to this run.
class TestSecureStorage : public QObject
{
    Q_OBJECT

    static QString uniqueKey(const char *what)
    {
        return QStringLiteral("Vesk/Test/") + QLatin1String(what) + QLatin1Char('/')
            + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

private Q_SLOTS:
    void storeRetrieveDeleteRoundTrip()
    {
        HardTimeout timeout("credential store round trip", 60s);
        const QString key = uniqueKey("roundtrip");
        // Raw bytes, zero bytes and bytes that are not valid text included.
        QByteArray secret(64, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(secret.data()), 16);
        secret[0] = '\0';
        secret[1] = '\xff';

        MessageCapture messages;
        QVERIFY(SecureStorage::storeKey(key, secret));
        QByteArray read;
        QVERIFY(SecureStorage::retrieveKey(key, read));
        QCOMPARE(read.size(), 64);
        QCOMPARE(read, secret);
        const SecureStorage::Lookup found = SecureStorage::lookupKey(key);
        QCOMPARE(found.state, SecureStorage::KeyState::Found);
        QCOMPARE(found.data, secret);

        // A second store replaces the value.
        const QByteArray replacement(64, '\x5a');
        QVERIFY(SecureStorage::storeKey(key, replacement));
        QVERIFY(SecureStorage::retrieveKey(key, read));
        QCOMPARE(read, replacement);

        QVERIFY(SecureStorage::deleteKey(key));
        QByteArray afterDelete("untouched");
        QVERIFY(!SecureStorage::retrieveKey(key, afterDelete));
        QCOMPARE(afterDelete, QByteArray("untouched"));
        QVERIFY2(messages.lines().isEmpty(), qPrintable(messages.lines().join(QLatin1Char('\n'))));
    }

    void missingEntryFailsSilently()
    {
        HardTimeout timeout("read of a missing entry", 60s);
        MessageCapture messages;
        QByteArray out("previous value");
        QVERIFY(!SecureStorage::retrieveKey(uniqueKey("never-stored"), out));
        QCOMPARE(out, QByteArray("previous value"));
        // The store answered: a missing entry, not an unreachable store.
        const SecureStorage::Lookup missing = SecureStorage::lookupKey(uniqueKey("never-stored"));
        QCOMPARE(missing.state, SecureStorage::KeyState::Missing);
        QVERIFY(missing.data.isEmpty());
        QVERIFY2(messages.lines().isEmpty(), qPrintable(messages.lines().join(QLatin1Char('\n'))));
    }

    void deletingMissingEntrySucceedsSilently()
    {
        HardTimeout timeout("delete of a missing entry", 60s);
        MessageCapture messages;
        QVERIFY(SecureStorage::deleteKey(uniqueKey("never-stored")));
        QVERIFY2(messages.lines().isEmpty(), qPrintable(messages.lines().join(QLatin1Char('\n'))));
    }

    // Timers keep running while a call waits, and a call started from such a
    // re-entered handler completes before the outer one.
    void nestedCallFromReenteredEventCompletes()
    {
        HardTimeout timeout("nested credential store calls", 60s);
        const QString outer = uniqueKey("outer");
        const QString inner = uniqueKey("inner");
        bool innerStored = false;
        QTimer::singleShot(0, [&] { innerStored = SecureStorage::storeKey(inner, QByteArray(32, 'i')); });
        QVERIFY(SecureStorage::storeKey(outer, QByteArray(32, 'o')));
        QTRY_VERIFY(innerStored);

        QByteArray read;
        QVERIFY(SecureStorage::retrieveKey(inner, read));
        QCOMPARE(read, QByteArray(32, 'i'));
        QVERIFY(SecureStorage::retrieveKey(outer, read));
        QCOMPARE(read, QByteArray(32, 'o'));
        QVERIFY(SecureStorage::deleteKey(inner));
        QVERIFY(SecureStorage::deleteKey(outer));
    }
};

VESK_TEST_MAIN(TestSecureStorage)
#include "tst_SecureStorage.moc"
