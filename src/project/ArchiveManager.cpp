// SPDX-License-Identifier: MIT
#include "project/ArchiveManager.h"

#include "canvas/CanvasScene.h"
#include "platform/Logging.h"
#include "platform/PrivateFolder.h"
#include "project/AssetManager.h"
#include "project/BoardSnapshot.h"
#include "project/ContainerCodec.h"
#include "project/ManifestFile.h"
#include "project/OperationManager.h"
#include "project/ProjectLimits.h"
#include "settings/AtomicFile.h"
#include "settings/DeviceIdentity.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QStandardPaths>
#include <QThread>

#include <utility>

namespace {

// A container project's working folder, in the cache folder (and, made by
// earlier versions, in the temporary folder).
const QString WorkingFolderPrefix = QStringLiteral("Vesk_");
// A working folder made without a lock file is taken as left behind once
// nothing in it has changed for this long.
constexpr qint64 UnlockedFolderAgeSeconds = 24 * 60 * 60;

} // namespace

ArchiveManager::ArchiveManager(const QString &path, QObject *parent)
    : QObject(parent)
    , m_fileTurn(std::make_shared<FileTurn>())
{
    if (!QFileInfo(path).isDir() && path.endsWith(QStringLiteral(".vesk"), Qt::CaseInsensitive)) {
        m_containerPath = path;
        // In the cache folder: a board's pictures unpacked into a temporary
        // folder kept in memory (tmpfs) would cost as much memory.
        m_workingFolder = std::make_unique<PrivateFolder>(PrivateFolder::cacheRoot(), WorkingFolderPrefix);
        m_workingDir = m_workingFolder->path();
    } else {
        m_workingDir = path;
    }
    // An existing folder (another project, or no project at all) gets
    // nothing before something is saved into it.
    const bool existingFolder = !isContainerProject() && QFileInfo(m_workingDir).isDir();
    makeWorkingDir();
    // A container's working copy is backed by the container file: its assets
    // need not reach the disk before the container does.
    // Shared with the save's work, which may outlast this archive when a
    // file does not answer; it goes on the thread it belongs to.
    m_assetManager = std::shared_ptr<AssetManager>(
        new AssetManager(assetsPath(),
            existingFolder ? AssetManager::RootFolder::CreateWhenStoring : AssetManager::RootFolder::Create,
            isContainerProject() ? AssetManager::Durability::Unsynced : AssetManager::Durability::Synced),
        [](AssetManager *store) {
            if (store->thread() == QThread::currentThread())
                delete store;
            else
                store->deleteLater();
        });
    m_operationManager = std::make_unique<OperationManager>(operationsLogPath());
}

// A container project's working folder goes with m_workingFolder, with its lock.
ArchiveManager::~ArchiveManager() = default;

