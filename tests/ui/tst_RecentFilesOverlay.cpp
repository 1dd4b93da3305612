// SPDX-License-Identifier: MIT
#include "BoardFixture.h"
#include "MessageCapture.h"
#include "ScriptedPrompts.h"
#include "StalledShare.h"
#include "VeskTest.h"
#include "WindowTestSupport.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "project/Vesk.h"
#include "settings/SettingsManager.h"
#include "ui/OnboardingScreen.h"
#include "ui/RecentFilesOverlay.h"

#include <QDataStream>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

// Threads started later share the namespace the share is mounted in.
[[maybe_unused]] static const bool privateMounts = Fixture::StalledShare::enterPrivateMounts();

namespace {

using Entries = QList<QPair<QString, QByteArray>>;

// A container as the project store writes it: the magic, an entry count and
// the named entries.
QByteArray container(const Entries &entries, const QString &magic = QStringLiteral("VESK-V1"), qint32 count = -1)
{
    // Written with QDataStream, so each QString and QByteArray carries a 32-bit big-endian length
    // before its bytes; the hugeLength case relies on that prefix sitting just before an entry's
    // data.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Fixing the stream version keeps the byte layout the same whatever Qt version runs the test.
    out.setVersion(QDataStream::Qt_6_0);
    // A negative count means the real number of entries is written; zero or more is written as
    // given.
    out << magic << (count < 0 ? qint32(entries.size()) : count);
    for (const auto &[name, data] : entries)
        out << name << data;
    return bytes;
}

// A solid-colour picture of the given size, encoded as PNG; tests tell thumbnails apart by reading
// a pixel's colour.
QByteArray png(QSize size, QColor color)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    return Fixture::encode(picture, "PNG");
}

// The order in which the overlay's two signals came.
struct SignalOrder
{
    QStringList events;

    // The connections have no context object, so they last as long as the overlay; this struct
    // must stay alive for as long as the overlay may emit.
    explicit SignalOrder(RecentFilesOverlay *overlay)
    {
        QObject::connect(overlay, &RecentFilesOverlay::fileSelected,
            [this](const QString &path) { events.append(QStringLiteral("selected ") + path); });
        QObject::connect(
            overlay, &RecentFilesOverlay::closeRequested, [this] { events.append(QStringLiteral("close")); });
    }
};

// Reads each row's filePath property in display order, so comparisons check both which paths are
// shown and their order.
QStringList rowPaths(const RecentFilesOverlay &overlay)
{
    QStringList paths;
    const QList<QWidget *> rows = overlay.rows();
    for (const QWidget *row : rows)
        paths.append(row->property("filePath").toString());
    return paths;
}

} // namespace

class TestRecentFilesOverlay : public QObject
{
    Q_OBJECT

private:
    // A fresh temporary folder per test; the window is created only by the tests that need a whole
    // main window.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_window;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Writes a photo beside the project, builds a board around it and saves it. The && lets saving
    // run only after creation succeeded. Returns the project path, or an empty string if either
    // step failed.
    QString makeProject(const QString &name)
    {
        const QString photo = path(name + QStringLiteral(".jpg"));
        Fixture::writeFile(photo, Fixture::jpegBytes(5));
        CanvasScene scene;
        Fixture::buildBoard(scene, photo);
        Vesk core;
        core.setScene(&scene);
        return core.createProject(path(name)) && core.saveProject() ? path(name) : QString();
    }

private Q_SLOTS:
    // Fixed user details for the whole run, set before any window or project is made.
    void initTestCase()
    {
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-RECE-AAA2"));
        WindowTestSupport::nameTheUser();
    }

    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // Clears the modified flag before the window is destroyed, so the destruction does not start
    // from a board holding unsaved changes.
    void cleanup()
    {
        if (m_window && m_window->scene())
            m_window->scene()->setModified(false);
        m_window.reset();
    }

