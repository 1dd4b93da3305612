// SPDX-License-Identifier: MIT
#include "settings/DeviceIdentity.h"

#include "settings/AtomicFile.h"
#include "settings/CryptoUtils.h"
#include "settings/DamagedFile.h"
#include "settings/SecureStorage.h"
#include "settings/UserFile.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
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
    m_usable = false;
    load();
    const bool fromFile = !m_deviceId.isEmpty();
    // A file that is there but gives no identity was cut short, garbled or
    // edited; it is kept for the user, never overwritten.
    if (!fromFile && isDamaged())
        setDamagedFileAside("is damaged");

    SecureStorage::Lookup stored = SecureStorage::lookupKey(m_keyName);
    CryptoUtils::init();
    const QByteArray storedPublicKey = publicKeyOfSecretKey(stored.data);
    wipe(stored.data);

    if (stored.state == SecureStorage::KeyState::Unreachable) {
        // The key may well be there: making a new one now would replace it
        // and with it the identity every peer knows.
        qWarning() << "DeviceIdentity: the credential store cannot be reached; running without a usable identity"
                      " (signing and networking off) until the next start";
        if (!fromFile)
            clear();
        return;
    }
    if (stored.state == SecureStorage::KeyState::Found && storedPublicKey.isEmpty())
        qWarning() << "DeviceIdentity: the stored device key is not a valid Ed25519 key";

    if (fromFile) {
        if (storedPublicKey == m_publicKey) {
            m_usable = true;
            return;
        }
        if (storedPublicKey.isEmpty()) {
            // A locked or replaced keyring can answer so while the key still
            // exists; a new identity would replace this one for good.
            qWarning() << "DeviceIdentity: the credential store holds no key for" << m_deviceId
                       << "- signing and networking are off";
            return;
        }
        // identity.json describes another key than the stored one (left by
        // an earlier failure): only the stored key can sign, so it is this
        // device's identity.
        setDamagedFileAside("does not match the stored device key");
        rebuildFrom(storedPublicKey);
        return;
    }
    if (!storedPublicKey.isEmpty()) {
        rebuildFrom(storedPublicKey);
        return;
    }
    // The store answered and holds no usable key: a first run, or the key is
    // truly gone.
    generate();
}

void DeviceIdentity::load()
{
    const UserFile::Contents file = UserFile::read(m_filePath);
    if (file.status == UserFile::Status::Missing)
        return;
    if (file.status == UserFile::Status::Damaged) {
        qWarning() << "DeviceIdentity: identity.json could not be read:" << file.error;
        clear();
        return;
    }
    const QJsonObject identity = QJsonDocument::fromJson(file.bytes).object();
    const QString deviceId = identity.value(QStringLiteral("deviceId")).toString();
    const QByteArray publicKey = QByteArray::fromHex(identity.value(QStringLiteral("publicKey")).toString().toLatin1());
    // The id is a pure function of the key: one that does not follow from it
    // was edited, and peers would take this device for another.
    if (publicKey.size() != CryptoUtils::PublicKeySize || deviceId != CryptoUtils::deviceIdFromPublicKey(publicKey)) {
        clear();
        return;
    }
    m_deviceId = deviceId;
    m_deviceName = identity.value(QStringLiteral("deviceName")).toString();
    m_publicKey = publicKey;
    m_createdAt = identity.value(QStringLiteral("createdAt")).toInteger(0);
}

void DeviceIdentity::generate()
{
    qInfo() << "DeviceIdentity: Generating new Ed25519 keypair...";
    m_usable = false;
    CryptoUtils::init();
    CryptoUtils::KeyPair pair = CryptoUtils::generateKeyPair();
    const bool stored = SecureStorage::storeKey(m_keyName, pair.privateKey);
    wipe(pair.privateKey);
    if (!stored) {
        // An identity whose key is not stored could never sign, and writing
        // it would make the next start take it for this device's identity.
        qCritical() << "DeviceIdentity: FAILED to store private key in secure storage!";
        qWarning() << "DeviceIdentity: running without a usable identity until the next start";
        clear();
        return;
    }
    m_publicKey = pair.publicKey;
    m_deviceId = CryptoUtils::deviceIdFromPublicKey(m_publicKey);
    m_createdAt = QDateTime::currentMSecsSinceEpoch();
    m_usable = true;
    save();
}

void DeviceIdentity::setDeviceName(const QString &name)
{
    m_deviceName = name;
    if (!m_deviceId.isEmpty())
        save();
}

QByteArray DeviceIdentity::sign(const QByteArray &data) const
{
    if (!m_usable)
        return {};
    QByteArray privateKey;
    if (!SecureStorage::retrieveKey(m_keyName, privateKey))
        return {};
    // A libsodium secret key ends with its public key. Another process may
    // have replaced the entry since start-up; its signatures would not verify
    // under this identity.
    if (privateKey.size() != CryptoUtils::PrivateKeySize
        || privateKey.right(CryptoUtils::PublicKeySize) != m_publicKey) {
        wipe(privateKey);
        qWarning() << "DeviceIdentity: the stored device key is no longer" << m_deviceId << "- not signing";
        return {};
    }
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
    // Written whole or not at all. An unwritable file keeps the identity in
    // memory for this run; the next start rebuilds it from the stored key.
    QString error;
    if (!AtomicFile::write(
            m_filePath, QJsonDocument(identity).toJson(QJsonDocument::Indented), &error, AtomicFile::Access::OwnerOnly))
        qWarning() << "DeviceIdentity: could not write identity.json:" << error;
}

bool DeviceIdentity::isDamaged() const { return QFileInfo::exists(m_filePath); }

void DeviceIdentity::setDamagedFileAside(const char *why)
{
    const QString aside = DamagedFile::setAside(m_filePath);
    if (!aside.isEmpty()) {
        qCritical() << qUtf8Printable(
            QStringLiteral("DeviceIdentity: identity.json %1, kept it as").arg(QLatin1String(why)))
                    << aside;
    } else {
        qCritical() << qUtf8Printable(
            QStringLiteral("DeviceIdentity: identity.json %1 and could not be moved aside:").arg(QLatin1String(why)))
                    << m_filePath;
    }
}

void DeviceIdentity::clear()
{
    m_deviceId.clear();
    m_deviceName.clear();
    m_publicKey.clear();
    m_createdAt = 0;
}

void DeviceIdentity::rebuildFrom(const QByteArray &publicKey)
{
    // The id is a pure function of the public key, so this is the id the
    // device had; a name and creation time that could not be read are lost.
    m_publicKey = publicKey;
    m_deviceId = CryptoUtils::deviceIdFromPublicKey(m_publicKey);
    m_createdAt = QDateTime::currentMSecsSinceEpoch();
    m_usable = true;
    qWarning() << "DeviceIdentity: restored identity" << m_deviceId << "from the stored device key";
    save();
}
