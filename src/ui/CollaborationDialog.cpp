// SPDX-License-Identifier: MIT
#include "ui/CollaborationDialog.h"
#include "ui/PromptProvider.h"
#include "ui/ScrollingRoom.h"

#include "network/NetworkManager.h"
#include "network/PeerConnection.h"
#include "network/ShareLink.h"
#include "project/ArchiveManager.h"
#include "project/Vesk.h"
#include "settings/SettingsManager.h"

#include <QClipboard>
#include <QDateTime>
#include <QDebug>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QTabWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

// Set on the dialog after setupUi, so it reaches every widget of both tabs; the two status labels
// keep the blue they set on themselves, because a widget's own sheet wins over its parent's.
const char *const DialogStyle = R"(
QDialog { background-color: #1e1e1e; color: #e0e0e0; }
QLineEdit { background-color: #2d2d2d; border: 1px solid #3d3d3d; padding: 8px; border-radius: 4px;
            color: #ffffff; font-family: 'Consolas', monospace; }
QPushButton { background-color: #4285f4; color: white; border: none; padding: 8px 16px; border-radius: 4px;
              font-weight: bold; }
QPushButton:hover { background-color: #5294ff; }
QPushButton:disabled { background-color: #3d3d3d; color: #888; }
QLabel { color: #aaaaaa; }
QTabWidget::pane { border: 1px solid #3d3d3d; }
QTabBar::tab { background: #2d2d2d; color: #888; padding: 8px 16px; border-top-left-radius: 4px;
               border-top-right-radius: 4px; }
QTabBar::tab:selected { background: #1e1e1e; color: white; border-bottom: 2px solid #4285f4; }
)";

// An address a peer could be sent to: not unspecified, broadcast or multicast.
bool isPeerAddress(const QHostAddress &address)
{
    // A text that is not an address gives a null QHostAddress, so a malformed address in a link is
    // refused here too; the two "any" addresses are compared by value.
    return !address.isNull() && address != QHostAddress(QHostAddress::AnyIPv4)
        && address != QHostAddress(QHostAddress::AnyIPv6) && !address.isBroadcast() && !address.isMulticast();
}

} // namespace

// m_stunServers starts as the client's defaults; setStunServers may replace them before the next
// generateLink.
CollaborationDialog::CollaborationDialog(Vesk *core, QWidget *parent)
    : QDialog(parent)
    , m_core(core)
    , m_stunServers(STUNClient::defaultServers())
{
    setWindowTitle(QStringLiteral("Collaborate"));
    resize(500, 350);
    setupUi();
    setStyleSheet(QString::fromLatin1(DialogStyle));
}

// A query still running is not delivered: its watcher goes with the dialog.
CollaborationDialog::~CollaborationDialog() = default;

void CollaborationDialog::showWarning(const QString &title, const QString &text)
{
    PromptProvider::instance()->warning(this, title, text);
}

// Both encodeLink and decodeLink take their time from here, so a clock set through setClock moves
// link creation and expiry together.
qint64 CollaborationDialog::now() const { return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch(); }

void CollaborationDialog::setupUi()
{
    auto *layout = new QVBoxLayout(this);
    auto *tabs = new QTabWidget(this);
    // Each page scrolls where the screen is too short for it.
    tabs->addTab(new ScrollingRoom(createInviteTab()), QStringLiteral("Invite (Host)"));
    tabs->addTab(new ScrollingRoom(createJoinTab()), QStringLiteral("Join (Peer)"));
    layout->addWidget(tabs);
}

// The page is built without a parent; setupUi hands it to the tab widget inside a ScrollingRoom.
QWidget *CollaborationDialog::createInviteTab()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    auto *intro = new QLabel(QStringLiteral("Generate a Magic Link to share this board globally."), page);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // Disabled while a STUN query runs; onPublicAddressReady enables it again, whatever the query
    // found.
    m_generateButton = new QPushButton(QStringLiteral("Generate Magic Link"), page);
    connect(m_generateButton, &QPushButton::clicked, this, &CollaborationDialog::generateLink);
    layout->addWidget(m_generateButton);

    m_statusLabel = new QLabel(page);
    m_statusLabel->setStyleSheet(QStringLiteral("color: #4285f4;"));
    layout->addWidget(m_statusLabel);

    // Read-only: it is filled only by onPublicAddressReady, and copyLink copies whatever it holds,
    // even when it is empty.
    m_linkEdit = new QLineEdit(page);
    m_linkEdit->setReadOnly(true);
    m_linkEdit->setPlaceholderText(QStringLiteral("Link will appear here..."));
    layout->addWidget(m_linkEdit);

    auto *copyButton = new QPushButton(QStringLiteral("Copy to Clipboard"), page);
    connect(copyButton, &QPushButton::clicked, this, &CollaborationDialog::copyLink);
    layout->addWidget(copyButton);
    layout->addStretch();
    return page;
}

QWidget *CollaborationDialog::createJoinTab()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    auto *intro = new QLabel(QStringLiteral("Paste a Magic Link to join a board."), page);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // joinSession trims this text before checking its prefix, so spaces pasted around a link do no
    // harm.
    m_joinEdit = new QLineEdit(page);
    m_joinEdit->setPlaceholderText(QStringLiteral("vesk://share/..."));
    layout->addWidget(m_joinEdit);

    m_joinButton = new QPushButton(QStringLiteral("Join Session"), page);
    connect(m_joinButton, &QPushButton::clicked, this, &CollaborationDialog::joinSession);
    layout->addWidget(m_joinButton);

    m_joinStatusLabel = new QLabel(page);
    m_joinStatusLabel->setWordWrap(true);
    m_joinStatusLabel->setStyleSheet(QStringLiteral("color: #4285f4;"));
    layout->addWidget(m_joinStatusLabel);
    layout->addStretch();
    return page;
}

// The button is disabled first, so a second click cannot start a second query. The listening
// server is checked before asking STUN, because a link without a server port is useless; on that
// error the button is enabled again at once.
void CollaborationDialog::generateLink()
{
    m_generateButton->setEnabled(false);
    m_statusLabel->setText(QStringLiteral("Fetching Public IP via STUN..."));
    NetworkManager *network = m_core ? m_core->networkManager() : nullptr;
    if (!network || !network->isListening()) {
        m_statusLabel->setText(QStringLiteral("Error: Network not initialized."));
        m_generateButton->setEnabled(true);
        return;
    }
    using Result = std::optional<STUNClient::MappedAddress>;
    // Parented to the dialog: if the dialog goes first, the watcher goes with it and the result is
    // never delivered. The handler reads the result, schedules the watcher's deletion, then passes
    // the result on.
    auto *watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const Result mapped = watcher->result();
        watcher->deleteLater();
        onPublicAddressReady(mapped);
    });
    // The task shares nothing with the dialog: its own client, copies of
    // the servers and time-out.
    const QList<STUNClient::Server> servers = m_stunServers;
    const int timeoutMs = m_stunTimeoutMs;
    // The servers and the time-out are captured by value, so the pooled task touches no member of
    // the dialog while it runs.
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [servers, timeoutMs]() -> Result {
        STUNClient client;
        client.setServers(servers);
        client.setTimeoutMs(timeoutMs);
        return client.discoverPublicAddress();
    }));
}

