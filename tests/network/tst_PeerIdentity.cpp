// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "network/PeerIdentity.h"
#include "settings/CryptoUtils.h"

#include <sodium.h>

namespace {

QByteArray montgomeryOf(const QByteArray &edwards)
{
    QByteArray u(32, '\0');
    if (crypto_sign_ed25519_pk_to_curve25519(
            reinterpret_cast<unsigned char *>(u.data()), reinterpret_cast<const unsigned char *>(edwards.constData()))
        != 0)
        return {};
    return u;
}

} // namespace

class PeerIdentityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(CryptoUtils::init()); }

    // Going from a device key to its X25519 form and back gives the device
    // key's y: all of it but the sign bit, and so the device id.
    void staticKeysLeadBackToTheirDevice()
    {
        for (int round = 0; round < 64; ++round) {
            const CryptoUtils::KeyPair pair = CryptoUtils::generateKeyPair();
            const QByteArray u = montgomeryOf(pair.publicKey);
            QVERIFY(!u.isEmpty());
            QByteArray y = pair.publicKey;
            y[31] = char(y.at(31) & 0x7f);
            QCOMPARE(PeerIdentity::edwardsY(u).toHex(), y.toHex());
            QCOMPARE(PeerIdentity::deviceIdOfStaticKey(u), CryptoUtils::deviceIdFromPublicKey(pair.publicKey));
            // X25519 ignores the top bit of u, and so does the check.
            QByteArray topBit = u;
            topBit[31] = char(topBit.at(31) | 0x80);
            QCOMPARE(PeerIdentity::edwardsY(topBit), PeerIdentity::edwardsY(u));
        }
    }

    void keysWithoutAnEdwardsFormAreRejected_data()
    {
        QTest::addColumn<QByteArray>("key");
        // u = p - 1 = -1: u + 1 has no inverse.
        QTest::newRow("minus one") << QByteArray::fromHex(
            "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
        // The same value with the ignored top bit set.
        QTest::newRow("minus one, top bit")
            << QByteArray::fromHex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
        QTest::newRow("31 bytes") << QByteArray(31, '\x09');
        QTest::newRow("33 bytes") << QByteArray(33, '\x09');
        QTest::newRow("empty") << QByteArray();
    }

    void keysWithoutAnEdwardsFormAreRejected()
    {
        QFETCH(QByteArray, key);
        QVERIFY(PeerIdentity::edwardsY(key).isEmpty());
        QVERIFY(PeerIdentity::deviceIdOfStaticKey(key).isEmpty());
    }

    // Values that need the last reductions: u = 0 gives y = -1, u = 1 gives
    // y = 0, and a u at or above p is taken modulo p.
    void edgeValuesReduceFully()
    {
        const QByteArray minusOne
            = QByteArray::fromHex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
        QCOMPARE(PeerIdentity::edwardsY(QByteArray(32, '\0')).toHex(), minusOne.toHex());
        QByteArray one(32, '\0');
        one[0] = 1;
        QCOMPARE(PeerIdentity::edwardsY(one), QByteArray(32, '\0'));
        // p + 1 = 1 modulo p.
        const QByteArray pPlusOne
            = QByteArray::fromHex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
        QCOMPARE(PeerIdentity::edwardsY(pPlusOne), QByteArray(32, '\0'));
    }
};

VESK_TEST_MAIN(PeerIdentityTest)
#include "tst_PeerIdentity.moc"
