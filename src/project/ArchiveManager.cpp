// SPDX-License-Identifier: MIT
#include "project/ArchiveManager.h"

#include "canvas/CanvasScene.h"
#include "project/AssetManager.h"
#include "project/BoardSnapshot.h"
#include "project/ContainerCodec.h"
#include "project/ManifestFile.h"
#include "project/OperationManager.h"
#include "settings/DeviceIdentity.h"

#include <QDebug>
#include <QDir>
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
    makeWorkingDir();
    m_assetManager = std::make_unique<AssetManager>(assetsPath());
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

bool ArchiveManager::createProject(const QString &creatorDeviceId, bool writeContainer)
{
    if (!makeWorkingDir() || !QDir().mkpath(assetsPath()))
        return false;
    m_metadata.initializeNew(creatorDeviceId);
    return writeContainer ? saveManifest() : writeManifestFile();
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
    qDebug() << "[LOAD] Beginning scene load...";
    if (isContainerProject()) {
        qDebug() << "[LOAD] Unpacking container:" << m_containerPath;
        if (!unpackContainer(m_containerPath, m_workingDir)) {
            qWarning() << "[LOAD] Unpack FAILED";
            return false;
        }
    }
    // The container was unpacked just above: read the manifest without
    // unpacking it a second time.
    qDebug() << "[LOAD] Opening manifest...";
    if (!readManifest()) {
        qWarning() << "[LOAD] Manifest open FAILED";
        return false;
    }
    qDebug() << "[LOAD] Replaying operation log...";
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

bool ArchiveManager::saveScene(CanvasScene *scene, const SaveOptions &options)
{
    if (!scene)
        return false;
    BoardSnapshot::Sources sources;
    sources.store = m_assetManager.get();
    sources.otherStores = options.otherStores;
    // A container entry above the unpack limit would be dropped on the next
    // open; a folder project has no such limit.
    sources.maxAssetSize = isContainerProject() ? ContainerCodec::Limits().maxEntrySize : 0;
    const BoardSnapshot snapshot = BoardSnapshot::take(scene, sources);

    const auto failed = [&](const char *what) {
        qWarning() << "ArchiveManager: Save FAILED (" << what << "), the previous project files are kept:"
                   << (isContainerProject() ? m_containerPath : m_workingDir);
        return false;
    };
    if (snapshot.failed())
        return failed("an asset could not be stored");
    if (!m_operationManager->writeSnapshot(snapshot.logLines()))
        return failed("the operation log could not be written");
    if (snapshot.lastThreadIndex() >= 0)
        m_metadata.lastThreadIndex = snapshot.lastThreadIndex();
    if (!saveManifest())
        return false;
    return snapshot.isComplete();
}
