// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "ui/TimedToolTipFilter.h"

#include <QCursor>
#include <QHelpEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolTip>

namespace {

QWidget *visibleTipLabel()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->inherits("QTipLabel") && window->isVisible())
            return window;
    }
    return nullptr;
}

} // namespace

// Hover tips on real buttons in an active offscreen window; the pointer is
// moved with QCursor::setPos, which gives real enter and leave events.
class TestTimedToolTipFilter : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_window;
    QPushButton *m_button = nullptr;

    static constexpr QPoint Away { 20, 20 };

    void hover() { QCursor::setPos(m_button->mapToGlobal(m_button->rect().center())); }

    // The filter's one-second wait on a button. Tests make it a day long and
    // run it out themselves, so that no tip shows because a busy machine
    // was slow between two steps.
    static QTimer *delayTimer(QWidget *button)
    {
        auto *filter = button->findChild<TimedToolTipFilter *>(QString(), Qt::FindDirectChildrenOnly);
        return filter ? filter->findChild<QTimer *>() : nullptr;
    }
    static constexpr int HeldMs = 24 * 60 * 60 * 1000;

    // Runs the wait out now, as if the second had passed.
    static void runOut(QTimer *timer)
    {
        QVERIFY(timer->isActive());
        timer->start(0);
        QTRY_VERIFY(!timer->isActive());
        timer->setInterval(HeldMs);
    }

private Q_SLOTS:
    void init()
    {
        QCursor::setPos(Away);
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());

        m_window = std::make_unique<QWidget>();
        m_window->setGeometry(100, 100, 400, 300);
        m_button = new QPushButton(QStringLiteral("Go"), m_window.get());
        m_button->setGeometry(50, 60, 80, 30);
        m_button->setToolTip(QStringLiteral("Run the thing"));
        TimedToolTipFilter::install(m_button);
        QCOMPARE(delayTimer(m_button)->interval(), TimedToolTipFilter::DelayMs);
        delayTimer(m_button)->setInterval(HeldMs);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QVERIFY(m_window->isActiveWindow());
    }

    void cleanup()
    {
        m_window.reset();
        QCursor::setPos(Away);
    }

    void installOwnsFilterAndIgnoresNull()
    {
        TimedToolTipFilter::install(nullptr);
        const auto filters = m_button->findChildren<TimedToolTipFilter *>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(filters.size(), 1);
        QPointer<TimedToolTipFilter> filter = filters.first();
        delete m_button;
        QVERIFY(filter.isNull());
    }

    // Qt's own tip (asked for by a tool tip event after its 700 ms wake-up)
    // shows nothing; the timed one replaces it, one second in, centred
    // under the button.
    void showsAfterOneSecondBelowTheButton()
    {
        hover();
        QTRY_VERIFY(delayTimer(m_button)->isActive());
        QVERIFY(m_button->underMouse());
        QVERIFY(delayTimer(m_button)->isSingleShot());
        QHelpEvent own(QEvent::ToolTip, m_button->rect().center(), QCursor::pos());
        QVERIFY(QApplication::sendEvent(m_button, &own)); // swallowed
        QVERIFY(!QToolTip::isVisible());

        runOut(delayTimer(m_button));
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), m_button->toolTip());
        QWidget *tip = visibleTipLabel();
        QVERIFY(tip);
        const QPoint shownAt = tip->pos();

        // Qt offsets a tip from its anchor by its own rule; asking it to place
        // the same text at the expected anchor must land on the same spot.
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        const QPoint anchor = m_button->mapToGlobal(QPoint(80 / 2, 30 + 5));
        QToolTip::showText(anchor, m_button->toolTip(), m_button);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(visibleTipLabel()->pos(), shownAt);
    }

    void cancelledWhileWaiting_data()
    {
        QTest::addColumn<QString>("cancel");
        QTest::newRow("leave") << QStringLiteral("leave");
        QTest::newRow("press") << QStringLiteral("press");
        QTest::newRow("hide") << QStringLiteral("hide");
    }

    void cancelledWhileWaiting()
    {
        QFETCH(QString, cancel);
        QSignalSpy pressed(m_button, &QPushButton::pressed);

        hover();
        QTRY_VERIFY(delayTimer(m_button)->isActive());
        if (cancel == QLatin1String("leave")) {
            QCursor::setPos(Away);
        } else if (cancel == QLatin1String("press")) {
            QTest::mousePress(m_button, Qt::LeftButton, {}, m_button->rect().center());
            QCOMPARE(pressed.size(), 1); // the press still reaches the button
            QTest::mouseRelease(m_button, Qt::LeftButton, {}, m_button->rect().center());
        } else {
            m_button->hide();
        }
        QTRY_VERIFY(!delayTimer(m_button)->isActive());
        QVERIFY(!QToolTip::isVisible());

        if (cancel == QLatin1String("hide"))
            return;
        // Entering again starts a fresh full wait.
        QCursor::setPos(Away);
        QTRY_VERIFY(!m_button->underMouse());
        hover();
        QTRY_VERIFY(delayTimer(m_button)->isActive());
        QVERIFY(delayTimer(m_button)->remainingTime() > HeldMs / 2);
        QVERIFY(!QToolTip::isVisible());
        runOut(delayTimer(m_button));
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), m_button->toolTip());
    }

    void nothingForEmptyTipOrDestroyedWidget()
    {
        m_button->setToolTip(QString());
        hover();
        QTRY_VERIFY(delayTimer(m_button)->isActive());
        runOut(delayTimer(m_button));
        QCoreApplication::processEvents();
        QVERIFY(!QToolTip::isVisible());

        auto *other = new QPushButton(QStringLiteral("Other"), m_window.get());
        other->setGeometry(200, 60, 80, 30);
        other->setToolTip(QStringLiteral("Short-lived"));
        TimedToolTipFilter::install(other);
        delayTimer(other)->setInterval(HeldMs);
        other->show();
        QPointer<TimedToolTipFilter> filter = other->findChild<TimedToolTipFilter *>();
        QPointer<QTimer> wait = delayTimer(other);
        QCursor::setPos(other->mapToGlobal(other->rect().center()));
        QTRY_VERIFY(wait->isActive());
        QVERIFY(other->underMouse());
        // The filter and its wait go with the button: nothing is left to show a tip.
        delete other;
        QVERIFY(filter.isNull());
        QVERIFY(wait.isNull());
        QVERIFY(!QToolTip::isVisible());
    }
};

VESK_TEST_MAIN(TestTimedToolTipFilter)
#include "tst_TimedToolTipFilter.moc"
