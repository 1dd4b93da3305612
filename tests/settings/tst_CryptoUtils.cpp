// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "MessageCapture.h"
#include "settings/CryptoUtils.h"

#include <QRegularExpression>

class TestCryptoUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(CryptoUtils::init());
        // A second start is not a failure.
        QVERIFY(CryptoUtils::init());
    }

    // The encoding is the id format's own: standard base32 of a zero byte
    // followed by the input, without the last partial character and padding.
    void base32Encode_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no bytes") << QByteArray() << QString();
        QTest::newRow("abc") << QByteArray("abc") << QStringLiteral("ABQWEY");
        QTest::newRow("one zero byte") << QByteArray(1, '\0') << QStringLiteral("AAA");
        QTest::newRow("one 0xff byte") << QByteArray(1, '\xff') << QStringLiteral("AD7");
        QTest::newRow("f") << QByteArray("f") << QStringLiteral("ABT");
        QTest::newRow("fo") << QByteArray("fo") << QStringLiteral("ABTG");
        QTest::newRow("foo") << QByteArray("foo") << QStringLiteral("ABTG63");
        QTest::newRow("foob, no partial character") << QByteArray("foob") << QStringLiteral("ABTG633C");
        QTest::newRow("fooba") << QByteArray("fooba") << QStringLiteral("ABTG633CM");
        QTest::newRow("foobar") << QByteArray("foobar") << QStringLiteral("ABTG633CMFZ");
        QTest::newRow("twelve 0xff bytes") << QByteArray(12, '\xff') << QStringLiteral("AD777777777777777777");
    }

    void base32Encode()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        const QString encoded = CryptoUtils::base32Encode(input);
        QCOMPARE(encoded, expected);
        // An empty input yields an empty string, where the length formula would give (8 + 0) / 5 =
        // 1, so only non-empty inputs check the size. The leading zero byte adds 8 bits and the
        // division drops any partial character: "abc" gives (8 + 24) / 5 = 6 characters, and
        // twelve bytes give (8 + 96) / 5 = 20.
        if (!input.isEmpty())
            QCOMPARE(encoded.size(), (8 + 8 * input.size()) / 5);
    }

    void deviceIdFromPublicKey_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("VESK-INVALID");
        QByteArray sevenZeros(32, '\x7f');
        // The rest stays 0x7f, so only the seven zero bytes can make every character A. Twelve id
        // characters hold 60 bits, and the prefix zero byte takes 8 of them, leaving 52 bits.
        // These come from bytes 0 to 5 and the top four bits of byte 6.
        sevenZeros.replace(0, 7, QByteArray(7, '\0'));
        QTest::newRow("first seven bytes zero") << sevenZeros << QStringLiteral("VESK-AAAA-AAAA-AAAA");
        QTest::newRow("all 0xff") << QByteArray(32, '\xff') << QStringLiteral("VESK-AD77-7777-7777");
        QByteArray abc(32, '\0');
        abc.replace(0, 3, "abc");
        // "abc" encodes to ABQWEY as in the base32 rows above. The zeros after it give the
        // following characters, so in these rows the id is the first twelve characters of the
        // encoding, split into groups of four.
        QTest::newRow("abc then zeros") << abc << QStringLiteral("VESK-ABQW-EYYA-AAAA");
    }

    void deviceIdFromPublicKey()
    {
        QFETCH(QByteArray, key);
        QFETCH(QString, expected);
        QCOMPARE(CryptoUtils::deviceIdFromPublicKey(key), expected);
    }

    void deviceIdDependsOnlyOnFirstTwelveBytes()
    {
        const CryptoUtils::KeyPair pair = CryptoUtils::generateKeyPair();
        QByteArray changedTail = pair.publicKey;
        // Bytes 12 and 31 lie past the 52 key bits the id draws on, so flipping them must leave
        // the id unchanged.
        changedTail[12] = static_cast<char>(changedTail[12] ^ 0x01);
        changedTail[31] = static_cast<char>(changedTail[31] ^ 0x80);
        QCOMPARE(CryptoUtils::deviceIdFromPublicKey(changedTail), CryptoUtils::deviceIdFromPublicKey(pair.publicKey));
        QByteArray changedHead = pair.publicKey;
        // Bit 0x40 of byte 0 falls inside the encoded prefix, so this flip must change the id.
        changedHead[0] = static_cast<char>(changedHead[0] ^ 0x40);
        QVERIFY(CryptoUtils::deviceIdFromPublicKey(changedHead) != CryptoUtils::deviceIdFromPublicKey(pair.publicKey));
    }

    void generatedIdsHaveTheDeviceIdForm()
    {
        // The prefix zero byte makes the first character A. Its last three bits, plus two bits of
        // the key, form the second character, whose value is at most 3: A to D.
        static const QRegularExpression form(QStringLiteral("^VESK-A[A-D][A-Z2-7]{2}-[A-Z2-7]{4}-[A-Z2-7]{4}$"));
        for (int i = 0; i < 32; ++i) {
            const CryptoUtils::KeyPair pair = CryptoUtils::generateKeyPair();
            QCOMPARE(pair.publicKey.size(), 32);
            QCOMPARE(pair.privateKey.size(), 64);
            // libsodium's secret key carries the public key in its second half.
            QCOMPARE(pair.privateKey.mid(32), pair.publicKey);
            const QString id = CryptoUtils::deviceIdFromPublicKey(pair.publicKey);
            // The length is 19: the five-character "VESK-" prefix, twelve base32 characters and
            // two dashes.
            QCOMPARE(id.size(), 19);
            QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
        }
    }

    void signAndVerify()
    {
        const CryptoUtils::KeyPair pair = CryptoUtils::generateKeyPair();
        // The explicit length of 33 keeps the zero byte and the text after it. Without it the
        // array would end at the zero byte.
        const QByteArray message("board manifest \0 with a zero byte", 33);
        const QByteArray signature = CryptoUtils::sign(message, pair.privateKey);
        QCOMPARE(signature.size(), 64);
        QVERIFY(CryptoUtils::verify(message, signature, pair.publicKey));

        // Any changed byte of the message, the signature or the key fails.
        for (int i = 0; i < message.size(); ++i) {
            QByteArray tampered = message;
            tampered[i] = static_cast<char>(tampered[i] ^ 0x01);
            QVERIFY2(!CryptoUtils::verify(tampered, signature, pair.publicKey), qPrintable(QString::number(i)));
        }
        // A message one byte longer or shorter also fails, so verification covers the exact length
        // and not just a prefix.
        QVERIFY(!CryptoUtils::verify(message + 'x', signature, pair.publicKey));
        QVERIFY(!CryptoUtils::verify(message.chopped(1), signature, pair.publicKey));
        QByteArray badSignature = signature;
        badSignature[10] = static_cast<char>(badSignature[10] ^ 0x20);
        QVERIFY(!CryptoUtils::verify(message, badSignature, pair.publicKey));
        // A valid signature fails against an unrelated public key.
        QVERIFY(!CryptoUtils::verify(message, signature, CryptoUtils::generateKeyPair().publicKey));

        // The empty message is a message like any other.
        const QByteArray emptySignature = CryptoUtils::sign(QByteArray(), pair.privateKey);
        QVERIFY(CryptoUtils::verify(QByteArray(), emptySignature, pair.publicKey));
    }

    void wrongSizesAreRejected_data()
    {
        QTest::addColumn<int>("signatureSize");
        QTest::addColumn<int>("publicKeySize");
        QTest::newRow("signature 63") << 63 << 32;
        QTest::newRow("signature 65") << 65 << 32;
        QTest::newRow("signature empty") << 0 << 32;
        QTest::newRow("public key 31") << 64 << 31;
        QTest::newRow("public key 33") << 64 << 33;
        // A 64-byte private key holds the public key in its second half. It still must not pass as
        // a public key.
        QTest::newRow("public key 64 (a private key)") << 64 << 64;
    }

    void wrongSizesAreRejected()
    {
        QFETCH(int, signatureSize);
        QFETCH(int, publicKeySize);
        const CryptoUtils::KeyPair pair = CryptoUtils::generateKeyPair();
        const QByteArray message("message");
        // Padded or cut from a genuine signature and key, so only the size is wrong.
        const QByteArray signature
            = CryptoUtils::sign(message, pair.privateKey).leftJustified(signatureSize, '\0', true);
        const QByteArray publicKey
            = (publicKeySize == 64 ? pair.privateKey : pair.publicKey).leftJustified(publicKeySize, '\0', true);
        QVERIFY(!CryptoUtils::verify(message, signature, publicKey));
    }

    void signingWithWrongKeySizeFails_data()
    {
        QTest::addColumn<int>("keySize");
        QTest::newRow("public key size") << 32;
        QTest::newRow("empty") << 0;
        QTest::newRow("63") << 63;
        QTest::newRow("65") << 65;
    }

    void signingWithWrongKeySizeFails()
    {
        QFETCH(int, keySize);
        MessageCapture messages;
        // Each wrong size makes sign return an empty array and log exactly one message. The
        // comparison fails on any extra or missing line.
        QVERIFY(CryptoUtils::sign("message", QByteArray(keySize, '\x11')).isEmpty());
        QCOMPARE(messages.lines(), QStringList { QStringLiteral("CryptoUtils: Invalid private key size for signing") });
    }
};

VESK_TEST_MAIN(TestCryptoUtils)
#include "tst_CryptoUtils.moc"
