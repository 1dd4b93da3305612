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
using Fixture::fileMode;
using Fixture::readFile;
using Fixture::writeFile;

namespace {

const QString Generating = QStringLiteral("DeviceIdentity: Generating new Ed25519 keypair...");

QJsonObject readJson(const QString &path) { return QJsonDocument::fromJson(readFile(path)).object(); }

QStringList damagedCopies(const QString &dir)
{
    return QDir(dir).entryList({ QStringLiteral("identity.json.damaged-*") }, QDir::Files | QDir::Hidden);
}

QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// A consistent identity of a key that no credential store holds: a public key
// whose first seven bytes are zero has an id of twelve A's.
const QByteArray ForeignIdentity = "{\n"
                                   "    \"createdAt\": 1712345678901,\n"
                                   "    \"deviceId\": \"VESK-AAAA-AAAA-AAAA\",\n"
                                   "    \"deviceName\": \"Studio PC\",\n"
                                   "    \"platform\": \"windows\",\n"
                                   "    \"publicKey\": \"00000000000000ff10ab"
                                   "000000000000000000000000000000000000000000cd\"\n"
                                   "}\n";

// A D-Bus session of its own on which no Secret Service runs and none can be
// started (no service files): the credential store cannot be reached.
class BusWithoutSecretService
{
public:
    explicit BusWithoutSecretService(const QString &dir)
    {
        const QString config = QDir(dir).filePath(QStringLiteral("bus.conf"));
        const QByteArray text = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:dir="
            + QFile::encodeName(dir)
            + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
              "<allow receive_sender=\"*\"/>"
              "<allow own=\"*\"/></policy></busconfig>\n";
        if (!writeFile(config, text))
            return;
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        if (!m_daemon.waitForStarted(30000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(30000)) { }
        m_address = QString::fromLocal8Bit(m_daemon.readLine()).trimmed();
    }

    ~BusWithoutSecretService()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(30000)) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }

    BusWithoutSecretService(const BusWithoutSecretService &) = delete;
    BusWithoutSecretService &operator=(const BusWithoutSecretService &) = delete;

    // Empty when the daemon did not start.
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

// What the identity child reported.
struct ChildRun
{
    bool finished = false;
    int exitCode = -1;
    QString deviceId;
    int signatureSize = -1;
    bool usable = false;
    QString messages;
};

// Runs the identity child with its user folders under home, its identity's
// credential-store entry under key, and the given D-Bus session (the test
// session, with its Secret Service, when empty).
ChildRun runIdentityChild(const QString &home, const QString &key, const QString &busAddress = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    if (!busAddress.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vesk_identity_child"), { key });
    ChildRun run;
    if (!child.waitForStarted(30000))
        return run;
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return run;
    }
    run.finished = child.exitStatus() == QProcess::NormalExit;
    run.exitCode = child.exitCode();
    run.messages = QString::fromLocal8Bit(child.readAllStandardError());
    const QStringList out = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (out.size() >= 3) {
        run.deviceId = out.at(0);
        run.signatureSize = out.at(1).toInt();
        run.usable = out.at(2) == QLatin1String("1");
    }
    return run;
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
        QVERIFY(identity->isUsable());
        // Only the user may read which device this is.
        QCOMPARE(fileMode(m_path), 0600);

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
        QVERIFY(again->isUsable());
        QCOMPARE(readFile(m_path), fileBefore);
        QCOMPARE(storedKey(), secret);
    }

