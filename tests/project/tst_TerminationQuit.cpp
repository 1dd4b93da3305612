// SPDX-License-Identifier: MIT
// What the program does when the system asks it to end: the question about
// unsaved changes answered without a dialog, once no save is under way.
#include "BoardFixture.h"
#include "MessageCapture.h"
#include "StalledShare.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "items/ImageItem.h"
#include "items/NoteItem.h"
#include "project/TerminationQuit.h"
#include "project/Vesk.h"

#include <QTemporaryDir>
#include <QTimer>

using Answer = TerminationQuit::Answer;

// A test of a share that stops answering needs a mount namespace of its own.
[[maybe_unused]] static const bool privateMounts = Fixture::StalledShare::enterPrivateMounts();

namespace {

const QString Saving = QStringLiteral("Vesk: Saving the board's unsaved changes before ending:");
const QString Lost
    = QStringLiteral("Vesk: Ending without saving: the board was never saved, its unsaved changes are lost");

void addNote(CanvasScene &scene, const QString &text)
{
    auto *note = new NoteItem(QString());
    note->fillFromHtml(QStringLiteral("<p>%1</p>").arg(text));
    scene.addItem(note);
}

} // namespace

Q_DECLARE_METATYPE(TerminationQuit::Answer)

class TestTerminationQuit : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

private Q_SLOTS:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void answersAsTheBoardStands_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("logged");
        // Nothing to ask: the answer is never heard.
        QTest::newRow("unchanged board with a file") << true << false << Answer::Save << QString();
        QTest::newRow("changed board with a file") << true << true << Answer::Save << Saving;
        QTest::newRow("changed board never saved") << false << true << Answer::Discard << Lost;
        QTest::newRow("empty board never saved") << false << false << Answer::Save << QString();
    }

    void answersAsTheBoardStands()
    {
        QFETCH(bool, saved);
        QFETCH(bool, changed);
        QFETCH(Answer, answer);
        QFETCH(QString, logged);
        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        if (saved) {
            addNote(scene, QStringLiteral("kept"));
            QVERIFY(core.createProject(path(QStringLiteral("board.vesk"))));
            QVERIFY(core.saveProject());
            QVERIFY(!scene.isModified());
        }
        if (changed) {
            addNote(scene, QStringLiteral("new"));
            scene.setModified(true);
        }

        QList<Answer> answers;
        TerminationQuit quit(&core, [&answers](Answer given) { answers.append(given); });
        MessageCapture messages;
        quit.request();
        QCOMPARE(answers, QList<Answer> { answer });
        QVERIFY(!quit.isWaiting());
        QCOMPARE(messages.warningCount(Saving), logged == Saving ? 1 : 0);
        QCOMPARE(messages.warningCount(Lost), logged == Lost ? 1 : 0);
    }

    // A save under way (a picture on a share that stopped answering) is
    // waited for, with the event loop running; a second request meanwhile
    // adds nothing; once the save has ended the program is closed once,
    // saving the edit made while the save waited.
    void waitsForTheSaveUnderWay()
    {
        QVERIFY(QDir().mkpath(path(QStringLiteral("backing"))) && QDir().mkpath(path(QStringLiteral("share"))));
        QVERIFY(Fixture::writeFile(path(QStringLiteral("backing/photo.jpg")), Fixture::jpegBytes(4)));
        Fixture::StalledShare share(path(QStringLiteral("backing")), path(QStringLiteral("share")));
        if (!share.isMounted())
            QSKIP("A file system of the test's own cannot be mounted here (root and /dev/fuse needed)");

        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        addNote(scene, QStringLiteral("first"));
        QVERIFY(core.createProject(path(QStringLiteral("board.vesk"))));
        QVERIFY(core.saveProject());
        scene.addItem(new ImageItem(path(QStringLiteral("share/photo.jpg")), QString()));
        QVERIFY(Fixture::waitForPictures(scene));
        scene.setModified(true);

        QList<Answer> answers;
        bool calledWhileSaving = false;
        TerminationQuit quit(&core, [&](Answer given) {
            answers.append(given);
            calledWhileSaving = calledWhileSaving || core.isSaving();
        });
        quit.setInterval(10);
        bool waitedWhileSaving = false;
        share.hold();
        QTimer::singleShot(0, this, [&] {
            quit.request();
            quit.request();
            waitedWhileSaving = core.isSaving() && quit.isWaiting() && answers.isEmpty();
            // An edit made while the save waits goes to the next save.
            addNote(scene, QStringLiteral("meanwhile"));
            scene.setModified(true);
            share.answer();
        });
        MessageCapture messages;
        QVERIFY(core.saveProject());
        QVERIFY(waitedWhileSaving);
        QTRY_COMPARE(answers, QList<Answer> { Answer::Save });
        QVERIFY(!calledWhileSaving);
        QCOMPARE(messages.warningCount(QStringLiteral("Vesk: Waiting for the save under way before ending")), 1);
        QCOMPARE(messages.warningCount(Saving), 1);
        QVERIFY(!quit.isWaiting());
    }
};

VESK_TEST_MAIN(TestTerminationQuit)
#include "tst_TerminationQuit.moc"