    // An invalid size means loading must fail and the row must show the placeholder glyph; a valid
    // size is the exact size of the picture expected back.
    void thumbnails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("size"); // invalid: the placeholder
        const QSize shown(64, 40);
        QTest::newRow("with a thumbnail") << "thumbnail" << shown;
        QTest::newRow("without a thumbnail") << "none" << QSize();
        QTest::newRow("entry count damaged (not used)") << "badCount" << shown;
        QTest::newRow("first thumbnail not a PNG, second one is") << "secondThumbnail" << QSize(30, 30);
        // Decoded once, at the size the row shows.
        QTest::newRow("thumbnail larger than the row") << "large" << QSize(80, 60);
        // More at full size than the overlay decodes: never decoded at all.
        QTest::newRow("thumbnail beyond the decoding budget") << "beyondBudget" << QSize();
        QTest::newRow("thumbnail cut short") << "truncated" << QSize();
        QTest::newRow("wrong magic") << "magic" << QSize();
        QTest::newRow("empty file") << "empty" << QSize();
        QTest::newRow("declared length beyond the file") << "hugeLength" << QSize();
        QTest::newRow("thumbnail behind the assets (not read)") << "afterAssets" << QSize();
        QTest::newRow("missing file") << "missing" << QSize();
        QTest::newRow("a folder") << "folder" << QSize();
        QTest::newRow("a FIFO (would block)") << "fifo" << QSize();
    }

    // Every case is written to the same board.vesk path and read both directly through
    // loadThumbnail and through a row the overlay builds.
    void thumbnails()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, size);
        const QString file = path(QStringLiteral("board.vesk"));
        const QByteArray manifest = "{\"fileId\":\"x\"}";
        const QByteArray log = QByteArray(100000, 'l');
        const QByteArray thumbnail = png(QSize(64, 40), Qt::green);
        // The 100000-byte log before the thumbnail forces the reader to step past a large entry;
        // the asset entry comes after the thumbnail.
        const Entries board { { "manifest.json", manifest }, { "operations.log", log }, { "thumbnail.png", thumbnail },
            { "assets/ab/cd/abcd", QByteArray(5000, 'a') } };
        if (kind == "thumbnail") {
            Fixture::writeFile(file, container(board));
        } else if (kind == "none") {
            // The same entries with the thumbnail left out.
            Fixture::writeFile(file, container({ board.at(0), board.at(1), board.at(3) }));
        } else if (kind == "badCount") {
            Fixture::writeFile(file, container(board, QStringLiteral("VESK-V1"), -7));
        } else if (kind == "secondThumbnail") {
            // The first thumbnail.png entry does not decode, so the second, red picture must be
            // the one returned.
            Fixture::writeFile(file,
                container({ { "thumbnail.png", "not a picture" }, { "thumbnail.png", png(QSize(30, 30), Qt::red) } }));
        } else if (kind == "large") {
            // A 1600 x 1200 picture comes back at 80 x 60, the same 4:3 shape, while the 64 x 40
            // one in the first row comes back unchanged.
            Fixture::writeFile(file, container({ { "thumbnail.png", png(QSize(1600, 1200), Qt::green) } }));
        } else if (kind == "beyondBudget") {
            // 2100 x 2100 in 32-bit colour is just over the budget, in a
            // file of a few kilobytes.
            const qint64 fullSize = qint64(2100) * 2100 * 4;
            QVERIFY(fullSize > RecentFilesOverlay::MaxThumbnailDecodeBytes);
            Fixture::writeFile(file, container({ { "thumbnail.png", png(QSize(2100, 2100), Qt::green) } }));
        } else if (kind == "truncated") {
            QByteArray bytes = container(board);
            // Cuts the file halfway through the thumbnail's data, so its declared length runs past
            // the end of the file.
            bytes.truncate(bytes.indexOf(thumbnail) + thumbnail.size() / 2);
            Fixture::writeFile(file, bytes);
        } else if (kind == "magic") {
            Fixture::writeFile(file, container(board, QStringLiteral("VESK-V2")));
        } else if (kind == "empty") {
            Fixture::writeFile(file, QByteArray());
        } else if (kind == "hugeLength") {
            QByteArray bytes = container({ { "manifest.json", manifest } });
            // The manifest claims nearly 4 GB.
            const int at = bytes.indexOf(manifest) - 4;
            bytes[at] = char(0xFF);
            bytes[at + 1] = char(0xFF);
            bytes[at + 2] = char(0xFF);
            bytes[at + 3] = char(0xF0);
            Fixture::writeFile(file, bytes);
        } else if (kind == "afterAssets") {
            // The asset entry now sits between the manifest and the thumbnail, and the expected
            // result is no picture.
            Fixture::writeFile(file, container({ board.at(0), board.at(3), board.at(2) }));
        } else if (kind == "folder") {
            // A folder at the board's path, so opening it as a file fails.
            QVERIFY(QDir().mkpath(file));
        } else if (kind == "fifo") {
            // Opening a FIFO for reading blocks until some writer opens it, and no writer ever
            // does in this test.
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        }

        // A reader that blocked on the FIFO would never come back.
        const QPixmap picture = RecentFilesOverlay::loadThumbnail(file);
        // A null picture is expected exactly when the row gave an invalid size.
        QCOMPARE(picture.isNull(), !size.isValid());
        if (size.isValid())
            QCOMPARE(picture.size(), size);
        // Pixel (1, 1) tells the red second thumbnail apart from the green ones in every other
        // case.
        if (size.isValid())
            QCOMPARE(
                picture.toImage().pixelColor(1, 1), kind == "secondThumbnail" ? QColor(Qt::red) : QColor(Qt::green));

        // The row shows the picture once it is read, or the placeholder; name
        // and path alike.
        RecentFilesOverlay overlay;
        // The row is deleted at the end of this test, so it is owned by whoever calls this.
        QWidget *row = overlay.createFileItem(file);
        auto *thumb = row->findChild<QLabel *>(QStringLiteral("thumbnail"));
        QVERIFY(thumb);
        // QTRY_COMPARE waits for the picture, because the row may receive it only after returning
        // from createFileItem.
        QTRY_COMPARE(thumb->pixmap().isNull(), !size.isValid());
        // With a picture the label's text is empty; without one it holds the placeholder glyph.
        QCOMPARE(thumb->text(), size.isValid() ? QString() : QStringLiteral("\U0001F4C4"));
        QStringList texts;
        const QList<QLabel *> labels = row->findChildren<QLabel *>();
        for (const QLabel *label : labels)
            texts.append(label->text());
        // Both the bare file name and the full path must appear among the row's labels, whether or
        // not a thumbnail was read.
        QVERIFY(texts.contains(QStringLiteral("board.vesk")));
        QVERIFY(texts.contains(file));
        delete row;
    }

    // A board on a share that stopped answering holds neither the list nor
    // the other rows' thumbnails: its row shows the glyph until the share
    // answers.
    void boardOnAShareThatDoesNotAnswer()
    {
        // The backing folder holds the real file, and the share exposes it at the mount point;
        // near.vesk stays on the ordinary file system.
        const QString backing = m_dir->filePath(QStringLiteral("backing"));
        const QString mount = m_dir->filePath(QStringLiteral("share"));
        QVERIFY(QDir().mkpath(backing) && QDir().mkpath(mount));
        const Entries board { { "manifest.json", "{}" }, { "operations.log", "" },
            { "thumbnail.png", png(QSize(20, 20), Qt::green) } };
        Fixture::writeFile(backing + QStringLiteral("/far.vesk"), container(board));
        const QString near = m_dir->filePath(QStringLiteral("near.vesk"));
        Fixture::writeFile(near, container(board));
        Fixture::StalledShare share(backing, mount);
        if (!share.isMounted())
            QSKIP("A file system of the test's own cannot be mounted here (root and /dev/fuse needed)");
        // From here the share stops answering reads until answer() is called.
        share.hold(20000);

        RecentFilesOverlay overlay;
        // This call has to return while the share is held, which shows that filling the list does
        // not wait on the far file.
        overlay.setRecentFiles({ mount + QStringLiteral("/far.vesk"), near });
        QVERIFY(share.isHeld());
        const QList<QWidget *> rows = overlay.rows();
        QCOMPARE(rows.size(), 2);
        auto *far = rows.at(0)->findChild<QLabel *>(QStringLiteral("thumbnail"));
        auto *close = rows.at(1)->findChild<QLabel *>(QStringLiteral("thumbnail"));
        // The near row receives its picture while the far read is still stuck, so one stalled read
        // does not hold up the others.
        QTRY_VERIFY(!close->pixmap().isNull());
        QVERIFY(far->pixmap().isNull());
        QCOMPARE(far->text(), QStringLiteral("\U0001F4C4"));
        QVERIFY(share.isHeld());
        // Once the share answers, the far row must gain its picture, so the stalled read is not
        // abandoned.
        share.answer();
        QTRY_VERIFY(!far->pixmap().isNull());
    }

    // Rows appear in the order the list was given to setRecentFiles.
    void rowsNewestFirst()
    {
        RecentFilesOverlay overlay;
        // An empty list gives no rows, but the title and the empty-list text must still be shown.
        overlay.setRecentFiles({});
        QVERIFY(overlay.rows().isEmpty());
        const QList<QLabel *> labels = overlay.findChildren<QLabel *>();
        QStringList texts;
        for (const QLabel *label : labels)
            texts.append(label->text());
        QVERIFY(texts.contains(QStringLiteral("No recent sessions found.")));
        QVERIFY(texts.contains(QStringLiteral("Recent Sessions")));

        const QStringList files { path("A.vesk"), path("B.vesk"), path("C.vesk"), path("D.vesk") };
        overlay.setRecentFiles(files);
        QCOMPARE(rowPaths(overlay), files);
        // Refilling replaces the rows and the empty text.
        overlay.setRecentFiles({ path("E.vesk") });
        // Only the new row is left, with none of the earlier four.
        QCOMPARE(rowPaths(overlay), QStringList { path("E.vesk") });
        for (const QLabel *label : overlay.findChildren<QLabel *>())
            QVERIFY(label->text() != QStringLiteral("No recent sessions found."));
    }

    void clicksAndPresses()
    {
        RecentFilesOverlay overlay;
        overlay.resize(1000, 700);
        overlay.setRecentFiles({ path("A.vesk"), path("B.vesk") });
        overlay.show();
        QVERIFY(QTest::qWaitForWindowExposed(&overlay));
        // Connected only after the overlay is shown, so just the events caused by the clicks below
        // are recorded.
        SignalOrder order(&overlay);

        // A click on a row, with either button: the path, then the close.
        QWidget *second = overlay.rows().at(1);
        // The point is in the row's own coordinates; the selection must come before the close.
        QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(300, 40));
        QCOMPARE(order.events, QStringList({ "selected " + path("B.vesk"), "close" }));
        order.events.clear();
        // The right button selects too, again followed by close.
        QTest::mouseClick(overlay.rows().at(0), Qt::RightButton, {}, QPoint(20, 20));
        QCOMPARE(order.events, QStringList({ "selected " + path("A.vesk"), "close" }));

        // A press on the dimmed area closes; one inside the panel does nothing.
        order.events.clear();
        auto *panel = overlay.findChild<QWidget *>(QStringLiteral("overlayContainer"));
        // (5, 5) is on the dimmed area outside the panel, in the overlay's own coordinates.
        QTest::mousePress(&overlay, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(order.events, QStringList { "close" });
        order.events.clear();
        // A point just inside the panel's bottom edge, clear of any row, must produce neither
        // signal.
        QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(panel->width() / 2, panel->height() - 5));
        QVERIFY(order.events.isEmpty());

        // The close button.
        QPushButton *close = overlay.findChild<QPushButton *>();
        QCOMPARE(close->text(), QStringLiteral("\u2715"));
        close->click();
        QCOMPARE(order.events, QStringList { "close" });
    }

    // Over the empty board the overlay hides the onboarding screen, which
    // would show through its panel, and takes the keyboard: Escape closes
    // it and the screen is back.
    void overlayCoversTheOnboardingScreenAndEscapeClosesIt()
    {
        // With no recent files, the window opens on an empty board and the onboarding screen
        // shows.
        SettingsManager::instance()->clearRecentFiles();
        m_window = WindowTestSupport::showWindow();
        OnboardingScreen *onboarding = m_window->view()->onboardingScreen();
        QTRY_VERIFY(onboarding->isVisible());

        // Two rounds show that hiding the screen and giving it back both work again on the same
        // overlay.
        for (int round = 0; round < 2; ++round) {
            Q_EMIT m_window->view()->recentRequested();
            RecentFilesOverlay *overlay = m_window->recentFilesOverlay();
            QVERIFY(overlay->isVisible());
            QVERIFY(!onboarding->isVisible());
            // The board's own check (a resize runs it) keeps it hidden.
            m_window->view()->performOnboardingVisibilityCheck();
            QVERIFY(!onboarding->isVisible());

            QTRY_COMPARE(QApplication::focusWidget(), overlay);
            // With no widget given, QTest sends the key to the focused widget, which the line
            // before requires to be the overlay.
            QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_Escape);
            QVERIFY(!overlay->isVisible());
            QTRY_VERIFY(onboarding->isVisible());
        }
    }

    // Recent on the empty board shows the overlay over the whole window; a
    // row opens its project.
    void windowOpensTheChosenProject()
    {
        // A real saved project, so a row can actually open it at the end of this test.
        const QString project = makeProject(QStringLiteral("recent.vesk"));
        QVERIFY(!project.isEmpty());
        SettingsManager::instance()->clearRecentFiles();
        // gone.vesk is added first and never created; the project added after it is listed first.
        SettingsManager::instance()->addRecentFile(path(QStringLiteral("gone.vesk")));
        SettingsManager::instance()->addRecentFile(project);
        m_window = WindowTestSupport::showWindow();
        // No overlay exists until Recent is first requested.
        QVERIFY(!m_window->recentFilesOverlay());

        Q_EMIT m_window->view()->recentRequested();
        RecentFilesOverlay *overlay = m_window->recentFilesOverlay();
        QVERIFY(overlay && overlay->isVisible());
        QCOMPARE(overlay->parentWidget(), m_window.get());
        // The overlay is a child of the window and covers all of it.
        QCOMPARE(overlay->geometry(), QRect(QPoint(0, 0), m_window->size()));
        QCOMPARE(rowPaths(*overlay), QStringList({ project, path(QStringLiteral("gone.vesk")) }));

        // A project that went away: the user is told and may keep the row,
        // or drop it; the board stays as it was.
        for (const QMessageBox::StandardButton answer : { QMessageBox::No, QMessageBox::Yes }) {
            MessageCapture log;
            ScriptedPrompts prompts;
            // The scripted answer for the question prompt asked about the missing board.
            prompts.buttons = { answer };
            Q_EMIT m_window->view()->recentRequested();
            // Row 1 is gone.vesk, listed after the project.
            QTest::mouseClick(overlay->rows().at(1), Qt::LeftButton, {}, QPoint(200, 30));
            QVERIFY(!overlay->isVisible());
            // The message is checked as a fragment, so only this part of the logged text has to
            // stay the same.
            QVERIFY(log.contains(QStringLiteral("MainWindow::loadFile - File does not exist:")));
            QVERIFY(m_window->scene()->currentFilePath().isEmpty());
            QCOMPARE(prompts.kinds(), QStringList { "question" });
            QCOMPARE(prompts.asked.first().caption, QStringLiteral("Board Not Found"));
            QVERIFY(prompts.asked.first().text.contains(path(QStringLiteral("gone.vesk"))));
            const QStringList expected = answer == QMessageBox::Yes
                ? QStringList { project }
                : QStringList { project, path(QStringLiteral("gone.vesk")) };
            QCOMPARE(SettingsManager::instance()->recentFiles(), expected);
            if (answer == QMessageBox::No) {
                // The kept row is still offered.
                Q_EMIT m_window->view()->recentRequested();
                QCOMPARE(rowPaths(*overlay), expected);
                // Hidden so the next round starts from a closed overlay.
                overlay->hide();
            }
        }

        // A damaged board: the reason, and the board as it was.
        {
            // Half of a real project's bytes makes a board that exists but cannot be loaded.
            const QString damaged = path(QStringLiteral("damaged.vesk"));
            QByteArray bytes = Fixture::readFile(project);
            bytes.truncate(bytes.size() / 2);
            QVERIFY(Fixture::writeFile(damaged, bytes));
            // Newly added, so it becomes row 0, as the check below confirms.
            SettingsManager::instance()->addRecentFile(damaged);
            MessageCapture log;
            ScriptedPrompts prompts;
            Q_EMIT m_window->view()->recentRequested();
            QCOMPARE(rowPaths(*overlay).value(0), damaged);
            QTest::mouseClick(overlay->rows().at(0), Qt::LeftButton, {}, QPoint(200, 30));
            QVERIFY(!overlay->isVisible());
            // A damaged board gets only a warning, unlike a missing one, which gets a question
            // about its row.
            QCOMPARE(prompts.kinds(), QStringList { "warning" });
            QVERIFY(prompts.asked.first().text.contains(damaged));
            QVERIFY(prompts.asked.first().text.contains(QStringLiteral("damaged")));
            QVERIFY(m_window->scene()->currentFilePath().isEmpty());
            // Dropped again so that the project is row 0 for the steps that follow.
            SettingsManager::instance()->removeRecentFile(damaged);
        }

        // Shown again: the same overlay, refilled.
        Q_EMIT m_window->view()->recentRequested();
        // The overlay object from the first request is reused, with its rows filled again.
        QCOMPARE(m_window->recentFilesOverlay(), overlay);
        QVERIFY(overlay->isVisible());
        QTest::mouseClick(overlay->rows().at(0), Qt::LeftButton, {}, QPoint(200, 30));
        QVERIFY(!overlay->isVisible());
        // Loading the project through its row sets the scene's current file path.
        QCOMPARE(m_window->scene()->currentFilePath(), project);

        // The close button hides it.
        Q_EMIT m_window->view()->recentRequested();
        // Clicking the close button hides the overlay.
        overlay->findChild<QPushButton *>()->click();
        QVERIFY(!overlay->isVisible());
    }
};

VESK_TEST_MAIN(TestRecentFilesOverlay)
#include "tst_RecentFilesOverlay.moc"
