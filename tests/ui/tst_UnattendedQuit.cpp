// SPDX-License-Identifier: MIT
// The window closed as a quit nobody attends: the unsaved-changes question
// answered without a dialog.
#include "BoardFixture.h"
#include "ItemCount.h"
#include "MessageCapture.h"
#include "ScriptedPrompts.h"
#include "VeskTest.h"

#include "RecordingThumbnailButtonBar.h"
#include "canvas/CanvasScene.h"
#include "items/ItemTypes.h"
#include "menus/ContextMenuManager.h"
#include "project/Vesk.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/MainWindow.h"
#include "ui/UnattendedQuit.h"

#include <QDir>
#include <QTemporaryDir>

using Answer = TerminationQuit::Answer;

Q_DECLARE_METATYPE(TerminationQuit::Answer)

class TestUnattendedQuit : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<MainWindow> m_window;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    void addNote(const QString &text)
    {
        CanvasScene *scene = m_window->scene();
        scene->addNote(QPointF(10 * scene->items().size(), 0), text);
        scene->setModified(true);
    }

    static int notesIn(const QString &project)
    {
        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        return core.openProject(project) ? countOfType(&scene, ItemType::Note) : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-WORK-AAA2"));
        // A named user: no first-run welcome comes up in the middle of a test.
        IdentityManager::instance()->initialize();
        IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        SettingsManager::instance()->clearRecentFiles();
        m_prompts = std::make_unique<ScriptedPrompts>();
        m_window = std::make_unique<MainWindow>(nullptr, new RecordingThumbnailButtonBar);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        if (m_window && m_window->scene())
            m_window->scene()->setModified(false);
        m_window.reset();
        m_prompts.reset();
    }

    // A board with a file is saved, with its edit, and the window closes; a
    // board never saved closes with its changes lost and nothing written; a
    // save that fails keeps the window, as a quit does. No prompt is put to
    // the person who is not there, and the prompts in force come back.
    void closesAnsweringTheQuestion_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("notesInFile");
        QTest::newRow("board with a file, saved") << true << false << Answer::Save << true << 2;
        QTest::newRow("board never saved, discarded") << false << false << Answer::Discard << true << -1;
        QTest::newRow("board whose save fails") << true << true << Answer::Save << false << -1;
    }

    void closesAnsweringTheQuestion()
    {
        QFETCH(bool, saved);
        QFETCH(bool, saveFails);
        QFETCH(Answer, answer);
        QFETCH(bool, closes);
        QFETCH(int, notesInFile);
        const QString board = path(QStringLiteral("board.Vesk"));
        addNote(QStringLiteral("first"));
        if (saved) {
            m_prompts->paths.append(board);
            QVERIFY(m_window->scene()->contextMenuManager()->saveWorkspaceAs());
            m_prompts->asked.clear();
        }
        addNote(QStringLiteral("unsaved"));
        if (saveFails) {
            // The file replaced by a folder: the save cannot put it in place.
            QVERIFY(QFile::remove(board));
            QVERIFY(QDir().mkpath(board));
        }

        MessageCapture messages;
        QCOMPARE(UnattendedQuit::close(*m_window, answer), closes);
        QCOMPARE(m_window->isVisible(), !closes);
        QCOMPARE(PromptProvider::instance(), m_prompts.get());
        QCOMPARE(m_prompts->kinds(), QStringList());
        if (notesInFile >= 0)
            QCOMPARE(notesIn(board), notesInFile);
        if (!saved)
            QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        if (saveFails) {
            QVERIFY(QFileInfo(board).isDir());
            QVERIFY(m_window->scene()->isModified());
            // The warning the person would have seen goes to the log.
            QCOMPARE(messages.warningCount(QStringLiteral("Save Failed: The workspace could not be saved to")), 1);
        }
    }
};

VESK_TEST_MAIN(TestUnattendedQuit)
#include "tst_UnattendedQuit.moc"