// The project and the network are checked again, because either can change while the query runs
// (m_core is a QPointer and may have become null). An unsaved project is reported before a missing
// network.
void CollaborationDialog::onPublicAddressReady(const std::optional<STUNClient::MappedAddress> &mapped)
{
    m_generateButton->setEnabled(true);
    // Joining peers connect over TCP: the link carries the port the server
    // listens on, with the public address when STUN found one (the STUN
    // port belongs to the query's own UDP socket).
    QString address;
    if (mapped) {
        address = mapped->address.toString();
    } else {
        m_statusLabel->setText(QStringLiteral("STUN failed. Using Local IP (LAN only)."));
        address = localAddress();
    }
    NetworkManager *network = m_core ? m_core->networkManager() : nullptr;
    if (!m_core || !m_core->archiveManager()) {
        m_statusLabel->setText(QStringLiteral("Error: Project not saved. Please save first."));
        return;
    }
    if (!network || !network->isListening()) {
        m_statusLabel->setText(QStringLiteral("Error: Network not initialized."));
        return;
    }
    // The link carries the project's file id, this device's id, the chosen address and the TCP
    // server port, stamped with now().
    m_linkEdit->setText(
        encodeLink(m_core->archiveManager()->fileId(), network->deviceId(), address, network->serverPort()));
    m_statusLabel->setText(QStringLiteral("Link Generated! (Expires in 24h)"));
}

void CollaborationDialog::copyLink()
{
    QGuiApplication::clipboard()->setText(m_linkEdit->text());
    m_statusLabel->setText(QStringLiteral("Copied!"));
}

