// SPDX-License-Identifier: MIT
// A board opened in turns of the event loop: it ends as the board opened in
// one go, the window's events run between its turns, whatever acts on it
// before the last turn acts on all of it, and a board replaced meanwhile
// lets the rest of it go.
#include "VeskTest.h"

#include "BoardFixture.h"
#include "ItemCount.h"

#include "project/ArchiveManager.h"
#include "project/BoardArrival.h"
#include "project/BoardSnapshot.h"
#include "project/OperationManager.h"
#include "project/Vesk.h"
#include "settings/SettingsManager.h"

#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

using namespace Fixture;

namespace {

QByteArray noteRecord(int index, qreal x, qreal y, const QString &parent = QString())
{
    const QString id = QStringLiteral("{n%1}").arg(index);
    QJsonObject record { { "type", "ADD" }, { "id", id }, { "targetId", id }, { "sequence", index + 1 },
        { "itemType", 1 }, { "x", x }, { "y", y }, { "parentId", parent },
        { "content", QStringLiteral("<p>note %1</p>").arg(index) } };
    return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}

// A folder project whose log is the lines given.
bool writeFolderProject(const QString &folder, const QByteArray &log)
{
    return QDir().mkpath(folder + QStringLiteral("/assets"))
        && writeFile(folder + QStringLiteral("/manifest.json"), "{\"fileId\":\"f\",\"lastThreadIndex\":7}")
        && writeFile(folder + QStringLiteral("/operations.log"), log);
}

// Notes stacked on one spot, one per record.
QByteArray stackedNotes(int count)
{
    QByteArray log;
    for (int i = 0; i < count; ++i)
        log += noteRecord(i, (i % 3) * 4.0, (i % 2) * 4.0);
    return log;
}

// The board item ids in stacking order, topmost first, with their z values.
QStringList stacking(const CanvasScene &scene)
{
    QStringList lines;
    const QList<QGraphicsItem *> items = scene.items(Qt::DescendingOrder);
    for (const QGraphicsItem *item : items) {
        if (!id(item).isEmpty())
            lines.append(id(item) + QLatin1Char(' ') + QString::number(item->zValue()));
    }
    return lines;
}

// What a board and its log manager hold once opened.
QStringList describeOpened(const CanvasScene &scene, const Vesk &core)
{
    QStringList lines = describeBoard(scene);
    lines += stacking(scene);
    const OperationManager *log = core.archiveManager()->operationManager();
    QStringList applied(log->appliedIds().cbegin(), log->appliedIds().cend());
    applied.sort();
    lines.append(QStringLiteral("applied %1 last %2 cut short %3")
                     .arg(applied.join(QLatin1Char(',')))
                     .arg(log->lastSequence())
                     .arg(log->wasCutShort()));
    lines.append(QStringLiteral("warnings ") + core.loadWarnings().join(QLatin1Char('|')));
    return lines;
}

// Opens the project in turns; counts the runs of what comes once it is whole.
bool openInTurns(Vesk &core, const QString &project, int *wholeRuns)
{
    std::unique_ptr<ArchiveManager> read = core.readProject(project);
    return read && core.showProject(std::move(read), [wholeRuns] { ++*wholeRuns; });
}

} // namespace

class TestBoardArrival : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // A saved board of every kind of item: notes, a photo in a group, a
    // link, threads with a resolved reply, and notes stacked over them.
    QString savedBoard(int extraNotes)
    {
        const QString photo = path(QStringLiteral("photo.jpg"));
        writeFile(photo, jpegBytes(5));
        CanvasScene scene;
        buildBoard(scene, photo);
        for (int i = 0; i < extraNotes; ++i)
            scene.addNote(QPointF((i % 4) * 10.0, 40.0 + (i % 3) * 10.0), QStringLiteral("extra %1").arg(i));
        Vesk core;
        core.setScene(&scene);
        const QString project = path(QStringLiteral("saved"));
        return core.createProject(project) && core.saveProject() ? project : QString();
    }

