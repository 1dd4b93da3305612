// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class ArchiveManager;
class CanvasScene;
class NetworkManager;
class TrustedPeerConnector;
struct PeerInfo;

// The application core: the one object through which the program opens,
// creates and saves projects. It holds the archive of the open project and
// knows the board scene that projects are loaded into and saved from. The
// main window makes exactly one and owns it for the program's life.
//
// The open project and the board never part ways: a failed open or create
// leaves the previous project open and the board as it was, and after a
// create (Save As, Version Up) the previous project stays alive, its working
// folder and assets included, until the board has been saved into the new
// one; when that save fails the previous project is the open one again. Once
// the board is saved into the new project, the projects it came from are
// still kept until another project is opened: a picture deleted before the
// Save As may come back with an undo, and its bytes are then copied from
// there.
// Paths are taken as absolute paths throughout (recent files, the board's
// path, the archive's paths).
//
// Opening, creating and saving read and write files off the GUI thread
// while it waits with its event loop running (FileWork): the window paints
// and takes input meanwhile, and a project on a share that stopped
// answering fails within one bound ("... does not answer (is it on a share
// that went away?)") instead of holding the window. While a save waits, a
// second save, an open or a create is refused (isSaving).
//
// GUI thread only.
class Vesk : public QObject
{
    Q_OBJECT

public:
    explicit Vesk(QObject *parent = nullptr);
    // Removes the scene's store hooks and closes the open project (deleting a
    // container project's temporary folder).
    ~Vesk() override;

    // The board that projects are loaded into; called once by the main
    // window right after it makes the core. Not owned.
    void setScene(CanvasScene *scene);
    CanvasScene *scene() const;

    // Opens a container file or project folder. With a scene, the project is
    // loaded into it (the board is replaced only once everything that can
    // fail has succeeded); without one only its manifest is read. On success
    // the project becomes the open one (the previous one is closed), the
    // scene's path becomes the project's absolute path and that path leads
    // the recent files. False, changing nothing, for an empty or missing
    // path, a damaged container, a project that does not load or does not
    // answer. readProject and showProject are its two halves, so that a
    // caller may ask the user between them.
    bool openProject(const QString &path);
    // Reads the project at the path (everything that touches its files);
    // null, with the reason in lastError, when it cannot be read. Nothing
    // open and nothing on the board changes.
    std::unique_ptr<ArchiveManager> readProject(const QString &path);
    // Whether the last readProject found nothing at its path.
    bool lastOpenWasMissing() const { return m_lastOpenMissing; }
    // Shows a project readProject read on the board and makes it the open
    // one, as openProject does; false, with the reason in lastError, changing
    // nothing, when its log does not replay.
    bool showProject(std::unique_ptr<ArchiveManager> read);
    // The same with the board arriving in turns of the event loop, the
    // window answering meanwhile (ArchiveManager::showProject): true once
    // the project is the open one and the first turn applied; whenWhole runs
    // once the board is whole (loadWarnings complete then).
    bool showProject(std::unique_ptr<ArchiveManager> read, std::function<void()> whenWhole);

    // Makes a new, empty project for the path (a new manifest record, and a
    // folder project's folder) and makes it the open one; the board is not
    // touched and nothing joins the recent files. Nothing else is written at
    // the path yet: the next save writes the new project whole, manifest and
    // board together, so that a container's path holds either what it held
    // before (for a new path: nothing) or the whole board, however the save
    // ends (a folder project's files are written one by one, its manifest
    // last). The previous project is kept until the next save into the new
    // one succeeds. False, changing nothing that is open, when the project
    // cannot be made, and when the path leads to the file of a project the
    // board was opened cut short from, by its path or as the same file
    // renamed, moved or linked to since (that save would lose what was not
    // opened; the reason is in lastError).
    bool createProject(const QString &path);

    // Saves the board (the given scene, or the core's own when null) into the
    // open project: log, assets, manifest, and for a container project the
    // container file. On success the project's path (container file, or the
    // folder of a folder project) becomes the board's path and leads the
    // recent files. False when no project is open or any part of the save
    // failed; the board then keeps its modified mark, and after a failed
    // first save into a just-created project the previous project is open
    // again. Without any scene only the manifest is saved.
    bool saveProject(CanvasScene *scene = nullptr);
    // Why the last save failed, in the system's words where it gave them
    // (for instance "No space left on device"); empty after a save that
    // succeeded or when no reason is known. After a failed openProject: why
    // the project could not be opened, in words for the user (a missing
    // file, a damaged container, an unreadable manifest or log); after a
    // refused createProject, why it was refused.
    QString lastError() const { return m_lastError; }
    // Whether a save is under way (waiting for its files).
    bool isSaving() const { return m_saving; }
    // What of the board the last save left out, and why, in words for the
    // user (BoardSnapshot::leftOut); empty when it kept everything.
    QString lastLeftOut() const;
    // What the user should be told about the project last opened (for
    // instance that a newer version of the program saved it); empty when
    // there is nothing to tell.
    QStringList loadWarnings() const;

    // Starts networking without waiting for it: the device's secret key is
    // read from the credential store, and once the store has answered the
    // network manager gets the key pair and listens on a port the system
    // picks, the broadcast discovery announces that port, and peers that the
    // open project trusts are connected and kept connected
    // (TrustedPeerConnector; they must prove to be the device they
    // announce). Without a usable device identity, or when the store gives
    // no matching key, networking stays off (logged). A second call while
    // networking runs or starts does nothing.
    void startNetwork();
    // Stops the network manager (connections end, the key pair is wiped) and
    // the auto-connection; startNetwork may start it again.
    void stopNetwork();
    // The network manager; never null while the core exists.
    NetworkManager *networkManager() const { return m_network.get(); }

    // The open project; null before the first successful open or create.
    ArchiveManager *archiveManager() const { return m_archive.get(); }

    // The project path the board belongs to: the container file, or the
    // working folder of a folder project; empty with no project.
    QString projectPath() const;

Q_SIGNALS:
    // The bytes the save under way has read and written so far, now and
    // then while it waits for its files (ArchiveManager::saveProgressed).
    void saveProgressed(qint64 bytes);

private:
    // Binds the scene's three store hooks to the open project's asset store;
    // they answer nothing once that project is closed.
    void installStoreHooks();
    // Makes the archive the open project, closing the others.
    void adopt(std::unique_ptr<ArchiveManager> archive);
    // showProject, at once or (inTurns given: what runs once the board is
    // whole) in turns.
    bool show(std::unique_ptr<ArchiveManager> read, std::function<void()> *inTurns);

    std::unique_ptr<ArchiveManager> m_archive;
    // The project the board came from, while a just-created project has not
    // yet had the board saved into it.
    std::unique_ptr<ArchiveManager> m_previousArchive;
    // The projects the board came from before it was saved into the open
    // one; kept for the pictures that the undo history may bring back.
    std::vector<std::unique_ptr<ArchiveManager>> m_pastArchives;
    QPointer<CanvasScene> m_scene;
    QString m_lastError;
    bool m_lastOpenMissing = false;
    bool m_saving = false;

    // Connects a discovered peer when the open project trusts it.
    void onPeerDiscovered(const PeerInfo &peer);
    void startListening();
    // Points the trusted-peer connector at the open project.
    void followOpenProject();

    std::unique_ptr<NetworkManager> m_network;
    // Counts startNetwork and stopNetwork calls, so that a key read answered
    // after a stop starts nothing.
    quint64 m_networkRun = 0;
    bool m_networkStarting = false;
    QMetaObject::Connection m_discoveryConnection;
    std::unique_ptr<TrustedPeerConnector> m_connector;
};
