// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// This installation's identity: an Ed25519 key pair made on the first run, the
// device id derived from its public key, an optional device name and the time
// of creation. The public part lives in identity.json in the application data
// folder; the private key lives only in the credential store (SecureStorage,
// entry "Vesk/DeviceKey") and is in memory only while generating or signing.
// The device id is written into manifests, operation records, trust lists and
// share links, so once made it never changes while identity.json is intact.
// GUI thread only: the credential store calls re-enter the event loop.
class DeviceIdentity
{
public:
    static DeviceIdentity *instance();

    // An identity over another file and credential-store entry, apart from
    // the process-wide one (tests, tools).
    explicit DeviceIdentity(const QString &filePath, const QString &keyName = QString(KeyName));

    // load(), then generate() when there is still no device id. A damaged
    // identity.json is first moved aside; when the credential store still
    // holds this device's key, the identity is rebuilt from it instead of
    // being replaced, so peers keep trusting this device.
    void initialize();

    // Reads identity.json; a missing or unreadable file leaves the fields as
    // they were. Nothing is compared with the credential store.
    void load();

    // Makes a new key pair, stores the private key in the credential store
    // (a refusal is logged and the identity is used without it) and writes
    // identity.json. Replaces the stored key of an earlier identity.
    void generate();

    QString deviceId() const { return m_deviceId; }
    QString deviceName() const { return m_deviceName; }
    QByteArray publicKey() const { return m_publicKey; }
    qint64 createdAt() const { return m_createdAt; }

    // Stores the name and rewrites identity.json.
    void setDeviceName(const QString &name);

    // A detached signature made with the stored private key, or empty when the
    // key cannot be read from the credential store.
    QByteArray sign(const QByteArray &data) const;

    QString filePath() const { return m_filePath; }
    QString keyName() const { return m_keyName; }

    // The credential-store entry of the process-wide identity: "Vesk/DeviceKey".
    static constexpr QLatin1String KeyName { "Vesk/DeviceKey" };

private:
    DeviceIdentity();

    void save() const;
    // Called when load() found no device id: is there a file that gave none?
    bool isDamaged() const;
    void setDamagedFileAside();
    bool recoverFromStoredKey();

    QString m_deviceId;
    QString m_deviceName;
    QByteArray m_publicKey;
    qint64 m_createdAt = 0;
    QString m_filePath;
    QString m_keyName;
};
