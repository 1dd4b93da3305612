// SPDX-License-Identifier: MIT
#include "project/ArchiveManager.h"

#include "canvas/CanvasScene.h"
#include "platform/Logging.h"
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
#include <QLockFile>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <unistd.h>

namespace {

// A container project's working folder in the temporary folder, and its lock.
const QString WorkingFolderPrefix = QStringLiteral("/Vesk_");
const QString LockSuffix = QStringLiteral(".lock");
// A working folder made without a lock file is taken as left behind once
// nothing in it has changed for this long.
constexpr qint64 UnlockedFolderAgeSeconds = 24 * 60 * 60;

} // namespace

ArchiveManager::ArchiveManager(const QString &path, QObject *parent)
    : QObject(parent)
{
    if (!QFileInfo(path).isDir() && path.endsWith(QStringLiteral(".vesk"), Qt::CaseInsensitive)) {
        m_containerPath = path;
        m_workingDir = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/Vesk_")
            + QUuid::createUuid().toString(QUuid::WithBraces);
    } else {
        m_workingDir = path;
    }
    // An existing folder (another project, or no project at all) gets
    // nothing before something is saved into it.
    const bool existingFolder = !isContainerProject() && QFileInfo(m_workingDir).isDir();
    makeWorkingDir();
    // A container's working copy is backed by the container file: its assets
    // need not reach the disk before the container does.
    m_assetManager = std::make_unique<AssetManager>(assetsPath(),
        existingFolder ? AssetManager::RootFolder::CreateWhenStoring : AssetManager::RootFolder::Create,
        isContainerProject() ? AssetManager::Durability::Unsynced : AssetManager::Durability::Synced);
    m_operationManager = std::make_unique<OperationManager>(operationsLogPath());
}

ArchiveManager::~ArchiveManager()
{
    if (isContainerProject() && !m_workingDir.isEmpty())
        QDir(m_workingDir).removeRecursively();
    // Only once the folder is gone: unlocking removes the lock file.
    m_workingLock.reset();
}

