// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "ui/TimedToolTipFilter.h"

#include <QCursor>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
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

    // Qt's own tip would show after its 700 ms wake-up at the cursor; the
    // timed one replaces it, one second in, centred under the button.
    void showsAfterOneSecondBelowTheButton()
    {
        hover();
        QTest::qWait(800);
        QVERIFY(m_button->underMouse());
        QVERIFY(!QToolTip::isVisible());

        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 1000);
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
        QTest::qWait(500);
        if (cancel == QLatin1String("leave")) {
            QCursor::setPos(Away);
        } else if (cancel == QLatin1String("press")) {
            QTest::mousePress(m_button, Qt::LeftButton, {}, m_button->rect().center());
            QCOMPARE(pressed.size(), 1); // the press still reaches the button
            QTest::mouseRelease(m_button, Qt::LeftButton, {}, m_button->rect().center());
        } else {
            m_button->hide();
        }
        QTest::qWait(1000);
        QVERIFY(!QToolTip::isVisible());

        if (cancel == QLatin1String("hide"))
            return;
        // Entering again starts a fresh full wait.
        QCursor::setPos(Away);
        QTest::qWait(50);
        hover();
        QTest::qWait(800);
        QVERIFY(!QToolTip::isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 1000);
        QCOMPARE(QToolTip::text(), m_button->toolTip());
    }

    void nothingForEmptyTipOrDestroyedWidget()
    {
        m_button->setToolTip(QString());
        hover();
        QTest::qWait(1400);
        QVERIFY(!QToolTip::isVisible());

        auto *other = new QPushButton(QStringLiteral("Other"), m_window.get());
        other->setGeometry(200, 60, 80, 30);
        other->setToolTip(QStringLiteral("Short-lived"));
        TimedToolTipFilter::install(other);
        other->show();
        QPointer<TimedToolTipFilter> filter = other->findChild<TimedToolTipFilter *>();
        QCursor::setPos(other->mapToGlobal(other->rect().center()));
        QTest::qWait(300);
        QVERIFY(other->underMouse());
        delete other;
        QVERIFY(filter.isNull());
        QTest::qWait(1000);
        QVERIFY(!QToolTip::isVisible());
    }
};

VESK_TEST_MAIN(TestTimedToolTipFilter)
#include "tst_TimedToolTipFilter.moc"
