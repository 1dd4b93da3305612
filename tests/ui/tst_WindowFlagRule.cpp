// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "ui/WindowFlagRule.h"

#include <QWidget>

// Checks WindowFlagRule twice: the pure evaluate, row by row from a table, and apply on real
// QWidget windows, where visibility and contents margins can be seen as well.
class TestWindowFlagRule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the window's flags and translucency now, then the glass and pin settings,
    // then the flags, translucency and changed result evaluate must return. Read across the rows,
    // glass or pin yields onTop, translucency follows glass alone, and changed is true only where
    // flags or translucency differ from the current ones.
    void evaluate_data()
    {
        QTest::addColumn<Qt::WindowFlags>("current");
        QTest::addColumn<bool>("currentTranslucent");
        QTest::addColumn<bool>("glass");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<Qt::WindowFlags>("flags");
        QTest::addColumn<bool>("translucent");
        QTest::addColumn<bool>("changed");

        // Each expected result carries NoDropShadowWindowHint, so a window whose flags lack it, as
        // in "first styling" or "from a framed window", is reported changed even when the on-top
        // hint is already right.
        const Qt::WindowFlags window = Qt::Window;
        const Qt::WindowFlags frameless = Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
        const Qt::WindowFlags onTop = frameless | Qt::WindowStaysOnTopHint;

        // As the constructor leaves it: frameless, translucent, on top, no shadow hint yet.
        QTest::newRow("first styling, opaque theme, pinned")
            << (Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) << true << false << true << onTop
            << false << true;
        QTest::newRow("settled, pinned") << onTop << false << false << true << onTop << false << false;
        QTest::newRow("settled, unpinned") << frameless << false << false << false << frameless << false << false;
        QTest::newRow("pin released") << onTop << false << false << false << frameless << false << true;
        QTest::newRow("pinned again") << frameless << false << false << true << onTop << false << true;
        // Glass implies on top even without the pin, and translucency.
        QTest::newRow("entering glass") << frameless << false << true << false << onTop << true << true;
        QTest::newRow("glass, settled") << onTop << true << true << false << onTop << true << false;
        // Glass keeps the window on top without the pin, so releasing the pin here changes
        // nothing.
        QTest::newRow("glass, pin released") << onTop << true << true << false << onTop << true << false;
        QTest::newRow("glass lost its on-top flag") << frameless << true << true << false << onTop << true << true;
        QTest::newRow("leaving glass, pinned") << onTop << true << false << true << onTop << false << true;
        QTest::newRow("leaving glass, unpinned") << onTop << true << false << false << frameless << false << true;
        QTest::newRow("from a framed window") << window << false << false << false << frameless << false << true;
        // Other flags, mouse transparency among them, pass through untouched.
        QTest::newRow("mouse transparency kept") << (onTop | Qt::WindowTransparentForInput) << false << false << true
                                                 << (onTop | Qt::WindowTransparentForInput) << false << false;
        // Only the on-top hint goes; the input-transparency flag stays beside the frameless flags,
        // and changed is true.
        QTest::newRow("mouse transparency kept while unpinning")
            << (onTop | Qt::WindowTransparentForInput) << false << false << false
            << (frameless | Qt::WindowTransparentForInput) << false << true;
    }

    void evaluate()
    {
        QFETCH(Qt::WindowFlags, current);
        QFETCH(bool, currentTranslucent);
        QFETCH(bool, glass);
        QFETCH(bool, pinned);
        QFETCH(Qt::WindowFlags, flags);
        QFETCH(bool, translucent);
        QFETCH(bool, changed);

        // evaluate takes flags and booleans rather than a widget, so the whole table runs without
        // showing a window.
        const WindowFlagRule::Outcome outcome = WindowFlagRule::evaluate(current, currentTranslucent, glass, pinned);
        QCOMPARE(outcome.flags, flags);
        QCOMPARE(outcome.translucent, translucent);
        QCOMPARE(outcome.changed, changed);
    }

    // On a real window: a change re-shows a visible one (changing flags hides
    // it); a hidden window stays hidden.
    void applyToAWindow()
    {
        QWidget window;
        window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        window.setAttribute(Qt::WA_TranslucentBackground, true);
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Starting from frameless, on top and translucent, pin without glass adds the shadow hint
        // and drops translucency. apply reports the change, and the window is visible again even
        // though setting flags hides it.
        QVERIFY(WindowFlagRule::apply(&window, /*glass*/ false, /*pinned*/ true));
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowFlags(),
            Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint | Qt::WindowStaysOnTopHint);
        QVERIFY(!window.testAttribute(Qt::WA_TranslucentBackground));
        // apply leaves a one-pixel margin on each side.
        QCOMPARE(window.contentsMargins(), QMargins(1, 1, 1, 1));

        QVERIFY(WindowFlagRule::apply(&window, /*glass*/ true, /*pinned*/ false));
        QVERIFY(window.isVisible());
        QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));

        window.hide();
        window.setContentsMargins(0, 0, 0, 0);
        // Nothing differs this time, so apply returns false, yet the margins cleared just above
        // come back to 1: apply sets them even when flags stay as they are.
        QVERIFY(!WindowFlagRule::apply(&window, /*glass*/ true, /*pinned*/ false));
        QVERIFY(!window.isVisible());
        QCOMPARE(window.contentsMargins(), QMargins(1, 1, 1, 1));

        // A change on a hidden window does not show it: its owner decides.
        QVERIFY(WindowFlagRule::apply(&window, /*glass*/ false, /*pinned*/ false));
        QVERIFY(!window.isVisible());
        QVERIFY(!window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        // Nor does it show a window that was never shown.
        QWidget fresh;
        // A framed default widget needs the frameless flags, so apply reports a change, but the
        // never-shown widget stays hidden.
        QVERIFY(WindowFlagRule::apply(&fresh, /*glass*/ false, /*pinned*/ false));
        QVERIFY(fresh.isHidden());

        // A null window is refused with false.
        QVERIFY(!WindowFlagRule::apply(nullptr, true, true));
    }
};

VESK_TEST_MAIN(TestWindowFlagRule)
#include "tst_WindowFlagRule.moc"
