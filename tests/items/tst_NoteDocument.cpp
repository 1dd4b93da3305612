// SPDX-License-Identifier: MIT
#include "ItemDrop.h"
#include "VeskTest.h"

#include "BoardFixture.h"
#include "DecodeBudgetHold.h"
#include "DocumentTables.h"
#include "GifFixture.h"
#include "LargestAllocation.h"
#include "MessageCapture.h"
#include "PngFixture.h"

#include "items/CappedImageDecoder.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/MemoryBudget.h"
#include "items/NoteDocument.h"
#include "items/NoteItem.h"
#include "items/NoteResources.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QClipboard>
#include <QGraphicsScene>
#include <QGraphicsSceneDragDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionGraphicsItem>
#include <QTextCursor>
#include <QTextTable>
#include <QTimer>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <memory>

using Fixture::tablesOf;

namespace {

// Counts the opens and reads of some files (inotify: the kernel queues an
// event at every open, so none is missed and none comes late).
class FileAccessWatch
{
public:
    explicit FileAccessWatch(const QStringList &paths)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const QString &path : paths)
            m_watching += inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS) >= 0;
    }
    ~FileAccessWatch() { ::close(m_fd); }
    FileAccessWatch(const FileAccessWatch &) = delete;
    FileAccessWatch &operator=(const FileAccessWatch &) = delete;

    bool isWatching(int count) const { return m_fd >= 0 && m_watching == count; }
    int accesses()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                return m_accesses;
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                ++m_accesses;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    int m_watching = 0;
    int m_accesses = 0;
};

QImage renderNote(NoteItem *note)
{
    const QRectF bounds = note->boundingRect();
    QImage image(bounds.size().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(-bounds.topLeft());
    QStyleOptionGraphicsItem option;
    note->paint(&painter, &option, nullptr);
    return image;
}

// The note as it shows once it is laid out for the pictures that arrived
// (it is, after the frame that first shows it).
QImage renderShown(NoteItem *note)
{
    renderNote(note);
    const auto *document = static_cast<NoteDocument *>(note->document());
    if (!QTest::qWaitFor([document]() { return !document->hasArrivedPictures(); }, 60000))
        return QImage();
    QCoreApplication::processEvents();
    return renderNote(note);
}

int redPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            count += qAlpha(pixel) > 128 && qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
        }
    }
    return count;
}

QString dataAddress(const char *type, const QByteArray &bytes)
{
    return QStringLiteral("data:%1;base64,%2").arg(QLatin1String(type), QString::fromLatin1(bytes.toBase64()));
}

QImage filled(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QPixmap pictureOf(NoteItem *note, const QString &name)
{
    return static_cast<NoteDocument *>(note->document())->picture(name);
}

NoteResources *resourcesOf(NoteItem *note) { return static_cast<NoteDocument *>(note->document())->resources(); }

// Waits until every picture the note asked for is decoded and handed over.
bool picturesSettle(NoteItem *note)
{
    return QTest::qWaitFor([note]() { return resourcesOf(note)->pendingPictures() == 0; }, 60000);
}

// Counts how often the layout asks for the size of a note's images: once
// per image each time it lays them out.
class ImageSizeCount : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    int asked = 0;

    void watch(NoteItem *note)
    {
        m_document = static_cast<NoteDocument *>(note->document());
        m_document->documentLayout()->registerHandler(QTextFormat::ImageObject, this);
    }

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override
    {
        ++asked;
        return m_document->intrinsicSize(document, position, format);
    }
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
        const QTextFormat &format) override
    {
        m_document->drawObject(painter, rect, document, position, format);
    }

private:
    NoteDocument *m_document = nullptr;
};

QMimeData *htmlData(const QString &html)
{
    auto *data = new QMimeData;
    data->setHtml(html);
    return data;
}

void sendKey(QGraphicsScene &scene, NoteItem *note, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    scene.sendEvent(note, &press);
    QVERIFY(waitForPastes(scene));
}

// Sets the capacity of the notes' shared picture budget for one test.
class PictureBudgetCapacity
{
public:
    explicit PictureBudgetCapacity(qint64 bytes)
        : m_saved(NoteResources::pictureBudget().capacity())
    {
        NoteResources::pictureBudget().setCapacity(bytes);
    }
    ~PictureBudgetCapacity() { NoteResources::pictureBudget().setCapacity(m_saved); }
    PictureBudgetCapacity(const PictureBudgetCapacity &) = delete;
    PictureBudgetCapacity &operator=(const PictureBudgetCapacity &) = delete;

private:
    qint64 m_saved;
};

} // namespace

