// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "items/MeasurePause.h"
#include "items/NoteMeasure.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// Tells what it was told when a posted event reaches it.
class Listener : public QObject
{
public:
    // Keeps the callback to run when a QEvent::User reaches this object; the test's callback
    // captures a local flag by reference, so the listener must not outlive that flag.
    explicit Listener(std::function<void()> heard)
        : m_heard(std::move(heard))
    {
    }

protected:
    bool event(QEvent *event) override
    {
        // Every other event type goes to the base handler, so only the test's posted User event
        // runs the callback.
        if (event->type() != QEvent::User)
            return QObject::event(event);
        m_heard();
        return true;
    }

private:
    std::function<void()> m_heard;
};

// Builds one event for each kind named in the data table; an unknown kind, such as "repaint",
// falls through to a plain UpdateRequest event. Only "drop" uses mime, and the drop event keeps
// the pointer, so the mime data must outlive the returned event.
std::unique_ptr<QEvent> inputOf(const QString &kind, QMimeData *mime)
{
    const QPointF at(5, 5);
    if (kind == QLatin1String("key"))
        return std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("a"));
    if (kind == QLatin1String("shortcut"))
        return std::make_unique<QKeyEvent>(QEvent::ShortcutOverride, Qt::Key_A, Qt::ControlModifier);
    if (kind == QLatin1String("key release"))
        return std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    if (kind == QLatin1String("press"))
        return std::make_unique<QMouseEvent>(
            QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    if (kind == QLatin1String("double click"))
        return std::make_unique<QMouseEvent>(
            QEvent::MouseButtonDblClick, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // A move with the left button held is a drag; "pointer passing" below is the same move with no
    // button held.
    if (kind == QLatin1String("drag"))
        return std::make_unique<QMouseEvent>(QEvent::MouseMove, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    if (kind == QLatin1String("pointer passing"))
        return std::make_unique<QMouseEvent>(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // One wheel notch: an angle delta of 120 eighths of a degree, which is 15 degrees.
    if (kind == QLatin1String("wheel"))
        return std::make_unique<QWheelEvent>(
            at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    if (kind == QLatin1String("drop"))
        return std::make_unique<QDropEvent>(at, Qt::CopyAction, mime, Qt::NoButton, Qt::NoModifier);
    return std::make_unique<QEvent>(QEvent::UpdateRequest);
}

} // namespace

class TestMeasurePause : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Installed once, before any row runs, so every row shares the same pause.
    void initTestCase() { MeasurePause::install(); }

    // Press, shortcut, click, double click, drag, wheel and drop rows expect a pause; a bare move,
    // a key release and a repaint do not.
    void inputHoldsTheMeasuringUntilItIsAnswered_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("pauses");
        QTest::newRow("a key") << QStringLiteral("key") << true;
        QTest::newRow("a shortcut's key") << QStringLiteral("shortcut") << true;
        QTest::newRow("a press") << QStringLiteral("press") << true;
        QTest::newRow("a double click") << QStringLiteral("double click") << true;
        QTest::newRow("a drag") << QStringLiteral("drag") << true;
        QTest::newRow("a wheel turn") << QStringLiteral("wheel") << true;
        QTest::newRow("a drop") << QStringLiteral("drop") << true;
        QTest::newRow("the pointer passing by") << QStringLiteral("pointer passing") << false;
        QTest::newRow("a key let go") << QStringLiteral("key release") << false;
        QTest::newRow("a repaint") << QStringLiteral("repaint") << false;
    }

    // From an input event until what its answer posted (its layout, its
    // frame) has been delivered, no note is measured; then the notes
    // queued meanwhile are.
    void inputHoldsTheMeasuringUntilItIsAnswered()
    {
        QFETCH(QString, kind);
        QFETCH(bool, pauses);
        // The pause is shared across rows, so this waits for one left by an earlier row to clear.
        QTRY_VERIFY(!MeasurePause::isPaused());
        // Whatever the event is for: the pause hears it before its receiver.
        QObject target;
        QMimeData mime;
        mime.setText(QStringLiteral("dropped"));
        // Declared after mime, so the event is destroyed before the mime data it points at.
        const std::unique_ptr<QEvent> input = inputOf(kind, &mime);
        QCoreApplication::sendEvent(&target, input.get());
        QCOMPARE(MeasurePause::isPaused(), pauses);

        // The answer posts an event of its own, and a note comes to be measured.
        bool pausedWhenPostedArrived = false;
        Listener answer([&pausedWhenPostedArrived] { pausedWhenPostedArrived = MeasurePause::isPaused(); });
        // Posted after the input was sent, so it is queued behind whatever the input's answer
        // posts; the listener records whether the pause still held on arrival.
        QCoreApplication::postEvent(&answer, new QEvent(QEvent::User));
        auto measured = std::make_shared<std::atomic<bool>>(false);
        // Shared ownership keeps the flag alive even if the task runs after this scope ends.
        NoteMeasure::runAway([measured] { *measured = true; });
        // While paused the note must not be measured yet; without a pause this row makes no claim
        // about timing.
        if (pauses)
            QVERIFY(!*measured);
        // QTRY_VERIFY spins the event loop, which delivers the posted event and lifts the pause,
        // until the note has been measured.
        QTRY_VERIFY(*measured);
        QCOMPARE(pausedWhenPostedArrived, pauses);
        QVERIFY(!MeasurePause::isPaused());
    }

    // Once let go for good (the application ends), nothing waits, whatever
    // input comes.
    void releasedLetsEveryWaitGo()
    {
        QTRY_VERIFY(!MeasurePause::isPaused());
        QObject target;
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(&target, &key);
        // A key press with text pauses, as in the table above.
        QVERIFY(MeasurePause::isPaused());
        MeasurePause::release();
        QVERIFY(!MeasurePause::isPaused());
        // Within this call: nothing runs the event loop meanwhile.
        MeasurePause::waitForTurn();
        QCoreApplication::sendEvent(&target, &key);
        // After release, new input no longer starts a pause.
        QVERIFY(!MeasurePause::isPaused());
    }
};

VESK_TEST_MAIN(TestMeasurePause)
#include "tst_MeasurePause.moc"