bool ArchiveManager::makeWorkingDir()
{
    if (QFileInfo(m_workingDir).isDir())
        return true;
    if (!isContainerProject())
        return QDir().mkpath(m_workingDir);
    QDir().mkpath(QFileInfo(m_workingDir).absolutePath());
    // The lock comes first, so that another instance never finds the folder
    // of a running one without its lock.
    if (!m_workingLock) {
        m_workingLock = std::make_unique<QLockFile>(m_workingDir + LockSuffix);
        m_workingLock->setStaleLockTime(0);
        if (!m_workingLock->tryLock(0))
            qWarning() << "ArchiveManager: Failed to lock working folder:" << m_workingDir;
    }
    // The unpacked board is the user's private data: only its owner may read it.
    return QDir().mkdir(m_workingDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

int ArchiveManager::removeStaleWorkingFolders(const QString &folder)
{
    const QString root = folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::TempLocation) : folder;
    static const QRegularExpression workingName(
        QStringLiteral("^Vesk_\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}(\\.lock)?$"));
    const QFileInfoList found = QDir(root).entryInfoList({ QStringLiteral("Vesk_{*") },
        QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    const QDateTime unlockedCutoff = QDateTime::currentDateTime().addSecs(-UnlockedFolderAgeSeconds);
    int removed = 0;
    for (const QFileInfo &entry : found) {
        const QRegularExpressionMatch match = workingName.match(entry.fileName());
        // Only our own folders, and never through a link to somewhere else.
        if (!match.hasMatch() || entry.isSymLink() || entry.ownerId() != uint(::getuid()))
            continue;
        const bool isLock = match.capturedLength(1) > 0;
        if (isLock ? !entry.isFile() : !entry.isDir())
            continue;
        const QString workingFolder = isLock ? entry.filePath().chopped(LockSuffix.size()) : entry.filePath();
        const QFileInfo folderInfo(workingFolder);
        if (isLock && folderInfo.exists())
            continue; // dealt with through its folder
        if (!isLock && !QFileInfo::exists(workingFolder + LockSuffix) && folderInfo.lastModified() > unlockedCutoff)
            continue;
        // Held by a running instance (this one included): not ours to remove.
        QLockFile lock(workingFolder + LockSuffix);
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        if (!isLock) {
            qCDebug(lcVesk) << "ArchiveManager: Removing working folder left behind:" << workingFolder;
            if (QDir(workingFolder).removeRecursively())
                ++removed;
        }
        lock.unlock();
    }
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

bool ArchiveManager::unpack()
{
    if (!unpackContainer(m_containerPath, m_workingDir))
        return false;
    m_containerSeen = FileStamp::of(m_containerPath);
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

bool ArchiveManager::packContainer(const QString &sourceDir, const QString &containerPath, QString *error)
{
    return ContainerCodec::pack(sourceDir, containerPath, error);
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
    qCDebug(lcVesk) << "[LOAD] Beginning scene load...";
    m_loadWarnings.clear();
    m_lastError.clear();
    // Taken before the file is read: what is read is that file.
    m_loadedFrom = FileIdentity::of(isContainerProject() ? m_containerPath : m_workingDir);
    if (isContainerProject()) {
        qCDebug(lcVesk) << "[LOAD] Unpacking container:" << m_containerPath;
        if (!unpack()) {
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
    qCDebug(lcVesk) << "[LOAD] Replaying operation log...";
    // The hooks are installed only once the log is open, right before the
    // board is cleared: a failed load leaves the scene's hooks as they were.
    const auto bindHooks = [this, scene] { installStoreHooks(scene); };
    if (!BoardSnapshot::restore(
            scene, m_operationManager.get(), *m_assetManager, bindHooks, m_metadata.lastThreadIndex)) {
        qWarning() << "[LOAD] Operation log open FAILED:" << operationsLogPath();
        m_lastError = QStringLiteral("Its list of changes (the operation log) cannot be read.");
        return false;
    }
    if (m_operationManager->wasCutShort()) {
        // Short enough for the window's notice.
        m_loadWarnings.append(
            QStringLiteral("This board was cut short: Vesk opens at most %L1 items, %L2 notes and %L3 records.")
                .arg(ProjectLimits::MaxItemCount)
                .arg(ProjectLimits::MaxNoteCount)
                .arg(ProjectLimits::MaxRecordCount));
    }
    return true;
}

bool ArchiveManager::saveScene(CanvasScene *scene) { return saveScene(scene, SaveOptions()); }

bool ArchiveManager::wasOpenedCutShort() const { return m_operationManager->wasCutShort(); }

QString ArchiveManager::cutShortRefusal()
{
    // Without a full stop: the window's message goes on after it.
    return QStringLiteral("This board was opened cut short, and saving it here would lose what could not be "
                          "opened; save it under a new name");
}

namespace {

// The state of one project file before a save, to put back when the save
// fails: its bytes, or that it did not exist.
struct FileBefore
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

} // namespace

bool ArchiveManager::isSavedAlready(const BoardSnapshot &snapshot) const
{
    if (snapshot.needsStoring())
        return false;
    // A container that was replaced or removed since holds another board.
    if (isContainerProject() && !(FileStamp::of(m_containerPath) == m_containerSeen))
        return false;
    if (!QFileInfo(manifestPath()).isFile() || !QFileInfo(operationsLogPath()).isFile())
        return false;
    ProjectMetadata saved;
    if (!ManifestFile::read(manifestPath(), &saved))
        return false;
    ProjectMetadata next = m_metadata;
    if (snapshot.lastThreadIndex() >= 0)
        next.lastThreadIndex = snapshot.lastThreadIndex();
    next.modifiedAt = saved.modifiedAt;
    if (next != saved)
        return false;
    QFile log(operationsLogPath());
    return log.open(QIODevice::ReadOnly) && snapshot.sameRecordsAs(log.readAll());
}

bool ArchiveManager::saveScene(CanvasScene *scene, const SaveOptions &options)
{
    m_lastError.clear();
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
    if (!snapshot.isComplete()) {
        m_lastError
            = QStringLiteral("%1 cannot be saved: %2")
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
    if (isSavedAlready(snapshot)) {
        qCDebug(lcVesk) << "ArchiveManager: The board has not changed since it was saved, nothing to write:" << project;
        snapshot.settle();
        return true;
    }

    const FileBefore logBefore(operationsLogPath());
    const FileBefore manifestBefore(manifestPath());
    const ProjectMetadata metadataBefore = m_metadata;
    QStringList written;
    bool wroteFiles = false;
    QString error;
    const auto failed = [&](const char *what) {
        for (const QString &hash : std::as_const(written))
            m_assetManager->removeAsset(hash);
        if (wroteFiles) {
            logBefore.restore();
            manifestBefore.restore();
        }
        m_metadata = metadataBefore;
        m_lastError = error.isEmpty() ? QString::fromLatin1(what) : error;
        qWarning() << "ArchiveManager: Save FAILED (" << what << "), the previous project files are kept:" << project
                   << error;
        return false;
    };

    if (!snapshot.storeAssets(m_assetManager.get(), &written, &error))
        return failed("an asset could not be stored");
    const QByteArray lines = snapshot.logLines();
    if (maxEntry > 0 && lines.size() > maxEntry) {
        qWarning() << "ArchiveManager: The board's log is larger than a container entry may be (" << lines.size()
                   << "bytes, at most" << maxEntry << ")";
        error = QStringLiteral("the board's log is larger than a container entry may be");
        return failed("the log is too large");
    }
    wroteFiles = true;
    if (!m_operationManager->writeSnapshot(lines, &error))
        return failed("the operation log could not be written");
    if (snapshot.lastThreadIndex() >= 0)
        m_metadata.lastThreadIndex = snapshot.lastThreadIndex();
    if (!saveManifest()) {
        error = m_lastError;
        return failed("the manifest or the container could not be written");
    }
    snapshot.settle();
    return true;
}
