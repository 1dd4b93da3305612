// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileIdentity.h"
#include "project/ContainerCodec.h"
#include "project/FileWork.h"
#include "project/OperationManager.h"
#include "project/ProjectMetadata.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AssetManager;
class BoardSnapshot;
class CanvasScene;
class PrivateFolder;
class QThread;

// One open project: the working folder that holds "manifest.json",
// "operations.log", an optional "thumbnail.png" and the asset store under
// "assets/", with the manifest's record and the two managers of the folder.
//
// A project is either a folder of that layout (worked on in place) or a
// ".Vesk" container file (any letter case), which is worked on through a
// private working copy: "<cache>/Vesk_{uuid}" in the per-user cache folder
// (PrivateFolder::cacheRoot; a temporary folder is often kept in memory,
// where a board's pictures would cost as much memory), readable by its owner
// only, refreshed from the container on every manifest load, packed back
// into it on every manifest save and deleted with this object. While it
// exists, the lock file "<cache>/Vesk_{uuid}.lock" shows that a running
// instance holds it, so that removeStaleWorkingFolders leaves it alone.
//
// The container file's layout and its reading and writing are
// ContainerCodec's; the manifest file is ManifestFile's; what of the board a
// project keeps, and how, is BoardSnapshot's.
//
// GUI thread, except for what says otherwise: construction and readProject
// may run on another thread (an open reads there, FileWork), which then
// hands the archive over. A save waits for its files with the event loop
// running (FileWork); every other call blocks while files are read and
// written.
class ArchiveManager : public QObject
{
    Q_OBJECT

public:
    // What unpacking refuses (ContainerCodec::Limits).
    using UnpackLimits = ContainerCodec::Limits;

    // A path that is not an existing folder and ends in ".vesk" (any case) is
    // a container project; anything else is a folder project, whose folder is
    // created when missing. Makes the working folder and the two managers.
    // An existing folder is left as it is: what a project needs in it is
    // made when the project is first written there.
    explicit ArchiveManager(const QString &path, QObject *parent = nullptr);
    // Deletes a container project's working folder; a folder project's stays.
    ~ArchiveManager() override;

    // Container project: unpacks the container into the working folder first.
    // Then reads "manifest.json"; false when unpacking fails or the manifest
    // is missing, unreadable or not a JSON object.
    bool loadManifest();

    // Marks the record modified now and writes "manifest.json" whole (the
    // previous file stays on any failure); a container project is then packed
    // into its container. False when either step fails.
    bool saveManifest();

    // Makes the working and asset folders, starts a new record with this
    // device (DeviceIdentity) or the given one as creator and saves the
    // manifest (and a container project's first container). A new project has
    // no "operations.log" until its first board save.
    //
    // With writeFiles false the new record is kept in memory only: nothing
    // is written (no manifest, no container) until the next save, so that a
    // file or folder project already at the path stays as it is until the
    // board has been saved into the new project, and then changes whole.
    bool createProject();
    bool createProject(const QString &creatorDeviceId, bool writeFiles = true);

    // Loads the project into the scene: readProject, then showProject.
    // Everything that can fail comes before the board is touched. False, with
    // a "[LOAD]" warning, the reason in lastError and the board as it was,
    // when any step fails. The hooks answer nothing once this archive is
    // gone, so a scene that outlives it never reaches a freed store.
    bool loadScene(CanvasScene *scene);
    // The reading half, on any thread while nothing else uses the archive:
    // the container is unpacked (its assets checked on threads of its own),
    // the manifest read, the log read and parsed (so that the GUI thread
    // reads and parses nothing of it) and the sizes of the pictures it names
    // read from their headers. The progress
    // (when given) hears how it goes. False, with the reason in lastError,
    // when the project cannot be read.
    bool readProject(FileWork::Progress *progress = nullptr);
    // The showing half, on the GUI thread, once readProject succeeded: the
    // scene's store hooks are bound to this archive's asset store, the board
    // and its comments cleared and the log replayed (the items made in
    // record order on this thread, their pictures decoded on the thread
    // pool), and the comment thread counter set from the manifest.
    bool showProject(CanvasScene *scene);
    // The same with the records applied in turns of the event loop, the
    // window answering meanwhile (BoardArrival): true once the first turn is
    // applied; the counter is set, loadWarnings tells whether the board was
    // cut short, and whenWhole runs once the board is whole (never when the
    // board is cleared or this archive is gone before).
    bool showProject(CanvasScene *scene, std::function<void()> whenWhole);
    // Gives the archive and its managers to the thread (from the thread
    // they were made on).
    void handOver(QThread *thread);

