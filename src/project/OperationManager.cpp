// SPDX-License-Identifier: MIT
#include "project/OperationManager.h"

#include "platform/FileSync.h"

#include "canvas/CanvasScene.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentManager.h"
#include "comments/ResolveCommentOperation.h"
#include "network/BloomFilter.h"
#include "platform/Logging.h"
#include "project/AddOperation.h"
#include "project/DeleteOperation.h"
#include "project/LinkOperation.h"
#include "project/MoveOperation.h"
#include "project/Operation.h"
#include "settings/AtomicFile.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>

#include <exception>
#include <utility>

namespace {

// Factory for an empty record of one kind; createOperation then fills it through fromJson.
template <typename Kind> std::unique_ptr<Operation> makeEmpty() { return std::make_unique<Kind>(); }

// The kinds the log knows by name. Each kind that can stand in a log adds
// itself here (or through registerOperationKind) with an empty record of
// its class. "DELETE_COMMENT" is left out on purpose: a saved board is a
// snapshot, and a log line of that kind is skipped like any unknown one.
QHash<QString, OperationManager::OperationFactory> &operationKinds()
{
    // A function-local static, built on first use, so registerOperationKind can add kinds at any
    // time; inserting under an existing name replaces its factory.
    static QHash<QString, OperationManager::OperationFactory> kinds {
        { QStringLiteral("ADD"), makeEmpty<AddOperation> },
        { QStringLiteral("MOVE"), makeEmpty<MoveOperation> },
        { QStringLiteral("DELETE"), makeEmpty<DeleteOperation> },
        { QStringLiteral("LINK"), makeEmpty<LinkOperation> },
        { QStringLiteral("ADD_COMMENT"), makeEmpty<AddCommentOperation> },
        { QStringLiteral("RESOLVE_COMMENT"), makeEmpty<ResolveCommentOperation> },
    };
    return kinds;
}

// Reads a log file line by line with bounded memory: a line longer than the
// limit is consumed to its end without being kept. Every UTF-16 code unit
// comes from at most three UTF-8 bytes, so a line of more than three bytes
// per allowed unit is too long without decoding it.
class LogLineReader
{
public:
    enum class Result { Line, TooLong, End };

    // The scratch buffer is sized once for the longest allowed line; with a MaxLineLength of 1000,
    // MaxLineBytes would be 3000 and the buffer 3003 bytes.
    explicit LogLineReader(QIODevice *device)
        : m_device(device)
        , m_scratch(MaxLineBytes + 3, Qt::Uninitialized) // the line, "\r\n" and the terminating zero
    {
    }

    Result next(QByteArray *line)
    {
        // QIODevice::readLine stops after a newline or when the buffer is one byte from full,
        // leaving room for the terminating zero, so n never exceeds the buffer size minus one.
        const qint64 n = m_device->readLine(m_scratch.data(), m_scratch.size());
        if (n <= 0)
            return Result::End;
        ++m_lineNumber;
        // A chunk without a trailing newline is either the file's last line or the start of an
        // overlong one; only the overlong one still has data behind it.
        const bool ended = m_scratch.at(n - 1) == '\n';
        if (!ended && !m_device->atEnd()) {
            skipRestOfLine();
            return Result::TooLong;
        }
        qsizetype size = n;
        if (ended)
            --size;
        // Strips a Windows line ending: "abc\r\n" read with n = 5 ends with size 3.
        if (size > 0 && m_scratch.at(size - 1) == '\r')
            --size;
        qsizetype start = 0;
        // A UTF-8 byte order mark is dropped only at the start of the first line of the file.
        if (m_lineNumber == 1 && size >= 3 && m_scratch.startsWith("\xEF\xBB\xBF"))
            start = 3;
        *line = QByteArray(m_scratch.constData() + start, size - start);
        // Cheap tests first: a line of no more bytes than MaxLineLength cannot decode to more
        // units, and one above MaxLineBytes is too long for certain. Only lines in between are
        // decoded and counted. With a limit of 1000, for example, 1500 bytes of two-byte
        // characters decode to 750 units and pass.
        if (line->size() > OperationManager::MaxLineLength
            && (line->size() > MaxLineBytes || QString::fromUtf8(*line).size() > OperationManager::MaxLineLength)) {
            line->clear();
            return Result::TooLong;
        }
        return Result::Line;
    }

    int lineNumber() const { return m_lineNumber; }

private:
    static constexpr qsizetype MaxLineBytes = qsizetype(OperationManager::MaxLineLength) * 3;