bool ArchiveManager::makeWorkingDir()
{
    if (QFileInfo(m_workingDir).isDir())
        return true;
    if (!isContainerProject())
        return QDir().mkpath(m_workingDir);
    // Made with its lock when the archive was; gone since: made again,
    // held by the same lock, for its owner only.
    QDir().mkpath(QFileInfo(m_workingDir).absolutePath());
    return QDir().mkdir(m_workingDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

int ArchiveManager::removeStaleWorkingFolders(const QString &folder)
{
    if (!folder.isEmpty())
        return PrivateFolder::removeLeftovers(folder, WorkingFolderPrefix, UnlockedFolderAgeSeconds);
    // The cache folder, and the temporary folder where earlier versions
    // kept them.
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QString cache = PrivateFolder::cacheRoot();
    int removed = PrivateFolder::removeLeftovers(cache, WorkingFolderPrefix, UnlockedFolderAgeSeconds);
    if (QDir(temp).canonicalPath() != QDir(cache).canonicalPath())
        removed += PrivateFolder::removeLeftovers(temp, WorkingFolderPrefix, UnlockedFolderAgeSeconds);
    return removed;
}

QString ArchiveManager::manifestPath() const { return m_workingDir + QLatin1Char('/') + ContainerCodec::ManifestName; }

QString ArchiveManager::operationsLogPath() const { return m_workingDir + QLatin1Char('/') + ContainerCodec::LogName; }

QString ArchiveManager::assetsPath() const { return m_workingDir + QLatin1Char('/') + ContainerCodec::AssetsFolder; }

bool ArchiveManager::loadManifest()
{
    m_loadWarnings.clear();
    if (isContainerProject() && !unpack())
        return false;
    return readManifest();
}

bool ArchiveManager::unpack(FileWork::Progress *progress)
{
    QStringList damaged;
    if (!ContainerCodec::unpack(m_containerPath, m_workingDir, UnpackLimits(), progress, &damaged))
        return false;
    m_containerSeen = FileStamp::of(m_containerPath);
    for (const QString &hash : std::as_const(damaged))
        m_assetManager->setDamaged(hash);
    if (!damaged.isEmpty()) {
        // Short enough for the window's notice.
        m_loadWarnings.append(damaged.size() == 1
                ? QStringLiteral("A picture of this board is damaged (its stored bytes have changed); it shows as "
                                 "far as it can be read and is saved as it is.")
                : QStringLiteral("%L1 pictures of this board are damaged (their stored bytes have changed); they "
                                 "show as far as they can be read and are saved as they are.")
                      .arg(damaged.size()));
    }
    return true;
}

bool ArchiveManager::readManifest()
{
    if (!ManifestFile::read(manifestPath(), &m_metadata))
        return false;
    if (m_metadata.version > ProjectMetadata::CurrentVersion) {
        qWarning() << "ArchiveManager: The manifest's version" << m_metadata.version
                   << "is newer than this program knows; the board may not be read completely:"
                   << (isContainerProject() ? m_containerPath : m_workingDir);
        m_loadWarnings.append(QStringLiteral("This board was saved by a newer version of Vesk and may not be read "
                                             "completely."));
    }
    return true;
}

ArchiveManager::FileStamp ArchiveManager::FileStamp::of(const QString &path)
{
    FileStamp stamp;
    const QFileInfo info(path);
    if (!info.isFile())
        return stamp;
    stamp.size = info.size();
    stamp.modified = info.lastModified();
    stamp.changed = info.fileTime(QFileDevice::FileMetadataChangeTime);
    return stamp;
}

bool ArchiveManager::FileStamp::operator==(const FileStamp &other) const
{
    return size == other.size && modified == other.modified && changed == other.changed;
}

bool ArchiveManager::saveManifest()
{
    m_lastError.clear();
    m_metadata.touch();
    if (!ManifestFile::write(manifestPath(), m_metadata, &m_lastError))
        return false;
    if (!isContainerProject())
        return true;
    if (!packContainer(m_workingDir, m_containerPath, &m_lastError))
        return false;
    m_containerSeen = FileStamp::of(m_containerPath);
    return true;
}

bool ArchiveManager::createProject() { return createProject(DeviceIdentity::instance()->deviceId()); }

bool ArchiveManager::createProject(const QString &creatorDeviceId, bool writeFiles)
{
    if (!makeWorkingDir() || (writeFiles && !QDir().mkpath(assetsPath())))
        return false;
    m_metadata.initializeNew(creatorDeviceId);
    return writeFiles ? saveManifest() : true;
}

bool ArchiveManager::unpackContainer(const QString &containerPath, const QString &outputDir)
{
    return ContainerCodec::unpack(containerPath, outputDir);
}

bool ArchiveManager::unpackContainer(const QString &containerPath, const QString &outputDir, const UnpackLimits &limits)
{
    return ContainerCodec::unpack(containerPath, outputDir, limits);
}

bool ArchiveManager::packContainer(
    const QString &sourceDir, const QString &containerPath, QString *error, FileWork::Progress *progress)
{
    return ContainerCodec::pack(sourceDir, containerPath, error, progress);
}

void ArchiveManager::installStoreHooks(CanvasScene *scene) const
{
    // Guarded: the scene may outlive this archive (the core replaces archives
    // on every open and create), and then the hooks find nothing.
    const QPointer<AssetManager> store(m_assetManager.get());
    scene->setAssetPathResolver([store](const QString &hash) { return store ? store->assetPath(hash) : QString(); });
    scene->setPixmapProvider([store](const QString &hash) { return store ? store->cachedPixmap(hash) : QPixmap(); });
    scene->setPixmapCacheWriter([store](const QString &hash, const QPixmap &pixmap) {
        if (store)
            store->cachePixmap(hash, pixmap);
    });
}

bool ArchiveManager::loadScene(CanvasScene *scene)
{
    if (!scene)
        return false;
    return readProject() && showProject(scene);
}

bool ArchiveManager::readProject(FileWork::Progress *progress)
{
    qCDebug(lcVesk) << "[LOAD] Beginning scene load...";
    m_loadWarnings.clear();
    m_lastError.clear();
    m_forecast.clear();
    m_parsedLog.reset();
    const QString project = isContainerProject() ? m_containerPath : m_workingDir;
    if (progress)
        progress->setCurrent(project);
    // Taken before the file is read: what is read is that file.
    m_loadedFrom = FileIdentity::of(project);
    if (isContainerProject()) {
        qCDebug(lcVesk) << "[LOAD] Unpacking container:" << m_containerPath;
        if (!unpack(progress)) {
            qWarning() << "[LOAD] Unpack FAILED";
            m_lastError = QFileInfo(m_containerPath).isReadable()
                ? QStringLiteral("The file is damaged or is not a Vesk board.")
                : QStringLiteral("The file cannot be read (no permission to read it).");
            return false;
        }
    }
    // The container was unpacked just above: read the manifest without
    // unpacking it a second time.
    qCDebug(lcVesk) << "[LOAD] Opening manifest...";
    if (!readManifest()) {
        qWarning() << "[LOAD] Manifest open FAILED";
        m_lastError = QStringLiteral("Its manifest is missing or damaged.");
        return false;
    }
    // The log is read and parsed here, before the board is touched: a
    // folder project's lies in its folder, maybe on a share, and the records
    // of a big board take a while to parse, so the replay on the GUI thread
    // reads and parses nothing.
    if (progress)
        progress->setCurrent(operationsLogPath());
    m_parsedLog = OperationManager::parseLog(operationsLogPath(), progress);
    if (!m_parsedLog) {
        qWarning() << "[LOAD] Operation log open FAILED:" << operationsLogPath();
        m_lastError = QStringLiteral("Its list of changes (the operation log) cannot be read.");
        return false;
    }
    m_forecast = BoardSnapshot::forecastPictures(*m_parsedLog, *m_assetManager, progress);
    return true;
}

bool ArchiveManager::showProject(CanvasScene *scene)
{
    if (!scene)
        return false;
    qCDebug(lcVesk) << "[LOAD] Replaying operation log...";
    // The hooks are installed only once the log is open, right before the
    // board is cleared: a failed load leaves the scene's hooks as they were.
    const auto bindHooks = [this, scene] { installStoreHooks(scene); };
    // Parsed on the reading thread; a second show of the same read parses
    // the log again here.
    std::optional<OperationManager::ParsedLog> parsed = std::exchange(m_parsedLog, std::nullopt);
    if (!parsed)
        parsed = OperationManager::parseLog(operationsLogPath());
    const bool replayed = parsed
        && BoardSnapshot::restore(
            scene, m_operationManager.get(), std::move(*parsed), m_forecast, bindHooks, m_metadata.lastThreadIndex);
    m_forecast.clear();
    if (!replayed) {
        qWarning() << "[LOAD] Operation log open FAILED:" << operationsLogPath();
        m_lastError = QStringLiteral("Its list of changes (the operation log) cannot be read.");
        return false;
    }
    warnIfCutShort();
    return true;
}

bool ArchiveManager::showProject(CanvasScene *scene, std::function<void()> whenWhole)
{
    if (!scene)
        return false;
    qCDebug(lcVesk) << "[LOAD] Replaying operation log in turns...";
    const auto bindHooks = [this, scene] { installStoreHooks(scene); };
    std::optional<OperationManager::ParsedLog> parsed = std::exchange(m_parsedLog, std::nullopt);
    if (!parsed)
        parsed = OperationManager::parseLog(operationsLogPath());
    if (!parsed) {
        qWarning() << "[LOAD] Operation log open FAILED:" << operationsLogPath();
        m_lastError = QStringLiteral("Its list of changes (the operation log) cannot be read.");
        return false;
    }
    const QHash<QString, QSize> forecast = std::exchange(m_forecast, {});
    QPointer<ArchiveManager> self(this);
    BoardSnapshot::restoreInTurns(scene, m_operationManager.get(), std::move(*parsed), forecast, bindHooks,
        m_metadata.lastThreadIndex, [self, whenWhole = std::move(whenWhole)] {
            if (!self)
                return;
            self->warnIfCutShort();
            if (whenWhole)
                whenWhole();
        });
    return true;
}

void ArchiveManager::warnIfCutShort()
{
    if (!m_operationManager->wasCutShort())
        return;
    // Short enough for the window's notice.
    m_loadWarnings.append(
        QStringLiteral("This board was cut short: Vesk opens at most %L1 items, %L2 notes and %L3 records.")
            .arg(ProjectLimits::MaxItemCount)
            .arg(ProjectLimits::MaxNoteCount)
            .arg(ProjectLimits::MaxRecordCount));
}

void ArchiveManager::handOver(QThread *thread)
{
    moveToThread(thread);
    m_assetManager->moveToThread(thread);
    m_operationManager->moveToThread(thread);
}

bool ArchiveManager::saveScene(CanvasScene *scene) { return saveScene(scene, SaveOptions()); }

bool ArchiveManager::wasOpenedCutShort() const { return m_operationManager->wasCutShort(); }

QString ArchiveManager::cutShortRefusal()
{
    // Without a full stop: the window's message goes on after it.
    return QStringLiteral("This board was opened cut short, and saving it here would lose what could not be "
                          "opened; save it under a new name");
}

// The state of one project file before a save, to put back when the save
// fails: its bytes, or that it did not exist.
struct ArchiveManager::FileBefore
{
    explicit FileBefore(const QString &path)
        : path(path)
        , existed(QFileInfo(path).isFile())
    {
        QFile file(path);
        if (existed && file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }

    void restore() const
    {
        if (!existed) {
            QFile::remove(path);
            return;
        }
        QString error;
        if (!AtomicFile::write(path, bytes, &error))
            qWarning() << "ArchiveManager: Failed to put back" << path << error;
    }

    QString path;
    bool existed;
    QByteArray bytes;
};

// Whose turn it is to work on the project's files: a save that was given up
// keeps it until it returns, and tells which file it waits for.
struct ArchiveManager::FileTurn
{
    QSemaphore free { 1 };

    QString heldBy() const
    {
        QMutexLocker lock(&mutex);
        return file;
    }
    void setHeldBy(const QString &what)
    {
        QMutexLocker lock(&mutex);
        file = what;
    }

private:
    mutable QMutex mutex;
    QString file;
};

// One save's file work and what it came to, shared by the GUI thread and
// the threads the work runs on (FileWork): the work may outlast the archive.
struct ArchiveManager::SaveWork
{
    enum class Result { Failed, Refused, AlreadySaved, FilesStored, Saved };

    SaveWork(BoardSnapshot &&taken)
        : snapshot(std::move(taken))
    {
    }

    BoardSnapshot snapshot;
    std::shared_ptr<AssetManager> store;
    // One save's file work at a time in a project: a save given up may still
    // be busy when the next one starts.
    std::shared_ptr<FileTurn> turn;
    bool holdsTurn = false;
    bool container = false;
    QString project;
    QString workingDir;
    QString containerPath;
    QString logPath;
    QString manifestPath;
    qint64 maxEntry = 0;
    // The record to write, and the project as it was last seen.
    ProjectMetadata metadata;
    ProjectMetadata savedMetadata;
    FileStamp containerSeen;

    Result result = Result::Failed;
    QString what;
    QString error;
    QStringList written;
    std::unique_ptr<FileBefore> logBefore;
    std::unique_ptr<FileBefore> manifestBefore;
    FileStamp newSeen;

    void endTurn()
    {
        if (holdsTurn)
            turn->free.release();
        holdsTurn = false;
    }

    // Takes back whatever this save wrote, and ends its turn.
    void fail(const char *failed)
    {
        for (const QString &hash : std::as_const(written))
            store->removeAsset(hash);
        written.clear();
        if (logBefore)
            logBefore->restore();
        if (manifestBefore)
            manifestBefore->restore();
        what = QString::fromLatin1(failed);
        result = Result::Failed;
        endTurn();
    }
};

bool ArchiveManager::isSavedAlready(const SaveWork &work, FileWork::Progress *progress)
{
    if (work.snapshot.needsStoring())
        return false;
    // A container that was replaced or removed since holds another board.
    if (work.container && !(FileStamp::of(work.containerPath) == work.containerSeen))
        return false;
    if (!QFileInfo(work.manifestPath).isFile() || !QFileInfo(work.logPath).isFile())
        return false;
    ProjectMetadata saved;
    if (!ManifestFile::read(work.manifestPath, &saved))
        return false;
    ProjectMetadata next = work.metadata;
    next.modifiedAt = saved.modifiedAt;
    if (next != saved)
        return false;
    QFile log(work.logPath);
    if (!log.open(QIODevice::ReadOnly))
        return false;
    const QByteArray lines = log.readAll();
    const FileWork::Computing computing(progress);
    return work.snapshot.sameRecordsAs(lines);
}

void ArchiveManager::storeFiles(SaveWork &work, FileWork::Progress &progress)
{
    // Waits for a save given up before, still busy with the project's files:
    // without progress, so that this one is given up too while that lasts,
    // naming the file that one waits for.
    progress.setCurrent(work.turn->heldBy());
    work.turn->free.acquire();
    work.holdsTurn = true;
    work.turn->setHeldBy(work.project);
    progress.setCurrent(work.project);
    if (progress.isAbandoned())
        return work.fail("the save was given up");
    progress.advance();
    work.snapshot.checkFiles(*work.store, &progress);
    if (progress.isAbandoned())
        return work.fail("the save was given up");
    if (!work.snapshot.isComplete()) {
        work.result = SaveWork::Result::Refused;
        return work.endTurn();
    }
    if (isSavedAlready(work, &progress)) {
        work.result = SaveWork::Result::AlreadySaved;
        return work.endTurn();
    }
    if (!work.snapshot.storeFiles(work.store.get(), &work.written, &work.error, &progress))
        return work.fail("an asset could not be stored");
    if (progress.isAbandoned())
        return work.fail("the save was given up");
    work.result = SaveWork::Result::FilesStored;
}

void ArchiveManager::writeProject(SaveWork &work, FileWork::Progress &progress)
{
    if (progress.isAbandoned())
        return work.fail("the save was given up");
    if (!work.snapshot.storePictures(work.store.get(), &work.written, &work.error))
        return work.fail("an asset could not be stored");
    QByteArray lines;
    {
        const FileWork::Computing computing(&progress);
        lines = work.snapshot.logLines();
    }
    if (work.maxEntry > 0 && lines.size() > work.maxEntry) {
        qWarning() << "ArchiveManager: The board's log is larger than a container entry may be (" << lines.size()
                   << "bytes, at most" << work.maxEntry << ")";
        work.error = QStringLiteral("the board's log is larger than a container entry may be");
        return work.fail("the log is too large");
    }
    progress.setCurrent(work.logPath);
    work.logBefore = std::make_unique<FileBefore>(work.logPath);
    work.manifestBefore = std::make_unique<FileBefore>(work.manifestPath);
    progress.advance();
    if (progress.isAbandoned())
        return work.fail("the save was given up");
    if (!OperationManager::writeLogFile(work.logPath, lines, &work.error, &progress))
        return work.fail("the operation log could not be written");
    progress.setCurrent(work.manifestPath);
    work.metadata.touch();
    // A folder project's manifest, written last, puts the save in place:
    // from then on the save is not given up.
    bool manifestWritten = false;
    if (!work.container) {
        if (!progress.commit([&work, &manifestWritten] {
                manifestWritten = ManifestFile::write(work.manifestPath, work.metadata, &work.error);
            }))
            return work.fail("the save was given up");
    } else {
        manifestWritten = ManifestFile::write(work.manifestPath, work.metadata, &work.error);
    }
    if (!manifestWritten)
        return work.fail("the manifest or the container could not be written");
    progress.advance();
    if (work.container) {
        // The container is put in place last, and not at all once the save
        // was given up: it holds the whole board or what it held before.
        progress.setCurrent(work.containerPath);
        if (!packContainer(work.workingDir, work.containerPath, &work.error, &progress))
            return work.fail("the manifest or the container could not be written");
        work.newSeen = FileStamp::of(work.containerPath);
    }
    work.result = SaveWork::Result::Saved;
    work.endTurn();
}

bool ArchiveManager::saveScene(CanvasScene *scene, const SaveOptions &options)
{
    m_lastError.clear();
    m_leftOut.clear();
    if (!scene)
        return false;
    const QString project = isContainerProject() ? m_containerPath : m_workingDir;
    // A board opened cut short is only part of what the project holds:
    // saved over it, the rest would be gone. It can go to a new project.
    if (wasOpenedCutShort()) {
        m_lastError = cutShortRefusal();
        qWarning().noquote() << QStringLiteral("ArchiveManager: Save refused, nothing was written to %1: the board "
                                               "was opened cut short")
                                    .arg(project);
        return false;
    }
    // What the next open refuses, this save does not write.
    const ProjectLimits limits;
    const qint64 maxEntry = isContainerProject() ? limits.maxEntrySize : 0;

    BoardSnapshot::Sources sources;
    sources.stores = options.otherStores;
    if (isContainerProject())
        sources.containers.append(m_containerPath);
    sources.containers += options.otherContainers;
    BoardSnapshot snapshot = BoardSnapshot::take(scene, *m_assetManager, sources, maxEntry);
    m_leftOut = snapshot.leftOut();
    if (!snapshot.isComplete())
        return refuse(snapshot, project);
    // A board larger than an open reads whole would come back cut short.
    if (snapshot.itemRecordCount() > ProjectLimits::MaxItemCount
        || snapshot.noteRecordCount() > ProjectLimits::MaxNoteCount
        || snapshot.recordCount() > ProjectLimits::MaxRecordCount) {
        m_lastError = QStringLiteral("The board holds more than a Vesk board may (%L1 items and comments, %L2 of them "
                                     "notes, %L3 records; at most %L4, %L5 and %L6), so it would not open whole. "
                                     "Remove some items and save again")
                          .arg(snapshot.itemRecordCount())
                          .arg(snapshot.noteRecordCount())
                          .arg(snapshot.recordCount())
                          .arg(ProjectLimits::MaxItemCount)
                          .arg(ProjectLimits::MaxNoteCount)
                          .arg(ProjectLimits::MaxRecordCount);
        qWarning().noquote() << QStringLiteral("ArchiveManager: Save refused, nothing was written to %1: the board "
                                               "needs %2 records, %3 of them items and %4 notes (at most %5 records, "
                                               "%6 items, %7 notes)")
                                    .arg(project)
                                    .arg(snapshot.recordCount())
                                    .arg(snapshot.itemRecordCount())
                                    .arg(snapshot.noteRecordCount())
                                    .arg(ProjectLimits::MaxRecordCount)
                                    .arg(ProjectLimits::MaxItemCount)
                                    .arg(ProjectLimits::MaxNoteCount);
        return false;
    }

    // From here on the save waits for files with the event loop running:
    // the board may change meanwhile, and what is saved is the snapshot. The
    // board counts as saved from the snapshot on; an edit made while the
    // save waits marks it again, and a save that fails marks it as it was.
    const QPointer<CanvasScene> board(scene);
    const bool wasModified = scene->isModified();
    scene->setModified(false);
    const bool saved = writeSnapshot(std::move(snapshot), project, maxEntry);
    if (!saved && board && wasModified)
        board->setModified(true);
    return saved;
}

bool ArchiveManager::refuse(const BoardSnapshot &snapshot, const QString &project)
{
    m_lastError = QStringLiteral("%1 cannot be saved: %2")
                      .arg(snapshot.refused().size() == 1 ? QStringLiteral("1 item")
                                                          : QStringLiteral("%1 items").arg(snapshot.refused().size()))
                      .arg(snapshot.refused().join(QStringLiteral(", ")));
    qWarning().noquote() << QStringLiteral("ArchiveManager: Save refused, nothing was written to %1: %2 cannot be "
                                           "saved (%3)")
                                .arg(project)
                                .arg(snapshot.refused().size())
                                .arg(snapshot.refused().join(QStringLiteral(", ")));
    return false;
}

bool ArchiveManager::writeSnapshot(BoardSnapshot &&snapshot, const QString &project, qint64 maxEntry)
{
    auto work = std::make_shared<SaveWork>(std::move(snapshot));
    work->store = m_assetManager;
    work->turn = m_fileTurn;
    work->container = isContainerProject();
    work->project = project;
    work->workingDir = m_workingDir;
    work->containerPath = m_containerPath;
    work->logPath = operationsLogPath();
    work->manifestPath = manifestPath();
    work->maxEntry = maxEntry;
    work->metadata = m_metadata;
    if (work->snapshot.lastThreadIndex() >= 0)
        work->metadata.lastThreadIndex = work->snapshot.lastThreadIndex();
    work->containerSeen = m_containerSeen;

    // One bound for the whole save, across its two runs.
    FileWork::Watch watch;
    watch.onProgress = [this](qint64 bytes) { Q_EMIT saveProgressed(bytes); };
    QString silent;
    const auto gaveUp = [&] {
        const QString file = silent.isEmpty() ? project : silent;
        // The save left behind holds the project's files while it waits.
        m_fileTurn->setHeldBy(file);
        m_lastError = BoardSnapshot::doesNotAnswer(file);
        qWarning() << "ArchiveManager: Save FAILED, a file does not answer; the previous project files are kept:"
                   << project << file;
        return false;
    };
    const auto notWaited = [&](FileWork::Outcome outcome) {
        m_lastError
            = outcome == FileWork::Outcome::Busy ? FileWork::busyMessage() : QStringLiteral("The save was cancelled");
        qWarning() << "ArchiveManager: Save FAILED (" << m_lastError
                   << "), the previous project files are kept:" << project;
        return false;
    };
    FileWork::Outcome outcome
        = FileWork::run([work](FileWork::Progress &progress) { storeFiles(*work, progress); }, watch, &silent);
    if (outcome == FileWork::Outcome::NoAnswer)
        return gaveUp();
    if (outcome != FileWork::Outcome::Done)
        return notWaited(outcome);
    switch (work->result) {
    case SaveWork::Result::Refused:
        return refuse(work->snapshot, project);
    case SaveWork::Result::AlreadySaved:
        qCDebug(lcVesk) << "ArchiveManager: The board has not changed since it was saved, nothing to write:" << project;
        work->snapshot.settle();
        return true;
    case SaveWork::Result::FilesStored:
        break;
    default:
        return failed(*work);
    }
    // The pictures no file holds are taken as shown now, on this thread.
    work->snapshot.takePictures();
    // Once the new files are being put in place the work is not given up:
    // it ends as saved, or failed with the previous files kept.
    outcome = FileWork::run([work](FileWork::Progress &progress) { writeProject(*work, progress); }, watch, &silent);
    if (outcome == FileWork::Outcome::NoAnswer)
        return gaveUp();
    if (outcome != FileWork::Outcome::Done)
        return notWaited(outcome);
    if (work->result != SaveWork::Result::Saved)
        return failed(*work);
    m_metadata = work->metadata;
    if (work->container)
        m_containerSeen = work->newSeen;
    m_operationManager->forgetApplied();
    work->snapshot.settle();
    return true;
}

bool ArchiveManager::failed(const SaveWork &work)
{
    m_lastError = work.error.isEmpty() ? work.what : work.error;
    qWarning() << "ArchiveManager: Save FAILED (" << work.what
               << "), the previous project files are kept:" << work.project << work.error;
    return false;
}
