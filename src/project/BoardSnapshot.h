// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class AddOperation;
class AssetManager;
class CanvasScene;
class ImageItem;
class OperationManager;

// The board as a project keeps it: the scene turned into the operation log's
// records (and the image bytes they name), and a log replayed into a scene.
//
// A snapshot holds, numbered 1, 2, 3 ... in line order: one ADD per note,
// image and group (parents before their children), one LINK per link with
// two ends that have ids, then one ADD_COMMENT per comment by depth and time,
// each resolved one followed by its RESOLVE_COMMENT. Board items without an
// id get one (and keep it). Drawings, PDF documents, palettes and images
// still being fetched are not kept.
//
// GUI thread only.
class BoardSnapshot
{
public:
    struct Sources
    {
        // The project's own store, which receives the image bytes.
        AssetManager *store = nullptr;
        // Stores to copy an image's asset from when the project lacks it and
        // the image's own file is gone.
        QList<const AssetManager *> otherStores;
        // The largest asset the project can hold; 0 for no limit.
        qint64 maxAssetSize = 0;
    };

    // Takes the board. Images store their bytes once in the store: an image
    // that knows its asset is written by that hash and never re-encoded, one
    // whose asset is missing everywhere keeps its hash, and a new one stores
    // its file's bytes, or its pixmap as PNG, and learns the hash. A record
    // that could not be read back (a note or comment longer than a log line
    // may be, an asset larger than the project may hold) is left out with a
    // warning and makes the snapshot incomplete; an asset that could not be
    // stored makes it fail.
    static BoardSnapshot take(CanvasScene *scene, const Sources &sources);

    bool failed() const { return m_failed; }
    bool isComplete() const { return m_complete; }
    // The log's lines, each ended by "\n".
    const QByteArray &logLines() const { return m_lines; }
    // The comment thread counter to keep; -1 when the board has no comments.
    int lastThreadIndex() const { return m_lastThreadIndex; }

    // Rebuilds the board from the log: once the log is open, beforeClear runs
    // and the board is replaced by the log's records; the comment thread
    // counter then goes on from lastThreadIndex. False, touching nothing, when
    // the log cannot be opened.
    static bool restore(
        CanvasScene *scene, OperationManager *log, const std::function<void()> &beforeClear, int lastThreadIndex);

private:
    enum class AssetOutcome { Written, Refused, Failed };

    static AssetOutcome fillImageAsset(ImageItem *image, AddOperation &record, const Sources &sources);

    QByteArray m_lines;
    int m_lastThreadIndex = -1;
    bool m_complete = true;
    bool m_failed = false;
};
