// SPDX-License-Identifier: MIT
#include "BoardFixture.h"
#include "ItemCount.h"
#include "MessageCapture.h"
#include "ScriptedPrompts.h"
#include "StalledShare.h"
#include "UnansweredFifo.h"
#include "VeskTest.h"

#include "RecordingThumbnailButtonBar.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/GlobalUndoStack.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"
#include "items/PDFItem.h"
#include "menus/ContextMenuManager.h"
#include "project/BoardArrival.h"
#include "project/FileWork.h"
#include "project/Vesk.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/MainWindow.h"
#include "ui/ShortcutNotification.h"
#include "ui/WindowMenuHost.h"
#include "ui/panels/SavingProgressDialog.h"

#include <QDirIterator>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTimer>
#include <QUndoStack>
#include <QWheelEvent>

#include <unistd.h>

// Threads started later share the namespace the shares are mounted in.
[[maybe_unused]] static const bool privateMounts = Fixture::StalledShare::enterPrivateMounts();

namespace {

// Every file below the folder with a digest of its bytes.
QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> files;
    QDirIterator walk(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        files.insert(QDir(root).relativeFilePath(path), Fixture::sha256(Fixture::readFile(path)));
    }
    return files;
}

// Runs a hook on the saving progress of the next save: when its bar is set
// to the value, the hook is queued, so it runs while the progress lets
// queued work run.
class ProgressWatcher : public QObject
{
public:
    ProgressWatcher(int value, std::function<void()> hook)
        : m_value(value)
        , m_hook(std::move(hook))
    {
        qApp->installEventFilter(this);
    }
    ~ProgressWatcher() override { qApp->removeEventFilter(this); }
    int progressShown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *dialog = qobject_cast<SavingProgressDialog *>(watched)) {
                ++progressShown;
                auto *bar = dialog->findChild<QProgressBar *>();
                connect(bar, &QProgressBar::valueChanged, this, [this](int value) {
                    if (value == m_value)
                        QTimer::singleShot(0, this, m_hook);
                });
            }
        }
        return false;
    }

private:
    int m_value;
    std::function<void()> m_hook;
};

} // namespace

