// SPDX-License-Identifier: MIT
// The built program, running on its own, hosts a board: a share link made
// from what it announces is joined from this process, and the two connect.
#include "ScriptedPrompts.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "network/NetworkManager.h"
#include "network/P2PCoordinator.h"
#include "network/PeerConnection.h"
#include "network/ShareLink.h"
#include "project/ArchiveManager.h"
#include "project/Vesk.h"
#include "settings/CryptoUtils.h"
#include "settings/DeviceIdentity.h"
#include "settings/SettingsManager.h"
#include "ui/CollaborationDialog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

constexpr int StartTimeoutMs = 60000;

// The program, headless, in user folders of its own, with its debug lines on;
// its console output is kept as text.
class Program
{
public:
    explicit Program(const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The port and the connection are told in debug lines.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vesk.debug=true"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(VESK_PROGRAM), arguments);
    }

    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QString output()
    {
        m_output += m_process.readAll();
        return QString::fromUtf8(m_output);
    }

    // The first capture of the pattern in the output so far; empty when none.
    QString find(const QRegularExpression &pattern) { return pattern.match(output()).captured(1); }

    QString identityFile() const { return m_home.path() + QStringLiteral("/data/Vesk/identity.json"); }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

class ProgramLinkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(CryptoUtils::init());
        DeviceIdentity::instance()->initialize();
        QVERIFY(DeviceIdentity::instance()->isUsable());
    }

    void aRunningProgramIsJoinedThroughALink()
    {
        QTemporaryDir dir;
        const QString project = dir.filePath(QStringLiteral("shared.vesk"));
        QString board;
        {
            Vesk maker;
            QVERIFY(maker.createProject(project));
            QVERIFY(maker.saveProject());
            board = maker.archiveManager()->fileId();
        }

        Program host({ project });
        const QRegularExpression started(QStringLiteral("Vesk: Network started on port (\\d+)"));
        QTRY_VERIFY_WITH_TIMEOUT(!host.find(started).isEmpty(), StartTimeoutMs);
        const quint16 port = quint16(host.find(started).toUInt());
        QVERIFY(port != 0);
        QFile identityFile(host.identityFile());
        QVERIFY(identityFile.open(QIODevice::ReadOnly));
        const QString hostId
            = QJsonDocument::fromJson(identityFile.readAll()).object().value(QStringLiteral("deviceId")).toString();
        QVERIFY(P2PCoordinator::isDeviceId(hostId));

        // The link the host's invitation makes without a public address.
        const QString link
            = ShareLink::encode(board, hostId, QStringLiteral("127.0.0.1"), port, QDateTime::currentSecsSinceEpoch());

        Vesk guest;
        guest.startNetwork();
        QTRY_VERIFY_WITH_TIMEOUT(guest.networkManager()->isListening(), StartTimeoutMs);
        ScriptedPrompts prompts;
        CollaborationDialog join(&guest);
        join.joinEdit()->setText(link);
        join.joinButton()->click();
        // Success is told once the handshake has proved the host.
        QTRY_COMPARE(join.result(), int(QDialog::Accepted));
        QCOMPARE(prompts.kinds(), QStringList { QStringLiteral("information") });

        QTRY_VERIFY(guest.networkManager()->peer(hostId));
        QCOMPARE(guest.networkManager()->peer(hostId)->state(), PeerConnection::Secure);
        QTRY_VERIFY(SettingsManager::instance()->isTrusted(board, hostId));
        const QString guestId = DeviceIdentity::instance()->deviceId();
        QTRY_VERIFY(
            host.output().contains(QStringLiteral("NetworkManager: secure connection with \"%1\"").arg(guestId)));
    }
};

VESK_TEST_MAIN(ProgramLinkTest)
#include "tst_ProgramLink.moc"
