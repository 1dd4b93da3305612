// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "MessageCapture.h"

#include "network/BloomFilter.h"
#include "project/Operation.h"
#include "project/OperationManager.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <optional>
#include <stdexcept>
#include <utility>

namespace {

// A record kind of the tests only: its "behaviour" decides what apply does,
// and every apply notes the record's sequence.
class ProbeOperation : public Operation
{
public:
    int typeId() const override { return 99; }
    QString typeName() const override { return QStringLiteral("PROBE"); }

    bool apply(CanvasScene *) override
    {
        // The sequence is noted before the behaviour is checked, so records that fail or throw
        // still show up in applied; the replay tests count on this to see that every record was
        // tried.
        applied.append(sequence);
        if (behaviour == QLatin1String("fail"))
            return false;
        if (behaviour == QLatin1String("throw"))
            throw std::runtime_error("probe broke");
        if (behaviour == QLatin1String("throwOther"))
            throw 7;
        return true;
    }

    // The pad key is written only when pad is non-empty, so paddedLine can measure a line without
    // it and then add exactly the characters it needs.
    QJsonObject toJson() const override
    {
        QJsonObject object = Operation::toJson();
        object.insert(QStringLiteral("behaviour"), behaviour);
        if (!pad.isEmpty())
            object.insert(QStringLiteral("pad"), pad);
        return object;
    }

    // Only behaviour is read back, not pad. Each call counts towards madeHere on the calling
    // thread, which lets a test see which thread built records from JSON.
    void fromJson(const QJsonObject &object) override
    {
        Operation::fromJson(object);
        behaviour = object.value(QStringLiteral("behaviour")).toString();
        ++madeHere;
    }

    // Decides what apply does. Empty and any unmatched value succeed; "fail" returns false;
    // "throw" and "throwOther" throw a standard and a non-standard exception.
    QString behaviour;
    QString pad;
    // Shared by every instance and kept across tests, so init clears it before each test.
    static inline QList<int> applied;
    // Records read from JSON on the calling thread.
    static inline thread_local int madeHere = 0;
};

// Every record made here gets its own fresh id from the constructor, so two calls with the same
// sequence still give distinct records.
std::unique_ptr<ProbeOperation> probe(int sequence, const QString &behaviour = QString())
{
    auto operation = std::make_unique<ProbeOperation>();
    operation->sequence = sequence;
    operation->behaviour = behaviour;
    return operation;
}

QByteArray line(int sequence, const QString &behaviour = QString())
{
    // One compact JSON log line, as UTF-8 bytes, with a new id on each call.
    return probe(sequence, behaviour)->toLogLine().toUtf8();
}

// A record line of exactly the given number of UTF-16 code units, padded
// with the given character.
QByteArray paddedLine(int sequence, qsizetype length, QChar padding)
{
    auto operation = probe(sequence);
    // The line without pad, plus the characters that inserting an empty pad adds (the quoted key,
    // the colon, the empty quotes and one comma). Example: a bare line of 150 units asked to be
    // 200 gets 200 - 159 = 41 pad characters.
    const qsizetype bare = operation->toLogLine().size() + QStringLiteral(",\"pad\":\"\"").size();
    // The padding characters used here need no JSON escaping, so each adds exactly one UTF-16 code
    // unit; the assert below checks this.
    operation->pad = QString(length - bare, padding);
    const QString text = operation->toLogLine();
    Q_ASSERT(text.size() == length);
    return text.toUtf8();
}

} // namespace

class TestOperationManager : public QObject
{
    Q_OBJECT

private:
    // Replaced in init, so each test starts with no log file in a new directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString logPath() const { return m_dir->filePath(QStringLiteral("operations.log")); }

    // Truncate makes the given bytes the whole file. A failed check here returns from this helper
    // only.
    void writeLog(const QByteArray &content)
    {
        QFile file(logPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
    }

    QList<QByteArray> logLines() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Text ending in a newline splits into one trailing empty piece, which is dropped:
        // "a\nb\n" gives three pieces and two lines.
        QList<QByteArray> lines = file.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Registered once for the whole run under the exact name "PROBE"; createOperation and
        // replay build records through this factory.
        OperationManager::registerOperationKind(
            QStringLiteral("PROBE"), [] { return std::make_unique<ProbeOperation>(); });
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        ProbeOperation::applied.clear();
    }