private Q_SLOTS:
    void initTestCase() { useDeviceId(QStringLiteral("VESK-ADTS-ARRV-AAA2")); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        SettingsManager::instance()->clearRecentFiles();
        // One record a turn: every record arrives in a turn of its own.
        BoardArrival::setTurnMs(0);
        BoardArrival::setFirstTurnRecords(1);
    }

    void cleanup()
    {
        BoardArrival::setTurnMs(BoardArrival::DefaultTurnMs);
        BoardArrival::setFirstTurnRecords(BoardArrival::DefaultFirstTurnRecords);
    }

    void endsAsTheBoardOpenedInOneGo_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("notes, photo, group, link, threads") << "saved";
        QTest::newRow("moves, deletes, children, links and bad lines") << "log";
        QTest::newRow("stacked notes") << "stacked";
    }

    // Every item in the same order and state, the same records applied, the
    // same comment counter and warnings, and the same saved log.
    void endsAsTheBoardOpenedInOneGo()
    {
        QFETCH(QString, kind);
        QString project;
        if (kind == QLatin1String("saved")) {
            project = savedBoard(12);
        } else if (kind == QLatin1String("stacked")) {
            project = path(QStringLiteral("stacked"));
            QVERIFY(writeFolderProject(project, stackedNotes(60)));
        } else {
            project = path(QStringLiteral("log"));
            const QByteArray log = noteRecord(0, 0, 0) + noteRecord(1, 50, 0) + noteRecord(2, 90, 0)
                + "{\"type\":\"ADD\",\"id\":\"{g}\",\"targetId\":\"{g}\",\"sequence\":9,\"itemType\":3,"
                  "\"color\":\"#40508060\"}\n"
                + noteRecord(3, 10, 10, QStringLiteral("{g}"))
                + "{\"type\":\"MOVE\",\"id\":\"{m}\",\"targetId\":\"{n0}\",\"sequence\":4,\"toX\":5,\"toY\":7,"
                  "\"toScale\":1}\n"
                + "{\"type\":\"DELETE\",\"id\":\"{d}\",\"targetId\":\"{n1}\",\"sequence\":5}\n"
                + "{\"type\":\"DELETE\",\"id\":\"{d2}\",\"targetId\":\"{missing}\",\"sequence\":6}\n" + "not json\n"
                + "{\"type\":\"NOPE\",\"id\":\"{x}\"}\n" + noteRecord(1, 70, 30) + "\n"
                + "{\"type\":\"LINK\",\"id\":\"{l}\",\"targetId\":\"{l}\",\"sequence\":3,\"sourceNodeId\":\"{n0}\","
                  "\"targetNodeId\":\"{n2}\",\"color\":\"#ff00ff00\",\"width\":3}\n";
            QVERIFY(writeFolderProject(project, log));
        }
        QVERIFY(!project.isEmpty());

        CanvasScene once;
        Vesk onceCore;
        onceCore.setScene(&once);
        QVERIFY(onceCore.openProject(project));
        QVERIFY(!once.isArriving());
        const QStringList expected = describeOpened(once, onceCore);

        CanvasScene inTurns;
        Vesk core;
        core.setScene(&inTurns);
        int wholeRuns = 0;
        QVERIFY(openInTurns(core, project, &wholeRuns));
        QVERIFY(inTurns.isArriving());
        QCOMPARE(wholeRuns, 0);
        QTRY_VERIFY(!inTurns.isArriving());
        QCOMPARE(wholeRuns, 1);
        QCOMPARE(describeOpened(inTurns, core), expected);

        // Saved again, both write the same records.
        BoardSnapshot snapshot = BoardSnapshot::take(&inTurns, *core.archiveManager()->assetManager(), {}, 0);
        QVERIFY(snapshot.sameRecordsAs(
            BoardSnapshot::take(&once, *onceCore.archiveManager()->assetManager(), {}, 0).logLines()));
    }

    // The first turn comes within the open; the rest come in turns of the
    // event loop, with the window's events (a zero timer here) run between
    // them, and what waits for the whole board runs once, at the end.
    void arrivesInTurnsOfTheEventLoop()
    {
        const QString project = path(QStringLiteral("board"));
        QVERIFY(writeFolderProject(project, stackedNotes(40)));
        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        int wholeRuns = 0;
        QVERIFY(openInTurns(core, project, &wholeRuns));
        QCOMPARE(countOfType(&scene, ItemType::Note), 1);
        QCOMPARE(core.projectPath(), project);

        QList<int> seen;
        QTimer tick;
        tick.setInterval(0);
        connect(&tick, &QTimer::timeout, &scene, [&] {
            seen.append(countOfType(&scene, ItemType::Note));
            if (!scene.isArriving())
                tick.stop();
        });
        tick.start();
        QTRY_VERIFY(!tick.isActive());
        QCOMPARE(wholeRuns, 1);
        QCOMPARE(countOfType(&scene, ItemType::Note), 40);
        // The timer ran again and again while the notes came, seeing more each time.
        QVERIFY2(seen.size() > 5, qPrintable(QString::number(seen.size())));
        QCOMPARE(seen.first() < 40, true);
        QVERIFY(std::is_sorted(seen.cbegin(), seen.cend()));
        QCOMPARE(seen.last(), 40);

        // A board of a few hundred records is whole when the open returns.
        BoardArrival::setFirstTurnRecords(BoardArrival::DefaultFirstTurnRecords);
        CanvasScene small;
        Vesk smallCore;
        smallCore.setScene(&small);
        int smallRuns = 0;
        QVERIFY(openInTurns(smallCore, project, &smallRuns));
        QVERIFY(!small.isArriving());
        QCOMPARE(smallRuns, 1);
        QCOMPARE(countOfType(&small, ItemType::Note), 40);
    }

    void actsOnTheWholeBoard_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("finish asked for") << "complete";
        QTest::newRow("a key") << "key";
        QTest::newRow("a click") << "click";
        QTest::newRow("a save") << "save";
        QTest::newRow("a save as") << "save as";
        QTest::newRow("a snapshot") << "snapshot";
    }

    // Whatever acts on a board still arriving finishes it first, at once:
    // a save writes every record, never as far as the board came.
    void actsOnTheWholeBoard()
    {
        QFETCH(QString, action);
        const QString project = path(QStringLiteral("board"));
        QVERIFY(writeFolderProject(project, stackedNotes(30)));
        CanvasScene once;
        Vesk onceCore;
        onceCore.setScene(&once);
        QVERIFY(onceCore.openProject(project));
        const QStringList expected = describeOpened(once, onceCore);

        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        int wholeRuns = 0;
        QVERIFY(openInTurns(core, project, &wholeRuns));
        QVERIFY(scene.isArriving());

        QString savedLog;
        if (action == QLatin1String("complete")) {
            scene.completeBoard();
        } else if (action == QLatin1String("key")) {
            // The modifiers of a window's shortcut, pressed first, leave the
            // board to arrive; the key itself finishes it.
            for (const Qt::Key modifier : { Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt }) {
                QKeyEvent press(QEvent::KeyPress, modifier, Qt::ControlModifier);
                QCoreApplication::sendEvent(&scene, &press);
            }
            QVERIFY(scene.isArriving());
            QKeyEvent key(QEvent::KeyPress, Qt::Key_F13, Qt::NoModifier);
            QCoreApplication::sendEvent(&scene, &key);
        } else if (action == QLatin1String("click")) {
            QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
            press.setButton(Qt::LeftButton);
            press.setButtons(Qt::LeftButton);
            press.setScenePos(QPointF(-5000, -5000));
            QCoreApplication::sendEvent(&scene, &press);
            QGraphicsSceneMouseEvent release(QEvent::GraphicsSceneMouseRelease);
            release.setButton(Qt::LeftButton);
            release.setScenePos(QPointF(-5000, -5000));
            QCoreApplication::sendEvent(&scene, &release);
        } else if (action == QLatin1String("save")) {
            QVERIFY(core.saveProject());
            savedLog = project + QStringLiteral("/operations.log");
        } else if (action == QLatin1String("save as")) {
            QVERIFY(core.createProject(path(QStringLiteral("copy"))));
            QVERIFY(core.saveProject());
            savedLog = path(QStringLiteral("copy/operations.log"));
        } else {
            const BoardSnapshot snapshot = BoardSnapshot::take(&scene, *core.archiveManager()->assetManager(), {}, 0);
            QCOMPARE(snapshot.noteRecordCount(), 30);
        }
        // At once, not in later turns.
        QVERIFY(!scene.isArriving());
        QCOMPARE(countOfType(&scene, ItemType::Note), 30);
        QCOMPARE(wholeRuns, 1);
        if (!savedLog.isEmpty())
            QCOMPARE(typesOf(readLog(savedLog)), QStringList(30, QStringLiteral("ADD")));
        else
            QCOMPARE(describeOpened(scene, core), expected);
        // Nothing comes twice afterwards.
        QTimer settle;
        int ticks = 0;
        connect(&settle, &QTimer::timeout, &scene, [&] { ++ticks; });
        settle.start(0);
        QTRY_VERIFY(ticks >= 5);
        QCOMPARE(countOfType(&scene, ItemType::Note), 30);
        QCOMPARE(wholeRuns, 1);
    }

    void letsTheRestGo_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("another board opened in one go") << "open";
        QTest::newRow("another board opened in turns") << "open in turns";
        QTest::newRow("the board cleared") << "clear";
        QTest::newRow("the core gone") << "core";
    }

    // A board cleared before it is whole never gets the rest of its records,
    // and what waited for it never runs.
    void letsTheRestGo()
    {
        QFETCH(QString, cause);
        const QString first = path(QStringLiteral("first"));
        const QString second = path(QStringLiteral("second"));
        QVERIFY(writeFolderProject(first, stackedNotes(40)));
        QByteArray other;
        for (int i = 100; i < 105; ++i)
            other += noteRecord(i, i, 0);
        QVERIFY(writeFolderProject(second, other));

        CanvasScene scene;
        auto core = std::make_unique<Vesk>();
        core->setScene(&scene);
        // Read first: reading lets the event loop run, and the first board
        // would go on arriving meanwhile.
        std::unique_ptr<ArchiveManager> secondRead = core->readProject(second);
        QVERIFY(secondRead);
        int firstRuns = 0;
        QVERIFY(openInTurns(*core, first, &firstRuns));
        QPointer<const QObject> arrival(scene.arrival());
        QVERIFY(arrival);
        int secondRuns = 0;
        int expectedNotes = 0;
        if (cause == QLatin1String("open")) {
            QVERIFY(core->showProject(std::move(secondRead)));
            expectedNotes = 5;
        } else if (cause == QLatin1String("open in turns")) {
            QVERIFY(core->showProject(std::move(secondRead), [&secondRuns] { ++secondRuns; }));
            QTRY_COMPARE(secondRuns, 1);
            expectedNotes = 5;
        } else if (cause == QLatin1String("clear")) {
            scene.clearBoard();
        } else {
            secondRead.reset();
            core.reset();
            expectedNotes = countOfType(&scene, ItemType::Note);
            QVERIFY(expectedNotes < 40);
        }
        QTRY_VERIFY(!arrival);
        QVERIFY(!scene.isArriving());
        QTimer settle;
        int ticks = 0;
        connect(&settle, &QTimer::timeout, &scene, [&] { ++ticks; });
        settle.start(0);
        QTRY_VERIFY(ticks >= 5);
        QCOMPARE(firstRuns, 0);
        QCOMPARE(countOfType(&scene, ItemType::Note), expectedNotes);
        if (expectedNotes == 5)
            QVERIFY(scene.itemById(QStringLiteral("{n104}")));
    }
};

VESK_TEST_MAIN(TestBoardArrival)
#include "tst_BoardArrival.moc"