    // What the user should be told about the project that was last loaded
    // (loadScene, loadManifest): that its manifest comes from a newer version
    // of the program, so the board may not be read completely; that the
    // board holds more than a board may (ProjectLimits) and was opened only
    // up to there. Empty when there is nothing to tell.
    QStringList loadWarnings() const { return m_loadWarnings; }
    // Whether the board last loaded was only part of what the project holds
    // (see loadWarnings): saved over the project, it would lose the rest.
    bool wasOpenedCutShort() const;
    // Why such a board is not saved over its project, in words for the user.
    static QString cutShortRefusal();
    // The project's file (a container) or folder as it was when its board
    // was last loaded: it is that file still when renamed, moved or linked
    // to since. Invalid before a load.
    FileIdentity loadedFrom() const { return m_loadedFrom; }

    // Why the last save (saveScene, saveManifest) failed, in the system's
    // words where it gave them (for instance "No space left on device");
    // empty after a save that succeeded. After a failed loadScene: which
    // part of the project could not be read, in words for the user.
    QString lastError() const { return m_lastError; }

    // Removes the working folders of container projects that no running
    // instance of the program holds any more (left behind by a crash or a
    // kill), from the given folder or else from the cache folder and the
    // temporary folder (where earlier versions made them), with their lock
    // files (PrivateFolder::removeLeftovers). A folder without a lock file (from a version that did not make
    // them) is removed once it is a day old. Safe to run while other
    // instances work: their folders are held. Returns how many were removed.
    static int removeStaleWorkingFolders(const QString &folder = QString());

    // Binds the scene's three store hooks (asset path resolver, pixmap
    // provider, pixmap cache writer) to this archive's asset store. They
    // answer nothing (an empty path, a null pixmap, no write) once this
    // archive is gone. The scene must not be null.
    void installStoreHooks(CanvasScene *scene) const;

    struct SaveOptions
    {
        // Asset stores and container files to copy an image's asset from when
        // this project lacks it and the image's own file is gone: those of
        // the projects the board came from.
        QList<const AssetManager *> otherStores;
        QStringList otherContainers;
    };

    // Writes the board into the project as a fresh snapshot (BoardSnapshot)
    // and saves the manifest (packing a container project). All or nothing:
    //
    // The snapshot first decides everything the save writes, on this thread,
    // looking at no file; the board counts as saved from then on (its
    // modified mark is cleared). The files are then read and written off the
    // GUI thread while this one waits with the event loop running
    // (FileWork): the window paints and takes input, and an edit made
    // meanwhile marks the board modified again and goes to the next save. A
    // save whose files do not answer within the one bound of the whole save
    // (FileWork::bound) fails, naming the file: "The file ... does not
    // answer (is it on a share that went away?)". A save that fails leaves
    // the modified mark as it was. When any item
    // cannot be saved so that the next open reads it back (a note or comment
    // longer than a log line may be, a picture larger than a container entry
    // may be), nothing at all is written: false, with a warning naming each
    // such item. So too when the board needs more records or items than an
    // open reads (ProjectLimits::MaxRecordCount, MaxItemCount, MaxNoteCount),
    // and when this project's board was opened cut short (saved over, the
    // project would lose what was not opened): false, with
    // a warning and the reason in lastError. Otherwise the assets are stored, the log and the manifest
    // written and a container packed; when any of that fails, the assets
    // stored by this save are taken back and the previous log and manifest
    // put back, so the project's files (and the container) are as they were:
    // false, with the reason in lastError. False for a null scene, with
    // nothing written. Only a save that succeeded teaches the images the
    // assets they were saved as.
    //
    // A board that has not changed since it was last saved or loaded (the
    // same records but for save times and new record ids, every picture in
    // the store, the same manifest, the container as this archive last saw
    // it) writes nothing at all: true, with every file as it was.
    bool saveScene(CanvasScene *scene);
    bool saveScene(CanvasScene *scene, const SaveOptions &options);
    // What of the board the last save left out, and why
    // (BoardSnapshot::leftOut); empty when it kept everything.
    QString leftOut() const { return m_leftOut; }

Q_SIGNALS:
    // The bytes a save under way has read and written so far, now and then
    // while it waits for its files.
    void saveProgressed(qint64 bytes);

public:
    // ContainerCodec::unpack.
    static bool unpackContainer(const QString &containerPath, const QString &outputDir);
    static bool unpackContainer(const QString &containerPath, const QString &outputDir, const UnpackLimits &limits);

