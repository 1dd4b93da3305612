// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"
#include "items/SelectionGizmo.h"
#include "ui/SidebarToolbar.h"

#include <QGraphicsRectItem>
#include <QMouseEvent>
#include <QMovie>
#include <QPaintEvent>
#include <QPointer>
#include <QRegion>
#include <QTimer>

#include <functional>
#include <limits>
#include <memory>

namespace {

// Counts the paint events of a widget and gathers what they painted.
class PaintProbe : public QObject
{
public:
    explicit PaintProbe(QWidget *widget)
        : m_widget(widget)
    {
        widget->installEventFilter(this);
    }
    ~PaintProbe() override
    {
        if (m_widget)
            m_widget->removeEventFilter(this);
    }

    int paints = 0;
    QRegion painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent *>(event)->region();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_widget;
};

QString describe(const PaintProbe &probe)
{
    const QRect r = probe.painted.boundingRect();
    return QStringLiteral("%1 paints over (%2, %3) %4 x %5")
        .arg(probe.paints)
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

// A plain item that counts how often it is painted.
class CountingItem : public QGraphicsRectItem
{
public:
    using QGraphicsRectItem::QGraphicsRectItem;
    int paints = 0;

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override
    {
        ++paints;
        QGraphicsRectItem::paint(painter, option, widget);
    }
};

enum Flashing { FlashImage, FlashNote, FlashGroup };

} // namespace

class TestViewAnimation : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_window;
    CanvasScene *m_scene = nullptr;
    CanvasView *m_view = nullptr;

    QTimer *clock() const { return m_view->findChild<QTimer *>(QStringLiteral("animationTimer")); }
    QWidget *port() const { return m_view->viewport(); }

    // The board rests: the clock has stopped and the onboarding check is done.
    void settle()
    {
        // The scene reports its changes once control returns to the event loop.
        QCoreApplication::processEvents();
        QTRY_VERIFY(!clock()->isActive());
        QTRY_VERIFY(!m_view->findChild<QTimer *>(QStringLiteral("onboardingTimer"))->isActive());
        QVERIFY(!clock()->isActive());
        // What the last changes asked for (an overlay shown by the onboarding
        // check lays itself out later) is painted now, not while counting.
        for (int round = 0; round < 3; ++round)
            QCoreApplication::sendPostedEvents();
        m_window->repaint();
    }

    // Lets a probe timer of the clock's own interval fire `ticks` times: as
    // long as a running clock would have ticked about as often.
    void letTicksPass(int ticks)
    {
        QTimer probe;
        probe.setInterval(CanvasView::AnimationMs);
        int fired = 0;
        connect(&probe, &QTimer::timeout, this, [&fired]() { ++fired; });
        probe.start();
        QTRY_VERIFY(fired >= ticks);
    }

    void sendMove(QPoint pos)
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(pos), QPointF(port()->mapToGlobal(pos)), Qt::NoButton,
            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(port(), &event);
    }

    ImageItem *addImage(QPointF pos, QGraphicsItem *parent = nullptr)
    {
        QPixmap pixmap(120, 90);
        pixmap.fill(Qt::darkCyan);
        auto *image = new ImageItem(pixmap);
        image->setPos(pos);
        if (parent)
            image->setParentItem(parent);
        else
            m_scene->addItem(image);
        return image;
    }

    // Images, a note, a group holding an image, a stroke and links between them.
    void fillBoard()
    {
        ImageItem *a = addImage(QPointF(-600, -300));
        ImageItem *b = addImage(QPointF(200, -300));
        auto *note = new NoteItem(QStringLiteral("idle"));
        note->setPos(-600, 200);
        m_scene->addItem(note);
        auto *group = new GroupItem();
        m_scene->addItem(group);
        ImageItem *member = addImage(QPointF(300, 300));
        group->addItem(member);
        auto *stroke = new DrawingItem();
        m_scene->addItem(stroke);
        for (int i = 0; i < 50; ++i)
            stroke->addPoint(QPointF(i * 8, (i % 7) * 9));
        for (QGraphicsItem *end : { static_cast<QGraphicsItem *>(b), static_cast<QGraphicsItem *>(note),
                 static_cast<QGraphicsItem *>(member) })
            m_scene->addItem(new LinkItem(a, end));
    }

