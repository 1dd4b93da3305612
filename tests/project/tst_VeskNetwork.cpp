// SPDX-License-Identifier: MIT
#include "MessageCapture.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "network/NetworkManager.h"
#include "network/P2PCoordinator.h"
#include "network/PeerConnection.h"
#include "network/PeerInfo.h"
#include "project/ArchiveManager.h"
#include "project/Vesk.h"
#include "settings/CryptoUtils.h"
#include "settings/DeviceIdentity.h"
#include "settings/SecureStorage.h"
#include "settings/SettingsManager.h"

#include <QDirIterator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace {

// Another device on loopback, with keys of its own.
struct Peer
{
    Peer()
    {
        keys = CryptoUtils::generateKeyPair();
        id = CryptoUtils::deviceIdFromPublicKey(keys.publicKey);
        NetworkManager::Options options;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        manager = std::make_unique<NetworkManager>(id, options);
        manager->setKeyPair(keys.privateKey, keys.publicKey);
        manager->start(0);
    }

    PeerInfo announcedAs(const QString &announcedId) const
    {
        return { announcedId, QStringLiteral("Ada"), QHostAddress(QHostAddress::LocalHost), manager->serverPort(),
            QDateTime::currentDateTime() };
    }

    CryptoUtils::KeyPair keys;
    QString id;
    std::unique_ptr<NetworkManager> manager;
};

void announce(const PeerInfo &peer) { Q_EMIT P2PCoordinator::instance()->peerDiscovered(peer); }
// A later announcement of a peer already in the discovery's table.
void hear(const PeerInfo &peer) { Q_EMIT P2PCoordinator::instance()->peerHeard(peer, false); }

} // namespace

class VeskNetworkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(CryptoUtils::init());
        DeviceIdentity::instance()->initialize();
        QVERIFY(DeviceIdentity::instance()->isUsable());
        // The announcements themselves are not under test: peers are
        // reported to the core by emitting the coordinator's signal.
        SettingsManager::instance()->setValue(QStringLiteral("localDiscovery"), false);
    }

    // Start-up does not wait for the credential store: the network runs
    // once the store has answered, and a second start changes nothing.
    void networkStartsWhenTheStoreHasAnswered()
    {
        MessageCapture log;
        Vesk core;
        NetworkManager *network = core.networkManager();
        QVERIFY(network);
        QCOMPARE(network->deviceId(), DeviceIdentity::instance()->deviceId());
        core.startNetwork();
        QVERIFY(!network->isListening());
        QVERIFY(!network->hasKeyPair());
        QTRY_VERIFY(network->isListening());
        QVERIFY(network->hasKeyPair());
        QCOMPARE(network->publicKey(), DeviceIdentity::instance()->publicKey());
        const quint16 port = network->serverPort();
        QCOMPARE(P2PCoordinator::instance()->tcpPort(), port);

        core.startNetwork();
        QCOMPARE(network->serverPort(), port);
        QTRY_COMPARE(log.count(QStringLiteral("Vesk: Network started on port")), 1);

        core.stopNetwork();
        QVERIFY(!network->isListening());
        QVERIFY(!network->hasKeyPair());
        // A start stopped before the store answered starts nothing.
        core.startNetwork();
        core.stopNetwork();
        core.startNetwork();
        QTRY_VERIFY(network->isListening());
        QCOMPARE(log.count(QStringLiteral("Vesk: Network started on port")), 2);
    }

    // Discovered peers are connected only when the open project trusts the
    // device they announce, and the handshake must prove that device.
    void onlyTrustedPeersAreConnected()
    {
        Vesk core;
        core.startNetwork();
        QTRY_VERIFY(core.networkManager()->isListening());
        NetworkManager *network = core.networkManager();
        Peer ada;
        SettingsManager *settings = SettingsManager::instance();

        // No project open: nobody is connected, whatever the trust list says.
        settings->addTrust(QStringLiteral("some-board"), ada.id);
        announce(ada.announcedAs(ada.id));
        QVERIFY(network->connections().isEmpty());

        QTemporaryDir dir;
        QVERIFY(core.createProject(dir.filePath(QStringLiteral("board.vesk"))));
        const QString board = core.archiveManager()->fileId();
        {
            MessageCapture log;
            announce(ada.announcedAs(ada.id)); // trusted for another board only
            QVERIFY(network->connections().isEmpty());
            QCOMPARE(log.lines(),
                QStringList { QStringLiteral("Vesk: Ignoring UNTRUSTED peer: \"Ada\" ( \"%1\" )").arg(ada.id) });
        }

        settings->addTrust(board, ada.id);
        // First announced from where another device listens: the connection
        // fails the device check and goes.
        Peer impostor;
        {
            MessageCapture log;
            announce(impostor.announcedAs(ada.id));
            QCOMPARE(log.count(QStringLiteral("Vesk: Auto-connecting to TRUSTED peer: \"Ada\" at \"127.0.0.1\"")), 1);
        }
        QCOMPARE(network->connections().size(), 1);
        QTRY_VERIFY(network->connections().isEmpty());
        QVERIFY(!impostor.manager->peer(DeviceIdentity::instance()->deviceId()));

        // Its next announcement, from where it really listens, only refreshes
        // the discovery's table; it is connected all the same.
        hear(ada.announcedAs(ada.id));
        QCOMPARE(network->connections().size(), 1);
        QTRY_VERIFY(network->peer(ada.id));
        QTRY_VERIFY(ada.manager->peer(DeviceIdentity::instance()->deviceId()));

        // Connected: announcements naming it elsewhere dial nothing.
        announce(impostor.announcedAs(ada.id));
        hear(impostor.announcedAs(ada.id));
        QCOMPARE(network->connections().size(), 1);
    }

    // The device key lives in the credential store and in guarded memory
    // only: no file the program writes holds it, in any common spelling.
    void theSecretKeyIsInNoFile()
    {
        QByteArray secret;
        QVERIFY(SecureStorage::retrieveKey(DeviceIdentity::instance()->keyName(), secret));
        QCOMPARE(secret.size(), 64);
        const QList<QByteArray> spellings { secret, secret.left(32), secret.toHex(), secret.left(32).toHex(),
            secret.toBase64(), secret.left(32).toBase64(), secret.toHex().toUpper() };

        MessageCapture log;
        QTemporaryDir dir;
        {
            Vesk core;
            CanvasScene scene;
            core.setScene(&scene);
            core.startNetwork();
            QTRY_VERIFY(core.networkManager()->isListening());
            QVERIFY(core.createProject(dir.filePath(QStringLiteral("board.vesk"))));
            scene.addNote(QPointF(10, 10), QStringLiteral("a note"));
            QVERIFY(core.saveProject());
            SettingsManager::instance()->addTrust(
                core.archiveManager()->fileId(), QStringLiteral("VESK-AAAA-BBBB-CCCC"));
            DeviceIdentity::instance()->setDeviceName(QStringLiteral("desk"));
            core.stopNetwork();
        }

        const QStringList roots { dir.path(), QDir::homePath() };
        int filesRead = 0;
        for (const QString &root : roots) {
            QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.size() > 64 * 1024 * 1024 || !file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray bytes = file.readAll();
                ++filesRead;
                for (const QByteArray &spelling : spellings)
                    QVERIFY2(!bytes.contains(spelling), qPrintable(file.fileName()));
            }
        }
        QVERIFY(filesRead >= 3); // settings, identity, the project at least
        const QByteArray logged = log.lines().join(QLatin1Char('\n')).toLatin1();
        for (const QByteArray &spelling : spellings)
            QVERIFY(!logged.contains(spelling));
    }
};

VESK_TEST_MAIN(VeskNetworkTest)
#include "tst_VeskNetwork.moc"
