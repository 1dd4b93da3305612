// SPDX-License-Identifier: MIT
#include "OverlayProbe.h"
#include "VeskTest.h"

#include "ui/ShortcutNotification.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>

using OverlayProbe::Canvas;

class TestShortcutNotification : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Canvas> m_canvas;
    ShortcutNotification *m_toast = nullptr;

    qreal opacity() const { return OverlayProbe::opacity(m_toast); }
    QTimer *hideTimer() const { return OverlayProbe::hideTimer(m_toast); }

    void verifyPlacement()
    {
        QCOMPARE(m_toast->x(), (m_canvas->width() - m_toast->width()) / 2);
        QCOMPARE(m_toast->y(), m_canvas->height() - m_toast->height() - 50);
    }

private Q_SLOTS:
    void init()
    {
        m_canvas = std::make_unique<Canvas>();
        m_canvas->resize(801, 600);
        m_toast = new ShortcutNotification(m_canvas.get());
        m_canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_canvas.get()));
    }

    void cleanup() { m_canvas.reset(); }

    void startsHiddenAndShowsSizedAndCentred()
    {
        QVERIFY(!m_toast->isVisible());
        QVERIFY(m_toast->testAttribute(Qt::WA_TransparentForMouseEvents));

        m_toast->showMessage(QStringLiteral("Workspace Saved"));
        QVERIFY(m_toast->isVisible());
        QCOMPARE(m_toast->message(), QStringLiteral("Workspace Saved"));
        QCOMPARE(opacity(), 1.0);
        QCOMPARE(m_toast->size(), m_toast->sizeHint());
        auto *label = m_toast->findChild<QLabel *>();
        QVERIFY(label);
        // The label sits inside the 20/10 margins.
        QCOMPARE(label->geometry(), m_toast->rect().adjusted(20, 10, -20, -10));
        verifyPlacement();

        // A longer text grows the toast and re-centres it.
        const int shortWidth = m_toast->width();
        m_toast->showMessage(QStringLiteral("Exported 12 images to the chosen folder"));
        QVERIFY(m_toast->width() > shortWidth);
        verifyPlacement();
    }

    void followsParentResize()
    {
        m_toast->showMessage(QStringLiteral("Exported 3 images"));
        m_canvas->resize(500, 333);
        m_toast->updatePosition();
        verifyPlacement();

        // Hidden toasts are re-placed as well, ready for their next message.
        m_toast->hide();
        m_canvas->resize(1200, 900);
        m_toast->updatePosition();
        verifyPlacement();

        ShortcutNotification orphan;
        orphan.updatePosition();
        orphan.showMessage(QStringLiteral("No parent"));
        QCOMPARE(orphan.pos(), QPoint(0, 0));
    }

    // 2500 ms shown (the hide timer, fired here), then a 300 ms fade in
    // real time, then hidden.
    void showsThenFadesAndHides()
    {
        m_toast->showMessage(QStringLiteral("Workspace Saved"));
        QTimer *timer = hideTimer();
        QVERIFY(timer && timer->isActive() && timer->isSingleShot());
        QCOMPARE(timer->interval(), ShortcutNotification::ShowMs);
        QVERIFY(m_toast->isVisible());
        QCOMPARE(opacity(), 1.0);
        auto *fade = m_toast->findChild<QPropertyAnimation *>();
        QCOMPARE(fade->duration(), ShortcutNotification::FadeMs);
        QCOMPARE(fade->state(), QAbstractAnimation::Stopped);

        // Painted first: the first paint starts the period again.
        m_toast->repaint();
        timer->start(0);
        QTRY_VERIFY(opacity() < 1.0);
        QVERIFY(m_toast->isVisible());
        QTRY_VERIFY(!m_toast->isVisible());
    }

    void newMessageRestartsThePeriod()
    {
        m_toast->showMessage(QStringLiteral("First"));
        QTimer *timer = hideTimer();
        // The first period, made a day long here, gives way to a fresh one.
        timer->start(24 * 60 * 60 * 1000);
        m_toast->showMessage(QStringLiteral("Second"));
        QCOMPARE(m_toast->message(), QStringLiteral("Second"));
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), ShortcutNotification::ShowMs);
        QVERIFY(m_toast->isVisible());
        QCOMPARE(opacity(), 1.0);
    }

    // The period starts again when the message is first painted (a first
    // frame of a huge board can outlast it), and only then.
    void periodCountsFromTheFirstPaint()
    {
        m_toast->showMessage(QStringLiteral("This board was cut short"));
        QTimer *timer = hideTimer();
        QVERIFY(timer->isActive());
        // As if the period ran out while the window was still busy drawing.
        timer->stop();
        m_toast->repaint();
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), ShortcutNotification::ShowMs);
        timer->stop();
        m_toast->repaint();
        QVERIFY(!timer->isActive());
    }

    // Driven: the hide timer is fired early; the fade then runs in real time.
    void messageDuringFadeStopsIt()
    {
        for (int round = 0; round < 3; ++round) {
            m_toast->showMessage(QStringLiteral("Round %1").arg(round));
            QTimer *timer = hideTimer();
            QVERIFY(timer && timer->isActive() && timer->isSingleShot());
            QCOMPARE(timer->interval(), 2500);
            // Painted first: the first paint starts the period again.
            m_toast->repaint();
            timer->start(0);
            QTRY_VERIFY(opacity() < 1.0);

            m_toast->showMessage(QStringLiteral("Again %1").arg(round));
            QCOMPARE(opacity(), 1.0);
            auto *fade = m_toast->findChild<QPropertyAnimation *>();
            QVERIFY(fade);
            QCOMPARE(fade->state(), QAbstractAnimation::Stopped);
            // Stopped, the fade never finishes, so nothing hides the toast.
            QVERIFY(m_toast->isVisible());
            QCOMPARE(opacity(), 1.0);

            // Painted first: the first paint starts the period again.
            m_toast->repaint();
            hideTimer()->start(0);
            QTRY_VERIFY(!m_toast->isVisible());
        }
    }

    void clicksReachTheCanvas()
    {
        m_toast->showMessage(QStringLiteral("Workspace Saved"));
        const QPoint centre = m_toast->geometry().center();
        QTest::mouseClick(m_canvas.get(), Qt::LeftButton, {}, centre);
        QCOMPARE(m_canvas->presses, QList<QPoint> { centre });
    }

    void paintsDarkRoundedBackground()
    {
        m_toast->showMessage(QStringLiteral("Workspace Saved"));
        QImage image(m_toast->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        m_toast->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0); // rounded corner
        // Inside the left margin: the background alone, no text.
        const QColor fill = image.pixelColor(5, image.height() / 2);
        QCOMPARE(fill.alpha(), 220);
        QVERIFY(qAbs(fill.red() - 40) <= 1 && qAbs(fill.green() - 40) <= 1 && qAbs(fill.blue() - 40) <= 1);
    }
};

VESK_TEST_MAIN(TestShortcutNotification)
#include "tst_ShortcutNotification.moc"