    // The constructor gives a braced, non-null UUID that differs per record and a timestamp near
    // now. A copy keeps both, which applyAndLogNumbersRecords uses to repeat an id.
    void newRecordHasBaseFields()
    {
        const ProbeOperation a;
        const ProbeOperation b;
        QVERIFY(a.id.startsWith(QLatin1Char('{')) && a.id.endsWith(QLatin1Char('}')));
        QVERIFY(!QUuid::fromString(a.id).isNull());
        QVERIFY(a.id != b.id);
        QVERIFY(qAbs(a.timestamp - QDateTime::currentMSecsSinceEpoch()) < 60000);
        QCOMPARE(a.sequence, 0);
        QVERIFY(a.targetId.isEmpty() && a.userId.isEmpty() && a.username.isEmpty());

        ProbeOperation copy = a;
        QCOMPARE(copy.id, a.id);
        QCOMPARE(copy.timestamp, a.timestamp);
    }

    void baseJsonKeys()
    {
        ProbeOperation record;
        record.targetId = QStringLiteral("{item}");
        record.userId = QStringLiteral("VESK-AAAA-BBBB-CCCC");
        // The quote and the newline check that the log line escapes them and stays on one line.
        record.username = QStringLiteral("Ada \"quoted\"\nname");
        record.timestamp = 1700000000123;
        record.sequence = 42;
        const QJsonObject object = record.toJson();
        QCOMPARE(object.value(QStringLiteral("id")).toString(), record.id);
        QCOMPARE(object.value(QStringLiteral("type")).toString(), QStringLiteral("PROBE"));
        QCOMPARE(object.value(QStringLiteral("targetId")).toString(), QStringLiteral("{item}"));
        QCOMPARE(object.value(QStringLiteral("userId")).toString(), record.userId);
        QCOMPARE(object.value(QStringLiteral("username")).toString(), record.username);
        QCOMPARE(object.value(QStringLiteral("timestamp")).toInteger(), qint64(1700000000123));
        QCOMPARE(object.value(QStringLiteral("sequence")).toInt(), 42);

        // One compact line however the fields look.
        const QString text = record.toLogLine();
        QVERIFY(!text.contains(QLatin1Char('\n')));
        QVERIFY(!text.contains(QStringLiteral(": ")));
        // Parsing the line again yields the same object, so toLogLine and toJson agree.
        QCOMPARE(QJsonDocument::fromJson(text.toUtf8()).object(), object);

        ProbeOperation read;
        read.fromJson(object);
        QCOMPARE(read.id, record.id);
        QCOMPARE(read.username, record.username);
        QCOMPARE(read.timestamp, record.timestamp);
        QCOMPARE(read.sequence, 42);
    }

    void missingKeysReadEmpty()
    {
        ProbeOperation read;
        read.fromJson(QJsonObject { { QStringLiteral("type"), QStringLiteral("OTHER") } });
        // The object has no id, so fromJson overwrites the fresh id with an empty one. typeName
        // comes from the class, not from the "type" key.
        QCOMPARE(read.id, QString()); // replaces the fresh id
        QCOMPARE(read.targetId, QString());
        QCOMPARE(read.timestamp, 0);
        QCOMPARE(read.sequence, 0);
        QCOMPARE(read.typeName(), QStringLiteral("PROBE"));
    }

    // The kind must match the registered name exactly: case, trailing space, an empty string, a
    // non-string value or no key at all each give no record.
    void factoryKnowsKindsByExactName_data()
    {
        QTest::addColumn<QJsonValue>("type");
        QTest::addColumn<bool>("built");
        QTest::newRow("registered") << QJsonValue(QStringLiteral("PROBE")) << true;
        QTest::newRow("lower case") << QJsonValue(QStringLiteral("probe")) << false;
        QTest::newRow("trailing space") << QJsonValue(QStringLiteral("PROBE ")) << false;
        QTest::newRow("unknown") << QJsonValue(QStringLiteral("NOPE")) << false;
        QTest::newRow("empty") << QJsonValue(QString()) << false;
        QTest::newRow("number") << QJsonValue(1) << false;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
    }

    void factoryKnowsKindsByExactName()
    {
        QFETCH(QJsonValue, type);
        QFETCH(bool, built);
        QJsonObject object { { QStringLiteral("id"), QStringLiteral("{x}") }, { QStringLiteral("sequence"), 3 },
            { QStringLiteral("behaviour"), QStringLiteral("fail") } };
        if (!type.isUndefined())
            object.insert(QStringLiteral("type"), type);
        const std::unique_ptr<Operation> operation = OperationManager::createOperation(object);
        QCOMPARE(bool(operation), built);
        if (built) {
            QCOMPARE(operation->id, QStringLiteral("{x}"));
            QCOMPARE(operation->sequence, 3);
            // When a record is built, fromJson has filled it, including the probe's own behaviour
            // field. The record is only built, never applied, so "fail" has no effect here.
            QCOMPARE(static_cast<ProbeOperation *>(operation.get())->behaviour, QStringLiteral("fail"));
        }
    }

