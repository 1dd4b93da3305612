// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "ui/FramelessResizeFilter.h"

#include <QMouseEvent>
#include <QWindow>

namespace {

// Fills the window, as the board view does: every press would land here
// unless the band takes it.
class Surface : public QWidget
{
public:
    using QWidget::QWidget;
    QList<QPoint> presses;
    QList<QPoint> releases;

protected:
    void mousePressEvent(QMouseEvent *event) override { presses.append(event->position().toPoint()); }
    void mouseReleaseEvent(QMouseEvent *event) override { releases.append(event->position().toPoint()); }
};

Qt::CursorShape overrideShape()
{
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::BitmapCursor; // "none" for the tests
}

constexpr Qt::CursorShape NoOverride = Qt::BitmapCursor;

} // namespace

Q_DECLARE_METATYPE(Qt::CursorShape)

// A real frameless window on the offscreen platform, which refuses system
// resizes, so the filter's own drag is what moves the edges. Mouse events go
// to the QWindow, as the window system delivers them.
class TestFramelessResizeFilter : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_window;
    Surface *m_surface = nullptr;
    QWidget *m_textField = nullptr;
    FramelessResizeFilter *m_filter = nullptr;

    static constexpr QRect StartGeometry { 100, 100, 400, 300 };

    QWindow *handle() const { return m_window->windowHandle(); }

    // The local position of a global point, for the window where it is now.
    QPoint local(const QPoint &global) const { return global - m_window->geometry().topLeft(); }

    void hover(const QPoint &pos) { QTest::mouseMove(handle(), pos); }

    void drag(const QPoint &pressAt, const QPoint &delta)
    {
        const QPoint start = m_window->geometry().topLeft() + pressAt;
        QTest::mousePress(handle(), Qt::LeftButton, {}, pressAt);
        // Nothing moves until the pointer does.
        QVERIFY(!m_filter->isDragging());
        QTest::mouseMove(handle(), local(start + delta / 2));
        QVERIFY(m_filter->isDragging());
        QTest::mouseMove(handle(), local(start + delta));
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, local(start + delta));
        QVERIFY(!m_filter->isDragging());
    }

    void showWindow()
    {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

private Q_SLOTS:
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        m_window->setGeometry(StartGeometry);
        m_surface = new Surface(m_window.get());
        m_surface->setGeometry(0, 0, 400, 300);
        // A child with a pointer of its own right on the left edge.
        m_textField = new QWidget(m_surface);
        m_textField->setCursor(Qt::IBeamCursor);
        m_textField->setGeometry(0, 100, 100, 100);
        m_filter = new FramelessResizeFilter(m_window.get());
        showWindow();
        QCOMPARE(m_window->geometry(), StartGeometry);
        QVERIFY(!handle()->startSystemResize(Qt::LeftEdge)); // the premise of these tests
    }

    void cleanup()
    {
        m_window.reset();
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void cursorShapes_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<Qt::CursorShape>("shape");

        QTest::newRow("left edge") << QPoint(3, 50) << Qt::SizeHorCursor;
        QTest::newRow("left edge over a child with its own pointer") << QPoint(3, 150) << Qt::SizeHorCursor;
        QTest::newRow("right edge") << QPoint(396, 150) << Qt::SizeHorCursor;
        QTest::newRow("top edge") << QPoint(200, 0) << Qt::SizeVerCursor;
        QTest::newRow("bottom edge") << QPoint(200, 299) << Qt::SizeVerCursor;
        QTest::newRow("top-left") << QPoint(1, 1) << Qt::SizeFDiagCursor;
        QTest::newRow("bottom-right") << QPoint(398, 298) << Qt::SizeFDiagCursor;
        QTest::newRow("top-right") << QPoint(398, 1) << Qt::SizeBDiagCursor;
        QTest::newRow("bottom-left") << QPoint(1, 298) << Qt::SizeBDiagCursor;
        QTest::newRow("client") << QPoint(200, 150) << NoOverride;
        QTest::newRow("8 px in is client") << QPoint(8, 50) << NoOverride;
        QTest::newRow("width-8 is client (narrower right band)") << QPoint(392, 50) << NoOverride;
    }

    void cursorShapes()
    {
        QFETCH(QPoint, pos);
        QFETCH(Qt::CursorShape, shape);

        hover(QPoint(200, 150));
        hover(pos);
        QCOMPARE(overrideShape(), shape);

        // Moving on changes the shape; leaving the band or the window gives the pointer back.
        hover(QPoint(200, 3));
        QCOMPARE(overrideShape(), Qt::SizeVerCursor);
        hover(QPoint(200, 150));
        QCOMPARE(overrideShape(), NoOverride);
        hover(QPoint(3, 150));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(handle(), &leave);
        QCOMPARE(overrideShape(), NoOverride);
    }

    void dragEdges_data()
    {
        QTest::addColumn<QPoint>("pressAt");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("expected");

        QTest::newRow("left out") << QPoint(3, 150) << QPoint(-50, 7) << QRect(50, 100, 450, 300);
        QTest::newRow("left in, over a child") << QPoint(7, 150) << QPoint(40, 0) << QRect(140, 100, 360, 300);
        QTest::newRow("right out") << QPoint(397, 150) << QPoint(30, -9) << QRect(100, 100, 430, 300);
        QTest::newRow("top up") << QPoint(200, 2) << QPoint(5, -20) << QRect(100, 80, 400, 320);
        QTest::newRow("bottom down") << QPoint(200, 297) << QPoint(0, 25) << QRect(100, 100, 400, 325);
        QTest::newRow("top-left in") << QPoint(2, 2) << QPoint(40, 30) << QRect(140, 130, 360, 270);
        QTest::newRow("bottom-right in") << QPoint(398, 298) << QPoint(-100, -50) << QRect(100, 100, 300, 250);
        QTest::newRow("top-right out") << QPoint(398, 1) << QPoint(10, -10) << QRect(100, 90, 410, 310);
        QTest::newRow("bottom-left out") << QPoint(1, 298) << QPoint(-10, 10) << QRect(90, 100, 410, 310);
    }

    // The drag follows the pointer from where it was pressed; the children
    // never see the press or its release.
    void dragEdges()
    {
        QFETCH(QPoint, pressAt);
        QFETCH(QPoint, delta);
        QFETCH(QRect, expected);

        drag(pressAt, delta);
        QCOMPARE(m_window->geometry(), expected);
        QCOMPARE(handle()->geometry(), expected);
        QVERIFY(m_surface->presses.isEmpty());
        QVERIFY(m_surface->releases.isEmpty());
        // The release left the pointer in the band of the same edge.
        QCOMPARE(overrideShape(),
            ResizeHitTest::cursorShape(
                ResizeHitTest::hitTest(local(StartGeometry.topLeft() + pressAt + delta), m_window->size())));
    }

    // The size limits hold with the opposite edges still.
    void dragRespectsSizeLimits()
    {
        m_window->setMinimumSize(200, 150);
        m_window->setMaximumSize(600, 500);

        drag(QPoint(3, 150), QPoint(350, 0));
        QCOMPARE(m_window->geometry(), QRect(300, 100, 200, 300));

        drag(QPoint(199, 150), QPoint(900, 0));
        QCOMPARE(m_window->geometry(), QRect(300, 100, 600, 300));

        drag(QPoint(300, 1), QPoint(0, 400));
        QCOMPARE(m_window->geometry(), QRect(300, 250, 600, 150));

        drag(QPoint(300, 148), QPoint(0, 1000));
        QCOMPARE(m_window->geometry(), QRect(300, 250, 600, 500));
    }

    // Outside the band, and with other buttons, everything reaches the children.
    void pressesOutsideTheBandReachTheChildren()
    {
        QTest::mouseClick(handle(), Qt::LeftButton, {}, QPoint(200, 150));
        QCOMPARE(m_surface->presses, QList<QPoint> { QPoint(200, 150) });
        QCOMPARE(m_surface->releases, QList<QPoint> { QPoint(200, 150) });

        QTest::mouseClick(handle(), Qt::RightButton, {}, QPoint(3, 50));
        QCOMPARE(m_surface->presses.size(), 2);
        QCOMPARE(m_window->geometry(), StartGeometry);

        // A press inside that is dragged across the band stays the child's.
        QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseMove(handle(), QPoint(2, 50));
        QCOMPARE(overrideShape(), NoOverride);
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(2, 50));
        QCOMPARE(m_surface->releases.last(), QPoint(2, 50));
        QCOMPARE(m_window->geometry(), StartGeometry);
    }

    // Neither press of a double click in the band reaches the children, and
    // nothing is left dragging afterwards.
    void doubleClickInTheBand()
    {
        QTest::mouseDClick(handle(), Qt::LeftButton, {}, QPoint(3, 150));
        QVERIFY(!m_filter->isDragging());
        QVERIFY(m_surface->presses.isEmpty());
        QVERIFY(m_surface->releases.isEmpty());
        QCOMPARE(m_window->geometry(), StartGeometry);

        QTest::mouseClick(handle(), Qt::LeftButton, {}, QPoint(200, 150));
        QCOMPARE(m_surface->presses.size(), 1);
        QCOMPARE(m_surface->releases.size(), 1);
    }

    // A tap in the band (press and release where it was, as a touchpad's
    // tap-to-click sends it) resizes nothing, neither then nor as the
    // pointer moves on without a button; it reaches no child either.
    void tapInTheBandResizesNothing_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::newRow("left") << QPoint(3, 150);
        QTest::newRow("right") << QPoint(397, 150);
        QTest::newRow("top") << QPoint(200, 2);
        QTest::newRow("bottom") << QPoint(200, 297);
        QTest::newRow("top-left") << QPoint(2, 2);
        QTest::newRow("bottom-right") << QPoint(398, 298);
    }

    void tapInTheBandResizesNothing()
    {
        QFETCH(QPoint, at);
        QTest::mousePress(handle(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, at);
        QVERIFY(!m_filter->isDragging());
        for (const QPoint &to : { QPoint(-40, -30), QPoint(450, 350), QPoint(200, 150) })
            QTest::mouseMove(handle(), to);
        QVERIFY(!m_filter->isDragging());
        QCOMPARE(m_window->geometry(), StartGeometry);
        QVERIFY(m_surface->presses.isEmpty());
        QVERIFY(m_surface->releases.isEmpty());

        // A move whose button is already up (its release went elsewhere)
        // ends the press as well.
        QTest::mousePress(handle(), Qt::LeftButton, {}, at);
        QMouseEvent move(QEvent::MouseMove, QPointF(200, 150), m_window->mapToGlobal(QPointF(200, 150)), Qt::NoButton,
            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(handle(), &move);
        QVERIFY(!m_filter->isDragging());
        QTest::mouseMove(handle(), QPoint(-40, -30));
        QCOMPARE(m_window->geometry(), StartGeometry);
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(200, 150));
    }

    // A maximised window and a window with a system frame have no band.
    void noBand_data()
    {
        QTest::addColumn<bool>("maximise");
        QTest::newRow("maximised") << true;
        QTest::newRow("framed") << false;
    }

    void noBand()
    {
        QFETCH(bool, maximise);
        if (maximise) {
            m_window->showMaximized();
            QTRY_VERIFY(m_window->geometry() != StartGeometry);
        } else {
            m_window->setWindowFlags(Qt::Window);
            showWindow();
        }
        const QRect before = m_window->geometry();
        hover(QPoint(3, 50));
        QCOMPARE(overrideShape(), NoOverride);
        QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(3, 50));
        QVERIFY(!m_filter->isDragging());
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, QPoint(3, 50));
        QCOMPARE(m_surface->presses.size(), 1);
        QCOMPARE(m_window->geometry(), before);
    }

    // Changing the flags (as the window-flag rule does) keeps the band working.
    void survivesFlagChanges()
    {
        m_window->setWindowFlags(m_window->windowFlags() | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
        showWindow();
        drag(QPoint(397, 150), QPoint(20, 0));
        QCOMPARE(m_window->geometry().size(), QSize(420, 300));
    }

    // Hiding mid-drag ends the drag and gives the pointer back.
    void hidingEndsTheDrag()
    {
        QTest::mousePress(handle(), Qt::LeftButton, {}, QPoint(3, 150));
        QTest::mouseMove(handle(), QPoint(1, 150));
        QVERIFY(m_filter->isDragging());
        QCOMPARE(overrideShape(), Qt::SizeHorCursor);
        m_window->hide();
        QVERIFY(!m_filter->isDragging());
        QCOMPARE(overrideShape(), NoOverride);
    }

    void dyingFilterGivesThePointerBack()
    {
        hover(QPoint(3, 50));
        QCOMPARE(overrideShape(), Qt::SizeHorCursor);
        delete m_filter;
        QCOMPARE(overrideShape(), NoOverride);
        hover(QPoint(3, 60));
        QCOMPARE(overrideShape(), NoOverride);
    }
};

VESK_TEST_MAIN(TestFramelessResizeFilter)
#include "tst_FramelessResizeFilter.moc"
