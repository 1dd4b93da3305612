// SPDX-License-Identifier: MIT
#include "VeskTest.h"
#include "WipeWatch.h"

#include "network/GuardedMemory.h"
#include "network/NoiseSession.h"
#include "network/TransportCipher.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

#include <algorithm>

namespace {

// Tests the three-message handshake of NoiseSession between two Ed25519 device key pairs. It
// checks the states each side passes through, the crossed transport keys and that the bytes on the
// wire match an independent libsodium model when the ephemeral secrets are fixed. It also checks
// that secrets live only in guarded memory and are wiped, that malformed or small-order input is
// refused without changing the reader, that calls made out of turn are refused, and that keys are
// validated. The helpers at the top build key pairs, convert them to X25519 and compute expected
// transcripts. Pair drives both sessions in the required order: initialize, an optional
// setNextEphemeralSecret, then alternating writeMessage and readMessage calls, and after
// completion moveTransportKeysTo.
const unsigned char *uc(const QByteArray &data) { return reinterpret_cast<const unsigned char *>(data.constData()); }
unsigned char *uc(QByteArray &data) { return reinterpret_cast<unsigned char *>(data.data()); }

// Keys in libsodium's Ed25519 layout, which is what NoiseSession::initialize takes; the X25519
// forms are derived from them by the helpers below.
struct Ed25519Pair
{
    QByteArray secretKey; // 64 bytes
    QByteArray publicKey; // 32 bytes
};

// Deterministic: the same fill byte always gives the same pair, so expected values can be
// recomputed later (initializeChecksTheKeys calls it with '\x05' three times and relies on
// identical results).
Ed25519Pair pairFromSeed(char fill)
{
    const QByteArray seed(32, fill);
    Ed25519Pair pair { QByteArray(64, '\0'), QByteArray(32, '\0') };
    crypto_sign_seed_keypair(uc(pair.publicKey), uc(pair.secretKey), uc(seed));
    return pair;
}

Ed25519Pair randomPair()
{
    Ed25519Pair pair { QByteArray(64, '\0'), QByteArray(32, '\0') };
    crypto_sign_keypair(uc(pair.publicKey), uc(pair.secretKey));
    return pair;
}

// Returns the X25519 form of the Ed25519 public key, or an empty array if libsodium refuses the
// conversion, so a comparison against a real key then fails.
QByteArray x25519Public(const Ed25519Pair &pair)
{
    QByteArray out(32, '\0');
    if (crypto_sign_ed25519_pk_to_curve25519(uc(out), uc(pair.publicKey)) != 0)
        return {};
    return out;
}

// The result of the conversion is not checked; the pairs passed in come from libsodium's own key
// generation.
QByteArray x25519Secret(const Ed25519Pair &pair)
{
    QByteArray out(32, '\0');
    crypto_sign_ed25519_sk_to_curve25519(uc(out), uc(pair.secretKey));
    return out;
}

// The X25519 public key for a 32-byte secret; with an empty payload this is the whole of message
// 1.
QByteArray scalarBase(const QByteArray &secret)
{
    QByteArray out(32, '\0');
    crypto_scalarmult_base(uc(out), uc(secret));
    return out;
}

// An independent model of the handshake, written out call by call from the
// protocol's description with libsodium's one-shot functions.
class Model
{
public:
    // h starts as the unkeyed 32-byte hash of the 33-character protocol name, with no terminating
    // NUL because the length is explicit; ck starts equal to h, and k stays empty until the first
    // mixKey.
    Model()
    {
        h = hash({}, QByteArray("Noise_XX_25519_ChaChaPoly_BLAKE2b", 33));
        ck = h;
    }

    // An empty key passes nullptr, which gives an unkeyed hash; otherwise the hash is keyed with
    // the whole key. The output is always 32 bytes.
    static QByteArray hash(const QByteArray &key, const QByteArray &data)
    {
        QByteArray out(32, '\0');
        crypto_generichash(
            uc(out), 32, uc(data), quint64(data.size()), key.isEmpty() ? nullptr : uc(key), size_t(key.size()));
        return out;
    }

    // Returns empty when libsodium rejects the result, which it does when the shared secret comes
    // out all zero, as happens with small-order points.
    static QByteArray dh(const QByteArray &secret, const QByteArray &publicKey)
    {
        QByteArray out(32, '\0');
        if (crypto_scalarmult(uc(out), uc(secret), uc(publicKey)) != 0)
            return {};
        return out;
    }

    // h becomes H(h || data), so every public value and ciphertext enters the transcript in order.
    void mixHash(const QByteArray &data) { h = hash({}, h + data); }

    // A two-output derivation from keyed hashes: temp is keyed by ck over the input, the new ck is
    // H_temp(0x01) and k is H_temp(ck || 0x02). n is reset so that each new key starts at nonce 0.
    void mixKey(const QByteArray &ikm)
    {
        const QByteArray temp = hash(ck, ikm);
        ck = hash(temp, QByteArray(1, 1));
        k = hash(temp, ck + QByteArray(1, 2));
        n = 0;
    }

