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
#include <QPointer>
#include <QStandardPaths>
#include <QUuid>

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
    m_assetManager = std::make_unique<AssetManager>(
        assetsPath(), existingFolder ? AssetManager::RootFolder::CreateWhenStoring : AssetManager::RootFolder::Create);
    m_operationManager = std::make_unique<OperationManager>(operationsLogPath());
}

ArchiveManager::~ArchiveManager()
{
    if (isContainerProject() && !m_workingDir.isEmpty())
        QDir(m_workingDir).removeRecursively();
}

bool ArchiveManager::makeWorkingDir() const
{
    if (QFileInfo(m_workingDir).isDir())
        return true;
    if (!isContainerProject())
        return QDir().mkpath(m_workingDir);
    // The unpacked board is the user's private data: only its owner may read it.
    QDir().mkpath(QFileInfo(m_workingDir).absolutePath());
    return QDir().mkdir(m_workingDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString ArchiveManager::manifestPath() const { return m_workingDir + QLatin1Char('/') + ContainerCodec::ManifestName; }

QString ArchiveManager::operationsLogPath() const { return m_workingDir + QLatin1Char('/') + ContainerCodec::LogName; }

QString ArchiveManager::assetsPath() const { return m_workingDir + QLatin1Char('/') + ContainerCodec::AssetsFolder; }

bool ArchiveManager::loadManifest()
{
    if (isContainerProject() && !unpackContainer(m_containerPath, m_workingDir))
        return false;
    return readManifest();
}

bool ArchiveManager::readManifest() { return ManifestFile::read(manifestPath(), &m_metadata); }

bool ArchiveManager::writeManifestFile()
{
    m_metadata.touch();
    return ManifestFile::write(manifestPath(), m_metadata);
}

bool ArchiveManager::saveManifest()
{
    if (!writeManifestFile())
        return false;
    if (!isContainerProject())
        return true;
    return packContainer(m_workingDir, m_containerPath);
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

bool ArchiveManager::packContainer(const QString &sourceDir, const QString &containerPath)
{
    return ContainerCodec::pack(sourceDir, containerPath);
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
    if (isContainerProject()) {
        qCDebug(lcVesk) << "[LOAD] Unpacking container:" << m_containerPath;
        if (!unpackContainer(m_containerPath, m_workingDir)) {
            qWarning() << "[LOAD] Unpack FAILED";
            return false;
        }
    }
    // The container was unpacked just above: read the manifest without
    // unpacking it a second time.
    qCDebug(lcVesk) << "[LOAD] Opening manifest...";
    if (!readManifest()) {
        qWarning() << "[LOAD] Manifest open FAILED";
        return false;
    }
    qCDebug(lcVesk) << "[LOAD] Replaying operation log...";
    // The hooks are installed only once the log is open, right before the
    // board is cleared: a failed load leaves the scene's hooks as they were.
    const auto bindHooks = [this, scene] { installStoreHooks(scene); };
    if (!BoardSnapshot::restore(scene, m_operationManager.get(), bindHooks, m_metadata.lastThreadIndex)) {
        qWarning() << "[LOAD] Operation log open FAILED:" << operationsLogPath();
        return false;
    }
    return true;
}

bool ArchiveManager::saveScene(CanvasScene *scene) { return saveScene(scene, SaveOptions()); }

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

bool ArchiveManager::saveScene(CanvasScene *scene, const SaveOptions &options)
{
    if (!scene)
        return false;
    const QString project = isContainerProject() ? m_containerPath : m_workingDir;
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
        qWarning().noquote() << QStringLiteral("ArchiveManager: Save refused, nothing was written to %1: %2 cannot be "
                                               "saved (%3)")
                                    .arg(project)
                                    .arg(snapshot.refused().size())
                                    .arg(snapshot.refused().join(QStringLiteral(", ")));
        return false;
    }

    const FileBefore logBefore(operationsLogPath());
    const FileBefore manifestBefore(manifestPath());
    const ProjectMetadata metadataBefore = m_metadata;
    QStringList written;
    bool wroteFiles = false;
    const auto failed = [&](const char *what) {
        for (const QString &hash : std::as_const(written))
            m_assetManager->removeAsset(hash);
        if (wroteFiles) {
            logBefore.restore();
            manifestBefore.restore();
        }
        m_metadata = metadataBefore;
        qWarning() << "ArchiveManager: Save FAILED (" << what << "), the previous project files are kept:" << project;
        return false;
    };

    if (!snapshot.storeAssets(m_assetManager.get(), &written))
        return failed("an asset could not be stored");
    const QByteArray lines = snapshot.logLines();
    if (maxEntry > 0 && lines.size() > maxEntry) {
        qWarning() << "ArchiveManager: The board's log is larger than a container entry may be (" << lines.size()
                   << "bytes, at most" << maxEntry << ")";
        return failed("the log is too large");
    }
    wroteFiles = true;
    if (!m_operationManager->writeSnapshot(lines))
        return failed("the operation log could not be written");
    if (snapshot.lastThreadIndex() >= 0)
        m_metadata.lastThreadIndex = snapshot.lastThreadIndex();
    if (!saveManifest())
        return failed("the manifest or the container could not be written");
    snapshot.settle();
    return true;
}
