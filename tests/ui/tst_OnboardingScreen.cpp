// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "ui/OnboardingScreen.h"
#include "ui/TimedToolTipFilter.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QUrl>
#include <QWheelEvent>

namespace {

// Stands in for the view's viewport under the screen: records what reaches it.
class Viewport : public QWidget
{
public:
    // The type of every mouse and wheel event that reaches this widget, in arrival order; tests
    // compare it with an exact expected sequence, and an empty list means nothing got past the
    // screen.
    QList<QEvent::Type> received;

protected:
    // Each handler only records the event's type, so the press, move, release and wheel overrides
    // below are the only kinds this list can hold.
    void mousePressEvent(QMouseEvent *) override { received.append(QEvent::MouseButtonPress); }
    void mouseMoveEvent(QMouseEvent *) override { received.append(QEvent::MouseMove); }
    void mouseReleaseEvent(QMouseEvent *) override { received.append(QEvent::MouseButtonRelease); }
    void wheelEvent(QWheelEvent *) override { received.append(QEvent::Wheel); }
};

} // namespace

// Receives what the screen asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Every URL handed to open, in order; the help test checks both how many arrived and which
    // came last.
    QList<QUrl> urls;

public Q_SLOTS:
    // QDesktopServices calls the handler slot by the name given to setUrlHandler with a single
    // QUrl argument, so this slot's name and signature must stay as they are.
    void open(const QUrl &url) { urls.append(url); }
};

// Each test gets a fresh viewport and screen from init, and cleanup destroys both, so no test sees
// state left by another.
class TestOnboardingScreen : public QObject
{
    Q_OBJECT

private:
    // Owns the viewport; the screen is created as its child, so resetting this pointer also
    // deletes the screen through Qt's parent ownership. m_screen owns nothing and is left dangling
    // after cleanup until the next init.
    std::unique_ptr<Viewport> m_viewport;
    OnboardingScreen *m_screen = nullptr;

