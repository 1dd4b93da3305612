// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "HardTimeout.h"
#include "MessageCapture.h"
#include "TestFiles.h"
#include "settings/CryptoUtils.h"
#include "settings/DeviceIdentity.h"
#include "settings/SecureStorage.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

using namespace std::chrono_literals;
using Fixture::readFile;
using Fixture::writeFile;

namespace {

const QString Generating = QStringLiteral("DeviceIdentity: Generating new Ed25519 keypair...");

QJsonObject readJson(const QString &path) { return QJsonDocument::fromJson(readFile(path)).object(); }

QStringList damagedCopies(const QString &dir)
{
    return QDir(dir).entryList({ QStringLiteral("identity.json.damaged-*") }, QDir::Files | QDir::Hidden);
}

} // namespace

// Identities here live in temporary folders and in credential-store entries of
// their own (the Secret Service is shared with other test processes).
class TestDeviceIdentity : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    QString m_key;

    std::unique_ptr<DeviceIdentity> makeIdentity() { return std::make_unique<DeviceIdentity>(m_path, m_key); }

    QByteArray storedKey()
    {
        QByteArray key;
        return SecureStorage::retrieveKey(m_key, key) ? key : QByteArray();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(CryptoUtils::init()); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // A folder that does not exist yet: generation makes it.
        m_path = m_dir->filePath(QStringLiteral("app/identity.json"));
        m_key = QStringLiteral("Vesk/Test/DeviceKey/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void cleanup()
    {
        HardTimeout timeout("removing the test key", 60s);
        SecureStorage::deleteKey(m_key);
    }

    void generationWritesIdentityAndStoresKey()
    {
        HardTimeout timeout("identity generation", 60s);
        auto identity = makeIdentity();
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        MessageCapture messages;
        identity->initialize();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(messages.lines(), QStringList { Generating });

        static const QRegularExpression idForm(QStringLiteral("^VESK-A[A-D][A-Z2-7]{2}-[A-Z2-7]{4}-[A-Z2-7]{4}$"));
        QVERIFY2(idForm.match(identity->deviceId()).hasMatch(), qPrintable(identity->deviceId()));
        QCOMPARE(identity->publicKey().size(), 32);
        QCOMPARE(identity->deviceId(), CryptoUtils::deviceIdFromPublicKey(identity->publicKey()));
        QVERIFY(identity->createdAt() >= before && identity->createdAt() <= after);
        QVERIFY(identity->deviceName().isEmpty());

        const QJsonObject json = readJson(m_path);
        QStringList keys = json.keys();
        keys.sort();
        QCOMPARE(keys,
            QStringList({ QStringLiteral("createdAt"), QStringLiteral("deviceId"), QStringLiteral("deviceName"),
                QStringLiteral("platform"), QStringLiteral("publicKey") }));
        QCOMPARE(json.value(QStringLiteral("deviceId")).toString(), identity->deviceId());
        QCOMPARE(json.value(QStringLiteral("deviceName")).toString(), QString());
        const QString publicHex = json.value(QStringLiteral("publicKey")).toString();
        QVERIFY2(
            QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(publicHex).hasMatch(), qPrintable(publicHex));
        QCOMPARE(QByteArray::fromHex(publicHex.toLatin1()), identity->publicKey());
        QCOMPARE(json.value(QStringLiteral("createdAt")).toInteger(), identity->createdAt());
#ifdef Q_OS_WIN
        QCOMPARE(json.value(QStringLiteral("platform")).toString(), QStringLiteral("windows"));
#else
        QCOMPARE(json.value(QStringLiteral("platform")).toString(), QSysInfo::kernelType());
#endif

        // The secret key went to the credential store, raw, and nowhere else.
        const QByteArray secret = storedKey();
        QCOMPARE(secret.size(), 64);
        QCOMPARE(secret.mid(32), identity->publicKey());
        const QByteArray file = readFile(m_path);
        for (const QByteArray &form :
            { secret.toHex(), secret.left(32).toHex(), secret.toBase64(), secret.left(32).toBase64(), secret.left(32) })
            QVERIFY(!file.contains(form));
        QCOMPARE(QDir(m_dir->filePath(QStringLiteral("app")))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { QStringLiteral("identity.json") });

        // Signing uses the stored key.
        const QByteArray signature = identity->sign("operation record");
        QCOMPARE(signature.size(), 64);
        QVERIFY(CryptoUtils::verify("operation record", signature, identity->publicKey()));
        QVERIFY(!CryptoUtils::verify("operation recorD", signature, identity->publicKey()));

        // The next start loads the same identity and leaves key and file alone.
        const QByteArray fileBefore = readFile(m_path);
        auto again = makeIdentity();
        MessageCapture secondRun;
        again->initialize();
        QVERIFY2(secondRun.lines().isEmpty(), qPrintable(secondRun.lines().join(QLatin1Char('\n'))));
        QCOMPARE(again->deviceId(), identity->deviceId());
        QCOMPARE(again->publicKey(), identity->publicKey());
        QCOMPARE(again->createdAt(), identity->createdAt());
        QCOMPARE(readFile(m_path), fileBefore);
        QCOMPARE(storedKey(), secret);
    }

    void loadReadsAnExistingIdentity()
    {
        HardTimeout timeout("identity load", 60s);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        const QByteArray existing = "{\n"
                                    "    \"createdAt\": 1712345678901,\n"
                                    "    \"deviceId\": \"VESK-ABCD-EFGH-IJKL\",\n"
                                    "    \"deviceName\": \"Studio PC\",\n"
                                    "    \"platform\": \"windows\",\n"
                                    "    \"publicKey\": \"00ff10ab"
                                    "000000000000000000000000000000000000000000000000000000cd\"\n"
                                    "}\n";
        QVERIFY(writeFile(m_path, existing));

        auto identity = makeIdentity();
        MessageCapture messages;
        identity->initialize();
        QVERIFY2(messages.lines().isEmpty(), qPrintable(messages.lines().join(QLatin1Char('\n'))));
        // The id is read, never recomputed from the key.
        QCOMPARE(identity->deviceId(), QStringLiteral("VESK-ABCD-EFGH-IJKL"));
        QCOMPARE(identity->deviceName(), QStringLiteral("Studio PC"));
        QCOMPARE(identity->createdAt(), Q_INT64_C(1712345678901));
        QCOMPARE(identity->publicKey().size(), 32);
        QCOMPARE(identity->publicKey().left(4), QByteArray::fromHex("00ff10ab"));
        QCOMPARE(readFile(m_path), existing);
        // Nothing was generated or stored for it; signing has no key.
        QVERIFY(storedKey().isEmpty());
        QVERIFY(identity->sign("data").isEmpty());

        // A file without "createdAt" loads with 0.
        QVERIFY(writeFile(m_path, "{\"deviceId\": \"VESK-AAAA-BBBB-CCCC\"}"));
        auto minimal = makeIdentity();
        minimal->initialize();
        QCOMPARE(minimal->deviceId(), QStringLiteral("VESK-AAAA-BBBB-CCCC"));
        QCOMPARE(minimal->createdAt(), Q_INT64_C(0));
        QVERIFY(minimal->deviceName().isEmpty());
    }

    void setDeviceNameRewritesAllKeys()
    {
        HardTimeout timeout("device name", 60s);
        auto identity = makeIdentity();
        identity->initialize();
        const QJsonObject before = readJson(m_path);

        // A reader that opened the file before the rewrite still sees the whole
        // old file: the new one replaces it instead of being written into it.
        QFile reader(m_path);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        identity->setDeviceName(QStringLiteral("Zoë's laptop"));
        QCOMPARE(QJsonDocument::fromJson(reader.readAll()).object(), before);

        QJsonObject after = readJson(m_path);
        QCOMPARE(after.size(), 5);
        QCOMPARE(after.value(QStringLiteral("deviceName")).toString(), QStringLiteral("Zoë's laptop"));
        after.insert(QStringLiteral("deviceName"), QString());
        QCOMPARE(after, before);
        QCOMPARE(identity->deviceName(), QStringLiteral("Zoë's laptop"));
        QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("identity.json") });

        auto reloaded = makeIdentity();
        reloaded->initialize();
        QCOMPARE(reloaded->deviceName(), QStringLiteral("Zoë's laptop"));
        QCOMPARE(reloaded->deviceId(), identity->deviceId());
    }

    // A damaged identity.json must not cost the device its key: the file is
    // kept aside and, as long as the credential store holds the key, the same
    // identity is rebuilt from it.
    void damagedFileKeepsTheStoredKey_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::newRow("truncated") << QByteArray("{\n    \"createdAt\": 17123456, \"deviceId\": \"VESK-A");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("binary garbage") << QByteArray("\x00\x01\xfe\xff garbage", 13);
        QTest::newRow("array") << QByteArray("[1, 2, 3]");
        QTest::newRow("object without id") << QByteArray("{\"deviceName\": \"x\"}");
    }

    void damagedFileKeepsTheStoredKey()
    {
        QFETCH(QByteArray, damage);
        HardTimeout timeout("recovery of a damaged identity", 60s);
        auto original = makeIdentity();
        original->initialize();
        const QByteArray secret = storedKey();
        QCOMPARE(secret.size(), 64);
        QVERIFY(writeFile(m_path, damage));

        auto recovered = makeIdentity();
        MessageCapture messages;
        recovered->initialize();
        QVERIFY2(!messages.contains(Generating), qPrintable(messages.lines().join(QLatin1Char('\n'))));
        QVERIFY(messages.contains(QStringLiteral("identity.json is damaged")));

        QCOMPARE(recovered->deviceId(), original->deviceId());
        QCOMPARE(recovered->publicKey(), original->publicKey());
        QCOMPARE(storedKey(), secret);
        QCOMPARE(readJson(m_path).value(QStringLiteral("deviceId")).toString(), original->deviceId());
        QCOMPARE(readJson(m_path).value(QStringLiteral("publicKey")).toString(),
            QString::fromLatin1(original->publicKey().toHex()));
        const QByteArray signature = recovered->sign("still trusted");
        QVERIFY(CryptoUtils::verify("still trusted", signature, original->publicKey()));

        const QStringList aside = damagedCopies(QFileInfo(m_path).absolutePath());
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(QFileInfo(m_path).absoluteDir().filePath(aside.first())), damage);
        QVERIFY(messages.contains(aside.first()));
    }

    void damagedFileWithoutStoredKeyGeneratesAfresh()
    {
        HardTimeout timeout("generation after damage", 60s);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        QVERIFY(writeFile(m_path, "{\"deviceId\": \"VESK-AB"));
        // A second damaged file in the same second gets its own name.
        auto first = makeIdentity();
        first->initialize();
        QVERIFY(writeFile(m_path, "not json"));
        SecureStorage::deleteKey(m_key);

        auto identity = makeIdentity();
        MessageCapture messages;
        identity->initialize();
        QVERIFY(messages.contains(Generating));
        QVERIFY(messages.contains(QStringLiteral("identity.json is damaged")));
        QVERIFY(!identity->deviceId().isEmpty());
        QVERIFY(identity->deviceId() != first->deviceId());
        QCOMPARE(storedKey().mid(32), identity->publicKey());
        QCOMPARE(damagedCopies(QFileInfo(m_path).absolutePath()).size(), 2);
    }

    void missingFileIsNotDamage()
    {
        HardTimeout timeout("first run", 60s);
        auto identity = makeIdentity();
        MessageCapture messages;
        identity->initialize();
        QCOMPARE(messages.lines(), QStringList { Generating });
        QVERIFY(damagedCopies(QFileInfo(m_path).absolutePath()).isEmpty());
    }

    void signWithoutStoredKeyIsEmpty()
    {
        HardTimeout timeout("signing without key", 60s);
        auto identity = makeIdentity();
        identity->initialize();
        QVERIFY(SecureStorage::deleteKey(m_key));
        MessageCapture messages;
        QVERIFY(identity->sign("data").isEmpty());
        QVERIFY(messages.lines().isEmpty());
    }

    // Without a usable credential store the key is refused, logged, and kept
    // nowhere else: no plain-text fallback file appears. A process of its own,
    // since the credential-store connection is made once per process.
    void noCredentialStoreKeepsNoKey()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vesk_identity_child"), {});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished();
            QFAIL("the identity child did not finish within 60 s");
        }
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        const QStringList out = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(err.contains(Generating), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("SecureStorage: Failed to store key:")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("DeviceIdentity: FAILED to store private key in secure storage!")),
            qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("SecureStorage: Failed to retrieve key:")), qPrintable(err));
        // The identity is still made and written; signing has no key.
        QVERIFY(out.size() >= 2);
        QVERIFY2(out.at(0).startsWith(QStringLiteral("VESK-A")), qPrintable(out.at(0)));
        QCOMPARE(out.at(1), QStringLiteral("0"));

        QStringList files;
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(home.path()).relativeFilePath(it.next()));
        QCOMPARE(files, QStringList { QStringLiteral("data/Vesk/identity.json") });
        QCOMPARE(readJson(home.filePath(QStringLiteral("data/Vesk/identity.json")))
                     .value(QStringLiteral("deviceId"))
                     .toString(),
            out.at(0));
    }

    // The process-wide identity lives in the application data folder and keeps
    // its key under "Vesk/DeviceKey".
    void processWideIdentity()
    {
        HardTimeout timeout("process-wide identity", 60s);
        DeviceIdentity *identity = DeviceIdentity::instance();
        QCOMPARE(identity, DeviceIdentity::instance());
        QCOMPARE(identity->keyName(), QStringLiteral("Vesk/DeviceKey"));
        QCOMPARE(identity->filePath(),
            QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                .filePath(QStringLiteral("identity.json")));
        QVERIFY(identity->deviceId().isEmpty());
        identity->initialize();
        QVERIFY(QFileInfo::exists(identity->filePath()));
        QCOMPARE(readJson(identity->filePath()).value(QStringLiteral("deviceId")).toString(), identity->deviceId());
        QByteArray key;
        QVERIFY(SecureStorage::retrieveKey(QStringLiteral("Vesk/DeviceKey"), key));
        QCOMPARE(key.size(), 64);
    }
};

VESK_TEST_MAIN(TestDeviceIdentity)
#include "tst_DeviceIdentity.moc"