    // Buffer-sized chunks are read and discarded until one ends in a newline or the device runs
    // dry, so the next call starts on a fresh line.
    void skipRestOfLine()
    {
        for (;;) {
            const qint64 n = m_device->readLine(m_scratch.data(), m_scratch.size());
            if (n <= 0 || m_scratch.at(n - 1) == '\n')
                return;
        }
    }

    QIODevice *m_device;
    QByteArray m_scratch;
    int m_lineNumber = 0;
};

void warnTooLong(const QString &logPath, int lineNumber)
{
    qWarning() << "OperationManager: Skipped log line longer than" << OperationManager::MaxLineLength
               << "characters:" << logPath << "line" << lineNumber;
}

// Counts the non-blank lines handed to the JSON parser on the current thread; being thread_local,
// parses on different threads keep separate totals, which linesParsedHere reads.
thread_local qint64 linesParsed = 0;

// Calls visit with every line of an open log that holds a JSON object, and
// tooLong with the number of every overlong line, until visit returns false.
template <typename Visit, typename TooLong> void forEachLogLine(QIODevice *device, Visit visit, TooLong tooLong)
{
    LogLineReader reader(device);
    QByteArray line;
    for (;;) {
        const LogLineReader::Result result = reader.next(&line);
        if (result == LogLineReader::Result::End)
            return;
        if (result == LogLineReader::Result::TooLong) {
            tooLong(reader.lineNumber());
            continue;
        }
        // Blank or whitespace-only lines are skipped before parsing and are not counted.
        if (line.trimmed().isEmpty())
            continue;
        ++linesParsed;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // A line that fails to parse, or holds an array or a scalar, is dropped silently; only a
        // false from visit ends the walk early.
        if (document.isObject() && !visit(line, document.object()))
            return;
    }
}

// The same, warning about overlong lines as the log's.
template <typename Visit> void forEachRecordLine(QIODevice *device, const QString &logPath, Visit visit)
{
    forEachLogLine(device, visit, [&logPath](int lineNumber) { warnTooLong(logPath, lineNumber); });
}

// How much of a line the warning about its record quotes (50 characters),
// in UTF-8 bytes.
constexpr qsizetype QuotedBytes = 200;

} // namespace

OperationManager::OperationManager(const QString &logPath, QObject *parent)
    : QObject(parent)
    , m_logPath(logPath)
{
}

OperationManager::~OperationManager() = default;

// Truncating on open empties the file. The applied ids and the sequence counter are reset even
// when the open fails, and the result reports only whether the open succeeded.
bool OperationManager::clearLog()
{
    QFile file(m_logPath);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    file.close();
    m_appliedIds.clear();
    m_lastSequence = 0;
    return ok;
}

bool OperationManager::appendToLog(const Operation *operation)
{
    if (!operation)
        return false;
    QFile file(m_logPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qWarning() << "OperationManager: Failed to open log for append:" << m_logPath;
        return false;
    }
    // Compact JSON never holds a raw newline, so one appended break keeps one record per line; in
    // Text mode the break is written as "\r\n" on Windows, which LogLineReader strips.
    const QByteArray line = operation->toLogLine().toUtf8() + '\n';
    const bool written = FileSync::writeAll(file, line);
    file.close();
    // The file's error is checked after close as well, so a failure while close flushes the data
    // is also reported.
    if (!written || file.error() != QFileDevice::NoError) {
        qWarning() << "OperationManager: Failed to write to log:" << m_logPath << file.errorString();
        return false;
    }
    return true;
}

std::unique_ptr<Operation> OperationManager::createOperation(const QJsonObject &object)
{
    const QString kind = object.value(QStringLiteral("type")).toString();
    const auto found = operationKinds().constFind(kind);
    // An empty or unknown "type" and a kind registered with an empty factory all give null, which
    // a replay counts, warns about as malformed and skips.
    if (kind.isEmpty() || found == operationKinds().constEnd() || !found.value())
        return nullptr;
    std::unique_ptr<Operation> operation = found.value()();
    if (operation)
        operation->fromJson(object);
    return operation;
}

// The kinds that count against the item ceiling during a replay: items, links and added comments.
bool OperationManager::addsItem(const QString &typeName)
{
    return typeName == QLatin1String("ADD") || typeName == QLatin1String("LINK")
        || typeName == QLatin1String("ADD_COMMENT");
}

// Only ADD records whose itemType is Note count against the note ceiling.
bool OperationManager::addsNote(const QString &typeName, int itemType)
{
    return itemType == AddOperation::Note && typeName == QLatin1String("ADD");
}

