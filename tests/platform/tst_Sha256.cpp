// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "platform/Sha256.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

class TestSha256 : public QObject
{
    Q_OBJECT

private:
    static void addEngineColumn() { QTest::addColumn<Sha256::Engine>("engine"); }

    // Skips a row of the SHA instructions on a processor without them: the
    // object would fall back to the portable code, and the row would test
    // that twice.
    static void requireEngine(Sha256::Engine engine)
    {
        // Portable rows always run; only rows for the SHA instructions can be skipped.
        if (engine == Sha256::Engine::ShaExtensions && !Sha256::hasShaExtensions())
            QSKIP("this processor has no SHA instructions");
    }

private Q_SLOTS:
    // Each test vector becomes two rows, one per engine: 10 rows in all.
    void knownDigests_data()
    {
        addEngineColumn();
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("digest");
        const struct
        {
            const char *name;
            QByteArray bytes;
            const char *digest;
        } vectors[] = {
            { "empty", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
            { "abc", QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
            { "448 bits, two blocks of padding", QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
            { "896 bits",
                QByteArray(
                    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
                    "qrsmnopqrstnopqrstu"),
                "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
            { "a million a", QByteArray(1000000, 'a'),
                "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
        };
        for (const auto &vector : vectors) {
            for (const auto engine : { Sha256::Engine::Portable, Sha256::Engine::ShaExtensions }) {
                const char *engineName = engine == Sha256::Engine::Portable ? "portable" : "SHA instructions";
                // The digest is stored as raw bytes, decoded from hex.
                QTest::addRow("%s, %s", vector.name, engineName)
                    << engine << vector.bytes << QByteArray::fromHex(vector.digest);
            }
        }
    }

    // Checks both the incremental object and the one-shot hash. Hex is compared so that a failure
    // prints readable digests.
    void knownDigests()
    {
        QFETCH(Sha256::Engine, engine);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, digest);
        requireEngine(engine);
        Sha256 sha(engine);
        // Runs only after requireEngine, so the requested engine is available, and the object must
        // report that engine and not a fallback.
        QCOMPARE(sha.engine(), engine);
        sha.addData(bytes);
        QCOMPARE(sha.result().toHex(), digest.toHex());
        QCOMPARE(Sha256::hash(bytes, engine).toHex(), digest.toHex());
    }

    // Every length around the block and padding boundaries and some large
    // ones, whole and fed in uneven pieces, gives QCryptographicHash's digest.
    void matchesQtForEveryLength_data()
    {
        addEngineColumn();
        QTest::newRow("portable") << Sha256::Engine::Portable;
        QTest::newRow("SHA instructions") << Sha256::Engine::ShaExtensions;
    }

    // A fixed seed of 61 makes the random data, and so any failing length, the same on every run.
    void matchesQtForEveryLength()
    {
        QFETCH(Sha256::Engine, engine);
        requireEngine(engine);
        QRandomGenerator random(61);
        // 3 << 20 = 3,145,728 bytes, a multiple of 4, so fillRange fills every byte.
        QByteArray data(3 << 20, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        QList<qsizetype> lengths;
        // 0 to 300 covers several 64-byte blocks, including the lengths 55 and 56 where the 9
        // bytes of padding first spill into an extra block.
        for (qsizetype length = 0; length <= 300; ++length)
            lengths.append(length);
        // (1 << 20) + 55 = 1,048,631 bytes, which lands on the same padding boundary at a large
        // length.
        lengths << 1023 << 1024 << 1025 << 65535 << 65536 << 65537 << (1 << 20) + 55 << data.size();
        for (const qsizetype length : std::as_const(lengths)) {
            const QByteArrayView bytes(data.constData(), length);
            const QByteArray expected = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
            QVERIFY2(Sha256::hash(bytes, engine) == expected, qPrintable(QString::number(length)));

            // The same bytes in pieces of 1 to 130 bytes, one after another.
            Sha256 pieces(engine);
            qsizetype offset = 0;
            // piece % 130 + 1 cycles 1, 2, ..., 130 and back to 1. Every piece is clamped to what
            // remains, so the loop ends exactly at length.
            for (int piece = 1; offset < length; piece = piece % 130 + 1) {
                // The 130th piece gets 4096 added, 4226 bytes, which also feeds many whole blocks
                // in a single call.
                const qsizetype size = std::min<qsizetype>(piece + (piece == 130 ? 4096 : 0), length - offset);
                pieces.addData(bytes.sliced(offset, size));
                offset += size;
            }
            QVERIFY2(pieces.result() == expected, qPrintable(QStringLiteral("in pieces, %1").arg(length)));
        }
    }

    void bestEngineIsTheProcessors()
    {
        // The best engine is the SHA instructions exactly when the processor has them, and a
        // default-constructed object uses it.
        QCOMPARE(Sha256::bestEngine() == Sha256::Engine::ShaExtensions, Sha256::hasShaExtensions());
        QCOMPARE(Sha256().engine(), Sha256::bestEngine());
    }
};

VESK_TEST_MAIN(TestSha256)
#include "tst_Sha256.moc"