    // ContainerCodec::pack.
    static bool packContainer(const QString &sourceDir, const QString &containerPath, QString *error = nullptr,
        FileWork::Progress *progress = nullptr);

    QString manifestPath() const;
    QString operationsLogPath() const;
    QString assetsPath() const;
    QString workingDir() const { return m_workingDir; }
    // Empty for a folder project.
    QString containerPath() const { return m_containerPath; }
    bool isContainerProject() const { return !m_containerPath.isEmpty(); }

    QString fileId() const { return m_metadata.fileId; }
    const ProjectMetadata &metadata() const { return m_metadata; }

    // Owned by the archive (shared with a save still busy); never null.
    AssetManager *assetManager() const { return m_assetManager.get(); }
    OperationManager *operationManager() const { return m_operationManager.get(); }

private:
    // Tells loadWarnings when the board replayed was cut short.
    void warnIfCutShort();
    // The size and times of a file, to tell whether it was replaced.
    struct FileStamp
    {
        qint64 size = -1;
        QDateTime modified;
        QDateTime changed;
        static FileStamp of(const QString &path);
        bool operator==(const FileStamp &other) const;
    };

    struct FileBefore;
    struct FileTurn;
    struct SaveWork;

    bool makeWorkingDir();
    // Unpacks the container into the working folder and remembers it as seen.
    bool unpack(FileWork::Progress *progress = nullptr);
    // Reads "manifest.json" of the working folder into the record.
    bool readManifest();

    // The save's steps: the file work of its two runs (any thread; they
    // touch only what the work holds), and the GUI thread's part.
    static void storeFiles(SaveWork &work, FileWork::Progress &progress);
    static void writeProject(SaveWork &work, FileWork::Progress &progress);
    // Whether saving the snapshot would write what the project already holds.
    static bool isSavedAlready(const SaveWork &work, FileWork::Progress *progress);
    bool writeSnapshot(BoardSnapshot &&snapshot, const QString &project, qint64 maxEntry);
    bool refuse(const BoardSnapshot &snapshot, const QString &project);
    bool failed(const SaveWork &work);

    QString m_workingDir;
    QString m_containerPath;
    ProjectMetadata m_metadata;
    std::shared_ptr<AssetManager> m_assetManager;
    std::unique_ptr<OperationManager> m_operationManager;
    // A container project's working folder with its lock; removed with the
    // archive.
    std::unique_ptr<PrivateFolder> m_workingFolder;
    // The container as this archive last unpacked or packed it.
    FileStamp m_containerSeen;
    QString m_lastError;
    QStringList m_loadWarnings;
    QString m_leftOut;
    FileIdentity m_loadedFrom;
    // What readProject read for showProject.
    QHash<QString, QSize> m_forecast;
    std::optional<OperationManager::ParsedLog> m_parsedLog;
    // Held by a save's file work (SaveWork::turn).
    std::shared_ptr<FileTurn> m_fileTurn;
};