void OperationManager::registerOperationKind(const QString &typeName, OperationFactory factory)
{
    operationKinds().insert(typeName, std::move(factory));
}

// The whole log is read up front, keeping for each record only its kind, its itemType, a short
// quote of its text and the built record, so that PartReplay can later apply them in slices.
std::optional<OperationManager::ParsedLog> OperationManager::parseLog(const QString &path, FileWork::Progress *progress)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    ParsedLog parsed;
    // A replay reads no further than the record past the ceiling.
    int records = 0;
    forEachLogLine(
        &file,
        [&](const QByteArray &line, const QJsonObject &object) {
            const std::shared_ptr<Operation> operation = createOperation(object);
            // tooLongAt 0 marks a real record; the replay's warning quotes only the start of the
            // line, so only QuotedBytes of it are kept.
            parsed.lines.append({ 0, line.left(QuotedBytes), object.value(QStringLiteral("type")).toString(),
                object.value(QStringLiteral("itemType")).toInt(), operation });
            if (progress)
                progress->advance(line.size());
            // Collection stops one record past MaxRecordCount. With a ceiling of 3, it stops after
            // appending the 4th, so the replay reaches the ceiling and marks the board as cut
            // short.
            return ++records <= ProjectLimits::MaxRecordCount;
        },
        [&](int lineNumber) {
            // An overlong line keeps its place as an entry with its line number and no record;
            // applySome warns about it when it reaches it.
            parsed.lines.append({ lineNumber, QByteArray(), QString(), 0, nullptr });
        });
    // A log that stopped answering midway is not taken for a shorter board.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return parsed;
}

qint64 OperationManager::linesParsedHere() { return linesParsed; }

// One replay's count of what it applied, and the applying of each record.
struct OperationManager::Replay
{
    OperationManager &log;
    CanvasScene *scene;
    // These count the records let through so far; a record of an unknown kind is counted too,
    // because counting comes before the null check.
    int records = 0;
    int itemRecords = 0;
    int noteRecords = 0;

    // Applies the record of the line; false, telling so, at the ceiling.
    bool apply(const QByteArray &line, const QJsonObject &object)
    {
        return apply(line, object.value(QStringLiteral("type")).toString(),
            object.value(QStringLiteral("itemType")).toInt(), createOperation(object));
    }

    // The same with the record read already (ParsedLog::Line); operation
    // is null for a kind the log does not know.
    bool apply(const QByteArray &line, const QString &typeName, int itemType, std::shared_ptr<Operation> operation)
    {
        const bool addsItem = OperationManager::addsItem(typeName);
        const bool addsNote = OperationManager::addsNote(typeName, itemType);
        QString ceiling;
        // The checks run before counting, so the record at the ceiling is still applied and the
        // first one beyond it stops the replay. The record ceiling is checked first, so its
        // message wins when several ceilings are met at once.
        if (records == ProjectLimits::MaxRecordCount)
            ceiling = QStringLiteral("%1 records").arg(ProjectLimits::MaxRecordCount);
        else if (addsItem && itemRecords == ProjectLimits::MaxItemCount)
            ceiling = QStringLiteral("%1 items").arg(ProjectLimits::MaxItemCount);
        else if (addsNote && noteRecords == ProjectLimits::MaxNoteCount)
            ceiling = QStringLiteral("%1 notes").arg(ProjectLimits::MaxNoteCount);
        if (!ceiling.isEmpty()) {
            // m_cutShort tells the owner that the board is partial; returning false ends
            // forEachLogLine, or marks a PartReplay as stopped.
            log.m_cutShort = true;
            qWarning().noquote() << QStringLiteral("[REPLAY] The board holds more than %1; it was opened up to "
                                                   "there and the rest of its log was not read: %2")
                                        .arg(ceiling, log.m_logPath);
            return false;
        }
        ++records;
        if (addsItem)
            ++itemRecords;
        if (addsNote)
            ++noteRecords;
        if (!operation) {
            qWarning() << "[REPLAY] Skipped malformed/unknown operation on line:" << QString::fromUtf8(line).left(50);
            return true;
        }
        qCDebug(lcVesk) << "[REPLAY] Processing sequence:" << operation->sequence << "Type:" << operation->typeName()
                        << "ID:" << operation->id << "Target:" << operation->targetId;
        // A record that fails or throws is logged and skipped, and the replay goes on with the
        // next line. Only applied records enter m_appliedIds and count toward the highest
        // sequence.
        try {
            if (operation->apply(scene)) {
                log.m_appliedIds.insert(operation->id);
                // qMax keeps the highest sequence seen, whatever order the records come in, so
                // applyAndLog numbers new records after all of them.
                log.m_lastSequence = qMax(log.m_lastSequence, operation->sequence);
                qCDebug(lcVesk) << "[REPLAY] Success:" << operation->id;
            } else {
                qWarning() << "[REPLAY] FAILED to apply (logic failure):" << operation->id;
            }
        } catch (const std::exception &error) {
            qCritical() << "[REPLAY] CRASH CAUGHT (std::exception):" << operation->id << error.what();
        } catch (...) {
            qCritical() << "[REPLAY] CRASH CAUGHT (Unknown exception):" << operation->id;
        }
        return true;
    }
};