class TestWorkspaceCommands : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    CanvasScene *m_scene = nullptr;
    ContextMenuManager *m_menus = nullptr;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Notes, images and image bytes of a saved board, read back by a core of its own.
    struct Reopened
    {
        bool opened = false;
        int notes = 0;
        int images = 0;
        QStringList assetHashes;
    };

    static Reopened reopen(const QString &project)
    {
        Reopened result;
        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        result.opened = core.openProject(project);
        result.notes = countOfType(&scene, ItemType::Note);
        result.images = countOfType(&scene, ItemType::Image);
        const QList<QGraphicsItem *> items = scene.items();
        for (const QGraphicsItem *item : items) {
            if (item->type() == ItemType::Image)
                result.assetHashes.append(static_cast<const ImageItem *>(item)->assetHash());
        }
        return result;
    }

    void addNote(const QString &text) { m_scene->addNote(QPointF(10 * m_scene->items().size(), 0), text); }

    // Saves the board as a new project under the name, answering the prompt.
    bool saveAs(const QString &name)
    {
        m_prompts->paths.append(path(name));
        return m_menus->saveWorkspaceAs();
    }

    QString lastNotification() const { return m_window->view()->shortcutNotification()->message(); }

    // A share of the test's own at "share", over a folder holding the files;
    // null when none can be mounted here (root and /dev/fuse needed).
    std::unique_ptr<Fixture::StalledShare> mountShare(const QMap<QString, QByteArray> &files)
    {
        const QString backing = path(QStringLiteral("backing"));
        if (!QDir().mkpath(backing) || !QDir().mkpath(path(QStringLiteral("share"))))
            return nullptr;
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            if (!QDir().mkpath(QFileInfo(backing + QLatin1Char('/') + file.key()).absolutePath())
                || !Fixture::writeFile(backing + QLatin1Char('/') + file.key(), file.value()))
                return nullptr;
        }
        auto share = std::make_unique<Fixture::StalledShare>(backing, path(QStringLiteral("share")));
        return share->isMounted() ? std::move(share) : nullptr;
    }

    // The board saved as plan.Vesk, then given the pictures from the share,
    // shown once they arrived, and marked modified.
    void addPicturesAfterSaving(const QStringList &names)
    {
        addNote(QStringLiteral("first"));
        QVERIFY(saveAs(QStringLiteral("plan.Vesk")));
        QList<ImageItem *> images;
        for (const QString &name : names) {
            images.append(new ImageItem(path(QStringLiteral("share/") + name), QString()));
            m_scene->addItem(images.last());
        }
        for (ImageItem *image : std::as_const(images))
            QTRY_VERIFY(!image->isPicturePending());
        m_scene->setModified(true);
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
        m_scene = m_window->scene();
        m_menus = m_scene->contextMenuManager();
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void cleanup()
    {
        if (m_window && m_window->scene())
            m_window->scene()->setModified(false);
        m_window.reset();
        m_prompts.reset();
    }

    // A board never saved goes to Save As, whose name gets ".Vesk" unless it
    // ends in it (in any case); a cancelled prompt changes nothing and shows
    // no progress.
    void newBoardGoesToSaveAs_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("written");
        QTest::newRow("name without a suffix") << "board"
                                               << "board.Vesk";
        QTest::newRow("suffix in capitals kept") << "board.VESK"
                                                 << "board.VESK";
        QTest::newRow("cancelled") << ""
                                   << "";
    }

    void newBoardGoesToSaveAs()
    {
        QFETCH(QString, answer);
        QFETCH(QString, written);
        addNote(QStringLiteral("first"));
        QVERIFY(m_scene->isModified());
        if (!answer.isEmpty())
            m_prompts->paths.append(path(answer));
        QSignalSpy notices(m_scene, &CanvasScene::notificationRequested);
        ProgressWatcher progress(-1, {});

        const bool saved = m_menus->saveWorkspace();

        QCOMPARE(m_prompts->kinds(), QStringList { "save" });
        const ScriptedPrompts::Asked &asked = m_prompts->asked.first();
        QCOMPARE(asked.caption, QStringLiteral("Save Workspace As"));
        QCOMPARE(asked.directory, QString());
        QCOMPARE(asked.filter, QStringLiteral("Vesk Board (*.Vesk)"));
        QCOMPARE(asked.defaultSuffix, QStringLiteral("Vesk"));
        QCOMPARE(asked.parent.data(), m_window.get());
        QCOMPARE(saved, !written.isEmpty());
        // The progress stays a moment after the save (it goes once the
        // event loop has run that moment, below).
        QCOMPARE(m_window->menuHost()->savingProgress() != nullptr, saved);
        if (written.isEmpty()) {
            QVERIFY(m_scene->isModified());
            QVERIFY(m_scene->currentFilePath().isEmpty());
            QCOMPARE(progress.progressShown, 0);
            QVERIFY(notices.isEmpty());
            QVERIFY(snapshot(m_dir->path()).isEmpty());
            return;
        }
        QVERIFY(!m_scene->isModified());
        QCOMPARE(m_scene->currentFilePath(), path(written));
        QCOMPARE(SettingsManager::instance()->recentFiles().value(0), path(written));
        QCOMPARE(progress.progressShown, 1);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Workspace Saved As"));
        QCOMPARE(lastNotification(), QStringLiteral("Workspace Saved As"));
        QCOMPARE(reopen(path(written)).notes, 1);
        QTRY_VERIFY(!m_window->menuHost()->savingProgress());
    }

    // Saving into the project the board belongs to; closing afterwards asks nothing.
    void saveIntoTheProject()
    {
        addNote(QStringLiteral("first"));
        QVERIFY(saveAs(QStringLiteral("plan.Vesk")));
        addNote(QStringLiteral("second"));
        QVERIFY(m_scene->isModified());
        m_prompts->asked.clear();
        MessageCapture log;

        QVERIFY(m_menus->saveWorkspace());
        QVERIFY(m_prompts->asked.isEmpty());
        QVERIFY(!m_scene->isModified());
        QCOMPARE(m_scene->currentFilePath(), path(QStringLiteral("plan.Vesk")));
        QCOMPARE(lastNotification(), QStringLiteral("Workspace Saved"));
        QVERIFY(log.contains(QStringLiteral("Saved workspace to")));
        QCOMPARE(reopen(path(QStringLiteral("plan.Vesk"))).notes, 2);

        QVERIFY(m_window->close());
        QVERIFY(m_prompts->asked.isEmpty());
    }

    // An edit made while the progress lets queued work run belongs to the
    // next save: the board stays marked.
    void editDuringTheSaveIsKept()
    {
        addNote(QStringLiteral("first"));
        QVERIFY(saveAs(QStringLiteral("plan.Vesk")));
        addNote(QStringLiteral("second"));
        ProgressWatcher editor(100, [this] { addNote(QStringLiteral("during the save")); });

        QVERIFY(m_menus->saveWorkspace());
        QCOMPARE(editor.progressShown, 1);
        QCOMPARE(countOfType(m_scene, ItemType::Note), 3);
        QVERIFY(m_scene->isModified());
        QCOMPARE(reopen(path(QStringLiteral("plan.Vesk"))).notes, 2);
    }

    // A save that fails says so, keeps the board modified at its path, adds
    // no recent file, shows no "saved" notice and changes no file but the
    // one it tried to make; the board still belongs to its project.
    void failedSaves_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("target"); // the file the command may have made
        QTest::newRow("save, disk full") << "save"
                                         << "full"
                                         << "";
        QTest::newRow("save as, folder cannot be made") << "saveAs"
                                                        << "noFolder"
                                                        << "";
        QTest::newRow("save as, made but not saved") << "saveAs"
                                                     << "full"
                                                     << "copy.Vesk";
        QTest::newRow("save as, read-only folder") << "saveAs"
                                                   << "readOnly"
                                                   << "locked/copy.Vesk";
        QTest::newRow("version up, made but not saved") << "versionUp"
                                                        << "full"
                                                        << "plan_v001.Vesk";
    }

    void failedSaves()
    {
        QFETCH(QString, command);
        QFETCH(QString, failure);
        QFETCH(QString, target);
        if (failure == "readOnly" && ::geteuid() == 0)
            QSKIP("folder permissions do not hold back root");
        addNote(QStringLiteral("first"));
        QVERIFY(saveAs(QStringLiteral("plan.Vesk")));
        QVERIFY(Fixture::writeFile(path(QStringLiteral("in-the-way")), "a file, not a folder"));
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("locked")));
        // Bigger than the disk allows: its asset cannot be written.
        m_scene->addItem(new ImageItem(QPixmap::fromImage(Fixture::noiseImage(3, QSize(200, 200)))));
        m_scene->setModified(true);
        // The progress of the first save has gone.
        QTRY_VERIFY(!m_window->menuHost()->savingProgress());
        const QStringList recent = SettingsManager::instance()->recentFiles();
        const QMap<QString, QString> before = snapshot(m_dir->path());
        m_prompts->asked.clear();
        QSignalSpy notices(m_scene, &CanvasScene::notificationRequested);

        if (failure == "noFolder")
            m_prompts->paths.append(path(QStringLiteral("in-the-way/copy.Vesk")));
        else if (!target.isEmpty())
            m_prompts->paths.append(path(target));
        bool saved = true;
        {
            std::unique_ptr<Fixture::FileSizeLimit> full;
            if (failure == "full")
                full = std::make_unique<Fixture::FileSizeLimit>(16 * 1024);
            if (failure == "readOnly")
                QFile::setPermissions(path(QStringLiteral("locked")), QFile::ReadOwner | QFile::ExeOwner);
            MessageCapture quiet;
            if (command == "save")
                saved = m_menus->saveWorkspace();
            else if (command == "saveAs")
                saved = m_menus->saveWorkspaceAs();
            else
                saved = m_menus->saveVersionUp();
            QFile::setPermissions(
                path(QStringLiteral("locked")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }

        QVERIFY(!saved);
        QCOMPARE(m_prompts->kinds().last(), QStringLiteral("warning"));
        QCOMPARE(m_prompts->asked.last().caption, QStringLiteral("Save Failed"));
        // A write refused by the system says why, in its own words.
        if (failure == "full")
            QVERIFY2(m_prompts->asked.last().text.contains(QStringLiteral("File too large")),
                qPrintable(m_prompts->asked.last().text));
        QVERIFY(m_scene->isModified());
        QCOMPARE(m_scene->currentFilePath(), path(QStringLiteral("plan.Vesk")));
        QCOMPARE(SettingsManager::instance()->recentFiles(), recent);
        QVERIFY(notices.isEmpty());
        QVERIFY(!m_window->menuHost()->savingProgress());
        QMap<QString, QString> after = snapshot(m_dir->path());
        after.remove(target);
        QCOMPARE(after, before);

        // The board still belongs to its project: the next save goes there.
        QVERIFY(m_menus->saveWorkspace());
        QCOMPARE(m_scene->currentFilePath(), path(QStringLiteral("plan.Vesk")));
        QCOMPARE(reopen(path(QStringLiteral("plan.Vesk"))).images, 1);
    }

    // Version up writes the next free version as a new project, leaves the
    // current file as it was, and later saves go to the new one.
    void versionUp_data()
    {
        QTest::addColumn<bool>("nextTaken");
        QTest::newRow("next version free") << false;
        QTest::newRow("next version taken") << true;
    }

    void versionUp()
    {
        QFETCH(bool, nextTaken);
        addNote(QStringLiteral("first"));
        QVERIFY(saveAs(QStringLiteral("plan_v009.Vesk")));
        if (nextTaken)
            QVERIFY(Fixture::writeFile(path(QStringLiteral("plan_v010.Vesk")), "someone else's"));
        const QByteArray old = Fixture::readFile(path(QStringLiteral("plan_v009.Vesk")));
        const QString next = nextTaken ? QStringLiteral("plan_v011") : QStringLiteral("plan_v010");
        addNote(QStringLiteral("second"));
        m_prompts->asked.clear();

        QVERIFY(m_menus->saveVersionUp());
        QVERIFY(m_prompts->asked.isEmpty());
        QCOMPARE(m_scene->currentFilePath(), path(next + QStringLiteral(".Vesk")));
        QVERIFY(!m_scene->isModified());
        QCOMPARE(lastNotification(), QStringLiteral("Version Up: ") + next);
        QCOMPARE(Fixture::readFile(path(QStringLiteral("plan_v009.Vesk"))), old);
        if (nextTaken)
            QCOMPARE(Fixture::readFile(path(QStringLiteral("plan_v010.Vesk"))), QByteArray("someone else's"));
        QCOMPARE(reopen(path(next + QStringLiteral(".Vesk"))).notes, 2);
        QCOMPARE(SettingsManager::instance()->recentFiles().value(0), path(next + QStringLiteral(".Vesk")));

        addNote(QStringLiteral("third"));
        QVERIFY(m_menus->saveWorkspace());
        QCOMPARE(reopen(path(next + QStringLiteral(".Vesk"))).notes, 3);
        QCOMPARE(Fixture::readFile(path(QStringLiteral("plan_v009.Vesk"))), old);
    }

    // A photo larger than 1600 px, loaded through the menu, keeps its bytes
    // through Save As and Version Up.
    void largeJpegKeepsItsBytes()
    {
        const QString photo = path(QStringLiteral("photo.jpg"));
        const QByteArray bytes = Fixture::jpegBytes(11, QSize(2000, 1300));
        QVERIFY(Fixture::writeFile(photo, bytes));
        m_prompts->pathLists.append(QStringList { photo });
        m_menus->loadImages();
        // Decoded on the thread pool first.
        QTRY_COMPARE(countOfType(m_scene, ItemType::Image), 1);

        QVERIFY(saveAs(QStringLiteral("photos.Vesk")));
        QVERIFY(m_menus->saveVersionUp());
        for (const char *name : { "photos.Vesk", "photos_v001.Vesk" }) {
            const QString project = path(QString::fromLatin1(name));
            bool found = false;
            for (const auto &[entry, data] : Fixture::containerEntries(project))
                found = found || (entry.startsWith(QStringLiteral("assets/")) && data == bytes);
            QVERIFY2(found, name);
            const Reopened back = reopen(project);
            QCOMPARE(back.assetHashes, QStringList { Fixture::sha256(bytes) });
        }
    }

    // Load Image... imports the chosen files as one step around the middle of
    // the visible board; cancelling imports nothing.
    void loadImages()
    {
        const QString a = path(QStringLiteral("a.png"));
        const QString b = path(QStringLiteral("b.png"));
        QVERIFY(Fixture::writeFile(a, Fixture::encode(Fixture::noiseImage(1, QSize(60, 40)), "PNG")));
        QVERIFY(Fixture::writeFile(b, Fixture::encode(Fixture::noiseImage(2, QSize(50, 50)), "PNG")));

        m_menus->loadImages();
        QCOMPARE(countOfType(m_scene, ItemType::Image), 0);
        QCOMPARE(m_prompts->asked.first().caption, QStringLiteral("Load Images"));
        QCOMPARE(
            m_prompts->asked.first().filter, QStringLiteral("Image Files (*.png *.jpg *.jpeg *.bmp *.gif *.tiff)"));

        m_prompts->pathLists.append(QStringList { a, b });
        const int steps = globalUndoStack()->count();
        m_menus->loadImages();
        QTRY_COMPARE(countOfType(m_scene, ItemType::Image), 2);
        // The step comes with the items; the layout is final once the
        // pictures have arrived.
        QCOMPARE(globalUndoStack()->count(), steps + 1);
        QTRY_COMPARE(m_window->view()->pendingPlacements(), 0);
        QCOMPARE(globalUndoStack()->text(steps), QStringLiteral("Import Assets"));
        QRectF bounds;
        for (QGraphicsItem *item : m_scene->items()) {
            if (item->type() == ItemType::Image)
                bounds |= item->sceneBoundingRect();
        }
        CanvasView *view = m_window->view();
        const QPointF centre = view->mapToScene(view->viewport()->rect().center());
        QVERIFY(QLineF(bounds.center(), centre).length() < 1.0);
    }

    // Open Workspace asks for a board file; over a modified board it asks
    // the question first, and the answer decides.
    void openWorkspace_data()
    {
        QTest::addColumn<QString>("chosen"); // empty: cancelled
        QTest::addColumn<int>("answer"); // to the unsaved-changes question
        QTest::addColumn<QString>("saveAsTo"); // answer to a Save As prompt
        QTest::addColumn<bool>("opens");
        QTest::newRow("cancelled") << "" << int(QMessageBox::NoButton) << "" << false;
        QTest::newRow("Cancel") << "other.Vesk" << int(QMessageBox::Cancel) << "" << false;
        QTest::newRow("Discard") << "other.Vesk" << int(QMessageBox::Discard) << "" << true;
        QTest::newRow("Save, as a new board") << "other.Vesk" << int(QMessageBox::Save) << "mine.Vesk" << true;
        QTest::newRow("Save, Save As cancelled") << "other.Vesk" << int(QMessageBox::Save) << "" << false;
    }

    void openWorkspace()
    {
        QFETCH(QString, chosen);
        QFETCH(int, answer);
        QFETCH(QString, saveAsTo);
        QFETCH(bool, opens);
        {
            CanvasScene scene;
            scene.addNote(QPointF(0, 0), QStringLiteral("other's"));
            scene.addNote(QPointF(50, 0), QStringLiteral("other's too"));
            Vesk core;
            core.setScene(&scene);
            QVERIFY(core.createProject(path(QStringLiteral("other.Vesk"))) && core.saveProject());
        }
        globalUndoStack()->clear();
        addNote(QStringLiteral("mine"));
        QVERIFY(m_scene->isModified());
        if (!chosen.isEmpty())
            m_prompts->paths.append(path(chosen));
        if (answer != QMessageBox::NoButton)
            m_prompts->buttons.append(QMessageBox::StandardButton(answer));
        if (!saveAsTo.isEmpty())
            m_prompts->paths.append(path(saveAsTo));

        m_menus->openWorkspace();

        const ScriptedPrompts::Asked &first = m_prompts->asked.first();
        QCOMPARE(first.kind, QStringLiteral("open"));
        QCOMPARE(first.caption, QStringLiteral("Open Workspace"));
        QCOMPARE(first.filter, QStringLiteral("Vesk Board (*.Vesk)"));
        if (!chosen.isEmpty()) {
            const ScriptedPrompts::Asked &question = m_prompts->asked.at(1);
            QCOMPARE(question.kind, QStringLiteral("question"));
            QCOMPARE(question.caption, QStringLiteral("Unsaved Changes"));
            QCOMPARE(question.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
            QCOMPARE(question.defaultButton, QMessageBox::Save);
        }
        QCOMPARE(countOfType(m_scene, ItemType::Note), opens ? 2 : 1);
        QCOMPARE(m_scene->currentFilePath(), opens ? path(QStringLiteral("other.Vesk")) : QString());
        QCOMPARE(m_scene->isModified(), !opens);
        if (!saveAsTo.isEmpty())
            QCOMPARE(reopen(path(saveAsTo)).notes, 1);
    }

    // Closing a board never saved, answering Save: the save goes through
    // Save As; a cancelled Save As keeps the window open.
    void closeWithSave_data()
    {
        QTest::addColumn<QString>("saveAsTo");
        QTest::newRow("saved as") << "closing.Vesk";
        QTest::newRow("Save As cancelled") << "";
    }

    void closeWithSave()
    {
        QFETCH(QString, saveAsTo);
        addNote(QStringLiteral("mine"));
        m_prompts->buttons.append(QMessageBox::Save);
        if (!saveAsTo.isEmpty())
            m_prompts->paths.append(path(saveAsTo));

        const bool closed = m_window->close();

        QCOMPARE(m_prompts->kinds(), (QStringList { "question", "save" }));
        QCOMPARE(closed, !saveAsTo.isEmpty());
        QCOMPARE(m_scene->isModified(), saveAsTo.isEmpty());
        if (!saveAsTo.isEmpty())
            QCOMPARE(reopen(path(saveAsTo)).notes, 1);
    }

    // What stands on the board but a board file does not keep is told by
    // the save's notice, not left out without a word.
    void savesTellWhatTheFileLeavesOut()
    {
        addNote(QStringLiteral("kept"));
        Fixture::UnansweredFifo fifo(path(QStringLiteral("pipe.pdf")));
        QVERIFY(fifo.isMade());
        auto *pdf = new PDFItem(fifo.path());
        QTRY_VERIFY(pdf->isRendered());
        m_scene->addItem(pdf);
        const QString told = QStringLiteral(" (a board file does not keep its 1 PDF document)");

        QVERIFY(saveAs(QStringLiteral("plan.Vesk")));
        QCOMPARE(lastNotification(), QStringLiteral("Workspace Saved As") + told);
        m_scene->setModified(true);
        QVERIFY(m_menus->saveWorkspace());
        QCOMPARE(lastNotification(), QStringLiteral("Workspace Saved") + told);
        QVERIFY(m_menus->saveVersionUp());
        QCOMPARE(lastNotification(), QStringLiteral("Version Up: plan_v001") + told);
        QCOMPARE(reopen(path(QStringLiteral("plan.Vesk"))).notes, 1);

        // Without it, the notice is the plain one.
        delete pdf;
        QVERIFY(m_menus->saveWorkspace());
        QCOMPARE(lastNotification(), QStringLiteral("Workspace Saved"));
    }

    // A save that waits for a picture on a share that stopped answering
    // waits with the window answering: it paints and takes input (a wheel
    // turn zooms the board, an edit goes to the next save), a second save or
    // a close meanwhile is refused with a word, and the save goes through
    // once the share answers.
    void saveWaitsWithTheWindowAnswering()
    {
        const std::unique_ptr<Fixture::StalledShare> mounted
            = mountShare({ { QStringLiteral("photo.jpg"), Fixture::jpegBytes(5) } });
        if (!mounted)
            QSKIP("A file system of the test's own cannot be mounted here (root and /dev/fuse needed)");
        Fixture::StalledShare &share = *mounted;
        addPicturesAfterSaving({ QStringLiteral("photo.jpg") });
        // The save waits for the held share until the test lets it answer,
        // however busy the machine.
        FileWork::setBound(FileWork::Bound { 60000 });
        const auto restore = qScopeGuard([] { FileWork::setBound(FileWork::Bound()); });

        CanvasView *view = m_window->view();
        const QTransform before = view->transform();
        QSignalSpy notices(m_scene, &CanvasScene::notificationRequested);
        bool zoomedWhileSaving = false;
        bool secondSaveRefused = false;
        bool closeRefused = false;
        share.hold();
        Fixture::HeldTicks ticks(share);
        QTimer meanwhile;
        connect(&meanwhile, &QTimer::timeout, this, [&] {
            // Once the save waits for the share: the saving dialog's first
            // paint runs the event loop before the save has begun.
            if (ticks.count() < 2 || !m_window->core()->isSaving())
                return;
            meanwhile.stop();
            // A wheel turn over the board, as the window system hands it on.
            const QPoint at = view->mapTo(m_window.get(), view->rect().center());
            QWheelEvent wheel(QPointF(at), QPointF(m_window->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(m_window->windowHandle(), &wheel);
            zoomedWhileSaving = view->transform() != before && m_window->core()->isSaving();
            addNote(QStringLiteral("while saving"));
            secondSaveRefused = !m_menus->saveWorkspace();
            closeRefused = !m_window->close();
            share.answer();
        });
        meanwhile.start(10);

        QVERIFY(m_menus->saveWorkspace());
        QVERIFY(ticks.count() > 0);
        QVERIFY(zoomedWhileSaving);
        QVERIFY(secondSaveRefused);
        QVERIFY(closeRefused);
        QVERIFY(m_window->isVisible());
        QStringList told;
        for (const QList<QVariant> &notice : std::as_const(notices))
            told.append(notice.first().toString());
        QCOMPARE(told,
            (QStringList { QStringLiteral("Saving the board: save again once the save has ended"),
                QStringLiteral("Saving the board: close the window once the save has ended"),
                QStringLiteral("Workspace Saved") }));
        // The save holds the board as it was taken: the note made meanwhile
        // is on the board, marked for the next save.
        const Reopened saved = reopen(path(QStringLiteral("plan.Vesk")));
        QCOMPARE(saved.images, 1);
        QCOMPARE(saved.notes, 1);
        QCOMPARE(countOfType(m_scene, ItemType::Note), 2);
        QVERIFY(m_scene->isModified());
    }

    // Opening the board that is open (to reload it) with an unsaved edit,
    // answering Save: the board shown is the one the file holds after that
    // save, edit and all, and the next save keeps it.
    void reopeningTheOpenBoardAnsweringSave_data()
    {
        QTest::addColumn<bool>("fromRecentList");
        QTest::newRow("Open") << false;
        QTest::newRow("recent list") << true;
    }

    void reopeningTheOpenBoardAnsweringSave()
    {
        QFETCH(bool, fromRecentList);
        addNote(QStringLiteral("first"));
        QVERIFY(saveAs(QStringLiteral("plan.Vesk")));
        addNote(QStringLiteral("second"));
        QVERIFY(m_scene->isModified());
        m_prompts->asked.clear();
        m_prompts->buttons.append(QMessageBox::Save);

        const QString board = path(QStringLiteral("plan.Vesk"));
        if (fromRecentList)
            QVERIFY(QMetaObject::invokeMethod(m_window.get(), "onRecentFileSelected", Q_ARG(QString, board)));
        else
            m_window->loadFile(board);

        QCOMPARE(m_prompts->kinds(), QStringList { "question" });
        QCOMPARE(reopen(board).notes, 2);
        QCOMPARE(countOfType(m_scene, ItemType::Note), 2);
        QVERIFY(!m_scene->isModified());
        addNote(QStringLiteral("third"));
        QVERIFY(m_menus->saveWorkspace());
        QCOMPARE(reopen(board).notes, 3);
    }

    // Closing with Save over a picture on a share that stopped answering:
    // the close waits for the save with the window answering, and closes
    // once it went through.
    void closeWithSaveWaitsForTheShare()
    {
        const std::unique_ptr<Fixture::StalledShare> mounted
            = mountShare({ { QStringLiteral("photo.jpg"), Fixture::jpegBytes(6) } });
        if (!mounted)
            QSKIP("A file system of the test's own cannot be mounted here (root and /dev/fuse needed)");
        Fixture::StalledShare &share = *mounted;
        addPicturesAfterSaving({ QStringLiteral("photo.jpg") });
        // The save waits for the held share until the test lets it answer,
        // however busy the machine.
        FileWork::setBound(FileWork::Bound { 60000 });
        const auto restore = qScopeGuard([] { FileWork::setBound(FileWork::Bound()); });
        m_prompts->buttons.append(QMessageBox::Save);
        share.hold();
        Fixture::HeldTicks ticks(share);
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            if (ticks.count() >= 2)
                share.answer();
        });
        answer.start(10);

        QVERIFY(m_window->close());
        QVERIFY(ticks.count() > 0);
        QCOMPARE(m_prompts->kinds(), (QStringList { "save", "question" }));
        QCOMPARE(reopen(path(QStringLiteral("plan.Vesk"))).images, 1);
    }

    // A save whose picture files do not answer fails within the bound,
    // naming the file, and changes nothing on disk. A share that answers,
    // however slowly (every call within the bound, the save as a whole far
    // below any rate), is saved to.
    // The save's progress tells how much it moved, and its Cancel gives up a
    // save that waits for a share (the default bound far away) with nothing
    // written.
    void saveThatDoesNotAnswerFailsWithinOneBound_data()
    {
        QTest::addColumn<int>("paceMs"); // 0: held
        QTest::addColumn<bool>("cancel");
        QTest::newRow("held") << 0 << false;
        QTest::newRow("answering slowly") << 50 << false;
        QTest::newRow("held, the save cancelled") << 0 << true;
    }

    void saveThatDoesNotAnswerFailsWithinOneBound()
    {
        QFETCH(int, paceMs);
        QFETCH(bool, cancel);
        QMap<QString, QByteArray> photos;
        for (int i = 0; i < 8; ++i)
            photos.insert(QStringLiteral("%1.jpg").arg(i), Fixture::jpegBytes(10 + i));
        const std::unique_ptr<Fixture::StalledShare> mounted = mountShare(photos);
        if (!mounted)
            QSKIP("A file system of the test's own cannot be mounted here (root and /dev/fuse needed)");
        Fixture::StalledShare &share = *mounted;
        const QString mount = path(QStringLiteral("share"));
        addPicturesAfterSaving(photos.keys());
        const QByteArray before = Fixture::readFile(path(QStringLiteral("plan.Vesk")));
        // The program's own bound for the share that answers slowly, and
        // for the save that is cancelled.
        FileWork::setBound(paceMs == 0 && !cancel ? FileWork::Bound { 1000 } : FileWork::Bound { 60000 });
        const auto restore = qScopeGuard([] { FileWork::setBound(FileWork::Bound()); });
        if (paceMs == 0)
            share.hold(120000);
        else
            share.answerEvery(paceMs);
        m_prompts->asked.clear();
        bool movedShown = false;
        bool cancelled = false;
        QTimer meanwhile;
        connect(&meanwhile, &QTimer::timeout, this, [&] {
            SavingProgressDialog *progress = m_window->menuHost()->savingProgress();
            if (!progress)
                return;
            movedShown = movedShown || progress->status().contains(QStringLiteral(" moved"));
            // Once the save waits on the share (pictures shown may have
            // asked the share before the save began).
            if (cancel && !cancelled && FileWork::isWaiting() && share.waiting() > 0) {
                auto *button = progress->findChild<QPushButton *>(QStringLiteral("cancelButton"));
                QVERIFY(button && button->isVisible());
                button->click();
                cancelled = true;
            }
        });
        meanwhile.start(10);

        const bool saved = m_menus->saveWorkspace();
        meanwhile.stop();
        share.answer();
        if (paceMs > 0) {
            QVERIFY(movedShown);
            QVERIFY(saved);
            QVERIFY(m_prompts->asked.isEmpty());
            QVERIFY(!m_scene->isModified());
            QCOMPARE(reopen(path(QStringLiteral("plan.Vesk"))).images, photos.size());
            return;
        }
        QVERIFY(!saved);
        QCOMPARE(cancelled, cancel);
        QCOMPARE(m_prompts->kinds(), QStringList { "warning" });
        const QString text = m_prompts->asked.first().text;
        if (cancel)
            QVERIFY2(text.contains(QStringLiteral("The save was cancelled")), qPrintable(text));
        else
            QVERIFY2(text.contains(QStringLiteral("does not answer (is it on a share that went away?)"))
                    && text.contains(mount),
                qPrintable(text));
        QVERIFY(m_scene->isModified());
        QCOMPARE(Fixture::readFile(path(QStringLiteral("plan.Vesk"))), before);
    }

    // A board on a share that stopped answering, opened from the command
    // line, the recent list or Open Workspace: the window answers while the
    // board is read, the open fails within the bound with the reason, and
    // the board on screen stays.
    void openingFromAShareThatDoesNotAnswer_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("command line") << "command line";
        QTest::newRow("recent list") << "recent list";
        QTest::newRow("Open Workspace") << "open";
    }

    void openingFromAShareThatDoesNotAnswer()
    {
        QFETCH(QString, from);
        {
            CanvasScene scene;
            scene.addNote(QPointF(0, 0), QStringLiteral("theirs"));
            Vesk core;
            core.setScene(&scene);
            QVERIFY(core.createProject(path(QStringLiteral("theirs.Vesk"))) && core.saveProject());
        }
        const std::unique_ptr<Fixture::StalledShare> mounted
            = mountShare({ { QStringLiteral("board.Vesk"), Fixture::readFile(path(QStringLiteral("theirs.Vesk"))) } });
        if (!mounted)
            QSKIP("A file system of the test's own cannot be mounted here (root and /dev/fuse needed)");
        Fixture::StalledShare &share = *mounted;
        const QString board = path(QStringLiteral("share/board.Vesk"));
        addNote(QStringLiteral("mine"));
        addNote(QStringLiteral("mine too"));
        FileWork::Bound bound;
        bound.stallMs = 1000;
        FileWork::setBound(bound);
        const auto restore = qScopeGuard([] { FileWork::setBound(FileWork::Bound()); });
        share.hold(20000);
        Fixture::HeldTicks ticks(share);

        if (from == QLatin1String("command line")) {
            m_window->hide();
            m_window->setPendingFile(board);
            m_window->show();
        } else if (from == QLatin1String("recent list")) {
            QVERIFY(QMetaObject::invokeMethod(m_window.get(), "onRecentFileSelected", Q_ARG(QString, board)));
        } else {
            m_prompts->paths.append(board);
            m_menus->openWorkspace();
        }
        QTRY_VERIFY(m_prompts->kinds().contains(QStringLiteral("warning")));
        QVERIFY(ticks.count() > 0);
        const ScriptedPrompts::Asked &told = m_prompts->asked.last();
        QCOMPARE(told.caption, QStringLiteral("Open Failed"));
        QVERIFY2(told.text.contains(QStringLiteral("does not answer (is it on a share that went away?)")),
            qPrintable(told.text));
        QVERIFY(!m_prompts->kinds().contains(QStringLiteral("question")));
        QCOMPARE(countOfType(m_scene, ItemType::Note), 2);
        QVERIFY(m_scene->currentFilePath().isEmpty());
        share.answer();
    }

    // A Save As into a folder on a share that stopped answering fails
    // within the bound, with the reason, while the window answers.
    void saveAsIntoAShareThatDoesNotAnswer()
    {
        const std::unique_ptr<Fixture::StalledShare> mounted
            = mountShare({ { QStringLiteral("folder/readme.txt"), QByteArray("a folder") } });
        if (!mounted)
            QSKIP("A file system of the test's own cannot be mounted here (root and /dev/fuse needed)");
        Fixture::StalledShare &share = *mounted;
        addNote(QStringLiteral("mine"));
        FileWork::Bound bound;
        bound.stallMs = 1000;
        FileWork::setBound(bound);
        const auto restore = qScopeGuard([] { FileWork::setBound(FileWork::Bound()); });
        share.hold(20000);
        Fixture::HeldTicks ticks(share);

        QVERIFY(!saveAs(QStringLiteral("share/folder/new.Vesk")));
        QVERIFY(ticks.count() > 0);
        QCOMPARE(m_prompts->kinds(), (QStringList { "save", "warning" }));
        const QString text = m_prompts->asked.last().text;
        QVERIFY2(text.contains(QStringLiteral("does not answer (is it on a share that went away?)")), qPrintable(text));
        QVERIFY(m_scene->isModified());
        QVERIFY(m_scene->currentFilePath().isEmpty());
        share.answer();
    }

    // The window's keys reach the commands.
    void shortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("Ctrl+S") << int(Qt::Key_S) << ctrl << "save"
                                << "Save Workspace As";
        QTest::newRow("Ctrl+Shift+S") << int(Qt::Key_S) << int(ctrl | Qt::ShiftModifier) << "save"
                                      << "Save Workspace As";
        QTest::newRow("Ctrl+Alt+S") << int(Qt::Key_S) << int(ctrl | Qt::AltModifier) << "save"
                                    << "Save Workspace As";
        QTest::newRow("Ctrl+O") << int(Qt::Key_O) << ctrl << "open"
                                << "Open Workspace";
    }

    void shortcuts()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        m_window->view()->setFocus();
        QTest::keyClick(m_window->view(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(m_prompts->kinds(), QStringList { kind });
        QCOMPARE(m_prompts->asked.first().caption, caption);
    }

    void keysWhileABoardArrives_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("Ctrl+S saves the whole board") << int(Qt::Key_S) << ctrl;
        QTest::newRow("a key to the board") << int(Qt::Key_Delete) << 0;
        QTest::newRow("Ctrl+A selects the whole board") << int(Qt::Key_A) << ctrl;
        // No key: a press on the board's toolbar, beside the board.
        QTest::newRow("a press on the toolbar") << 0 << 0;
    }

    // A board opened arrives in turns, the window answering meanwhile; a key
    // that acts on the board finishes it first and acts on all of it; the
    // notice that the board is loaded comes once it is whole.
    void keysWhileABoardArrives()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        constexpr int Notes = 120;
        QByteArray log;
        for (int i = 0; i < Notes; ++i) {
            const QString id = QStringLiteral("{n%1}").arg(i);
            log += QJsonDocument(QJsonObject { { "type", "ADD" }, { "id", id }, { "targetId", id },
                                     { "sequence", i + 1 }, { "itemType", 1 }, { "x", (i % 10) * 150 },
                                     { "y", (i / 10) * 80 }, { "content", QStringLiteral("<p>note %1</p>").arg(i) } })
                       .toJson(QJsonDocument::Compact)
                + '\n';
        }
        // A save writes the board anew: without the note added and deleted again.
        log += "{\"type\":\"ADD\",\"id\":\"{x}\",\"targetId\":\"{x}\",\"itemType\":1,\"content\":\"x\"}\n"
               "{\"type\":\"DELETE\",\"id\":\"{d}\",\"targetId\":\"{x}\"}\n";
        const QString project = path(QStringLiteral("many"));
        QVERIFY(QDir().mkpath(project + QStringLiteral("/assets")));
        QVERIFY(Fixture::writeFile(project + QStringLiteral("/manifest.json"), "{\"fileId\":\"f\"}"));
        QVERIFY(Fixture::writeFile(project + QStringLiteral("/operations.log"), log));
        BoardArrival::setTurnMs(0);
        BoardArrival::setFirstTurnRecords(1);
        const auto defaults = qScopeGuard([] {
            BoardArrival::setTurnMs(BoardArrival::DefaultTurnMs);
            BoardArrival::setFirstTurnRecords(BoardArrival::DefaultFirstTurnRecords);
        });

        m_window->loadFile(project);
        // The open returned with the board still arriving.
        QVERIFY(countOfType(m_scene, ItemType::Note) < Notes);
        QVERIFY(lastNotification() != QStringLiteral("Workspace Loaded"));
        QCOMPARE(m_scene->currentFilePath(), project);
        // The open's own waits may have left another window active.
        QApplication::setActiveWindow(m_window.get());
        m_window->view()->setFocus();
        QVERIFY(m_scene->isArriving());

        if (key != 0) {
            QTest::keyClick(m_window->view(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        } else {
            auto *toolbar = m_window->findChild<QWidget *>(QStringLiteral("SidebarToolbar"));
            QVERIFY(toolbar);
            QTest::mousePress(toolbar, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
            QTest::mouseRelease(toolbar, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
        }
        // Acted on at once on the whole board.
        QVERIFY(!m_scene->isArriving());
        QCOMPARE(countOfType(m_scene, ItemType::Note), Notes);
        QCOMPARE(lastNotification(),
            key == Qt::Key_S ? QStringLiteral("Workspace Saved") : QStringLiteral("Workspace Loaded"));
        if (key == Qt::Key_A)
            QCOMPARE(m_scene->selectedItems().size(), Notes);
        if (key == Qt::Key_S)
            QCOMPARE(Fixture::typesOf(Fixture::readLog(project + QStringLiteral("/operations.log"))),
                QStringList(Notes, QStringLiteral("ADD")));
        QVERIFY(!m_scene->isModified());
    }

    // Ctrl+A selects every selectable item; a note being edited keeps the
    // key for its own text.
    void ctrlASelectsAll()
    {
        auto *free = new ImageItem(QPixmap(40, 40));
        m_scene->addItem(free);
        auto *locked = new ImageItem(QPixmap(40, 40));
        m_scene->addItem(locked);
        locked->setPos(100, 0);
        locked->setLocked(true);
        addNote(QStringLiteral("note text"));
        auto *note = qgraphicsitem_cast<NoteItem *>(m_scene->selectedItems().value(0));
        QVERIFY(note);
        note->exitEditMode();
        m_scene->clearSelection();
        m_window->view()->setFocus();

        QTest::keyClick(m_window->view(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(m_scene->selectedItems().size(), 2);
        QVERIFY(free->isSelected() && note->isSelected() && !locked->isSelected());

        m_scene->clearSelection();
        note->enterEditMode();
        QTest::keyClick(m_window->view(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(note->textCursor().selectedText(), QStringLiteral("note text"));
        QVERIFY(!free->isSelected());
    }
};

VESK_TEST_MAIN(TestWorkspaceCommands)
#include "tst_WorkspaceCommands.moc"