    // A valid identity.json whose key the store answers it does not hold is
    // kept as it is, not replaced, and is not usable.
    void loadReadsAnExistingIdentity()
    {
        HardTimeout timeout("identity load", 60s);
        QVERIFY(writeFile(m_path, ForeignIdentity));

        auto identity = makeIdentity();
        MessageCapture messages;
        identity->initialize();
        QCOMPARE(messages.lines(),
            QStringList {
                QStringLiteral("DeviceIdentity: the credential store holds no key for \"VESK-AAAA-AAAA-AAAA\" "
                               "- signing and networking are off") });
        QCOMPARE(identity->deviceId(), QStringLiteral("VESK-AAAA-AAAA-AAAA"));
        QCOMPARE(identity->deviceName(), QStringLiteral("Studio PC"));
        QCOMPARE(identity->createdAt(), Q_INT64_C(1712345678901));
        QCOMPARE(identity->publicKey().size(), 32);
        QCOMPARE(identity->publicKey().mid(6, 4), QByteArray::fromHex("00ff10ab"));
        QVERIFY(!identity->isUsable());
        QCOMPARE(readFile(m_path), ForeignIdentity);
        QVERIFY(damagedCopies(QFileInfo(m_path).absolutePath()).isEmpty());
        // Nothing was generated or stored for it; signing has no key.
        QVERIFY(storedKey().isEmpty());
        QVERIFY(identity->sign("data").isEmpty());

        // A file without "createdAt" and "deviceName" loads with 0 and no name.
        QJsonObject minimal = readJson(m_path);
        minimal.remove(QStringLiteral("createdAt"));
        minimal.remove(QStringLiteral("deviceName"));
        QVERIFY(writeFile(m_path, QJsonDocument(minimal).toJson()));
        auto plain = makeIdentity();
        plain->load();
        QCOMPARE(plain->deviceId(), QStringLiteral("VESK-AAAA-AAAA-AAAA"));
        QCOMPARE(plain->createdAt(), Q_INT64_C(0));
        QVERIFY(plain->deviceName().isEmpty());

        // An id that does not follow from the key is refused whole.
        minimal.insert(QStringLiteral("deviceId"), QStringLiteral("VESK-EVIL-EVIL-EVIL"));
        QVERIFY(writeFile(m_path, QJsonDocument(minimal).toJson()));
        auto tampered = makeIdentity();
        tampered->load();
        QVERIFY(tampered->deviceId().isEmpty());
        QVERIFY(tampered->publicKey().isEmpty());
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

    // Losing or damaging identity.json must not cost the device its key: as
    // long as the credential store holds the key, the same identity is
    // rebuilt from it, and a file that could not be used is kept aside.
    // "%PUBLICKEY%" stands for the identity's own public key in hexadecimal.
    void lostFileKeepsTheStoredKey_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QByteArray>("damage");
        QTest::addColumn<QString>("reason");
        const QString damaged = QStringLiteral("identity.json is damaged, kept it as");
        QTest::newRow("deleted") << true << QByteArray() << QString();
        QTest::newRow("truncated") << false << QByteArray("{\n    \"createdAt\": 17123456, \"deviceId\": \"VESK-A")
                                   << damaged;
        QTest::newRow("empty") << false << QByteArray() << damaged;
        QTest::newRow("binary garbage") << false << QByteArray("\x00\x01\xfe\xff garbage", 13) << damaged;
        QTest::newRow("array") << false << QByteArray("[1, 2, 3]") << damaged;
        QTest::newRow("object without id") << false << QByteArray("{\"deviceName\": \"x\"}") << damaged;
        QTest::newRow("tampered id") << false
                                     << QByteArray(
                                            "{\"deviceId\": \"VESK-EVIL-EVIL-EVIL\", \"publicKey\": \"%PUBLICKEY%\"}")
                                     << damaged;
        QTest::newRow("short public key")
            << false << QByteArray("{\"deviceId\": \"VESK-AAAA-AAAA-AAAA\", \"publicKey\": \"00\"}") << damaged;
        // Left by an earlier failure: a whole identity, but of a key the store
        // does not hold. Only the stored key can sign.
        QTest::newRow("identity of another key")
            << false << ForeignIdentity
            << QStringLiteral("identity.json does not match the stored device key, kept it as");
    }