// The clearing callback runs first; then the applied ids, the sequence and the cut-short flag are
// reset, so each replay starts with an empty board and empty bookkeeping.
void OperationManager::beginReplay(const std::function<void()> &clearBoard)
{
    if (clearBoard)
        clearBoard();
    m_appliedIds.clear();
    m_lastSequence = 0;
    m_cutShort = false;
}

bool OperationManager::replayLog(CanvasScene *scene, const std::function<void()> &clearBoard, const QString &source)
{
    // An empty source replays the manager's own log; warnings about overlong lines still name
    // m_logPath.
    QFile file(source.isEmpty() ? m_logPath : source);
    // beginReplay runs only after a successful open, so a log that cannot be opened leaves the
    // board and the bookkeeping as they were.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    beginReplay(clearBoard);
    Replay replay { *this, scene };
    forEachRecordLine(&file, m_logPath,
        [&replay](const QByteArray &line, const QJsonObject &object) { return replay.apply(line, object); });
    // Returns true once the file has opened, even if records failed or a ceiling ended the replay
    // early; m_cutShort reports the latter.
    return true;
}

void OperationManager::replayLog(CanvasScene *scene, const std::function<void()> &clearBoard, ParsedLog &&parsed)
{
    beginReplay(clearBoard);
    // Every parsed record is applied in one go, with no stopping point between them.
    PartReplay(this, scene, std::move(parsed)).applyAll();
}

struct OperationManager::PartReplay::State
{
    // A QPointer, so a manager deleted between slices makes isDone true and ends the replay
    // instead of leaving a dangling pointer.
    QPointer<OperationManager> log;
    CanvasScene *scene;
    ParsedLog parsed;
    qsizetype next = 0;
    // The ceiling was met: nothing more is applied.
    bool stopped = false;
    Replay replay;
};

// log must not be null here, because Replay binds a reference to it.
OperationManager::PartReplay::PartReplay(OperationManager *log, CanvasScene *scene, ParsedLog &&parsed)
    : m_state(new State { log, scene, std::move(parsed), 0, false, Replay { *log, scene } })
{
}

OperationManager::PartReplay::~PartReplay() = default;

bool OperationManager::PartReplay::isDone() const
{
    return m_state->stopped || !m_state->log || m_state->next >= m_state->parsed.lines.size();
}

bool OperationManager::PartReplay::applySome(const std::function<bool()> &goOn)
{
    State &state = *m_state;
    while (!isDone()) {
        // next is advanced before the record is applied, so a slice that ends leaves it on the
        // first line not yet applied.
        ParsedLog::Line &line = state.parsed.lines[state.next++];
        if (line.tooLongAt > 0) {
            warnTooLong(state.log->m_logPath, line.tooLongAt);
        } else {
            // What the record holds goes with it once applied.
            const QByteArray start = std::exchange(line.start, QByteArray());
            if (!state.replay.apply(start, line.typeName, line.itemType, std::exchange(line.operation, nullptr)))
                state.stopped = true;
        }
        // goOn is asked after each line, so every slice applies at least one; an empty function
        // applies everything that is left.
        if (goOn && !goOn())
            break;
    }
    // Once the replay is finished, the remaining parsed lines, such as those past a ceiling, are
    // released.
    if (isDone())
        state.parsed.lines.clear();
    return !isDone();
}

void OperationManager::PartReplay::applyAll() { applySome({}); }

std::unique_ptr<OperationManager::PartReplay> OperationManager::startReplay(
    CanvasScene *scene, const std::function<void()> &beforeClear, ParsedLog &&parsed)
{
    if (!scene)
        return nullptr;
    // The board is cleared now, when the replay is created, and not when its first slice runs.
    beginReplay(clearingBoard(scene, beforeClear));
    return std::unique_ptr<PartReplay>(new PartReplay(this, scene, std::move(parsed)));
}

