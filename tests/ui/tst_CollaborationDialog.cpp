// SPDX-License-Identifier: MIT
#include "ScriptedPrompts.h"
#include "TestFiles.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "network/NetworkManager.h"
#include "network/PeerConnection.h"
#include "network/ShareLink.h"
#include "project/ArchiveManager.h"
#include "project/Vesk.h"
#include "settings/CryptoUtils.h"
#include "settings/DeviceIdentity.h"
#include "settings/SettingsManager.h"
#include "ui/CollaborationDialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A fixed clock value. setClock and ShareLink::encode use it, so age checks do not depend on the
// real time, and the bad-link rows are offsets from it.
const qint64 Now = 1700000000;

// A STUN server on loopback that answers every Binding Request with one
// XOR-MAPPED-ADDRESS (IPv4).
class LoopbackStun : public QObject
{
public:
    // Binds to loopback on port 0, so the system picks a free port. server() reports that port.
    LoopbackStun(const QHostAddress &mapped, quint16 port)
    {
        QVERIFY(m_socket.bind(QHostAddress(QHostAddress::LocalHost), 0));
        // mapped and port are captured by value, because the constructor's arguments are gone once
        // the datagrams arrive.
        connect(&m_socket, &QUdpSocket::readyRead, this, [this, mapped, port] {
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram request = m_socket.receiveDatagram();
                // Counts every datagram received. Tests use it to check that the dialog sent
                // exactly one query.
                ++requests;
                // A fixed response header, then bytes 4 to 19 of the request echoed back. In STUN
                // those are the magic cookie and the transaction ID, which the client matches
                // against its request.
                QByteArray answer = QByteArray::fromHex("0101000c") + request.data().mid(4, 16);
                const quint32 x = mapped.toIPv4Address() ^ STUNClient::MagicCookie;
                // The port is XORed with the upper 16 bits of the magic cookie, as STUN's
                // XOR-MAPPED-ADDRESS does. For example, 5555 (0x15B3) becomes 0x34A1, sent as 0x34
                // then 0xA1.
                const quint16 xPort = port ^ 0x2112;
                answer += QByteArray::fromHex("002000080001");
                answer += char(xPort >> 8);
                answer += char(xPort & 0xFF);
                // Writes the XORed address in network byte order, from the highest byte down to
                // the lowest.
                for (int shift = 24; shift >= 0; shift -= 8)
                    answer += char((x >> shift) & 0xFF);
                m_socket.writeDatagram(answer, request.senderAddress(), quint16(request.senderPort()));
            }
        });
    }

    STUNClient::Server server() const { return { QStringLiteral("127.0.0.1"), m_socket.localPort() }; }
    int requests = 0;

private:
    QUdpSocket m_socket;
};

// What the dialog's message boxes said, as "title: text".
struct Boxes
{
    ScriptedPrompts prompts;
    // Formats each recorded box as "caption: text", in the order they were asked, so expectations
    // can compare whole lists.
    QStringList said() const
    {
        QStringList lines;
        for (const ScriptedPrompts::Asked &box : prompts.asked)
            lines.append(box.caption + QStringLiteral(": ") + box.text);
        return lines;
    }
};

// A core with its network started from the device key, and optionally a
// new project.
std::unique_ptr<Vesk> startedCore(QTemporaryDir *projectDir = nullptr)
{
    auto core = std::make_unique<Vesk>();
    // Without a directory no project is created, which the "No project" case relies on. A failed
    // createProject or a server that is not listening within 20 s gives nullptr, which callers
    // check with QVERIFY.
    if (projectDir && !core->createProject(projectDir->filePath(QStringLiteral("board.vesk"))))
        return nullptr;
    core->startNetwork();
    if (!QTest::qWaitFor([&] { return core->networkManager()->isListening(); }, 20000))
        return nullptr;
    return core;
}

// Whether this computer has a route to the IPv4 address: a UDP socket
// connected there finds out without sending anything.
bool hasRouteTo(const char *ipv4)
{
    // If no socket can be made, the function answers true, so the caller skips its test instead of
    // trusting an unknown route.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return true;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Any port serves: connecting a UDP socket only looks up a route and sends nothing.
    address.sin_port = htons(9);
    ::inet_pton(AF_INET, ipv4, &address.sin_addr);
    // connect fails on a datagram socket when the kernel finds no route to the address.
    const bool routed = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return routed;
}

