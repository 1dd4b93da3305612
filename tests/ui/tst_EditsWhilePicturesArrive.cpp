// SPDX-License-Identifier: MIT
// An import stands on the board at once, its pictures arriving one by one:
// whatever the user does meanwhile must end exactly as the same edit made
// once they have all arrived - the board, the undo history, the saved file,
// the exported files and the window's question alike.
#include "BoardFixture.h"
#include "DecodeBudgetHold.h"
#include "ScriptedPrompts.h"
#include "VeskTest.h"

#include "RecordingThumbnailButtonBar.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/CropCommand.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/PendingPictures.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"
#include "items/TransformCommand.h"
#include "menus/ContextMenuManager.h"
#include "project/Vesk.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/MainWindow.h"
#include "ui/WindowMenuHost.h"

#include <QCryptographicHash>
#include <QDir>
#include <QImageReader>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <optional>

using namespace Fixture;

namespace {

// The window's own host, but for the export options: those it takes as
// given instead of running their dialog.
class ExportingHost : public WindowMenuHost
{
public:
    using WindowMenuHost::WindowMenuHost;

    std::optional<ExportOptions> askExportOptions() override
    {
        ExportOptions options;
        options.useOriginalFilenames = true;
        options.keepOriginalFormat = false;
        options.format = QStringLiteral("png");
        return options;
    }
};

QString digest(const QImage &image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(reinterpret_cast<const char *>(pixels.constBits()), pixels.sizeInBytes()),
            QCryptographicHash::Sha256)
            .toHex()
            .left(16));
}

QString rect(const QRectF &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rounded(r.x()), rounded(r.y()), rounded(r.width()), rounded(r.height()));
}

// The board's content as the user sees it, without the ids that each run
// makes anew.
QStringList describeContent(const QGraphicsScene *scene)
{
    QStringList lines;
    const QList<QGraphicsItem *> items = scene->items();
    for (const QGraphicsItem *item : items) {
        const int type = item->type();
        if (type != ItemType::Image && type != ItemType::Note && type != ItemType::Group)
            continue;
        QString line = QStringLiteral("type %1 under %2 at %3 selected %4")
                           .arg(type)
                           .arg(item->parentItem() ? item->parentItem()->type() : 0)
                           .arg(rect(item->sceneBoundingRect()))
                           .arg(item->isSelected());
        if (type == ItemType::Image) {
            const auto *image = static_cast<const ImageItem *>(item);
            line += QStringLiteral(" picture %1 %2x%3 loading %4")
                        .arg(digest(image->pixmap().toImage()))
                        .arg(image->pixmap().width())
                        .arg(image->pixmap().height())
                        .arg(image->isLoading());
        }
        if (type == ItemType::Note)
            line += QStringLiteral(" text ") + static_cast<const NoteItem *>(item)->toPlainText();
        lines.append(line);
    }
    lines.sort();
    return lines;
}

// What a project file holds, opened by a core of its own.
QStringList describeSaved(const QString &path)
{
    if (!QFileInfo::exists(path))
        return { QStringLiteral("no file") };
    CanvasScene scene;
    Vesk core;
    core.setScene(&scene);
    if (!core.openProject(path) || !waitForPictures(scene))
        return { QStringLiteral("does not open") };
    scene.clearSelection();
    return describeContent(&scene);
}

QStringList describeHistory(const QUndoStack *stack)
{
    if (!stack)
        return { QStringLiteral("no stack") };
    QStringList lines { QStringLiteral("at %1 of %2").arg(stack->index()).arg(stack->count()) };
    for (int i = 0; i < stack->count(); ++i)
        lines.append(stack->text(i));
    return lines;
}

QStringList describeFolder(const QString &folder)
{
    QStringList lines;
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QImageReader reader(QDir(folder).filePath(name));
        lines.append(name + QLatin1Char(' ') + digest(reader.read()));
    }
    return lines;
}

ImageItem *imageFrom(const QGraphicsScene *scene, const QString &path)
{
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *item : items) {
        if (item->type() == ItemType::Image && static_cast<ImageItem *>(item)->imagePath() == path)
            return static_cast<ImageItem *>(item);
    }
    return nullptr;
}

int imageCount(const QGraphicsScene *scene)
{
    const QList<QGraphicsItem *> items = scene->items();
    return int(std::count_if(
        items.cbegin(), items.cend(), [](const QGraphicsItem *item) { return item->type() == ItemType::Image; }));
}

