// SPDX-License-Identifier: MIT
#include "BoardFixture.h"
#include "ItemCount.h"
#include "ScriptedPrompts.h"
#include "VeskTest.h"
#include "WindowTestSupport.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/GlobalUndoStack.h"
#include "items/ItemTypes.h"
#include "project/Vesk.h"
#include "settings/SettingsManager.h"
#include "ui/OnboardingScreen.h"
#include "ui/RecentFilesOverlay.h"

#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUndoStack>

namespace {

// Searches every descendant push button of the screen and returns the first whose text matches
// exactly, or nullptr when none does.
QPushButton *buttonOf(const OnboardingScreen *screen, const QString &text)
{
    const QList<QPushButton *> buttons = screen->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

// Each test function, and each data row of importOrOpen, gets a fresh temporary folder from
// init(), and any window it opens is torn down in cleanup().
class TestOnboardingActions : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_window;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Writes a photo, builds a board around it in a throwaway scene and saves that board as a
    // project at path(name). It returns an empty string if creating or saving fails, which the
    // caller's check then reports.
    QString makeProject(const QString &name)
    {
        const QString photo = path(name + QStringLiteral(".jpg"));
        Fixture::writeFile(photo, Fixture::jpegBytes(9));
        CanvasScene scene;
        Fixture::buildBoard(scene, photo);
        Vesk core;
        core.setScene(&scene);
        return core.createProject(path(name)) && core.saveProject() ? path(name) : QString();
    }

    // The seed varies the JPEG bytes so that each picture in a row differs; every picture is 120
    // by 80.
    QString makePicture(const QString &name, int seed)
    {
        Fixture::writeFile(path(name), Fixture::jpegBytes(seed, QSize(120, 80)));
        return path(name);
    }

    // Produces a one-page PDF of 200 by 100 points at 72 dpi with no margins, so the page fills
    // exactly the blue rectangle painted on it.
    QString makePdf(const QString &name)
    {
        QPdfWriter writer(path(name));
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(200, 100), QPageSize::Point, QString(), QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        painter.fillRect(QRectF(0, 0, 200, 100), Qt::blue);
        painter.end();
        return path(name);
    }

private Q_SLOTS:
    // Sets the device id and user name once, before any test function runs.
    void initTestCase()
    {
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-ONBO-AAA2"));
        WindowTestSupport::nameTheUser();
    }

    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // Clears the scene's modified flag before the window is destroyed, so teardown meets no
    // unsaved state left behind by the test.
    void cleanup()
    {
        if (m_window && m_window->scene())
            m_window->scene()->setModified(false);
        m_window.reset();
    }

    // The empty board's Browse asks "Import or Open"; its Recent shows the
    // recent sessions.
    void browseAndRecentReachTheirCommands()
    {
        m_window = WindowTestSupport::showWindow();
        OnboardingScreen *screen = m_window->view()->onboardingScreen();
        QTRY_VERIFY(screen->isVisible());
        // No answers are queued, so the open dialog comes back empty, as if the user had
        // cancelled.
        ScriptedPrompts prompts; // answers as a user who cancels

        QTest::mouseClick(buttonOf(screen, QStringLiteral("Browse")), Qt::LeftButton);
        QCOMPARE(prompts.kinds(), QStringList { "openMany" });
        const ScriptedPrompts::Asked &asked = prompts.asked.first();
        QCOMPARE(asked.caption, QStringLiteral("Import or Open"));
        QCOMPARE(asked.directory, QString());
        QCOMPARE(asked.filter,
            QStringLiteral("Supported Files (*.Vesk *.png *.jpg *.jpeg *.bmp *.gif *.pdf);;Vesk Workspace "
                           "(*.Vesk);;Images (*.png *.jpg *.jpeg *.bmp *.gif);;PDF Files (*.pdf)"));
        // The dialog must be parented to the main window itself.
        QCOMPARE(asked.parent.data(), m_window.get());
        // Cancelled: nothing happened.
        QCOMPARE(globalUndoStack()->count(), 0);
        QVERIFY(screen->isVisible());

        QTest::mouseClick(buttonOf(screen, QStringLiteral("Recent")), Qt::LeftButton);
        QVERIFY(m_window->recentFilesOverlay());
        QVERIFY(m_window->recentFilesOverlay()->isVisible());
        // Recent only shows the overlay; no second dialog is asked, so the count stays at one.
        QCOMPARE(prompts.asked.size(), 1);
    }

    // Each row lists files in the order the dialog returns them. A non-empty opened means the
    // import must be skipped in favour of that project.
    void importOrOpen_data()
    {
        QTest::addColumn<QStringList>("chosen"); // file names in the temporary folder
        QTest::addColumn<QString>("opened"); // the project that must be open, or empty
        QTest::addColumn<int>("imported"); // items imported as one step
        QTest::newRow("a project among images opens only the project")
            << QStringList { "one.jpg", "first.vesk", "two.jpg" } << "first.vesk" << 0;
        QTest::newRow("of two projects the first in the dialog's order")
            << QStringList { "second.vesk", "first.vesk", "one.jpg" } << "second.vesk" << 0;
        QTest::newRow("a project suffix in other letter case")
            << QStringList { "one.jpg", "upper.VESK" } << "upper.VESK" << 0;
        QTest::newRow("images and a PDF import as one step")
            << QStringList { "one.jpg", "two.jpg", "page.pdf" } << "" << 3;
        QTest::newRow("cancelled") << QStringList {} << "" << 0;
    }

    void importOrOpen()
    {
        QFETCH(QStringList, chosen);
        QFETCH(QString, opened);
        QFETCH(int, imported);
        QStringList paths;
        // Pictures take their seed from the list size so far. For example, in the first row
        // one.jpg gets seed 1, first.vesk becomes a project and two.jpg gets seed 3.
        for (const QString &name : std::as_const(chosen)) {
            // The project suffix is matched case-insensitively, so upper.VESK is saved as a
            // project too.
            if (name.endsWith(QStringLiteral(".vesk"), Qt::CaseInsensitive))
                paths.append(makeProject(name));
            else if (name.endsWith(QStringLiteral(".pdf")))
                paths.append(makePdf(name));
            else
                paths.append(makePicture(name, int(paths.size()) + 1));
            QVERIFY(!paths.last().isEmpty());
        }
        // Starts each row with an empty recent-files list in settings.
        SettingsManager::instance()->clearRecentFiles();
        m_window = WindowTestSupport::showWindow();
        CanvasScene *scene = m_window->scene();
        CanvasView *view = m_window->view();
        ScriptedPrompts prompts;
        // Queues the prepared paths as the one answer to the dialog; the cancelled row queues an
        // empty list.
        prompts.pathLists.append(paths);

        m_window->importOrOpen();

        QCOMPARE(prompts.kinds(), QStringList { "openMany" });
        // Opening a project adds no undo step, and only the single photo saved by makeProject is
        // present.
        if (!opened.isEmpty()) {
            QCOMPARE(scene->currentFilePath(), path(opened));
            // Only the project's own items: one photo, inside its group.
            QCOMPARE(countOfType(scene, ItemType::Image), 1);
            QCOMPARE(globalUndoStack()->count(), 0);
            return;
        }
        QVERIFY(scene->currentFilePath().isEmpty());
        // An empty choice changes nothing: no undo step and no images.
        if (imported == 0) {
            QCOMPARE(globalUndoStack()->count(), 0);
            QCOMPARE(countOfType(scene, ItemType::Image), 0);
            return;
        }
        // The items stand with their undo step at once; their pictures and
        // the document's pages arrive on the decoding threads, and the
        // import is laid out again for the sizes they turned out to have.
        QTRY_COMPARE(globalUndoStack()->count(), 1);
        // Waits until the view has no placements left, so the bounds checked below reflect the
        // final sizes.
        QTRY_COMPARE(view->pendingPlacements(), 0);
        QCOMPARE(globalUndoStack()->text(0), QStringLiteral("Import Assets"));
        // Exactly one chosen file is a PDF, so the remaining imported items must be images: with 3
        // imported, that means 2 images.
        QCOMPARE(countOfType(scene, ItemType::Image), imported - 1);
        QCOMPARE(countOfType(scene, ItemType::Pdf), 1);
        // Centred on the middle of the visible board, all selected.
        QRectF bounds;
        int selected = 0;
        // Unites the scene bounds of the image and PDF items only, and counts how many of them are
        // selected.
        const QList<QGraphicsItem *> items = scene->items();
        for (const QGraphicsItem *item : items) {
            if (item->type() != ItemType::Image && item->type() != ItemType::Pdf)
                continue;
            bounds |= item->sceneBoundingRect();
            selected += item->isSelected() ? 1 : 0;
        }
        QCOMPARE(selected, imported);
        // The viewport's centre is mapped to scene coordinates, and the imported group's centre
        // must lie within one unit of it.
        const QPointF centre = view->mapToScene(view->viewport()->rect().center());
        QVERIFY2(QLineF(bounds.center(), centre).length() < 1.0,
            qPrintable(QStringLiteral("%1,%2").arg(bounds.center().x()).arg(bounds.center().y())));
        // One undo takes the whole import back.
        globalUndoStack()->undo();
        // After a single undo, no image or PDF item may remain.
        QCOMPARE(countOfType(scene, ItemType::Image) + countOfType(scene, ItemType::Pdf), 0);
    }
};

// Expands to the test's main function for this class.
VESK_TEST_MAIN(TestOnboardingActions)
#include "tst_OnboardingActions.moc"