// Returns the first push button whose text matches exactly, or nullptr if there is none.
QPushButton *buttonWithText(QWidget *parent, const QString &text)
{
    const QList<QPushButton *> buttons = parent->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// A host device on loopback with keys of its own.
struct Host
{
    Host()
    {
        // Each Host has a fresh key pair and a device id derived from its public key, unlike the
        // process-wide DeviceIdentity that the cores use.
        keys = CryptoUtils::generateKeyPair();
        id = CryptoUtils::deviceIdFromPublicKey(keys.publicKey);
        NetworkManager::Options options;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        manager = std::make_unique<NetworkManager>(id, options);
        manager->setKeyPair(keys.privateKey, keys.publicKey);
        // Listens on loopback only, on port 0. Links read the actual port back through
        // serverPort().
        manager->start(0);
    }
    CryptoUtils::KeyPair keys;
    QString id;
    std::unique_ptr<NetworkManager> manager;
};

} // namespace

class CollaborationDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(CryptoUtils::init());
        // The cores and dialogs in these tests identify this process by this device id, which the
        // trust and peer checks below look up.
        DeviceIdentity::instance()->initialize();
        QVERIFY(DeviceIdentity::instance()->isUsable());
        // Nothing here needs the local-network announcements.
        SettingsManager::instance()->setValue(QStringLiteral("localDiscovery"), false);
    }

    void buildsTheTwoTabs()
    {
        CollaborationDialog dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Collaborate"));
        QCOMPARE(dialog.linkEdit()->placeholderText(), QStringLiteral("Link will appear here..."));
        QVERIFY(dialog.linkEdit()->isReadOnly());
        QCOMPARE(dialog.joinEdit()->placeholderText(), QStringLiteral("vesk://share/..."));
        QCOMPARE(dialog.generateButton()->text(), QStringLiteral("Generate Magic Link"));
        QCOMPARE(dialog.joinButton()->text(), QStringLiteral("Join Session"));
        QVERIFY(buttonWithText(&dialog, QStringLiteral("Copy to Clipboard")));
    }

    // The link carries the STUN server's mapped address with the port the
    // server listens on (not the mapped UDP port), and can be copied.
    void generatesALinkThroughStun()
    {
        QTemporaryDir dir;
        auto core = startedCore(&dir);
        QVERIFY(core);
        LoopbackStun stun(QHostAddress(QStringLiteral("203.0.113.9")), 5555);
        CollaborationDialog dialog(core.get());
        dialog.setStunServers({ stun.server() });
        dialog.setClock([] { return Now; });

        dialog.generateButton()->click();
        // The button is disabled and the status text set synchronously by the click, before any
        // STUN answer can arrive.
        QVERIFY(!dialog.generateButton()->isEnabled());
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Fetching Public IP via STUN..."));
        QTRY_COMPARE(dialog.statusLabel()->text(), QStringLiteral("Link Generated! (Expires in 24h)"));
        QVERIFY(dialog.generateButton()->isEnabled());
        QCOMPARE(stun.requests, 1);

        // Decoded against the same Now that the dialog's clock gave, so the link is Valid and its
        // timestamp equals Now.
        const ShareLink::Decoded link = ShareLink::decode(dialog.linkEdit()->text(), Now);
        QCOMPARE(link.status, ShareLink::Status::Valid);
        QCOMPARE(link.content.fileId, core->archiveManager()->fileId());
        QCOMPARE(link.content.deviceId, DeviceIdentity::instance()->deviceId());
        QCOMPARE(link.content.address, QStringLiteral("203.0.113.9"));
        QCOMPARE(link.content.port, core->networkManager()->serverPort());
        QCOMPARE(link.content.timestamp, Now);

        buttonWithText(&dialog, QStringLiteral("Copy to Clipboard"))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), dialog.linkEdit()->text());
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Copied!"));
    }

    void withoutStunTheLinkCarriesALocalAddress()
    {
        QTemporaryDir dir;
        auto core = startedCore(&dir);
        QVERIFY(core);
        // Bound but never read or answered, so the query gets no reply. The 200 ms timeout then
        // makes the dialog fall back to the local address quickly.
        QUdpSocket silent;
        QVERIFY(silent.bind(QHostAddress(QHostAddress::LocalHost), 0));
        CollaborationDialog dialog(core.get());
        dialog.setStunServers({ { QStringLiteral("127.0.0.1"), silent.localPort() } });
        dialog.setStunTimeout(200);
        dialog.generateButton()->click();
        QTRY_COMPARE(dialog.statusLabel()->text(), QStringLiteral("Link Generated! (Expires in 24h)"));
        const ShareLink::Decoded link
            = ShareLink::decode(dialog.linkEdit()->text(), QDateTime::currentSecsSinceEpoch());
        QCOMPARE(link.status, ShareLink::Status::Valid);
        QCOMPARE(link.content.address, CollaborationDialog::localAddress());
        QCOMPARE(link.content.port, core->networkManager()->serverPort());
    }

    void generatingNeedsNetworkAndProject()
    {
        // No core, and a core whose network is not running: at once.
        for (const bool withCore : { false, true }) {
            Vesk idle;
            CollaborationDialog dialog(withCore ? &idle : nullptr);
            dialog.generateButton()->click();
            QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Error: Network not initialized."));
            QVERIFY(dialog.generateButton()->isEnabled());
        }

        // No project: said once the query has finished; no link.
        auto core = startedCore();
        QVERIFY(core);
        LoopbackStun stun(QHostAddress(QStringLiteral("203.0.113.9")), 5555);
        CollaborationDialog dialog(core.get());
        dialog.setStunServers({ stun.server() });
        dialog.generateButton()->click();
        QTRY_COMPARE(dialog.statusLabel()->text(), QStringLiteral("Error: Project not saved. Please save first."));
        QCOMPARE(stun.requests, 1);
        QVERIFY(dialog.linkEdit()->text().isEmpty());
        QVERIFY(dialog.generateButton()->isEnabled());
    }

    // Every way a pasted link can be refused, with the boxes it shows, in
    // order; none of them trusts anybody or connects anywhere.
    void joinRefusesBadLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("boxes");

        const QString fid = QStringLiteral("3f1c2b9e-8a47-4d6c-9b1e-2a5f7c8d9e01");
        const QString pid = QStringLiteral("VESK-ABCD-EFGH-IJKL");
        const QString good = ShareLink::encode(fid, pid, QStringLiteral("127.0.0.1"), 4000, Now);
        QTest::newRow("prefix case") << QStringLiteral("Vesk://share/") + good.mid(13)
                                     << QStringList { "Invalid Link: Link must start with vesk://share/" };
        // 86401 seconds is 24 hours plus one second, so the link is just past expiry. Two boxes
        // follow: the specific one, then the generic decode error.
        QTest::newRow("expired") << ShareLink::encode(fid, pid, QStringLiteral("127.0.0.1"), 4000,
            Now - 86401) << QStringList { "Expired: This link has expired (>24h).", "Error: Failed to decode link." };
        // 301 seconds is five minutes plus one second ahead of the dialog's clock.
        QTest::newRow("dated in the future")
            << ShareLink::encode(fid, pid, QStringLiteral("127.0.0.1"), 4000, Now + 301)
            << QStringList { "Link From the Future: This link's time lies in the future (more than 5 minutes ahead "
                             "of this computer's clock). Check the clocks of both computers.",
                   "Error: Failed to decode link." };
        // Hand-built JSON without a "pid" key, Base64url-encoded after the prefix. Only the
        // generic decode error is shown.
        QTest::newRow("no device") << ShareLink::prefix()
                + QString::fromLatin1(QByteArray("{\"fid\":\"" + fid.toLatin1()
                    + "\",\"ip\":\"127.0.0.1\",\"port\":4000,"
                      "\"ts\":1700000000}")
                                          .toBase64(QByteArray::Base64UrlEncoding))
                                   << QStringList { "Error: Failed to decode link." };
        // Port 70000 exceeds the 16-bit port range, so decoding fails.
        QTest::newRow("port 70000") << ShareLink::prefix()
                + QString::fromLatin1(QByteArray("{\"fid\":\"" + fid.toLatin1() + "\",\"ip\":\"127.0.0.1\",\"pid\":\""
                    + pid.toLatin1() + "\",\"port\":70000,\"ts\":1700000000}")
                                          .toBase64(QByteArray::Base64UrlEncoding))
                                    << QStringList { "Error: Failed to decode link." };
        // These three rows decode but carry an address that is not usable: not an IP, unspecified,
        // or broadcast. Each gives one box.
        QTest::newRow("not an address") << ShareLink::encode(fid, pid, QStringLiteral("not-an-ip"), 4000, Now)
                                        << QStringList { "Error: Invalid IP in link." };
        QTest::newRow("unspecified address") << ShareLink::encode(fid, pid, QStringLiteral("0.0.0.0"), 4000, Now)
                                             << QStringList { "Error: Invalid IP in link." };
        QTest::newRow("broadcast address") << ShareLink::encode(fid, pid, QStringLiteral("255.255.255.255"), 4000, Now)
                                           << QStringList { "Error: Invalid IP in link." };
    }

    void joinRefusesBadLinks()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, boxes);
        auto core = startedCore();
        QVERIFY(core);
        Boxes shown;
        CollaborationDialog dialog(core.get());
        // Uses the same Now that the rows were encoded against, so the expired and future offsets
        // are measured as built.
        dialog.setClock([] { return Now; });
        dialog.joinEdit()->setText(link);
        dialog.joinButton()->click();
        QCOMPARE(shown.said(), boxes);
        QVERIFY(dialog.result() != QDialog::Accepted);
        QVERIFY(core->networkManager()->connections().isEmpty());
        // Nothing was trusted for the board the links name.
        QVERIFY(SettingsManager::instance()
                    ->trustedPeers(QStringLiteral("3f1c2b9e-8a47-4d6c-9b1e-2a5f7c8d9e01"))
                    .isEmpty());
    }

    void joinChecksTheOpenProject()
    {
        QTemporaryDir dir;
        auto core = startedCore(&dir);
        QVERIFY(core);
        Host host;
        // The link names a board other than the one the open project has. The mismatch is reported
        // before any connection is made.
        const QString otherBoard = QStringLiteral("0b7e4c1a-2d3f-4a5b-8c9d-0e1f2a3b4c5d");
        Boxes shown;
        CollaborationDialog dialog(core.get());
        dialog.joinEdit()->setText(ShareLink::encode(otherBoard, host.id, QStringLiteral("127.0.0.1"),
            host.manager->serverPort(), QDateTime::currentSecsSinceEpoch()));
        dialog.joinButton()->click();
        QCOMPARE(shown.said(),
            QStringList { "Project Mismatch: This link is for a different board.\nPlease open the correct project "
                          "first." });
        QVERIFY(core->networkManager()->connections().isEmpty());
        QVERIFY(!SettingsManager::instance()->isTrusted(otherBoard, host.id));
    }

    // The join says the connection is being made, then success only once
    // the handshake has proved the host to be the device the link names,
    // which is trusted from then on.
    void joiningTrustsTheHostAfterConnecting()
    {
        QTemporaryDir dir;
        auto core = startedCore(&dir);
        QVERIFY(core);
        const QString board = core->archiveManager()->fileId();
        Host host;
        SettingsManager *settings = SettingsManager::instance();

        Boxes shown;
        CollaborationDialog dialog(core.get());
        // The link is surrounded by spaces and a newline. The join still succeeds, so surrounding
        // whitespace is removed before decoding.
        dialog.joinEdit()->setText(QStringLiteral("  ")
            + ShareLink::encode(board, host.id, QStringLiteral("127.0.0.1"), host.manager->serverPort(),
                QDateTime::currentSecsSinceEpoch())
            + QStringLiteral("\n"));
        dialog.joinButton()->click();
        // The status text and the disabled button are set synchronously by the click.
        QCOMPARE(dialog.joinStatusLabel()->text(),
            QStringLiteral("Connecting to 127.0.0.1 (port %1)...").arg(host.manager->serverPort()));
        QVERIFY(!dialog.joinButton()->isEnabled());
        QVERIFY(shown.said().isEmpty());
        QVERIFY(!settings->isTrusted(board, host.id)); // not before the handshake
        QVERIFY(dialog.result() != QDialog::Accepted);

        bool trustedWhenTold = false;
        // Runs while the success box is up. It captures whether the trust was already recorded
        // when the user was told.
        shown.prompts.whileAsking = [&] { trustedWhenTold = settings->isTrusted(board, host.id); };
        QTRY_COMPARE(shown.said(), QStringList { "Success: Peer trusted and connection initiated!" });
        QVERIFY(trustedWhenTold);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        PeerConnection *connection = core->networkManager()->peer(host.id);
        QVERIFY(connection);
        QCOMPARE(connection->state(), PeerConnection::Secure);
        // The host side also comes to list this process's device as a peer.
        QTRY_VERIFY(host.manager->peer(DeviceIdentity::instance()->deviceId()));
    }

    // A join whose connection fails says why, within the handshake
    // time-out, and trusts nobody; the dialog stays open for another try.
    void joinReportsWhyItFailed_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("box");
        QTest::newRow("nothing listens") << "refused"
                                         << "Connection Failed: The host refused the connection: nothing is "
                                            "listening at the link's address and port. Is the program running "
                                            "there with the board open?";
        QTest::newRow("silent host") << "silent"
                                     << "Connection Failed: The host did not answer in time.";
        QTest::newRow("another device") << "impostor"
                                        << "Connection Failed: The computer at the link's address is not the "
                                           "device the link names. Nobody was trusted.";
    }

    void joinReportsWhyItFailed()
    {
        QFETCH(QString, situation);
        QFETCH(QString, box);
        QTemporaryDir dir;
        auto core = startedCore(&dir);
        QVERIFY(core);
        // Only the silent host is waited out; the other answers come from a
        // real exchange, which a busy machine may slow down for seconds.
        core->networkManager()->setHandshakeTimeout(situation == QStringLiteral("silent") ? 300 : 600000);
        const QString board = core->archiveManager()->fileId();
        const QString named = QStringLiteral("VESK-ABCD-EFGH-IJKL");
        Host impostor;
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress(QHostAddress::LocalHost), 0));
        quint16 port = 0;
        if (situation == QStringLiteral("refused")) {
            // probe only borrows a free port and closes it when the block ends, so nothing listens
            // there and the connection is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
            port = probe.serverPort();
        } else {
            // The silent server accepts TCP connections but never speaks. The impostor's real
            // manager answers, but with an id other than the one named.
            port = situation == QStringLiteral("silent") ? silent.serverPort() : impostor.manager->serverPort();
        }

        Boxes shown;
        CollaborationDialog dialog(core.get());
        dialog.joinEdit()->setText(
            ShareLink::encode(board, named, QStringLiteral("127.0.0.1"), port, QDateTime::currentSecsSinceEpoch()));
        dialog.joinButton()->click();
        QVERIFY(shown.said().isEmpty());
        QVERIFY(dialog.joinStatusLabel()->text().startsWith(QStringLiteral("Connecting to 127.0.0.1")));
        QTRY_COMPARE(shown.said(), QStringList { box });
        // The status label shows the box text without its "Connection Failed: " prefix, for
        // example "The host did not answer in time."
        QCOMPARE(dialog.joinStatusLabel()->text(), box.mid(int(strlen("Connection Failed: "))));
        QVERIFY(dialog.joinButton()->isEnabled());
        QVERIFY(dialog.result() != QDialog::Accepted);
        QVERIFY(!SettingsManager::instance()->isTrusted(board, named));
        QVERIFY(!SettingsManager::instance()->isTrusted(board, impostor.id));
        QTRY_VERIFY(core->networkManager()->connections().isEmpty());
    }

    // A link to an address this computer has no route to fails inside the
    // connection's first step: the join says so at once, not after the
    // handshake time-out.
    void joinToAnAddressWithoutARouteSaysSoAtOnce()
    {
        // A documentation address, never routed; the suite's network holds
        // loopback only.
        const char *const unrouted = "192.0.2.1";
        // Skipped when a route exists, since the connection could then get further than its first
        // step.
        if (hasRouteTo(unrouted))
            QSKIP("this network has a route to 192.0.2.1 (run inside the suite's own network namespace)");
        QTemporaryDir dir;
        auto core = startedCore(&dir);
        QVERIFY(core);
        core->networkManager()->setHandshakeTimeout(600000);
        const QString board = core->archiveManager()->fileId();
        const QString named = QStringLiteral("VESK-ABCD-EFGH-IJKL");
        // Takes the reason text from the dialog itself, so the expectations follow its wording.
        const QString reason = CollaborationDialog::joinFailureText(PeerConnection::EndReason::Unreachable);

        Boxes shown;
        CollaborationDialog dialog(core.get());
        dialog.joinEdit()->setText(
            ShareLink::encode(board, named, QString::fromLatin1(unrouted), 4000, QDateTime::currentSecsSinceEpoch()));
        dialog.joinButton()->click();
        // Checked right after the click, before any event processing, which shows the failure is
        // reported synchronously.
        QCOMPARE(dialog.joinStatusLabel()->text(), reason);
        QVERIFY(dialog.joinButton()->isEnabled());
        QTRY_COMPARE(shown.said(), QStringList { QStringLiteral("Connection Failed: ") + reason });
        QVERIFY(dialog.result() != QDialog::Accepted);
        QVERIFY(!SettingsManager::instance()->isTrusted(board, named));
        QTRY_VERIFY(core->networkManager()->connections().isEmpty());
    }

    // The success box says the host is trusted only when the trust list has
    // been written; when settings.json cannot be written, it says so.
    void joinSaysWhenTheTrustCannotBeSaved()
    {
        QTemporaryDir dir;
        auto core = startedCore(&dir);
        QVERIFY(core);
        const QString board = core->archiveManager()->fileId();
        Host host;
        SettingsManager *settings = SettingsManager::instance();

        Boxes shown;
        CollaborationDialog dialog(core.get());
        dialog.joinEdit()->setText(ShareLink::encode(board, host.id, QStringLiteral("127.0.0.1"),
            host.manager->serverPort(), QDateTime::currentSecsSinceEpoch()));
        {
            // While noRoom lives, the settings file cannot be written. At the end of the block the
            // limit is lifted.
            const Fixture::FileSizeLimit noRoom(0);
            dialog.joinButton()->click();
            QTRY_COMPARE(shown.said(),
                QStringList { "Trust Not Saved: Connected to the host, but the settings file cannot be written, so "
                              "the host is trusted only until this program closes. Check that the settings folder "
                              "can be written, then join again to keep the trust." });
        }
        QCOMPARE(dialog.joinStatusLabel()->text(), QStringLiteral("Connected, but the trust could not be saved."));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(core->networkManager()->peer(host.id));
        // Trusted in memory for this run, yet the settings file on disk does not contain the
        // host's id.
        QVERIFY(settings->isTrusted(board, host.id)); // for this run
        QVERIFY(!Fixture::readFile(settings->filePath()).contains(host.id.toUtf8()));

        // Joined again once the file can be written, the trust is kept and
        // the join succeeds.
        Boxes again;
        CollaborationDialog retry(core.get());
        // The same link, now with a writable settings file, so the trust reaches the file and the
        // plain success box appears.
        retry.joinEdit()->setText(dialog.joinEdit()->text());
        retry.joinButton()->click();
        QTRY_COMPARE(again.said(), QStringList { "Success: Peer trusted and connection initiated!" });
        QVERIFY(Fixture::readFile(settings->filePath()).contains(host.id.toUtf8()));
    }

    // Two cores in one process, each with its own network manager: one
    // invites with a link, the other joins it, and they connect.
    void twoCoresShareALinkAndConnect()
    {
        QTemporaryDir dir;
        auto inviting = startedCore(&dir);
        auto joining = startedCore();
        QVERIFY(inviting && joining);
        // Each core has its own listening server on a distinct port.
        QVERIFY(inviting->networkManager()->serverPort() != joining->networkManager()->serverPort());

        LoopbackStun stun(QHostAddress(QHostAddress::LocalHost), 40000);
        CollaborationDialog invite(inviting.get());
        invite.setStunServers({ stun.server() });
        invite.generateButton()->click();
        QTRY_COMPARE(invite.statusLabel()->text(), QStringLiteral("Link Generated! (Expires in 24h)"));
        buttonWithText(&invite, QStringLiteral("Copy to Clipboard"))->click();

        Boxes shown;
        CollaborationDialog join(joining.get());
        join.joinEdit()->setText(QGuiApplication::clipboard()->text());
        join.joinButton()->click();
        QTRY_COMPARE(shown.said(), QStringList { "Success: Peer trusted and connection initiated!" });

        // Both cores share the process's DeviceIdentity, so each side knows the other under this
        // same device id.
        const QString device = DeviceIdentity::instance()->deviceId();
        const QString board = inviting->archiveManager()->fileId();
        QTRY_VERIFY(SettingsManager::instance()->isTrusted(board, device));
        QTRY_VERIFY(inviting->networkManager()->peer(device));
        QCOMPARE(joining->networkManager()->peer(device)->state(), PeerConnection::Secure);
        QVERIFY(!joining->networkManager()->peer(device)->isClosed());
        // One side's receive key equals the other side's send key, so both hold the same secure
        // session.
        QCOMPARE(inviting->networkManager()->peer(device)->transport().receiveKey(),
            joining->networkManager()->peer(device)->transport().sendKey());
    }
};

VESK_TEST_MAIN(CollaborationDialogTest)
#include "tst_CollaborationDialog.moc"
