// SPDX-License-Identifier: MIT
#include "VeskTest.h"
#include "WipeWatch.h"

#include "network/GuardedMemory.h"
#include "network/TransportCipher.h"

#include <algorithm>

namespace {

QByteArray keyOf(char first)
{
    QByteArray key(32, '\0');
    for (int i = 0; i < 32; ++i)
        key[i] = char(first + i);
    return key;
}

const QByteArray FirstText = QByteArrayLiteral("{\n    \"type\": 1\n}\n");
const QByteArray SecondText
    = QByteArrayLiteral("{\"manifest\":{\"assets\":[],\"bloom\":\"\",\"fileId\":\"f\",\"maxSeq\":3},\"type\":2}");

} // namespace

class TransportCipherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Records computed with an independent ChaCha20-Poly1305 (IETF)
    // implementation under the key 00 01 .. 1f, with the nonce of counter 0
    // and then 1: 8 bytes little-endian and 4 zero bytes.
    void recordsMatchAnIndependentModel()
    {
        TransportCipher sender;
        QVERIFY(sender.setKeys(keyOf(0), keyOf(0x40)));
        QCOMPARE(sender.encryptRecord(FirstText).toHex(),
            QByteArray("63b262118dc684a56a11394395637f2d85bb3142cf6066e9f12f77cc640d40b3a2ce"));
        QCOMPARE(sender.encryptRecord(SecondText).toHex(),
            QByteArray("ef1d168faa8afa4f042ff1c9161dbc2852dd84ab0fc38260b962953578ce7cef5b8c7e0a62e10a455e5ae1f03894"
                       "48326c3d10fa8941255c45c6792e4e16a323393ec1872f75a21918c969956a359f3d76b439d7fdf0"));
        QCOMPARE(sender.sendNonce(), quint64(2));

        QCOMPARE(TransportCipher::nonce(0), QByteArray(12, '\0'));
        QCOMPARE(TransportCipher::nonce(1).toHex(), QByteArray("010000000000000000000000"));
        QCOMPARE(TransportCipher::nonce(0x0102030405060708).toHex(), QByteArray("080706050403020100000000"));
    }

    // One side's send key is the other's receive key; the counters walk in
    // step, and a rejected record leaves the receiver's counter alone.
    void recordsTravelAndRejectionsChangeNothing()
    {
        TransportCipher a;
        TransportCipher b;
        QVERIFY(a.setKeys(keyOf(0), keyOf(0x40)));
        QVERIFY(b.setKeys(keyOf(0x40), keyOf(0)));

        const QByteArray first = a.encryptRecord(FirstText);
        QCOMPARE(first.size(), FirstText.size() + 16);
        QByteArray plain;
        QVERIFY(b.decryptRecord(first, &plain));
        QCOMPARE(plain, FirstText);
        QCOMPARE(b.receiveNonce(), quint64(1));

        const QByteArray second = a.encryptRecord(SecondText);
        QByteArray flipped = second;
        flipped[5] = char(flipped.at(5) ^ 0x01);
        QByteArray untouched("kept");
        QVERIFY(!b.decryptRecord(flipped, &untouched));
        QVERIFY(!b.decryptRecord(second.left(15), &untouched));
        QVERIFY(!b.decryptRecord(first, &untouched)); // a replay of record 0
        QCOMPARE(untouched, QByteArray("kept"));
        QCOMPARE(b.receiveNonce(), quint64(1));
        QVERIFY(b.decryptRecord(second, &plain));
        QCOMPARE(plain, SecondText);

        // A 16-byte record (an empty message) is a record.
        const QByteArray empty = b.encryptRecord(QByteArray());
        QCOMPARE(empty.size(), 16);
        QVERIFY(a.decryptRecord(empty, &plain));
        QVERIFY(plain.isEmpty());
    }

    void withoutKeysNothingIsEncryptedOrAccepted()
    {
        TransportCipher cipher;
        QVERIFY(!cipher.hasKeys());
        QVERIFY(cipher.encryptRecord(FirstText).isEmpty());
        QCOMPARE(cipher.sendNonce(), quint64(0));
        QByteArray plain;
        QVERIFY(!cipher.decryptRecord(QByteArray(64, 'x'), &plain));
        QVERIFY(cipher.sendKey().isEmpty());

        QVERIFY(!cipher.setKeys(QByteArray(31, 'k'), QByteArray(32, 'k')));
        QVERIFY(!cipher.setKeys(QByteArray(32, 'k'), QByteArray(33, 'k')));
        QVERIFY(!cipher.hasKeys());

        // Installing keys again starts both counters over.
        QVERIFY(cipher.setKeys(keyOf(0), keyOf(0x40)));
        cipher.encryptRecord(FirstText);
        QVERIFY(cipher.setKeys(keyOf(0), keyOf(0x40)));
        QCOMPARE(cipher.sendNonce(), quint64(0));
        QCOMPARE(cipher.encryptRecord(FirstText).left(4).toHex(), QByteArray("63b26211"));
    }

    // The keys live in guarded memory, not in the cipher object, and are
    // wiped by clear (as when a connection ends) and with the cipher.
    void keysAreGuardedAndWiped()
    {
        WipeWatch watch;
        for (const int key : { 0, 0x40, 1, 2, 3, 4 })
            watch.lookFor(keyOf(char(key)));
        const int liveBefore = GuardedMemory::liveBlocks();
        {
            TransportCipher cipher;
            QVERIFY(cipher.setKeys(keyOf(0), keyOf(0x40)));
            const QByteArray inside(reinterpret_cast<const char *>(&cipher), int(sizeof cipher));
            QVERIFY(!inside.contains(keyOf(0)) && !inside.contains(keyOf(0x40)));
            QCOMPARE(GuardedMemory::liveBlocks(), liveBefore + 1);

            cipher.clear();
            QVERIFY(!cipher.hasKeys());
            QVERIFY(cipher.encryptRecord(FirstText).isEmpty());
            QCOMPARE(GuardedMemory::liveBlocks(), liveBefore);

            TransportCipher other;
            QVERIFY(other.setKeys(keyOf(1), keyOf(2)));
            QVERIFY(other.setKeys(keyOf(3), keyOf(4))); // the first pair is freed
            QCOMPARE(GuardedMemory::liveBlocks(), liveBefore + 1);
        }
        QCOMPARE(GuardedMemory::liveBlocks(), liveBefore);
        // Three pairs of keys, each freed with nothing left of it.
        QCOMPARE(watch.heldSecrets, 3);
        QCOMPARE(watch.freedDirty, 0);
    }
};

VESK_TEST_MAIN(TransportCipherTest)
#include "tst_TransportCipher.moc"
