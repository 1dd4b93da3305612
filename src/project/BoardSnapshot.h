// SPDX-License-Identifier: MIT
#pragma once

#include "project/AssetManager.h"
#include "project/FileWork.h"
#include "project/OperationManager.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

class AddOperation;
class CanvasScene;
class CommentManager;
class ImageItem;
class LinkItem;
class Operation;
class QGraphicsItem;

// The board as a project keeps it: the scene turned into the operation log's
// records and the image bytes they name, and a log replayed into a scene.
//
// A snapshot holds, numbered 1, 2, 3 ... in line order: one ADD per note,
// image and group (parents before their children), one LINK per link with
// two ends that have ids, then one ADD_COMMENT per comment by depth and time,
// each resolved one followed by its RESOLVE_COMMENT. Board items without an
// id get one (and keep it). Drawings, PDF documents, SVG pictures, palettes
// and images still being fetched are not kept (leftOut tells which).
//
// A save takes the snapshot first, on the GUI thread, which decides every
// record the save will write and looks at no file (a file on a share that
// stopped answering would hold the window): the board may change from then
// on without changing what is saved. Then, off the GUI thread, checkFiles
// looks at the files the pictures come from and storeFiles stores their
// bytes; back on the GUI thread takePictures takes the pictures of images no
// file holds, as shown; off it again storePictures stores those, and the log
// is written. Only once the whole save has succeeded do the images learn
// the assets they were saved as (settle).
//
// Pictures are never dropped: an image that names an asset is saved with
// those very bytes, found in the project's store, in its own file, in the
// stores and containers of the sources (the project's own container, the
// projects the board came from); when none holds them, the picture it shows
// is saved as PNG under a new hash. An asset kept damaged (its bytes do not
// match its hash, AssetManager::isDamaged) is saved with those bytes under
// its name, the project's own and one a Save As copies from the project the
// board came from alike. Only an image that shows nothing but an
// error picture keeps naming its missing asset. An image that names no asset
// yet is saved with its file's bytes, or else its picture as PNG.
//
// take, takePictures, settle and restore: GUI thread. The rest: any one
// thread at a time.
class BoardSnapshot
{
public:
    struct Sources
    {
        // Asset stores of other projects that may hold an asset the project
        // lacks (the projects the board came from).
        QList<const AssetManager *> stores;
        // Container files that may hold it: the project's own, and those of
        // the projects the board came from. Read only when no file has it.
        QStringList containers;
    };

    // Decides every record of the board and, for every image, the places
    // the bytes it is saved with may come from; reads and writes no file.
    // Items without an id get one. An item the project could not read back
    // (a record longer than a log line may be) is refused with a warning
    // naming its kind and id; so is, once checkFiles has looked, a picture
    // larger than maxAssetSize (when that is not 0).
    static BoardSnapshot take(
        CanvasScene *scene, const AssetManager &store, const Sources &sources, qint64 maxAssetSize);

    BoardSnapshot(BoardSnapshot &&other) noexcept;
    BoardSnapshot &operator=(BoardSnapshot &&other) noexcept;
    ~BoardSnapshot();

    // Whether every item can be saved; refused() names the others (see
    // nameOf: "note “Shopping list…” ({id})", "image {id}", "comment {id}" ...).
    bool isComplete() const { return m_refused.isEmpty(); }
    const QStringList &refused() const { return m_refused; }

    // The records the log would hold, and how many of them put an item on
    // the board (OperationManager::addsItem).
    int recordCount() const { return int(m_lines.size()); }
    int itemRecordCount() const { return m_itemRecords; }
    int noteRecordCount() const { return m_noteRecords; }

    // What of the board the snapshot leaves out, and why, in words for the
    // user: "a board file does not keep its 3 PDF documents and 1 drawing; 2
    // pictures still being fetched are not in it yet". Empty when the
    // snapshot keeps every item on the board.
    QString leftOut() const;

    // Looks at the places each image's bytes may come from: whether the
    // store holds its asset already, which of its files are there (a file
    // larger than maxAssetSize refuses the image), and, for an asset no file
    // holds, the entries of the source containers. Stops early once the
    // progress (when given) was given up.
    void checkFiles(const AssetManager &store, FileWork::Progress *progress = nullptr);

    // Whether storing has anything to put in the store: some image's bytes
    // are not in it yet (known once checkFiles has run).
    bool needsStoring() const;

    // Reads the images' files, hashes them and stores their bytes, on read
    // threads of the save's own. Every hash stored anew is added to written,
    // so that a save that fails later can take them back. False, with a
    // warning and the reason in error (when given), when a file does not
    // answer for the bound's stall time (FileWork::bound).
    bool storeFiles(
        AssetManager *store, QStringList *written, QString *error = nullptr, FileWork::Progress *progress = nullptr);
    // GUI thread: the pictures of the images that no file or container held,
    // as they are shown now (a picture still on its way is decoded now).
    void takePictures();
    // Stores what storeFiles did not: assets found in containers and the
    // pictures taken, as PNG. Every image's record then names its asset.
    // False, with a warning and the reason in error, when an asset cannot
    // be stored, or when a picture encoded only now is larger than
    // maxAssetSize.
    bool storePictures(AssetManager *store, QStringList *written, QString *error = nullptr);