std::function<void()> OperationManager::clearingBoard(CanvasScene *scene, const std::function<void()> &beforeClear)
{
    // The lambda copies scene and beforeClear. beforeClear runs before the board is emptied, and
    // then the scene's comment manager, if it has one, is cleared too.
    return [scene, beforeClear] {
        if (beforeClear)
            beforeClear();
        scene->clearBoard();
        if (CommentManager *comments = scene->commentManager())
            comments->clear();
    };
}

bool OperationManager::replay(CanvasScene *scene, const std::function<void()> &beforeClear, const QString &source)
{
    if (!scene)
        return false;
    return replayLog(scene, clearingBoard(scene, beforeClear), source);
}

bool OperationManager::replay(CanvasScene *scene, const std::function<void()> &beforeClear, ParsedLog &&parsed)
{
    if (!scene)
        return false;
    replayLog(scene, clearingBoard(scene, beforeClear), std::move(parsed));
    return true;
}

bool OperationManager::writeSnapshot(const QByteArray &lines, QString *error)
{
    // The snapshot replaces the whole log, so the ids and sequence learned from the old log are
    // dropped first, even if the write then fails.
    forgetApplied();
    return writeLogFile(m_logPath, lines, error);
}

bool OperationManager::writeLogFile(
    const QString &path, const QByteArray &lines, QString *error, FileWork::Progress *progress)
{
    QString why;
    std::function<void(qint64)> wrote;
    if (progress)
        wrote = [progress](qint64 bytes) { progress->advance(bytes); };
    // The whole buffer goes to AtomicFile in one call, with progress reported in bytes through
    // wrote when a progress object is given.
    if (!AtomicFile::write(path, lines, &why, AtomicFile::Access::Default, wrote)) {
        qWarning() << "OperationManager: Failed to write log:" << path << why;
        if (error)
            *error = why;
        return false;
    }
    return true;
}

void OperationManager::forgetApplied()
{
    m_appliedIds.clear();
    m_lastSequence = 0;
}

bool OperationManager::applyAndLog(std::unique_ptr<Operation> operation, CanvasScene *scene)
{
    if (!operation)
        return false;
    // A record whose id was already applied, in this session or by a replay, counts as success and
    // is neither logged nor applied again.
    if (m_appliedIds.contains(operation->id))
        return true;
    // The number is taken before the append, so a failed append still uses it up: after 5, a
    // failed append makes the next logged record number 7.
    m_lastSequence += 1;
    operation->sequence = m_lastSequence;
    // The record is logged before it is applied, so one that then fails to apply stays in the log
    // with its id unremembered, and a later replay tries it again.
    if (!appendToLog(operation.get()))
        return false;
    const bool ok = operation->apply(scene);
    if (ok)
        m_appliedIds.insert(operation->id);
    return ok;
}

// Unlike the record walks, this passes raw lines to visit without parsing them and skips overlong
// lines without a warning; it returns false only when the log cannot be opened.
bool OperationManager::forEachLine(const std::function<bool(const QByteArray &line)> &visit) const
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    LogLineReader reader(&file);
    QByteArray line;
    for (;;) {
        const LogLineReader::Result result = reader.next(&line);
        if (result == LogLineReader::Result::End)
            return true;
        if (result == LogLineReader::Result::TooLong || line.trimmed().isEmpty())
            continue;
        if (!visit(line))
            return true;
    }
}

QList<QJsonObject> OperationManager::readRange(int first, int last) const
{
    QList<QJsonObject> records;
    QFile file(m_logPath);
    // An empty range (first above last) or a log that cannot be opened gives an empty list; first
    // 3 and last 5 return the records numbered 3, 4 and 5 in file order, repeats included.
    if (first > last || !file.open(QIODevice::ReadOnly))
        return records;
    forEachRecordLine(&file, m_logPath, [&](const QByteArray &, const QJsonObject &object) {
        // A record without "sequence" reads 0, so it is returned only when the range includes 0.
        const int sequence = object.value(QStringLiteral("sequence")).toInt();
        if (sequence >= first && sequence <= last)
            records.append(object);
        return true;
    });
    return records;
}

QByteArray OperationManager::idBloom() const
{
    BloomFilter filter(10000, 0.001);
    QFile file(m_logPath);
    // A log that cannot be opened still yields the serialised filter, with no ids added.
    if (!file.open(QIODevice::ReadOnly))
        return filter.toByteArray();
    forEachRecordLine(&file, m_logPath, [&](const QByteArray &, const QJsonObject &object) {
        filter.add(object.value(QStringLiteral("id")).toString());
        return true;
    });
    return filter.toByteArray();
}