class TestNoteDocument : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_picture;
    QString m_styleSheet;

    // Puts the HTML into a note by one road and hands back the note that
    // shows it (for "clone", the copy).
    NoteItem *noteBy(const QString &road, const QString &html, QGraphicsScene &scene)
    {
        auto *note = new NoteItem(QString());
        scene.addItem(note);
        if (road == QLatin1String("replay") || road == QLatin1String("clone") || road == QLatin1String("copy out")) {
            note->fillFromHtml(html);
            if (road == QLatin1String("clone")) {
                NoteItem *copy = note->clone();
                scene.addItem(copy);
                return copy;
            }
            if (road == QLatin1String("copy out")) {
                // Everything the clipboard would hand to another program.
                note->enterEditMode();
                QTextCursor all(note->document());
                all.select(QTextCursor::Document);
                note->setTextCursor(all);
                sendKey(scene, note, Qt::Key_C, Qt::ControlModifier);
                const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
                if (!copied || copied->formats().isEmpty())
                    return nullptr;
                for (const QString &format : copied->formats())
                    copied->data(format);
            }
            return note;
        }
        note->enterEditMode();
        if (road == QLatin1String("paste") || road == QLatin1String("undo")) {
            QGuiApplication::clipboard()->setMimeData(htmlData(html));
            sendKey(scene, note, Qt::Key_V, Qt::ControlModifier);
            if (road == QLatin1String("undo")) {
                QTextCursor all(note->document());
                all.select(QTextCursor::Document);
                all.removeSelectedText();
                note->document()->undo();
            }
        } else if (road == QLatin1String("drop")) {
            const std::unique_ptr<QMimeData> data(htmlData(html));
            dropOnItem(scene, note, data.get(), QPointF(10, 10));
        }
        return note;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_picture = m_dir.filePath(QStringLiteral("red.png"));
        QVERIFY(Fixture::writeFile(m_picture, Fixture::encode(filled(QSize(200, 100), Qt::red), "png")));
        m_styleSheet = m_dir.filePath(QStringLiteral("red.css"));
        QVERIFY(Fixture::writeFile(m_styleSheet, "p { color: #ff0000; background-color: #ff0000 }"));
        // Names relative to the working folder must not find the picture either.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // As the program does at start-up, so that big pictures can be read at all.
        ImageItem::raiseReaderAllocationLimit();
    }

    // Whatever road the HTML takes into a note, and out of it to the
    // clipboard, no file it names is opened.
    void outsideFilesAreNeverRead_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("html");
        const QList<QPair<const char *, QString>> pages {
            { "image by path", QStringLiteral("<p>a<img src=\"%1\">b</p>") },
            { "image by file address", QStringLiteral("<p>a<img src=\"file://%1\">b</p>") },
            { "image by working-folder name", QStringLiteral("<p>a<img src=\"red.png\">b</p>") },
            { "page background", QStringLiteral("<body background=\"%1\"><p>text</p></body>") },
            { "cell background", QStringLiteral("<table><tr><td background=\"%1\">cell</td></tr></table>") },
            { "style background", QStringLiteral("<p style=\"background-image: url(%1)\">text</p>") },
            { "style sheet",
                QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%2\">"
                               "</head><body><p>styled</p></body></html>") },
        };
        for (const char *road : { "replay", "clone", "paste", "drop", "undo", "copy out" }) {
            for (const auto &page : pages) {
                QTest::addRow("%s, %s", road, page.first)
                    << QString::fromLatin1(road) << page.second.arg(m_picture, m_styleSheet);
            }
        }
    }

    void outsideFilesAreNeverRead()
    {
        QFETCH(QString, road);
        QFETCH(QString, html);
        QGraphicsScene scene;
        FileAccessWatch watch({ m_picture, m_styleSheet });
        QVERIFY(watch.isWatching(2));
        MessageCapture log;
        NoteItem *note = noteBy(road, html, scene);
        QVERIFY(note);
        QVERIFY(!note->toPlainText().isEmpty());
        const QImage shown = renderNote(note);
        QCOMPARE(redPixels(shown), 0);
        QCOMPARE(watch.accesses(), 0);
    }

    // Embedded pictures show, at most ImageItem's cap on a side.
    void embeddedPicturesShowCapped_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QSize>("size");

        QTest::newRow("png") << dataAddress("image/png", Fixture::encode(filled(QSize(300, 150), Qt::red), "png"))
                             << QSize(300, 150);
        QTest::newRow("png over the cap")
            << dataAddress("image/png", Fixture::encode(filled(QSize(3200, 1600), Qt::red), "png")) << QSize(1600, 800);
        QTest::newRow("palette png over the cap") << dataAddress("image/png",
            Fixture::encode(filled(QSize(2000, 4000), Qt::red).convertToFormat(QImage::Format_Indexed8), "png"))
                                                  << QSize(800, 1600);
        QTest::newRow("gif with a 16000 x 16000 screen") << dataAddress("image/gif",
            GifFixture::gif(
                QSize(16000, 16000), { qRgb(255, 0, 0) }, { GifFixture::filled(QRect(0, 0, 16000, 16), 0) }))
                                                         << QSize(1600, 1600);
        QTest::newRow("percent-encoded bmp") << QStringLiteral("data:image/bmp,")
                + QString::fromLatin1(Fixture::encode(filled(QSize(40, 20), Qt::red), "bmp").toPercentEncoding())
                                             << QSize(40, 20);
    }

    void embeddedPicturesShowCapped()
    {
        QFETCH(QString, address);
        QFETCH(QSize, size);
        QGraphicsScene scene;
        auto *note = new NoteItem(QString());
        scene.addItem(note);
        note->fillFromHtml(QStringLiteral("<p><img src=\"%1\"></p>").arg(address));
        QVERIFY(picturesSettle(note));
        QCOMPARE(pictureOf(note, address).size(), size);
        const QImage shown = renderShown(note);
        QVERIFY(qAbs(shown.width() - (size.width() + 8)) <= 1);
        QVERIFY(redPixels(shown) > 0);
        const auto *resources = static_cast<NoteDocument *>(note->document())->resources();
        QCOMPARE(resources->pictureBytes(), qint64(size.width()) * size.height() * 4);

        // The stored HTML keeps the picture itself, not the capped one.
        QVERIFY(note->toHtml().contains(address.left(200)));
    }

    // The pictures that made ten notes take 10 GB: 16000 x 16000 grey pixels
    // in 250 KB of board each. One that takes more than the limit at full
    // size is left out at once, from its header; one within it is decoded at
    // the cap and never held at full size in 32-bit colour.
    void greyBombs_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<qint64>("largest");
        // 61 MiB of grey while decoding; 244 MiB would be its 32-bit colour.
        QTest::newRow("8000 x 8000: decoded at the cap") << 8000 << QSize(1600, 1600) << (qint64(128) << 20);
        QTest::newRow("16000 x 16000: left out") << 16000 << QSize() << (qint64(16) << 20);
    }

    void greyBombs()
    {
        QFETCH(int, side);
        QFETCH(QSize, shown);
        QFETCH(qint64, largest);
        MessageCapture log;
        const QString address = dataAddress("image/png", PngFixture::blackGrey(side, side));
        QGraphicsScene scene;
        auto *note = new NoteItem(QString());
        scene.addItem(note);
        LargestAllocation allocation;
        note->fillFromHtml(QStringLiteral("<p><img src=\"%1\"></p>").arg(address));
        QVERIFY(picturesSettle(note));
        const QImage painted = renderShown(note);
        QVERIFY2(allocation.bytes() < largest, qPrintable(QString::number(allocation.bytes())));
        const QPixmap picture = pictureOf(note, address);
        QCOMPARE(picture.isNull(), !shown.isValid());
        if (shown.isValid()) {
            QCOMPARE(picture.size(), shown);
            QCOMPARE(painted.pixel(800, 800), qRgb(0, 0, 0));
        } else {
            QCOMPARE(note->boundingRect().width(), NoteDocument::EmptyFrameSide + 8.0);
            QVERIFY(log.contains(QStringLiteral("NoteItem: an embedded picture that cannot be read")));
        }
    }

    // All notes draw on one budget: once it is spent further pictures show
    // as empty frames, and a note that goes gives its share back.
    void picturesShareOneBudget()
    {
        MessageCapture log;
        const auto addressOf = [](const QColor &color) {
            return dataAddress("image/png", Fixture::encode(filled(QSize(400, 400), color), "png"));
        };
        const qint64 picture = 400 * 400 * 4;
        PictureBudgetCapacity capacity(NoteResources::pictureBudget().used() + picture * 5 / 2);

        QGraphicsScene scene;
        QList<NoteItem *> notes;
        const QList<QColor> colors { Qt::red, Qt::green, Qt::blue, Qt::yellow };
        for (const QColor &color : colors) {
            auto *note = new NoteItem(QString());
            scene.addItem(note);
            // The same picture twice is decoded once.
            note->fillFromHtml(QStringLiteral("<p><img src=\"%1\"><img src=\"%1\"></p>").arg(addressOf(color)));
            notes.append(note);
        }
        for (NoteItem *note : std::as_const(notes))
            QVERIFY(picturesSettle(note));
        QVERIFY(!pictureOf(notes.at(0), addressOf(Qt::red)).isNull());
        QVERIFY(!pictureOf(notes.at(1), addressOf(Qt::green)).isNull());
        QVERIFY(pictureOf(notes.at(2), addressOf(Qt::blue)).isNull());
        QVERIFY(pictureOf(notes.at(3), addressOf(Qt::yellow)).isNull());
        QCOMPARE(static_cast<NoteDocument *>(notes.at(0)->document())->resources()->pictureBytes(), picture);
        QVERIFY(log.contains(QStringLiteral("NoteItem: the pictures of the notes have used up their memory")));
        // Left out, a picture keeps an empty frame of its own size.
        QCOMPARE(notes.at(2)->boundingRect().width(), 2.0 * NoteDocument::EmptyFrameSide + 8);

        delete notes.takeFirst();
        auto *later = new NoteItem(QString());
        scene.addItem(later);
        later->fillFromHtml(QStringLiteral("<p><img src=\"%1\"></p>").arg(addressOf(Qt::blue)));
        QVERIFY(picturesSettle(later));
        QVERIFY(!pictureOf(later, addressOf(Qt::blue)).isNull());
    }

    // Big pictures are decoded away from the GUI thread: notes are up at
    // once with empty frames, the event loop keeps running while the
    // pictures decode, and each note is laid out again as its picture comes
    // in. Meanwhile the notes' HTML stays what it was, and copies (clone,
    // clipboard) and undo work and get the pictures too.
    void bigPicturesArriveWhileTheWindowKeepsWorking()
    {
        MessageCapture log;
        constexpr int Notes = 6;
        const qint64 picture = qint64(ImageItem::MaxSide) * ImageItem::MaxSide * 4;
        // Room for all but the last picture.
        PictureBudgetCapacity capacity(NoteResources::pictureBudget().used() + picture * (Notes - 1) + picture / 2);
        QStringList addresses;
        for (int i = 0; i < Notes; ++i)
            addresses.append(dataAddress("image/png", PngFixture::blackGrey(4000, 4000 - i)));
        const auto htmlOf
            = [](const QString &address) { return QStringLiteral("<p>before<img src=\"%1\">after</p>").arg(address); };

        QGraphicsScene scene;
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, &ticker, [&ticks]() { ++ticks; });
        ticker.start();

        auto hold = std::make_unique<Fixture::DecodeBudgetHold>();
        QList<NoteItem *> notes;
        for (const QString &address : std::as_const(addresses)) {
            auto *note = new NoteItem(QString());
            scene.addItem(note);
            note->fillFromHtml(htmlOf(address));
            notes.append(note);
        }
        // The last one is refused from its header, at once.
        QVERIFY(log.contains(QStringLiteral("NoteItem: the pictures of the notes have used up their memory")));
        QCOMPARE(resourcesOf(notes.last())->pendingPictures(), 0);

        QTRY_VERIFY(ticks >= 3);
        for (int i = 0; i < Notes; ++i) {
            QVERIFY(pictureOf(notes.at(i), addresses.at(i)).isNull());
            QCOMPARE(resourcesOf(notes.at(i))->pendingPictures(), i + 1 < Notes ? 1 : 0);
        }
        const qreal emptyWidth = notes.first()->boundingRect().width();
        QVERIFY(emptyWidth < 200);
        auto *group = new GroupItem;
        scene.addItem(group);
        group->addItem(notes.at(2));

        // What saving stores, and copies of a note whose picture is on its
        // way (with room for their pictures).
        NoteResources::pictureBudget().setCapacity(NoteResources::pictureBudget().capacity() + 2 * picture);
        const QString stored = notes.first()->toHtml();
        QVERIFY(stored.contains(addresses.first()));
        NoteItem *copy = notes.first()->clone();
        scene.addItem(copy);
        auto *pasted = new NoteItem(QString());
        scene.addItem(pasted);
        notes.first()->enterEditMode();
        QTextCursor all(notes.first()->document());
        all.select(QTextCursor::Document);
        notes.first()->setTextCursor(all);
        sendKey(scene, notes.first(), Qt::Key_C, Qt::ControlModifier);
        notes.first()->exitEditMode();
        pasted->enterEditMode();
        sendKey(scene, pasted, Qt::Key_V, Qt::ControlModifier);
        pasted->exitEditMode();
        QVERIFY(pasted->toPlainText().contains(QStringLiteral("after")));
        // Removed and brought back by undo before the picture is in.
        QTextDocument *second = notes.at(1)->document();
        QTextCursor wipe(second);
        wipe.select(QTextCursor::Document);
        wipe.removeSelectedText();
        QVERIFY(!notes.at(1)->toHtml().contains(addresses.at(1)));
        second->undo();
        QVERIFY(notes.at(1)->toHtml().contains(addresses.at(1)));

        hold.reset();
        // A note is laid out for its pictures once it shows.
        const auto shows = [](NoteItem *note) {
            renderNote(note);
            return note->boundingRect().width() > ImageItem::MaxSide;
        };
        for (int i = 0; i + 1 < Notes; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(!pictureOf(notes.at(i), addresses.at(i)).isNull(), 60000);
            QCOMPARE(pictureOf(notes.at(i), addresses.at(i)).width(), ImageItem::MaxSide);
            QTRY_VERIFY_WITH_TIMEOUT(shows(notes.at(i)), 60000);
            QCOMPARE(renderNote(notes.at(i)).pixel(800, 800), qRgb(0, 0, 0));
        }
        // The group holding a note grows with it.
        QVERIFY(group->frameRect().contains(group->mapRectFromItem(notes.at(2), notes.at(2)->boundingRect())));
        QTRY_VERIFY_WITH_TIMEOUT(shows(copy), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(pasted), 60000);
        QCOMPARE(renderNote(pasted).pixel(800, 800), qRgb(0, 0, 0));
        QVERIFY(pictureOf(notes.last(), addresses.last()).isNull());
        QCOMPARE(notes.last()->boundingRect().width(), emptyWidth);
        QCOMPARE(notes.first()->toHtml(), stored);

        // Removed and brought back once the picture is in: it shows at once.
        second->redo();
        QVERIFY(notes.at(1)->boundingRect().width() < 200);
        second->undo();
        QVERIFY(notes.at(1)->boundingRect().width() > ImageItem::MaxSide);
    }

    // Pictures arriving are laid out together, and not at all while the note
    // does not show: a note of many small pictures costs one layout, not one
    // per picture still to come.
    void arrivingPicturesAreLaidOutOnceWhenShown()
    {
        constexpr int Pictures = 150;
        QString html = QStringLiteral("<p>");
        QStringList addresses;
        for (int i = 0; i < Pictures; ++i) {
            QImage pixel(1, 1, QImage::Format_RGB32);
            pixel.fill(QColor(i, 255 - i, 7));
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            pixel.save(&buffer, "PNG");
            addresses.append(dataAddress("image/png", png));
            html += QStringLiteral("<img src=\"%1\">").arg(addresses.last());
        }
        html += QStringLiteral("</p>");

        ImageSizeCount sizes;
        QGraphicsScene scene;
        auto *note = new NoteItem(QString());
        scene.addItem(note);
        note->fillFromHtml(html);
        sizes.watch(note);
        QVERIFY(picturesSettle(note));
        QCoreApplication::processEvents();
        QCOMPARE(sizes.asked, 0);
        QVERIFY(note->boundingRect().width() > Pictures * NoteDocument::EmptyFrameSide);

        // Shown: one layout for all of them (a layout of a note measures
        // each of its images a few times; one per arrival would be 150
        // layouts).
        renderNote(note);
        QTRY_VERIFY(note->boundingRect().width() < 2 * Pictures);
        QVERIFY2(sizes.asked <= 8 * Pictures, qPrintable(QString::number(sizes.asked)));
        QCOMPARE(pictureOf(note, addresses.at(20)).toImage().pixelColor(0, 0), QColor(20, 235, 7));
    }

    // Backgrounds are asked for by the HTML reader, which keeps its first
    // answer; they are decoded on the decoding queue all the same, none on
    // the GUI thread (a board of notes with big backgrounds held the window
    // seconds): the note reads and shows its text at once, and shows the
    // backgrounds once they are in and it is next drawn, whichever road they
    // took in. Its HTML names them all along.
    void backgroundsAreDecodedAwayFromTheReader_data()
    {
        QTest::addColumn<QString>("road");
        for (const char *road : { "replay", "clone", "paste" })
            QTest::newRow(road) << QString::fromLatin1(road);
    }

    void backgroundsAreDecodedAwayFromTheReader()
    {
        QFETCH(QString, road);
        const QString big = dataAddress("image/png", PngFixture::blackGrey(1200, 1200));
        const QString small = dataAddress("image/png", Fixture::encode(filled(QSize(30, 20), Qt::red), "png"));
        const QString html = QStringLiteral("<table><tr><td background=\"%1\">a</td><td background=\"%2\">b</td>"
                                            "</tr></table><p style=\"background-image: url(%2)\">c</p>")
                                 .arg(big, small);
        QGraphicsScene scene;
        NoteItem *note = nullptr;
        {
            Fixture::DecodeBudgetHold hold;
            note = noteBy(road, html, scene);
            QVERIFY(note->toPlainText().contains(QStringLiteral("c")));
            QVERIFY(resourcesOf(note)->pendingPictures() >= 2);
            QCOMPARE(redPixels(renderNote(note)), 0);
        }
        QVERIFY(picturesSettle(note));
        if (note->isEditing())
            note->exitEditMode();
        // Drawn: the backgrounds show.
        QVERIFY(QTest::qWaitFor([note]() { return redPixels(renderShown(note)) > 0; }, 60000));
        const QList<QTextTable *> tables = tablesOf(note->document()->rootFrame());
        QCOMPARE(tables.size(), 1);
        const QBrush cell = tables.first()->cellAt(0, 0).format().background();
        QCOMPARE(cell.style(), Qt::TexturePattern);
        QCOMPARE(cell.texture().size(), QSize(1200, 1200));
        QVERIFY(note->toHtml().contains(big) && note->toHtml().contains(small));
    }

    // A background arriving while the note is being edited waits: the
    // note's text and its caret stay as the user left them until editing
    // ends, and then the background shows.
    void backgroundsWaitForEditingToEnd()
    {
        const QString small = dataAddress("image/png", Fixture::encode(filled(QSize(30, 20), Qt::red), "png"));
        QGraphicsScene scene;
        auto *note = new NoteItem(QString());
        scene.addItem(note);
        {
            Fixture::DecodeBudgetHold hold;
            note->fillFromHtml(QStringLiteral("<p style=\"background-image: url(%1)\">text</p>").arg(small));
            note->enterEditMode();
            QTextCursor cursor(note->document());
            cursor.setPosition(2);
            note->setTextCursor(cursor);
        }
        QVERIFY(picturesSettle(note));
        renderNote(note);
        QCoreApplication::processEvents();
        renderNote(note);
        QCoreApplication::processEvents();
        QCOMPARE(note->textCursor().position(), 2);
        QCOMPARE(redPixels(renderNote(note)), 0);
        // Nor do they keep the note busy meanwhile: once what their arrival
        // asked for is done, a paint leaves nothing behind it, no repaint
        // that would paint again.
        QSignalSpy repainted(&scene, &QGraphicsScene::changed);
        bool settled = false;
        for (int round = 0; round < 5 && !settled; ++round) {
            repainted.clear();
            renderNote(note);
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            settled = repainted.isEmpty();
        }
        QVERIFY(settled);
        note->exitEditMode();
        QVERIFY(QTest::qWaitFor([note]() { return redPixels(renderShown(note)) > 0; }, 60000));
        QCOMPARE(note->toPlainText(), QStringLiteral("text"));
    }

    void imagesWithoutPictureKeepTheirGivenSize()
    {
        MessageCapture log;
        QGraphicsScene scene;
        auto *note = new NoteItem(QString());
        scene.addItem(note);
        note->fillFromHtml(QStringLiteral("<p><img src=\"https://example.invalid/a.png\" width=\"120\" height=\"40\">"
                                          "<img src=\"data:image/png;base64,bm90IGEgcGljdHVyZQ==\"></p>"));
        QCOMPARE(note->boundingRect().width(), 120.0 + NoteDocument::EmptyFrameSide + 8);
        QCOMPARE(note->boundingRect().height() >= 40.0, true);
        QVERIFY(log.contains(QStringLiteral("NoteItem: not loading an outside resource:")));
    }
};

VESK_TEST_MAIN(TestNoteDocument)
#include "tst_NoteDocument.moc"
