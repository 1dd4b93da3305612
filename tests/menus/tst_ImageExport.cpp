// SPDX-License-Identifier: MIT
#include "../platform/PsdTestFile.h"
#include "BoardFixture.h"
#include "DecodeBudgetHold.h"
#include "MenuSearch.h"
#include "PictureMemoryFixture.h"
#include "TestFiles.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "canvas/PendingPictures.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "menus/ContextMenuHost.h"
#include "menus/ContextMenuManager.h"
#include "menus/ImageExporter.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>

Q_DECLARE_METATYPE(ExportOptions)

namespace {

// Every file below the folder (relative path) with its bytes' digest.
QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> files;
    QDirIterator walk(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        files.insert(QDir(root).relativeFilePath(path), Fixture::sha256(Fixture::readFile(path)));
    }
    return files;
}

QStringList fileNames(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    return names;
}

QPixmap picture(int seed, QSize size = QSize(24, 16)) { return QPixmap::fromImage(Fixture::noiseImage(seed, size)); }

// Whether the file decodes (by its content) to the picture's pixels.
bool holdsPicture(const QString &path, const QPixmap &pixmap)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read().convertToFormat(QImage::Format_RGB32)
        == pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

ExportOptions options(bool originalNames, bool originalFormat, const QString &format = QStringLiteral("png"),
    const QString &prefix = QString())
{
    ExportOptions o;
    o.useOriginalFilenames = originalNames;
    o.keepOriginalFormat = originalFormat;
    o.format = format;
    o.prefix = prefix;
    return o;
}

// The window's part in an export, scripted: the options and the folder to
// answer with (none: the user cancels), and what was asked.
class ExportHost : public ContextMenuHost
{
public:
    std::optional<ExportOptions> answer;
    QString folder;
    QStringList asked;
    QStringList warnings;

    Vesk *core() const override { return nullptr; }
    QString askOpenFileName(const QString &, const QString &, const QString &) override { return {}; }
    QStringList askOpenFileNames(const QString &, const QString &, const QString &) override { return {}; }
    QString askSaveFileName(const QString &, const QString &, const QString &, const QString &) override { return {}; }
    QString askExistingDirectory(const QString &caption, const QString &directory) override
    {
        asked.append(QStringLiteral("folder:") + caption + QLatin1Char(':') + directory);
        return folder;
    }
    void showWarning(const QString &title, const QString &text) override { warnings.append(title + ": " + text); }
    void beginSaving(const QString &) override { }
    void setSavingProgress(int) override { }
    void endSaving(bool) override { }
    void openProject(const QString &) override { }
    void importFiles(const QStringList &, const QPointF &) override { }
    void toggleHierarchy() override { }
    std::optional<ExportOptions> askExportOptions() override
    {
        asked.append(QStringLiteral("options"));
        return answer;
    }
};

} // namespace

class TestImageExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Names and formats, with the sources in one folder and the export in
    // another. A picture without a file is numbered by its place.
    void naming_data()
    {
        QTest::addColumn<QStringList>("sources"); // file names; "" for a picture without a file
        QTest::addColumn<ExportOptions>("choice");
        QTest::addColumn<QStringList>("targets"); // "" for a picture that is not written
        QTest::addColumn<QStringList>("formats"); // what each written file decodes as
        QTest::newRow("original names and formats")
            << QStringList { "holiday.jpg", "", "photo.JPG", "holiday.beach.png" } << options(true, true)
            << QStringList { "holiday.jpg", "Export_002.png", "photo.JPG", "holiday.png" }
            << QStringList { "jpeg", "png", "jpeg", "png" };
        QTest::newRow("a prefix, one format")
            << QStringList { "a.png", "", "c.jpg" } << options(false, false, "bmp", "  Trip  ")
            << QStringList { "Trip_001.bmp", "Trip_002.bmp", "Trip_003.bmp" } << QStringList { "bmp", "bmp", "bmp" };
        QTest::newRow("original names, one format")
            << QStringList { "a.png", "" } << options(true, false, "jpg", "Pasted")
            << QStringList { "a.jpg", "Pasted_002.jpg" } << QStringList { "jpeg", "jpeg" };
        QTest::newRow("numbered, original formats")
            << QStringList { "a.tiff", "b.bmp", "noext" } << options(false, true)
            << QStringList { "Export_001.tiff", "Export_002.bmp", "Export_003.png" }
            << QStringList { "tiff", "bmp", "png" };
        QTest::newRow("a source without a base name is numbered")
            << QStringList { ".png" } << options(true, true) << QStringList { "Export_001.png" }
            << QStringList { "png" };
        // No writer for these: skipped, the others keep their numbers.
        QTest::newRow("a format nobody writes")
            << QStringList { "a.png", "b.psd", "c.png" } << options(false, true, "png", "x")
            << QStringList { "x_001.png", "", "x_003.png" } << QStringList { "png", "", "png" };
    }

    void naming()
    {
        QFETCH(QStringList, sources);
        QFETCH(ExportOptions, choice);
        QFETCH(QStringList, targets);
        QFETCH(QStringList, formats);
        QTemporaryDir sourceDir;
        QTemporaryDir exportDir;
        QList<ImageExporter::Image> images;
        for (int i = 0; i < sources.size(); ++i) {
            QString path;
            if (!sources.at(i).isEmpty()) {
                path = sourceDir.filePath(sources.at(i));
                QVERIFY(Fixture::writeFile(path, QByteArray("source bytes")));
            }
            images.append({ path, picture(i) });
        }
        const QMap<QString, QString> before = snapshot(sourceDir.path());

        const ImageExporter::Result result = ImageExporter().exportImages(images, choice, exportDir.path());
        int written = 0;
        QStringList expectedFiles;
        for (int i = 0; i < targets.size(); ++i) {
            if (targets.at(i).isEmpty()) {
                QVERIFY(result.targets.at(i).isEmpty());
                continue;
            }
            ++written;
            expectedFiles.append(targets.at(i));
            QCOMPARE(result.targets.at(i), exportDir.filePath(targets.at(i)));
            QImageReader reader(result.targets.at(i));
            reader.setDecideFormatFromContent(true);
            QCOMPARE(QString::fromLatin1(reader.format()), formats.at(i));
            QCOMPARE(reader.size(), QSize(24, 16));
        }
        QCOMPARE(result.exported, written);
        expectedFiles.sort();
        QCOMPARE(fileNames(exportDir.path()), expectedFiles);
        QCOMPARE(snapshot(sourceDir.path()), before);
    }

    // The numbers follow the place in the list, whatever fails: a folder in
    // the way of the second file leaves 001 and 003.
    void failureKeepsTheNumbers()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("shot_002.png")));
        const QList<ImageExporter::Image> images { { QString(), picture(1) }, { QString(), picture(2) },
            { QString(), picture(3) } };
        const ImageExporter::Result result
            = ImageExporter().exportImages(images, options(false, false, "png", "shot"), dir.path());
        QCOMPARE(result.exported, 2);
        QCOMPARE(
            result.targets, (QStringList { dir.filePath("shot_001.png"), QString(), dir.filePath("shot_003.png") }));
        QVERIFY(holdsPicture(dir.filePath("shot_003.png"), picture(3)));
        // The one not written is named, with the system's reason.
        QCOMPARE(result.failures.size(), 1);
        QCOMPARE(result.failures.first().picture, QStringLiteral("shot_002.png"));
        QVERIFY(!result.failures.first().reason.isEmpty());
    }

    // No picture of one export replaces another's file: a name the export
    // has written already (two sources of one name, one picture placed
    // twice, names that differ in case only) takes the next free number,
    // as a source's name does. Files from before are replaced or skipped
    // as ever.
    void everyPictureGetsAFileOfItsOwn_data()
    {
        QTest::addColumn<QStringList>("sources"); // paths below the sources' folder; "" for no file
        QTest::addColumn<ExportOptions>("choice");
        QTest::addColumn<QStringList>("before"); // files in the export folder already
        QTest::addColumn<QStringList>("targets");
        QTest::newRow("two sources of one name") << QStringList { "a/pic.png", "b/pic.png" } << options(true, true)
                                                 << QStringList() << QStringList { "pic.png", "pic_1.png" };
        QTest::newRow("three of one name, one format")
            << QStringList { "a/x.png", "b/x.jpg", "c/x.tiff" } << options(true, false, "bmp") << QStringList()
            << QStringList { "x.bmp", "x_1.bmp", "x_2.bmp" };
        QTest::newRow("one picture placed twice") << QStringList { "pic.png", "pic.png" } << options(true, true)
                                                  << QStringList() << QStringList { "pic.png", "pic_1.png" };
        QTest::newRow("names that differ in case only")
            << QStringList { "a/Pic.png", "b/pic.PNG" } << options(true, true) << QStringList()
            << QStringList { "Pic.png", "pic_1.PNG" };
        QTest::newRow("an original name that a number gives too") << QStringList { "Export_002.png",
            "" } << options(true, true) << QStringList() << QStringList { "Export_002.png", "Export_002_1.png" };
        QTest::newRow("an earlier export in the folder")
            << QStringList { "a/pic.png", "b/pic.png" } << options(true, true) << QStringList { "pic.png", "pic_1.png" }
            << QStringList { "pic.png", "pic_2.png" };
    }

    void everyPictureGetsAFileOfItsOwn()
    {
        QFETCH(QStringList, sources);
        QFETCH(ExportOptions, choice);
        QFETCH(QStringList, before);
        QFETCH(QStringList, targets);
        QTemporaryDir sourceDir;
        QTemporaryDir exportDir;
        QList<ImageExporter::Image> images;
        for (int i = 0; i < sources.size(); ++i) {
            QString path;
            if (!sources.at(i).isEmpty()) {
                path = sourceDir.filePath(sources.at(i));
                QVERIFY(Fixture::writeFile(path, QByteArray("source bytes")));
            }
            images.append({ path, picture(i) });
        }
        for (const QString &name : before)
            QVERIFY(Fixture::writeFile(exportDir.filePath(name), QByteArray("from before")));

        const ImageExporter::Result result = ImageExporter().exportImages(images, choice, exportDir.path());
        QCOMPARE(result.exported, sources.size());
        QVERIFY(result.failures.isEmpty());
        QStringList expected;
        for (const QString &name : targets)
            expected.append(exportDir.filePath(name));
        QCOMPARE(result.targets, expected);
        for (int i = 0; i < targets.size(); ++i)
            QVERIFY2(holdsPicture(result.targets.at(i), picture(i)), qPrintable(targets.at(i)));
        QStringList files = before + targets;
        files.removeDuplicates();
        files.sort();
        QCOMPARE(fileNames(exportDir.path()), files);
        for (const QString &name : before) {
            if (!targets.contains(name))
                QCOMPARE(Fixture::readFile(exportDir.filePath(name)), QByteArray("from before"));
        }
    }

    // An animated GIF exported as GIF is its own bytes; another picture
    // asked for as GIF is written only where a GIF writer exists.
    void gifIsCopied()
    {
        QTemporaryDir sourceDir;
        QTemporaryDir exportDir;
        const QString gif = sourceDir.filePath(QStringLiteral("dance.gif"));
        QVERIFY(QFile::copy(VeskTest::sharedFixture(QStringLiteral("images/pillow/dispose_none.gif")), gif));
        const QByteArray gifBytes = Fixture::readFile(gif);
        ImageItem animated(gif, QString());
        QVERIFY(animated.movie());
        const QString png = sourceDir.filePath(QStringLiteral("still.png"));
        QVERIFY(Fixture::writeFile(png, Fixture::encode(Fixture::noiseImage(4), "PNG")));
        const QList<ImageExporter::Image> images { { gif, animated.pixmap() }, { png, picture(4) } };

        ImageExporter::Result result = ImageExporter().exportImages(images, options(true, true), exportDir.path());
        QCOMPARE(result.exported, 2);
        QCOMPARE(Fixture::readFile(exportDir.filePath("dance.gif")), gifBytes);

        // As GIF: the animation is copied; the still picture needs a writer.
        QTemporaryDir gifDir;
        result = ImageExporter().exportImages(images, options(true, false, "gif"), gifDir.path());
        QCOMPARE(Fixture::readFile(gifDir.filePath("dance.gif")), gifBytes);
        QCOMPARE(QFileInfo::exists(gifDir.filePath("still.gif")), ImageExporter::canWrite(QStringLiteral("gif")));
        QCOMPARE(result.exported, ImageExporter::canWrite(QStringLiteral("gif")) ? 2 : 1);
    }

    // Exporting into the pictures' own folder overwrites nothing of theirs,
    // nor a source reached through a link: each such name is numbered on to
    // the first free one. A file that is no source is replaced as asked.
    void sourcesAreNeverReplaced()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString a = dir.filePath(QStringLiteral("a.png"));
        const QString gif = dir.filePath(QStringLiteral("b.gif"));
        const QString far = elsewhere.filePath(QStringLiteral("far.png"));
        QVERIFY(Fixture::writeFile(a, Fixture::encode(Fixture::noiseImage(1), "PNG")));
        QVERIFY(QFile::copy(VeskTest::sharedFixture(QStringLiteral("images/pillow/dispose_none.gif")), gif));
        QVERIFY(Fixture::writeFile(far, Fixture::encode(Fixture::noiseImage(2), "PNG")));
        // "c.png" links to a picture elsewhere that is on the board too, and
        // an exported picture's name leads there; the name a_1.png is taken
        // by some other file.
        QVERIFY(QFile::link(far, dir.filePath(QStringLiteral("c.png"))));
        QVERIFY(Fixture::writeFile(elsewhere.filePath(QStringLiteral("c.png")), QByteArray("another c")));
        QVERIFY(Fixture::writeFile(dir.filePath(QStringLiteral("a_1.png")), QByteArray("someone's file")));
        QVERIFY(Fixture::writeFile(dir.filePath(QStringLiteral("other.png")), QByteArray("a source")));
        const QMap<QString, QString> sourcesBefore { { "a.png", Fixture::sha256(Fixture::readFile(a)) },
            { "b.gif", Fixture::sha256(Fixture::readFile(gif)) } };
        const QByteArray farBytes = Fixture::readFile(far);

        ImageExporter exporter;
        exporter.setProtectedFiles({ far });
        const QList<ImageExporter::Image> images { { a, picture(1) }, { gif, picture(5) },
            { elsewhere.filePath(QStringLiteral("c.png")), picture(2) },
            { dir.filePath(QStringLiteral("other.png")), picture(3) } };
        const ImageExporter::Result result = exporter.exportImages(images, options(true, true), dir.path());
        QCOMPARE(result.exported, 4);
        QCOMPARE(result.targets,
            (QStringList { dir.filePath("a_2.png"), dir.filePath("b_1.gif"), dir.filePath("c_1.png"),
                dir.filePath("other_1.png") }));
        QCOMPARE(Fixture::sha256(Fixture::readFile(a)), sourcesBefore.value("a.png"));
        QCOMPARE(Fixture::sha256(Fixture::readFile(gif)), sourcesBefore.value("b.gif"));
        QCOMPARE(Fixture::readFile(dir.filePath("b_1.gif")), Fixture::readFile(gif));
        QCOMPARE(Fixture::readFile(far), farBytes);
        QVERIFY(QFileInfo(dir.filePath("c.png")).isSymLink());
        QCOMPARE(Fixture::readFile(dir.filePath("a_1.png")), QByteArray("someone's file"));
        QCOMPARE(Fixture::readFile(dir.filePath("other.png")), QByteArray("a source"));

        // A file that is no source is replaced, completely.
        const QList<ImageExporter::Image> pasted { { QString(), picture(6) } };
        QVERIFY(Fixture::writeFile(dir.filePath(QStringLiteral("Export_001.png")), QByteArray("old export")));
        QCOMPARE(exporter.exportImages(pasted, options(true, true), dir.path()).exported, 1);
        QVERIFY(holdsPicture(dir.filePath("Export_001.png"), picture(6)));
    }

    // A write that fails half-way (a full disk) leaves the file that was
    // there as it was, and no file of its own where there was none.
    void failedWritesLeaveNothingBehind()
    {
        QTemporaryDir dir;
        // BMP: Qt's PNG writer loses memory when its file fails under it.
        QVERIFY(Fixture::writeFile(dir.filePath(QStringLiteral("Export_001.bmp")), QByteArray("an older export")));
        const QPixmap big = picture(3, QSize(300, 300));
        const QList<ImageExporter::Image> images { { QString(), big }, { QString(), big } };
        ImageExporter::Result result;
        {
            const Fixture::FileSizeLimit limit(4096);
            result = ImageExporter().exportImages(images, options(false, false, "bmp"), dir.path());
        }
        QCOMPARE(result.exported, 0);
        QCOMPARE(fileNames(dir.path()), QStringList { "Export_001.bmp" });
        QCOMPARE(Fixture::readFile(dir.filePath("Export_001.bmp")), QByteArray("an older export"));
    }

    // A prefix that would leave the folder, or that no Windows file name can
    // start with, is refused: nothing is written anywhere.
    void unusablePrefixes_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("usable");
        QTest::newRow("plain") << "Vacation 2024" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("dots inside a name") << "v1.2" << true;
        QTest::newRow("parent folder") << "../escape" << false;
        QTest::newRow("two dots alone") << ".." << false;
        QTest::newRow("slash") << "sub/name" << false;
        QTest::newRow("backslash") << "sub\\name" << false;
        QTest::newRow("drive") << "C:name" << false;
        QTest::newRow("wildcard") << "a*b" << false;
        QTest::newRow("control character") << "a\tb" << false;
    }

    void unusablePrefixes()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, usable);
        QCOMPARE(ImageExporter::isUsablePrefix(prefix), usable);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(folder));
        const ImageExporter::Result result
            = ImageExporter().exportImages({ { QString(), picture(1) } }, options(false, false, "png", prefix), folder);
        QCOMPARE(result.exported, usable ? 1 : 0);
        QCOMPARE(snapshot(root.path()).size(), usable ? 1 : 0);
    }

    // From the thousandth picture on the number has four digits.
    void manyPictures()
    {
        QTemporaryDir dir;
        const QPixmap dot = picture(1, QSize(1, 1));
        const QList<ImageExporter::Image> images(1001, ImageExporter::Image { QString(), dot });
        const ImageExporter::Result result
            = ImageExporter().exportImages(images, options(false, false, "bmp"), dir.path());
        QCOMPARE(result.exported, 1001);
        QCOMPARE(result.targets.at(998), dir.filePath("Export_999.bmp"));
        QCOMPARE(result.targets.at(999), dir.filePath("Export_1000.bmp"));
        QCOMPARE(result.targets.at(1000), dir.filePath("Export_1001.bmp"));
    }

    // The menus' export: the board's images topmost first (members of
    // groups too) or the selected ones, the window asked for the options and
    // the folder, the count told.
    void exportFromTheBoard()
    {
        CanvasScene scene;
        ExportHost host;
        ContextMenuManager *manager = scene.contextMenuManager();
        manager->setHost(&host);
        QSignalSpy told(&scene, &CanvasScene::notificationRequested);

        // Nothing to export: said so, nobody asked.
        manager->exportImages(false);
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.takeFirst().at(0).toString(), QStringLiteral("No images found to export"));
        QVERIFY(host.asked.isEmpty());

        QTemporaryDir dir;
        auto *low = new ImageItem(picture(1));
        scene.addItem(low);
        low->setZValue(1);
        auto *high = new ImageItem(picture(2));
        scene.addItem(high);
        high->setZValue(5);
        auto *group = new GroupItem();
        scene.addItem(group);
        group->setZValue(3);
        auto *member = new ImageItem(picture(3));
        scene.addItem(member);
        group->addItem(member);

        // A selected group without a selected image in it has none.
        group->setSelected(true);
        manager->exportImages(true);
        QCOMPARE(told.takeFirst().at(0).toString(), QStringLiteral("No images found to export"));

        // Cancelled options, then a cancelled folder: nothing written or told.
        manager->exportImages(false);
        host.answer = options(false, false, "png", "board");
        manager->exportImages(false);
        QCOMPARE(host.asked, (QStringList { "options", "options", "folder:Select Export Directory:" }));
        QCOMPARE(told.size(), 0);

        host.folder = dir.path();
        manager->exportImages(false);
        QCOMPARE(told.takeFirst().at(0).toString(), QStringLiteral("Exported 3 images"));
        QVERIFY(holdsPicture(dir.filePath("board_001.png"), picture(2)));
        QVERIFY(holdsPicture(dir.filePath("board_002.png"), picture(3)));
        QVERIFY(holdsPicture(dir.filePath("board_003.png"), picture(1)));

        scene.clearSelection();
        low->setSelected(true);
        host.answer = options(false, false, "png", "one");
        manager->exportImages(true);
        QCOMPARE(told.takeFirst().at(0).toString(), QStringLiteral("Exported 1 images"));
        QVERIFY(QFileInfo::exists(dir.filePath("one_001.png")));

        // A prefix the dialog would not let through is refused with a warning.
        host.asked.clear();
        host.answer = options(false, false, "png", "../up");
        manager->exportImages(false);
        QCOMPARE(host.asked, QStringList { "options" });
        QCOMPARE(host.warnings.size(), 1);
        QVERIFY(host.warnings.first().startsWith(QStringLiteral("Export Images: ")));
        QCOMPARE(told.size(), 0);
    }

    // Pictures still on their way are waited for, not decoded on the GUI
    // thread: a progress shows how many have come, with a Cancel that
    // exports nothing; once all have come, the export is written.
    void picturesOnTheirWayAreWaitedFor_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("waited for") << false;
        QTest::newRow("cancelled") << true;
    }

    void picturesOnTheirWayAreWaitedFor()
    {
        QFETCH(bool, cancel);
        QTemporaryDir dir;
        QTemporaryDir out;
        const QString file = dir.filePath(QStringLiteral("coming.png"));
        QVERIFY(picture(4).save(file));
        CanvasScene scene;
        ExportHost host;
        host.answer = options(false, false, "png", "board");
        host.folder = out.path();
        scene.contextMenuManager()->setHost(&host);
        QSignalSpy told(&scene, &CanvasScene::notificationRequested);
        auto *shown = new ImageItem(picture(1));
        scene.addItem(shown);
        std::optional<Fixture::DecodeBudgetHold> hold(std::in_place);
        ImageItem *coming = ImageItem::placeholder(file, QSizeF(picture(4).size()));
        scene.addItem(coming);
        scene.pendingPictures()->expect(coming, file, QString(), file);

        scene.contextMenuManager()->exportImages(false);
        // A board without a view: the progress is a window of its own.
        QProgressDialog *progress = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("exportWaitProgress"))
                progress = qobject_cast<QProgressDialog *>(widget);
        }
        QVERIFY(progress);
        QCOMPARE(progress->maximum(), 2);
        QCOMPARE(progress->value(), 1);
        // Nothing decoded here, nothing written yet.
        QVERIFY(coming->isPicturePending());
        QVERIFY(QDir(out.path()).isEmpty());
        QCOMPARE(told.size(), 0);
        if (cancel) {
            auto *button = progress->findChild<QPushButton *>();
            QVERIFY(button);
            button->click();
            QCOMPARE(told.size(), 1);
            QCOMPARE(told.takeFirst().at(0).toString(), QStringLiteral("Export cancelled"));
        }
        hold.reset();
        QTRY_COMPARE(scene.pendingPictures()->waiting(), 0);
        QCoreApplication::processEvents();
        if (cancel) {
            QVERIFY(QDir(out.path()).isEmpty());
            QCOMPARE(told.size(), 0);
            return;
        }
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.takeFirst().at(0).toString(), QStringLiteral("Exported 2 images"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 2);
    }

    // Pictures the picture memory let go are made again for the export, off
    // the GUI thread and only a few at a time, and written whole, in the
    // export's order. Cancel writes no more of them.
    void picturesLetGoAreWrittenWhole_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("written") << false;
        QTest::newRow("cancelled") << true;
    }

    void picturesLetGoAreWrittenWhole()
    {
        QFETCH(bool, cancel);
        QTemporaryDir sources;
        QTemporaryDir out;
        const QSize size(320, 240);
        CanvasScene scene;
        ExportHost host;
        host.answer = options(false, false, "png", "whole");
        host.folder = out.path();
        scene.contextMenuManager()->setHost(&host);
        QSignalSpy told(&scene, &CanvasScene::notificationRequested);
        QList<QImage> pictures;
        for (int i = 0; i < 6; ++i) {
            pictures.append(Fixture::tintedNoise(i, size, QColor::fromHsv(i * 50, 200, 200)));
            const QString file = sources.filePath(QStringLiteral("p%1.png").arg(i));
            QVERIFY(pictures.last().save(file));
            auto *image = new ImageItem(file, QString());
            image->setZValue(-i); // the export's order
            scene.addItem(image);
        }
        // Room for about two pictures: the export holds one at a time.
        Fixture::PictureMemoryCapacity capacity(2 * Fixture::heldBytesOf(size));
        QVERIFY(Fixture::letGoOfEveryPicture());
        QList<ImageItem *> images;
        for (QGraphicsItem *item : scene.items()) {
            if (item->type() == ItemType::Image)
                images.append(static_cast<ImageItem *>(item));
        }
        QCOMPARE(images.size(), 6);
        for (const ImageItem *image : std::as_const(images))
            QVERIFY(!image->holdsFullPicture());
        PictureMemory::instance().resetPeak();

        // Nothing is made again before the decodes may run.
        std::optional<Fixture::DecodeBudgetHold> hold(std::in_place);
        scene.contextMenuManager()->exportImages(false);
        QProgressDialog *progress = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("exportWriteProgress"))
                progress = qobject_cast<QProgressDialog *>(widget);
        }
        QVERIFY(progress);
        QCOMPARE(progress->maximum(), 6);
        QCOMPARE(progress->value(), 0);
        QVERIFY(fileNames(out.path()).isEmpty());
        const auto comingBack = [&images]() {
            return std::any_of(images.cbegin(), images.cend(),
                [](const ImageItem *image) { return image->heldPicture()->isComingBack(); });
        };
        if (cancel) {
            auto *button = progress->findChild<QPushButton *>();
            QVERIFY(button);
            button->click();
            QCOMPARE(told.size(), 1);
            QCOMPARE(told.takeFirst().at(0).toString(), QStringLiteral("Export cancelled after 0 of 6 images"));
            hold.reset();
            QTRY_VERIFY(!comingBack());
            QCoreApplication::processEvents();
            QVERIFY(fileNames(out.path()).isEmpty());
            QCOMPARE(told.size(), 0);
            return;
        }
        hold.reset();
        QTRY_COMPARE(told.size(), 1);
        QCOMPARE(told.takeFirst().at(0).toString(), QStringLiteral("Exported 6 images"));
        for (int i = 0; i < 6; ++i) {
            const QString file = out.filePath(QStringLiteral("whole_%1.png").arg(i + 1, 3, 10, QLatin1Char('0')));
            QCOMPARE(QImage(file).convertToFormat(QImage::Format_RGB32), pictures.at(i));
        }
        QVERIFY(host.warnings.isEmpty());
        QVERIFY2(
            PictureMemory::instance().peak() <= PictureMemory::instance().capacity() + 2 * Fixture::heldBytesOf(size),
            qPrintable(QString::number(PictureMemory::instance().peak())));
    }

    // What the user is told is what was written: two pictures of one file
    // name each get a file, a picture placed twice is written twice, and a
    // picture that cannot be written (a Photoshop document in its own
    // format) is named with the reason. Export All works from the empty
    // board's menu.
    void theNoticeCountsTheFilesWritten()
    {
        QTemporaryDir sources;
        const QString red = sources.filePath(QStringLiteral("a/pic.png"));
        const QString blue = sources.filePath(QStringLiteral("b/pic.png"));
        QImage solid(8, 6, QImage::Format_RGB32);
        solid.fill(Qt::red);
        QVERIFY(Fixture::writeFile(red, Fixture::encode(solid, "PNG")));
        solid.fill(Qt::blue);
        QVERIFY(Fixture::writeFile(blue, Fixture::encode(solid, "PNG")));
        PsdTestFile::Layout layout;
        layout.width = 4;
        layout.height = 3;
        for (int c = 0; c < 3; ++c)
            layout.planes.append(
                PsdTestFile::plane8(4, 3, [c](quint32 x, quint32 y) { return quint8(c * 80 + x + y); }));
        const QString psd = sources.filePath(QStringLiteral("layers.psd"));
        QVERIFY(PsdTestFile::write(psd, PsdTestFile::build(layout)));

        CanvasScene scene;
        ExportHost host;
        ContextMenuManager *manager = scene.contextMenuManager();
        manager->setHost(&host);
        QSignalSpy told(&scene, &CanvasScene::notificationRequested);
        host.answer = options(true, true);
        const auto place = [&scene](const QString &path, qreal z) {
            auto *image = new ImageItem(path, QString());
            scene.addItem(image);
            image->setZValue(z);
            return image;
        };
        ImageItem *redImage = place(red, 4);
        ImageItem *blueImage = place(blue, 3);
        redImage->setSelected(true);
        blueImage->setSelected(true);

        QTemporaryDir selectedDir;
        host.folder = selectedDir.path();
        manager->exportImages(true);
        QCOMPARE(told.takeFirst().at(0).toString(), QStringLiteral("Exported 2 images"));
        QCOMPARE(fileNames(selectedDir.path()), (QStringList { "pic.png", "pic_1.png" }));
        const QSet<QRgb> colours { QImage(selectedDir.filePath("pic.png")).pixel(0, 0),
            QImage(selectedDir.filePath("pic_1.png")).pixel(0, 0) };
        QCOMPARE(colours, (QSet<QRgb> { QColor(Qt::red).rgb(), QColor(Qt::blue).rgb() }));
        QVERIFY(host.warnings.isEmpty());

        // Each picture placed twice, and a Photoshop document.
        place(red, 2);
        place(blue, 1);
        QVERIFY(!place(psd, 0)->pixmap().isNull());
        scene.clearSelection();
        QTemporaryDir allDir;
        host.folder = allDir.path();
        std::unique_ptr<QMenu> menu(manager->createCanvasMenu());
        QAction *exportAll = findAction(menu.get(), QStringLiteral("Export All Images..."));
        QVERIFY(exportAll);
        exportAll->trigger();
        QCOMPARE(told.takeFirst().at(0).toString(), QStringLiteral("Exported 4 images"));
        QCOMPARE(fileNames(allDir.path()), (QStringList { "pic.png", "pic_1.png", "pic_2.png", "pic_3.png" }));
        QCOMPARE(host.warnings,
            QStringList { "Export Images: 1 of 5 images could not be written:\n\nlayers.psd: PSD files cannot be "
                          "written; export it in another format" });
    }

    // Pictures on the board that are not exported are protected as well.
    void boardSourcesAreProtected()
    {
        QTemporaryDir dir;
        const QString unselected = dir.filePath(QStringLiteral("Export_001.png"));
        QVERIFY(Fixture::writeFile(unselected, Fixture::encode(Fixture::noiseImage(9), "PNG")));
        const QByteArray bytes = Fixture::readFile(unselected);
        CanvasScene scene;
        ExportHost host;
        ContextMenuManager *manager = scene.contextMenuManager();
        manager->setHost(&host);
        auto *onBoard = new ImageItem(unselected, QString());
        scene.addItem(onBoard);
        auto *pasted = new ImageItem(picture(4));
        scene.addItem(pasted);
        pasted->setSelected(true);
        host.answer = options(true, true);
        host.folder = dir.path();

        manager->exportImages(true);
        QCOMPARE(Fixture::readFile(unselected), bytes);
        QVERIFY(QFileInfo::exists(dir.filePath("Export_001_1.png")));
    }
};

VESK_TEST_MAIN(TestImageExport)
#include "tst_ImageExport.moc"
