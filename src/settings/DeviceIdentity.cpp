// SPDX-License-Identifier: MIT
#include "settings/DeviceIdentity.h"

#include "settings/AtomicFile.h"
#include "settings/CryptoUtils.h"
#include "settings/SecureStorage.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QSysInfo>

#include <sodium.h>

namespace {

void wipe(QByteArray &secret)
{
    if (!secret.isEmpty())
        sodium_memzero(secret.data(), static_cast<size_t>(secret.size()));
    secret.clear();
}

// Records where the identity was made; nothing reads it back.
QString platformName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QSysInfo::kernelType();
#endif
}

// The public half of a libsodium secret key, or empty when the key is not a
// consistent Ed25519 secret key (its seed must reproduce its public half).
QByteArray publicKeyOfSecretKey(const QByteArray &secretKey)
{
    if (secretKey.size() != CryptoUtils::PrivateKeySize)
        return {};
    const auto *sk = reinterpret_cast<const unsigned char *>(secretKey.constData());
    unsigned char seed[crypto_sign_SEEDBYTES];
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char rebuilt[crypto_sign_SECRETKEYBYTES];
    crypto_sign_ed25519_sk_to_seed(seed, sk);
    crypto_sign_seed_keypair(publicKey, rebuilt, seed);
    const bool consistent = sodium_memcmp(rebuilt, sk, sizeof rebuilt) == 0;
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(rebuilt, sizeof rebuilt);
    if (!consistent)
        return {};
    return QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey);
}

} // namespace

DeviceIdentity *DeviceIdentity::instance()
{
    static DeviceIdentity identity;
    return &identity;
}

DeviceIdentity::DeviceIdentity()
    : m_filePath(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                     .filePath(QStringLiteral("identity.json")))
    , m_keyName(QString(KeyName))
{
}

DeviceIdentity::DeviceIdentity(const QString &filePath, const QString &keyName)
    : m_filePath(filePath)
    , m_keyName(keyName)
{
}

void DeviceIdentity::initialize()
{
    load();
    if (!m_deviceId.isEmpty())
        return;
    // A file that is there but gives no id was cut short or garbled. Making a
    // new key pair would replace this device's key in the credential store
    // and every peer's trust in it with it.
    if (isDamaged()) {
        setDamagedFileAside();
        if (recoverFromStoredKey())
            return;
    }
    generate();
}

void DeviceIdentity::load()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject identity = QJsonDocument::fromJson(file.readAll()).object();
    m_deviceId = identity.value(QStringLiteral("deviceId")).toString();
    m_deviceName = identity.value(QStringLiteral("deviceName")).toString();
    m_publicKey = QByteArray::fromHex(identity.value(QStringLiteral("publicKey")).toString().toLatin1());
    m_createdAt = identity.value(QStringLiteral("createdAt")).toInteger(0);
}

void DeviceIdentity::generate()
{
    qInfo() << "DeviceIdentity: Generating new Ed25519 keypair...";
    CryptoUtils::init();
    CryptoUtils::KeyPair pair = CryptoUtils::generateKeyPair();
    m_publicKey = pair.publicKey;
    m_deviceId = CryptoUtils::deviceIdFromPublicKey(m_publicKey);
    m_createdAt = QDateTime::currentMSecsSinceEpoch();

    if (!SecureStorage::storeKey(m_keyName, pair.privateKey))
        qCritical() << "DeviceIdentity: FAILED to store private key in secure storage!";
    wipe(pair.privateKey);
    save();
}

void DeviceIdentity::setDeviceName(const QString &name)
{
    m_deviceName = name;
    save();
}

QByteArray DeviceIdentity::sign(const QByteArray &data) const
{
    QByteArray privateKey;
    if (!SecureStorage::retrieveKey(m_keyName, privateKey))
        return {};
    const QByteArray signature = CryptoUtils::sign(data, privateKey);
    wipe(privateKey);
    return signature;
}

void DeviceIdentity::save() const
{
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QJsonObject identity;
    identity.insert(QStringLiteral("deviceId"), m_deviceId);
    identity.insert(QStringLiteral("deviceName"), m_deviceName);
    identity.insert(QStringLiteral("publicKey"), QString::fromLatin1(m_publicKey.toHex()));
    identity.insert(QStringLiteral("createdAt"), m_createdAt);
    identity.insert(QStringLiteral("platform"), platformName());
    // Written whole or not at all: a half-written identity would cost this
    // device its key on the next start. An unwritable file keeps the identity
    // in memory for this run.
    AtomicFile::write(m_filePath, QJsonDocument(identity).toJson(QJsonDocument::Indented));
}

bool DeviceIdentity::isDamaged() const { return QFileInfo::exists(m_filePath); }

void DeviceIdentity::setDamagedFileAside()
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_filePath + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = m_filePath + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(m_filePath, aside)) {
        qCritical() << "DeviceIdentity: identity.json is damaged, kept it as" << aside;
    } else {
        qCritical() << "DeviceIdentity: identity.json is damaged and could not be moved aside:" << m_filePath;
    }
}

bool DeviceIdentity::recoverFromStoredKey()
{
    QByteArray privateKey;
    if (!SecureStorage::retrieveKey(m_keyName, privateKey))
        return false;
    CryptoUtils::init();
    const QByteArray publicKey = publicKeyOfSecretKey(privateKey);
    wipe(privateKey);
    if (publicKey.isEmpty()) {
        qWarning() << "DeviceIdentity: the stored device key is not a valid Ed25519 key";
        return false;
    }
    // The id is a pure function of the public key, so this is the id the
    // device had; only its name and creation time are lost.
    m_publicKey = publicKey;
    m_deviceId = CryptoUtils::deviceIdFromPublicKey(m_publicKey);
    m_createdAt = QDateTime::currentMSecsSinceEpoch();
    qWarning() << "DeviceIdentity: restored identity" << m_deviceId << "from the stored device key";
    save();
    return true;
}