    // What a save that gave up on a file tells the user.
    static QString doesNotAnswer(const QString &file);

    // Whether the log holds the records this snapshot would write, but for
    // what every save writes anew (the time of the save, the ids of link and
    // comment records): then the board has not changed since.
    bool sameRecordsAs(const QByteArray &log) const;

    // The log's lines, each ended by "\n"; whole once storeAssets has run.
    QByteArray logLines() const;
    // The comment thread counter to keep; -1 when the board has no comments.
    int lastThreadIndex() const { return m_lastThreadIndex; }

    // Once the save is committed: every image saved from its file or its
    // picture remembers the asset that now holds it, so that the next save
    // neither reads nor encodes it again.
    void settle() const;

    // Rebuilds the board from the log: the log is read and parsed and the
    // sizes of the pictures it names read from their headers first; then
    // beforeClear runs and the board is replaced by the log's records, whose
    // images stand as placeholders of those sizes while their pictures are
    // decoded on the thread pool (the scene's pendingPictures); the comment
    // thread counter then goes on from lastThreadIndex. False, touching
    // nothing, when the log cannot be opened.
    static bool restore(CanvasScene *scene, OperationManager *log, const AssetManager &store,
        const std::function<void()> &beforeClear, int lastThreadIndex);
    // The same with the log parsed and the sizes read already
    // (OperationManager::parseLog, forecastPictures): reads no file.
    static bool restore(CanvasScene *scene, OperationManager *log, OperationManager::ParsedLog &&parsed,
        const QHash<QString, QSize> &forecast, const std::function<void()> &beforeClear, int lastThreadIndex);

    // The same in turns of the event loop (BoardArrival), the window
    // answering meanwhile: returns once the first turn is applied; the
    // comment thread counter is set and whenWhole runs once the board is
    // whole (never when it is cleared before).
    static void restoreInTurns(CanvasScene *scene, OperationManager *log, OperationManager::ParsedLog &&parsed,
        const QHash<QString, QSize> &forecast, const std::function<void()> &beforeClear, int lastThreadIndex,
        std::function<void()> whenWhole);

    // The sizes the pictures of the stored assets that the parsed log's
    // image records name will have, by hash, read from their headers on
    // read threads of their own; assets whose header tells nothing, or does
    // not come within the bound's stall time, are left out. Any thread.
    static QHash<QString, QSize> forecastPictures(
        const OperationManager::ParsedLog &log, const AssetManager &store, FileWork::Progress *progress = nullptr);

private:
    struct ImagePlan;
    struct FileStored;

    BoardSnapshot();
    void takeItem(QGraphicsItem *item, const AssetManager &store, const Sources &sources);
    // Decides where the image's bytes may come from, looking at no file.
    void planImage(ImageItem *image, AddOperation &record, const AssetManager &store, const Sources &sources,
        ImagePlan *plan) const;
    // The picture the image shows, taken for the save: its pixels while the
    // picture memory holds them, else how they are made again.
    static void takePicture(const ImageItem *image, ImagePlan *plan);
    void searchContainers(const QStringList &containers, FileWork::Progress *progress);
    void takeLink(const LinkItem *link);
    void takeComments(const CommentManager &comments);
    void stamp(Operation &record) const;
    // Appends the record's line, numbered next, unless it would be too long
    // for the log's reader; then the item is refused (false), named by
    // nameOf when it is a board item.
    bool append(Operation &record, const QString &kind, const QString &id, const QGraphicsItem *item = nullptr);
    // How refused() names an item: its kind, the start of a note's text or an
    // image's file name, which the user can find it by, and its id.
    static QString nameOf(const QGraphicsItem *item, const QString &kind, const QString &id);
    // Reads the image's files in order until one holds its bytes (any bytes
    // for an image new to the project, the named asset's otherwise) and
    // stores them. Runs on a read thread: touches files and the store only.
    // storing runs the step that writes into the store, unless the save
    // has given up on the read meanwhile.
    // When none does and some of damagedFiles (files that hold the named
    // asset damaged) can be read, its bytes are stored under the asset's
    // name as they are, and the store marks it damaged.
    static FileStored storeFromFiles(const QStringList &files, const QString &knownHash,
        const QStringList &damagedFiles, qint64 maxAssetSize, AssetManager *store,
        const std::function<void(const std::function<void()> &)> &storing, FileWork::Progress *progress);
    // Makes the image's bytes the store's: from its file (already stored),
    // from a container, or from its picture as PNG.
    bool storeImage(ImagePlan &plan, AssetManager *store, QStringList *written, QString *error);
    // The image's record names the stored asset.
    bool adopt(ImagePlan &plan, const AssetManager::StoreResult &stored, const QString &extension,
        const QString &format, QStringList *written, QString *error);

    // The log's lines in order, without their line ends; an image's line is
    // written again when storeAssets gives it its hash.
    std::vector<QByteArray> m_lines;
    std::vector<ImagePlan> m_images;
    // Containers that may hold assets no file holds (checkFiles).
    QStringList m_containers;
    // Board items not kept, by type (leftOut).
    std::map<int, int> m_leftOut;
    QStringList m_refused;
    QString m_userId;
    int m_itemRecords = 0;
    int m_noteRecords = 0;
    int m_lastThreadIndex = -1;
    qint64 m_maxAssetSize = 0;
};