private Q_SLOTS:
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_scene = new CanvasScene(m_window.get());
        m_view = new CanvasView(m_window.get());
        m_view->setCanvasScene(m_scene);
        m_view->setGeometry(0, 0, 800, 600);
        // The strip's slide after the start belongs to the window, not to the board.
        m_view->sidebarToolbar()->findChild<QTimer *>(QStringLiteral("startCheckTimer"))->stop();
        m_window->resize(800, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_view->fitInView(QRectF(-800, -600, 1600, 1200), Qt::KeepAspectRatio);
    }

    void cleanup()
    {
        m_window.reset();
        m_scene = nullptr;
        m_view = nullptr;
    }

    void idleBoardPaintsNothing_data()
    {
        QTest::addColumn<bool>("filled");
        QTest::newRow("empty board") << false;
        QTest::newRow("images, note, group, stroke and links") << true;
    }

    void idleBoardPaintsNothing()
    {
        QFETCH(bool, filled);
        if (filled)
            fillBoard();
        settle();
        PaintProbe probe(port());
        letTicksPass(10);
        QVERIFY2(probe.paints == 0, qPrintable(describe(probe)));
        QVERIFY(!clock()->isActive());

        // A change repaints, and the board comes to rest again.
        m_view->scale(1.15, 1.15);
        QTRY_VERIFY(probe.paints > 0);
        settle();
    }

    void gifFrameRepaintsItsOwnArea()
    {
        fillBoard();
        auto *gif = new ImageItem(VeskTest::sharedFixture(QStringLiteral("images/pillow/iss634.gif")), QString());
        QVERIFY(gif->movie() && gif->movie()->isValid());
        gif->setPos(-200, 0);
        m_scene->addItem(gif);
        m_scene->addItem(new LinkItem(gif, addImage(QPointF(-200, 300))));
        // The movie plays on, yet the board comes to rest.
        settle();

        int frames = 0;
        connect(gif->movie(), &QMovie::frameChanged, this, [&frames]() { ++frames; });
        PaintProbe probe(port());
        QTRY_VERIFY(frames >= 5);
        QTRY_VERIFY(probe.paints > 0);
        const QRect own = m_view->mapFromScene(gif->sceneBoundingRect()).boundingRect().adjusted(-3, -3, 3, 3);
        QVERIFY2(own.contains(probe.painted.boundingRect()), qPrintable(describe(probe)));
        QVERIFY(!clock()->isActive());

        // Out of sight it repaints nothing.
        gif->setPos(50000, 50000);
        settle();
        probe.paints = 0;
        probe.painted = QRegion();
        frames = 0;
        QTRY_VERIFY(frames >= 3);
        QVERIFY2(probe.paints == 0, qPrintable(describe(probe)));
    }

    void flashFadesThenTheClockStops_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("image") << int(FlashImage);
        QTest::newRow("note") << int(FlashNote);
        QTest::newRow("group") << int(FlashGroup);
    }

    void flashFadesThenTheClockStops()
    {
        QFETCH(int, kind);
        fillBoard();
        auto *group = new GroupItem();
        m_scene->addItem(group);
        group->addItem(addImage(QPointF(0, 0)));
        auto *note = new NoteItem(QStringLiteral("flash"));
        m_scene->addItem(note);
        ImageItem *image = addImage(QPointF(100, -100));
        settle();

        int ticks = 0;
        connect(clock(), &QTimer::timeout, this, [&ticks]() { ++ticks; });
        std::function<float()> strength;
        switch (kind) {
        case FlashImage:
            image->flash(Qt::red);
            strength = [image]() { return image->flashIntensity(); };
            break;
        case FlashNote:
            note->flash(Qt::red);
            strength = [note]() { return note->flashIntensity(); };
            break;
        default:
            group->flash(Qt::red);
            strength = [group]() { return group->flashIntensity(); };
            break;
        }
        QTRY_VERIFY(clock()->isActive());
        QTRY_VERIFY(!clock()->isActive());
        // The whole fade ran: 0.045 a tick from full strength down to nothing.
        QCOMPARE(strength(), 0.0f);
        QVERIFY2(ticks >= 23, qPrintable(QString::number(ticks)));
    }

    void endlessAnimationsKeepTheClockUntilTheyEnd()
    {
        fillBoard();
        ImageItem *placeholder = addImage(QPointF(0, 0));
        settle();

        // A placeholder pulses until its picture comes.
        placeholder->setLoading(true);
        QTRY_VERIFY(clock()->isActive());
        {
            PaintProbe probe(port());
            letTicksPass(30);
            QVERIFY(clock()->isActive());
            QVERIFY(probe.paints >= 5);
        }
        QPixmap picture(50, 50);
        picture.fill(Qt::yellow);
        placeholder->setPixmap(picture);
        settle();

        // The selection's sweep moves while something is selected, as long
        // as it is drawn: a slow paint of the gizmo (as in a sanitized build)
        // turns it off, and then nothing moves.
        SelectionGizmo *gizmo = m_scene->selectionGizmo();
        placeholder->setSelected(true);
        m_scene->updateSelectionGizmo();
        QTRY_VERIFY(clock()->isActive());
        {
            PaintProbe probe(port());
            letTicksPass(30);
            QTRY_COMPARE(clock()->isActive(), !gizmo->isPerformanceMode());
            if (!gizmo->isPerformanceMode())
                QVERIFY(probe.paints >= 5);
        }
        m_scene->clearSelection();
        m_scene->updateSelectionGizmo();
        settle();
    }

    // The selection's sweep moves along the outlines and repaints only
    // there: the items under the frame are not repainted on its ticks, so a
    // tick costs the same however many there are. The clock runs while the
    // sweep is drawn and rests once nothing is selected.
    void sweepRepaintsOnlyAlongTheOutlines()
    {
        ImageItem *first = addImage(QPointF(-700, -500));
        ImageItem *last = addImage(QPointF(560, 380));
        QList<CountingItem *> under;
        for (int i = 0; i < 100; ++i) {
            auto *item = new CountingItem(0, 0, 40, 30);
            item->setPos(-450 + (i % 10) * 90, -300 + (i / 10) * 60);
            m_scene->addItem(item);
            under.append(item);
        }
        settle();
        SelectionGizmo *gizmo = m_scene->selectionGizmo();
        // The sweep must not stop for a slow machine or build.
        gizmo->setSlowPaintLimit(std::numeric_limits<qint64>::max());
        first->setSelected(true);
        last->setSelected(true);
        m_scene->updateSelectionGizmo();
        QVERIFY(gizmo->isSweeping());
        QVERIFY(gizmo->sceneBoundingRect().contains(QRectF(-450, -300, 850, 570)));
        QTRY_VERIFY(clock()->isActive());
        // The new selection itself repaints the view once.
        letTicksPass(3);

        for (CountingItem *item : std::as_const(under))
            item->paints = 0;
        PaintProbe probe(port());
        letTicksPass(20);
        QVERIFY(clock()->isActive());
        QVERIFY2(probe.paints >= 5, qPrintable(describe(probe)));
        int underPaints = 0;
        for (const CountingItem *item : std::as_const(under))
            underPaints += item->paints;
        QCOMPARE(underPaints, 0);
        // Along both outlines, and nowhere else.
        const auto around = [this](const ImageItem *image) {
            return m_view->mapFromScene(image->sceneBoundingRect()).boundingRect().adjusted(-5, -5, 5, 5);
        };
        QVERIFY2(probe.painted.intersects(around(first)) && probe.painted.intersects(around(last)),
            qPrintable(describe(probe)));
        QVERIFY2((probe.painted - around(first) - around(last)).isEmpty(), qPrintable(describe(probe)));

        m_scene->clearSelection();
        m_scene->updateSelectionGizmo();
        QVERIFY(!gizmo->isSweeping());
        settle();
    }

    void latticeKeepsTheClockWhileItShows()
    {
        settle();
        QVERIFY(!m_view->hasContent());
        sendMove(QPoint(300, 300));
        QVERIFY(clock()->isActive());
        QTRY_COMPARE(m_view->hoverAlpha(), 1.0f);
        letTicksPass(10);
        QVERIFY(clock()->isActive());

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(m_view, &leave);
        QTRY_COMPARE(m_view->hoverAlpha(), 0.0f);
        settle();
    }

    // Links follow ends that move without a signal (a transform) and leave
    // the board with an end that left it, though the clock rests in between.
    void linksCatchUpAfterChanges()
    {
        ImageItem *start = addImage(QPointF(-400, 0));
        ImageItem *end = addImage(QPointF(300, 100));
        auto *link = new LinkItem(start, end);
        m_scene->addItem(link);
        settle();

        const QPainterPath before = link->path();
        end->setTransform(QTransform::fromTranslate(0, 200));
        QTRY_VERIFY(link->path() != before);
        LinkItem fresh(start, end);
        QCOMPARE(link->path(), fresh.path());
        settle();

        QPointer<LinkItem> guarded(link);
        m_scene->removeItem(end);
        QTRY_VERIFY(!guarded || !guarded->scene());
        settle();
        delete end;
    }
};

VESK_TEST_MAIN(TestViewAnimation)
#include "tst_ViewAnimation.moc"
