// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "canvas/CanvasBackground.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "ui/OnboardingScreen.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

const QColor Dark(29, 29, 29);
const QColor LogoInk(0x28, 0x28, 0x28);
constexpr double R = CanvasBackground::InfluenceRadius;

// The view with its background pass reachable, as the view's own paint
// event calls it.
class ProbeView : public CanvasView
{
public:
    using CanvasView::CanvasView;
    using CanvasView::drawBackground;
};

// The glow of the lattice at p from the nearest area whose zone holds p,
// the slow way.
double expectedStrength(const QPointF &p, const QList<CanvasBackground::FocusArea> &areas, float phase)
{
    double nearest = std::numeric_limits<double>::infinity();
    for (const CanvasBackground::FocusArea &area : areas) {
        if (!area.zone.contains(p))
            continue;
        const QRectF &core = area.core;
        const double dx = std::max({ 0.0, core.left() - p.x(), p.x() - core.right() });
        const double dy = std::max({ 0.0, core.top() - p.y(), p.y() - core.bottom() });
        nearest = std::min(nearest, std::sqrt(dx * dx + dy * dy));
    }
    if (!(nearest < R))
        return 0.0;
    const double f = 1.0 - nearest / R;
    return f * f + 0.25 * std::sin(0.12 * nearest - 20.0 * double(phase));
}

// Whether any pixel within radius of centre differs from colour.
bool differsNear(const QImage &image, QPoint centre, int radius, const QColor &colour, int tolerance = 8)
{
    for (int y = centre.y() - radius; y <= centre.y() + radius; ++y) {
        for (int x = centre.x() - radius; x <= centre.x() + radius; ++x) {
            if (!image.rect().contains(x, y))
                continue;
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) > tolerance || std::abs(c.green() - colour.green()) > tolerance
                || std::abs(c.blue() - colour.blue()) > tolerance || std::abs(c.alpha() - colour.alpha()) > tolerance)
                return true;
        }
    }
    return false;
}

int countPixels(const QImage &image, const std::function<bool(const QColor &)> &match)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (match(image.pixelColor(x, y)))
                ++count;
        }
    }
    return count;
}

QRect boundsOf(const QImage &image, const QColor &colour)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour)
                bounds = bounds.united(QRect(x, y, 1, 1));
        }
    }
    return bounds;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A logo that covers only the left half of its square.
const QByteArray LeftHalfLogo = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
                                "viewBox=\"0 0 256 256\"><rect x=\"0\" y=\"0\" width=\"100\" height=\"256\" "
                                "fill=\"#ff0000\"/></svg>";

} // namespace

