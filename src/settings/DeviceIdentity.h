// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// This installation's identity: an Ed25519 key pair made on the first run, the
// device id derived from its public key, an optional device name and the time
// of creation. The public part lives in identity.json in the application data
// folder; the private key lives only in the credential store (SecureStorage,
// entry "Vesk/DeviceKey") and is in memory only while checking, generating or
// signing. The key in the credential store is the identity: identity.json is
// its public description, rebuilt from the key whenever it is lost or damaged.
// The device id is written into manifests, operation records, trust lists and
// share links, so once made it never changes while the stored key lives.
// GUI thread only: the credential store calls re-enter the event loop.
class DeviceIdentity
{
public:
    static DeviceIdentity *instance();

    // An identity over another file and credential-store entry, apart from
    // the process-wide one (tests, tools).
    explicit DeviceIdentity(const QString &filePath, const QString &keyName = QString(KeyName));

    // Brings the identity up at start: load(), then asks the credential store
    // for the key.
    // - identity.json valid and the store holds its key: usable.
    // - identity.json missing or damaged (a damaged one is moved aside) and
    //   the store holds a key: the identity is rebuilt from that key, same
    //   public key and same device id, and written.
    // - identity.json names another key than the stored one: the stored key
    //   wins, as above.
    // - No identity and the store answered that it holds no key: generate().
    // - The store cannot be reached: nothing is generated or written; this
    //   run goes on without a usable identity (the device id is the one of a
    //   valid identity.json, else empty) and the next start tries again.
    // - identity.json valid but the store holds no key for it: the identity is
    //   kept, not replaced, and is not usable.
    void initialize();

    // Reads identity.json. Only a whole identity is taken: a 32-byte public
    // key and the device id derived from it. A missing file leaves the
    // fields as they were; a file that does not give such an identity (cut
    // short, garbled, edited by hand, unreadable, too large to be one)
    // empties them. Nothing is compared with the credential store.
    void load();

    // Makes a new key pair and stores the private key in the credential
    // store, replacing the stored key of an earlier identity; only then is
    // identity.json written. When the store refuses the key, nothing is
    // written and there is no identity this run.
    void generate();

    QString deviceId() const { return m_deviceId; }
    QString deviceName() const { return m_deviceName; }
    QByteArray publicKey() const { return m_publicKey; }
    qint64 createdAt() const { return m_createdAt; }

    // Whether this run holds a working identity: initialize() found (or made)
    // the private key of this public key in the credential store. When false,
    // nothing can be signed and peers cannot authenticate this device, so
    // networking must stay off; the next start tries again.
    bool isUsable() const { return m_usable; }

    // Stores the name and rewrites identity.json (kept in memory only while
    // there is no identity to write it with).
    void setDeviceName(const QString &name);

    // A detached signature made with the stored private key, or empty when the
    // identity is not usable or the stored key is no longer this identity's.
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
    void setDamagedFileAside(const char *why);
    void clear();
    void rebuildFrom(const QByteArray &publicKey);

    QString m_deviceId;
    QString m_deviceName;
    QByteArray m_publicKey;
    qint64 m_createdAt = 0;
    bool m_usable = false;
    QString m_filePath;
    QString m_keyName;
};
