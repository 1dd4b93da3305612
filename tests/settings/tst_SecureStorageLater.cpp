// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "MessageCapture.h"
#include "settings/SecureStorage.h"

#include <QUuid>

#include <memory>

// The credential-store read that does not wait, against the real Secret
// Service of the test command (shared with other test processes, so every
// entry name is unique to this run).
class SecureStorageLaterTest : public QObject
{
    Q_OBJECT

    static QString uniqueKey()
    {
        return QStringLiteral("Vesk/Test/later/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

private Q_SLOTS:
    // The answer comes later, never from inside the call: found with its
    // bytes, or missing (silently).
    void answersLater()
    {
        const QString key = uniqueKey();
        const QByteArray secret = QByteArray::fromHex("00ff10203040506070") + QByteArray(55, '\x5a');
        QVERIFY(SecureStorage::storeKey(key, secret));

        MessageCapture messages;
        QObject context;
        QList<SecureStorage::KeyState> states;
        QList<QByteArray> values;
        const auto record = [&](SecureStorage::KeyState state, const QByteArray &data) {
            states.append(state);
            values.append(QByteArray(data.constData(), data.size())); // a copy of our own
        };
        SecureStorage::lookupKeyLater(key, &context, record);
        SecureStorage::lookupKeyLater(uniqueKey(), &context, record);
        QVERIFY(states.isEmpty());
        QTRY_COMPARE(states.size(), 2);
        QVERIFY(states.contains(SecureStorage::KeyState::Found));
        QVERIFY(states.contains(SecureStorage::KeyState::Missing));
        QCOMPARE(values.at(states.indexOf(SecureStorage::KeyState::Found)), secret);
        QVERIFY(values.at(states.indexOf(SecureStorage::KeyState::Missing)).isEmpty());
        QVERIFY(messages.warnings().isEmpty());
        QVERIFY(SecureStorage::deleteKey(key));
    }

    // Nothing is delivered to a context that has gone.
    void aGoneContextHearsNothing()
    {
        int calls = 0;
        auto gone = std::make_unique<QObject>();
        SecureStorage::lookupKeyLater(
            uniqueKey(), gone.get(), [&](SecureStorage::KeyState, const QByteArray &) { ++calls; });
        gone.reset();
        // A second read, started after, marks when the store has answered.
        QObject context;
        bool answered = false;
        SecureStorage::lookupKeyLater(
            uniqueKey(), &context, [&](SecureStorage::KeyState, const QByteArray &) { answered = true; });
        QTRY_VERIFY(answered);
        QCOMPARE(calls, 0);
    }
};

VESK_TEST_MAIN(SecureStorageLaterTest)
#include "tst_SecureStorageLater.moc"