    void lostFileKeepsTheStoredKey()
    {
        QFETCH(bool, deleted);
        QFETCH(QByteArray, damage);
        QFETCH(QString, reason);
        HardTimeout timeout("recovery of a lost identity", 60s);
        auto original = makeIdentity();
        original->initialize();
        const QByteArray secret = storedKey();
        QCOMPARE(secret.size(), 64);
        damage.replace("%PUBLICKEY%", original->publicKey().toHex());
        if (deleted)
            QVERIFY(QFile::remove(m_path));
        else
            QVERIFY(writeFile(m_path, damage));

        auto recovered = makeIdentity();
        MessageCapture messages;
        recovered->initialize();
        QVERIFY2(!messages.contains(Generating), qPrintable(messages.lines().join(QLatin1Char('\n'))));
        QVERIFY(messages.contains(QStringLiteral("DeviceIdentity: restored identity \"") + original->deviceId()));

        QCOMPARE(recovered->deviceId(), original->deviceId());
        QCOMPARE(recovered->publicKey(), original->publicKey());
        QVERIFY(recovered->isUsable());
        QCOMPARE(storedKey(), secret);
        QCOMPARE(readJson(m_path).value(QStringLiteral("deviceId")).toString(), original->deviceId());
        QCOMPARE(readJson(m_path).value(QStringLiteral("publicKey")).toString(),
            QString::fromLatin1(original->publicKey().toHex()));
        QCOMPARE(fileMode(m_path), 0600);
        const QByteArray signature = recovered->sign("still trusted");
        QVERIFY(CryptoUtils::verify("still trusted", signature, original->publicKey()));

        const QStringList aside = damagedCopies(QFileInfo(m_path).absolutePath());
        if (deleted) {
            QVERIFY(aside.isEmpty());
            return;
        }
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(QFileInfo(m_path).absoluteDir().filePath(aside.first())), damage);
        QVERIFY2(
            messages.contains(reason + QStringLiteral(" \"")), qPrintable(messages.lines().join(QLatin1Char('\n'))));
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

    void signWithoutItsStoredKeyIsEmpty()
    {
        HardTimeout timeout("signing without key", 60s);
        auto identity = makeIdentity();
        identity->initialize();
        QVERIFY(identity->isUsable());

        // Another key put under the entry after start-up: its signatures would
        // not verify under this identity.
        CryptoUtils::KeyPair other = CryptoUtils::generateKeyPair();
        QVERIFY(SecureStorage::storeKey(m_key, other.privateKey));
        {
            MessageCapture messages;
            QVERIFY(identity->sign("data").isEmpty());
            QVERIFY(messages.contains(QStringLiteral("DeviceIdentity: the stored device key is no longer")));
        }

        QVERIFY(SecureStorage::deleteKey(m_key));
        MessageCapture messages;
        QVERIFY(identity->sign("data").isEmpty());
        QVERIFY(messages.lines().isEmpty());
    }

    // A credential store that cannot be reached says nothing about the key:
    // nothing is generated or written, the run goes on without a usable
    // identity, and the next start with the store back finds the same one.
    // Each run in a process of its own, since the credential-store connection
    // is made once per process.
    void unreachableStoreNeverReplacesTheIdentity_data()
    {
        QTest::addColumn<bool>("sessionBus");
        QTest::newRow("no session bus") << false;
        QTest::newRow("session bus without a Secret Service") << true;
    }