void sendKey(QWidget *target, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &event);
}

// A board of one note, saved as a container.
bool writeBoard(const QString &path, const QString &text)
{
    CanvasScene scene;
    scene.addNote(QPointF(-300, 0), text);
    Vesk core;
    core.setScene(&scene);
    return core.createProject(path) && core.saveProject();
}

} // namespace

class TestEditsWhilePicturesArrive : public QObject
{
    Q_OBJECT

private:
    // When the edit is made: once every picture has arrived, while they
    // arrive (the placeholders stand), or before the import stands on the
    // board at all (its pictures' sizes are still being read).
    enum class Moment { After, WhileArriving, BeforeItStands };

    // One run: a saved board with an earlier step in its history, three
    // pictures imported, the edit made at the moment given; what it all
    // ends as.
    QStringList run(const QString &edit, Moment moment)
    {
        QTemporaryDir dir;
        const auto at = [&dir](const QString &name) { return dir.filePath(name); };
        QStringList files;
        const QList<QSize> sizes { QSize(40, 30), QSize(24, 36), QSize(30, 30) };
        for (int i = 0; i < sizes.size(); ++i) {
            files.append(at(QStringLiteral("p%1.png").arg(i)));
            if (!noiseImage(i + 1, sizes.at(i)).save(files.last(), "PNG"))
                return { QStringLiteral("no pictures") };
        }
        const QString base = at(QStringLiteral("base.vesk"));
        const QString other = at(QStringLiteral("other.vesk"));
        const QString savedAs = at(QStringLiteral("saved-as.vesk"));
        const QString exported = at(QStringLiteral("exported"));
        QDir().mkpath(exported);
        if (!writeBoard(base, QStringLiteral("earlier")) || !writeBoard(other, QStringLiteral("other")))
            return { QStringLiteral("no boards") };

        // The host outlives the window that refers to it.
        std::unique_ptr<ExportingHost> host;
        auto window = std::make_unique<MainWindow>(nullptr, new RecordingThumbnailButtonBar);
        host = std::make_unique<ExportingHost>(window.get());
        ContextMenuManager *menus = window->scene()->contextMenuManager();
        menus->setHost(host.get());
        window->show();
        CanvasScene *scene = window->scene();
        CanvasView *view = window->view();
        QUndoStack *stack = globalUndoStack();
        window->loadFile(base);
        waitForPictures(*scene);

        // The earlier step: the note moved, then saved. The board is clean.
        QGraphicsItem *note = nullptr;
        for (QGraphicsItem *item : scene->items()) {
            if (item->type() == ItemType::Note)
                note = item;
        }
        if (!note)
            return { QStringLiteral("no note") };
        const TransformCommand::ItemState before = TransformCommand::capture(note);
        note->setPos(note->pos() + QPointF(0, 80));
        stack->push(new TransformCommand({ before }, { TransformCommand::capture(note) }, QStringLiteral("Move")));
        menus->saveWorkspace();

        // The pictures placed and decoded, and the notes of a board opened
        // meanwhile measured.
        const auto arrived = [&]() {
            return view->pendingPlacements() == 0 && scene->pendingPictures()->waiting() == 0
                && !notesBeingMeasured(*scene);
        };
        std::optional<DecodeBudgetHold> hold;
        std::optional<ReadLaneHold> readHold;
        if (moment != Moment::After)
            hold.emplace();
        if (moment == Moment::BeforeItStands)
            readHold.emplace();
        view->importAssets(files, QPointF(400, 0));
        if (moment == Moment::BeforeItStands) {
            // Nothing stands yet: the headers are still to be read.
            if (imageCount(scene) != 0 || !view->waitsForPlacement())
                return { QStringLiteral("the import stood early") };
        } else if (moment == Moment::WhileArriving) {
            // The placeholders stand; no picture has arrived.
            if (!QTest::qWaitFor([&]() { return imageCount(scene) == 3; }, 20000))
                return { QStringLiteral("no placeholders") };
            for (const QString &file : std::as_const(files)) {
                if (!imageFrom(scene, file)->isLoading())
                    return { QStringLiteral("a picture came early") };
            }
        } else if (!QTest::qWaitFor(arrived, 20000)) {
            return { QStringLiteral("the pictures did not arrive") };
        }

        // The window's keys reach it once the earlier save's progress has
        // gone (it holds the keys while it shows) and it is active again.
        if (!QTest::qWaitFor([&host]() { return !host->savingProgress(); }, 20000))
            return { QStringLiteral("the progress stays") };
        QApplication::setActiveWindow(window.get());
        if (!QTest::qWaitForWindowActive(window.get()))
            return { QStringLiteral("the window is not active") };
        // The headers are read once the edit has been asked for: a close
        // waits for them, a key is queued behind them.
        if (readHold) {
            if (imageCount(scene) != 0 || !view->waitsForPlacement())
                return { QStringLiteral("the import stood before the edit") };
            QTimer::singleShot(0, [&readHold]() { readHold.reset(); });
        }
        ScriptedPrompts prompts;
        bool closed = false;
        if (edit == QLatin1String("undo")) {
            sendKey(window.get(), Qt::Key_Z, Qt::ControlModifier);
        } else if (edit == QLatin1String("redo")) {
            sendKey(window.get(), Qt::Key_Z, Qt::ControlModifier);
            sendKey(window.get(), Qt::Key_Y, Qt::ControlModifier);
        } else if (edit == QLatin1String("delete")) {
            scene->deleteSelection();
        } else if (edit == QLatin1String("move")) {
            ImageItem *image = imageFrom(scene, files.at(0));
            const TransformCommand::ItemState from = TransformCommand::capture(image);
            image->setPos(image->pos() + QPointF(50, 60));
            stack->push(new TransformCommand({ from }, { TransformCommand::capture(image) }, QStringLiteral("Move")));
        } else if (edit == QLatin1String("group")) {
            scene->groupSelection();
        } else if (edit == QLatin1String("flip")) {
            imageFrom(scene, files.at(0))->flipHorizontal();
        } else if (edit == QLatin1String("crop")) {
            ImageItem *image = imageFrom(scene, files.at(1));
            pushOrApply(new CropCommand(
                image, image->cropRect(), image->pos(), QRectF(0.25, 0.25, 0.5, 0.5), image->pos() + QPointF(6, 9)));
        } else if (edit == QLatin1String("save")) {
            view->setFocus();
            QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
        } else if (edit == QLatin1String("save as")) {
            prompts.paths.append(savedAs);
            view->setFocus();
            QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        } else if (edit == QLatin1String("export")) {
            prompts.paths.append(exported);
            menus->exportImages(false);
        } else if (edit == QLatin1String("close")) {
            prompts.buttons.append(QMessageBox::Save);
            closed = window->close();
        } else if (edit == QLatin1String("open another")) {
            prompts.buttons.append(QMessageBox::Discard);
            window->loadFile(other);
        }
        hold.reset();
        if (!QTest::qWaitFor(arrived, 20000))
            return { QStringLiteral("the pictures did not arrive after the edit") };

        QStringList outcome { QStringLiteral("asked: ") + prompts.kinds().join(QLatin1Char(' ')),
            QStringLiteral("closed %1 modified %2").arg(closed).arg(scene->isModified()) };
        for (const ScriptedPrompts::Asked &asked : std::as_const(prompts.asked)) {
            if (asked.kind == QLatin1String("warning"))
                outcome.append(QStringLiteral("warning: ") + asked.text);
        }
        outcome += QStringList { QStringLiteral("-- board") } + describeContent(scene);
        outcome += QStringList { QStringLiteral("-- history") } + describeHistory(stack);
        outcome += QStringList { QStringLiteral("-- base.vesk") } + describeSaved(base);
        outcome += QStringList { QStringLiteral("-- saved-as.vesk") } + describeSaved(savedAs);
        outcome += QStringList { QStringLiteral("-- exported") } + describeFolder(exported);
        // Leaving, the window asks nothing more.
        scene->setModified(false);
        return outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        useDeviceId(QStringLiteral("VESK-ADTS-ARRV-AAA2"));
        // A named user: no first-run welcome comes up in the middle of a test.
        IdentityManager::instance()->initialize();
        IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init() { SettingsManager::instance()->clearRecentFiles(); }

    // Each edit made while the pictures arrive, and those a user can make
    // before the import stands on the board at all (a key or a close right
    // after the drop: what it does takes the files in, as though they had
    // stood on the board already), against the same edit made afterwards.
    void editEndsAsAfterTheArrival_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("moment");
        for (const char *edit : { "undo", "redo", "delete", "move", "group", "flip", "crop", "save", "save as",
                 "export", "close", "open another" }) {
            QTest::addRow("while arriving: %s", edit) << QString::fromLatin1(edit) << int(Moment::WhileArriving);
        }
        for (const char *edit : { "undo", "redo", "save", "save as", "close", "open another" })
            QTest::addRow("before it stands: %s", edit) << QString::fromLatin1(edit) << int(Moment::BeforeItStands);
    }