    // The current h is the associated data, so each ciphertext is bound to the whole transcript so
    // far. h then absorbs the ciphertext, not the plaintext, and n advances so the next call under
    // the same key uses the next nonce.
    QByteArray encryptAndHash(const QByteArray &plaintext)
    {
        // The counter's low 32 bits, little-endian, then eight zero bytes.
        QByteArray nonce(12, '\0');
        nonce[0] = char(n & 0xFF);
        nonce[1] = char((n >> 8) & 0xFF);
        // Ciphertext plus the 16-byte tag: a 32-byte static key becomes 48 bytes and an empty
        // payload becomes 16.
        QByteArray out(plaintext.size() + 16, '\0');
        unsigned long long length = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(uc(out), &length, uc(plaintext), quint64(plaintext.size()), uc(h),
            quint64(h.size()), nullptr, uc(nonce), uc(k));
        mixHash(out);
        ++n;
        return out;
    }

    // Running handshake hash, which each side exposes as handshakeHash().
    QByteArray h;
    // Chaining key; each mixKey replaces it, and the final split derives the transport keys from
    // it.
    QByteArray ck;
    QByteArray k;
    // Number of encryptions since the last mixKey.
    quint64 n = 0;
};

// The wire bytes and transport keys that the model expects. hashAfterSecond is compared with both
// sessions' handshakeHash between messages 2 and 3.
struct Transcript
{
    QByteArray message1;
    QByteArray message2;
    QByteArray message3;
    QByteArray initiatorSend;
    QByteArray initiatorReceive;
    QByteArray hashAfterSecond; // h once message 2 is read, before message 3
};

// The whole handshake between two device key pairs with fixed ephemeral
// secrets, as the model computes it.
Transcript modelHandshake(const Ed25519Pair &initiator, const Ed25519Pair &responder,
    const QByteArray &initiatorEphemeral, const QByteArray &responderEphemeral, const QList<QByteArray> &payloads)
{
    Model m;
    Transcript t;
    const QByteArray ie = scalarBase(initiatorEphemeral);
    const QByteArray re = scalarBase(responderEphemeral);

    // Message 1 carries no encryption: the ephemeral public key and the payload are mixed into h
    // and sent as they are.
    m.mixHash(ie);
    m.mixHash(payloads[0]);
    t.message1 = ie + payloads[0];

    // The responder's ephemeral enters h before any key exists, then ee gives the first cipher
    // key.
    m.mixHash(re);
    m.mixKey(Model::dh(responderEphemeral, ie)); // ee
    // The responder's static key is sent encrypted under the ee key at counter 0: 32 + 16 = 48
    // bytes after the 32-byte ephemeral.
    t.message2 = re + m.encryptAndHash(x25519Public(responder));
    m.mixKey(Model::dh(x25519Secret(responder), ie)); // es
    // The payload is encrypted under the es key at counter 0, adding payload size + 16 bytes; with
    // an empty payload message 2 totals 32 + 48 + 16 = 96.
    t.message2 += m.encryptAndHash(payloads[1]);
    // Captured here because encrypting in message 3 changes h.
    t.hashAfterSecond = m.h;

    t.message3 = m.encryptAndHash(x25519Public(initiator)); // counter 1 under the es key
    m.mixKey(Model::dh(x25519Secret(initiator), re)); // se
    // Message 3 is 48 bytes for the static key plus payload size + 16, which is 64 for an empty
    // payload.
    t.message3 += m.encryptAndHash(payloads[2]);

    // Split: temp is keyed by the final ck over empty input. k1 is the initiator-to-responder key
    // and k2 the reverse; k2's input includes k1, as in mixKey.
    const QByteArray temp = Model::hash(m.ck, QByteArray());
    const QByteArray k1 = Model::hash(temp, QByteArray(1, 1));
    const QByteArray k2 = Model::hash(temp, k1 + QByteArray(1, 2));
    t.initiatorSend = k1;
    t.initiatorReceive = k2;
    return t;
}

// Each instance gets fresh random device keys, and the constructor initializes both sessions with
// them.
struct Pair
{
    Ed25519Pair initiatorKeys = randomPair();
    Ed25519Pair responderKeys = randomPair();
    NoiseSession initiator;
    NoiseSession responder;
    QByteArray message1;
    QByteArray message2;
    QByteArray message3;

    Pair()
    {
        QVERIFY(initiator.initialize(initiatorKeys.secretKey, initiatorKeys.publicKey));
        QVERIFY(responder.initialize(responderKeys.secretKey, responderKeys.publicKey));
    }