class TestCanvasBackground : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_window;
    CanvasScene *m_scene = nullptr;
    ProbeView *m_view = nullptr;

    QWidget *port() const { return m_view->viewport(); }

    void sendMove(QPoint pos, Qt::MouseButtons buttons = Qt::NoButton)
    {
        QMouseEvent event(
            QEvent::MouseMove, QPointF(pos), QPointF(port()->mapToGlobal(pos)), Qt::NoButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(port(), &event);
    }

    void sendLeave()
    {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(m_view, &leave);
    }

    QTimer *fadeTimer() const { return m_view->findChild<QTimer *>(QStringLiteral("latticeFadeTimer")); }

    // The viewport as its paint event draws it, without the overlay widgets.
    QImage renderViewport() const
    {
        QImage image(port()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(255, 0, 255));
        port()->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    }

    // Shows the lattice fully around the lattice point nearest to the
    // viewport position near; returns that point.
    QPointF showLatticeNear(QPoint near, double spacing)
    {
        const QPointF scene = m_view->mapToScene(near);
        const QPointF point(std::round(scene.x() / spacing) * spacing, std::round(scene.y() / spacing) * spacing);
        sendMove(m_view->mapFromScene(point));
        return point;
    }

    void makeView(const QSize &size)
    {
        m_window = std::make_unique<QWidget>();
        m_scene = new CanvasScene(m_window.get());
        m_view = new ProbeView(m_window.get());
        // The ripple holds still at phase 0: what a render shows must not
        // depend on how long the test took to get there. The clock may start,
        // but it never ticks within a test.
        m_view->findChild<QTimer *>(QStringLiteral("animationTimer"))->setInterval(std::numeric_limits<int>::max());
        m_view->setCanvasScene(m_scene);
        m_view->setGeometry(QRect(QPoint(0, 0), size));
        m_window->resize(size);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The pass beneath the onboarding screen, which an empty board shows
        // and which takes the watermark's place, as while something covers it.
        m_view->setOnboardingCovered(true);
        m_view->performOnboardingVisibilityCheck();
    }

private Q_SLOTS:
    void init() { makeView(QSize(800, 600)); }

    void cleanup()
    {
        m_window.reset();
        m_scene = nullptr;
        m_view = nullptr;
    }

    void fadeStepsInAndOut()
    {
        QTimer *fade = fadeTimer();
        QVERIFY(fade);
        QCOMPARE(fade->interval(), CanvasView::FadeMs);
        QVERIFY(!fade->isActive());

        QList<float> steps;
        connect(fade, &QTimer::timeout, this, [&]() { steps.append(m_view->hoverAlpha()); });

        // Empty board: a plain move lights the lattice, 0.1 a step up to 1,
        // and the timer keeps running while it is shown.
        sendMove(QPoint(200, 200));
        QVERIFY(m_view->isHovering());
        QVERIFY(fade->isActive());
        QTRY_VERIFY(steps.size() >= 13);
        for (int i = 0; i < 10; ++i)
            QVERIFY2(qFuzzyCompare(steps.at(i), 0.1f * float(i + 1)), qPrintable(QString::number(steps.at(i))));
        QCOMPARE(steps.at(9), 1.0f);
        QCOMPARE(steps.at(12), 1.0f);
        QVERIFY(fade->isActive());

        // Leaving fades it out by 0.05 a step: 20 steps, then the timer stops.
        steps.clear();
        sendLeave();
        QVERIFY(!m_view->isHovering());
        QTRY_VERIFY(!fade->isActive());
        QCOMPARE(steps.size(), 20);
        for (int i = 0; i < 20; ++i)
            QVERIFY(std::abs(steps.at(i) - (1.0f - 0.05f * float(i + 1))) < 1e-5f);
        QCOMPARE(steps.last(), 0.0f);
        QCOMPARE(m_view->hoverAlpha(), 0.0f);

        // Turned round half way: down from wherever it was, to exactly 0.
        steps.clear();
        sendMove(QPoint(220, 220));
        QTRY_VERIFY(steps.size() >= 3);
        sendLeave();
        const float from = m_view->hoverAlpha();
        QVERIFY(from > 0.0f && from < 1.0f);
        steps.clear();
        QTRY_VERIFY(!fade->isActive());
        const int expectedSteps = int(from / 0.05f);
        QVERIFY2(steps.size() >= expectedSteps && steps.size() <= expectedSteps + 2,
            qPrintable(QString::number(steps.size())));
        float previous = from;
        for (float alpha : std::as_const(steps)) {
            QVERIFY(std::abs(previous - alpha - 0.05f) < 1e-5f || alpha == 0.0f);
            previous = alpha;
        }
        QCOMPARE(m_view->hoverAlpha(), 0.0f);
    }

    void latticeFollowsDragsOnceTheBoardHasContent()
    {
        auto *item = new ImageItem(QPixmap(400, 300));
        m_scene->addItem(item);
        m_view->performOnboardingVisibilityCheck();
        QVERIFY(m_view->hasContent());
        QTimer *fade = fadeTimer();

        // A plain move over a board with content does not light it...
        sendMove(QPoint(300, 300));
        QVERIFY(!m_view->isHovering());
        QVERIFY(!fade->isActive());
        // ...nor a left drag with nothing selected...
        sendMove(QPoint(310, 300), Qt::LeftButton);
        QVERIFY(!m_view->isHovering());
        // ...but dragging a selection does, and letting go fades it out.
        item->setSelected(true);
        sendMove(QPoint(320, 300), Qt::LeftButton);
        QVERIFY(m_view->isHovering());
        QTRY_COMPARE(m_view->hoverAlpha(), 1.0f);
        sendMove(QPoint(330, 300));
        QVERIFY(!m_view->isHovering());
        QTRY_COMPARE(m_view->hoverAlpha(), 0.0f);
        QVERIFY(!fade->isActive());
    }

    // The lattice lit around the cursor on the empty board goes out as soon
    // as the board has content again (an undo brings items back, selected),
    // instead of shining around them until the pointer moves.
    void emptyBoardLatticeEndsWithContent()
    {
        sendMove(QPoint(200, 200));
        QTRY_COMPARE(m_view->hoverAlpha(), 1.0f);
        QVERIFY(!m_view->hasContent());

        auto *item = new ImageItem(QPixmap(400, 300));
        m_scene->addItem(item);
        item->setSelected(true);
        m_view->scheduleOnboardingCheck();
        QTRY_VERIFY(m_view->hasContent());
        QVERIFY(!m_view->isHovering());
        QCOMPARE(m_view->hoverAlpha(), 0.0f);
        QVERIFY(!fadeTimer()->isActive());

        // Dragging the selection lights it again, around the item.
        sendMove(QPoint(320, 300), Qt::LeftButton);
        QVERIFY(m_view->isHovering());
    }

    // The onboarding screen's line and buttons stand in the middle of the
    // empty board: the watermark is left out while the screen shows, in
    // both themes that have one, and is back once the board has content.
    void watermarkMakesRoomForTheOnboardingScreen()
    {
        m_view->setOnboardingCovered(false);
        QTRY_VERIFY(m_view->onboardingScreen()->isVisible());
        for (int theme : { 0, 1 }) {
            m_view->setTheme(theme);
            const QImage image = renderViewport();
            QVERIFY(boundsOf(image, LogoInk).isNull());
            QCOMPARE(image.pixelColor(400, 300), CanvasBackground::fillColor(theme));
        }

        // Content far off screen: the screen goes, the watermark comes back.
        auto *item = new ImageItem(QPixmap(10, 10));
        item->setPos(100000, 100000);
        m_scene->addItem(item);
        m_view->performOnboardingVisibilityCheck();
        QVERIFY(!m_view->onboardingScreen()->isVisible());
        QCOMPARE(renderViewport().pixelColor(400, 300), LogoInk);
    }

    void spacingPerZoom_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("spacing");
        QTest::newRow("zoom 4") << 4.0 << 140.0;
        QTest::newRow("zoom 1") << 1.0 << 140.0;
        QTest::newRow("zoom 0.2") << 0.2 << 140.0;
        QTest::newRow("just below 0.2") << 0.1999 << 280.0;
        QTest::newRow("zoom 0.08") << 0.08 << 280.0;
        QTest::newRow("just below 0.08") << 0.0799 << 560.0;
        QTest::newRow("zoom 0.02") << 0.02 << 560.0;
        QTest::newRow("just below 0.02") << 0.0199 << 1120.0;
        QTest::newRow("zoom 0.001") << 0.001 << 1120.0;
    }

    void spacingPerZoom()
    {
        QFETCH(double, zoom);
        QFETCH(double, spacing);
        QCOMPARE(CanvasBackground::latticeSpacing(zoom), spacing);

        // The marks around a cursor sit on that grid of the scene, the
        // nearest ones lit on every side.
        const QPointF cursor(3 * spacing + 17, -2 * spacing + 5);
        const QList<CanvasBackground::FocusArea> areas { CanvasBackground::areaAtCursor(cursor) };
        double used = 0;
        const QList<CanvasBackground::Mark> marks
            = CanvasBackground::latticeMarks(QRectF(-20000, -20000, 40000, 40000), zoom, areas, 0.0f, &used);
        QCOMPARE(used, spacing);
        QVERIFY(!marks.isEmpty());
        for (const CanvasBackground::Mark &mark : marks) {
            QCOMPARE(std::fmod(mark.pos.x(), spacing), 0.0);
            QCOMPARE(std::fmod(mark.pos.y(), spacing), 0.0);
            QVERIFY(QLineF(mark.pos, cursor).length() < R + 2);
        }
        auto lit = [&](QPointF p) {
            return std::any_of(
                marks.cbegin(), marks.cend(), [&](const CanvasBackground::Mark &m) { return m.pos == p; });
        };
        const QPointF near(3 * spacing, -2 * spacing);
        QVERIFY(lit(near));
        if (spacing < R) {
            QVERIFY(lit(near + QPointF(spacing, 0)));
            QVERIFY(lit(near + QPointF(0, spacing)));
        }
    }

    void spacingOnScreen_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::newRow("zoom 1, 140 units") << 1.0;
        QTest::newRow("zoom 0.15, 280 units") << 0.15;
    }

    void spacingOnScreen()
    {
        QFETCH(double, zoom);
        const double spacing = CanvasBackground::latticeSpacing(zoom);
        m_view->setTransform(QTransform::fromScale(zoom, zoom));
        m_view->centerOn(70, 70);
        const QPointF focus = showLatticeNear(QPoint(190, 370), spacing);
        QTRY_COMPARE(m_view->hoverAlpha(), 1.0f);
        const QImage image = renderViewport();

        // Marks on the lattice points next to the cursor, nothing half way
        // (all well away from the watermark in the middle).
        const int probe = std::max(2, std::min(6, int(spacing * zoom / 5)));
        const QRect watermark(QPoint(340, 240), QPoint(460, 360));
        for (int i = -1; i <= 1; ++i) {
            for (int j = -1; j <= 1; ++j) {
                const QPoint at = m_view->mapFromScene(focus + QPointF(i * spacing, j * spacing));
                QVERIFY2(port()->rect().contains(at) && !watermark.contains(at),
                    qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
                QVERIFY2(
                    differsNear(image, at, probe, Dark), qPrintable(QStringLiteral("no mark at %1,%2").arg(i).arg(j)));
            }
        }
        for (double i : { -0.5, 0.5 }) {
            for (double j : { -0.5, 0.5 }) {
                const QPoint at = m_view->mapFromScene(focus + QPointF(i * spacing, j * spacing));
                QVERIFY2(!differsNear(image, at, probe, Dark, 1),
                    qPrintable(QStringLiteral("ink between marks at %1,%2").arg(i).arg(j)));
            }
        }
    }

    void markBudgetWidensTheSpacing()
    {
        // A huge exposed area at a low zoom, all of it at the core of one
        // item (so every lattice point is lit): 80 x 80 spacings at the
        // zoom's spacing, more than the budget, so the spacing widens.
        const QList<CanvasBackground::FocusArea> areas {
            CanvasBackground::areaAroundItem(QRectF(-10000, -10000, 110000, 110000)),
        };
        double used = 0;
        const QList<CanvasBackground::Mark> marks
            = CanvasBackground::latticeMarks(QRectF(-5000, -5000, 90000, 90000), 0.01, areas, 0.3f, &used);
        const double widened = (std::sqrt(80.0 * 80.0 / CanvasBackground::MarkBudget) + 1) * 1120.0;
        QVERIFY2(std::abs(used - widened) < 1e-6, qPrintable(QString::number(used)));
        const int columns = int(std::floor((85000 - std::floor(-5000 / used) * used) / used)) + 1;
        QCOMPARE(marks.size(), columns * columns);
        QVERIFY(marks.size() <= CanvasBackground::MarkBudget);
        for (const CanvasBackground::Mark &mark : marks) {
            QVERIFY(std::abs(std::remainder(mark.pos.x(), used)) < 1e-6 * used);
            QVERIFY(std::abs(std::remainder(mark.pos.y(), used)) < 1e-6 * used);
        }
    }

    void marksGlowByTheNearestArea_data()
    {
        QTest::addColumn<QList<QRectF>>("cores");
        QTest::addColumn<QRectF>("exposed");
        QTest::addColumn<float>("phase");

        const QRectF wide(-6000, -6000, 12000, 12000);
        QTest::newRow("one item") << QList<QRectF> { QRectF(-300, -200, 640, 480) } << wide << 0.37f;
        QTest::newRow("cursor-sized core") << QList<QRectF> { QRectF(70, 70, 1, 1) } << wide << 3.0f;
        QTest::newRow("exposed cuts the zone")
            << QList<QRectF> { QRectF(-300, -200, 640, 480) } << QRectF(0, 0, 700, 500) << 1.5f;
        QTest::newRow("overlapping items")
            << QList<QRectF> { QRectF(0, 0, 500, 500), QRectF(250, 100, 500, 500), QRectF(-200, 300, 900, 50) } << wide
            << 2.0f;
        QTest::newRow("small items between lattice points") << QList<QRectF> { QRectF(10, 10, 20, 20),
            QRectF(150, 30, 5, 90), QRectF(-130, -130, 1, 1), QRectF(700, 720, 3, 3), QRectF(-1000, 400, 60, 1) }
                                                            << wide << 0.9f;
        QTest::newRow("item outside the exposed area")
            << QList<QRectF> { QRectF(-2500, 0, 300, 300) } << QRectF(-2000, -1000, 3000, 3000) << 0.1f;
        QList<QRectF> stacked;
        for (int i = 0; i < 400; ++i)
            stacked.append(QRectF(100 + i % 3, 100, 400, 300));
        QTest::newRow("400 stacked items") << stacked << wide << 0.6f;
        QList<QRectF> scattered;
        QRandomGenerator random(77);
        for (int i = 0; i < 300; ++i) {
            scattered.append(QRectF(random.bounded(-5000, 5000), random.bounded(-5000, 5000), random.bounded(1, 1500),
                random.bounded(1, 1500)));
        }
        QTest::newRow("300 scattered items") << scattered << QRectF(-4800, -4800, 9600, 9600) << 4.2f;
        QTest::newRow("beyond the budget") << scattered << QRectF(-9000, -9000, 18000, 18000) << 4.2f;
    }

    void marksGlowByTheNearestArea()
    {
        QFETCH(QList<QRectF>, cores);
        QFETCH(QRectF, exposed);
        QFETCH(float, phase);

        QList<CanvasBackground::FocusArea> areas;
        for (const QRectF &core : std::as_const(cores))
            areas.append(CanvasBackground::areaAroundItem(core));
        const double zoom = 0.5;
        double spacing = 0;
        const QList<CanvasBackground::Mark> marks
            = CanvasBackground::latticeMarks(exposed, zoom, areas, phase, &spacing);
        QVERIFY(spacing >= 140.0);

        // Every lattice point of the exposed zones, the slow way.
        QRectF zones;
        for (const CanvasBackground::FocusArea &area : std::as_const(areas))
            zones = zones.united(area.zone);
        const QRectF window = exposed & zones;
        QList<CanvasBackground::Mark> expected;
        const double x0 = std::floor(window.left() / spacing) * spacing;
        const double y0 = std::floor(window.top() / spacing) * spacing;
        for (int i = 0; x0 + i * spacing <= window.right(); ++i) {
            for (int j = 0; y0 + j * spacing <= window.bottom(); ++j) {
                const double x = x0 + i * spacing;
                const double y = y0 + j * spacing;
                const double v = expectedStrength(QPointF(x, y), areas, phase);
                if (v > 0.01)
                    expected.append({ QPointF(x, y), std::clamp(v, 0.0, 1.0) });
            }
        }
        QVERIFY(!expected.isEmpty());
        QCOMPARE(marks.size(), expected.size());
        for (qsizetype i = 0; i < marks.size(); ++i) {
            QCOMPARE(marks.at(i).pos, expected.at(i).pos);
            QVERIFY2(std::abs(marks.at(i).strength - expected.at(i).strength) < 1e-9,
                qPrintable(QStringLiteral("at %1,%2: %3 instead of %4")
                               .arg(marks.at(i).pos.x())
                               .arg(marks.at(i).pos.y())
                               .arg(marks.at(i).strength)
                               .arg(expected.at(i).strength)));
        }
    }

    void focusAreasFollowTheSelection()
    {
        auto *a = new ImageItem(QPixmap(200, 100));
        auto *b = new ImageItem(QPixmap(300, 300));
        auto *c = new ImageItem(QPixmap(50, 50));
        a->setPos(-1000, 0);
        b->setPos(500, 500);
        b->setScale(2);
        c->setPos(4000, 0);
        for (QGraphicsItem *item :
            { static_cast<QGraphicsItem *>(a), static_cast<QGraphicsItem *>(b), static_cast<QGraphicsItem *>(c) })
            m_scene->addItem(item);
        a->setSelected(true);
        b->setSelected(true);
        m_scene->updateSelectionGizmo();

        const QList<CanvasBackground::FocusArea> areas
            = CanvasBackground::focusAreas(m_scene, true, QPointF(9999, 9999));
        QCOMPARE(areas.size(), 2);
        QList<QRectF> cores;
        for (const CanvasBackground::FocusArea &area : areas) {
            cores.append(area.core);
            QCOMPARE(area.zone, area.core.adjusted(-R, -R, R, R));
        }
        QVERIFY(cores.contains(a->sceneBoundingRect()));
        QVERIFY(cores.contains(b->sceneBoundingRect()));

        // On an empty board the one area is the cursor.
        const QList<CanvasBackground::FocusArea> cursor = CanvasBackground::focusAreas(m_scene, false, QPointF(10, 20));
        QCOMPARE(cursor.size(), 1);
        QCOMPARE(cursor.first().core, QRectF(10, 20, 1, 1));
        QCOMPARE(cursor.first().zone, QRectF(10 - R, 20 - R, 2 * R, 2 * R));
    }

    void themeFillsTheViewport_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<bool>("logo");
        QTest::newRow("dark") << 0 << QColor(29, 29, 29) << true;
        QTest::newRow("light") << 1 << QColor(240, 240, 240) << true;
        QTest::newRow("glass") << 2 << QColor(0, 0, 0, 1) << false;
        // The watermark belongs to the dark and light themes only.
        QTest::newRow("unknown: dark fill, no logo") << 7 << QColor(29, 29, 29) << false;
    }

    void themeFillsTheViewport()
    {
        QFETCH(int, theme);
        QFETCH(QColor, fill);
        QFETCH(bool, logo);
        m_view->setTheme(theme);
        QCOMPARE(m_view->hoverAlpha(), 0.0f);
        const QImage image = renderViewport();

        for (QPoint corner : { QPoint(0, 0), QPoint(799, 0), QPoint(0, 599), QPoint(799, 599), QPoint(120, 400) })
            QCOMPARE(image.pixelColor(corner), fill);

        // The watermark: a flat silhouette 15% of the shorter side, centred.
        const QRect silhouette = boundsOf(image, LogoInk);
        if (!logo) {
            QVERIFY(silhouette.isNull());
            QCOMPARE(image.pixelColor(400, 300), fill);
            return;
        }
        QCOMPARE(image.pixelColor(400, 300), LogoInk);
        QVERIFY2(silhouette.width() <= 91 && silhouette.width() >= 70, qPrintable(QString::number(silhouette.width())));
        QVERIFY2(
            silhouette.height() <= 91 && silhouette.height() >= 70, qPrintable(QString::number(silhouette.height())));
        QVERIFY(std::abs(silhouette.center().x() - 400) <= 2);
        QVERIFY(std::abs(silhouette.center().y() - 300) <= 2);
        // Flat: the logo's own colours are gone; only ink, fill and their blends.
        const int other = countPixels(
            image, [&](const QColor &c) { return c.red() != c.green() || c.green() != c.blue() || c.alpha() != 255; });
        QCOMPARE(other, 0);
    }

    // The pass as the view's paint event runs it on a viewport of 800 x 600:
    // the view's render hints and transform, the exposed area in viewport
    // pixels (or a scene rectangle a quarter pixel wider on every side,
    // which is no rectangle of whole pixels), clipped to the viewport.
    QImage paintPass(const QList<QRect> &parts, bool fractional = false)
    {
        QImage image(port()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(255, 0, 255));
        for (const QRect &part : parts) {
            QPainter painter(&image);
            painter.setRenderHints(m_view->renderHints());
            painter.setClipRect(part);
            painter.setTransform(m_view->viewportTransform());
            QRectF exposed = m_view->mapToScene(part).boundingRect();
            if (fractional) {
                const double quarter = 0.25 / m_view->transform().m11();
                exposed.adjust(-quarter, -quarter, quarter, quarter);
            }
            m_view->drawBackground(&painter, exposed);
        }
        return image;
    }

    // Fill and watermark come out the same whichever way the viewport is
    // painted: whole (the fill as whole pixels, the logo copied with its
    // ground), in parts that each hold a piece of the logo (the logo blended
    // onto the fill), or through an area of partial pixels (every step the
    // painter's general way).
    void passLooksTheSameWholeOrInParts_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("scroll");
        for (int theme : { 0, 1, 2 }) {
            const QByteArray name = QByteArray::number(theme);
            QTest::newRow(name + " at 1") << theme << 1.0 << QPoint(40, -30);
            QTest::newRow(name + " at 0.2") << theme << 0.2 << QPoint(7, 3);
            QTest::newRow(name + " at 0.37") << theme << 0.37 << QPoint(-11, 5);
        }
    }

    void passLooksTheSameWholeOrInParts()
    {
        QFETCH(int, theme);
        QFETCH(double, zoom);
        QFETCH(QPoint, scroll);
        m_view->setTheme(theme);
        m_view->setTransform(QTransform::fromScale(zoom, zoom));
        m_view->horizontalScrollBar()->setValue(m_view->horizontalScrollBar()->value() + scroll.x());
        m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->value() + scroll.y());
        QCOMPARE(m_view->hoverAlpha(), 0.0f);

        const QRect all = port()->rect();
        const QImage whole = paintPass({ all });
        const QImage general = paintPass({ all }, true);
        const QImage quarters = paintPass(
            { QRect(0, 0, 400, 300), QRect(400, 0, 400, 300), QRect(0, 300, 400, 300), QRect(400, 300, 400, 300) });
        QCOMPARE(whole.pixelColor(0, 0), CanvasBackground::fillColor(theme));
        if (theme != 2)
            QCOMPARE(whole.pixelColor(400, 300), LogoInk);
        QCOMPARE(whole, general);
        QCOMPARE(whole, quarters);
    }

    // The pass replaces every pixel of the viewport, so a repaint of the
    // board paints nothing of the window beneath it, also after the style
    // sheets were applied again.
    void boardRepaintLeavesTheWindowBeneathAlone()
    {
        class CountingWindow : public QWidget
        {
        public:
            int paints = 0;

        protected:
            void paintEvent(QPaintEvent *) override { ++paints; }
        };
        CountingWindow window;
        CanvasScene scene;
        auto *view = new CanvasView(&window);
        view->setCanvasScene(&scene);
        window.resize(400, 300);
        view->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (const QString &sheet : { QString(), QStringLiteral("QMenu { color: red; }") }) {
            qApp->setStyleSheet(sheet);
            QCoreApplication::processEvents();
            const int before = window.paints;
            view->viewport()->repaint();
            QCOMPARE(window.paints, before);
        }
        qApp->setStyleSheet(QString());
    }

    void markColoursPerTheme_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<double>("zoom");
        // Small marks come from sprites, large ones are drawn as text.
        for (double zoom : { 1.0, 3.0 }) {
            QTest::addRow("dark, zoom %g", zoom) << 0 << zoom;
            QTest::addRow("light, zoom %g", zoom) << 1 << zoom;
            QTest::addRow("glass, zoom %g", zoom) << 2 << zoom;
        }
    }

    void markColoursPerTheme()
    {
        QFETCH(int, theme);
        QFETCH(double, zoom);
        m_view->setTheme(theme);
        m_view->setTransform(QTransform::fromScale(zoom, zoom));
        m_view->centerOn(70, 70);
        const QPointF focus = showLatticeNear(QPoint(190, 510), 140);
        QTRY_COMPARE(m_view->hoverAlpha(), 1.0f);
        const QImage image = renderViewport();
        const QPoint centre = m_view->mapFromScene(focus);
        const int reach = int(20 * zoom);
        const QRect box(centre - QPoint(reach, reach), centre + QPoint(reach, reach));
        QVERIFY(port()->rect().contains(box));

        int strongest = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                QCOMPARE(c.red(), c.green());
                QCOMPARE(c.green(), c.blue());
                if (theme == 0) {
                    QCOMPARE(c.alpha(), 255);
                    strongest = std::max(strongest, c.red());
                } else if (theme == 1) {
                    QCOMPARE(c.alpha(), 255);
                    strongest = std::max(strongest, 240 - c.red());
                } else {
                    strongest = std::max(strongest, c.alpha());
                }
            }
        }
        // At the cursor a mark glows at 0.75 to 1 of its full colour: grey
        // 29..100 on dark, (60, 60, 60) at alpha 0.25 on light, (200, 200,
        // 200) at alpha 0.6 on glass.
        if (theme == 0)
            QVERIFY2(strongest >= 80 && strongest <= 100, qPrintable(QString::number(strongest)));
        else if (theme == 1)
            QVERIFY2(strongest >= 30 && strongest <= 46, qPrintable(QString::number(strongest)));
        else
            QVERIFY2(strongest >= 110 && strongest <= 154, qPrintable(QString::number(strongest)));
    }

    void zeroSizeViewportDrawsNoLogoAndNoLattice_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("zero by zero") << QSize(0, 0) << false;
        QTest::newRow("zero wide") << QSize(0, 300) << false;
        QTest::newRow("zero high") << QSize(300, 0) << false;
        QTest::newRow("300 square") << QSize(300, 300) << true;
    }

    void zeroSizeViewportDrawsNoLogoAndNoLattice()
    {
        QFETCH(QSize, size);
        QFETCH(bool, drawn);
        makeView(QSize(300, 300));
        m_view->setTransform(QTransform());
        m_view->centerOn(0, 0);
        const QPointF cursor = m_view->mapToScene(QPoint(150, 150));
        sendMove(QPoint(150, 150));
        QTRY_COMPARE(m_view->hoverAlpha(), 1.0f);

        m_view->setGeometry(QRect(QPoint(0, 0), size));
        QCOMPARE(port()->width() == 0 || port()->height() == 0, !drawn);

        // The pass as the paint event runs it, into a 300 x 300 picture of
        // the area around the cursor.
        QImage image(300, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            const QTransform toImage = QTransform::fromTranslate(150 - cursor.x(), 150 - cursor.y());
            painter.setTransform(toImage);
            m_view->drawBackground(&painter, toImage.inverted().mapRect(QRectF(0, 0, 300, 300)));
        }
        const int logo = countPixels(image, [](const QColor &c) { return c == LogoInk; });
        const int marks = countPixels(image, [](const QColor &c) { return c.red() > 45; });
        const int filled = countPixels(image, [](const QColor &c) { return c == Dark; });
        if (drawn) {
            QVERIFY(logo > 100);
            QVERIFY(marks > 20);
        } else {
            QCOMPARE(logo, 0);
            QCOMPARE(marks, 0);
            QCOMPARE(filled, 300 * 300);
        }
        QVERIFY(m_view->findChild<QSvgRenderer *>());
    }

    void logoFileIsTheProgramsOwn()
    {
        QTemporaryDir program;
        QTemporaryDir empty;
        QVERIFY(writeFile(program.filePath(QStringLiteral("res/logo.svg")), LeftHalfLogo));
        QCOMPARE(CanvasBackground::logoFile(program.path()), program.filePath(QStringLiteral("res/logo.svg")));
        QCOMPARE(CanvasBackground::logoFile(empty.path()), QStringLiteral(":/res/logo.svg"));
        QCOMPARE(CanvasBackground::logoFile(QString()), QStringLiteral(":/res/logo.svg"));
        QVERIFY(QFile::exists(QStringLiteral(":/res/logo.svg")));

        // A folder named like the program's own under the working folder is
        // not looked at: no file beside this test program, so the
        // compiled-in logo it is.
        QTemporaryDir working;
        QVERIFY(writeFile(working.filePath(QStringLiteral("src/res/logo.svg")), LeftHalfLogo));
        QVERIFY(writeFile(working.filePath(QStringLiteral("res/logo.svg")), LeftHalfLogo));
        QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/res/logo.svg")));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(working.path()));
        QCOMPARE(CanvasBackground::logoFile(QCoreApplication::applicationDirPath()), QStringLiteral(":/res/logo.svg"));
        makeView(QSize(800, 600));
        const QImage image = renderViewport();
        QVERIFY(QDir::setCurrent(before));

        // The compiled-in logo fills its square; the planted one only its left part.
        const QRect silhouette = boundsOf(image, LogoInk);
        QVERIFY(silhouette.width() >= 70);
        QVERIFY(std::abs(silhouette.center().x() - 400) <= 2);
        QCOMPARE(image.pixelColor(400 + 30, 300), LogoInk);
        QVERIFY(m_view->findChild<QSvgRenderer *>()->isValid());
    }
};

VESK_TEST_MAIN(TestCanvasBackground)
#include "tst_CanvasBackground.moc"