QString CollaborationDialog::encodeLink(
    const QString &fileId, const QString &deviceId, const QString &address, quint16 port) const
{
    return ShareLink::encode(fileId, deviceId, address, port, now());
}

// Only Expired and NotYetValid get their own box here; any other status that is not Valid returns
// false silently. The out-parameters are written only on success. On every false, joinSession
// shows its own "Failed to decode link" box as well.
bool CollaborationDialog::decodeLink(
    const QString &link, QString &fileId, QString &deviceId, QString &address, quint16 &port)
{
    const ShareLink::Decoded decoded = ShareLink::decode(link, now());
    if (decoded.status == ShareLink::Status::Expired)
        showWarning(QStringLiteral("Expired"), QStringLiteral("This link has expired (>24h)."));
    if (decoded.status == ShareLink::Status::NotYetValid)
        showWarning(QStringLiteral("Link From the Future"),
            QStringLiteral("This link's time lies in the future (more than 5 minutes ahead of this computer's "
                           "clock). Check the clocks of both computers."));
    if (decoded.status != ShareLink::Status::Valid)
        return false;
    fileId = decoded.content.fileId;
    deviceId = decoded.content.deviceId;
    address = decoded.content.address;
    port = decoded.content.port;
    return true;
}

// The checks run in order: prefix (case-sensitive), decoding, project, address, connection. The
// project check applies only when a project is open with an archive manager; without one, a link
// for any file id passes.
void CollaborationDialog::joinSession()
{
    const QString link = m_joinEdit->text().trimmed();
    if (!link.startsWith(ShareLink::prefix(), Qt::CaseSensitive)) {
        showWarning(QStringLiteral("Invalid Link"), QStringLiteral("Link must start with vesk://share/"));
        return;
    }
    QString fileId;
    QString deviceId;
    QString addressText;
    quint16 port = 0;
    if (!decodeLink(link, fileId, deviceId, addressText, port)) {
        showWarning(QStringLiteral("Error"), QStringLiteral("Failed to decode link."));
        return;
    }
    if (m_core && m_core->archiveManager() && m_core->archiveManager()->fileId() != fileId) {
        showWarning(QStringLiteral("Project Mismatch"),
            QStringLiteral("This link is for a different board.\nPlease open the correct project first."));
        return;
    }
    const QHostAddress address(addressText);
    if (!isPeerAddress(address)) {
        showWarning(QStringLiteral("Error"), QStringLiteral("Invalid IP in link."));
        return;
    }
    // A missing network and a refused connectToPeer both yield a null connection and the same
    // message.
    NetworkManager *network = m_core ? m_core->networkManager() : nullptr;
    PeerConnection *connection = network ? network->connectToPeer(address, port, deviceId, fileId) : nullptr;
    if (!connection) {
        showWarning(QStringLiteral("Error"), QStringLiteral("Network not initialized."));
        return;
    }
    // An address without a route fails at once, before any handshake.
    if (connection->isClosed()) {
        onJoinFailed(joinFailureText(connection->endReason()));
        return;
    }
    // The button stays disabled until watchJoin sees the connection secured or closed.
    m_joinButton->setEnabled(false);
    m_joinStatusLabel->setText(
        QStringLiteral("Connecting to %1 (port %2)...").arg(address.toString(), QString::number(port)));
    watchJoin(connection, fileId, deviceId);
}

