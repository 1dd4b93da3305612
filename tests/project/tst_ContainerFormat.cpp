// SPDX-License-Identifier: MIT
// The program writes a container, and an independent reader of the format
// (tests/project/check_container.py, Python's standard library only) checks
// it byte by byte; the same reader must refuse containers damaged in the
// ways the format forbids.
#include "VeskTest.h"

#include "BoardFixture.h"

#include "project/ArchiveManager.h"
#include "project/Vesk.h"

#include <QJsonArray>
#include <QProcess>

using namespace Fixture;

namespace {

using Entries = ContainerEntries;

// Returns a reference to the data of the first entry with this name, so the caller can rewrite it
// in place inside the entry list. When no entry matches, the reference is to one static empty
// array shared by all such calls.
QByteArray &entryData(Entries &entries, const QString &name)
{
    for (auto &entry : entries) {
        if (entry.first == name)
            return entry.second;
    }
    static QByteArray none;
    return none;
}

// Reads the operations log as one JSON object per line. Empty lines, such as the one after the
// final newline, are skipped. A line that is not valid JSON becomes an empty object.
QList<QJsonObject> parseLog(const QByteArray &log)
{
    QList<QJsonObject> records;
    for (const QByteArray &line : log.split('\n')) {
        if (!line.isEmpty())
            records.append(QJsonDocument::fromJson(line).object());
    }
    return records;
}

// Rebuilds a log from records, one compact JSON object per line with a newline after each. It is
// the inverse of parseLog.
QByteArray joinLog(const QList<QJsonObject> &records)
{
    QByteArray log;
    for (const QJsonObject &record : records)
        log += QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    return log;
}

// Finds the index of a record of the given type after passing over skip earlier matches. skip is
// decremented only when the type matches, so skip 2 returns the third matching record. Returns -1
// when there are too few matches.
int indexOf(const QList<QJsonObject> &records, const QString &type, int skip = 0)
{
    for (int i = 0; i < records.size(); ++i) {
        if (records.at(i).value("type").toString() == type && skip-- == 0)
            return i;
    }
    return -1;
}

struct CheckResult
{
    // Stays -1 when the checker times out or does not exit normally.
    int exitCode = -1;
    QString output;
};

// Runs the Python checker on one container and waits up to 60 seconds. Standard output and error
// are merged so that any failure message is in output. If python3 cannot start or does not finish
// in time, the result keeps exit code -1 and empty output.
CheckResult runChecker(const QString &container)
{
    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(
        QStringLiteral("python3"), { QStringLiteral(VESK_SOURCE_DIR "/tests/project/check_container.py"), container });
    CheckResult result;
    if (!python.waitForFinished(60000))
        return result;
    result.exitCode = python.exitStatus() == QProcess::NormalExit ? python.exitCode() : -1;
    result.output = QString::fromUtf8(python.readAll());
    return result;
}

} // namespace

class TestContainerFormat : public QObject
{
    Q_OBJECT

private:
    // Holds the photo, the program-written container and every damaged copy for the whole test
    // run.
    QTemporaryDir m_dir;
    // Set once in initTestCase, then read by each test as the undamaged source.
    QString m_container;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // The program's own writer: a whole board with a thumbnail, saved
    // through the core into a container.
    void initTestCase()
    {
        // Fixes the device id before anything is saved.
        useDeviceId(QStringLiteral("VESK-ADTS-FORM-ATAA"));
        const QString photo = path(QStringLiteral("photo.JPG"));
        QVERIFY(writeFile(photo, jpegBytes(40)));
        CanvasScene scene;
        Board board = buildBoard(scene, photo);
        // A clone placed in the same scene gives the board a second item built from the same
        // photo.
        ImageItem *twin = board.image->clone();
        scene.addItem(twin);
        scene.addItem(new ImageItem(QPixmap::fromImage(noiseImage(41))));
        // The nested group sits inside the board's group, so the note added next is two groups
        // deep.
        auto *nested = new GroupItem();
        scene.addItem(nested);
        board.group->addItem(nested);
        auto *inner = new NoteItem(QStringLiteral("deep inside"));
        scene.addItem(inner);
        nested->addItem(inner);

        m_container = path(QStringLiteral("board.Vesk"));
        Vesk core;
        core.setScene(&scene);
        // createProject must run before the thumbnail is written, because the working directory is
        // read from the archive manager it sets up.
        QVERIFY(core.createProject(m_container));
        QVERIFY(writeFile(core.archiveManager()->workingDir() + QStringLiteral("/thumbnail.png"),
            encode(noiseImage(42, QSize(8, 8)), "PNG")));
        // The thumbnail is already in the working directory, so this save packs it into the
        // container.
        QVERIFY(core.saveProject());
    }