    void unreachableStoreNeverReplacesTheIdentity()
    {
        QFETCH(bool, sessionBus);
        HardTimeout timeout("identity with an unreachable credential store", 240s);
        QTemporaryDir home;
        QTemporaryDir busFolder;
        QVERIFY(home.isValid() && busFolder.isValid());
        std::unique_ptr<BusWithoutSecretService> bus;
        QString unreachable = QStringLiteral("unix:path=") + busFolder.filePath(QStringLiteral("no-bus"));
        if (sessionBus) {
            bus = std::make_unique<BusWithoutSecretService>(busFolder.path());
            QVERIFY2(!bus->address().isEmpty(), "dbus-daemon did not start");
            unreachable = bus->address();
        }
        const QString unreachableWarning = QStringLiteral(
            "DeviceIdentity: the credential store cannot be reached; running without a usable identity");
        const QString identityPath = home.filePath(QStringLiteral("data/Vesk/identity.json"));

        // First run: no identity is made, and no key lands anywhere else (no
        // plain-text fallback file).
        const ChildRun first = runIdentityChild(home.path(), m_key, unreachable);
        QVERIFY(first.finished);
        QCOMPARE(first.exitCode, 0);
        QVERIFY2(first.messages.contains(QStringLiteral("SecureStorage: Failed to retrieve key:")),
            qPrintable(first.messages));
        QVERIFY2(first.messages.contains(unreachableWarning), qPrintable(first.messages));
        QVERIFY2(!first.messages.contains(Generating), qPrintable(first.messages));
        QCOMPARE(first.deviceId, QString());
        QCOMPARE(first.signatureSize, 0);
        QVERIFY(!first.usable);
        QCOMPARE(filesBelow(home.path()), QStringList());

        // An identity made while the store answers.
        DeviceIdentity original(identityPath, m_key);
        original.initialize();
        QVERIFY(original.isUsable());
        const QByteArray intact = readFile(identityPath);
        const QByteArray secret = storedKey();
        QCOMPARE(secret.size(), 64);

        // A valid identity.json keeps its id, but nothing can sign.
        const ChildRun offline = runIdentityChild(home.path(), m_key, unreachable);
        QVERIFY(offline.finished);
        QVERIFY2(offline.messages.contains(unreachableWarning), qPrintable(offline.messages));
        QCOMPARE(offline.deviceId, original.deviceId());
        QCOMPARE(offline.signatureSize, 0);
        QVERIFY(!offline.usable);
        QCOMPARE(readFile(identityPath), intact);

        // A damaged identity.json is kept aside; no identity replaces it.
        const QByteArray damage = "{\"deviceId\": \"VESK-A";
        QVERIFY(writeFile(identityPath, damage));
        const ChildRun damaged = runIdentityChild(home.path(), m_key, unreachable);
        QVERIFY(damaged.finished);
        QCOMPARE(damaged.exitCode, 0);
        QVERIFY2(damaged.messages.contains(QStringLiteral("identity.json is damaged")), qPrintable(damaged.messages));
        QVERIFY2(damaged.messages.contains(unreachableWarning), qPrintable(damaged.messages));
        QVERIFY2(!damaged.messages.contains(Generating), qPrintable(damaged.messages));
        QCOMPARE(damaged.deviceId, QString());
        QCOMPARE(damaged.signatureSize, 0);
        QVERIFY(!damaged.usable);
        QVERIFY(!QFileInfo::exists(identityPath));
        const QStringList aside = damagedCopies(QFileInfo(identityPath).absolutePath());
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(QFileInfo(identityPath).absoluteDir().filePath(aside.first())), damage);
        QCOMPARE(storedKey(), secret);

        // The next start with the store back: the same identity, usable.
        const ChildRun back = runIdentityChild(home.path(), m_key);
        QVERIFY(back.finished);
        QCOMPARE(back.exitCode, 0);
        QVERIFY2(!back.messages.contains(Generating), qPrintable(back.messages));
        QCOMPARE(back.deviceId, original.deviceId());
        QCOMPARE(back.signatureSize, 64);
        QVERIFY(back.usable);
        QCOMPARE(readJson(identityPath).value(QStringLiteral("deviceId")).toString(), original.deviceId());
        QCOMPARE(storedKey(), secret);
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
        QVERIFY(identity->isUsable());
        QVERIFY(QFileInfo::exists(identity->filePath()));
        QCOMPARE(readJson(identity->filePath()).value(QStringLiteral("deviceId")).toString(), identity->deviceId());
        QByteArray key;
        QVERIFY(SecureStorage::retrieveKey(QStringLiteral("Vesk/DeviceKey"), key));
        QCOMPARE(key.size(), 64);
    }
};

VESK_TEST_MAIN(TestDeviceIdentity)
#include "tst_DeviceIdentity.moc"
