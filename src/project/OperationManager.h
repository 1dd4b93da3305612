// SPDX-License-Identifier: MIT
#pragma once

#include "project/FileWork.h"
#include "project/ProjectLimits.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CanvasScene;
class Operation;

// Owns a board's "operations.log": one compact JSON record a line, in the
// order the records are to be applied. It empties the file, appends records,
// rebuilds a board by applying every line, builds records from JSON and
// summarises the log by sequence range and as a bloom filter of record ids.
//
// Reading rules shared by every reader of the file: lines end in "\n" or
// "\r\n"; blank lines and lines that are not JSON objects are skipped
// silently; a line longer than MaxLineLength characters yields no record, is
// consumed to its end and is warned about, and reading goes on with the next
// line. A UTF-8 byte order mark before the first line is ignored.
//
// GUI thread only, except for parseLog; the file is opened and closed
// within each call.
class OperationManager : public QObject
{
    Q_OBJECT

public:
    // Longest log line, in UTF-16 code units, that can hold a record.
    static constexpr int MaxLineLength = ProjectLimits::MaxLogLineLength;

    // Makes an empty record of one kind; the factory then fills it with fromJson.
    using OperationFactory = std::function<std::unique_ptr<Operation>()>;

    // Stores the path only; the file is not touched.
    explicit OperationManager(const QString &logPath, QObject *parent = nullptr);
    ~OperationManager() override;

    QString logPath() const { return m_logPath; }

    // Empties the log file (creating it when missing) and forgets what was
    // applied. False when the file could not be opened.
    bool clearLog();

    // Appends the record's line. False, with a warning, when the file cannot
    // be opened or written, or when there is no record.
    bool appendToLog(const Operation *operation);

    // The record named by the object's "type" (case-sensitive), filled by its
    // fromJson; null for a missing or unknown type.
    static std::unique_ptr<Operation> createOperation(const QJsonObject &object);

    // Whether records of the kind put an item on the board (ADD, LINK,
    // ADD_COMMENT): those count towards ProjectLimits::MaxItemCount.
    static bool addsItem(const QString &typeName);
    // Whether a record of the kind and item type (an ADD's "itemType") puts
    // a note on the board: those count towards ProjectLimits::MaxNoteCount
    // as well.
    static bool addsNote(const QString &typeName, int itemType);

    // Makes createOperation build records of the named kind. A later call for
    // the same name replaces the earlier factory.
    static void registerOperationKind(const QString &typeName, OperationFactory factory);

    // A log read and parsed ahead of its replay, so that the replay applies
    // its records without reading or parsing anything: the lines a replay
    // reaches, in file order, up to the record past the ceiling.
    struct ParsedLog
    {
        struct Line
        {
            // An overlong line's number, warned about as the replay reaches
            // it; 0 for a record.
            int tooLongAt = 0;
            // The record's line, as far as a warning quotes it.
            QByteArray start;
            // The record as the replay applies it, read as it was parsed
            // (away from the GUI thread, which then only applies it): its
            // kind's name, the item type an ADD names, and the record made
            // into its operation (null for a kind the log does not know).
            QString typeName;
            int itemType = 0;
            std::shared_ptr<Operation> operation;
        };
        QList<Line> lines;
    };
    // Reads and parses the log file at path by the reading rules above, on
    // any thread (the records of a big board take a while to parse). Nothing
    // when the file cannot be opened or read to its end. The progress (when
    // given) hears of the bytes read.
    static std::optional<ParsedLog> parseLog(const QString &path, FileWork::Progress *progress = nullptr);
    // How many log lines the calling thread has parsed as JSON so far.
    static qint64 linesParsedHere();

    // Applies every record of the log in line order, for a board that the
    // caller has just been allowed to clear: the log is opened first, and only
    // when that succeeds is clearBoard called (may be empty), so a log that
    // cannot be read leaves the board and this manager untouched and returns
    // false. Then every line is read by the rules above; each record is
    // applied on its own, guarded against exceptions, and its failure is
    // logged without stopping the rest. Returns true once the file was read
    // to its end, or up to the ceiling: the log's first
    // ProjectLimits::MaxRecordCount records, of which at most
    // ProjectLimits::MaxItemCount put an item on the board (ADD, LINK,
    // ADD_COMMENT), at most ProjectLimits::MaxNoteCount of them notes; a log that holds more is read up to there, with
    // one warning, and wasCutShort tells so. Afterwards appliedIds holds the ids that applied and lastSequence the
    // highest sequence among them (0 when none did). The records are read
    // from source when it is not empty (a copy of the log), else from the log.
    bool replayLog(CanvasScene *scene, const std::function<void()> &clearBoard, const QString &source = QString());
    // The same with the log parsed already (parseLog): no file is read, so
    // clearBoard always runs and the replay always succeeds. The records
    // are given up as they are applied.
    void replayLog(CanvasScene *scene, const std::function<void()> &clearBoard, ParsedLog &&parsed);

