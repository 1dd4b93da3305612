// SPDX-License-Identifier: MIT
#include "project/Vesk.h"

#include "canvas/CanvasScene.h"
#include "network/NetworkManager.h"
#include "network/P2PCoordinator.h"
#include "network/PeerInfo.h"
#include "network/TrustedPeerConnector.h"
#include "platform/FileIdentity.h"
#include "platform/Logging.h"
#include "project/ArchiveManager.h"
#include "project/AssetManager.h"
#include "project/BoardSnapshot.h"
#include "project/FileWork.h"
#include "settings/DeviceIdentity.h"
#include "settings/SecureStorage.h"
#include "settings/SettingsManager.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <memory>
#include <utility>

namespace {

QString cleanAbsolutePath(const QString &path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

QString projectPathOf(const ArchiveManager *archive)
{
    if (!archive)
        return QString();
    return archive->isContainerProject() ? archive->containerPath() : archive->workingDir();
}

// A project the board came from that was opened cut short: its path, and
// the file it was read from.
struct CutShortSource
{
    QString path;
    FileIdentity loadedFrom;
};

// The project the path leads to among those (by its path, or the same file
// under another name), as its path; empty when none. Looks at files: off the
// GUI thread.
QString cutShortSourceAt(const QString &path, const QList<CutShortSource> &sources)
{
    // Where a path leads: a file or folder that is there by its real path
    // (links resolved), one that is not by its clean absolute path. And
    // which file is there: the one the board was read from may have been
    // renamed, moved or linked to since, and is that file still.
    const auto whereLeads = [](const QString &at) {
        const QString real = QFileInfo(at).canonicalFilePath();
        return real.isEmpty() ? cleanAbsolutePath(at) : real;
    };
    const QString target = whereLeads(path);
    const FileIdentity targetFile = FileIdentity::of(path);
    for (const CutShortSource &source : sources) {
        if (whereLeads(source.path) == target || source.loadedFrom.isSameFile(targetFile))
            return source.path;
    }
    return QString();
}

const QString SaveUnderWay = QStringLiteral("A save of the board is under way.");
const QString Cancelled = QStringLiteral("Cancelled.");

} // namespace

Vesk::Vesk(QObject *parent)
    : QObject(parent)
    , m_network(std::make_unique<NetworkManager>(DeviceIdentity::instance()->deviceId(), this))
{
    // The private copies of containers that a crash or a kill left behind
    // (no running instance holds them) would stay in the temporary folder
    // for ever.
    const int removed = ArchiveManager::removeStaleWorkingFolders();
    if (removed > 0)
        qCDebug(lcVesk) << "Vesk: Removed" << removed << "working folders left behind";
}

QStringList Vesk::loadWarnings() const { return m_archive ? m_archive->loadWarnings() : QStringList(); }

QString Vesk::lastLeftOut() const { return m_archive ? m_archive->leftOut() : QString(); }

Vesk::~Vesk()
{
    stopNetwork();
    m_network.reset();
    if (m_scene) {
        m_scene->setAssetPathResolver({});
        m_scene->setPixmapProvider({});
        m_scene->setPixmapCacheWriter({});
    }
    m_previousArchive.reset();
    m_pastArchives.clear();
    m_archive.reset();
}

void Vesk::setScene(CanvasScene *scene)
{
    m_scene = scene;
    installStoreHooks();
}

CanvasScene *Vesk::scene() const { return m_scene; }

QString Vesk::projectPath() const { return projectPathOf(m_archive.get()); }

void Vesk::installStoreHooks()
{
    if (m_scene && m_archive)
        m_archive->installStoreHooks(m_scene);
}

void Vesk::adopt(std::unique_ptr<ArchiveManager> archive)
{
    // A new board: nothing refers to the pictures of the old ones any more.
    m_previousArchive.reset();
    m_pastArchives.clear();
    m_archive = std::move(archive);
    installStoreHooks();
    followOpenProject();
}

bool Vesk::openProject(const QString &path)
{
    std::unique_ptr<ArchiveManager> read = readProject(path);
    return read && showProject(std::move(read));
}

std::unique_ptr<ArchiveManager> Vesk::readProject(const QString &path)
{
    m_lastError.clear();
    m_lastOpenMissing = false;
    if (m_saving) {
        m_lastError = SaveUnderWay;
        return nullptr;
    }
    if (path.isEmpty()) {
        qWarning() << "Vesk: Project does not exist:" << path;
        m_lastError = QStringLiteral("The file does not exist.");
        m_lastOpenMissing = true;
        return nullptr;
    }
    // Read off the GUI thread, with the event loop running: a project on a
    // share that stopped answering holds that thread, not the window. The
    // open project stays until the new one has been read and shown.
    struct Read
    {
        std::unique_ptr<ArchiveManager> archive;
        bool missing = false;
        QString error;
    };
    auto read = std::make_shared<Read>();
    QThread *here = thread();
    const bool withBoard = m_scene != nullptr;
    QString silent;
    FileWork::Watch watch;
    watch.giveUpWhenQuitting();
    const FileWork::Outcome outcome = FileWork::run(
        [read, path, here, withBoard](FileWork::Progress &progress) {
            progress.setCurrent(path);
            // Checked here: a folder project is created on construction, and
            // a mistyped path must not leave an empty folder behind.
            if (!QFileInfo::exists(path)) {
                progress.commit([&read] { read->missing = true; });
                return;
            }
            progress.advance();
            auto candidate = std::make_unique<ArchiveManager>(cleanAbsolutePath(path));
            const bool ok = withBoard ? candidate->readProject(&progress) : candidate->loadManifest();
            progress.commit([&] {
                read->error = candidate->lastError();
                if (!ok)
                    return;
                candidate->handOver(here);
                read->archive = std::move(candidate);
            });
        },
        watch, &silent);
    if (outcome == FileWork::Outcome::Quitting) {
        m_lastError = QStringLiteral("The program is closing.");
        return nullptr;
    }
    if (outcome == FileWork::Outcome::Busy || outcome == FileWork::Outcome::Cancelled) {
        m_lastError = outcome == FileWork::Outcome::Busy ? FileWork::busyMessage() : Cancelled;
        return nullptr;
    }
    if (outcome == FileWork::Outcome::NoAnswer) {
        qWarning() << "Vesk: Failed to open project, it does not answer:" << path << silent;
        m_lastError = BoardSnapshot::doesNotAnswer(silent.isEmpty() ? path : silent);
        return nullptr;
    }
    if (read->missing) {
        qWarning() << "Vesk: Project does not exist:" << path;
        m_lastError = QStringLiteral("The file does not exist.");
        m_lastOpenMissing = true;
        return nullptr;
    }
    if (!read->archive) {
        qWarning() << "Vesk: Failed to open project:" << path;
        m_lastError = read->error.isEmpty() ? QStringLiteral("The project cannot be read.") : read->error;
        return nullptr;
    }
    read->archive->setParent(this);
    return std::move(read->archive);
}

bool Vesk::showProject(std::unique_ptr<ArchiveManager> read) { return show(std::move(read), nullptr); }

bool Vesk::showProject(std::unique_ptr<ArchiveManager> read, std::function<void()> whenWhole)
{
    return show(std::move(read), &whenWhole);
}

bool Vesk::show(std::unique_ptr<ArchiveManager> read, std::function<void()> *inTurns)
{
    m_lastError.clear();
    if (!read)
        return false;
    if (m_saving) {
        m_lastError = SaveUnderWay;
        return false;
    }
    // What runs once the board is whole waits for the project to be the
    // open one: a small board is whole within its first turn.
    struct Whole
    {
        std::function<void()> then;
        bool adopted = false;
        bool reached = false;
    };
    auto whole = std::make_shared<Whole>();
    bool shown = true;
    if (m_scene && inTurns) {
        whole->then = std::move(*inTurns);
        shown = read->showProject(m_scene, [whole] {
            whole->reached = true;
            if (whole->adopted && whole->then)
                std::exchange(whole->then, {})();
        });
    } else if (m_scene) {
        shown = read->showProject(m_scene);
    } else if (inTurns) {
        whole->then = std::move(*inTurns);
        whole->reached = true;
    }
    if (!shown) {
        qWarning() << "Vesk: Failed to open project:" << projectPathOf(read.get());
        m_lastError = read->lastError();
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("The project cannot be read.");
        return false;
    }
    const QString absolute = projectPathOf(read.get());
    adopt(std::move(read));
    if (m_scene)
        m_scene->setCurrentFilePath(absolute);
    SettingsManager::instance()->addRecentFile(absolute);
    whole->adopted = true;
    if (whole->reached && whole->then)
        std::exchange(whole->then, {})();
    return true;
}

bool Vesk::createProject(const QString &path)
{
    if (path.isEmpty()) {
        qWarning() << "Vesk: No path to create a project at";
        return false;
    }
    const QString absolute = cleanAbsolutePath(path);
    m_lastError.clear();
    if (m_saving) {
        m_lastError = SaveUnderWay;
        return false;
    }
    // Whether the board was opened cut short is known once it is whole.
    if (m_scene)
        m_scene->completeBoard();
    // A board opened cut short is only part of its file: a new project there
    // would be saved over the rest (a Save As that names the board's own
    // file, by another spelling or through a link too).
    QList<CutShortSource> cutShort;
    QList<const ArchiveManager *> sources { m_archive.get(), m_previousArchive.get() };
    for (const std::unique_ptr<ArchiveManager> &past : m_pastArchives)
        sources.append(past.get());
    for (const ArchiveManager *source : std::as_const(sources)) {
        if (source && source->wasOpenedCutShort())
            cutShort.append({ projectPathOf(source), source->loadedFrom() });
    }
    // Nothing is written at the path before the save that puts the board in
    // the new project: an empty project there first would be what a save
    // cut short leaves (a board that opens empty), and a file or folder
    // already there (the project being saved over, the very one open, or a
    // folder chosen for the new project) would be lost to it. A container is
    // written beside its path and renamed into place last. What is there is
    // looked at off the GUI thread: the path may lie on a share that stopped
    // answering.
    struct Made
    {
        std::unique_ptr<ArchiveManager> archive;
        QString cutShortFrom;
    };
    auto made = std::make_shared<Made>();
    QThread *here = thread();
    const QString creator = DeviceIdentity::instance()->deviceId();
    QString silent;
    FileWork::Watch watch;
    const FileWork::Outcome outcome = FileWork::run(
        [made, absolute, cutShort, creator, here](FileWork::Progress &progress) {
            progress.setCurrent(absolute);
            const QString from = cutShortSourceAt(absolute, cutShort);
            progress.advance();
            if (!from.isEmpty()) {
                progress.commit([&] { made->cutShortFrom = from; });
                return;
            }
            auto candidate = std::make_unique<ArchiveManager>(absolute);
            if (!candidate->createProject(creator, false))
                return;
            progress.commit([&] {
                candidate->handOver(here);
                made->archive = std::move(candidate);
            });
        },
        watch, &silent);
    if (outcome == FileWork::Outcome::Busy || outcome == FileWork::Outcome::Cancelled) {
        m_lastError = outcome == FileWork::Outcome::Busy ? FileWork::busyMessage() : Cancelled;
        return false;
    }
    if (outcome == FileWork::Outcome::NoAnswer) {
        m_lastError = BoardSnapshot::doesNotAnswer(silent.isEmpty() ? absolute : silent);
        qWarning() << "Vesk: Failed to create project, it does not answer:" << absolute;
        return false;
    }
    if (!made->cutShortFrom.isEmpty()) {
        m_lastError = ArchiveManager::cutShortRefusal();
        qWarning().noquote() << QStringLiteral("Vesk: Save refused, nothing was written to %1: the board was opened "
                                               "cut short from it (as %2)")
                                    .arg(absolute, made->cutShortFrom);
        return false;
    }
    if (!made->archive) {
        qWarning() << "Vesk: Failed to create project:" << absolute;
        return false;
    }
    made->archive->setParent(this);
    // The board still belongs to the current project, whose working folder
    // may hold the only copy of its pictures (a container's): it stays open
    // until the board has been saved into the new project. A create after a
    // create keeps the project the board came from and drops the other.
    if (!m_previousArchive)
        m_previousArchive = std::move(m_archive);
    m_archive = std::move(made->archive);
    installStoreHooks();
    followOpenProject();
    return true;
}

bool Vesk::saveProject(CanvasScene *scene)
{
    if (!m_archive) {
        qWarning() << "Vesk: No open project to save into";
        return false;
    }
    m_lastError.clear();
    // The save waits for its files with the event loop running: a second
    // save, an open or a create meanwhile would pull the project from under
    // it.
    if (m_saving) {
        m_lastError = SaveUnderWay;
        return false;
    }
    m_saving = true;
    const auto saved = qScopeGuard([this] { m_saving = false; });
    CanvasScene *board = scene ? scene : m_scene.data();
    bool ok = false;
    if (board) {
        // A board still being opened is saved whole (and known cut short or not).
        board->completeBoard();
        ArchiveManager::SaveOptions options;
        const auto offer = [&options](const ArchiveManager *source) {
            options.otherStores.append(source->assetManager());
            if (source->isContainerProject())
                options.otherContainers.append(source->containerPath());
        };
        if (m_previousArchive)
            offer(m_previousArchive.get());
        for (const std::unique_ptr<ArchiveManager> &past : m_pastArchives)
            offer(past.get());
        // Writes the log and the assets, then the manifest (packing a container).
        const QMetaObject::Connection told
            = connect(m_archive.get(), &ArchiveManager::saveProgressed, this, &Vesk::saveProgressed);
        ok = m_archive->saveScene(board, options);
        disconnect(told);
    } else {
        ok = m_archive->saveManifest();
    }

    if (!ok) {
        m_lastError = m_archive->lastError();
        qWarning() << "Vesk: Failed to save project:" << projectPath() << m_lastError;
        if (m_previousArchive && board) {
            // The board was not saved into the new project: it goes on
            // belonging to the one it came from.
            m_archive = std::move(m_previousArchive);
            installStoreHooks();
            followOpenProject();
        }
        return false;
    }
    if (board && m_previousArchive)
        m_pastArchives.push_back(std::move(m_previousArchive));
    const QString path = projectPath();
    if (board)
        board->setCurrentFilePath(path);
    SettingsManager::instance()->addRecentFile(path);
    return true;
}

void Vesk::startNetwork()
{
    if (m_networkStarting || m_network->isListening())
        return;
    DeviceIdentity *identity = DeviceIdentity::instance();
    if (!identity->isUsable() || identity->deviceId() != m_network->deviceId()) {
        qWarning() << "Vesk: No usable device identity, networking stays off";
        return;
    }
    m_networkStarting = true;
    const quint64 run = ++m_networkRun;
    const QByteArray publicKey = identity->publicKey();
    // The store may take its time (or ask the user to unlock it): the
    // program goes on meanwhile.
    SecureStorage::lookupKeyLater(
        identity->keyName(), this, [this, run, publicKey](SecureStorage::KeyState state, const QByteArray &secretKey) {
            if (run != m_networkRun)
                return;
            m_networkStarting = false;
            if (state != SecureStorage::KeyState::Found || !m_network->setKeyPair(secretKey, publicKey)) {
                qWarning() << "Vesk: The device key is not available from the credential store, networking stays off";
                return;
            }
            startListening();
        });
}

void Vesk::startListening()
{
    if (!m_network->start(0)) {
        qWarning() << "Vesk: Failed to start NetworkManager TCP Server";
        m_network->stop(); // wipes the key pair
        return;
    }
    const quint16 port = m_network->serverPort();
    qCDebug(lcVesk) << "Vesk: Network started on port" << port;
    P2PCoordinator *coordinator = P2PCoordinator::instance();
    // Announcements carry the device's proof, signed by the manager's key.
    coordinator->setSigner(m_network->announcementSigner());
    coordinator->start(port);
    disconnect(m_discoveryConnection);
    m_discoveryConnection = connect(coordinator, &P2PCoordinator::peerDiscovered, this, &Vesk::onPeerDiscovered);
    m_connector = std::make_unique<TrustedPeerConnector>(m_network.get(), coordinator, TrustedPeerConnector::Options());
    followOpenProject();
}

void Vesk::followOpenProject()
{
    if (m_connector)
        m_connector->setBoard(m_archive ? m_archive->fileId() : QString());
}

void Vesk::stopNetwork()
{
    ++m_networkRun;
    m_networkStarting = false;
    disconnect(m_discoveryConnection);
    if (m_connector)
        P2PCoordinator::instance()->setSigner({});
    m_connector.reset();
    if (m_network)
        m_network->stop();
}

void Vesk::onPeerDiscovered(const PeerInfo &peer)
{
    // The connector follows the open board's trust list and keeps it in
    // memory: new devices may be announced by the thousand.
    if (!m_archive || !m_connector)
        return;
    if (!m_connector->isTrusted(peer.id)) {
        qCDebug(lcVesk) << "Vesk: Ignoring UNTRUSTED peer:" << peer.name << "(" << peer.id << ")";
        return;
    }
    qCDebug(lcVesk) << "Vesk: Auto-connecting to TRUSTED peer:" << peer.name << "at" << peer.address.toString()
                    << peer.port;
    // Through the connector, which dials it again for its later
    // announcements while it is not connected; the handshake must prove the
    // device.
    m_connector->dial(peer.id, peer.address, peer.port);
}