    // Runs the handshake up to and including the given message (0: none).
    void runTo(int messages)
    {
        if (messages >= 1) {
            message1 = initiator.writeMessage({});
            QVERIFY(responder.readMessage(message1));
        }
        if (messages >= 2) {
            message2 = responder.writeMessage({});
            QVERIFY(initiator.readMessage(message2));
        }
        if (messages >= 3) {
            message3 = initiator.writeMessage({});
            QVERIFY(responder.readMessage(message3));
        }
    }
};

// Takes a copy, so the caller's message is untouched. XOR with 0x01 always changes the byte; the
// index must lie inside the message.
QByteArray flipped(QByteArray message, int index)
{
    message[index] = char(message.at(index) ^ 0x01);
    return message;
}

// The first encoding y = 2, 3, ... that is no usable Ed25519 public key.
QByteArray invalidPoint()
{
    // Only byte 0 varies and the other 31 bytes stay zero, so the result is the same on every run.
    // The loop ends only when libsodium reports an encoding as invalid.
    QByteArray encoded(32, '\0');
    for (int y = 2;; ++y) {
        encoded[0] = char(y);
        if (crypto_core_ed25519_is_valid_point(uc(encoded)) == 0)
            return encoded;
    }
}

// X25519 points of small order, which libsodium refuses for key agreement.
const QByteArray ZeroPoint(32, '\0');
// Byte 0 is 1 and the rest are zero. It is used both as an X25519 point and, in
// initializeChecksTheKeys, as an Ed25519 public key.
const QByteArray OnePoint = QByteArray(1, 1) + QByteArray(31, '\0');
const QByteArray OrderEightPoint
    = QByteArray::fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");

} // namespace

class TestNoiseSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // sodium_init returns 0 on first success and 1 if libsodium is already initialized; only a
    // negative result is a failure.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void pairRunsToTheEnd()
    {
        Pair pair;
        QCOMPARE(pair.initiator.state(), quint32(NoiseSession::Fresh));
        QVERIFY(pair.initiator.sendKey().isEmpty());

        pair.message1 = pair.initiator.writeMessage({});
        // With an empty payload message 1 is just the 32-byte ephemeral public key.
        QCOMPARE(pair.message1.size(), 32);
        QCOMPARE(pair.initiator.state(), quint32(NoiseSession::SentFirst));
        QVERIFY(pair.initiator.isInitiator());
        QVERIFY(pair.responder.readMessage(pair.message1));
        QCOMPARE(pair.responder.state(), quint32(NoiseSession::ReadFirst));
        QVERIFY(!pair.responder.isInitiator());

        pair.message2 = pair.responder.writeMessage({});
        // 32 ephemeral + 48 encrypted static + 16 payload tag.
        QCOMPARE(pair.message2.size(), 96);
        QCOMPARE(pair.responder.state(), quint32(NoiseSession::SentSecond));
        QVERIFY(pair.initiator.readMessage(pair.message2));
        QCOMPARE(pair.initiator.state(), quint32(NoiseSession::ReadSecond));
        QVERIFY(!pair.initiator.isComplete());
        // After message 2 both ends have mixed the same values, so their hashes agree before the
        // initiator writes message 3.
        QCOMPARE(pair.initiator.handshakeHash(), pair.responder.handshakeHash());

        pair.message3 = pair.initiator.writeMessage({});
        // 48 encrypted static + 16 payload tag.
        QCOMPARE(pair.message3.size(), 64);
        // The initiator is complete as soon as it has written message 3, with no reply needed.
        QVERIFY(pair.initiator.isComplete());
        QVERIFY(pair.responder.readMessage(pair.message3));
        QVERIFY(pair.responder.isComplete());
        QCOMPARE(pair.responder.state(), quint32(NoiseSession::Complete));

        // Crossed transport keys, distinct per direction.
        QCOMPARE(pair.initiator.sendKey().size(), 32);
        QCOMPARE(pair.initiator.sendKey(), pair.responder.receiveKey());
        QCOMPARE(pair.initiator.receiveKey(), pair.responder.sendKey());
        // The two directions come from different halves of the split, so they must never coincide.
        QVERIFY(pair.initiator.sendKey() != pair.initiator.receiveKey());

        // Each side learned the other's device key in its X25519 form.
        QCOMPARE(pair.initiator.localStaticKey(), x25519Public(pair.initiatorKeys));
        QCOMPARE(pair.initiator.remoteStaticKey(), x25519Public(pair.responderKeys));
        QCOMPARE(pair.responder.remoteStaticKey(), x25519Public(pair.initiatorKeys));

        // The device keys never travel in the clear.
        const QByteArray wire = pair.message1 + pair.message2 + pair.message3;
        QVERIFY(!wire.contains(x25519Public(pair.initiatorKeys)));
        QVERIFY(!wire.contains(x25519Public(pair.responderKeys)));
    }

    void everyHandshakeHasFreshKeys()
    {
        // The same static keys are used in both rounds, so only the random ephemerals can make the
        // second round's send key differ; round 0 compares against an empty array.
        const Ed25519Pair a = randomPair();
        const Ed25519Pair b = randomPair();
        QByteArray previous;
        for (int round = 0; round < 2; ++round) {
            NoiseSession initiator;
            NoiseSession responder;
            QVERIFY(initiator.initialize(a.secretKey, a.publicKey));
            QVERIFY(responder.initialize(b.secretKey, b.publicKey));
            QVERIFY(responder.readMessage(initiator.writeMessage({})));
            QVERIFY(initiator.readMessage(responder.writeMessage({})));
            QVERIFY(responder.readMessage(initiator.writeMessage({})));
            QCOMPARE(initiator.sendKey(), responder.receiveKey());
            QVERIFY(initiator.sendKey() != previous);
            previous = initiator.sendKey();
        }
    }

    void matchesTheModel_data()
    {
        QTest::addColumn<QByteArray>("payload1");
        QTest::addColumn<QByteArray>("payload2");
        QTest::addColumn<QByteArray>("payload3");
        QTest::newRow("empty payloads") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("payloads") << QByteArray("hello") << QByteArray("a longer second payload") << QByteArray("3");
    }

    void matchesTheModel()
    {
        QFETCH(QByteArray, payload1);
        QFETCH(QByteArray, payload2);
        QFETCH(QByteArray, payload3);
        // Fixed static and ephemeral inputs make the run reproducible against the model. The hex
        // comparisons print readable differences on failure.
        const Ed25519Pair initiatorKeys = pairFromSeed('\x11');
        const Ed25519Pair responderKeys = pairFromSeed('\x22');
        const QByteArray initiatorEphemeral(32, '\x33');
        const QByteArray responderEphemeral
            = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
        const Transcript expected = modelHandshake(
            initiatorKeys, responderKeys, initiatorEphemeral, responderEphemeral, { payload1, payload2, payload3 });
        // Checks the model itself: 96 bytes of overhead plus the payload, as derived in
        // modelHandshake.
        QCOMPARE(expected.message2.size(), 96 + payload2.size());

        NoiseSession initiator;
        NoiseSession responder;
        QVERIFY(initiator.initialize(initiatorKeys.secretKey, initiatorKeys.publicKey));
        QVERIFY(responder.initialize(responderKeys.secretKey, responderKeys.publicKey));
        // Must be set before writeMessage so that the sessions use the same ephemerals the model
        // was given.
        QVERIFY(initiator.setNextEphemeralSecret(initiatorEphemeral));
        QVERIFY(responder.setNextEphemeralSecret(responderEphemeral));

        const QByteArray message1 = initiator.writeMessage(payload1);
        QCOMPARE(message1.toHex(), expected.message1.toHex());
        QVERIFY(responder.readMessage(message1));
        const QByteArray message2 = responder.writeMessage(payload2);
        QCOMPARE(message2.toHex(), expected.message2.toHex());
        QVERIFY(initiator.readMessage(message2));
        // h is compared on both sides between messages 2 and 3, the only point where the model
        // records it.
        QCOMPARE(initiator.handshakeHash().toHex(), expected.hashAfterSecond.toHex());
        QCOMPARE(responder.handshakeHash().toHex(), expected.hashAfterSecond.toHex());
        const QByteArray message3 = initiator.writeMessage(payload3);
        QCOMPARE(message3.toHex(), expected.message3.toHex());
        QVERIFY(responder.readMessage(message3));

        QCOMPARE(initiator.sendKey().toHex(), expected.initiatorSend.toHex());
        QCOMPARE(initiator.receiveKey().toHex(), expected.initiatorReceive.toHex());
        // The responder's keys are the initiator's keys crossed over.
        QCOMPARE(responder.sendKey().toHex(), expected.initiatorReceive.toHex());
        QCOMPARE(responder.receiveKey().toHex(), expected.initiatorSend.toHex());
    }

    // Every secret of the handshake lives in guarded memory: nothing of it
    // sits in the session object itself, the handshake's own secrets (hash,
    // chaining and cipher keys, X25519 secrets) are wiped the moment the
    // transport keys are split off, the transport keys once the cipher has
    // them, and every block that held a secret is zero when it is freed.
    void secretsStayGuardedAndAreWiped()
    {
        WipeWatch watch;
        // Counts are taken relative to this baseline, so blocks that were live before the scope
        // are not counted.
        const int liveBefore = GuardedMemory::liveBlocks();
        {
            Pair pair;
            const QByteArray initiatorEphemeral(32, '\x5a');
            const QByteArray responderEphemeral(32, '\x6b');
            // The watch is told the four static and ephemeral secrets so that it can recognise
            // guarded blocks holding them.
            for (const QByteArray &secret : { x25519Secret(pair.initiatorKeys), x25519Secret(pair.responderKeys),
                     initiatorEphemeral, responderEphemeral })
                watch.lookFor(secret);
            QVERIFY(pair.initiator.setNextEphemeralSecret(initiatorEphemeral));
            QVERIFY(pair.responder.setNextEphemeralSecret(responderEphemeral));
            QVERIFY(pair.initiator.holdsHandshakeSecrets());
            // Setting the ephemerals must not add blocks beyond the two the initialized sessions
            // already hold.
            QCOMPARE(GuardedMemory::liveBlocks(), liveBefore + 2);

            pair.runTo(2);
            const QByteArray hashBeforeSplit = pair.initiator.handshakeHash();
            QCOMPARE(hashBeforeSplit.size(), 32);
            pair.message3 = pair.initiator.writeMessage({});
            // Writing message 3 completes the initiator, so its handshake secrets must be gone and
            // its h emptied, while the responder still holds its own secrets until it reads.
            QVERIFY(!pair.initiator.holdsHandshakeSecrets());
            QVERIFY(pair.initiator.holdsTransportKeys());
            QVERIFY(pair.initiator.handshakeHash().isEmpty());
            QVERIFY(pair.responder.holdsHandshakeSecrets());
            QVERIFY(pair.responder.readMessage(pair.message3));
            QVERIFY(!pair.responder.holdsHandshakeSecrets());
            // Two transport key blocks; the handshake blocks have gone, with
            // the static and ephemeral secrets they held.
            QCOMPARE(GuardedMemory::liveBlocks(), liveBefore + 2);
            QVERIFY(watch.heldSecrets >= 2);
            QCOMPARE(watch.freedDirty, 0);

            const QByteArray sendKey = pair.initiator.sendKey();
            const QByteArray receiveKey = pair.initiator.receiveKey();
            watch.lookFor(sendKey);
            watch.lookFor(receiveKey);
            const QList<QByteArray> secrets { x25519Secret(pair.initiatorKeys), x25519Secret(pair.responderKeys),
                initiatorEphemeral, responderEphemeral, sendKey, receiveKey };
            for (const NoiseSession *session : { &pair.initiator, &pair.responder }) {
                // Only the object's own bytes are scanned, not memory it points to, so this shows
                // that no secret is stored inline.
                const QByteArray inside(reinterpret_cast<const char *>(session), int(sizeof(NoiseSession)));
                for (const QByteArray &secret : secrets)
                    QVERIFY(!inside.contains(secret));
            }

            // The connection's cipher takes the keys over, guarded too; the
            // session keeps none.
            TransportCipher cipher;
            // After the move the session must hold nothing, and a second move must be refused
            // because there is nothing left to move.
            QVERIFY(pair.initiator.moveTransportKeysTo(cipher));
            QVERIFY(!pair.initiator.holdsTransportKeys());
            QVERIFY(pair.initiator.sendKey().isEmpty());
            QVERIFY(!pair.initiator.moveTransportKeysTo(cipher));
            QCOMPARE(cipher.sendKey(), sendKey);
            QCOMPARE(cipher.receiveKey(), receiveKey);
            // The cipher must also keep its keys outside its own object bytes, and moving them
            // adds no blocks.
            const QByteArray inCipher(reinterpret_cast<const char *>(&cipher), int(sizeof(TransportCipher)));
            QVERIFY(!inCipher.contains(sendKey) && !inCipher.contains(receiveKey));
            QCOMPARE(GuardedMemory::liveBlocks(), liveBefore + 2);

            // Before the handshake is complete there is nothing to hand over.
            NoiseSession fresh;
            // A refused move must leave the cipher's existing keys in place.
            QVERIFY(!fresh.moveTransportKeysTo(cipher));
            QCOMPARE(cipher.sendKey(), sendKey);
        }
        // Once the sessions and cipher are destroyed, every block they held has been released.
        QCOMPARE(GuardedMemory::liveBlocks(), liveBefore);
        // The two handshake blocks and the two ends' transport keys at least.
        QVERIFY2(watch.heldSecrets >= 4, qPrintable(QString::number(watch.heldSecrets)));
        // Each block that held a secret must have been freed, and none of them with nonzero
        // contents.
        QVERIFY(watch.freed >= watch.heldSecrets);
        QCOMPARE(watch.freedDirty, 0);
    }

    void sharedPartsMatchPublicVectors_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("cacophony") << QStringLiteral("XX_25519_ChaChaPoly_BLAKE2b.snow-cacophony.json");
        QTest::newRow("snow") << QStringLiteral("XX_25519_ChaChaPoly_BLAKE2b.snow-snow.json");
    }

    // Standard Noise differs from ours in its hashing and key derivation, so
    // only what both share is compared: the ephemeral keys, the clear first
    // message and the message lengths.
    void sharedPartsMatchPublicVectors()
    {
        QFETCH(QString, file);
        // Fixture path under the source tree, joined at compile time from VESK_SOURCE_DIR.
        QFile vectorFile(QStringLiteral(VESK_SOURCE_DIR "/tests/fixtures/network/") + file);
        QVERIFY2(vectorFile.open(QIODevice::ReadOnly), qPrintable(vectorFile.fileName()));
        const QJsonObject vector = QJsonDocument::fromJson(vectorFile.readAll()).object();
        QCOMPARE(vector.value(QStringLiteral("protocol_name")).toString(),
            QStringLiteral("Noise_XX_25519_ChaChaPoly_BLAKE2b"));
        // Reads a hex string stored under the given key and decodes it.
        const auto hex = [&vector](const char *key) {
            return QByteArray::fromHex(vector.value(QLatin1String(key)).toString().toLatin1());
        };
        const QJsonArray messages = vector.value(QStringLiteral("messages")).toArray();
        QVERIFY(messages.size() >= 3);
        QList<QByteArray> payloads;
        QList<QByteArray> ciphertexts;
        // Only the three handshake messages of the vector are used.
        for (int i = 0; i < 3; ++i) {
            const QJsonObject message = messages.at(i).toObject();
            payloads.append(QByteArray::fromHex(message.value(QStringLiteral("payload")).toString().toLatin1()));
            ciphertexts.append(QByteArray::fromHex(message.value(QStringLiteral("ciphertext")).toString().toLatin1()));
        }

        const Ed25519Pair initiatorKeys = randomPair();
        const Ed25519Pair responderKeys = randomPair();
        NoiseSession initiator;
        NoiseSession responder;
        QVERIFY(initiator.initialize(initiatorKeys.secretKey, initiatorKeys.publicKey));
        QVERIFY(responder.initialize(responderKeys.secretKey, responderKeys.publicKey));
        // The vector's ephemeral secrets make the ephemeral public keys the same as in the vector.
        QVERIFY(initiator.setNextEphemeralSecret(hex("init_ephemeral")));
        QVERIFY(responder.setNextEphemeralSecret(hex("resp_ephemeral")));

        const QByteArray message1 = initiator.writeMessage(payloads[0]);
        // Message 1 is the clear ephemeral plus the payload, so it matches the vector byte for
        // byte.
        QCOMPARE(message1.toHex(), ciphertexts[0].toHex());
        QVERIFY(responder.readMessage(message1));
        const QByteArray message2 = responder.writeMessage(payloads[1]);
        QCOMPARE(message2.size(), ciphertexts[1].size());
        // Only the responder's ephemeral, the first 32 bytes, can match. The encrypted part must
        // differ because the hashing differs and the static keys here are random.
        QCOMPARE(message2.left(32).toHex(), ciphertexts[1].left(32).toHex());
        QVERIFY(message2.mid(32) != ciphertexts[1].mid(32));
        QVERIFY(initiator.readMessage(message2));
        const QByteArray message3 = initiator.writeMessage(payloads[2]);
        // Lengths depend only on payload sizes, so they must still agree.
        QCOMPARE(message3.size(), ciphertexts[2].size());
        QVERIFY(responder.readMessage(message3));
        QCOMPARE(initiator.sendKey(), responder.receiveKey());
    }

    void rejectedMessagesChangeNothing_data()
    {
        QTest::addColumn<int>("message");
        QTest::addColumn<QByteArray>("replacement"); // empty: use the mutation below
        QTest::addColumn<int>("truncateTo"); // -1: keep the length
        QTest::addColumn<int>("flipByte"); // -1: flip nothing

        // One byte short of the 32-byte ephemeral key.
        QTest::newRow("message 1 of 31 bytes") << 1 << QByteArray() << 31 << -1;
        // The replacement overwrites the first 32 bytes, which in messages 1 and 2 are the
        // sender's ephemeral key.
        QTest::newRow("message 1 zero key") << 1 << ZeroPoint << -1 << -1;
        QTest::newRow("message 1 order-8 key") << 1 << OrderEightPoint << -1 << -1;
        QTest::newRow("message 2 of 95 bytes") << 2 << QByteArray() << 95 << -1;
        QTest::newRow("message 2 empty") << 2 << QByteArray() << 0 << -1;
        // Message 2 with an empty payload: bytes 0–31 are the ephemeral, 32–63 the encrypted
        // static, 64–79 its tag and 80–95 the payload tag, so bytes 5, 40, 79 and 90 each hit one
        // part.
        QTest::newRow("message 2 ephemeral bit") << 2 << QByteArray() << -1 << 5;
        QTest::newRow("message 2 static bit") << 2 << QByteArray() << -1 << 40;
        QTest::newRow("message 2 static tag bit") << 2 << QByteArray() << -1 << 79;
        QTest::newRow("message 2 payload tag bit") << 2 << QByteArray() << -1 << 90;
        QTest::newRow("message 2 small-order ephemeral") << 2 << OnePoint << -1 << -1;
        QTest::newRow("message 3 of 63 bytes") << 3 << QByteArray() << 63 << -1;
        // Message 3: bytes 0–31 are the encrypted static, 32–47 its tag and 48–63 the payload tag,
        // so byte 10 hits the static and byte 55 the payload tag.
        QTest::newRow("message 3 static bit") << 3 << QByteArray() << -1 << 10;
        QTest::newRow("message 3 payload tag bit") << 3 << QByteArray() << -1 << 55;
    }

    // A rejected message leaves the reader exactly as it was: the genuine
    // message is still accepted afterwards and the handshake completes.
    void rejectedMessagesChangeNothing()
    {
        QFETCH(int, message);
        QFETCH(QByteArray, replacement);
        QFETCH(int, truncateTo);
        QFETCH(int, flipByte);

        Pair pair;
        // Brings the pair to just before the message under test; for message 1 nothing is run.
        pair.runTo(message - 1);
        // The responder writes only message 2, and the initiator writes messages 1 and 3.
        NoiseSession &writer = message == 2 ? pair.responder : pair.initiator;
        NoiseSession &reader = message == 2 ? pair.initiator : pair.responder;
        // Written once: the writer's state has already advanced, so the genuine bytes are kept for
        // the second read.
        const QByteArray genuine = writer.writeMessage({});
        QByteArray bad = genuine;
        if (!replacement.isEmpty())
            bad.replace(0, replacement.size(), replacement);
        if (truncateTo >= 0)
            bad.truncate(truncateTo);
        if (flipByte >= 0)
            bad = flipped(bad, flipByte);
        // Guards the table: a row whose mutation left the message unchanged would prove nothing.
        QVERIFY(bad != genuine);

        const quint32 stateBefore = reader.state();
        const QByteArray hashBefore = reader.handshakeHash();
        QVERIFY(!reader.readMessage(bad));
        QCOMPARE(reader.state(), stateBefore);
        QCOMPARE(reader.handshakeHash(), hashBefore);
        // No rejected message may produce transport keys.
        QVERIFY(reader.sendKey().isEmpty());

        // The reader must still accept the genuine message, showing that the rejection left it
        // unchanged.
        QVERIFY(reader.readMessage(genuine));
        // The remaining messages are exchanged so that both sides finish; after message 3 nothing
        // is left to send.
        if (message == 1) {
            QVERIFY(pair.initiator.readMessage(pair.responder.writeMessage({})));
            QVERIFY(pair.responder.readMessage(pair.initiator.writeMessage({})));
        } else if (message == 2) {
            QVERIFY(pair.responder.readMessage(pair.initiator.writeMessage({})));
        }
        QVERIFY(pair.initiator.isComplete());
        QVERIFY(pair.responder.isComplete());
        QCOMPARE(pair.initiator.sendKey(), pair.responder.receiveKey());
    }

    void smallOrderKeysFailTheHandshake_data()
    {
        QTest::addColumn<bool>("smallEphemeral");
        QTest::addColumn<bool>("smallStatic");
        QTest::addColumn<bool>("accepted");
        // The row with ordinary keys shows that the forged message is built correctly, so the
        // other rows fail only because of the refused key agreement.
        QTest::newRow("ordinary keys") << false << false << true;
        QTest::newRow("small-order ephemeral") << true << false << false;
        QTest::newRow("small-order static") << false << true << false;
    }

    // A forged message 2, made with keys whose shared secrets are all zeros
    // and so known to anyone, is correctly encrypted under those secrets:
    // only the refused key agreement stops it.
    void smallOrderKeysFailTheHandshake()
    {
        QFETCH(bool, smallEphemeral);
        QFETCH(bool, smallStatic);
        QFETCH(bool, accepted);
        const Ed25519Pair initiatorKeys = randomPair();
        NoiseSession initiator;
        QVERIFY(initiator.initialize(initiatorKeys.secretKey, initiatorKeys.publicKey));
        const QByteArray message1 = initiator.writeMessage({});
        const QByteArray zeros(32, '\0');

        const Ed25519Pair forgerKeys = randomPair();
        const QByteArray ephemeral(32, '\x44');
        // At most one key is small-order per row, so each row tests one refused agreement on its
        // own.
        const QByteArray ephemeralPublic = smallEphemeral ? OnePoint : scalarBase(ephemeral);
        const QByteArray staticPublic = smallStatic ? ZeroPoint : x25519Public(forgerKeys);
        Model forger;
        // With an empty payload message1 is exactly the initiator's ephemeral public key, so it is
        // mixed and then used as that key, followed by the empty payload.
        forger.mixHash(message1);
        forger.mixHash(QByteArray());
        forger.mixHash(ephemeralPublic);
        // Model::dh would return empty for a small-order point, so the all-zero result is mixed in
        // directly.
        forger.mixKey(smallEphemeral ? zeros : Model::dh(ephemeral, message1));
        QByteArray message2 = ephemeralPublic + forger.encryptAndHash(staticPublic);
        forger.mixKey(smallStatic ? zeros : Model::dh(x25519Secret(forgerKeys), message1));
        message2 += forger.encryptAndHash(QByteArray());

        // Only the refused key agreement can make the read fail.
        QCOMPARE(initiator.readMessage(message2), accepted);
        if (accepted) {
            QCOMPARE(initiator.remoteStaticKey(), staticPublic);
            return;
        }
        // A refused message 2 leaves the initiator waiting, with no peer key recorded.
        QCOMPARE(initiator.state(), quint32(NoiseSession::SentFirst));
        QVERIFY(initiator.remoteStaticKey().isEmpty());
    }

    void callsOutOfTurn()
    {
        // Before initialize nothing is written or read.
        NoiseSession fresh;
        // Before initialize every call is refused and the session stays Fresh; isInitiator is
        // false until the first write.
        QVERIFY(fresh.writeMessage({}).isEmpty());
        QVERIFY(!fresh.readMessage(QByteArray(32, '\x09')));
        QCOMPARE(fresh.state(), quint32(NoiseSession::Fresh));
        QVERIFY(!fresh.isInitiator());

        Pair pair;
        pair.runTo(1);
        // Initiator waiting for message 2, responder about to write it.
        QVERIFY(pair.initiator.writeMessage({}).isEmpty());
        QVERIFY(!pair.responder.readMessage(pair.message1));
        QCOMPARE(pair.initiator.state(), quint32(NoiseSession::SentFirst));
        QCOMPARE(pair.responder.state(), quint32(NoiseSession::ReadFirst));

        pair.message2 = pair.responder.writeMessage({});
        // A second write of message 2 and a replay of it to the initiator are both refused.
        QVERIFY(pair.responder.writeMessage({}).isEmpty());
        QVERIFY(pair.initiator.readMessage(pair.message2));
        QVERIFY(!pair.initiator.readMessage(pair.message2));
        QCOMPARE(pair.initiator.state(), quint32(NoiseSession::ReadSecond));
        QCOMPARE(pair.responder.state(), quint32(NoiseSession::SentSecond));

        pair.message3 = pair.initiator.writeMessage({});
        QVERIFY(pair.responder.readMessage(pair.message3));
        // A snapshot of the transport keys, so that the refused calls below can be shown not to
        // change them.
        const QByteArray keys = pair.initiator.sendKey() + pair.initiator.receiveKey();
        for (NoiseSession *done : { &pair.initiator, &pair.responder }) {
            QVERIFY(done->writeMessage({}).isEmpty());
            QVERIFY(!done->readMessage(pair.message3));
            QCOMPARE(done->state(), quint32(NoiseSession::Complete));
        }
        QCOMPARE(pair.initiator.sendKey() + pair.initiator.receiveKey(), keys);

        // Once the handshake has begun the keys cannot be swapped.
        const Ed25519Pair other = randomPair();
        // initialize is refused after the handshake has begun, and the first key pair stays in
        // place.
        QVERIFY(!pair.initiator.initialize(other.secretKey, other.publicKey));
        QCOMPARE(pair.initiator.localStaticKey(), x25519Public(pair.initiatorKeys));
    }

    void initializeChecksTheKeys_data()
    {
        const Ed25519Pair good = pairFromSeed('\x05');
        QTest::addColumn<QByteArray>("secretKey");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("full key pair") << good.secretKey << good.publicKey << true;
        // A 32-byte seed is accepted in place of the full 64-byte secret key.
        QTest::newRow("seed only") << good.secretKey.left(32) << good.publicKey << true;
        // Every other row must fail: the secret key is too short, the public key has the wrong
        // length, or it is the identity or an invalid encoding.
        QTest::newRow("31-byte secret") << good.secretKey.left(31) << good.publicKey << false;
        QTest::newRow("empty secret") << QByteArray() << good.publicKey << false;
        QTest::newRow("33-byte public") << good.secretKey << good.publicKey + '\0' << false;
        QTest::newRow("31-byte public") << good.secretKey << good.publicKey.left(31) << false;
        QTest::newRow("empty public") << good.secretKey << QByteArray() << false;
        QTest::newRow("identity point") << good.secretKey << OnePoint << false;
        QTest::newRow("not a valid point") << good.secretKey << invalidPoint() << false;
    }

    void initializeChecksTheKeys()
    {
        QFETCH(QByteArray, secretKey);
        QFETCH(QByteArray, publicKey);
        QFETCH(bool, accepted);
        NoiseSession session;
        QCOMPARE(session.initialize(secretKey, publicKey), accepted);
        // A refused initialize leaves no key, no hash and no way to write, and the same session
        // can then be initialized with a good pair.
        if (!accepted) {
            QVERIFY(session.localStaticKey().isEmpty());
            QVERIFY(session.handshakeHash().isEmpty());
            QVERIFY(session.writeMessage({}).isEmpty());
            // A refused pair leaves the session fresh for a good one.
            const Ed25519Pair good = pairFromSeed('\x05');
            QVERIFY(session.initialize(good.secretKey, good.publicKey));
        }
        // Both paths end with the '\x05' pair, so the same checks apply to every row.
        QCOMPARE(session.localStaticKey(), x25519Public(pairFromSeed('\x05')));
        // Nothing has been mixed yet, so h equals the model's starting hash of the protocol name.
        QCOMPARE(session.handshakeHash(), Model().h);
        QCOMPARE(session.writeMessage({}).size(), 32);
    }

    void ephemeralSecretMustBe32Bytes()
    {
        Pair pair;
        // Only exactly 32 bytes are accepted; 31, 33 and 0 bytes are refused.
        QVERIFY(!pair.initiator.setNextEphemeralSecret(QByteArray(31, '\x01')));
        QVERIFY(!pair.initiator.setNextEphemeralSecret(QByteArray(33, '\x01')));
        QVERIFY(!pair.initiator.setNextEphemeralSecret(QByteArray()));
        // A refused secret is not used: the ephemeral key stays random.
        QVERIFY(pair.initiator.writeMessage({}) != scalarBase(QByteArray(32, '\x01')));
    }
};

VESK_TEST_MAIN(TestNoiseSession)
#include "tst_NoiseSession.moc"