    void editEndsAsAfterTheArrival()
    {
        QFETCH(QString, edit);
        QFETCH(int, moment);
        const QStringList after = run(edit, Moment::After);
        const QStringList early = run(edit, Moment(moment));
        if (early != after)
            qWarning().noquote() << "EARLY\n" << early.join('\n') << "\nAFTER\n" << after.join('\n');
        QCOMPARE(early, after);
        // The runs did what they were meant to: each edit's mark is there.
        QVERIFY2(after.size() > 8, qPrintable(after.join(QLatin1Char('\n'))));
        if (edit == QLatin1String("undo")) {
            // The import is undone, the earlier move is not.
            QVERIFY(after.contains(QStringLiteral("at 1 of 2")));
        } else if (edit == QLatin1String("close") || edit == QLatin1String("open another")) {
            QVERIFY(after.first().startsWith(QStringLiteral("asked: question")));
        } else if (edit == QLatin1String("export")) {
            QCOMPARE(after.count(QStringLiteral("-- exported")), 1);
            QCOMPARE(after.mid(after.indexOf(QStringLiteral("-- exported")) + 1).size(), 3);
        } else if (edit == QLatin1String("save")) {
            // The saved board holds the three pictures and the note.
            const qsizetype saved = after.indexOf(QStringLiteral("-- base.vesk"));
            QCOMPARE(after.indexOf(QStringLiteral("-- saved-as.vesk")) - saved - 1, 4);
        }
    }