    // Returns the first push button under the screen, searching recursively, whose text equals
    // text exactly, or nullptr when none does; most callers dereference the result without
    // checking it.
    QPushButton *button(const QString &text) const
    {
        const auto buttons = m_screen->findChildren<QPushButton *>();
        for (QPushButton *b : buttons) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

    // With icon true, returns the first label whose text is exactly the icon glyph; with icon
    // false, returns the first label whose text is anything else, in findChildren order. Returns
    // nullptr when no label qualifies.
    QLabel *label(bool icon) const
    {
        const auto labels = m_screen->findChildren<QLabel *>();
        for (QLabel *l : labels) {
            if ((l->text() == QStringLiteral("\U0001F5BC")) == icon)
                return l;
        }
        return nullptr;
    }

    // Builds the exact stylesheet the icon label is expected to carry. The tests compare
    // stylesheets as whole strings, so spacing and property order matter: iconStyle("a", "b", "c")
    // gives "border: 2px dashed a;border-radius: 15px;background: b;font-size: 48px; color: c;".
    static QString iconStyle(const char *border, const char *background, const char *glyph)
    {
        return QStringLiteral("border: 2px dashed %1;border-radius: 15px;background: %2;font-size: 48px; color: %3;")
            .arg(QLatin1String(border), QLatin1String(background), QLatin1String(glyph));
    }

    // Exact stylesheet expected on the text label, with only the colour varying between looks.
    static QString textStyle(const char *color)
    {
        return QStringLiteral("color: %1; font-size: 18px; font-weight: 300;").arg(QLatin1String(color));
    }

    // Exact stylesheet expected on the Help button: one rule for its normal colour and one for its
    // hover colour. The doubled spaces are part of the string being compared.
    static QString helpStyle(const char *color, const char *hover)
    {
        return QStringLiteral("QPushButton {  background: transparent;  color: %1;  border: none;  "
                              "text-decoration: underline;  font-size: 12px;}QPushButton:hover {  color: %2;}")
            .arg(QLatin1String(color), QLatin1String(hover));
    }

private Q_SLOTS:
    // The screen is made a child of the viewport and sized to its whole rect; waiting for exposure
    // lets the layout run and lets mouse events sent to the window arrive.
    void init()
    {
        m_viewport = std::make_unique<Viewport>();
        m_viewport->resize(800, 600);
        m_screen = new OnboardingScreen(m_viewport.get());
        // Every resize in these tests is followed by this same call, so the screen always covers
        // the viewport from (0, 0).
        m_screen->setGeometry(m_viewport->rect());
        m_viewport->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_viewport.get()));
    }

    // Destroys the viewport, and the screen with it.
    void cleanup() { m_viewport.reset(); }

    void builtWithItsTextsSizesAndTips()
    {
        // A new screen starts on theme 0, which the themes test treats as the dark look.
        QCOMPARE(m_screen->theme(), 0);
        QVERIFY(m_screen->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(m_screen->testAttribute(Qt::WA_NoSystemBackground));
        QVERIFY(m_screen->hasMouseTracking());
        QVERIFY(!m_screen->acceptDrops()); // drops go on to the viewport

        QLabel *icon = label(true);
        QLabel *text = label(false);
        QVERIFY(icon && text);
        // 120 x 120 is the full size at an 800 x 600 viewport; shortBoardKeepsTheColumnApart shows
        // it shrinking on shorter boards.
        QCOMPARE(icon->size(), QSize(120, 120));
        QCOMPARE(text->text(), QStringLiteral("Drag and drop images here\nor"));
        QVERIFY(icon->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(text->testAttribute(Qt::WA_TransparentForMouseEvents));

        // One row per button: its text, its fixed size and its tooltip, where an empty tip means
        // the button has none.
        struct Expected
        {
            const char *text;
            QSize size;
            const char *tip;
        };
        const Expected expected[] = {
            { "Browse", QSize(140, 45), "Open file browser to import images" },
            { "Recent", QSize(140, 45), "View recently opened sessions" },
            { "Help", QSize(140, 25), "" },
        };
        // Help has an empty tip, so the filter check in this loop expects no TimedToolTipFilter on
        // it, while Browse and Recent must each have one.
        for (const Expected &e : expected) {
            QPushButton *b = button(QLatin1String(e.text));
            QVERIFY2(b, e.text);
            QCOMPARE(b->size(), e.size);
            QCOMPARE(b->toolTip(), QLatin1String(e.tip));
            QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
            // Tips with text come through the timed filter.
            QCOMPARE(b->findChild<TimedToolTipFilter *>() != nullptr, *e.tip != '\0');
        }
    }

    // At 800 x 600 the horizontal centre is 400. The 1 px tolerance absorbs QRect rounding: a
    // 120-wide label at left 340 has right 459 and centre().x() (340 + 459) / 2 = 399.
    void contentIsCentredAsOneColumn()
    {
        const QRect icon = label(true)->geometry();
        const QRect text = label(false)->geometry();
        const QRect browse = button(QStringLiteral("Browse"))->geometry();
        const QRect recent = button(QStringLiteral("Recent"))->geometry();
        const QRect help = button(QStringLiteral("Help"))->geometry();

        QVERIFY(qAbs(icon.center().x() - 400) <= 1);
        QVERIFY(qAbs(text.center().x() - 400) <= 1);
        QVERIFY(qAbs(help.center().x() - 400) <= 1);
        QCOMPARE(recent.top(), browse.top());
        // QRect::right() is left + width - 1, so this is the gap in pixels: Browse at left 250 and
        // 140 wide has right 389, and Recent at left 400 gives 400 - 389 - 1 = 10.
        QCOMPARE(recent.left() - browse.right() - 1, 10);
        // The midpoint of the Browse-Recent pair must sit on the centre line, which holds the two
        // buttons together as a single centred row.
        QVERIFY(qAbs((browse.left() + recent.right()) / 2 - 400) <= 1);

        // 20 px between the rows, and the column centred vertically.
        QCOMPARE(text.top() - icon.bottom() - 1, 20);
        // Between the text and the buttons the gap only has to be at least 20, not exactly 20 as
        // it is between the other rows.
        QVERIFY(browse.top() - text.bottom() - 1 >= 20);
        QCOMPARE(help.top() - browse.bottom() - 1, 20);
        // Space above the icon must equal space below Help: with icon.top() at 100 and
        // help.bottom() at 499, 600 - 499 - 1 = 100.
        QVERIFY(qAbs(icon.top() - (600 - help.bottom() - 1)) <= 1);

        // It follows the viewport's size.
        m_viewport->resize(1000, 700);
        m_screen->setGeometry(m_viewport->rect());
        // QTRY_VERIFY keeps processing events until the new geometry has been laid out; 500 is the
        // centre of the 1000-wide viewport.
        QTRY_VERIFY(qAbs(label(true)->geometry().center().x() - 500) <= 1);
    }

    // A short board (a small screen at 200%): the drop square shrinks as the
    // board does, then goes, so that it never lies over the text or the
    // buttons, which keep their sizes. Nothing of the column overlaps at
    // any height.
    void shortBoardKeepsTheColumnApart()
    {
        QLabel *icon = label(true);
        QLabel *text = label(false);
        const QList<QWidget *> column { icon, text, button(QStringLiteral("Browse")), button(QStringLiteral("Recent")),
            button(QStringLiteral("Help")) };
        // Starting at the full side means each height may only keep or shrink the square. Since a
        // hidden square counts as 0, once it goes it cannot come back while the heights keep
        // falling.
        int lastSide = OnboardingScreen::IconSide;
        // The heights only fall, so the check on lastSide compares each size with the one shown at
        // the next taller height.
        for (const int height : { 600, 400, 340, 300, 270, 250, 220, 180, 150 }) {
            m_viewport->resize(800, height);
            m_screen->setGeometry(m_viewport->rect());
            // A hidden square counts as side 0.
            const int side = icon->isHidden() ? 0 : icon->width();
            if (height == 600)
                QCOMPARE(icon->size(), QSize(120, 120));
            // A square that is shown stays square and never drops below MinimumIconSide; below
            // that it must be hidden instead.
            QVERIFY(side == 0 || (side >= OnboardingScreen::MinimumIconSide && icon->height() == side));
            QVERIFY(side <= lastSide);
            lastSide = side;
            QCOMPARE(button(QStringLiteral("Browse"))->size(), QSize(140, 45));
            QCOMPARE(button(QStringLiteral("Help"))->size(), QSize(140, 25));
            for (QWidget *one : column) {
                for (QWidget *other : column) {
                    // Comparing the pointers visits each unordered pair once and skips a widget's
                    // pair with itself; hidden widgets are left out because their stale geometry
                    // may overlap the others.
                    if (one < other && !one->isHidden() && !other->isHidden())
                        QVERIFY2(!one->geometry().intersects(other->geometry()),
                            qPrintable(QStringLiteral("%1 lies over %2 at a height of %3")
                                           .arg(QLatin1String(one->metaObject()->className()),
                                               QLatin1String(other->metaObject()->className()))
                                           .arg(height)));
                }
            }
        }
        // At the shortest height, 150, the square must be gone.
        QVERIFY(icon->isHidden());
        // Tall again, the square is back whole.
        m_viewport->resize(800, 600);
        m_screen->setGeometry(m_viewport->rect());
        // Growing back to 600 must show the square again at its full 120 x 120 side, not at a size
        // left over from a shorter height.
        QVERIFY(!icon->isHidden());
        QCOMPARE(icon->size(), QSize(120, 120));
    }

    // Each row gives a theme number and the three stylesheets expected after setTheme. The values
    // 7 and -1 are expected to give the same styles as the dark theme 0.
    void themes_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("help");
        const QString darkIcon
            = iconStyle("rgba(255, 255, 255, 40)", "rgba(255, 255, 255, 5)", "rgba(255, 255, 255, 30)");
        const QString darkText = textStyle("rgba(255, 255, 255, 80)");
        const QString darkHelp = helpStyle("rgba(255, 255, 255, 40)", "rgba(255, 255, 255, 80)");
        QTest::newRow("dark") << 0 << darkIcon << darkText << darkHelp;
        QTest::newRow("light") << 1
                               << iconStyle(
                                      "rgba(100, 100, 100, 60)", "rgba(240, 240, 240, 20)", "rgba(50, 50, 50, 80)")
                               << textStyle("rgba(60, 60, 60, 180)")
                               << helpStyle("rgba(100, 100, 100, 100)", "rgba(50, 50, 50, 200)");
        QTest::newRow("glass") << 2
                               << iconStyle(
                                      "rgba(255, 255, 255, 60)", "rgba(255, 255, 255, 5)", "rgba(255, 255, 255, 50)")
                               << textStyle("rgba(255, 255, 255, 120)")
                               << helpStyle("rgba(255, 255, 255, 40)", "rgba(255, 255, 255, 80)");
        QTest::newRow("unknown is dark") << 7 << darkIcon << darkText << darkHelp;
        QTest::newRow("negative is dark") << -1 << darkIcon << darkText << darkHelp;
    }

    // Only the icon, text and Help styles depend on the theme. Browse and Recent must keep
    // whatever stylesheet they had at construction.
    void themes()
    {
        QFETCH(int, theme);
        QFETCH(QString, icon);
        QFETCH(QString, text);
        QFETCH(QString, help);

        // The construction look is the dark one.
        if (theme == 0) {
            QCOMPARE(label(true)->styleSheet(), icon);
            QCOMPARE(label(false)->styleSheet(), text);
            QCOMPARE(button(QStringLiteral("Help"))->styleSheet(), help);
        }
        // Captured before any switch, so the comparisons at the end can show these two buttons are
        // unaffected by the theme.
        const QString browse = button(QStringLiteral("Browse"))->styleSheet();
        const QString recent = button(QStringLiteral("Recent"))->styleSheet();

        // Switching to a different value first means the next call really has to restore the
        // styles, rather than returning early on an unchanged theme.
        m_screen->setTheme(theme == 0 ? 1 : 0); // from some other look
        m_screen->setTheme(theme);
        // theme() must report the stored number as given, including 7 and -1, even though those
        // values get the dark styles.
        QCOMPARE(m_screen->theme(), theme);
        QCOMPARE(label(true)->styleSheet(), icon);
        QCOMPARE(label(false)->styleSheet(), text);
        QCOMPARE(button(QStringLiteral("Help"))->styleSheet(), help);
        QCOMPARE(button(QStringLiteral("Browse"))->styleSheet(), browse);
        QCOMPARE(button(QStringLiteral("Recent"))->styleSheet(), recent);
    }

    void buttonsRequest()
    {
        QSignalSpy browse(m_screen, &OnboardingScreen::browseRequested);
        QSignalSpy recent(m_screen, &OnboardingScreen::recentRequested);
        // Clicks go to the window at window coordinates; the screen fills the viewport from (0,
        // 0), so the button's geometry centre is where the click lands.
        QWindow *window = m_viewport->windowHandle();

        // Each click must raise only its own signal, one time.
        QTest::mouseClick(window, Qt::LeftButton, {}, button(QStringLiteral("Browse"))->geometry().center());
        QCOMPARE(browse.size(), 1);
        QCOMPARE(recent.size(), 0);
        QTest::mouseClick(window, Qt::LeftButton, {}, button(QStringLiteral("Recent"))->geometry().center());
        QCOMPARE(browse.size(), 1);
        QCOMPARE(recent.size(), 1);
        // The buttons keep their clicks from the canvas.
        QVERIFY(m_viewport->received.isEmpty());
    }

    // Four places where input must reach the viewport: bare background, the icon, the text, and
    // the 10 px gap between Browse and Recent.
    void canvasInputPassesThrough_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("empty corner") << QStringLiteral("corner");
        QTest::newRow("dashed square") << QStringLiteral("icon");
        QTest::newRow("text") << QStringLiteral("text");
        QTest::newRow("between the buttons") << QStringLiteral("gap");
    }

    void canvasInputPassesThrough()
    {
        QFETCH(QString, where);
        // The default (15, 15) is the empty corner, away from every widget in the centred column.
        QPoint at(15, 15);
        if (where == QLatin1String("icon"))
            at = label(true)->geometry().center();
        else if (where == QLatin1String("text"))
            at = label(false)->geometry().center();
        else if (where == QLatin1String("gap"))
            at = QPoint(button(QStringLiteral("Browse"))->geometry().right() + 5,
                button(QStringLiteral("Browse"))->geometry().center().y());

        // A left drag followed by a right click; all five resulting events must reach the viewport
        // in exactly this order, with none added or dropped.
        QWindow *window = m_viewport->windowHandle();
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        QTest::mouseMove(window, at + QPoint(30, 20));
        QTest::mouseRelease(window, Qt::LeftButton, {}, at + QPoint(30, 20));
        QTest::mouseClick(window, Qt::RightButton, {}, at);
        const QList<QEvent::Type> expected { QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease,
            QEvent::MouseButtonPress, QEvent::MouseButtonRelease };
        QCOMPARE(m_viewport->received, expected);

        // A wheel step over the screen turns into the canvas's zoom.
        QWidget *target = m_screen->childAt(at);
        if (!target)
            target = m_screen;
        // The position is mapped into the target's own coordinates, and the global position is
        // taken from the screen; an angle delta of 120 is one standard wheel step.
        QWheelEvent wheel(QPointF(target->mapFrom(m_screen, at)), QPointF(m_screen->mapToGlobal(at)), QPoint(),
            QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // Makes the event count as one that came from the window system rather than one the
        // application sent itself.
        QSpontaneKeyEvent::setSpontaneous(&wheel); // as if from the window system
        // notify delivers the event straight to the target, skipping the event queue, so the check
        // right after sees the result at once.
        qApp->notify(target, &wheel);
        // Only the last entry is checked, since the mouse events recorded above come first in the
        // list.
        QCOMPARE(m_viewport->received.last(), QEvent::Wheel);
    }

    void helpOpensThePageNextToTheProgramOrInTheWorkingFolder()
    {
        UrlCatcher catcher;
        // File URLs go to the catcher instead of a real viewer. The scope guard unregisters it
        // even when a failed check returns from the test early.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        QPushButton *help = button(QStringLiteral("Help"));

        const QString besideProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/help.html");
        // A leftover help.html beside the program would be chosen by the first click and make this
        // test fail, so its absence is a precondition.
        QVERIFY2(!QFile::exists(besideProgram), "a stray help.html lies next to the test program");

        // The working folder is switched to an empty temporary one and restored when the guard
        // runs; the temporary folder is deleted afterwards.
        QTemporaryDir workDir;
        QVERIFY(workDir.isValid());
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(workDir.path()));
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
        // With no page beside the program, the working folder's help.html is expected, even though
        // no such file exists there either.
        QTest::mouseClick(help, Qt::LeftButton);
        QCOMPARE(catcher.urls, QList<QUrl> { QUrl::fromLocalFile(QDir(workDir.path()).filePath("help.html")) });

        // An empty page beside the program is enough for it to be chosen over the working folder's
        // page, as the final check shows.
        QFile page(besideProgram);
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.close();
        // Removes the page at scope exit so later runs still meet the precondition checked above.
        const auto remove = qScopeGuard([&] { QFile::remove(besideProgram); });
        QTest::mouseClick(help, Qt::LeftButton);
        // The second click must add exactly one URL, and that URL must be the page beside the
        // program.
        QCOMPARE(catcher.urls.size(), 2);
        QCOMPARE(catcher.urls.last(), QUrl::fromLocalFile(besideProgram));
    }
};

VESK_TEST_MAIN(TestOnboardingScreen)
#include "tst_OnboardingScreen.moc"