    void programWrittenContainerPasses()
    {
        const CheckResult result = runChecker(m_container);
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        // The summary counts must match exactly, so an extra or missing record or asset in the
        // writer fails here.
        QVERIFY2(
            result.output.startsWith(QStringLiteral("OK: 5 entries, 2 assets, 12 records")), qPrintable(result.output));
        const Entries entries = containerEntries(m_container);
        // The thumbnail is expected as the third entry, after the first two.
        QCOMPARE(entries.at(2).first, QStringLiteral("thumbnail.png"));
    }

    // Each row pairs a damage keyword, dispatched in damagedContainersFail, with a fragment that
    // the reader's failure message must contain.
    void damagedContainersFail_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("problem");
        QTest::newRow("log before manifest") << "swap core"
                                             << "the entries begin";
        QTest::newRow("asset bytes changed") << "asset byte"
                                             << "do not hash to its name";
        QTest::newRow("asset filed wrongly") << "asset folder"
                                             << "is not an asset name";
        QTest::newRow("sequence gap") << "sequence"
                                      << "has sequence 7, not 2";
        QTest::newRow("child before parent") << "child first"
                                             << "comes before its parent";
        QTest::newRow("link among items") << "link first"
                                          << "ADD after a record of a later kind";
        QTest::newRow("resolve apart from its comment") << "resolve early"
                                                        << "not right after its comment";
        QTest::newRow("reply before its thread") << "reply first"
                                                 << "comes before its parent";
        QTest::newRow("jpg as format word") << "jpg"
                                            << "is not a normalized format word";
        QTest::newRow("mime type of another format") << "mime"
                                                     << "mimeType";
        QTest::newRow("manifest key missing") << "manifest"
                                              << "manifest keys";
        QTest::newRow("count too high") << "count"
                                        << "the file ends inside the name of entry 6";
        QTest::newRow("bytes after the end") << "trailing"
                                             << "4 bytes after the last of 5 entries";
        QTest::newRow("other magic") << "magic"
                                     << "the magic is";
    }

    // The reader is no rubber stamp: every rule it checks catches its breach.
    void damagedContainersFail()
    {
        QFETCH(QString, damage);
        QFETCH(QString, problem);
        Entries entries = containerEntries(m_container);
        QByteArray &log = entryData(entries, QStringLiteral("operations.log"));
        QList<QJsonObject> records = parseLog(log);
        // Guards the index-based damage below against a change in what the writer logs.
        QCOMPARE(records.size(), 12);
        QByteArray raw;

        if (damage == QLatin1String("swap core")) {
            // Swapping the first two entries breaks the required entry order.
            entries.swapItemsAt(0, 1);
        } else if (damage == QLatin1String("asset byte")) {
            // XOR with 0x55 changes byte 10 of the last entry, so its content no longer matches
            // its hash-based name.
            entries.last().second[10] = char(entries.last().second.at(10) ^ 0x55);
        } else if (damage == QLatin1String("asset folder")) {
            entries.last().first.replace(7, 2, QStringLiteral("zz"));
        } else if (damage == QLatin1String("sequence")) {
            // Gives the second record sequence 7 in place of 2. This row is excluded from
            // renumbering below so the gap survives.
            records[1].insert("sequence", 7);
        } else if (damage == QLatin1String("child first")) {
            // The deepest note (two groups above it) ahead of everything.
            int deepest = -1;
            for (int i = 0; i < records.size(); ++i) {
                if (records.at(i).value("content").toString().contains(QStringLiteral("deep inside")))
                    deepest = i;
            }
            // Must be above zero: the note was found and was not already first.
            QVERIFY(deepest > 0);
            records.move(deepest, 0);
        } else if (damage == QLatin1String("link first")) {
            records.move(indexOf(records, "LINK"), 0);
        } else if (damage == QLatin1String("resolve early")) {
            // Swaps the first RESOLVE_COMMENT with the record just before it, so it no longer
            // directly follows its comment.
            records.swapItemsAt(indexOf(records, "RESOLVE_COMMENT"), indexOf(records, "RESOLVE_COMMENT") - 1);
        } else if (damage == QLatin1String("reply first")) {
            // The third ADD_COMMENT must carry a parentId. Moving it to the position of the first
            // ADD_COMMENT puts it ahead of every comment, including its parent.
            const int reply = indexOf(records, "ADD_COMMENT", 2);
            QVERIFY(!records.at(reply).value("parentId").toString().isEmpty());
            records.move(reply, indexOf(records, "ADD_COMMENT"));
        } else if (damage == QLatin1String("jpg")) {
            for (QJsonObject &record : records) {
                if (record.value("mimeType").toString() == QLatin1String("image/jpeg"))
                    record.insert("format", "jpg");
            }
        } else if (damage == QLatin1String("mime")) {
            for (QJsonObject &record : records) {
                if (record.value("format").toString() == QLatin1String("png"))
                    record.insert("mimeType", "image/jpeg");
            }
        } else if (damage == QLatin1String("manifest")) {
            QByteArray &manifest = entryData(entries, QStringLiteral("manifest.json"));
            QJsonObject object = QJsonDocument::fromJson(manifest).object();
            object.remove("lastThreadIndex");
            // Assigning through the reference writes the trimmed manifest back into entries.
            manifest = QJsonDocument(object).toJson();
        }
        // Reordering damage also disturbs sequence numbers. Renumbering 1, 2, 3 keeps the reader
        // from failing on those first. The three excluded kinds reorder nothing, and for sequence
        // a renumber would undo the damage.
        if (damage != QLatin1String("sequence") && damage != QLatin1String("mime") && damage != QLatin1String("jpg")) {
            // Renumbered, so that only the damage itself is wrong.
            for (int i = 0; i < records.size(); ++i)
                records[i].insert("sequence", i + 1);
        }
        // log refers into entries, so the edited records replace the stored log.
        log = joinLog(records);

        const QString damaged = path(damage + QStringLiteral(".vesk"));
        QVERIFY(writeContainerEntries(damaged, entries));
        // These kinds damage the container bytes themselves, so they are applied after a
        // well-formed file has been written.
        if (damage == QLatin1String("count") || damage == QLatin1String("trailing")
            || damage == QLatin1String("magic")) {
            raw = readFile(damaged);
            // Raising byte 21 by one makes the reader expect a sixth entry, and the file ends
            // while reading its name.
            if (damage == QLatin1String("count"))
                raw[21] = char(raw.at(21) + 1);
            else if (damage == QLatin1String("trailing"))
                raw += "junk";
            else
                raw[17] = ' ';
            QVERIFY(writeFile(damaged, raw));
        }

        const CheckResult result = runChecker(damaged);
        // Exit code 1 marks a refusal, which differs from 0 (passed) and -1 (timeout or crash).
        QVERIFY2(result.exitCode == 1, qPrintable(result.output));
        QVERIFY2(result.output.contains(QStringLiteral("FAIL: ")) && result.output.contains(problem),
            qPrintable(result.output));
    }
};

VESK_TEST_MAIN(TestContainerFormat)
#include "tst_ContainerFormat.moc"