    // A key that waited for the files dropped before it opens another board;
    // files dropped after the key wait for it in turn. The open asks its
    // question once, without waiting for them (they come after it), and the
    // window goes on.
    void aKeyThatWaitedDoesNotWaitForWhatCameAfterIt()
    {
        QTemporaryDir dir;
        QStringList first;
        QStringList second;
        for (int i = 0; i < 2; ++i) {
            first.append(dir.filePath(QStringLiteral("a%1.png").arg(i)));
            second.append(dir.filePath(QStringLiteral("b%1.png").arg(i)));
            QVERIFY(noiseImage(i + 1, QSize(20, 20)).save(first.last(), "PNG"));
            QVERIFY(noiseImage(i + 5, QSize(20, 20)).save(second.last(), "PNG"));
        }
        const QString other = dir.filePath(QStringLiteral("other.vesk"));
        QVERIFY(writeBoard(other, QStringLiteral("other")));

        auto window = std::make_unique<MainWindow>(nullptr, new RecordingThumbnailButtonBar);
        auto host = std::make_unique<WindowMenuHost>(window.get());
        window->scene()->contextMenuManager()->setHost(host.get());
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        CanvasView *view = window->view();
        CanvasScene *scene = window->scene();

        std::optional<ReadLaneHold> reads;
        reads.emplace();
        view->importAssets(first, QPointF(0, 0));
        ScriptedPrompts prompts;
        prompts.paths.append(other);
        prompts.buttons.append(QMessageBox::Discard);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_O, Qt::ControlModifier);
        view->importAssets(second, QPointF(300, 0));
        QVERIFY(prompts.asked.isEmpty());
        reads.reset();

        QTRY_COMPARE(scene->currentFilePath(), other);
        QCOMPARE(prompts.kinds(), (QStringList { "open", "question" }));
        // The files dropped after the key land on the board that is there by
        // then, as one step of its own.
        QTRY_COMPARE(view->pendingPlacements(), 0);
        QCOMPARE(imageCount(scene), 2);
        QVERIFY(imageFrom(scene, second.first()));
        QCOMPARE(globalUndoStack()->count(), 1);
        scene->setModified(false);
    }
};

VESK_TEST_MAIN(TestEditsWhilePicturesArrive)
#include "tst_EditsWhilePicturesArrive.moc"