    void missingLogLeavesEverythingUntouched()
    {
        // The manager is made before the log exists; the first replay fills its state so the
        // second can show that nothing changes.
        OperationManager manager(logPath());
        writeLog(line(3));
        QVERIFY(manager.replayLog(nullptr, {}));
        QCOMPARE(manager.lastSequence(), 3);

        QVERIFY(QFile::remove(logPath()));
        int clears = 0;
        // With the file gone, replayLog returns false without calling the clear callback, and
        // lastSequence and the applied ids keep what the first replay set.
        QVERIFY(!manager.replayLog(nullptr, [&] { ++clears; }));
        QCOMPARE(clears, 0);
        QCOMPARE(manager.lastSequence(), 3);
        QCOMPARE(manager.appliedIds().size(), 1);
    }

    void emptyLogClearsTheBoard()
    {
        writeLog(QByteArray());
        OperationManager manager(logPath());
        int clears = 0;
        // A log that exists but is empty still counts as a replay: the board is cleared once and
        // the state starts from zero.
        QVERIFY(manager.replayLog(nullptr, [&] { ++clears; }));
        QCOMPARE(clears, 1);
        QCOMPARE(manager.lastSequence(), 0);
        QVERIFY(manager.appliedIds().isEmpty());
    }

    void garbageLinesAreSkipped()
    {
        const QByteArray unknown = "{\"type\":\"NOPE\",\"id\":\"{u}\",\"note\":\"" + QByteArray(80, 'z') + "\"}";
        // Only the line with sequence 7 is a known, complete record. Whitespace, plain text,
        // arrays, bare strings, numbers and broken JSON are all passed over.
        writeLog("\n   \t\nplain words here\n[1,2,3]\n\"bare\"\n42\n{broken json\n" + unknown + "\n" + line(7)
            + "\n{\"id\":\"{no type}\"}\n");
        // The expected warning quotes the first 50 characters of the unknown line, with its double
        // quotes escaped.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(
                QStringLiteral("[REPLAY] Skipped malformed/unknown operation on line: \"%1\"")
                    .arg(QString::fromUtf8(unknown.left(50)).replace(QLatin1Char('"'), QStringLiteral("\\\"")))));
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^\\[REPLAY\\] Skipped malformed/unknown operation on line: .*no type")));
        OperationManager manager(logPath());
        QVERIFY(manager.replayLog(nullptr, {}));
        QCOMPARE(ProbeOperation::applied, QList<int> { 7 });
        QCOMPARE(manager.lastSequence(), 7);
    }

    void recordsApplyInLineOrder_data()
    {
        QTest::addColumn<QString>("lastBehaviour");
        QTest::addColumn<int>("lastSequence");
        QTest::newRow("all apply") << QString() << 9;
        QTest::newRow("highest fails") << QStringLiteral("fail") << 5;
    }

    void recordsApplyInLineOrder()
    {
        QFETCH(QString, lastBehaviour);
        // Lines are applied in file order, not sorted by sequence: 5, 2, 9.
        writeLog(line(5) + '\n' + line(2) + '\n' + line(9, lastBehaviour) + '\n');
        if (!lastBehaviour.isEmpty())
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("^\\[REPLAY\\] FAILED to apply \\(logic failure\\): ")));
        OperationManager manager(logPath());
        QVERIFY(manager.replayLog(nullptr, {}));
        QCOMPARE(ProbeOperation::applied, QList<int>({ 5, 2, 9 }));
        // lastSequence is the highest sequence that applied successfully: 9 when all three apply,
        // 5 (higher than 2) when 9 fails.
        QTEST(manager.lastSequence(), "lastSequence");
        // A failed record's id is not added to the applied ids.
        QCOMPARE(manager.appliedIds().size(), lastBehaviour.isEmpty() ? 3 : 2);
    }

    void sameLineTwiceAppliesTwice()
    {
        const QByteArray record = line(1);
        // Two lines with the same id are both applied during replay, and both log a success
        // message; the applied ids hold that id once, as a set.
        writeLog(record + '\n' + record + '\n');
        const QString id = QJsonDocument::fromJson(record).object().value(QStringLiteral("id")).toString();
        const QByteArray success = "[REPLAY] Success: \"" + id.toUtf8() + '"';
        QTest::ignoreMessage(QtDebugMsg, success.constData());
        QTest::ignoreMessage(QtDebugMsg, success.constData());
        OperationManager manager(logPath());
        QVERIFY(manager.replayLog(nullptr, {}));
        QCOMPARE(ProbeOperation::applied, QList<int>({ 1, 1 }));
        QCOMPARE(manager.appliedIds(), QSet<QString> { id });
    }

    void throwingApplyDoesNotStopTheReplay()
    {
        // Each throwing record is caught and logged at critical level, and replay goes on to the
        // next line.
        writeLog(line(1) + '\n' + line(2, QStringLiteral("throw")) + '\n' + line(3, QStringLiteral("throwOther")) + '\n'
            + line(4) + '\n');
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(
                QStringLiteral("^\\[REPLAY\\] CRASH CAUGHT \\(std::exception\\): \"\\{.*\\}\" probe broke$")));
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QStringLiteral("^\\[REPLAY\\] CRASH CAUGHT \\(Unknown exception\\): \"\\{.*\\}\"$")));
        OperationManager manager(logPath());
        QVERIFY(manager.replayLog(nullptr, {}));
        QCOMPARE(ProbeOperation::applied, QList<int>({ 1, 2, 3, 4 }));
        QCOMPARE(manager.lastSequence(), 4);
        // Only 1 and 4 succeed, so two ids are recorded and lastSequence is 4.
        QCOMPARE(manager.appliedIds().size(), 2);
    }

    void overlongLinesAreWarnedAndConsumed()
    {
        const int limit = OperationManager::MaxLineLength;
        const QByteArray atLimit = paddedLine(1, limit, QLatin1Char('a'));
        const QByteArray overByOne = paddedLine(2, limit + 1, QLatin1Char('a'));
        // Two bytes per character: over the character limit, under the byte bound.
        const QByteArray overTwoByte = paddedLine(3, limit + 1, QChar(0x00E9));
        // Three bytes per character: past the byte bound, consumed unread.
        const QByteArray overThreeByte = paddedLine(4, limit + 1, QChar(0x20AC));
        // At the limit in characters although twice as long in bytes.
        const QByteArray atLimitTwoByte = paddedLine(5, limit, QChar(0x00E9));
        // Line by line: 1 at the limit applies, 2 is warned, 3 is record 10, 4 is warned (its CRLF
        // still ends it), 5 is record 11, 6 is warned, 7 is record 5, 8 is record 12, and 9 has no
        // final newline and is warned. Applied: 1, 10, 11, 5, 12.
        writeLog(atLimit + '\n' + overByOne + '\n' + line(10) + '\n' + overTwoByte + "\r\n" + line(11) + '\n'
            + overThreeByte + '\n' + atLimitTwoByte + '\n' + line(12) + '\n' + overByOne);
        // Warnings count lines from one and include the skipped lines, so line numbers stay the
        // file's own.
        for (int lineNumber : { 2, 4, 6, 9 })
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("^OperationManager: Skipped log line longer than 1048576 "
                                                  "characters: \".*\" line %1$")
                                       .arg(lineNumber)));
        OperationManager manager(logPath());
        QVERIFY(manager.replayLog(nullptr, {}));
        QCOMPARE(ProbeOperation::applied, QList<int>({ 1, 10, 11, 5, 12 }));
    }

    void crlfLinesAndByteOrderMark()
    {
        // A UTF-8 byte order mark before the first record, CRLF endings, a blank line and a last
        // line with no newline all leave three readable records.
        writeLog("\xEF\xBB\xBF" + line(1) + "\r\n\r\n" + line(2) + "\r\n" + line(3));
        OperationManager manager(logPath());
        QVERIFY(manager.replayLog(nullptr, {}));
        QCOMPARE(ProbeOperation::applied, QList<int>({ 1, 2, 3 }));
        QCOMPARE(manager.readRange(0, 10).size(), 3);
    }

    // A log parsed on another thread replays on this one as the file does,
    // and this thread parses none of it, nor reads any of its records from
    // JSON: the same records in the same order, the same warnings, the same
    // ids applied.
    void parsedLogReplaysAsTheFileDoes()
    {
        const QByteArray unknown = "{\"type\":\"NOPE\",\"id\":\"{u}\"}";
        // Lines: record 4 after a byte order mark, a blank line, plain words, overlong record 6,
        // an unknown kind, failing record 2, throwing record 9, and record 7. Record 6 is never
        // applied, so the replay applies 4, 2, 9, 7.
        writeLog("\xEF\xBB\xBF" + line(4) + "\r\n\nplain words\n"
            + paddedLine(6, OperationManager::MaxLineLength + 1, QLatin1Char('a')) + '\n' + unknown + '\n'
            + line(2, QStringLiteral("fail")) + '\n' + line(9, QStringLiteral("throw")) + '\n' + line(7));
        OperationManager fromFile(logPath());
        QStringList fileWarnings;
        {
            MessageCapture messages;
            QVERIFY(fromFile.replayLog(nullptr, {}));
            fileWarnings = messages.warnings();
        }
        // Clears the shared list so the second replay can be compared against this one from empty.
        const QList<int> fileApplied = std::exchange(ProbeOperation::applied, {});
        QCOMPARE(fileApplied, QList<int>({ 4, 2, 9, 7 }));
        QCOMPARE(fileWarnings.size(), 4); // the overlong line, the unknown record, the failure, the throw

        std::optional<OperationManager::ParsedLog> parsed;
        qint64 parsedThere = 0;
        // parseLog runs wholly on the reader thread; linesParsedHere read there counts only that
        // thread's parsing.
        std::unique_ptr<QThread> reader(QThread::create([&] {
            parsed = OperationManager::parseLog(logPath());
            parsedThere = OperationManager::linesParsedHere();
        }));
        reader->start();
        QVERIFY(reader->wait());
        QVERIFY(parsed);
        QCOMPARE(parsedThere, 6); // every line but the blank and the overlong one

        // Taken before the second replay: if these counters are unchanged afterwards, this thread
        // neither parsed lines nor built records from JSON.
        const qint64 parsedHere = OperationManager::linesParsedHere();
        const int madeHere = ProbeOperation::madeHere;
        OperationManager fromParsed(logPath());
        int clears = 0;
        {
            MessageCapture messages;
            // The parsed log is moved in. The clear callback still runs once, as it does when
            // replaying from the file.
            fromParsed.replayLog(
                nullptr, [&] { ++clears; }, std::move(*parsed));
            QCOMPARE(messages.warnings(), fileWarnings);
        }
        QCOMPARE(OperationManager::linesParsedHere(), parsedHere);
        QCOMPARE(ProbeOperation::madeHere, madeHere);
        QCOMPARE(clears, 1);
        QCOMPARE(ProbeOperation::applied, fileApplied);
        QCOMPARE(fromParsed.appliedIds(), fromFile.appliedIds());
        QCOMPARE(fromParsed.lastSequence(), fromFile.lastSequence());

        // A missing file gives no parsed log at all, not an empty one.
        QVERIFY(!OperationManager::parseLog(m_dir->filePath(QStringLiteral("missing.log"))));
    }

    void clearAndAppend()
    {
        writeLog("old content\n");
        OperationManager manager(logPath());
        // clearLog truncates existing content to zero bytes.
        QVERIFY(manager.clearLog());
        QCOMPARE(QFileInfo(logPath()).size(), 0);
        QVERIFY(manager.appendToLog(probe(1).get()));
        QVERIFY(manager.appendToLog(probe(2).get()));
        // A null record is refused and writes no line.
        QVERIFY(!manager.appendToLog(nullptr));
        const QList<QByteArray> lines = logLines();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(QJsonDocument::fromJson(lines.at(1)).object().value(QStringLiteral("sequence")).toInt(), 2);

        QFile::remove(logPath());
        // On a missing file, clearLog creates it empty.
        QVERIFY(manager.clearLog()); // creates the file when missing
        QVERIFY(QFileInfo(logPath()).isFile());
    }

    void applyAndLogNumbersRecords()
    {
        OperationManager manager(logPath());
        QVERIFY(manager.clearLog());
        auto first = probe(0);
        // Copied before the manager numbers the original, so it keeps sequence 0 but shares its
        // id.
        ProbeOperation again = *first;
        // The manager numbers records itself, ignoring the 0 given: the first gets 1 and the next
        // gets 2.
        QVERIFY(manager.applyAndLog(std::move(first), nullptr));
        // A record that fails to apply is still written to the log, and its number stays used.
        QVERIFY(!manager.applyAndLog(probe(0, QStringLiteral("fail")), nullptr));
        QCOMPARE(ProbeOperation::applied, QList<int>({ 1, 2 }));
        QCOMPARE(manager.lastSequence(), 2);

        // An id that already applied is accepted without a second line.
        QVERIFY(manager.applyAndLog(std::make_unique<ProbeOperation>(again), nullptr));
        QCOMPARE(ProbeOperation::applied.size(), 2);
        QCOMPARE(manager.lastSequence(), 2);

        const QList<QByteArray> lines = logLines();
        QCOMPARE(lines.size(), 2); // the failed record stays in the log
        QCOMPARE(QJsonDocument::fromJson(lines.at(1)).object().value(QStringLiteral("sequence")).toInt(), 2);
        QVERIFY(!manager.applyAndLog(nullptr, nullptr));
    }

    void unwritableLogIsReported()
    {
        // A directory at the log path makes every open for append fail.
        QVERIFY(QDir().mkpath(logPath())); // a folder where the log belongs
        OperationManager manager(logPath());
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^OperationManager: Failed to open log for append: ")));
        // Nothing is applied when the append fails, so the line is written before apply runs; yet
        // sequence 1 is taken.
        QVERIFY(!manager.applyAndLog(probe(0), nullptr));
        QVERIFY(ProbeOperation::applied.isEmpty());
        QCOMPARE(manager.lastSequence(), 1); // the number stays used
        // Replaying a directory reports failure.
        QVERIFY(!manager.replayLog(nullptr, {}));
    }

    void readRangeBySequence()
    {
        // Lines hold sequences 3, none, 1, non-JSON, 2, 3.
        writeLog(line(3) + '\n' + "{\"id\":\"{no sequence}\"}\n" + line(1) + '\n' + "not json\n" + line(2) + '\n'
            + line(3) + '\n');
        OperationManager manager(logPath());
        const auto sequences = [&](int first, int last) {
            QList<int> found;
            for (const QJsonObject &object : manager.readRange(first, last))
                found.append(object.value(QStringLiteral("sequence")).toInt(-1));
            return found;
        };
        // The range is inclusive and results keep file order and repeats: 3, 2, 3.
        QCOMPARE(sequences(2, 3), QList<int>({ 3, 2, 3 }));
        // A record without a sequence falls in a range that includes 0; its -1 comes from the
        // toInt default. Non-JSON lines are never returned.
        QCOMPARE(sequences(0, 1), QList<int>({ -1, 1 }));
        // A reversed range returns nothing, as does a range above every sequence or a missing
        // file.
        QCOMPARE(sequences(3, 2), QList<int>());
        QCOMPARE(sequences(5, 9), QList<int>());
        QFile::remove(logPath());
        QCOMPARE(sequences(0, 10), QList<int>());
    }

    void idBloomHoldsEveryRecordId()
    {
        QList<QString> ids;
        QByteArray content;
        for (int i = 1; i <= 50; ++i) {
            const QByteArray record = line(i);
            ids.append(QJsonDocument::fromJson(record).object().value(QStringLiteral("id")).toString());
            content += record + '\n';
        }
        // The unknown-kind line is still a record line, so its id goes into the filter; the
        // non-JSON line adds nothing.
        content += "{\"type\":\"NOPE\",\"id\":\"{unknown kind}\"}\nnot json\n";
        writeLog(content);
        OperationManager manager(logPath());

        // It must be built with the same size and rate as the manager's filter for fromByteArray
        // to read its bytes.
        BloomFilter filter(10000, 0.001);
        const QByteArray bytes = manager.idBloom();
        QCOMPARE(bytes.size(), 17972);
        filter.fromByteArray(bytes);
        for (const QString &id : std::as_const(ids))
            QVERIFY(filter.contains(id));
        QVERIFY(filter.contains(QStringLiteral("{unknown kind}"))); // every record line, known kind or not
        int falsePositives = 0;
        for (int i = 0; i < 1000; ++i)
            falsePositives += filter.contains(QUuid::createUuid().toString()) ? 1 : 0;
        // Random UUIDs were never added, so any match is a false positive; fewer than 5 in 1000
        // are allowed.
        QVERIFY2(falsePositives < 5, qPrintable(QString::number(falsePositives)));

        QFile::remove(logPath());
        // Without a log the result keeps the same size with every byte zero.
        QCOMPARE(manager.idBloom(), QByteArray(17972, '\0'));
    }
};

VESK_TEST_MAIN(TestOperationManager)
#include "tst_OperationManager.moc"