// Two receivers watch the same signal. The trust one uses the settings object as its context, so
// it keeps running after the dialog is gone. The dialog one reports the result. The shared bool
// lets the second read what the first wrote, whichever object outlives the other.
void CollaborationDialog::watchJoin(PeerConnection *connection, const QString &fileId, const QString &deviceId)
{
    // The host is trusted for the board once the handshake has proved that
    // it holds the key of the device the link names; a connection that
    // fails trusts nobody. The trust is written even when the dialog has
    // been closed meanwhile.
    SettingsManager *settings = SettingsManager::instance();
    // Whether the trust reached settings.json; told before the dialog hears
    // of the secure connection (the first receiver is called first).
    const auto saved = std::make_shared<bool>(false);
    connect(connection, &PeerConnection::stateChanged, settings,
        [settings, connection, fileId, deviceId, saved](PeerConnection::State state) {
            // Trust is added only when the secured peer's device id matches the id the link names;
            // a secure connection to any other device trusts nobody.
            if (state == PeerConnection::Secure && connection->remoteDeviceId() == deviceId)
                *saved = settings->addTrust(fileId, deviceId);
        });
    // The boxes are shown from the event loop, not from inside the
    // connection's signals: a box runs an event loop of its own, in which
    // the connection could end and go.
    connect(connection, &PeerConnection::stateChanged, this,
        [this, connection, deviceId, saved](PeerConnection::State state) {
            if (state != PeerConnection::Secure || connection->remoteDeviceId() != deviceId)
                return;
            // Cuts every link from this connection to the dialog, so that its later close is not
            // reported as a failed join after success. The trust receiver, whose context is the
            // settings object, stays connected.
            disconnect(connection, nullptr, this, nullptr);
            m_joinButton->setEnabled(true);
            if (!*saved) {
                m_joinStatusLabel->setText(QStringLiteral("Connected, but the trust could not be saved."));
                // The deferred box uses the dialog as its context, so it is dropped if the dialog
                // is destroyed before the event loop reaches it.
                QTimer::singleShot(0, this, [this] {
                    showWarning(QStringLiteral("Trust Not Saved"),
                        QStringLiteral("Connected to the host, but the settings file cannot be written, so the "
                                       "host is trusted only until this program closes. Check that the settings "
                                       "folder can be written, then join again to keep the trust."));
                    // The dialog closes even though the trust was not saved, because the
                    // connection itself stands.
                    accept();
                });
                return;
            }
            m_joinStatusLabel->setText(QStringLiteral("Connected."));
            QTimer::singleShot(0, this, [this] {
                PromptProvider::instance()->information(
                    this, QStringLiteral("Success"), QStringLiteral("Peer trusted and connection initiated!"));
                accept();
            });
        });
    // A close before the connection is secure ends the watch: disconnecting also drops the
    // dialog's stateChanged receiver, so no late state reaches the dialog.
    connect(connection, &PeerConnection::closed, this, [this, connection] {
        disconnect(connection, nullptr, this, nullptr);
        onJoinFailed(joinFailureText(connection->endReason()));
    });
}

// The label and the button change at once; only the box waits for the event loop, so it never runs
// inside the connection's signal.
void CollaborationDialog::onJoinFailed(const QString &reason)
{
    qWarning() << "CollaborationDialog: joining failed:" << reason;
    m_joinStatusLabel->setText(reason);
    m_joinButton->setEnabled(true);
    QTimer::singleShot(0, this, [this, reason] { showWarning(QStringLiteral("Connection Failed"), reason); });
}

// default covers every reason not listed, such as the host closing the connection during the
// handshake.
QString CollaborationDialog::joinFailureText(PeerConnection::EndReason reason)
{
    switch (reason) {
    case PeerConnection::EndReason::Refused:
        return QStringLiteral("The host refused the connection: nothing is listening at the link's address and "
                              "port. Is the program running there with the board open?");
    case PeerConnection::EndReason::Unreachable:
        return QStringLiteral("The host's address cannot be reached from this computer.");
    case PeerConnection::EndReason::TimedOut:
        return QStringLiteral("The host did not answer in time.");
    case PeerConnection::EndReason::WrongDevice:
        return QStringLiteral("The computer at the link's address is not the device the link names. Nobody was "
                              "trusted.");
    case PeerConnection::EndReason::Rejected:
        return QStringLiteral("The secure handshake with the host failed.");
    default:
        return QStringLiteral("The host closed the connection before it was secured.");
    }
}

// The first usable IPv4 address is returned at once; the first usable IPv6 address is only kept as
// a fallback. For example, if an earlier interface has just a global IPv6 address and a later one
// has an IPv4 address, the IPv4 address wins.
QString CollaborationDialog::localAddress()
{
    QString fallback;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        // Interfaces that are down, not running, or loopback are skipped whole.
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress ip = entry.ip();
            // Loopback, link-local, unspecified, broadcast and multicast addresses are skipped,
            // since a peer elsewhere could not reach them.
            if (ip.isLoopback() || ip.isLinkLocal() || !isPeerAddress(ip))
                continue;
            if (ip.protocol() == QAbstractSocket::IPv4Protocol)
                return ip.toString();
            if (fallback.isEmpty())
                fallback = ip.toString();
        }
    }
    // With no usable address at all, the link carries the loopback address, which only reaches
    // this same computer.
    return fallback.isEmpty() ? QStringLiteral("127.0.0.1") : fallback;
}