    // A parsed log applied a part at a time, each record as replayLog
    // applies it (the ceiling, the warnings, appliedIds and lastSequence
    // growing as it goes), in line order: a board rebuilt in turns of the
    // event loop. Made by startReplay; the records are given up as they are
    // applied. Applies nothing once its manager is gone.
    class PartReplay
    {
    public:
        ~PartReplay();
        PartReplay(const PartReplay &) = delete;
        PartReplay &operator=(const PartReplay &) = delete;

        // Applies the next records while goOn (asked after each record)
        // says so, at least one; true while records are left.
        bool applySome(const std::function<bool()> &goOn);
        // Applies every record left.
        void applyAll();
        bool isDone() const;

    private:
        friend class OperationManager;
        PartReplay(OperationManager *log, CanvasScene *scene, ParsedLog &&parsed);

        struct State;
        std::unique_ptr<State> m_state;
    };
    // Begins rebuilding the board from the parsed log as replay does (null
    // for a null scene): beforeClear (when given) runs, the board and its
    // comments are cleared, what was applied is forgotten; the records are
    // then applied through the replay returned, as its caller asks.
    std::unique_ptr<PartReplay> startReplay(
        CanvasScene *scene, const std::function<void()> &beforeClear, ParsedLog &&parsed);

    // Rebuilds the board from the log: once the log is open, beforeClear (when
    // given) runs, the board is cleared (CanvasScene::clearBoard) with its
    // comments (CommentManager::clear, which keeps the thread counter), and
    // every record is applied as replayLog does. False, touching nothing and
    // without calling beforeClear, for a null scene or a log that cannot be
    // opened. source as for replayLog.
    bool replay(CanvasScene *scene, const std::function<void()> &beforeClear = {}, const QString &source = QString());
    // The same with the log parsed already; false for a null scene only.
    bool replay(CanvasScene *scene, const std::function<void()> &beforeClear, ParsedLog &&parsed);

    // Replaces the whole log by the given record lines (each ended by "\n") in
    // one atomic write, and forgets what was applied, as clearLog does. On
    // any failure the previous log stays as it was and false is returned,
    // with a warning and the reason in error (when given); what was applied
    // is forgotten all the same.
    bool writeSnapshot(const QByteArray &lines, QString *error = nullptr);
    // The write alone, of the log at the path (any thread); and the
    // forgetting alone, for a log written so.
    static bool writeLogFile(
        const QString &path, const QByteArray &lines, QString *error = nullptr, FileWork::Progress *progress = nullptr);
    void forgetApplied();

    // Gives a new record the next sequence number, appends it and applies it.
    // A record whose id was already applied is accepted without doing
    // anything; one that cannot be logged is not applied (its sequence number
    // stays used). The record stays in the log whether or not it applied.
    bool applyAndLog(std::unique_ptr<Operation> operation, CanvasScene *scene);

    // Calls visit with every line of the log that may hold a record, by the
    // reading rules above (blank and overlong lines left out), without
    // parsing it, until visit returns false. False when the log cannot be
    // read.
    bool forEachLine(const std::function<bool(const QByteArray &line)> &visit) const;

    // The records whose "sequence" (0 when missing) lies in [first, last], in
    // file order; empty when the log cannot be read or first > last.
    QList<QJsonObject> readRange(int first, int last) const;

    // The bytes of a BloomFilter sized for 10,000 ids at a false-positive rate
    // of 0.001, holding the "id" of every record line of the log; the empty
    // filter's bytes when the log cannot be read.
    QByteArray idBloom() const;

    int lastSequence() const { return m_lastSequence; }
    // Whether the last replay stopped at the ceiling, leaving records unread.
    bool wasCutShort() const { return m_cutShort; }
    const QSet<QString> &appliedIds() const { return m_appliedIds; }

private:
    struct Replay;
    // Wraps clearBoard and forgets what was applied, for a replay to begin.
    void beginReplay(const std::function<void()> &clearBoard);
    static std::function<void()> clearingBoard(CanvasScene *scene, const std::function<void()> &beforeClear);

    QString m_logPath;
    QSet<QString> m_appliedIds;
    int m_lastSequence = 0;
    bool m_cutShort = false;
};
